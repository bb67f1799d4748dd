#include "host/images/ffs/ffs_volume.h"

#include "host/dos.h"
#include "host/images/amiga_blocks.h"
#include "host/images/ffs/ffs_bitmap.h"
#include "host/images/image_source.h"

namespace {

using amiga_ffs::DosBase;
constexpr std::uint32_t DosLast = DosBase + 7;  // DOS\7, FFS with long names

// The DOS type of the volume: the boot block's when it is a DOS one, else the partition
// table's, else whatever the boot block holds. false when neither can be read.
bool ReadDosType(ImageSource& image, const AmigaPartition& partition, std::uint32_t& dos_type) {
  unsigned char boot[4] = {};
  bool readable = image.Read(partition.first_byte, boot, sizeof boot);
  std::uint32_t boot_type = amiga_blocks::LoadLong(boot, 0);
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
  if (dos_type >= DosBase && dos_type <= DosLast) return "";
  if (!amiga_blocks::LooksLikeDosType(dos_type))
    return "not a disk image: no partition table and no file-system type in its first block";
  return amiga_blocks::DosTypeText(dos_type) + " is not an OFS or FFS volume";
}

// "" when partition describes blocks this reader can read, else the problem.
std::string GeometryProblem(const AmigaPartition& partition) {
  std::uint32_t bytes = partition.block_bytes;
  bool size_ok =
      bytes >= 512 && bytes <= amiga_ffs::LargestBlockBytes && (bytes & (bytes - 1)) == 0;
  if (!size_ok || partition.block_count > 0xFFFFFFFF || partition.reserved >= partition.block_count)
    return "partition geometry cannot be used";
  return "";
}

// "" when partition holds a volume of this format by its geometry and its DOS type, which
// dos_type is then set to; else why not.
std::string FormatProblem(ImageSource& image, const AmigaPartition& partition,
                          std::uint32_t& dos_type) {
  std::string problem = GeometryProblem(partition);
  if (!problem.empty()) return problem;
  if (!ReadDosType(image, partition, dos_type)) return "boot block cannot be read";
  return DosTypeProblem(dos_type);
}

// The shape of the volume of partition, whose geometry FormatProblem has found sound.
amiga_ffs::VolumeShape ShapeOf(const AmigaPartition& partition, std::uint32_t dos_type) {
  amiga_ffs::VolumeShape shape;
  shape.longs = partition.block_bytes / 4;
  shape.dos_type = dos_type;
  shape.root_key = static_cast<std::uint32_t>((partition.reserved + partition.block_count - 1) / 2);
  return shape;
}

}  // namespace

FfsVolume::FfsVolume(ImageSource& image, const AmigaPartition& partition, std::uint32_t dos_type)
    : shape_(ShapeOf(partition, dos_type)),
      blocks_(image, partition),
      headers_(blocks_, shape_),
      directories_(headers_, shape_, partition.block_count),
      files_(blocks_, headers_, shape_) {}

FfsVolume::~FfsVolume() = default;

std::unique_ptr<FfsVolume> FfsVolume::Mount(ImageSource& image, const AmigaPartition& partition,
                                            std::uint32_t dos_type, std::string& problem) {
  std::unique_ptr<FfsVolume> volume(new FfsVolume(image, partition, dos_type));
  std::string root_problem = volume->headers_.LoadRoot();
  if (!root_problem.empty()) {
    problem = "root block " + std::to_string(volume->shape_.root_key) + ": " + root_problem;
    return nullptr;
  }
  VolumeEntry root;
  volume->Root(root);  // held since LoadRoot: no block is read
  volume->volume_name_.assign(root.Name());
  problem.clear();
  return volume;
}

std::unique_ptr<FfsVolume> FfsVolume::Open(ImageSource& image, const AmigaPartition& partition,
                                           std::string& problem) {
  std::uint32_t dos_type = 0;
  problem = FormatProblem(image, partition, dos_type);
  if (!problem.empty()) return nullptr;
  return Mount(image, partition, dos_type, problem);
}

VolumeOpening FfsVolume::Try(ImageSource& image, const AmigaPartition& partition) {
  VolumeOpening opening;
  std::uint32_t dos_type = 0;
  opening.problem = FormatProblem(image, partition, dos_type);
  if (!opening.problem.empty()) return opening;
  opening.of_format = true;
  opening.reader = Mount(image, partition, dos_type, opening.problem);
  return opening;
}

std::unique_ptr<EntryCursor> FfsVolume::ListDirectory(const VolumeEntry& dir) {
  return directories_.List(dir);
}

bool FfsVolume::FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) {
  return directories_.Find(dir, name, entry);
}

bool FfsVolume::SameName(std::string_view a, std::string_view b) const {
  return directories_.SameName(a, b);
}

bool FfsVolume::ParentOf(const VolumeEntry& entry, VolumeEntry& parent) {
  if (entry.type == ST_ROOT || entry.parent == 0) return false;  // never above the root
  return ReadEntry(static_cast<std::uint32_t>(entry.parent), parent);
}

bool FfsVolume::FollowLink(const VolumeEntry& link, VolumeEntry& object) {
  return directories_.FollowLink(link, object);
}

bool FfsVolume::ReadSoftLink(const VolumeEntry& link, std::string& target) {
  return directories_.ReadSoftLink(link, target);
}

long FfsVolume::ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                         std::size_t length) {
  return files_.Read(file, offset, out, length);
}

std::uint64_t FfsVolume::BlocksUsed() {
  if (!blocks_used_) {
    std::optional<std::uint64_t> free =
        amiga_ffs::BitmapCounter(blocks_, headers_, shape_).FreeBlocks();
    std::uint64_t count = blocks_.BlockCount();
    blocks_used_ = free && *free <= count ? count - *free : count;
  }
  return *blocks_used_;
}

VolumeFigures FfsVolume::Figures() {
  // The boot blocks are no blocks of the file system, as AmigaOS counts them.
  std::uint64_t reserved = blocks_.ReservedBlocks();
  std::uint64_t total = blocks_.BlockCount();
  std::uint64_t used = BlocksUsed();
  VolumeFigures figures;
  figures.bytes_per_block = shape_.DataBytes();
  figures.blocks = total > reserved ? total - reserved : 0;
  figures.blocks_used = used > reserved ? used - reserved : 0;
  figures.disk_type = shape_.dos_type;
  return figures;
}
