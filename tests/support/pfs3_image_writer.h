// PFS3 volumes made to order for the tests, from the published layout: a boot block, the
// root block at sector 2 with its extension, a reserved area of blocks of 1, 2 or 4 KiB
// (index blocks listed in the root block, or super blocks in the extension; the bitmap of
// the data area; the deldir blocks), and a data area behind it. Everything is laid out as it is
// added, so a test can ask where any object went and aim its damage there: reserved blocks are
// taken one after another from the root block on, data sectors one after another from the end of
// the reserved area. Throws std::invalid_argument when the options give no volume and
// std::runtime_error when it is full or a path names nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brix_test {

struct Pfs3VolumeOptions {
  std::uint32_t block_count = 8192;      // sectors of 512 bytes, the boot blocks too
  std::uint32_t reserved_bytes = 1024;   // 1024, 2048 or 4096
  std::uint32_t reserved_blocks = 96;    // the reserved area, the root block's cluster too
  bool split_anodes = true;              // anode numbers as block and slot
  bool super_index = false;              // index blocks listed in super blocks
  bool dir_extension = true;             // entries carry extra fields
  bool large_files = false;              // sizes past 4 GiB in the extra fields
  std::uint32_t name_size = 32;          // names are one byte shorter; 32 is no long names
  std::uint32_t boot_type = 0x50465301;  // "PFS\1"
  std::uint32_t always_free = 16;
  std::string volume_name = "Work";
  std::uint16_t days = 16801, minutes = 600, ticks = 50;  // every date, the root's too
  std::uint16_t root_days = 16802;                        // the root directory's date
  // Deldir blocks of 31 slots each, listed in the extension; 0 leaves the deldir off.
  std::uint32_t deldir_blocks = 0;
  std::uint32_t deldir_protection = 5;  // as the handler makes it
  std::uint16_t deldir_days = 16803;    // the deldir's date
};

class Pfs3VolumeWriter {
 public:
  explicit Pfs3VolumeWriter(const Pfs3VolumeOptions& options);
  ~Pfs3VolumeWriter();
  Pfs3VolumeWriter(const Pfs3VolumeWriter&) = delete;
  Pfs3VolumeWriter& operator=(const Pfs3VolumeWriter&) = delete;

  // Objects are named by their path from the root ("Docs/a"); the directory on the way
  // must be there. Each returns the new object's anode number.
  std::uint32_t AddDir(const std::string& path);
  // A file of PatternBytes(path, size_bytes), its data in runs of at most run_sectors
  // sectors, each run an anode of its chain. A size past 4 GiB is only written as a size:
  // its data is not there.
  std::uint32_t AddFile(const std::string& path, std::uint64_t size_bytes,
                        std::uint32_t run_sectors = 1u << 30, const std::string& comment = "",
                        std::uint32_t protection = 0);
  // A rollover file of size_bytes that shows virtual_size bytes from roll_pointer on round
  // its ring, the ring a file of PatternBytes(path, size_bytes).
  std::uint32_t AddRollover(const std::string& path, std::uint64_t size_bytes,
                            std::uint32_t virtual_size, std::uint32_t roll_pointer = 0);
  // A deleted file in deldir slot slot: its data PatternBytes(name, size_bytes) in runs of
  // at most run_sectors, free in the bitmap, its name cut to 15 bytes as the handler keeps
  // it. Returns its first anode.
  std::uint32_t AddDeleted(std::uint32_t slot, const std::string& name, std::uint64_t size_bytes,
                           std::uint32_t run_sectors = 1u << 30);
  // Marks a data sector taken in the bitmap, as new data takes a deleted file's block.
  void TakeSector(std::uint32_t sector);
  // A hard link to the file or directory at target, and a soft link holding target.
  std::uint32_t AddHardLink(const std::string& path, const std::string& target);
  std::uint32_t AddSoftLink(const std::string& path, const std::string& target);

  // Where things are.
  std::uint32_t AnodeOf(const std::string& path) const;                 // 5 for the root ""
  std::vector<std::uint32_t> DirBlocks(const std::string& path) const;  // sectors, in order
  std::uint32_t AnodeBlock(std::uint32_t anode) const;                  // the sector of its block
  std::uint32_t IndexBlock(std::uint32_t index) const;                  // its sector; 0: none
  std::uint32_t SuperBlock(std::uint32_t index) const;
  std::uint32_t ExtensionBlock() const;
  std::uint32_t DeldirBlock(std::uint32_t seq) const;    // its sector
  std::uint32_t BitmapBlock() const;                     // the sector of the first one
  std::uint32_t FirstSector(std::uint32_t anode) const;  // of the anode's run
  std::uint32_t LastReserved() const;
  std::uint32_t BlocksFree() const;  // data sectors not taken

  // Damage: a big-endian word or long, or an anode's three longs, set in place.
  void SetWord(std::uint32_t sector, std::uint32_t offset, std::uint16_t value);
  void SetLong(std::uint32_t sector, std::uint32_t offset, std::uint32_t value);
  void SetAnode(std::uint32_t anode, std::uint32_t cluster_size, std::uint32_t first_block,
                std::uint32_t next);

  // The volume as laid out so far, its root block's free count brought up to date.
  std::string Bytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A hard disk image with a Rigid Disk Block whose one partition (DH0, of dos_type) holds
// volume: the volume's block count must be the partition's, 30 cylinders of 32 sectors.
std::string Pfs3DiskImage(const Pfs3VolumeWriter& volume, std::uint32_t dos_type);
constexpr std::uint32_t Pfs3PartitionBlocks = 30 * 32;

}  // namespace brix_test
