// The layout of OFS and FFS blocks: their types, where each field lies, and the shape of one
// volume that the places of its fields and the meaning of its names follow from.
#pragma once

#include <cstdint>
#include <vector>

#include "host/images/amiga_blocks.h"

namespace amiga_ffs {

constexpr std::uint32_t DosBase = 0x444F5300;  // "DOS\0"

// Primary block types.
constexpr std::uint32_t T_HEADER = 2;
constexpr std::uint32_t T_DATA = 8;
constexpr std::uint32_t T_LIST = 16;
constexpr std::uint32_t T_COMMENT = 64;  // a comment too long for its header, on long-name volumes

constexpr std::uint32_t MaxNameLength = 30;
constexpr std::uint32_t MaxLongNameLength = 107;
constexpr std::uint32_t MaxCommentLength = 79;
constexpr std::uint32_t OfsDataHeaderBytes = 24;
constexpr std::uint32_t BitmapValid = 0xFFFFFFFF;
constexpr std::uint32_t BitmapPages = 25;
constexpr std::uint32_t LargestBlockBytes = 65536;

// Long indices of a block of n longs, counted from its start,
constexpr std::uint32_t Type = 0;
constexpr std::uint32_t OwnKey = 1;
constexpr std::uint32_t HashTableSize = 3;
constexpr std::uint32_t HashTable = 6;
// and counted back from its end.
constexpr std::uint32_t BitmapFlag = 50;
constexpr std::uint32_t BitmapPagesFirst = 49;
constexpr std::uint32_t BitmapExtension = 24;
constexpr std::uint32_t Protection = 48;
constexpr std::uint32_t ByteSize = 47;
constexpr std::uint32_t Comment = 46;
constexpr std::uint32_t Days = 23;
constexpr std::uint32_t Name = 20;
constexpr std::uint32_t RealEntry = 11;
constexpr std::uint32_t HashChain = 4;
constexpr std::uint32_t ParentKey = 3;
constexpr std::uint32_t Extension = 2;
constexpr std::uint32_t SecondaryType = 1;
// On a long-name volume a header other than the root holds its name and its comment in one
// area of 112 bytes at Comment (name length, name, comment length, comment); a comment that
// does not fit there has length 0 and lies in the comment block CommentBlock names; the date
// lies at LongNameDays.
constexpr std::uint32_t NameAndCommentBytes = 112;
constexpr std::uint32_t CommentBlock = 18;
constexpr std::uint32_t LongNameDays = 15;

// The longs of a comment block: its own key and the header it belongs to; its text, length
// first, at CommentText.
constexpr std::uint32_t CommentHeaderKey = 2;
constexpr std::uint32_t CommentText = 6;

// The longs of an OFS data block's header.
constexpr std::uint32_t DataHeaderKey = 1;
constexpr std::uint32_t DataSequence = 2;
constexpr std::uint32_t DataSize = 3;

// A soft link's path lies from byte 24 up to the last 224 bytes of its block.
constexpr std::uint32_t SoftLinkPathStart = 24;
constexpr std::uint32_t SoftLinkPathReserve = 224;

// What the places of a volume's fields and the meaning of its names follow from.
struct VolumeShape {
  std::uint32_t longs = 128;  // of a block
  std::uint32_t dos_type = DosBase;
  std::uint32_t root_key = 0;

  // The slots of a directory's hash table, and the data block pointers of a file header or
  // extension block.
  std::uint32_t TableSize() const { return longs - 56; }
  bool International() const { return dos_type >= DosBase + 2; }
  bool Fast() const { return (dos_type & 1) != 0; }
  // DOS\6 and DOS\7: names of up to 107 bytes, international mode, no directory cache.
  bool LongNames() const { return dos_type >= DosBase + 6; }
  std::uint32_t LongestName() const { return LongNames() ? MaxLongNameLength : MaxNameLength; }
  // The data bytes one block of a file holds: an OFS data block has a header of its own.
  std::uint32_t DataBytes() const { return Fast() ? longs * 4 : longs * 4 - OfsDataHeaderBytes; }
};

// The raw bytes of one block, with its longs read in host order.
struct Block {
  explicit Block(const VolumeShape& shape)
      : bytes(4 * std::size_t{shape.longs}), longs(shape.longs) {}

  std::vector<unsigned char> bytes;
  std::uint32_t longs = 0;

  std::uint32_t Long(std::uint32_t index) const {
    return amiga_blocks::LoadLong(bytes.data(), 4 * index);
  }
  std::int32_t Signed(std::uint32_t index) const { return static_cast<std::int32_t>(Long(index)); }
  // The long back_index longs before the block's end.
  std::uint32_t FromEnd(std::uint32_t back_index) const { return Long(longs - back_index); }
  std::int32_t SignedFromEnd(std::uint32_t back_index) const {
    return static_cast<std::int32_t>(FromEnd(back_index));
  }
  const unsigned char* BytesFromEnd(std::uint32_t back_index) const {
    return bytes.data() + 4 * (longs - back_index);
  }
  bool SumIsZero() const { return amiga_blocks::SumOfLongs(bytes.data(), longs) == 0; }
};

}  // namespace amiga_ffs
