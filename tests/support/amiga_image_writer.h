// Amiga disk images made to order for the tests: OFS and FFS volumes, long-name ones too, with
// exactly the directories, files and links a test names, optionally inside a Rigid Disk Block
// partition table, and then damaged where the test says. Everything is laid out as it is added, in
// a plain order (see AmigaVolumeWriter), so a test can ask for the block of any object it placed
// and aim its damage there. Like the rest of the test support, a writer throws std::runtime_error
// (or std::invalid_argument) only when the fixture cannot be made at all; an object that cannot be
// placed is an ordinary result (block 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brix_test {

// Block types of the file system, as AmigaOS names them.
constexpr std::int32_t T_SHORT = 2;
constexpr std::int32_t T_DATA = 8;
constexpr std::int32_t T_LIST = 16;
constexpr std::int32_t ST_ROOT = 1;
constexpr std::int32_t ST_USERDIR = 2;
constexpr std::int32_t ST_SOFTLINK = 3;
constexpr std::int32_t ST_LINKDIR = 4;
constexpr std::int32_t ST_FILE = -3;
constexpr std::int32_t ST_LINKFILE = -4;

// A four-letter type as the boot block and the partition table hold it: DosTypeOf("PFS\1").
constexpr std::uint32_t DosTypeOf(const char (&text)[5]) {
  return std::uint32_t{static_cast<unsigned char>(text[0])} << 24 |
         std::uint32_t{static_cast<unsigned char>(text[1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(text[2])} << 8 |
         std::uint32_t{static_cast<unsigned char>(text[3])};
}

// An AmigaDOS date: days since 1 January 1978, minutes of that day, fiftieths of a second of
// that minute.
struct AmigaDate {
  std::int32_t days = 16801;  // 1 January 2024
  std::int32_t minutes = 0;
  std::int32_t ticks = 0;
};

struct AmigaVolumeOptions {
  bool fast_file_system = true;  // FFS; false: OFS, whose data blocks carry a 24-byte header
  bool international = false;    // Latin-1 letters fold case in names and hashes
  // The directory cache flag of DOS\4 and DOS\5, which implies international mode. Only the
  // DOS type says so: no cache blocks are written, and every directory's cache pointer is 0.
  bool dircache = false;
  // DOS\6 and DOS\7: international mode and names of up to 107 bytes, held with the comment
  // in one area at the end of a header, and a comment that does not fit there in a comment
  // block of its own. The root keeps the volume's name where every volume holds it.
  bool long_names = false;
  std::uint32_t block_count = 1760;   // every block of the volume, the reserved ones too
  std::uint32_t block_bytes = 512;    // 512 times a power of two
  std::uint32_t reserved = 2;         // the boot blocks
  std::string volume_name = "Empty";  // its first 30 bytes
  AmigaDate date;           // when the root directory last changed; also every object's date
  AmigaDate volume_date;    // when the volume last changed
  AmigaDate creation_date;  // when the volume was made
  bool boot_checksum_right = true;
};

// The fields of a header, extension, data or root block that damage can aim at.
enum class AmigaField {
  Type,           // the primary type, T_SHORT, T_LIST, T_DATA or a comment block's 64
  HeaderKey,      // a header's or comment block's own block; a data block's file header
  HighSeq,        // pointers in the block's data block table; a data block's sequence number;
                  // a comment block's header
  DataSize,       // the bytes an OFS data block holds
  FirstData,      // a file header's first data block; an OFS data block's next one
  HashTableSize,  // the root's
  Protection,
  ByteSize,  // a file's size
  RealEntry,
  NextLink,
  HashChain,
  Parent,
  Extension,  // the next extension block of a file
  SecondaryType,
};

// One OFS or FFS volume, laid out as objects are added. The root block lies at (reserved +
// block_count - 1) / 2 and its bitmap blocks right after it (bitmap extension blocks after
// those); every later block is taken from the one after the last block taken, wrapping round
// to the first block after the reserved ones at the end. A file takes its header, its first
// data blocks, then one extension block before each further run of data blocks. Entries
// that share a slot of a hash table are chained in ascending block order, and a new hard
// link goes first in the chain of links of its object, as AmigaOS puts it there.
class AmigaVolumeWriter {
 public:
  // Throws std::invalid_argument when the options give no volume (a block size that is not
  // 512 times a power of two, no reserved block, too few blocks for a root and a bitmap).
  explicit AmigaVolumeWriter(const AmigaVolumeOptions& options);
  ~AmigaVolumeWriter();
  AmigaVolumeWriter(const AmigaVolumeWriter&) = delete;
  AmigaVolumeWriter& operator=(const AmigaVolumeWriter&) = delete;

  // Objects are named by their path from the root ("Docs/Notes/a"), each name 1 to 30 bytes
  // (107 with long names) of ISO-8859-1 without "/" or ":". Missing directories on the way are
  // made. Each Add returns the new object's header block, or 0 when it cannot be placed: a name
  // that is bad or already taken by the volume's rules, a parent that is not a directory, a volume
  // full, a link target that is missing or the root, a soft link target too long for the
  // block, or damage already applied.
  std::uint32_t AddDir(const std::string& path);
  // A file of size_bytes of PatternBytes(path, size_bytes).
  std::uint32_t AddFile(const std::string& path, std::uint64_t size_bytes);
  std::uint32_t AddFileBytes(const std::string& path, const std::string& bytes);
  // A hard link to the file or directory target: ST_LINKFILE or ST_LINKDIR.
  std::uint32_t AddHardLink(const std::string& path, const std::string& target);
  // A soft link holding the path text target, which may name anything or nothing.
  std::uint32_t AddSoftLink(const std::string& path, const std::string& target);
  // Sets the date or the protection bits of the object at path ("" is the root, whose
  // date is the options' date); false when there is none or damage was already applied.
  bool SetDate(const std::string& path, const AmigaDate& date);
  bool SetProtection(const std::string& path, std::uint32_t protection);
  // Gives the object at path (not the root) a comment of up to 79 bytes; false when there is
  // no such object, the comment is too long, damage was already applied or the comment
  // block it needs cannot be taken.
  bool SetComment(const std::string& path, const std::string& comment);

  // Where things are; 0 or empty for a path that names nothing. HeaderBlock("") is the root.
  std::uint32_t HeaderBlock(const std::string& path) const;
  std::vector<std::uint32_t> DataBlocks(const std::string& path) const;  // in file order
  std::vector<std::uint32_t> ExtensionBlocks(const std::string& path) const;
  // The comment block of the object at path; 0 when its comment lies in its header.
  std::uint32_t CommentBlock(const std::string& path) const;
  std::uint32_t RootBlock() const;
  const std::vector<std::uint32_t>& BitmapBlocks() const;
  const std::vector<std::uint32_t>& BitmapExtensionBlocks() const;
  std::uint32_t BlocksUsed() const;  // as the bitmap says: the reserved blocks and all taken
  std::uint32_t DosType() const;     // DOS\0 to DOS\7 as the options give it
  std::uint32_t HashTableSize() const;
  // The slot of name in a hash table of this volume, so that a test can pick names that
  // share one.
  std::uint32_t HashSlot(std::string_view name) const;
  const AmigaVolumeOptions& Options() const;

  // Damage, applied to the image as laid out so far; after the first, nothing more can be
  // added. Each returns false when the block lies outside the image (or is not of a kind
  // the damage applies to) and then changes nothing.
  // Makes the block's checksum wrong: a header, extension, root, comment, bitmap or OFS data
  // block, or the boot block (block 0).
  bool BreakChecksum(std::uint32_t block);
  // Sets a field, or an entry of the block's table (a hash slot; a data block pointer, 0
  // for the first data block), keeping the checksum right so that only the value is wrong.
  bool SetField(std::uint32_t block, AmigaField field, std::uint32_t value);
  bool SetHashSlot(std::uint32_t block, std::uint32_t slot, std::uint32_t value);
  bool SetDataBlockPointer(std::uint32_t block, std::uint32_t index, std::uint32_t value);
  // Sets the boot block's DOS type ("PFS\1", "DOS\6") or its root pointer; its checksum
  // stays as it was meant to be.
  void SetBootDosType(std::uint32_t dos_type);
  void SetBootRootPointer(std::uint32_t value);
  // Cuts the image to its first size_bytes bytes.
  void Cut(std::uint64_t size_bytes);

  const std::string& Bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bytes AddFile gives a file at path: a sequence that depends on the path and does not
// repeat with any block size, so that a block read from the wrong place or file shows.
std::string PatternBytes(const std::string& path, std::uint64_t size_bytes);

// The hash slot of name in a table of table_size slots: hash = length, then for each byte
// hash = (hash * 13 + upper(byte)) & 0x7FF, where upper folds a to z, and in international
// mode the Latin-1 letters 224 to 254 but 247 too.
std::uint32_t AmigaHashSlot(std::string_view name, bool international, std::uint32_t table_size);

struct AmigaDiskOptions {
  std::uint32_t cylinders = 64;
  std::uint32_t heads = 1;       // rdb_Heads
  std::uint32_t sectors = 32;    // rdb_Sectors: sectors of 512 bytes per track
  std::uint32_t rdsk_block = 0;  // where the RDSK block lies, 0 to 15
};

// One partition: its PART block's drive name and environment vector. A partition may lie
// past the disk's cylinders; its volume is then kept only as far as the disk goes.
struct AmigaPartitionOptions {
  std::string drive_name = "DH0";
  std::uint32_t size_block = 128;       // de_SizeBlock: longs per sector
  std::uint32_t surfaces = 0;           // de_Surfaces; 0: the disk's heads
  std::uint32_t sectors_per_block = 1;  // de_SectorPerBlock
  std::uint32_t blocks_per_track = 0;   // de_BlocksPerTrack; 0: the disk's sectors
  std::uint32_t reserved = 2;           // de_Reserved
  std::uint32_t low_cyl = 2;            // de_LowCyl
  std::uint32_t high_cyl = 31;          // de_HighCyl
  std::uint32_t dos_type = 0;           // de_DosType; 0: the volume's
};

// A hard disk image with a Rigid Disk Block: the RDSK block, then one PART block after
// another in the blocks after it, linked in the order added, and each partition's volume in
// its cylinders. The blocks up to the lowest partition's first cylinder are the table's.
class AmigaDiskWriter {
 public:
  explicit AmigaDiskWriter(const AmigaDiskOptions& options);
  ~AmigaDiskWriter();
  AmigaDiskWriter(const AmigaDiskWriter&) = delete;
  AmigaDiskWriter& operator=(const AmigaDiskWriter&) = delete;

  // Adds a partition and returns the writer of its volume, which lives as long as this
  // writer. The volume's block size, block count and reserved blocks come from the
  // partition's geometry; the rest of volume is the volume's own.
  AmigaVolumeWriter& AddPartition(const AmigaPartitionOptions& partition,
                                  const AmigaVolumeOptions& volume);

  std::uint32_t RdskBlock() const;
  std::uint32_t PartBlock(std::size_t index) const;  // the block of the index-th PART
  std::uint64_t PartitionFirstByte(std::size_t index) const;

  // Damage, applied when the image is made: a wrong checksum of the RDSK block or of a PART,
  // a PART's next pointer (a loop, a block past the end), or an entry of its environment
  // vector (index as AmigaOS counts it: 1 is de_SizeBlock, 16 de_DosType) with its checksum
  // kept right.
  void BreakRdskChecksum();
  void BreakPartChecksum(std::size_t index);
  void SetPartNext(std::size_t index, std::uint32_t block);
  void SetEnvironment(std::size_t index, std::uint32_t entry, std::uint32_t value);

  std::string Bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes bytes to the file at path, as they are or packed by gzip; throws
// std::runtime_error when it cannot.
void WriteImageFile(const std::string& path, const std::string& bytes, bool gzip = false);

}  // namespace brix_test
