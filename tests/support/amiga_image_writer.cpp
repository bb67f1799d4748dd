/*
 * Builds Amiga OFS and FFS volumes, and Rigid Disk Block disks that hold them, as byte strings in
 * memory. A volume is one image string with a parallel list of block kinds; the constructor takes
 * the root, then the bitmap, then writes the root's fields and the boot block, in that order,
 * because each step needs the blocks of the one before. Adding an object takes blocks, marks them
 * in the bitmap, links the header into its directory and reseals what changed. The damage calls
 * set a shared flag, after which adding and setting are refused. The disk writer keeps its
 * partitions as volumes and lays them out afresh, with the partition table, each time its bytes
 * are asked for.
 */
#include "tests/support/amiga_image_writer.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace brix_test {

namespace {

// What a block holds, which decides where its checksum lies.
enum class Kind : std::uint8_t {
  Free,
  Boot,
  // Stands for the root, directories, files, links and a file's extension blocks alike, since all
  // of them keep their checksum at the same offset.
  Header,
  Comment,
  Bitmap,
  // Has no checksum, like raw FFS data, so Seal leaves such a block alone and BreakChecksum
  // refuses it.
  BitmapExtension,
  OfsData,
  FfsData
};

constexpr std::uint32_t kNameBytes = 30;
constexpr std::uint32_t kLongNameBytes = 107;
constexpr std::uint32_t kCommentBytes = 79;
// The area of a long-name header that holds its name and its comment, each a length byte
// and its bytes; a comment block's type and the place of its text.
constexpr std::uint32_t kNameAndCommentBytes = 112;
constexpr std::int32_t kCommentType = 64;
constexpr std::uint32_t kCommentText = 24;
// The root's page pointers fill the 100 bytes from 196 to 96 before its end, so the long at 96 is
// free to point to the first extension block.
constexpr std::uint32_t kRootBitmapPages = 25;
constexpr std::uint32_t kTable = 24;  // the hash table or data block table of a header
// Holds for headers, comment blocks and OFS data; a bitmap block has its checksum at 0 and the
// boot block at 4.
constexpr std::uint32_t kChecksum = 20;
constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;  // the end of a list in the partition table

// Reads a big-endian long: bytes 00 00 03 70 give 880. The cast to unsigned char keeps a byte of
// 128 or more from being sign-extended over the higher bits. There is no bounds check, so all four
// bytes must lie inside the image.
std::uint32_t Load(const std::string& image, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
  return value;
}

void Store(std::string& image, std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The sum wraps at 32 bits, which the checksum relies on. A tail of fewer than four bytes is left
// out.
std::uint32_t SumLongs(const std::string& image, std::uint64_t first, std::uint64_t bytes) {
  std::uint32_t sum = 0;
  for (std::uint64_t at = first; at + 4 <= first + bytes; at += 4) sum += Load(image, at);
  return sum;
}

// Makes the longs at first sum to 0, with the checksum at first + offset.
void SealSum(std::string& image, std::uint64_t first, std::uint64_t bytes, std::uint32_t offset) {
  // The old checksum has to be cleared first, or it would be counted in the new sum. With other
  // longs that sum to 7, the value stored is 0xFFFFFFF9, and the whole comes to 0.
  Store(image, first + offset, 0);
  Store(image, first + offset, 0u - SumLongs(image, first, bytes));
}

// Plain folding covers a to z; international folding adds 224 to 254, so 228 becomes 196. 247 is
// left out because in Latin-1 it is the division sign and not a letter, and 255 has no capital 32
// below it.
unsigned char Upper(unsigned char c, bool international) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (international && c >= 224 && c <= 254 && c != 247) return static_cast<unsigned char>(c - 32);
  return c;
}

// A slash would split the name in a path and a colon ends a device name, so neither may stand in a
// name.
bool ValidName(const std::string& name, std::uint32_t longest) {
  return !name.empty() && name.size() <= longest && name.find_first_of("/:") == name.npos;
}

// Yields at least one name: an empty path gives one empty name, and "a//b" gives an empty one in
// the middle. PlaceHeader relies on ValidName to turn those away.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> names;
  std::string::size_type start = 0;
  for (;;) {
    auto end = path.find('/', start);
    names.push_back(path.substr(start, end - start));
    if (end == path.npos) return names;
    start = end + 1;
  }
}

// A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1536 & 1535 is
// 1024.
bool PowerOfTwoTimes512(std::uint32_t bytes) {
  return bytes >= 512 && bytes <= 32768 && (bytes & (bytes - 1)) == 0;
}

}  // namespace

// Starts from the name's length and keeps 11 bits at each step. For "a" and 72 slots: 1 * 13 + 65
// = 78, and 78 % 72 = slot 6. Folding the case first puts "A" and "a" in the same slot, as a
// lookup without regard to case needs.
std::uint32_t AmigaHashSlot(std::string_view name, bool international, std::uint32_t table_size) {
  std::uint32_t hash = static_cast<std::uint32_t>(name.size());
  for (char c : name)
    hash = (hash * 13 + Upper(static_cast<unsigned char>(c), international)) & 0x7FF;
  return hash % table_size;
}

// A hash of the path seeds a linear congruential generator, and the top byte of each state becomes
// a byte of the file. The same path therefore gives the same bytes on every run, and a longer size
// only extends a shorter one. Unsigned overflow is part of the arithmetic.
std::string PatternBytes(const std::string& path, std::uint64_t size_bytes) {
  std::uint64_t state = 1469598103934665603u;
  for (char c : path) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211u;
  std::string bytes(size_bytes, '\0');
  for (auto& byte : bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

struct AmigaVolumeWriter::State {
  // What is remembered of each object, so that lookups and the block lists need not be read back
  // from the image. The default type is the root's, and the constructor sets no more than the
  // header block for it.
  struct Object {
    std::string name;
    int parent = -1;  // index in objects; -1 for the root
    std::int32_t type = ST_ROOT;
    std::uint32_t header = 0;
    std::vector<std::uint32_t> data;
    std::vector<std::uint32_t> extensions;
    std::uint32_t comment_block = 0;
  };

  AmigaVolumeOptions options;
  std::uint32_t block_bytes = 0;
  std::uint32_t table_size = 0;
  std::string image;
  // One entry per block of the volume, also for blocks that Cut has removed from the image.
  std::vector<Kind> kinds;
  std::vector<std::uint32_t> bitmap_blocks;
  std::vector<std::uint32_t> bitmap_extension_blocks;
  // The next block Take will try; it starts in the middle of the volume and stays between the
  // reserved blocks and the end.
  std::uint32_t cursor = 0;
  // Blocks given out by Take; the reserved blocks are not counted here.
  std::uint32_t taken = 0;
  // False while the bitmap's own blocks are being taken, when there is no bitmap yet to mark them
  // in.
  bool bitmap_ready = false;
  std::vector<Object> objects;  // objects[0] is the root
  // Every object but the root by ChildKey, so that a name is found without a walk of all.
  std::unordered_map<std::string, int> children;
  // Once set it stays set. LinkIntoHashChain follows pointers read from the image, and after
  // damage these may lead anywhere, so nothing more may be added.
  bool damaged = false;

  // The block number is widened before the multiplication: block 8388608 of 512 bytes begins at
  // 2^32, which would wrap to 0 in 32 bits.
  std::uint64_t At(std::uint32_t block, std::uint32_t offset) const {
    return std::uint64_t{block} * block_bytes + offset;
  }
  // Can be false for a valid block number once Cut has shortened the image.
  bool Inside(std::uint32_t block) const { return At(block, block_bytes) <= image.size(); }
  // Fields in the second half of a header are placed from its end, so they move with the block
  // size: Tail(4) is 508 in a block of 512 bytes and 4092 in one of 4096.
  std::uint32_t Tail(std::uint32_t bytes) const { return block_bytes - bytes; }
  std::uint32_t Get(std::uint32_t block, std::uint32_t offset) const {
    return Load(image, At(block, offset));
  }
  void Put(std::uint32_t block, std::uint32_t offset, std::uint32_t value) {
    Store(image, At(block, offset), value);
  }
  std::uint32_t TableOffset(std::uint32_t index) const { return kTable + 4 * index; }
  // A file's pointers fill the table from its end downwards. With 72 entries, data block 0 is at
  // 24 + 4 * 71 = 308 and data block 71 at 24.
  std::uint32_t DataPointerOffset(std::uint32_t index) const {
    return TableOffset(table_size - 1 - index);
  }

  // Directory cache and long names each bring international folding with them, whatever the
  // international option says. Hash slots and child keys both go by this answer and must agree.
  bool International() const {
    return options.international || options.dircache || options.long_names;
  }
  // Where a header's date lies, counted back from its end: the root's stays where it is on
  // every volume.
  std::uint32_t DateTail(int index) const { return options.long_names && index > 0 ? 60 : 92; }
  void Seal(std::uint32_t block);
  void SealBoot();
  std::uint32_t Take(Kind kind);
  void MarkBitmap(std::uint32_t block);
  void PlaceBitmap();
  void WriteRoot();
  std::string ChildKey(int parent, const std::string& name) const;
  int FindChild(int parent, const std::string& name) const;
  int Find(const std::string& path) const;
  int MakeParents(const std::vector<std::string>& names);
  void WriteName(std::uint32_t block, const std::string& name);
  bool WriteComment(Object& object, const std::string& comment);
  void WriteDate(std::uint32_t block, const AmigaDate& date, std::uint32_t tail_offset);
  void LinkIntoHashChain(std::uint32_t dir, std::uint32_t key, const std::string& name);
  int PlaceHeader(const std::string& path, std::int32_t type);
  // The header of a new object called name in the directory parent (an index in objects),
  // whose name is known to be free; -1 when no block is left.
  int PlaceHeaderIn(int parent, const std::string& name, std::int32_t type);
  std::uint32_t FreeBlocks() const { return options.block_count - options.reserved - taken; }
  // An OFS data block gives up 24 bytes to its own header, so 488 of 512 bytes hold data.
  std::uint32_t DataBytesPerBlock() const {
    return options.fast_file_system ? block_bytes : block_bytes - 24;
  }
  std::uint32_t BlocksOfData(std::uint64_t size_bytes) const;
  bool PlaceFileData(Object& file, const std::string& bytes);
  std::uint32_t WriteDataBlock(const Object& file, std::uint32_t index, const std::string& bytes);
  std::uint32_t FieldOffset(AmigaField field) const;
  bool CanDamage(std::uint32_t block);
};

// Must follow every change to a block that has a checksum; which bytes are resealed depends on the
// block's kind, not on its content. A block beyond a cut image is skipped.
void AmigaVolumeWriter::State::Seal(std::uint32_t block) {
  if (!Inside(block)) return;
  switch (kinds[block]) {
    case Kind::Boot:
      SealBoot();
      break;
    case Kind::Header:
    case Kind::Comment:
    case Kind::OfsData:
      SealSum(image, At(block, 0), block_bytes, kChecksum);
      break;
    case Kind::Bitmap:
      SealSum(image, At(block, 0), block_bytes, 0);
      break;
    default:
      break;
  }
}

// The boot block's checksum is the complement of a sum whose carries wrap round, over the
// first 1024 bytes (or the reserved blocks when they are fewer).
void AmigaVolumeWriter::State::SealBoot() {
  const std::uint64_t bytes = std::min<std::uint64_t>(1024, At(options.reserved, 0));
  // After a cut that leaves less than the summed area there is nothing whole to seal.
  if (image.size() < bytes) return;
  Store(image, 4, 0);
  std::uint32_t sum = 0;
  for (std::uint64_t at = 0; at + 4 <= bytes; at += 4) {
    std::uint32_t before = sum;
    sum += Load(image, at);
    // A sum smaller than before means a carry out of the top bit, which is added back at the
    // bottom: 0xFFFFFFFF + 2 wraps to 1 and becomes 2.
    if (sum < before) ++sum;
  }
  // A checksum that is meant to be wrong differs from the right one in its lowest bit.
  Store(image, 4, options.boot_checksum_right ? ~sum : ~sum ^ 1);
}

// The next free block from the cursor on, wrapping round past the reserved blocks; 0 when
// the volume is full.
std::uint32_t AmigaVolumeWriter::State::Take(Kind kind) {
  // One try for each block outside the reserved area is a full round, so the loop ends on a full
  // volume. The result 0 cannot be mistaken for a block, because block 0 is reserved on every
  // volume the constructor accepts.
  const std::uint32_t count = options.block_count - options.reserved;
  for (std::uint32_t tried = 0; tried < count; ++tried) {
    std::uint32_t block = cursor;
    cursor = cursor + 1 == options.block_count ? options.reserved : cursor + 1;
    if (kinds[block] != Kind::Free) continue;
    kinds[block] = kind;
    ++taken;
    if (bitmap_ready) MarkBitmap(block);
    return block;
  }
  return 0;
}

// Clears the block's bit (a set bit is a free block), the lowest bit of each long first.
void AmigaVolumeWriter::State::MarkBitmap(std::uint32_t block) {
  // The first long of a bitmap block is its checksum, so 512 bytes leave 127 longs, or 4064 bits.
  const std::uint32_t bits_per_block = (block_bytes / 4 - 1) * 32;
  // Bit 0 stands for the first block after the reserved ones. With 2 reserved, block 882 has index
  // 880: long 27 after the checksum, at offset 112, and bit 16 in it.
  const std::uint32_t index = block - options.reserved;
  const std::uint32_t bitmap = bitmap_blocks[index / bits_per_block];
  const std::uint32_t offset = 4 + (index % bits_per_block) / 32 * 4;
  Put(bitmap, offset, Get(bitmap, offset) & ~(std::uint32_t{1} << (index % 32)));
  Seal(bitmap);
}

// Takes all the bitmap's blocks first, then sets a free bit for each block of the volume, and last
// clears the bits of the blocks already in use, the root and the bitmap's own among them.
void AmigaVolumeWriter::State::PlaceBitmap() {
  const std::uint32_t pointers = block_bytes / 4 - 1;
  const std::uint32_t bits_per_block = pointers * 32;
  const std::uint32_t count = options.block_count - options.reserved;
  // Rounded up: 1758 blocks fit in one bitmap block of 4064 bits, and 4065 need two.
  const std::uint32_t blocks = (count + bits_per_block - 1) / bits_per_block;
  for (std::uint32_t i = 0; i < blocks; ++i) bitmap_blocks.push_back(Take(Kind::Bitmap));
  const std::uint32_t beyond_root = blocks > kRootBitmapPages ? blocks - kRootBitmapPages : 0;
  // An extension block names as many pages as it has longs less one; its last long links to the
  // next extension block.
  for (std::uint32_t i = 0; i < (beyond_root + pointers - 1) / pointers; ++i)
    bitmap_extension_blocks.push_back(Take(Kind::BitmapExtension));
  // Take answers 0 when the volume is full, so a 0 in either list means that the bitmap itself did
  // not fit.
  if (std::find(bitmap_blocks.begin(), bitmap_blocks.end(), 0u) != bitmap_blocks.end() ||
      std::find(bitmap_extension_blocks.begin(), bitmap_extension_blocks.end(), 0u) !=
          bitmap_extension_blocks.end())
    throw std::invalid_argument("too few blocks for the bitmap");
  // Bits past the last block of the volume are not set, so they read as used.
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::uint32_t bitmap = bitmap_blocks[index / bits_per_block];
    const std::uint32_t offset = 4 + (index % bits_per_block) / 32 * 4;
    Put(bitmap, offset, Get(bitmap, offset) | std::uint32_t{1} << (index % 32));
  }
  // From here on Take marks each block as it hands it out; the blocks taken earlier are caught up
  // with below.
  bitmap_ready = true;
  for (std::uint32_t bitmap : bitmap_blocks) Seal(bitmap);
  for (std::uint32_t block = options.reserved; block < options.block_count; ++block)
    if (kinds[block] != Kind::Free) MarkBitmap(block);
  for (std::uint32_t i = 0; i < bitmap_extension_blocks.size(); ++i) {
    const std::uint32_t extension = bitmap_extension_blocks[i];
    for (std::uint32_t j = 0; j < pointers; ++j) {
      // Pages are numbered through root and extensions together. With 127 pointers a block, the
      // first extension begins at page 25 and the second at page 152.
      const std::uint32_t page = kRootBitmapPages + i * pointers + j;
      if (page < blocks) Put(extension, 4 * j, bitmap_blocks[page]);
    }
    if (i + 1 < bitmap_extension_blocks.size())
      Put(extension, 4 * pointers, bitmap_extension_blocks[i + 1]);
  }
}

// Needs the finished block lists of PlaceBitmap. The root keeps the classic places for name and
// dates even on a long-name volume.
void AmigaVolumeWriter::State::WriteRoot() {
  const std::uint32_t root = objects[0].header;
  Put(root, 0, T_SHORT);
  Put(root, 12, table_size);
  Put(root, Tail(200), 0xFFFFFFFF);  // the bitmap is valid
  for (std::uint32_t i = 0; i < bitmap_blocks.size() && i < kRootBitmapPages; ++i)
    Put(root, Tail(196) + 4 * i, bitmap_blocks[i]);
  if (!bitmap_extension_blocks.empty()) Put(root, Tail(96), bitmap_extension_blocks[0]);
  WriteDate(root, options.date, 92);
  // A longer volume name is cut to what fits, not refused.
  WriteName(root, options.volume_name.substr(0, kNameBytes));
  WriteDate(root, options.volume_date, 40);
  WriteDate(root, options.creation_date, 28);
  Put(root, Tail(4), static_cast<std::uint32_t>(ST_ROOT));
  Seal(root);
}

// The key of name in the directory parent: two names are the same name on the volume when
// they are the same bytes once folded to upper case.
std::string AmigaVolumeWriter::State::ChildKey(int parent, const std::string& name) const {
  // The parent's index and a slash come first, so equal names in different directories have
  // different keys: "Docs" in the root is "0/DOCS". The digits end at the slash, so no index can
  // run into a name.
  const bool international = International();
  std::string key = std::to_string(parent) + '/';
  for (char c : name) key += static_cast<char>(Upper(static_cast<unsigned char>(c), international));
  return key;
}

int AmigaVolumeWriter::State::FindChild(int parent, const std::string& name) const {
  const auto child = children.find(ChildKey(parent, name));
  return child == children.end() ? -1 : child->second;
}

// Gives 0, the root, for an empty path and -1 for one that is not there. Links are not followed: a
// path through one finds no child under it.
int AmigaVolumeWriter::State::Find(const std::string& path) const {
  if (path.empty()) return 0;
  int at = 0;
  for (const auto& name : SplitPath(path)) {
    at = FindChild(at, name);
    if (at < 0) return -1;
  }
  return at;
}

// The directory that is to hold the last of names, made with any missing directory above
// it; -1 when a name on the way is bad or not a directory.
int AmigaVolumeWriter::State::MakeParents(const std::vector<std::string>& names) {
  int at = 0;
  // Stops before the last name, which belongs to the object being made. Directories made on the
  // way stay even if a later step fails.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    // A missing directory is made in the one above it, found already, so that a deep path
    // costs one step a level.
    int child = FindChild(at, names[i]);
    if (child < 0) child = PlaceHeaderIn(at, names[i], ST_USERDIR);
    // A hard link to a directory has another type and is refused here, as is a file.
    if (child < 0 || objects[child].type != ST_USERDIR) return -1;
    at = child;
  }
  return at;
}

// Writes a length byte and the name over a block that is still zero there, so nothing is cleared
// first. The caller has checked the length and seals the block afterwards.
void AmigaVolumeWriter::State::WriteName(std::uint32_t block, const std::string& name) {
  const bool long_name = options.long_names && block != objects[0].header;
  const std::uint64_t at = At(block, Tail(long_name ? 184 : 80));
  image[at] = static_cast<char>(name.size());
  image.replace(at + 1, name.size(), name);
}

// Gives object comment: at its place in the header on a classic volume; after the name on a
// long-name one, or in a comment block of its own (taken once, kept after) when the two do
// not fit in their area together. false when no comment block can be taken.
bool AmigaVolumeWriter::State::WriteComment(Object& object, const std::string& comment) {
  const std::uint32_t header = object.header;
  const auto length = static_cast<char>(comment.size());
  if (!options.long_names) {
    // The whole field is cleared, so that a shorter comment leaves no end of a longer one behind
    // it.
    image.replace(At(header, Tail(184)), 1 + kCommentBytes, 1 + kCommentBytes, '\0');
    image[At(header, Tail(184))] = length;
    image.replace(At(header, Tail(184)) + 1, comment.size(), comment);
    Seal(header);
    return true;
  }
  // On a long-name volume the comment's place moves with the name: its length byte comes straight
  // after the name's last byte. With a name of 10 bytes, the 101 bytes left of the area are
  // cleared.
  const std::uint64_t after_name = At(header, Tail(184)) + 1 + object.name.size();
  image.replace(after_name, kNameAndCommentBytes - 1 - object.name.size(),
                kNameAndCommentBytes - 1 - object.name.size(), '\0');
  // Clears the link to a comment block, since the new comment may fit in the header again. The
  // block itself stays taken and is used again if a later comment needs it.
  Put(header, Tail(72), 0);
  // The 2 are the two length bytes. A name of 31 bytes and a comment of 79 come to 112 and just
  // fit; one byte more in either needs a comment block.
  if (object.name.size() + comment.size() + 2 <= kNameAndCommentBytes) {
    image[after_name] = length;
    image.replace(after_name + 1, comment.size(), comment);
  } else {
    if (object.comment_block == 0) object.comment_block = Take(Kind::Comment);
    const std::uint32_t block = object.comment_block;
    if (block == 0) return false;
    // The block may hold an earlier, longer comment from its last use.
    image.replace(At(block, 0), block_bytes, block_bytes, '\0');
    Put(block, 0, static_cast<std::uint32_t>(kCommentType));
    Put(block, 4, block);
    Put(block, 8, header);
    image[At(block, kCommentText)] = length;
    image.replace(At(block, kCommentText) + 1, comment.size(), comment);
    Seal(block);
    Put(header, Tail(72), block);
  }
  Seal(header);
  return true;
}

// Writes three longs in a row and does not seal the block; each caller does so once its other
// fields are in place.
void AmigaVolumeWriter::State::WriteDate(std::uint32_t block, const AmigaDate& date,
                                         std::uint32_t tail_offset) {
  Put(block, Tail(tail_offset), static_cast<std::uint32_t>(date.days));
  Put(block, Tail(tail_offset) + 4, static_cast<std::uint32_t>(date.minutes));
  Put(block, Tail(tail_offset) + 8, static_cast<std::uint32_t>(date.ticks));
}

// Puts key into its slot of dir's hash table, before the first header of the chain there
// whose block number is higher.
void AmigaVolumeWriter::State::LinkIntoHashChain(std::uint32_t dir, std::uint32_t key,
                                                 const std::string& name) {
  const std::uint32_t slot = AmigaHashSlot(name, International(), table_size);
  std::uint32_t previous = 0;
  std::uint32_t next = Get(dir, TableOffset(slot));
  // Chains are kept in rising order of block number. With 885 and 900 in the chain and 890 to add,
  // the loop stops with previous at 885 and next at 900.
  while (next != 0 && next < key) {
    previous = next;
    next = Get(next, Tail(16));
  }
  // The new header gets its link here but no seal, so the caller has to seal it after this call.
  // The block that now points to it, directory or neighbour, is sealed below.
  Put(key, Tail(16), next);
  if (previous == 0) {
    Put(dir, TableOffset(slot), key);
    Seal(dir);
  } else {
    Put(previous, Tail(16), key);
    Seal(previous);
  }
}

// Places the header of a new object of type at path, sealed and in its directory's hash
// table; its index in objects, or -1 when it cannot be placed.
int AmigaVolumeWriter::State::PlaceHeader(const std::string& path, std::int32_t type) {
  if (damaged || path.empty()) return -1;
  const std::vector<std::string> names = SplitPath(path);
  // Every name is checked before any directory is made, so a bad name at the end of a path leaves
  // no new directories behind.
  for (const auto& name : names)
    if (!ValidName(name, options.long_names ? kLongNameBytes : kNameBytes)) return -1;
  const int parent = MakeParents(names);
  // A name that differs from an existing one in case alone counts as taken, because FindChild
  // compares folded names.
  if (parent < 0 || FindChild(parent, names.back()) >= 0) return -1;
  return PlaceHeaderIn(parent, names.back(), type);
}

int AmigaVolumeWriter::State::PlaceHeaderIn(int parent, const std::string& name,
                                            std::int32_t type) {
  const std::uint32_t key = Take(Kind::Header);
  if (key == 0) return -1;
  Object object;
  object.name = name;
  object.parent = parent;
  object.type = type;
  object.header = key;
  Put(key, 0, T_SHORT);
  Put(key, 4, key);
  // The object is not in the list yet, so the list's size is the index it will get. That index is
  // above 0, which gives the header its long-name date place where the volume has one.
  WriteDate(key, options.date, DateTail(static_cast<int>(objects.size())));
  WriteName(key, object.name);
  Put(key, Tail(12), objects[parent].header);
  Put(key, Tail(4), static_cast<std::uint32_t>(type));
  // Comes before the seal of the new header, as it writes the chain link into that header.
  LinkIntoHashChain(objects[parent].header, key, object.name);
  Seal(key);
  // May move the whole list in memory, so a reference to an object must not be kept across this
  // call.
  objects.push_back(object);
  const int index = static_cast<int>(objects.size() - 1);
  children.emplace(ChildKey(parent, objects.back().name), index);
  return index;
}

// The index-th data block of file, holding its part of bytes: raw on FFS, behind a header
// that numbers it and names the file on OFS.
std::uint32_t AmigaVolumeWriter::State::WriteDataBlock(const Object& file, std::uint32_t index,
                                                       const std::string& bytes) {
  // The list of data blocks must be complete before this runs, because an OFS block also records
  // the number of the block after it.
  const std::uint32_t block = file.data[index];
  const bool ofs = !options.fast_file_system;
  const std::uint32_t per_block = DataBytesPerBlock();
  const std::uint64_t first = std::uint64_t{index} * per_block;
  // The last block holds the rest: 600 bytes on OFS with 512-byte blocks make one of 488 and one
  // of 112.
  const auto length =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(per_block, bytes.size() - first));
  image.replace(At(block, ofs ? 24 : 0), length, bytes, first, length);
  if (!ofs) return block;
  Put(block, 0, T_DATA);
  Put(block, 4, file.header);
  // OFS data blocks are numbered from 1, the list in memory from 0.
  Put(block, 8, index + 1);
  Put(block, 12, length);
  Put(block, 16, index + 1 < file.data.size() ? file.data[index + 1] : 0);
  Seal(block);
  return block;
}

// The data and extension blocks a file of size_bytes takes.
std::uint32_t AmigaVolumeWriter::State::BlocksOfData(std::uint64_t size_bytes) const {
  const auto count =
      static_cast<std::uint32_t>((size_bytes + DataBytesPerBlock() - 1) / DataBytesPerBlock());
  // A header points to table_size data blocks, and each further group needs an extension block.
  // With 72 entries, 72 data blocks need none and 73 need one, 74 blocks in all. The test for 0
  // keeps count - 1 from wrapping.
  return count == 0 ? 0 : count + (count - 1) / table_size;
}

// Takes the blocks of a file's data and extension blocks, in the order a file grows, and
// writes them; false when the volume has too few free blocks (and then takes none).
bool AmigaVolumeWriter::State::PlaceFileData(Object& file, const std::string& bytes) {
  const auto count =
      static_cast<std::uint32_t>((bytes.size() + DataBytesPerBlock() - 1) / DataBytesPerBlock());
  const std::uint32_t extensions = count == 0 ? 0 : (count - 1) / table_size;
  // Checked before anything is taken, so none of the Take calls below can come back with 0. The
  // caller's earlier check did not count directories made on the way, which may have used blocks
  // since.
  if (BlocksOfData(bytes.size()) > FreeBlocks()) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Taken just before the first data block it will point to, so with 72 entries it comes between
    // data blocks 71 and 72.
    if (i > 0 && i % table_size == 0) file.extensions.push_back(Take(Kind::Header));
    file.data.push_back(Take(options.fast_file_system ? Kind::FfsData : Kind::OfsData));
  }
  // A loop of its own, since each OFS block links to the next and that one must have been taken.
  for (std::uint32_t i = 0; i < count; ++i) WriteDataBlock(file, i, bytes);
  // Group 0 is the file header and later groups are extension blocks. An empty file still passes
  // once, with no pointers and a count of 0.
  for (std::uint32_t group = 0; group <= extensions; ++group) {
    const std::uint32_t block = group == 0 ? file.header : file.extensions[group - 1];
    const std::uint32_t first = group * table_size;
    const std::uint32_t in_block = std::min(table_size, count - first);
    for (std::uint32_t j = 0; j < in_block; ++j)
      Put(block, DataPointerOffset(j), file.data[first + j]);
    Put(block, 8, in_block);
    if (group < extensions) Put(block, Tail(8), file.extensions[group]);
    if (group > 0) {
      Put(block, 0, T_LIST);
      Put(block, 4, block);
      // An extension block names the file's header as its parent, not the directory.
      Put(block, Tail(12), file.header);
      Put(block, Tail(4), static_cast<std::uint32_t>(ST_FILE));
    }
    Seal(block);
  }
  Put(file.header, 16, count > 0 ? file.data[0] : 0);
  Put(file.header, Tail(188), static_cast<std::uint32_t>(bytes.size()));
  // The loop sealed the header before the first data block and the size were written, so it is
  // sealed again.
  Seal(file.header);
  return true;
}

// Where each field of AmigaField lies, in its order: from the block's start, or when
// negative from its end.
constexpr int kFieldOffsets[] = {0, 4, 8, 12, 16, 12, -192, -188, -44, -40, -16, -12, -8, -4};

std::uint32_t AmigaVolumeWriter::State::FieldOffset(AmigaField field) const {
  const int offset = kFieldOffsets[static_cast<int>(field)];
  return offset >= 0 ? static_cast<std::uint32_t>(offset)
                     : Tail(static_cast<std::uint32_t>(-offset));
}

// Whether damage may change block, which it then ends adding.
bool AmigaVolumeWriter::State::CanDamage(std::uint32_t block) {
  // Sets the flag only when the block is there to change, so a refused damage call leaves the
  // volume open to further adding.
  if (block >= options.block_count || !Inside(block)) return false;
  damaged = true;
  return true;
}

AmigaVolumeWriter::AmigaVolumeWriter(const AmigaVolumeOptions& options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Two blocks beyond the reserved ones are the least that can work: one for the root and one for
  // the bitmap.
  if (!PowerOfTwoTimes512(options.block_bytes) || options.reserved == 0 ||
      options.block_count < options.reserved + 2 || options.block_count > (1u << 31))
    throw std::invalid_argument("no volume of these options can be made");
  s.options = options;
  s.block_bytes = options.block_bytes;
  // The 56 longs are the 24 bytes before the table and the 200 after it, which leaves 72 entries
  // in a block of 512 bytes.
  s.table_size = options.block_bytes / 4 - 56;
  s.image.assign(std::uint64_t{options.block_count} * options.block_bytes, '\0');
  s.kinds.assign(options.block_count, Kind::Free);
  for (std::uint32_t block = 0; block < options.reserved; ++block) s.kinds[block] = Kind::Boot;
  // The root goes in the middle, as the first block taken: with 1760 blocks and 2 reserved, (2 +
  // 1759) / 2 = 880.
  s.cursor = (options.reserved + options.block_count - 1) / 2;
  State::Object root;
  root.header = s.Take(Kind::Header);
  s.objects.push_back(root);
  s.PlaceBitmap();
  s.WriteRoot();
  Store(s.image, 0, DosType());
  Store(s.image, 8, root.header);
  // Comes last, since the sum covers the volume type and the root pointer stored just above.
  s.SealBoot();
}

// Defined here, where State is complete, because the unique_ptr needs the whole type to delete it.
AmigaVolumeWriter::~AmigaVolumeWriter() = default;

std::uint32_t AmigaVolumeWriter::AddDir(const std::string& path) {
  const int at = state_->PlaceHeader(path, ST_USERDIR);
  return at < 0 ? 0 : state_->objects[at].header;
}

// The header's size field is 32 bits wide, and the limit is tested before the pattern is built in
// memory.
std::uint32_t AmigaVolumeWriter::AddFile(const std::string& path, std::uint64_t size_bytes) {
  if (size_bytes > 0xFFFFFFFF) return 0;
  return AddFileBytes(path, PatternBytes(path, size_bytes));
}

std::uint32_t AmigaVolumeWriter::AddFileBytes(const std::string& path, const std::string& bytes) {
  State& s = *state_;
  // The extra block is the file's header.
  if (bytes.size() > 0xFFFFFFFF || s.BlocksOfData(bytes.size()) + 1 > s.FreeBlocks()) return 0;
  const int at = s.PlaceHeader(path, ST_FILE);
  if (at < 0) return 0;
  if (!s.PlaceFileData(s.objects[at], bytes)) return 0;
  return s.objects[at].header;
}

std::uint32_t AmigaVolumeWriter::AddHardLink(const std::string& path, const std::string& target) {
  State& s = *state_;
  const int object = s.Find(target);
  // Refuses a missing target (-1), the root (0) and any target that is itself a link.
  if (object <= 0 || (s.objects[object].type != ST_FILE && s.objects[object].type != ST_USERDIR))
    return 0;
  const std::int32_t type = s.objects[object].type == ST_FILE ? ST_LINKFILE : ST_LINKDIR;
  const int at = s.PlaceHeader(path, type);
  if (at < 0) return 0;
  const std::uint32_t link = s.objects[at].header;
  const std::uint32_t real = s.objects[object].header;
  s.Put(link, s.Tail(44), real);
  // Puts the new link at the front of the target's list of links: it takes over the old head, then
  // the target points to it. After links A and B the list runs from the target to B to A.
  s.Put(link, s.Tail(40), s.Get(real, s.Tail(40)));
  s.Put(real, s.Tail(40), link);
  s.Seal(link);
  s.Seal(real);
  return link;
}

std::uint32_t AmigaVolumeWriter::AddSoftLink(const std::string& path, const std::string& target) {
  State& s = *state_;
  // The target has to leave room for a zero byte after it. With 512-byte blocks the table area is
  // 288 bytes, so 287 is the longest target.
  if (target.size() + 1 > s.block_bytes - 224) return 0;
  const int at = s.PlaceHeader(path, ST_SOFTLINK);
  if (at < 0) return 0;
  const std::uint32_t link = s.objects[at].header;
  s.image.replace(s.At(link, kTable), target.size(), target);
  s.Seal(link);
  return link;
}

bool AmigaVolumeWriter::SetDate(const std::string& path, const AmigaDate& date) {
  State& s = *state_;
  const int at = s.Find(path);
  // Index 0 is allowed here, so an empty path sets the root's date.
  if (at < 0 || s.damaged) return false;
  s.WriteDate(s.objects[at].header, date, s.DateTail(at));
  s.Seal(s.objects[at].header);
  return true;
}

bool AmigaVolumeWriter::SetComment(const std::string& path, const std::string& comment) {
  State& s = *state_;
  const int at = s.Find(path);
  // The root is refused, unlike in SetDate. The length limit is what lets WriteComment copy
  // without checks of its own.
  if (at <= 0 || s.damaged || comment.size() > kCommentBytes) return false;
  return s.WriteComment(s.objects[at], comment);
}

bool AmigaVolumeWriter::SetProtection(const std::string& path, std::uint32_t protection) {
  State& s = *state_;
  const int at = s.Find(path);
  if (at <= 0 || s.damaged) return false;
  s.Put(s.objects[at].header, s.Tail(192), protection);
  s.Seal(s.objects[at].header);
  return true;
}

std::uint32_t AmigaVolumeWriter::HeaderBlock(const std::string& path) const {
  const int at = state_->Find(path);
  return at < 0 ? 0 : state_->objects[at].header;
}

std::vector<std::uint32_t> AmigaVolumeWriter::DataBlocks(const std::string& path) const {
  const int at = state_->Find(path);
  return at < 0 ? std::vector<std::uint32_t>{} : state_->objects[at].data;
}

std::vector<std::uint32_t> AmigaVolumeWriter::ExtensionBlocks(const std::string& path) const {
  const int at = state_->Find(path);
  return at < 0 ? std::vector<std::uint32_t>{} : state_->objects[at].extensions;
}

// Goes on giving the block after a shorter comment has moved back into the header, since the block
// stays taken.
std::uint32_t AmigaVolumeWriter::CommentBlock(const std::string& path) const {
  const int at = state_->Find(path);
  return at < 0 ? 0 : state_->objects[at].comment_block;
}

std::uint32_t AmigaVolumeWriter::RootBlock() const {
  return state_->objects[0].header;
}
const std::vector<std::uint32_t>& AmigaVolumeWriter::BitmapBlocks() const {
  return state_->bitmap_blocks;
}
const std::vector<std::uint32_t>& AmigaVolumeWriter::BitmapExtensionBlocks() const {
  return state_->bitmap_extension_blocks;
}
std::uint32_t AmigaVolumeWriter::BlocksUsed() const {
  return state_->options.reserved + state_->taken;
}

std::uint32_t AmigaVolumeWriter::DosType() const {
  const AmigaVolumeOptions& o = state_->options;
  // The options are ranked, not added up: long names win over directory cache, and that over
  // international. International with the fast file system gives 2 + 1 = 3.
  const std::uint32_t flags = o.long_names ? 6 : o.dircache ? 4 : o.international ? 2 : 0;
  return DosTypeOf("DOS\0") + flags + (o.fast_file_system ? 1 : 0);
}

std::uint32_t AmigaVolumeWriter::HashTableSize() const {
  return state_->table_size;
}

std::uint32_t AmigaVolumeWriter::HashSlot(std::string_view name) const {
  return AmigaHashSlot(name, state_->International(), state_->table_size);
}

const AmigaVolumeOptions& AmigaVolumeWriter::Options() const {
  return state_->options;
}

bool AmigaVolumeWriter::BreakChecksum(std::uint32_t block) {
  State& s = *state_;
  if (block >= s.options.block_count) return false;
  const Kind kind = s.kinds[block];
  // Of the reserved blocks only block 0 has a checksum, so it is let through by number and the
  // others are refused.
  if (kind != Kind::Header && kind != Kind::Comment && kind != Kind::OfsData &&
      kind != Kind::Bitmap && block != 0)
    return false;
  if (!s.CanDamage(block)) return false;
  const std::uint32_t offset = block == 0 ? 4 : kind == Kind::Bitmap ? 0 : kChecksum;
  // Not sealed, as a seal would undo the damage. A second call on the same block flips the bit
  // back.
  s.Put(block, offset, s.Get(block, offset) ^ 1);
  return true;
}

bool AmigaVolumeWriter::SetField(std::uint32_t block, AmigaField field, std::uint32_t value) {
  State& s = *state_;
  if (block >= s.options.block_count) return false;
  const Kind kind = s.kinds[block];
  if (kind != Kind::Header && kind != Kind::Comment && kind != Kind::OfsData) return false;
  if (!s.CanDamage(block)) return false;
  s.Put(block, s.FieldOffset(field), value);
  // Sealed again so that the changed field is the one thing wrong; a reader cannot turn the block
  // away by its checksum.
  s.Seal(block);
  return true;
}

bool AmigaVolumeWriter::SetHashSlot(std::uint32_t block, std::uint32_t slot, std::uint32_t value) {
  State& s = *state_;
  if (slot >= s.table_size || block >= s.options.block_count) return false;
  // The kind is tested before CanDamage, which would otherwise set the flag for a call that
  // changes nothing.
  if (s.kinds[block] != Kind::Header || !s.CanDamage(block)) return false;
  s.Put(block, s.TableOffset(slot), value);
  s.Seal(block);
  return true;
}

bool AmigaVolumeWriter::SetDataBlockPointer(std::uint32_t block, std::uint32_t index,
                                            std::uint32_t value) {
  State& s = *state_;
  if (index >= s.table_size) return false;
  // Turns a data block's index into a table slot, counted from the end: with 72 entries, index 0
  // is slot 71.
  return SetHashSlot(block, s.table_size - 1 - index, value);
}

void AmigaVolumeWriter::SetBootDosType(std::uint32_t dos_type) {
  State& s = *state_;
  if (!s.CanDamage(0)) return;
  s.Put(0, 0, dos_type);
  s.SealBoot();
}

void AmigaVolumeWriter::SetBootRootPointer(std::uint32_t value) {
  State& s = *state_;
  if (!s.CanDamage(0)) return;
  s.Put(0, 8, value);
  s.SealBoot();
}

void AmigaVolumeWriter::Cut(std::uint64_t size_bytes) {
  state_->damaged = true;
  // Can shorten the image but not extend it; a larger size still marks the volume as damaged.
  if (size_bytes < state_->image.size()) state_->image.resize(size_bytes);
}

const std::string& AmigaVolumeWriter::Bytes() const {
  return state_->image;
}

struct AmigaDiskWriter::State {
  struct Partition {
    AmigaPartitionOptions options;  // with surfaces and blocks per track filled in
    // Held by pointer so that the reference AddPartition hands out stays good when the list of
    // partitions grows.
    std::unique_ptr<AmigaVolumeWriter> volume;
    bool bad_checksum = false;
    // Tells a next block that was set, which may be 0, from one that was not.
    bool next_set = false;
    std::uint32_t next = 0;
    // Pairs of entry and value, applied in the order they were added, so the last one for an entry
    // wins.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> environment;
  };

  AmigaDiskOptions options;
  std::vector<Partition> partitions;
  bool bad_rdsk_checksum = false;

  std::uint32_t CylinderBlocks() const { return options.heads * options.sectors; }
  std::uint32_t LowCylinder() const;
  void WriteRdsk(std::string& image) const;
  void WritePart(std::string& image, std::size_t index) const;
};

// The lowest first cylinder of a partition, or without one the first cylinder after the
// table's blocks.
std::uint32_t AmigaDiskWriter::State::LowCylinder() const {
  // With 32 blocks a cylinder and the table at block 0 or 15, this gives cylinder 1.
  if (partitions.empty()) return (options.rdsk_block + CylinderBlocks()) / CylinderBlocks();
  std::uint32_t low = partitions.front().options.low_cyl;
  for (const auto& partition : partitions) low = std::min(low, partition.options.low_cyl);
  return low;
}

void AmigaDiskWriter::State::WriteRdsk(std::string& image) const {
  const std::uint64_t at = std::uint64_t{options.rdsk_block} * 512;
  const std::uint32_t low = LowCylinder();
  const std::uint32_t fields[] = {DosTypeOf("RDSK"),
                                  64,
                                  0,
                                  7,
                                  512,
                                  0,
                                  kNoBlock,
                                  partitions.empty() ? kNoBlock : options.rdsk_block + 1,
                                  kNoBlock,
                                  kNoBlock};
  // The second long is the block's size in longs: 64 longs are the 256 bytes that the checksum
  // covers. The partition list starts at the block after this one.
  for (std::uint32_t i = 0; i < std::size(fields); ++i) Store(image, at + 4 * i, fields[i]);
  for (std::uint32_t i = 10; i < 16; ++i) Store(image, at + 4 * i, kNoBlock);
  // Pairs of a long's index and its value. The entry at 38 is the last block the table uses: with
  // the table at block 0 and two partitions, it is 2.
  const std::pair<std::uint32_t, std::uint32_t> geometry[] = {
      {16, options.cylinders},
      {17, options.sectors},
      {18, options.heads},
      {19, 1},  // rdb_Interleave
      {20, options.cylinders},
      {24, options.cylinders},
      {25, options.cylinders},
      {26, 3},
      {32, 0},  // rdb_RDBBlocksLo and Hi: the blocks before the first partition
      {33, low * CylinderBlocks() - 1},
      {34, low},
      {35, options.cylinders - 1},
      {36, CylinderBlocks()},
      {38, options.rdsk_block + static_cast<std::uint32_t>(partitions.size())}};
  for (const auto& [index, value] : geometry) Store(image, at + 4 * index, value);
  SealSum(image, at, 256, 8);
  // Spoils the sum after sealing, when no later step would put it right.
  if (bad_rdsk_checksum) Store(image, at + 8, Load(image, at + 8) ^ 1);
}

void AmigaDiskWriter::State::WritePart(std::string& image, std::size_t index) const {
  const Partition& partition = partitions[index];
  const AmigaPartitionOptions& p = partition.options;
  const std::uint32_t block = options.rdsk_block + 1 + static_cast<std::uint32_t>(index);
  const std::uint64_t at = std::uint64_t{block} * 512;
  // Partition blocks follow one another, so the next is one further on, and the last ends the
  // list.
  std::uint32_t next = index + 1 < partitions.size() ? block + 1 : kNoBlock;
  if (partition.next_set) next = partition.next;
  const std::uint32_t fields[] = {DosTypeOf("PART"), 64, 0, 7, next};
  for (std::uint32_t i = 0; i < std::size(fields); ++i) Store(image, at + 4 * i, fields[i]);
  // The field is 32 bytes, one of them for the length.
  const std::string name = p.drive_name.substr(0, 31);
  image[at + 36] = static_cast<char>(name.size());
  image.replace(at + 37, name.size(), name);
  // The first entry is the index of the last one, 16, so the table has 17 entries. The volume's
  // own type is used unless the options name another.
  std::uint32_t environment[17] = {16,
                                   p.size_block,
                                   0,
                                   p.surfaces,
                                   p.sectors_per_block,
                                   p.blocks_per_track,
                                   p.reserved,
                                   0,
                                   0,
                                   p.low_cyl,
                                   p.high_cyl,
                                   30,
                                   0,
                                   0x7FFFFFFF,
                                   0xFFFFFFFE,
                                   0,
                                   p.dos_type != 0 ? p.dos_type : partition.volume->DosType()};
  // Replaced before the seal, so the block's checksum is right for the changed values. An entry
  // beyond the table is passed over.
  for (const auto& [entry, value] : partition.environment)
    if (entry < std::size(environment)) environment[entry] = value;
  for (std::uint32_t i = 0; i < std::size(environment); ++i)
    Store(image, at + 128 + 4 * i, environment[i]);
  SealSum(image, at, 256, 8);
  if (partition.bad_checksum) Store(image, at + 8, Load(image, at + 8) ^ 1);
}

AmigaDiskWriter::AmigaDiskWriter(const AmigaDiskOptions& options)
    : state_(std::make_unique<State>()) {
  // A Rigid Disk Block has to lie in the first 16 blocks of a disk to be found.
  if (options.rdsk_block > 15 || options.heads == 0 || options.sectors == 0 ||
      options.cylinders == 0)
    throw std::invalid_argument("no disk of these options can be made");
  state_->options = options;
}

AmigaDiskWriter::~AmigaDiskWriter() = default;

AmigaVolumeWriter& AmigaDiskWriter::AddPartition(const AmigaPartitionOptions& partition,
                                                 const AmigaVolumeOptions& volume) {
  State::Partition added;
  added.options = partition;
  AmigaPartitionOptions& p = added.options;
  if (p.surfaces == 0) p.surfaces = state_->options.heads;
  if (p.blocks_per_track == 0) p.blocks_per_track = state_->options.sectors;
  if (p.high_cyl < p.low_cyl || p.sectors_per_block == 0)
    throw std::invalid_argument("no partition of these options can be made");
  // Block size, block count and reserved blocks come from the partition and override what the
  // caller put in the volume options, so the table and the volume agree.
  AmigaVolumeOptions geometry = volume;
  // size_block counts longs: 128 * 4 * 1 gives blocks of 512 bytes.
  geometry.block_bytes = p.size_block * 4 * p.sectors_per_block;
  const std::uint64_t sectors =
      std::uint64_t{p.high_cyl - p.low_cyl + 1} * p.surfaces * p.blocks_per_track;
  // Sectors left over at the end that do not fill a block belong to no block of the volume.
  geometry.block_count = static_cast<std::uint32_t>(sectors / p.sectors_per_block);
  geometry.reserved = p.reserved;
  added.volume = std::make_unique<AmigaVolumeWriter>(geometry);
  state_->partitions.push_back(std::move(added));
  return *state_->partitions.back().volume;
}

std::uint32_t AmigaDiskWriter::RdskBlock() const {
  return state_->options.rdsk_block;
}

std::uint32_t AmigaDiskWriter::PartBlock(std::size_t index) const {
  return state_->options.rdsk_block + 1 + static_cast<std::uint32_t>(index);
}

std::uint64_t AmigaDiskWriter::PartitionFirstByte(std::size_t index) const {
  const AmigaPartitionOptions& p = state_->partitions.at(index).options;
  // The first factor is 64 bits wide, which carries the whole product past 4 GiB without wrapping.
  return std::uint64_t{p.low_cyl} * p.surfaces * p.blocks_per_track * p.size_block * 4;
}

void AmigaDiskWriter::BreakRdskChecksum() {
  state_->bad_rdsk_checksum = true;
}
void AmigaDiskWriter::BreakPartChecksum(std::size_t index) {
  state_->partitions.at(index).bad_checksum = true;
}
void AmigaDiskWriter::SetPartNext(std::size_t index, std::uint32_t block) {
  state_->partitions.at(index).next_set = true;
  state_->partitions.at(index).next = block;
}
void AmigaDiskWriter::SetEnvironment(std::size_t index, std::uint32_t entry, std::uint32_t value) {
  state_->partitions.at(index).environment.emplace_back(entry, value);
}

// Built anew at each call, so changes made to a partition's volume after AddPartition are in it.
std::string AmigaDiskWriter::Bytes() const {
  const State& s = *state_;
  std::string image(std::uint64_t{s.options.cylinders} * s.CylinderBlocks() * 512, '\0');
  for (std::size_t i = 0; i < s.partitions.size(); ++i) {
    const std::uint64_t first = PartitionFirstByte(i);
    const std::string& bytes = s.partitions[i].volume->Bytes();
    // A partition that begins past the end of the disk is left out, and one that runs over the end
    // is cut there.
    if (first < image.size())
      image.replace(first, std::min<std::uint64_t>(bytes.size(), image.size() - first), bytes, 0,
                    std::min<std::uint64_t>(bytes.size(), image.size() - first));
  }
  // The table is written after the partitions, so it stays whole even if one of them covers its
  // blocks.
  s.WriteRdsk(image);
  for (std::size_t i = 0; i < s.partitions.size(); ++i) s.WritePart(image, i);
  return image;
}

void WriteImageFile(const std::string& path, const std::string& bytes, bool gzip) {
  if (!gzip) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream keeps any earlier failure, so this one test covers opening, writing and flushing.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
    return;
  }
  gzFile out = gzopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written;) {
    // gzwrite takes an unsigned length, which a large image could exceed, so the bytes go in
    // pieces of at most 1 MiB.
    const auto length = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
    written = gzwrite(out, bytes.data() + at, length) == static_cast<int>(length);
    at += length;
  }
  // gzclose stands first in the test so that the file is closed even after a failed write; it also
  // writes out the last compressed data and can fail itself.
  if (gzclose(out) != Z_OK || !written) throw std::runtime_error("cannot write " + path);
}

}  // namespace brix_test
