/*
 * Walks the directories of a volume and decodes their entries, and on top of that finds names,
 * parents, link targets and the ring data of rollover files. DirectoryBlocks follows a directory's
 * anode chain, and DirectoryCursor passes its blocks through ParseEntry, whose size result tells
 * where the next entry starts even when the present one is not delivered. List, Find and FindAnode
 * use that cursor; ParentOf and FollowLink search with FindAnode. Damage ends a block or the whole
 * walk early without an error, so a search that fails does not tell a missing entry from an
 * unreadable one.
 */
#include "host/images/pfs3/pfs3_directory.h"

#include <algorithm>
#include <cstring>

#include "host/dos.h"
#include "host/images/amiga_blocks.h"
#include "host/images/pfs3/pfs3_layout.h"

namespace amiga_pfs3 {

namespace {

// The words of the extra fields, in the order of their flag bits.
constexpr int ExtraLinkHigh = 0;
constexpr int ExtraLinkLow = 1;
constexpr int ExtraProtectionHigh = 4;
constexpr int ExtraProtectionLow = 5;
constexpr int ExtraVirtualSizeHigh = 6;
constexpr int ExtraVirtualSizeLow = 7;
constexpr int ExtraRollPointerHigh = 8;
constexpr int ExtraRollPointerLow = 9;
constexpr int ExtraSizeHigh = 10;
// Counts the flag bits walked, also those without a name here: a word for bit 2 or 3 still takes
// two bytes and moves the words after it.
constexpr int ExtraWords = 11;

// The AmigaDOS type of an entry type the handler stores; 0 for one it does not know.
std::int32_t DosTypeOf(std::int8_t stored) {
  switch (stored) {
    case TypeDirectory:
      return ST_USERDIR;
    case TypeFile:
      return ST_FILE;
    case TypeSoftLink:
      return ST_SOFTLINK;
    case TypeFileLink:
      return ST_LINKFILE;
    case TypeDirLink:
      return ST_LINKDIR;
    case TypeRollover:
      // Kept as it is stored, since the code below tells rollover files from plain ones by this
      // value.
      return TypeRollover;
    default:
      return 0;
  }
}

// The Latin-1 upper case the handler compares names in.
unsigned char UpperCase(unsigned char c) {
  // 0xF7 is the division sign and has no capital; 0xFF is left out because its capital is not in
  // Latin-1. 0xE9 becomes 0xC9.
  bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
  return lower ? static_cast<unsigned char>(c - 0x20) : c;
}

bool IsDirectory(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR;
}

// Whether the stored name can be delivered: never empty, never a "/", ":" or NUL.
bool IsDeliverableName(std::string_view name) {
  return !name.empty() && amiga_blocks::HoldsNoSeparator(name);
}

// The words of the extra fields at the end of the entry of size bytes at bytes, after used
// bytes of fixed fields, name and comment, by flag bit; false when they do not fit.
bool LoadExtraWords(const unsigned char* bytes, std::uint32_t size, std::uint32_t used,
                    std::uint16_t (&words)[ExtraWords]) {
  // The flags are the last two bytes, and the words lie before them, the lowest bit's nearest.
  // With size 40 and flags 0x30 the flags are at 38, the word of bit 4 at 36 and that of bit 5 at
  // 34. size must be at least 2.
  std::uint32_t at = size - 2;
  std::uint16_t flags = LoadWord(bytes, at);
  for (int i = 0; i < ExtraWords; ++i, flags >>= 1) {
    // A word that is not stored reads as 0, so callers can combine the halves without asking which
    // are there.
    words[i] = 0;
    if ((flags & 1) == 0) continue;
    // Keeps the words from reaching back into the comment. Adding to used, instead of taking 2
    // from at first, avoids an unsigned wrap.
    if (at < used + 2) return false;
    at -= 2;
    words[i] = LoadWord(bytes, at);
  }
  return true;
}

// A walk of one directory's entries, block by block.
class DirectoryCursor : public EntryCursor {
 public:
  DirectoryCursor(const DirectoryReader& reader, ReservedArea& area, std::uint32_t dir_anode)
      : reader_(reader), blocks_(area, dir_anode), dir_anode_(dir_anode) {}

  bool Next(VolumeEntry& entry) override {
    while (!ended_) {
      if (offset_ == 0) {
        if (!blocks_.Next(block_)) break;
        offset_ = dirblock::Entries;
      }
      std::uint32_t size = 0;
      bool delivered = reader_.ParseEntry(block_, offset_, dir_anode_, entry, size);
      // A size of 0 means that nothing more can be found in this block, so the next one is taken.
      // Otherwise the walk steps over the entry, delivered or not.
      offset_ = size == 0 ? 0 : offset_ + size;
      if (delivered) return true;
    }
    ended_ = true;
    return false;
  }

 private:
  const DirectoryReader& reader_;
  DirectoryBlocks blocks_;
  std::uint32_t dir_anode_;
  ReservedBlock block_;
  std::uint32_t offset_ = 0;  // of the next entry in block_; 0: take the next block
  bool ended_ = false;
};

}  // namespace

DirectoryBlocks::DirectoryBlocks(ReservedArea& area, std::uint32_t dir_anode)
    : area_(area), dir_anode_(dir_anode), next_anode_(dir_anode) {}

bool DirectoryBlocks::Next(ReservedBlock& block) {
  while (next_anode_ != 0 && steps_ < area_.Geometry().sector_count) {
    std::uint32_t number = next_anode_;
    // Cleared before anything can fail, so that a walk that broke off stays ended when it is asked
    // again.
    next_anode_ = 0;
    if (!guard_.Admit(number)) return false;
    ++steps_;
    Anode anode;
    if (!area_.GetAnode(number, anode)) return false;
    if (!area_.Read(anode.first_block, DirBlockId, block)) return false;
    // Each directory block names the directory it belongs to. A chain that strays into another
    // directory's block ends here instead of listing foreign entries.
    if (LoadLong(block.data(), dirblock::Anode) != dir_anode_) return false;
    next_anode_ = anode.next;
    return true;
  }
  return false;
}

DirectoryReader::DirectoryReader(ReservedArea& area, std::uint32_t name_size)
    : area_(area), name_size_(name_size) {}

std::int64_t DirectoryReader::SectorsOf(std::uint64_t size_bytes) const {
  std::uint64_t sector = area_.Geometry().sector_bytes;
  // Rounded up: 1025 bytes in sectors of 512 take three.
  return static_cast<std::int64_t>((size_bytes + sector - 1) / sector);
}

bool DirectoryReader::ReadExtraFields(const unsigned char* bytes, std::uint32_t size,
                                      std::uint32_t used, VolumeEntry& entry) const {
  std::uint16_t words[ExtraWords] = {};
  if (!LoadExtraWords(bytes, size, used, words)) return false;
  // The high half comes first: the words 0x0001 and 0x0002 give the target 0x00010002.
  entry.link_target = std::uint32_t{words[ExtraLinkHigh]} << 16 | words[ExtraLinkLow];
  entry.protection |= std::uint32_t{words[ExtraProtectionHigh]} << 16 | words[ExtraProtectionLow];
  // The high word must be in place before the blocks are counted below, as the count made by
  // ParseEntry knew only the low 32 bits.
  if ((area_.Geometry().options & ModeLargeFile) != 0)
    entry.size_bytes |= std::uint64_t{words[ExtraSizeHigh]} << 32;
  // A rollover file shows its virtual size, but its blocks are those of the size it takes.
  entry.num_blocks = SectorsOf(entry.size_bytes);
  if (entry.type == TypeRollover)
    entry.size_bytes =
        std::uint32_t{words[ExtraVirtualSizeHigh]} << 16 | words[ExtraVirtualSizeLow];
  return true;
}

bool DirectoryReader::ParseEntry(const ReservedBlock& block, std::uint32_t offset,
                                 std::uint32_t dir_anode, VolumeEntry& entry,
                                 std::uint32_t& size) const {
  // Stays 0 until the entry's layout has proved sound. A return before that tells the caller to
  // leave the block, as the start of the next entry cannot be trusted.
  size = 0;
  if (offset + entry::Name > block.size()) return false;
  const unsigned char* bytes = block.data() + offset;
  std::uint32_t stored_size = bytes[entry::Next];
  std::uint32_t name_length = bytes[entry::NameLength];
  // A size byte of 0 ends the entries of a block. It must not reach a caller as a step, or the
  // walk would stay in place.
  if (stored_size == 0 || offset + stored_size > block.size()) return false;
  std::uint32_t comment_at = entry::Name + name_length;
  // The first half makes sure that the comment's length byte lies inside the entry before the
  // second half reads it.
  if (comment_at + 1 > stored_size || comment_at + 1 + bytes[comment_at] > stored_size)
    return false;
  std::uint32_t comment_length = bytes[comment_at];
  entry = VolumeEntry();
  entry.type = DosTypeOf(static_cast<std::int8_t>(bytes[entry::Type]));
  entry.id = LoadLong(bytes, entry::Anode);
  entry.parent = dir_anode;
  entry.size_bytes = LoadLong(bytes, entry::Size);
  entry.days = LoadWord(bytes, entry::Day);
  entry.minutes = LoadWord(bytes, entry::Minute);
  entry.ticks = LoadWord(bytes, entry::Tick);
  entry.protection = bytes[entry::Protection];
  entry.num_blocks = SectorsOf(entry.size_bytes);
  // The 2 is the flags word, which LoadExtraWords reads without a check of its own.
  bool extra_ok = (area_.Geometry().options & ModeDirExtension) == 0 ||
                  (stored_size >= comment_at + 1 + comment_length + 2 &&
                   ReadExtraFields(bytes, stored_size, comment_at + 1 + comment_length, entry));
  if (!extra_ok) return false;
  // From here on a false result skips this entry only, and the walk goes on behind it.
  size = stored_size;
  std::string_view name(reinterpret_cast<const char*>(bytes + entry::Name), name_length);
  // An unknown type was turned into 0 by DosTypeOf. The name's length is checked here because the
  // copy below relies on it.
  if (entry.type == 0 || entry.id == 0 || name_length > LargestNameSize || !IsDeliverableName(name))
    return false;
  std::memcpy(entry.name, name.data(), name_length);
  entry.name_length = static_cast<std::uint8_t>(name_length);
  // A longer comment is cut, which leaves the last byte of entry.comment unwritten.
  std::uint32_t kept_comment = std::min<std::uint32_t>(comment_length, sizeof entry.comment - 1);
  std::memcpy(entry.comment, bytes + comment_at + 1, kept_comment);
  // As the handler shows them, a soft link's size is the length of its path.
  if (entry.type != ST_FILE && entry.type != TypeRollover && entry.type != ST_SOFTLINK)
    entry.size_bytes = 0;
  return true;
}

std::unique_ptr<EntryCursor> DirectoryReader::List(const VolumeEntry& dir) {
  // A directory that is not one gives a walk of no anode, which ends at once.
  std::uint32_t anode = IsDirectory(dir.type) ? static_cast<std::uint32_t>(dir.id) : 0;
  return std::make_unique<DirectoryCursor>(*this, area_, anode);
}

bool DirectoryReader::SameName(std::string_view a, std::string_view b) const {
  // Only the part of a name that the volume can hold is compared: with a name size of 32, two
  // names that agree in their first 31 characters are the same.
  std::size_t limit = name_size_ - 1;
  a = a.substr(0, std::min(a.size(), limit));
  b = b.substr(0, std::min(b.size(), limit));
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(static_cast<unsigned char>(a[i])) != UpperCase(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool DirectoryReader::Find(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) {
  if (!IsDirectory(dir.type)) return false;
  auto cursor = List(dir);
  // entry also serves as the walk's buffer, so after a false result it may hold some other entry.
  // Where two names match, the first one wins.
  while (cursor->Next(entry)) {
    if (SameName(name, entry.Name())) return true;
  }
  return false;
}

bool DirectoryReader::FindAnode(std::uint32_t dir_anode, std::uint32_t target, VolumeEntry& entry) {
  // Started from the bare anode number, because the callers know the directory only by that and
  // have no entry to hand to List.
  DirectoryCursor cursor(*this, area_, dir_anode);
  while (cursor.Next(entry)) {
    if (entry.id == target) return true;
  }
  return false;
}

bool DirectoryReader::ParentOf(const VolumeEntry& entry, VolumeEntry& parent) {
  // A deleted file has the deldir as its parent, whose id 1 << 32 narrows to 0. A chain from 0 has
  // no block, so such a file gets no parent here.
  auto dir = static_cast<std::uint32_t>(entry.parent);
  ReservedBlock block;
  DirectoryBlocks blocks(area_, dir);
  if (dir == RootDirAnode || !blocks.Next(block)) return false;
  std::uint32_t grandparent = LoadLong(block.data(), dirblock::Parent);
  // The block gives only the number of the directory above. The parent's name and dates stand in
  // its entry there, so that directory is searched for the anode.
  return grandparent != 0 && FindAnode(grandparent, dir, parent) && parent.type == ST_USERDIR;
}

bool DirectoryReader::FollowLink(const VolumeEntry& link, VolumeEntry& object) {
  if (link.type != ST_LINKFILE && link.type != ST_LINKDIR) {
    object = link;
    return true;
  }
  // A link's anode holds no blocks: its cluster size is the directory of the object.
  Anode anode;
  if (!area_.GetAnode(static_cast<std::uint32_t>(link.id), anode)) return false;
  auto target = static_cast<std::uint32_t>(link.link_target);
  // object is written here while link.type is still read below, so the two must not be the same
  // variable.
  if (target == 0 || !FindAnode(anode.cluster_size, target, object)) return false;
  // A file link leads to a file of either kind the handler links: plain or rollover.
  if (link.type == ST_LINKFILE) return object.type == ST_FILE || object.type == TypeRollover;
  return object.type == ST_USERDIR;
}

bool DirectoryReader::ReadRollover(const ReservedBlock& block, std::uint32_t offset,
                                   RolloverFields& rollover) const {
  if ((area_.Geometry().options & ModeDirExtension) == 0) return false;
  // ParseEntry has found the entry sound, its extra fields among it.
  const unsigned char* bytes = block.data() + offset;
  std::uint32_t comment_at = entry::Name + bytes[entry::NameLength];
  std::uint16_t words[ExtraWords] = {};
  if (!LoadExtraWords(bytes, bytes[entry::Next], comment_at + 1 + bytes[comment_at], words))
    return false;
  // Read from the block again, because the size in a delivered entry is the virtual one and no
  // longer shows how much the ring takes.
  rollover.ring_bytes = LoadLong(bytes, entry::Size);
  if ((area_.Geometry().options & ModeLargeFile) != 0)
    rollover.ring_bytes |= std::uint64_t{words[ExtraSizeHigh]} << 32;
  rollover.virtual_size =
      std::uint32_t{words[ExtraVirtualSizeHigh]} << 16 | words[ExtraVirtualSizeLow];
  rollover.roll_pointer =
      std::uint32_t{words[ExtraRollPointerHigh]} << 16 | words[ExtraRollPointerLow];
  return true;
}

bool DirectoryReader::RolloverOf(const VolumeEntry& file, RolloverFields& fields) {
  if (file.type != TypeRollover) return false;
  // A VolumeEntry does not carry the roll pointer, so the directory is walked again until the
  // stored entry with the same id turns up.
  auto dir = static_cast<std::uint32_t>(file.parent);
  DirectoryBlocks blocks(area_, dir);
  ReservedBlock block;
  while (blocks.Next(block)) {
    std::uint32_t size = 0;
    for (std::uint32_t offset = dirblock::Entries;; offset += size) {
      VolumeEntry entry;
      bool delivered = ParseEntry(block, offset, dir, entry, size);
      // Must come before the loop's step: adding a size of 0 would parse the same entry for ever.
      if (size == 0) break;
      if (delivered && entry.id == file.id && entry.type == TypeRollover)
        return ReadRollover(block, offset, fields);
    }
  }
  return false;
}

}  // namespace amiga_pfs3
