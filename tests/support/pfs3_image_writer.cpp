/*
 * Builds a PFS3 volume in memory while objects are added. State holds the image and two cursors
 * that move forward: one hands out blocks of the reserved area for directories, anodes and
 * indexes, the other the data sectors behind it. The constructor lays out the root block, its
 * extension, the root directory, the deldir and the bitmap blocks. Adding an object takes an
 * anode, writes its data or block and then puts an entry into the parent directory, so a parent
 * must be added first. Bytes fills in the free count and the bitmap, which depend on what was
 * added.
 */
#include "tests/support/pfs3_image_writer.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "tests/support/amiga_image_writer.h"

namespace brix_test {

namespace {

constexpr std::uint32_t RootSector = 2;
constexpr std::uint32_t RootAnode = 5;
// Numbers below this are not given out by NewAnode; 0 ends a chain and 5 is the root directory's.
constexpr std::uint32_t FirstUserAnode = 6;

// The extension's offsets, and the root block's, as the layout gives them.
constexpr std::uint32_t ExtRootDate = 16;
constexpr std::uint32_t ExtNameSize = 56;
constexpr std::uint32_t ExtSuperIndex = 64;
constexpr std::uint32_t ExtDeldirSize = 54;
constexpr std::uint32_t ExtDeldirProtection = 132;
constexpr std::uint32_t ExtDeldirDate = 136;
constexpr std::uint32_t ExtDeldir = 144;
// This table and the next hold sector numbers of four bytes, entry n at the offset + 4 * n. The
// one of index blocks is filled when there is no super index.
constexpr std::uint32_t RootBitmapIndex = 96;
constexpr std::uint32_t RootIndexBlocks = 116;
// Slots are 32 bytes behind a header of 32: 32 + 31 * 32 = 1024.
constexpr std::uint32_t SlotsPerDeldirBlock = 31;

constexpr std::uint32_t ModeHardDisk = 1, ModeSplit = 2, ModeDirExtension = 4, ModeDeldir = 8,
                        ModeExtension = 32, ModeSuperIndex = 128, ModeLongNames = 1024,
                        ModeLargeFile = 2048;

// "Docs/Notes/a" gives "Docs/Notes" and "a" gives "", the key under which the root directory is
// kept.
std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Holds the image together with the numbers needed to extend it. The maps give the sector of each
// block made so far, so a block is made once and found again later.
struct Pfs3VolumeWriter::State {
  struct Dir {
    std::uint32_t anode = 0;
    // The end of the directory's chain; a further block is linked in by writing its anode into
    // this one.
    std::uint32_t last_anode = 0;
    std::vector<std::uint32_t> blocks;
    std::uint32_t used = 0;  // bytes of the last block taken
  };

  Pfs3VolumeOptions options;
  // Gets its full size in the constructor; later writes replace bytes in place, so offsets stay
  // valid.
  std::string bytes;
  std::uint32_t cluster = 2;        // sectors per reserved block
  std::uint32_t next_reserved = 0;  // the next reserved block's index
  std::uint32_t next_data = 0;      // the next data sector
  // A running count, which NewAnode turns into an anode number; with split anodes the two differ.
  std::uint32_t anodes_taken = FirstUserAnode;
  std::map<std::string, std::uint32_t> anodes;  // by path
  std::map<std::uint32_t, Dir> dirs;            // by anode
  // From a block's sequence number to its sector.
  std::map<std::uint32_t, std::uint32_t> anode_blocks, index_blocks, super_blocks;
  std::uint32_t extension = 0;
  std::vector<std::uint32_t> deldir_blocks, bitmap_blocks;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> freed_runs;  // first sector, sectors
  std::set<std::uint32_t> retaken;                                  // freed sectors taken again

  // Anodes of 12 bytes follow a header of 16: a block of 1024 holds (1024 - 16) / 12 = 84.
  std::uint32_t PerAnodeBlock() const { return (options.reserved_bytes - 16) / 12; }
  // With 1024 bytes this is (1024 - 12) / 4 = 253 sector numbers.
  std::uint32_t PerIndexBlock() const { return (options.reserved_bytes - 12) / 4; }
  // The last sector of the reserved area: 40 blocks of 2 sectors from sector 2 end at 81. Data
  // starts one further.
  std::uint32_t LastReserved() const { return RootSector + options.reserved_blocks * cluster - 1; }
  // The three longs are the block's 12-byte header. 1024 bytes leave 253 longs, a bit for each of
  // 8096 sectors.
  std::uint32_t LongsPerBitmapBlock() const { return options.reserved_bytes / 4 - 3; }

  // Big-endian, the high byte first. Bits above the low 16 are dropped.
  void Put16(std::uint64_t at, std::uint32_t v) {
    bytes[at] = static_cast<char>(v >> 8);
    bytes[at + 1] = static_cast<char>(v);
  }
  void Put32(std::uint64_t at, std::uint32_t v) {
    Put16(at, v >> 16);
    Put16(at + 2, v & 0xFFFF);
  }
  std::uint64_t At(std::uint32_t sector, std::uint32_t offset = 0) const {
    // Widened before multiplying: sector 8388608 starts at 4 GiB, which 32 bits cannot hold.
    return std::uint64_t{sector} * 512 + offset;
  }
  std::uint32_t Get32(std::uint64_t at) const {
    // By way of unsigned char, since a negative char would set the higher bits of the result.
    auto b = [&](std::uint64_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[i])}; };
    return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
  }

  // A new reserved block with id and sequence number seq; its sector.
  std::uint32_t NewReserved(std::uint16_t id, std::uint32_t seq) {
    // Block n starts at sector 2 + n * cluster, so block 3 of 1024 bytes is sector 8. Blocks are
    // not given back, and a new one is still zero apart from its id and number.
    if (next_reserved >= options.reserved_blocks) throw std::runtime_error("reserved area full");
    std::uint32_t sector = RootSector + next_reserved++ * cluster;
    Put16(At(sector), id);
    Put32(At(sector, 8), seq);
    return sector;
  }

  // The sector of the index block numbered index, made when missing.
  std::uint32_t Index(std::uint32_t index) {
    auto found = index_blocks.find(index);
    if (found != index_blocks.end()) return found->second;
    std::uint32_t sector = NewReserved(0x4942, index);
    index_blocks[index] = sector;
    // Without a super index, the root block lists the index blocks itself.
    if (!options.super_index) {
      Put32(At(RootSector, RootIndexBlocks + 4 * index), sector);
      return sector;
    }
    // With 253 numbers a block, index 300 belongs to super block 1, slot 47. The extension lists
    // the super blocks, so it must exist before the first index block is made.
    std::uint32_t super = index / PerIndexBlock();
    if (super_blocks.count(super) == 0) {
      super_blocks[super] = NewReserved(0x5342, super);
      Put32(At(extension, ExtSuperIndex + 4 * super), super_blocks[super]);
    }
    Put32(At(super_blocks[super], 12 + 4 * (index % PerIndexBlock())), sector);
    return sector;
  }

  // The sequence number and slot of anode, as the volume numbers them.
  void Split(std::uint32_t anode, std::uint32_t& seq, std::uint32_t& slot) const {
    // Split anodes keep the block in the upper 16 bits and the slot in the lower: 0x10003 is block
    // 1, slot 3. Numbered in a row with 84 a block, that place is anode 87.
    seq = options.split_anodes ? anode >> 16 : anode / PerAnodeBlock();
    slot = options.split_anodes ? anode & 0xFFFF : anode % PerAnodeBlock();
  }

  // The byte of anode's three longs, its block made when missing.
  std::uint64_t AnodeAt(std::uint32_t anode) {
    std::uint32_t seq = 0, slot = 0;
    Split(anode, seq, slot);
    // The index block is fetched first, so that the new anode block can be entered in it. Writing
    // to an anode thus makes whatever blocks lead to it.
    if (anode_blocks.count(seq) == 0) {
      std::uint32_t index = Index(seq / PerIndexBlock());
      anode_blocks[seq] = NewReserved(0x4142, seq);
      Put32(At(index, 12 + 4 * (seq % PerIndexBlock())), anode_blocks[seq]);
    }
    return At(anode_blocks[seq], 16 + 12 * slot);
  }

  // Stores a run's length, its first sector and the anode that continues it; a next of 0 ends the
  // chain.
  void WriteAnode(std::uint32_t anode, std::uint32_t cluster_size, std::uint32_t first,
                  std::uint32_t next) {
    std::uint64_t at = AnodeAt(anode);
    Put32(at, cluster_size);
    Put32(at + 4, first);
    Put32(at + 8, next);
  }

  // With 84 anodes a block, count 90 becomes 0x10006 when split (block 1, slot 6) and stays 90
  // otherwise.
  std::uint32_t NewAnode() {
    std::uint32_t i = anodes_taken++;
    return options.split_anodes ? (i / PerAnodeBlock()) << 16 | (i % PerAnodeBlock()) : i;
  }

  // A new directory block of the directory at dir_anode in parent, on anode.
  void AddDirBlock(Dir& dir, std::uint32_t anode, std::uint32_t parent) {
    // For the first block the callers pass the directory's own anode, so the chain starts there;
    // further blocks get new anodes.
    std::uint32_t sector = NewReserved(0x4442, 0);
    Put32(At(sector, 8), 0);
    Put32(At(sector, 12), dir.anode);
    Put32(At(sector, 16), parent);
    WriteAnode(anode, 1, sector, 0);
    // The third long of the former last anode is its next field. last_anode must still name that
    // one here.
    if (!dir.blocks.empty()) Put32(AnodeAt(dir.last_anode) + 8, anode);
    dir.blocks.push_back(sector);
    dir.last_anode = anode;
    // Entries start behind the block's 20-byte header.
    dir.used = 20;
  }

  // Read back from the directory's first block, where AddDirBlock put it; 0 for the root.
  std::uint32_t ParentOfDir(std::uint32_t dir_anode) const {
    const Dir& dir = dirs.at(dir_anode);
    return Get32(At(dir.blocks.front(), 16));
  }

  // Writes the data of the file at path in runs of at most run_sectors; its first anode.
  // The runs go to runs when asked.
  std::uint32_t WriteData(const std::string& path, std::uint64_t size_bytes,
                          std::uint32_t run_sectors,
                          std::vector<std::pair<std::uint32_t, std::uint32_t>>* runs = nullptr) {
    std::uint32_t first = NewAnode();
    // A file of 4 GiB or more gets no sectors and an empty run; its size stands in the directory
    // entry alone.
    bool with_data = size_bytes <= 0xFFFFFFFFu;
    std::uint64_t sectors = with_data ? (size_bytes + 511) / 512 : 0;
    // Checked before the bytes are replaced, so that data cannot run past the end of the image.
    if (next_data + sectors > options.block_count) throw std::runtime_error("volume full");
    std::string data = with_data ? PatternBytes(path, size_bytes) : "";
    // The data lies in one piece; run_sectors decides just how it is split among anodes. 2000
    // bytes are 4 sectors, and runs of 3 give two anodes, of 3 and 1.
    bytes.replace(At(next_data), data.size(), data);
    std::uint32_t anode = first;
    // What an empty file keeps; with data, the first round of the loop writes over it.
    WriteAnode(anode, 0, 0, 0);
    for (std::uint64_t done = 0; done < sectors;) {
      auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(run_sectors, sectors - done));
      // Taken now because this anode has to name its successor; the last run gets 0.
      std::uint32_t next = done + run < sectors ? NewAnode() : 0;
      WriteAnode(anode, run, next_data, next);
      if (runs != nullptr) runs->emplace_back(next_data, run);
      next_data += run;
      done += run;
      anode = next;
    }
    return first;
  }

  // The deldir blocks and the bitmap, with their entries in the extension and root block.
  void AddDeldirAndBitmap() {
    for (std::uint32_t seq = 0; seq < options.deldir_blocks; ++seq) {
      std::uint32_t sector = NewReserved(0x4444, seq);
      Put32(At(sector, 22), options.deldir_protection);
      Put32(At(extension, ExtDeldir + 4 * seq), sector);
      deldir_blocks.push_back(sector);
    }
    Put16(At(extension, ExtDeldirSize), options.deldir_blocks);
    Put32(At(extension, ExtDeldirProtection), options.deldir_protection);
    Put16(At(extension, ExtDeldirDate), options.deldir_days);
    Put16(At(extension, ExtDeldirDate + 2), options.minutes);
    Put16(At(extension, ExtDeldirDate + 4), options.ticks);
    // One bit for each data sector, rounded up to whole longs. With 8192 blocks and the reserved
    // area ending at 81, 8110 sectors need 254 longs, which is two bitmap blocks of 253.
    std::uint32_t longs = (options.block_count - (LastReserved() + 1) + 31) / 32;
    std::uint32_t blocks = (longs + LongsPerBitmapBlock() - 1) / LongsPerBitmapBlock();
    for (std::uint32_t seq = 0; seq < blocks; ++seq) {
      std::uint32_t index = seq / PerIndexBlock();
      // A new bitmap index block is due when the one before is full, and its sector goes into the
      // root block.
      if (seq % PerIndexBlock() == 0)
        Put32(At(RootSector, RootBitmapIndex + 4 * index), NewReserved(0x4D49, index));
      std::uint32_t index_sector = Get32(At(RootSector, RootBitmapIndex + 4 * index));
      // Just the place is reserved here; Bytes writes the bits.
      bitmap_blocks.push_back(NewReserved(0x424D, seq));
      Put32(At(index_sector, 12 + 4 * (seq % PerIndexBlock())), bitmap_blocks.back());
    }
  }

  // Whether the data sector is free: never written, or a deleted file's and not taken again.
  bool IsFree(std::uint32_t sector) const {
    if (sector >= next_data) return true;
    // Tested before the freed runs, because a sector taken again still lies in one of them.
    if (retaken.count(sector) != 0) return false;
    for (const auto& [first, count] : freed_runs) {
      if (sector >= first && sector < first + count) return true;
    }
    return false;
  }

  void AddEntry(std::uint32_t dir_anode, const std::string& entry) {
    Dir& dir = dirs.at(dir_anode);
    // The extra byte keeps a zero behind the last entry. Entries begin with their length, so that
    // zero marks the end of the block. When the entry does not fit, a new block on a new anode
    // takes it.
    if (dir.used + entry.size() + 1 > options.reserved_bytes)
      AddDirBlock(dir, NewAnode(), ParentOfDir(dir_anode));
    bytes.replace(At(dir.blocks.back(), dir.used), entry.size(), entry);
    dir.used += static_cast<std::uint32_t>(entry.size());
  }
};

Pfs3VolumeWriter::Pfs3VolumeWriter(const Pfs3VolumeOptions& options)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  if (options.reserved_bytes != 1024 && options.reserved_bytes != 2048 &&
      options.reserved_bytes != 4096)
    throw std::invalid_argument("reserved block size");
  // LastReserved depends on options and cluster, so both are set before the size check and the
  // layout.
  s.cluster = options.reserved_bytes / 512;
  if (s.LastReserved() + 8 >= options.block_count) throw std::invalid_argument("too few blocks");
  s.bytes.assign(std::uint64_t{options.block_count} * 512, '\0');
  s.next_data = s.LastReserved() + 1;
  s.Put32(0, options.boot_type);
  // Modes follow the options; a name size other than 32 sets the bit for long names. The deldir
  // bit is added at the end.
  std::uint32_t modes =
      ModeHardDisk | ModeExtension | (options.split_anodes ? ModeSplit : 0) |
      (options.dir_extension ? ModeDirExtension : 0) | (options.super_index ? ModeSuperIndex : 0) |
      (options.name_size != 32 ? ModeLongNames : 0) | (options.large_files ? ModeLargeFile : 0);
  std::uint64_t root = s.At(RootSector);
  s.Put32(root, options.boot_type);
  s.Put32(root + 4, modes);
  s.Put16(root + 12, options.days);
  s.Put16(root + 14, options.minutes);
  s.Put16(root + 16, options.ticks);
  // The name is stored with its length in the byte before it.
  s.bytes[root + 20] = static_cast<char>(options.volume_name.size());
  s.bytes.replace(root + 21, options.volume_name.size(), options.volume_name);
  s.Put32(root + 52, s.LastReserved());
  s.Put32(root + 56, RootSector);
  s.Put16(root + 64, options.reserved_bytes);
  s.Put32(root + 72, options.always_free);
  // Reserved block 0 is the root block, filled in directly above.
  s.next_reserved = 1;
  // Made before the root directory, whose first anode may need a super block listed in the
  // extension.
  s.extension = s.NewReserved(0x4558, 0);
  s.Put32(root + 88, s.extension);
  s.Put16(s.At(s.extension, ExtRootDate), options.root_days);
  s.Put16(s.At(s.extension, ExtNameSize), options.name_size);
  State::Dir& dir = s.dirs[RootAnode];
  dir.anode = RootAnode;
  // The root directory has no parent, hence the 0.
  s.AddDirBlock(dir, RootAnode, 0);
  s.anodes[""] = RootAnode;
  // Makes the bitmap blocks for the whole volume now, so that Bytes can fill them in a copy
  // without changing the state.
  s.AddDeldirAndBitmap();
  if (options.deldir_blocks > 0) s.Put32(root + 4, modes | ModeDeldir);
}

Pfs3VolumeWriter::~Pfs3VolumeWriter() = default;

namespace {

// The bytes of a directory entry; extra holds the words of its extra fields by flag bit.
std::string EntryBytes(std::int8_t type, std::uint32_t anode, std::uint64_t size,
                       const std::string& name, const std::string& comment,
                       std::uint32_t protection, const Pfs3VolumeOptions& options,
                       std::map<int, std::uint16_t> extra) {
  // The fixed part; byte 0, the length, is set last, when the entry is complete.
  std::string e(18, '\0');
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    e[at] = static_cast<char>(v >> 8);
    e[at + 1] = static_cast<char>(v);
  };
  e[1] = static_cast<char>(type);
  put16(2, anode >> 16);
  put16(4, anode & 0xFFFF);
  put16(6, static_cast<std::uint32_t>(size >> 16) & 0xFFFF);
  put16(8, static_cast<std::uint32_t>(size) & 0xFFFF);
  put16(10, options.days);
  put16(12, options.minutes);
  put16(14, options.ticks);
  e[16] = static_cast<char>(protection & 0xFF);
  e[17] = static_cast<char>(name.size());
  e += name;
  e += static_cast<char>(comment.size());
  e += comment;
  // Padded to an even length, so that the words behind it lie on even offsets.
  if (e.size() % 2 != 0) e += '\0';
  // Without this option the extra words are dropped, including those a caller passed.
  if (options.dir_extension) {
    // The low byte is in the fixed part, the upper 24 bits go into two words: 0x00010200 gives
    // 0x0001 and 0x0200.
    if (protection >> 8 != 0) {
      extra[4] = static_cast<std::uint16_t>(protection >> 16);
      extra[5] = static_cast<std::uint16_t>(protection & 0xFF00);
    }
    // The fixed part has the low 32 bits: 5 GiB is 0x40000000 there and 1 in this word.
    if (size >> 32 != 0) extra[10] = static_cast<std::uint16_t>(size >> 32);
    std::uint16_t flags = 0;
    // Written from the highest bit down with the flags last, so that a reader going back from the
    // entry's end meets the lowest bit first. Words 6 and 7 give word 7, word 6, then flags
    // 0x00C0.
    for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
      flags |= static_cast<std::uint16_t>(1u << it->first);
      e += std::string(2, '\0');
      put16(e.size() - 2, it->second);
    }
    e += std::string(2, '\0');
    put16(e.size() - 2, flags);
  }
  // The length has to fit the single byte at the start.
  if (e.size() > 255) throw std::runtime_error("entry too long");
  e[0] = static_cast<char>(e.size());
  return e;
}

}  // namespace

std::uint32_t Pfs3VolumeWriter::AddDir(const std::string& path) {
  State& s = *state_;
  // Throws when the parent was not added, before an anode is taken.
  std::uint32_t parent = AnodeOf(Parent(path));
  std::uint32_t anode = s.NewAnode();
  State::Dir& dir = s.dirs[anode];
  dir.anode = anode;
  // The directory's block records its parent's anode, and the entry in the parent names the new
  // anode, so the two can be followed both ways.
  s.AddDirBlock(dir, anode, parent);
  s.AddEntry(parent, EntryBytes(2, anode, 0, Leaf(path), "", 0, s.options, {}));
  s.anodes[path] = anode;
  return anode;
}

std::uint32_t Pfs3VolumeWriter::AddFile(const std::string& path, std::uint64_t size_bytes,
                                        std::uint32_t run_sectors, const std::string& comment,
                                        std::uint32_t protection) {
  State& s = *state_;
  std::uint32_t parent = AnodeOf(Parent(path));
  // Data comes first, because the entry needs the first anode of its chain.
  std::uint32_t first = s.WriteData(path, size_bytes, run_sectors);
  s.AddEntry(parent,
             EntryBytes(-3, first, size_bytes, Leaf(path), comment, protection, s.options, {}));
  s.anodes[path] = first;
  return first;
}

std::uint32_t Pfs3VolumeWriter::AddRollover(const std::string& path, std::uint64_t size_bytes,
                                            std::uint32_t virtual_size,
                                            std::uint32_t roll_pointer) {
  State& s = *state_;
  std::uint32_t parent = AnodeOf(Parent(path));
  // A run limit of 1 << 30 sectors keeps the data in one run.
  std::uint32_t first = s.WriteData(path, size_bytes, 1u << 30);
  std::map<int, std::uint16_t> extra = {{6, static_cast<std::uint16_t>(virtual_size >> 16)},
                                        {7, static_cast<std::uint16_t>(virtual_size & 0xFFFF)}};
  // A pointer of 0 is left out of the entry instead of being stored as zero words.
  if (roll_pointer != 0) {
    extra[8] = static_cast<std::uint16_t>(roll_pointer >> 16);
    extra[9] = static_cast<std::uint16_t>(roll_pointer & 0xFFFF);
  }
  s.AddEntry(parent, EntryBytes(-16, first, size_bytes, Leaf(path), "", 0, s.options, extra));
  s.anodes[path] = first;
  return first;
}

std::uint32_t Pfs3VolumeWriter::AddDeleted(std::uint32_t slot, const std::string& name,
                                           std::uint64_t size_bytes, std::uint32_t run_sectors) {
  State& s = *state_;
  // Slot 33 is slot 2 of deldir block 1, at byte 32 + 2 * 32 = 96.
  std::uint32_t seq = slot / SlotsPerDeldirBlock;
  if (seq >= s.deldir_blocks.size()) throw std::runtime_error("no deldir block for the slot");
  // The data is written like a live file's, and its runs are noted as free. next_data stays behind
  // them, so later files do not overwrite the deleted bytes.
  std::uint32_t first = s.WriteData(name, size_bytes, run_sectors, &s.freed_runs);
  std::uint64_t at = s.At(s.deldir_blocks[seq], 32 + 32 * (slot % SlotsPerDeldirBlock));
  s.Put32(at, first);
  s.Put32(at + 4, static_cast<std::uint32_t>(size_bytes));
  s.Put16(at + 8, s.options.days);
  s.Put16(at + 10, s.options.minutes);
  s.Put16(at + 12, s.options.ticks);
  // The name fits between its length at 14 and the word at 30, which holds the upper bits of the
  // size for large files.
  std::string kept = name.substr(0, 15);
  s.bytes[at + 14] = static_cast<char>(kept.size());
  s.bytes.replace(at + 15, kept.size(), kept);
  if (s.options.large_files) s.Put16(at + 30, static_cast<std::uint32_t>(size_bytes >> 32));
  return first;
}

// Changes the free count and the bitmap, not the sector's bytes.
void Pfs3VolumeWriter::TakeSector(std::uint32_t sector) {
  state_->retaken.insert(sector);
}

std::uint32_t Pfs3VolumeWriter::AddHardLink(const std::string& path, const std::string& target) {
  State& s = *state_;
  std::uint32_t parent = AnodeOf(Parent(path));
  std::uint32_t object = AnodeOf(target);
  std::uint32_t anode = s.NewAnode();
  // A link's anode names the directory of its object in place of a cluster size.
  s.WriteAnode(anode, AnodeOf(Parent(target)), 0, 0);
  // The target counts as a directory when its anode has directory blocks; the sign of the type
  // tells the two kinds apart.
  std::int8_t type = s.dirs.count(object) != 0 ? 4 : -4;
  // The entry's own anode is the link's, so the object's anode goes into extra words 0 and 1,
  // which need dir_extension.
  std::map<int, std::uint16_t> extra = {{0, static_cast<std::uint16_t>(object >> 16)},
                                        {1, static_cast<std::uint16_t>(object & 0xFFFF)}};
  s.AddEntry(parent, EntryBytes(type, anode, 0, Leaf(path), "", 0, s.options, extra));
  s.anodes[path] = anode;
  return anode;
}

std::uint32_t Pfs3VolumeWriter::AddSoftLink(const std::string& path, const std::string& target) {
  State& s = *state_;
  std::uint32_t parent = AnodeOf(Parent(path));
  std::uint32_t anode = s.NewAnode();
  // The text gets a single data sector, so it must fit into 512 bytes; the entry's size tells how
  // long it is.
  s.bytes.replace(s.At(s.next_data), target.size(), target);
  s.WriteAnode(anode, 1, s.next_data++, 0);
  s.AddEntry(parent, EntryBytes(3, anode, target.size(), Leaf(path), "", 0, s.options, {}));
  s.anodes[path] = anode;
  return anode;
}

std::uint32_t Pfs3VolumeWriter::AnodeOf(const std::string& path) const {
  auto found = state_->anodes.find(path);
  if (found == state_->anodes.end()) throw std::runtime_error("no object " + path);
  return found->second;
}

// In chain order, the first block in front. Throws when the path is no directory.
std::vector<std::uint32_t> Pfs3VolumeWriter::DirBlocks(const std::string& path) const {
  return state_->dirs.at(AnodeOf(path)).blocks;
}

// Throws for an anode whose block was not made; this lookup makes none.
std::uint32_t Pfs3VolumeWriter::AnodeBlock(std::uint32_t anode) const {
  std::uint32_t seq = 0, slot = 0;
  state_->Split(anode, seq, slot);
  return state_->anode_blocks.at(seq);
}

std::uint32_t Pfs3VolumeWriter::IndexBlock(std::uint32_t index) const {
  auto found = state_->index_blocks.find(index);
  // 0 can stand for a missing block, as sector 0 lies before the reserved area.
  return found == state_->index_blocks.end() ? 0 : found->second;
}

std::uint32_t Pfs3VolumeWriter::SuperBlock(std::uint32_t index) const {
  auto found = state_->super_blocks.find(index);
  return found == state_->super_blocks.end() ? 0 : found->second;
}

std::uint32_t Pfs3VolumeWriter::ExtensionBlock() const {
  return state_->extension;
}
std::uint32_t Pfs3VolumeWriter::DeldirBlock(std::uint32_t seq) const {
  return state_->deldir_blocks.at(seq);
}
std::uint32_t Pfs3VolumeWriter::BitmapBlock() const {
  return state_->bitmap_blocks.at(0);
}
std::uint32_t Pfs3VolumeWriter::FirstSector(std::uint32_t anode) const {
  std::uint32_t seq = 0, slot = 0;
  state_->Split(anode, seq, slot);
  // The second of the anode's three longs, the start of its run.
  return state_->Get32(state_->At(state_->anode_blocks.at(seq), 16 + 12 * slot + 4));
}
std::uint32_t Pfs3VolumeWriter::LastReserved() const {
  return state_->LastReserved();
}
std::uint32_t Pfs3VolumeWriter::BlocksFree() const {
  std::uint32_t free = 0;
  // Counts the data area alone; free reserved blocks are not included.
  for (std::uint32_t sector = state_->LastReserved() + 1; sector < state_->options.block_count;
       ++sector)
    free += state_->IsFree(sector) ? 1 : 0;
  return free;
}

void Pfs3VolumeWriter::SetWord(std::uint32_t sector, std::uint32_t offset, std::uint16_t value) {
  state_->Put16(state_->At(sector, offset), value);
}

// Writes over what the writer put there, unchecked. The free count in the root block and the
// bitmap are the exception: Bytes computes them anew and replaces a value set here.
void Pfs3VolumeWriter::SetLong(std::uint32_t sector, std::uint32_t offset, std::uint32_t value) {
  state_->Put32(state_->At(sector, offset), value);
}

// Makes the anode's block when it is missing, so an anode that no object uses can be set as well.
void Pfs3VolumeWriter::SetAnode(std::uint32_t anode, std::uint32_t cluster_size,
                                std::uint32_t first_block, std::uint32_t next) {
  state_->WriteAnode(anode, cluster_size, first_block, next);
}

std::string Pfs3VolumeWriter::Bytes() const {
  const State& s = *state_;
  // Works on a copy, so objects can be added after a call and the next call counts them too.
  std::string bytes = s.bytes;
  auto put32 = [&](std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(s.At(RootSector, 68), BlocksFree());
  // The bitmap: a set bit for every free sector of the data area, 32 to a long.
  std::uint32_t start = s.LastReserved() + 1;
  for (std::uint32_t i = 0; i * 32 < s.options.block_count - start; ++i) {
    std::uint32_t bits = 0;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
      std::uint32_t sector = start + i * 32 + bit;
      // The highest bit is the first sector of the 32. In the last long, bits past the volume's
      // end stay 0.
      if (sector < s.options.block_count && s.IsFree(sector)) bits |= 0x80000000u >> bit;
    }
    // With 253 longs a block, long 253 is the first of the second bitmap block.
    std::uint32_t block = s.bitmap_blocks.at(i / s.LongsPerBitmapBlock());
    put32(s.At(block, 12 + 4 * (i % s.LongsPerBitmapBlock())), bits);
  }
  return bytes;
}

std::string Pfs3DiskImage(const Pfs3VolumeWriter& volume, std::uint32_t dos_type) {
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions partition;
  partition.dos_type = dos_type;
  // Lays out the disk around an ordinary volume, whose bytes are replaced below; dos_type is what
  // names the contents as PFS3.
  disk.AddPartition(partition, AmigaVolumeOptions{});
  std::string bytes = disk.Bytes();
  std::string pfs = volume.Bytes();
  // A larger volume would run over the partition's end, and a smaller one would leave part of the
  // first volume in place.
  if (pfs.size() != std::uint64_t{Pfs3PartitionBlocks} * 512)
    throw std::invalid_argument("the volume is not the partition's size");
  bytes.replace(disk.PartitionFirstByte(0), pfs.size(), pfs);
  return bytes;
}

}  // namespace brix_test
