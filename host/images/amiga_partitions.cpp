#include "host/images/amiga_partitions.h"

#include <algorithm>
#include <cstring>

#include "host/images/amiga_blocks.h"
#include "host/images/image_source.h"

namespace {

using amiga_blocks::LoadLong;

constexpr std::uint32_t SectorBytes = 512;
constexpr std::uint32_t SectorLongs = SectorBytes / 4;
constexpr std::uint32_t IdRigidDisk = 0x5244534B;  // "RDSK"
constexpr std::uint32_t IdPartition = 0x50415254;  // "PART"
constexpr std::uint32_t EndOfList = 0xFFFFFFFF;
constexpr int RigidDiskSearchBlocks = 16;
// More partitions than any real table holds; a list that goes on is damaged.
constexpr std::size_t MaxPartitions = 128;
constexpr std::uint32_t MaxBlockBytes = 65536;
// A volume from block 0 of an image without a table: the blocks of a DD and an HD floppy,
// and what a root block holds in its first and last long.
constexpr std::uint64_t FloppyBlocks[] = {1760, 3520};
constexpr std::uint32_t Reserved = 2;
constexpr std::uint32_t RootType = 2;
constexpr std::uint32_t RootSecondaryType = 1;

// Byte offsets in the RigidDiskBlock.
constexpr std::size_t RdbPartitionList = 28;
constexpr std::size_t RdbCylinders = 64;
constexpr std::size_t RdbSectors = 68;
constexpr std::size_t RdbHeads = 72;
constexpr std::uint32_t RdbLongsRead = 19;

// Byte offsets in the PartitionBlock and, from PartEnvironment, its DosEnvec.
constexpr std::size_t PartNext = 16;
constexpr std::size_t PartDriveName = 36;
constexpr std::size_t PartDriveNameMax = 31;
constexpr std::size_t PartEnvironment = 128;
constexpr std::size_t EnvTableSize = 0;
constexpr std::size_t EnvSizeBlock = 1;
constexpr std::size_t EnvSurfaces = 3;
constexpr std::size_t EnvSectorPerBlock = 4;
constexpr std::size_t EnvBlocksPerTrack = 5;
constexpr std::size_t EnvReserved = 6;
constexpr std::size_t EnvLowCyl = 9;
constexpr std::size_t EnvHighCyl = 10;
constexpr std::size_t EnvDosType = 16;
constexpr std::uint32_t PartLongsRead = PartEnvironment / 4 + EnvHighCyl + 1;

// One 512-byte block of the table as it lies in the image.
struct TableBlock {
  unsigned char bytes[SectorBytes];
  std::uint32_t Long(std::size_t offset) const { return LoadLong(bytes, offset); }
  std::uint32_t EnvLong(std::size_t index) const { return Long(PartEnvironment + 4 * index); }
};

// Reads block number of the table and checks its id and its checksum over the summed longs,
// which must cover at least longs_read longs and fit in the block.
bool ReadTableBlock(ImageSource& image, std::uint32_t number, std::uint32_t id,
                    std::uint32_t longs_read, TableBlock& block) {
  if (!image.Read(std::uint64_t{number} * SectorBytes, block.bytes, SectorBytes)) return false;
  if (block.Long(0) != id) return false;
  std::uint32_t summed = block.Long(4);
  if (summed < longs_read || summed > SectorLongs) return false;
  return amiga_blocks::SumOfLongs(block.bytes, summed) == 0;
}

// a * b into product; false when it does not fit in 64 bits.
bool Multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  return !__builtin_mul_overflow(a, b, &product);
}

bool IsPowerOfTwo(std::uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

// The bytes of the whole disk as the RigidDiskBlock's geometry gives them; 0 when it gives
// none, and then only the image's own size bounds the partitions.
std::uint64_t DiskBytes(const TableBlock& rdb) {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
  if (!Multiply(rdb.Long(RdbCylinders), rdb.Long(RdbHeads), blocks) ||
      !Multiply(blocks, rdb.Long(RdbSectors), blocks) || !Multiply(blocks, SectorBytes, bytes))
    return 0;
  return bytes;
}

// Reads the geometry of the DosEnvec in part as AmigaOS counts it; false when its values
// are absurd or the partition ends past disk_bytes (when that is known).
bool ReadGeometry(const TableBlock& part, std::uint64_t disk_bytes, AmigaPartition& partition) {
  std::uint32_t table_size = part.EnvLong(EnvTableSize);
  std::uint32_t size_block = part.EnvLong(EnvSizeBlock);
  std::uint32_t surfaces = part.EnvLong(EnvSurfaces);
  std::uint32_t sector_per_block = part.EnvLong(EnvSectorPerBlock);
  std::uint32_t blocks_per_track = part.EnvLong(EnvBlocksPerTrack);
  std::uint32_t low_cyl = part.EnvLong(EnvLowCyl);
  std::uint32_t high_cyl = part.EnvLong(EnvHighCyl);
  if (table_size < EnvHighCyl || size_block == 0 || surfaces == 0 || blocks_per_track == 0 ||
      high_cyl < low_cyl)
    return false;
  if (sector_per_block == 0) sector_per_block = 1;
  std::uint64_t sector_bytes = std::uint64_t{size_block} * 4;
  std::uint64_t block_bytes = 0;
  std::uint64_t cylinder_sectors = 0;
  std::uint64_t cylinder_bytes = 0;
  std::uint64_t first_byte = 0;
  std::uint64_t sectors = 0;
  std::uint64_t length_bytes = 0;
  if (!Multiply(sector_bytes, sector_per_block, block_bytes) || block_bytes > MaxBlockBytes ||
      block_bytes < SectorBytes || !IsPowerOfTwo(block_bytes))
    return false;
  if (!Multiply(surfaces, blocks_per_track, cylinder_sectors) ||
      !Multiply(cylinder_sectors, sector_bytes, cylinder_bytes) ||
      !Multiply(low_cyl, cylinder_bytes, first_byte) ||
      !Multiply(std::uint64_t{high_cyl} - low_cyl + 1, cylinder_sectors, sectors))
    return false;
  std::uint64_t block_count = sectors / sector_per_block;
  if (!Multiply(block_count, block_bytes, length_bytes) || first_byte + length_bytes < first_byte)
    return false;
  if (disk_bytes != 0 && first_byte + length_bytes > disk_bytes) return false;
  std::uint32_t reserved = part.EnvLong(EnvReserved);
  // A volume needs its boot blocks and a root block beyond them; block numbers are longs.
  if (block_count > 0xFFFFFFFF || reserved >= block_count) return false;
  partition.block_bytes = static_cast<std::uint32_t>(block_bytes);
  partition.first_byte = first_byte;
  partition.block_count = block_count;
  partition.reserved = reserved;
  partition.dos_type = table_size >= EnvDosType ? part.EnvLong(EnvDosType) : 0;
  return true;
}

// The partition of one sound PART block; false when it cannot be used.
bool ReadPartition(const TableBlock& part, std::uint64_t disk_bytes, AmigaPartition& partition) {
  // The DOS type lies beyond the longs every PART block must sum; a shorter block has none.
  std::uint32_t summed = part.Long(4);
  if (!ReadGeometry(part, disk_bytes, partition)) return false;
  if (summed <= PartEnvironment / 4 + EnvDosType) partition.dos_type = 0;
  if (!amiga_blocks::ReadBcplString(part.bytes + PartDriveName, PartDriveNameMax,
                                    partition.drive_name))
    partition.drive_name.clear();
  // The name is for messages and device names: it ends at a NUL or at a byte no name holds.
  std::size_t end = partition.drive_name.find_first_of(std::string("\0/:", 3));
  if (end != std::string::npos) partition.drive_name.resize(end);
  return true;
}

// Reads the PART list that starts at first, as far as it is sound, into partitions; false
// when not one partition of it can be used.
bool ReadPartitionList(ImageSource& image, const TableBlock& rdb,
                       std::vector<AmigaPartition>& partitions) {
  std::uint64_t disk_bytes = DiskBytes(rdb);
  std::uint64_t image_blocks = image.Size() / SectorBytes;
  std::vector<std::uint32_t> visited;
  TableBlock part{};
  for (std::uint32_t next = rdb.Long(RdbPartitionList);
       next != EndOfList && next < image_blocks && visited.size() < MaxPartitions;
       next = part.Long(PartNext)) {
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) break;
    visited.push_back(next);
    if (!ReadTableBlock(image, next, IdPartition, PartLongsRead, part)) break;
    AmigaPartition partition;
    if (ReadPartition(part, disk_bytes, partition)) partitions.push_back(std::move(partition));
  }
  return !partitions.empty();
}

// True when block key of the image is a sound root block of a volume of 512-byte blocks.
bool IsRootBlock(ImageSource& image, std::uint64_t key) {
  TableBlock block{};
  if (!image.Read(key * SectorBytes, block.bytes, SectorBytes)) return false;
  return block.Long(0) == RootType && block.Long(SectorBytes - 4) == RootSecondaryType &&
         block.Long(12) == SectorLongs - 56 &&
         amiga_blocks::SumOfLongs(block.bytes, SectorLongs) == 0;
}

// The blocks of a volume from block 0 of image: all its whole blocks, or, when the image is
// a floppy image cut short (its root block, which lies in the middle, is there where the
// floppy has it and not where the image's size puts it), the floppy's.
std::uint64_t WholeImageBlocks(ImageSource& image) {
  std::uint64_t blocks = image.Size() / SectorBytes;
  // Only an image smaller than a floppy can be one cut short; any other keeps its size, and
  // its root block is read once, by the volume.
  bool smaller = false;
  for (std::uint64_t floppy : FloppyBlocks) smaller = smaller || blocks < floppy;
  if (!smaller || IsRootBlock(image, (Reserved + blocks - 1) / 2)) return blocks;
  for (std::uint64_t floppy : FloppyBlocks) {
    if (blocks < floppy && IsRootBlock(image, (Reserved + floppy - 1) / 2)) return floppy;
  }
  return blocks;
}

// The whole image as one volume from block 0, typed by its boot block.
void WholeImage(ImageSource& image, std::vector<AmigaPartition>& partitions) {
  AmigaPartition partition;
  partition.block_count = WholeImageBlocks(image);
  partition.reserved = Reserved;
  unsigned char boot[4] = {};
  if (image.Read(0, boot, sizeof boot)) partition.dos_type = LoadLong(boot, 0);
  partitions.push_back(partition);
}

}  // namespace

bool ReadAmigaPartitions(ImageSource& image, std::vector<AmigaPartition>& partitions,
                         std::string& problem) {
  partitions.clear();
  if (image.Size() < SectorBytes) {
    problem = "not a disk image: smaller than one block of 512 bytes";
    return false;
  }
  TableBlock rdb{};
  for (std::uint32_t number = 0; number < RigidDiskSearchBlocks; ++number) {
    if (!ReadTableBlock(image, number, IdRigidDisk, RdbLongsRead, rdb)) continue;
    if (ReadPartitionList(image, rdb, partitions)) return true;
    problem = "partition table: no partition can be used";
    return false;
  }
  WholeImage(image, partitions);
  return true;
}
