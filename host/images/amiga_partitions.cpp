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

// Reads the geometry of the DosEnvec in part as AmigaOS counts it; "" when it is sound,
// else which field is wrong: its values are absurd or the partition ends past disk_bytes
// (when that is known).
std::string ReadGeometry(const TableBlock& part, std::uint64_t disk_bytes,
                         AmigaPartition& partition) {
  std::uint32_t table_size = part.EnvLong(EnvTableSize);
  std::uint32_t size_block = part.EnvLong(EnvSizeBlock);
  std::uint32_t surfaces = part.EnvLong(EnvSurfaces);
  std::uint32_t sector_per_block = part.EnvLong(EnvSectorPerBlock);
  std::uint32_t blocks_per_track = part.EnvLong(EnvBlocksPerTrack);
  std::uint32_t low_cyl = part.EnvLong(EnvLowCyl);
  std::uint32_t high_cyl = part.EnvLong(EnvHighCyl);
  if (table_size < EnvHighCyl)
    return "de_TableSize " + std::to_string(table_size) + " is too small";
  if (size_block == 0) return "de_SizeBlock is 0";
  if (surfaces == 0) return "de_Surfaces is 0";
  if (blocks_per_track == 0) return "de_BlocksPerTrack is 0";
  if (high_cyl < low_cyl)
    return "de_HighCyl " + std::to_string(high_cyl) + " is below de_LowCyl " +
           std::to_string(low_cyl);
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
    return "de_SizeBlock and de_SectorPerBlock give no block of 512 bytes times a power of two";
  if (!Multiply(surfaces, blocks_per_track, cylinder_sectors) ||
      !Multiply(cylinder_sectors, sector_bytes, cylinder_bytes) ||
      !Multiply(low_cyl, cylinder_bytes, first_byte) ||
      !Multiply(std::uint64_t{high_cyl} - low_cyl + 1, cylinder_sectors, sectors))
    return "de_Surfaces, de_BlocksPerTrack and de_HighCyl give more bytes than a disk holds";
  std::uint64_t block_count = sectors / sector_per_block;
  if (!Multiply(block_count, block_bytes, length_bytes) || first_byte + length_bytes < first_byte)
    return "de_Surfaces, de_BlocksPerTrack and de_HighCyl give more bytes than a disk holds";
  if (disk_bytes != 0 && first_byte + length_bytes > disk_bytes)
    return "de_HighCyl " + std::to_string(high_cyl) + " lies past the end of the disk";
  if (block_count > 0xFFFFFFFF)
    return "de_HighCyl " + std::to_string(high_cyl) + " gives more blocks than a volume numbers";
  std::uint32_t reserved = part.EnvLong(EnvReserved);
  // A volume needs its boot blocks and a root block beyond them.
  if (reserved >= block_count)
    return "de_Reserved " + std::to_string(reserved) + " leaves no block for the volume";
  partition.block_bytes = static_cast<std::uint32_t>(block_bytes);
  partition.first_byte = first_byte;
  partition.block_count = block_count;
  partition.reserved = reserved;
  partition.dos_type = table_size >= EnvDosType ? part.EnvLong(EnvDosType) : 0;
  return "";
}

// The partition of one sound PART block; "" when it can be used, else what is wrong.
std::string ReadPartition(const TableBlock& part, std::uint64_t disk_bytes,
                          AmigaPartition& partition) {
  if (!amiga_blocks::ReadBcplString(part.bytes + PartDriveName, PartDriveNameMax,
                                    partition.drive_name))
    partition.drive_name.clear();
  // The name is for messages and device names: it ends at a NUL or at a byte no name holds.
  std::size_t end = partition.drive_name.find_first_of(std::string("\0/:", 3));
  if (end != std::string::npos) partition.drive_name.resize(end);
  std::string wrong = ReadGeometry(part, disk_bytes, partition);
  if (!wrong.empty()) return wrong;
  // The DOS type lies beyond the longs every PART block must sum; a shorter block has none.
  if (part.Long(4) <= PartEnvironment / 4 + EnvDosType) partition.dos_type = 0;
  return "";
}

// Reads the PART list of rdb, as far as it is sound, into partitions; a partition that
// cannot be used and a list that goes on past MaxPartitions are described in notes. false
// when not one partition of it can be used, with problem set.
bool ReadPartitionList(ImageSource& image, const TableBlock& rdb,
                       std::vector<AmigaPartition>& partitions, std::string& problem,
                       std::vector<std::string>& notes) {
  std::uint64_t disk_bytes = DiskBytes(rdb);
  std::vector<std::uint32_t> visited;
  std::string first_wrong;
  TableBlock part{};
  for (std::uint32_t next = rdb.Long(RdbPartitionList); next != EndOfList;
       next = part.Long(PartNext)) {
    if (std::find(visited.begin(), visited.end(), next) != visited.end()) break;
    if (visited.size() == MaxPartitions) {
      notes.push_back("partition table: more than " + std::to_string(MaxPartitions) +
                      " partitions, those past the " + std::to_string(MaxPartitions) +
                      "th are not read");
      break;
    }
    visited.push_back(next);
    if (!ReadTableBlock(image, next, IdPartition, PartLongsRead, part)) break;
    AmigaPartition partition;
    std::string wrong = ReadPartition(part, disk_bytes, partition);
    if (wrong.empty()) {
      partitions.push_back(std::move(partition));
      continue;
    }
    std::string name = !partition.drive_name.empty() ? partition.drive_name
                                                     : "number " + std::to_string(visited.size());
    wrong = "partition " + name + ": " + wrong;
    if (first_wrong.empty()) first_wrong = wrong;
    notes.push_back("partition table: " + wrong);
  }
  if (!partitions.empty()) return true;
  problem = "partition table: no partition can be used";
  if (!first_wrong.empty()) problem += ": " + first_wrong;
  notes.clear();
  return false;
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
// floppy has it and not where the image's size puts it), the floppy's. The size a packed
// image records counts when a root block lies where it puts one, so that such an image is
// unpacked only as far as its root block.
std::uint64_t WholeImageBlocks(ImageSource& image) {
  std::uint64_t recorded = image.RecordedSize();
  if (recorded % SectorBytes == 0 && recorded / SectorBytes > Reserved &&
      IsRootBlock(image, (Reserved + recorded / SectorBytes - 1) / 2))
    return recorded / SectorBytes;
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
                         std::string& problem, std::vector<std::string>* notes) {
  partitions.clear();
  std::vector<std::string> own_notes;
  std::vector<std::string>& told = notes != nullptr ? *notes : own_notes;
  unsigned char first[SectorBytes];
  if (!image.Read(0, first, sizeof first)) {
    problem = "not a disk image: smaller than one block of 512 bytes";
    return false;
  }
  TableBlock rdb{};
  for (std::uint32_t number = 0; number < RigidDiskSearchBlocks; ++number) {
    if (!ReadTableBlock(image, number, IdRigidDisk, RdbLongsRead, rdb)) continue;
    return ReadPartitionList(image, rdb, partitions, problem, told);
  }
  WholeImage(image, partitions);
  return true;
}
