// Where PFS3 keeps things: the root block at sector 2, the reserved area of blocks of 1, 2 or
// 4 KiB that holds index, anode and directory blocks, and the data area behind it. Every
// number on the volume is big-endian; a block number is a sector of the partition, and a
// reserved block spans reserved_bytes / sector bytes sectors from it.
#pragma once

#include <cstdint>

namespace amiga_pfs3 {

constexpr std::uint32_t BootTypePfs1 = 0x50465301;  // "PFS\1"
constexpr std::uint32_t BootTypePfs2 = 0x50465302;  // "PFS\2"
constexpr std::uint32_t RootSector = 2;

// The root block.
namespace root {
constexpr std::uint32_t DiskType = 0;
constexpr std::uint32_t Options = 4;
constexpr std::uint32_t CreationDay = 12;  // three words: day, minute, tick
constexpr std::uint32_t DiskName = 20;     // a length byte and up to 31 bytes
constexpr std::uint32_t LastReserved = 52;
constexpr std::uint32_t FirstReserved = 56;
constexpr std::uint32_t ReservedBytes = 64;  // a word
constexpr std::uint32_t BlocksFree = 68;
constexpr std::uint32_t AlwaysFree = 72;
constexpr std::uint32_t Extension = 88;
constexpr std::uint32_t BitmapIndex = 96;  // 5 bitmap index blocks, 104 in super mode
constexpr std::uint32_t SmallBitmapIndexCount = 5;
constexpr std::uint32_t SuperBitmapIndexCount = 104;
constexpr std::uint32_t IndexBlocks = 116;  // small mode: 99 index blocks
constexpr std::uint32_t IndexBlockCount = 99;
constexpr std::uint32_t Bytes = 512;
}  // namespace root

// The bits of the root block's options.
constexpr std::uint32_t ModeHardDisk = 1;
constexpr std::uint32_t ModeSplitAnodes = 2;
constexpr std::uint32_t ModeDirExtension = 4;
constexpr std::uint32_t ModeDeldir = 8;
constexpr std::uint32_t ModeExtension = 32;
constexpr std::uint32_t ModeSuperIndex = 128;
constexpr std::uint32_t ModeLongNames = 1024;
constexpr std::uint32_t ModeLargeFile = 2048;

// The root block extension.
namespace extension {
constexpr std::uint32_t RootDate = 16;    // three words
constexpr std::uint32_t DeldirSize = 54;  // a word: the deldir blocks in use, 0 switches it off
constexpr std::uint32_t NameSize = 56;    // a word: names are up to one byte shorter
constexpr std::uint32_t SuperIndex = 64;  // 16 super blocks
constexpr std::uint32_t SuperIndexCount = 16;
constexpr std::uint32_t DeldirProtection = 132;  // a long, for the deldir and every entry
constexpr std::uint32_t DeldirDate = 136;        // three words
constexpr std::uint32_t Deldir = 144;            // 32 deldir blocks by sequence number
constexpr std::uint32_t DeldirCount = 32;
}  // namespace extension

// The ids of reserved blocks, in their first word.
constexpr std::uint16_t DirBlockId = 0x4442;     // "DB"
constexpr std::uint16_t AnodeBlockId = 0x4142;   // "AB"
constexpr std::uint16_t IndexBlockId = 0x4942;   // "IB"
constexpr std::uint16_t SuperBlockId = 0x5342;   // "SB"
constexpr std::uint16_t ExtensionId = 0x4558;    // "EX"
constexpr std::uint16_t DeldirId = 0x4444;       // "DD"
constexpr std::uint16_t BitmapIndexId = 0x4D49;  // "MI"
constexpr std::uint16_t BitmapId = 0x424D;       // "BM"

// Index, super and anode blocks: an id, a date, a sequence number, then the table.
constexpr std::uint32_t SeqNumber = 8;
constexpr std::uint32_t IndexTable = 12;
constexpr std::uint32_t AnodeTable = 16;
constexpr std::uint32_t AnodeBytes = 12;  // cluster size, first block, next anode

// A deldir block: an id, a date, a sequence number, then from byte 32 its 31 entries of 32
// bytes, each the first anode of a deleted file, its size, date and a name of a length byte
// and up to 15 bytes (17 on volumes of older handlers, whose last two bytes are then no
// high size word).
namespace deldir {
constexpr std::uint32_t Entries = 32;
constexpr std::uint32_t EntryBytes = 32;
constexpr std::uint32_t EntriesPerBlock = 31;
constexpr std::uint32_t Anode = 0;
constexpr std::uint32_t Size = 4;
constexpr std::uint32_t Day = 8;
constexpr std::uint32_t Minute = 10;
constexpr std::uint32_t Tick = 12;
constexpr std::uint32_t NameLength = 14;
constexpr std::uint32_t Name = 15;
constexpr std::uint32_t SizeHigh = 30;
constexpr std::uint32_t LargestName = 17;
constexpr std::uint32_t LargestNameWithSizeHigh = 16;
}  // namespace deldir

// A directory block: the anode of the directory it belongs to, that directory's parent,
// then its entries.
namespace dirblock {
constexpr std::uint32_t Anode = 12;
constexpr std::uint32_t Parent = 16;
constexpr std::uint32_t Entries = 20;
}  // namespace dirblock

// A directory entry: its size (0 ends the block), type, anode, size, date, protection,
// name, comment, and at its end the extra fields a flag word announces.
namespace entry {
constexpr std::uint32_t Next = 0;
constexpr std::uint32_t Type = 1;
constexpr std::uint32_t Anode = 2;
constexpr std::uint32_t Size = 6;
constexpr std::uint32_t Day = 10;
constexpr std::uint32_t Minute = 12;
constexpr std::uint32_t Tick = 14;
constexpr std::uint32_t Protection = 16;
constexpr std::uint32_t NameLength = 17;
constexpr std::uint32_t Name = 18;
}  // namespace entry

// The entry types as the handler stores them.
constexpr std::int8_t TypeDirectory = 2;
constexpr std::int8_t TypeFile = -3;
constexpr std::int8_t TypeSoftLink = 3;
constexpr std::int8_t TypeFileLink = -4;
constexpr std::int8_t TypeDirLink = 4;
constexpr std::int8_t TypeRollover = -16;

constexpr std::uint32_t RootDirAnode = 5;
constexpr std::uint32_t DefaultNameSize = 32;
constexpr std::uint32_t LargestNameSize = 107;

}  // namespace amiga_pfs3
