#include "host/images/ffs/amiga_volume.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/dos.h"
#include "host/images/amiga_blocks.h"
#include "host/images/image_source.h"

namespace {

using amiga_blocks::LoadLong;

constexpr std::uint32_t DosBase = 0x444F5300;  // "DOS\0"
constexpr std::uint32_t DosLastClassic = DosBase + 5;
constexpr std::uint32_t DosLongNames = DosBase + 6;
constexpr std::uint32_t DosLastLongNames = DosBase + 7;

// Primary and secondary block types.
constexpr std::uint32_t T_HEADER = 2;
constexpr std::uint32_t T_DATA = 8;
constexpr std::uint32_t T_LIST = 16;

constexpr std::uint32_t MaxNameLength = 30;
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
constexpr std::uint32_t VolumeDays = 10;
constexpr std::uint32_t HashChain = 4;
constexpr std::uint32_t Parent = 3;
constexpr std::uint32_t Extension = 2;
constexpr std::uint32_t SecondaryType = 1;

// The longs of an OFS data block's header.
constexpr std::uint32_t DataHeaderKey = 1;
constexpr std::uint32_t DataSequence = 2;
constexpr std::uint32_t DataSize = 3;

// A soft link's path lies from byte 24 up to the last 224 bytes of its block.
constexpr std::uint32_t SoftLinkPathStart = 24;
constexpr std::uint32_t SoftLinkPathReserve = 224;

bool KnownSecondaryType(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR || type == ST_SOFTLINK || type == ST_LINKDIR ||
         type == ST_FILE || type == ST_LINKFILE;
}

bool IsDirectory(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR;
}

// A name a header may hold: 1 to 30 bytes, none of them "/", ":" or NUL.
bool IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= MaxNameLength &&
         name.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos;
}

// Ends a chain of blocks that loops, in steps proportional to the chain's length (Brent's
// method): every key is compared with a mark that moves to the current key after 1, 2, 4,
// ... steps, so that a loop brings the mark round again.
class LoopGuard {
 public:
  // Takes the next key of the chain; false when the chain has come back to a key it held.
  bool Step(std::uint32_t key) {
    if (key == mark_) return false;
    if (++taken_ == power_) {
      mark_ = key;
      power_ *= 2;
      taken_ = 0;
    }
    return true;
  }

 private:
  std::uint32_t mark_ = 0;
  std::uint64_t power_ = 1;
  std::uint64_t taken_ = 0;
};

// The raw bytes of one block, with its longs read in host order.
struct Block {
  std::vector<unsigned char> bytes;
  std::uint32_t longs = 0;
  std::uint32_t Long(std::uint32_t index) const { return LoadLong(bytes.data(), 4 * index); }
  std::int32_t Signed(std::uint32_t index) const { return static_cast<std::int32_t>(Long(index)); }
  // The long back_index longs before the block's end.
  std::uint32_t FromEnd(std::uint32_t back_index) const { return Long(longs - back_index); }
  const unsigned char* BytesFromEnd(std::uint32_t back_index) const {
    return bytes.data() + 4 * (longs - back_index);
  }
  bool SumIsZero() const { return amiga_blocks::SumOfLongs(bytes.data(), longs) == 0; }
};

}  // namespace

bool AmigaKeySet::Insert(std::uint32_t key) {
  if (key == 0) return false;
  if (2 * (count + 1) > slots.size()) {
    std::vector<std::uint32_t> old;
    old.swap(slots);
    slots.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    count = 0;
    for (std::uint32_t held : old)
      if (held != 0) Insert(held);
  }
  std::size_t mask = slots.size() - 1;
  for (std::size_t i = (key * std::size_t{2654435761u}) & mask;; i = (i + 1) & mask) {
    if (slots[i] == key) return false;
    if (slots[i] == 0) {
      slots[i] = key;
      ++count;
      return true;
    }
  }
}

void AmigaKeySet::Clear() {
  std::fill(slots.begin(), slots.end(), 0);
  count = 0;
}

struct AmigaVolume::State {
  ImageSource* image = nullptr;
  AmigaPartition partition;
  std::uint32_t longs = 128;
  std::uint32_t dos_type = DosBase;
  std::uint32_t root_key = 0;
  std::uint32_t lowest_key = 2;  // the first block past the reserved ones
  std::string volume_name;
  std::int32_t volume_days = 0;
  std::int32_t volume_minutes = 0;
  std::int32_t volume_ticks = 0;
  std::optional<std::uint64_t> blocks_used;

  // header holds the last header read, whose key header_key gives (0: none), so that
  // the walk that has just met a directory or file need not read its header again.
  Block header;
  std::uint32_t header_key = 0;
  // list holds block list number list_index (0: the header's own, then its extension
  // blocks in order) of the file list_file, so that a file read in order reads every
  // extension block once.
  Block list;
  std::uint32_t list_file = 0;
  std::uint32_t list_index = 0;
  AmigaKeySet list_seen;  // the extension blocks of list_file met so far, to end a loop
  Block scratch;          // OFS data, bitmap and bitmap extension blocks

  std::uint32_t TableSize() const { return longs - 56; }
  bool International() const { return dos_type >= DosBase + 2; }
  bool Fast() const { return (dos_type & 1) != 0; }
  std::uint32_t DataBytes() const { return Fast() ? longs * 4 : longs * 4 - OfsDataHeaderBytes; }

  // A block number that may hold a file system block: past the reserved ones and inside
  // the partition.
  bool InVolume(std::uint32_t key) const {
    return key >= lowest_key && key < partition.block_count;
  }

  // Reads length bytes at byte offset of block key; false outside the volume or the image.
  bool ReadPart(std::uint32_t key, std::uint32_t offset, void* out, std::size_t length) {
    if (!InVolume(key)) return false;
    std::uint64_t start = std::uint64_t{key} * partition.block_bytes + offset;
    if (partition.first_byte + start < start) return false;
    return image->Read(partition.first_byte + start, out, length);
  }

  bool ReadBlock(std::uint32_t key, Block& block) {
    if (&block == &header) header_key = 0;
    if (&block == &list) list_file = 0;
    return ReadPart(key, 0, block.bytes.data(), block.bytes.size());
  }

  // Reads and checks the header at key into header and entry: a T_HEADER block of a known
  // secondary type, sound checksum, its own key, a parent in the volume (none for the
  // root, which alone lies at the root key) and a valid name.
  bool ReadHeader(std::uint32_t key, AmigaEntry& entry) {
    if (key != header_key || key == 0) {
      if (!ReadBlock(key, header)) return false;
      if (!HeaderIsSound(key)) return false;
      header_key = key;
    }
    FillEntry(key, entry);
    return true;
  }

  bool HeaderIsSound(std::uint32_t key) const {
    std::int32_t type = header.Signed(longs - SecondaryType);
    if (header.Long(Type) != T_HEADER || !header.SumIsZero() || !KnownSecondaryType(type))
      return false;
    std::uint32_t parent = header.FromEnd(Parent);
    if ((type == ST_ROOT) != (key == root_key)) return false;
    if (type == ST_ROOT) {
      // The root's own key is 0 on most volumes.
      if ((header.Long(OwnKey) != 0 && header.Long(OwnKey) != key) || parent != 0) return false;
    } else if (header.Long(OwnKey) != key || !InVolume(parent)) {
      return false;
    }
    const unsigned char* name = header.BytesFromEnd(Name);
    return IsValidName(
        {reinterpret_cast<const char*>(name + 1), std::min<std::size_t>(name[0], 31)});
  }

  void FillEntry(std::uint32_t key, AmigaEntry& entry) const {
    entry = AmigaEntry{};
    entry.key = key;
    entry.type = header.Signed(longs - SecondaryType);
    entry.parent = header.FromEnd(Parent);
    entry.hash_chain = header.FromEnd(HashChain);
    if (entry.type == ST_LINKFILE || entry.type == ST_LINKDIR)
      entry.link_target = header.FromEnd(RealEntry);
    if (entry.type == ST_FILE) entry.size_bytes = header.FromEnd(ByteSize);
    entry.days = header.Signed(longs - Days);
    entry.minutes = header.Signed(longs - Days + 1);
    entry.ticks = header.Signed(longs - Days + 2);
    entry.protection = header.FromEnd(Protection);
    const unsigned char* name = header.BytesFromEnd(Name);
    entry.name_length = name[0];
    std::memcpy(entry.name, name + 1, name[0]);
    if (entry.type != ST_ROOT) {
      const unsigned char* comment = header.BytesFromEnd(Comment);
      std::size_t length = std::min<std::size_t>(comment[0], sizeof entry.comment - 1);
      std::memcpy(entry.comment, comment + 1, length);
      entry.comment[length] = '\0';  // a NUL inside ends it there too
    }
  }

  // Copies the hash table of the directory dir into table; false when its header is
  // damaged or no directory.
  bool ReadHashTable(const AmigaEntry& dir, std::vector<std::uint32_t>& table) {
    AmigaEntry read;
    if (!IsDirectory(dir.type) || !ReadHeader(dir.key, read) || read.type != dir.type) return false;
    table.resize(TableSize());
    for (std::uint32_t i = 0; i < table.size(); ++i) table[i] = header.Long(HashTable + i);
    return true;
  }

  bool NextEntry(const AmigaEntry& dir, AmigaCursor& cursor, AmigaEntry& entry) {
    if (!cursor.started) {
      cursor = AmigaCursor{};
      cursor.started = true;
      if (!ReadHashTable(dir, cursor.hash_table)) cursor.hash_table.clear();
    }
    for (;;) {
      while (cursor.next == 0) {
        if (cursor.slot >= cursor.hash_table.size()) return false;
        cursor.next = cursor.hash_table[cursor.slot++];
      }
      std::uint32_t key = cursor.next;
      cursor.next = 0;
      if (cursor.steps >= partition.block_count) {
        cursor.slot = static_cast<std::uint32_t>(cursor.hash_table.size());
        return false;
      }
      if (!cursor.seen.Insert(key)) continue;
      if (!ReadHeader(key, entry) || entry.parent != dir.key) continue;
      cursor.next = entry.hash_chain;
      ++cursor.steps;
      return true;
    }
  }

  bool FindEntry(const AmigaEntry& dir, std::string_view name, AmigaEntry& entry) {
    AmigaEntry read;
    if (!IsValidName(name) || !IsDirectory(dir.type) || !ReadHeader(dir.key, read) ||
        read.type != dir.type)
      return false;
    std::uint32_t key = header.Long(HashTable + HashSlot(name));
    LoopGuard guard;
    for (std::uint64_t steps = 0; key != 0 && steps < partition.block_count; ++steps) {
      if (!guard.Step(key) || !ReadHeader(key, entry) || entry.parent != dir.key) return false;
      if (SameName(entry.Name(), name)) return true;
      key = entry.hash_chain;
    }
    return false;
  }

  bool FollowLink(const AmigaEntry& link, AmigaEntry& object) {
    if (link.type != ST_LINKFILE && link.type != ST_LINKDIR) {
      object = link;
      return true;
    }
    std::int32_t wanted = link.type == ST_LINKFILE ? ST_FILE : ST_USERDIR;
    std::uint32_t key = link.link_target;
    LoopGuard guard;
    for (std::uint64_t steps = 0; steps < partition.block_count; ++steps) {
      if (!guard.Step(key) || !ReadHeader(key, object)) return false;
      if (object.type == wanted) return true;
      if (object.type != link.type) return false;
      key = object.link_target;
    }
    return false;
  }

  bool ReadSoftLink(const AmigaEntry& link, std::string& target) {
    AmigaEntry read;
    if (link.type != ST_SOFTLINK || !ReadHeader(link.key, read) || read.type != ST_SOFTLINK)
      return false;
    const char* path = reinterpret_cast<const char*>(header.bytes.data() + SoftLinkPathStart);
    std::size_t room = longs * 4 - SoftLinkPathReserve - SoftLinkPathStart;
    const void* end = std::memchr(path, 0, room);
    if (end == nullptr || end == path) return false;
    target.assign(path, static_cast<const char*>(end));
    return true;
  }

  // Makes list hold block list number index of file; false when a block on the way is
  // damaged. Goes on from the list held when that lies before index.
  bool LoadList(const AmigaEntry& file, std::uint32_t index) {
    if (list_file == file.key && list_index == index) return true;
    std::uint32_t at = 0;
    if (list_file == file.key && list_index < index) {
      at = list_index;
    } else {
      AmigaEntry read;
      if (!ReadHeader(file.key, read) || read.type != ST_FILE) return false;
      std::copy(header.bytes.begin(), header.bytes.end(), list.bytes.begin());
      list_file = file.key;
      list_index = 0;
      list_seen.Clear();
    }
    for (; at < index; ++at) {
      std::uint32_t next = list.FromEnd(Extension);
      if (!list_seen.Insert(next) || !ReadBlock(next, list) || !ExtensionIsSound(next, file.key))
        return false;
      list_file = file.key;
      list_index = at + 1;
    }
    return true;
  }

  bool ExtensionIsSound(std::uint32_t key, std::uint32_t file_key) const {
    return list.Long(Type) == T_LIST && list.Long(OwnKey) == key &&
           list.Signed(longs - SecondaryType) == ST_FILE && list.FromEnd(Parent) == file_key &&
           list.SumIsZero();
  }

  // The block that holds data block number index of file (counted from 0); 0 when the
  // block list is damaged there.
  std::uint32_t DataBlockKey(const AmigaEntry& file, std::uint32_t index) {
    if (!LoadList(file, index / TableSize())) return 0;
    std::uint32_t key = list.Long(HashTable + TableSize() - 1 - index % TableSize());
    return InVolume(key) ? key : 0;
  }

  // Copies length bytes from offset in data block number index of file, at key, to out.
  bool ReadData(const AmigaEntry& file, std::uint32_t index, std::uint32_t key,
                std::uint32_t offset, std::size_t length, unsigned char* out) {
    if (Fast()) return ReadPart(key, offset, out, length);
    if (!ReadBlock(key, scratch) || scratch.Long(Type) != T_DATA ||
        scratch.Long(DataHeaderKey) != file.key || scratch.Long(DataSequence) != index + 1 ||
        scratch.Long(DataSize) > DataBytes() || scratch.Long(DataSize) < offset + length ||
        !scratch.SumIsZero())
      return false;
    std::memcpy(out, scratch.bytes.data() + OfsDataHeaderBytes + offset, length);
    return true;
  }

  long ReadFile(const AmigaEntry& file, std::uint64_t offset, void* out, std::size_t length) {
    if (file.type != ST_FILE) return -1;
    if (offset >= file.size_bytes) return 0;
    std::uint64_t wanted = std::min<std::uint64_t>(length, file.size_bytes - offset);
    auto* bytes = static_cast<unsigned char*>(out);
    std::uint64_t done = 0;
    while (done < wanted) {
      std::uint64_t at = offset + done;
      auto index = static_cast<std::uint32_t>(at / DataBytes());
      auto within = static_cast<std::uint32_t>(at % DataBytes());
      std::uint64_t piece = std::min<std::uint64_t>(DataBytes() - within, wanted - done);
      std::uint32_t key = DataBlockKey(file, index);
      if (key == 0 || !ReadData(file, index, key, within, piece, bytes + done)) break;
      done += piece;
    }
    return done == 0 ? -1 : static_cast<long>(done);
  }

  // The free blocks the bitmap block at key marks among the first bits of it; nullopt
  // when the block is damaged.
  std::optional<std::uint64_t> FreeInBitmapBlock(std::uint32_t key, std::uint64_t bits) {
    if (!ReadBlock(key, scratch) || !scratch.SumIsZero()) return std::nullopt;
    std::uint64_t free = 0;
    for (std::uint32_t i = 1; i < longs && bits > 0; ++i) {
      std::uint32_t map = scratch.Long(i);
      if (bits < 32) map &= (std::uint32_t{1} << bits) - 1;
      free += static_cast<std::uint64_t>(__builtin_popcount(map));
      bits -= std::min<std::uint64_t>(bits, 32);
    }
    return free;
  }

  // The free blocks the whole bitmap marks; nullopt when it is not valid or damaged.
  std::optional<std::uint64_t> FreeBlocks() {
    AmigaEntry root;
    if (!ReadHeader(root_key, root)) return std::nullopt;
    if (header.FromEnd(BitmapFlag) != BitmapValid) return std::nullopt;
    std::vector<std::uint32_t> pages;
    for (std::uint32_t i = 0; i < BitmapPages; ++i)
      pages.push_back(header.FromEnd(BitmapPagesFirst - i));
    std::uint32_t extension = header.FromEnd(BitmapExtension);
    std::uint64_t bits = partition.block_count - partition.reserved;
    std::uint64_t bits_per_block = std::uint64_t{longs - 1} * 32;
    std::uint64_t free = 0;
    for (std::size_t page = 0; bits > 0; ++page) {
      if (page == pages.size() && !AddExtensionPages(extension, pages)) return std::nullopt;
      std::uint64_t here = std::min(bits, bits_per_block);
      std::optional<std::uint64_t> found = FreeInBitmapBlock(pages[page], here);
      if (!found) return std::nullopt;
      free += *found;
      bits -= here;
    }
    return free;
  }

  // Appends the pointers of the bitmap extension block at extension to pages and moves
  // extension to the next one; false when there is none or it cannot be read. The chain
  // cannot loop unnoticed: every block adds pages, and the caller stops at the bitmap's end.
  bool AddExtensionPages(std::uint32_t& extension, std::vector<std::uint32_t>& pages) {
    if (!ReadBlock(extension, scratch)) return false;
    for (std::uint32_t i = 0; i + 1 < longs; ++i) pages.push_back(scratch.Long(i));
    extension = scratch.Long(longs - 1);
    return true;
  }

  std::uint32_t HashSlot(std::string_view name) const {
    return amiga_blocks::HashName(name, International(), TableSize());
  }

  bool SameName(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (amiga_blocks::FoldCase(static_cast<unsigned char>(a[i]), International()) !=
          amiga_blocks::FoldCase(static_cast<unsigned char>(b[i]), International()))
        return false;
    }
    return true;
  }
};

namespace {

// The DOS type of the volume: the boot block's when it is a DOS one, else the partition
// table's, else whatever the boot block holds. false when neither can be read.
bool ReadDosType(ImageSource& image, const AmigaPartition& partition, std::uint32_t& dos_type) {
  unsigned char boot[4] = {};
  bool readable = image.Read(partition.first_byte, boot, sizeof boot);
  std::uint32_t boot_type = LoadLong(boot, 0);
  if (readable && (boot_type & 0xFFFFFF00) == DosBase) {
    dos_type = boot_type;
  } else if (partition.dos_type != 0) {
    dos_type = partition.dos_type;
  } else {
    dos_type = boot_type;
    return readable;
  }
  return true;
}

// "" when dos_type is one this reader knows, else the problem.
std::string DosTypeProblem(std::uint32_t dos_type) {
  if (dos_type >= DosBase && dos_type <= DosLastClassic) return "";
  if (dos_type >= DosLongNames && dos_type <= DosLastLongNames)
    return amiga_blocks::DosTypeText(dos_type) + " (long names) is not supported";
  if (!amiga_blocks::LooksLikeDosType(dos_type))
    return "not a disk image: no partition table and no file-system type in its first block";
  return amiga_blocks::DosTypeText(dos_type) + " is not an OFS or FFS volume";
}

// "" when partition describes blocks this reader can read, else the problem.
std::string GeometryProblem(const AmigaPartition& partition) {
  std::uint32_t bytes = partition.block_bytes;
  bool size_ok = bytes >= 512 && bytes <= LargestBlockBytes && (bytes & (bytes - 1)) == 0;
  if (!size_ok || partition.block_count > 0xFFFFFFFF || partition.reserved >= partition.block_count)
    return "partition geometry cannot be used";
  return "";
}

}  // namespace

std::unique_ptr<AmigaVolume> AmigaVolume::Open(ImageSource& image, const AmigaPartition& partition,
                                               std::string& problem) {
  problem = GeometryProblem(partition);
  if (!problem.empty()) return nullptr;
  auto state = std::make_unique<State>();
  if (!ReadDosType(image, partition, state->dos_type)) {
    problem = "boot block cannot be read";
    return nullptr;
  }
  problem = DosTypeProblem(state->dos_type);
  if (!problem.empty()) return nullptr;
  state->image = &image;
  state->partition = partition;
  state->longs = partition.block_bytes / 4;
  state->lowest_key = std::max<std::uint32_t>(partition.reserved, 1);
  for (Block* block : {&state->header, &state->list, &state->scratch}) {
    block->bytes.assign(partition.block_bytes, 0);
    block->longs = state->longs;
  }
  std::uint64_t root_key = (partition.reserved + partition.block_count - 1) / 2;
  state->root_key = static_cast<std::uint32_t>(root_key);
  std::string where = "root block " + std::to_string(root_key) + ": ";
  if (!state->ReadBlock(state->root_key, state->header)) {
    problem = where + "cannot be read";
    return nullptr;
  }
  const Block& root = state->header;
  if (root.Long(Type) != T_HEADER || root.Signed(state->longs - SecondaryType) != ST_ROOT) {
    problem = where + "not a root block";
  } else if (!root.SumIsZero()) {
    problem = where + "bad checksum";
  } else if (root.Long(HashTableSize) != state->TableSize()) {
    problem = where + "bad hash table size";
  } else if (!state->HeaderIsSound(state->root_key)) {
    problem = where + "damaged";
  }
  if (!problem.empty()) return nullptr;
  // The root stays held as the last header read: the walk that starts there reads it no
  // second time.
  state->header_key = state->root_key;
  AmigaEntry entry;
  state->FillEntry(state->root_key, entry);
  state->volume_name.assign(entry.Name());
  state->volume_days = root.Signed(state->longs - VolumeDays);
  state->volume_minutes = root.Signed(state->longs - VolumeDays + 1);
  state->volume_ticks = root.Signed(state->longs - VolumeDays + 2);
  std::unique_ptr<AmigaVolume> volume(new AmigaVolume);
  volume->state_ = std::move(state);
  return volume;
}

AmigaVolume::~AmigaVolume() = default;

const std::string& AmigaVolume::VolumeName() const {
  return state_->volume_name;
}
std::uint32_t AmigaVolume::RootKey() const {
  return state_->root_key;
}
std::uint32_t AmigaVolume::DosType() const {
  return state_->dos_type;
}
bool AmigaVolume::IsFastFileSystem() const {
  return state_->Fast();
}
bool AmigaVolume::IsInternational() const {
  return state_->International();
}
std::uint32_t AmigaVolume::DataBytesPerBlock() const {
  return state_->DataBytes();
}
std::uint64_t AmigaVolume::BlockCount() const {
  return state_->partition.block_count;
}

std::uint32_t AmigaVolume::ReservedBlocks() const {
  return state_->partition.reserved;
}

std::uint64_t AmigaVolume::BlocksUsed() {
  if (!state_->blocks_used) {
    std::optional<std::uint64_t> free = state_->FreeBlocks();
    std::uint64_t count = state_->partition.block_count;
    state_->blocks_used = free && *free <= count ? count - *free : count;
  }
  return *state_->blocks_used;
}

void AmigaVolume::VolumeDate(std::int32_t& days, std::int32_t& minutes, std::int32_t& ticks) const {
  days = state_->volume_days;
  minutes = state_->volume_minutes;
  ticks = state_->volume_ticks;
}

bool AmigaVolume::ReadEntry(std::uint32_t key, AmigaEntry& entry) {
  return state_->ReadHeader(key, entry);
}

bool AmigaVolume::NextEntry(const AmigaEntry& dir, AmigaCursor& cursor, AmigaEntry& entry) {
  return state_->NextEntry(dir, cursor, entry);
}

bool AmigaVolume::FindEntry(const AmigaEntry& dir, std::string_view name, AmigaEntry& entry) {
  return state_->FindEntry(dir, name, entry);
}

bool AmigaVolume::FollowLink(const AmigaEntry& link, AmigaEntry& object) {
  return state_->FollowLink(link, object);
}

bool AmigaVolume::ReadSoftLink(const AmigaEntry& link, std::string& target) {
  return state_->ReadSoftLink(link, target);
}

long AmigaVolume::ReadFile(const AmigaEntry& file, std::uint64_t offset, void* out,
                           std::size_t length) {
  return state_->ReadFile(file, offset, out, length);
}

bool AmigaVolume::SameName(std::string_view a, std::string_view b) const {
  return state_->SameName(a, b);
}

std::uint32_t AmigaVolume::HashSlot(std::string_view name) const {
  return state_->HashSlot(name);
}
