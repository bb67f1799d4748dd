/*
 * Recognises, checks and serves one SFS volume. Try decides whether the partition is SFS at all,
 * then Mount takes the layout from the start of the first root block, builds the volume on it, and
 * checks both root blocks and the root container before handing it out. After that, entries carry
 * ids, and each operation reads the object behind an id afresh instead of trusting the fields of
 * the entry. Object, extent and bitmap reads share one BlockReader and so its held blocks.
 */
#include "host/images/sfs/sfs_volume.h"

#include <algorithm>
#include <bit>

#include "host/dos.h"
#include "host/images/image_source.h"
#include "host/images/sfs/sfs_cursor.h"

namespace {

using amiga_sfs::Block;

// The fields of a root block.
constexpr std::uint32_t RootVersion = 12;  // a word
constexpr std::uint32_t RootBits = 20;     // a byte
constexpr std::uint32_t RootTotalBlocks = 48;
constexpr std::uint32_t RootBlockSize = 52;
constexpr std::uint32_t RootBitmapBase = 96;
constexpr std::uint32_t RootObjectContainer = 104;
constexpr std::uint32_t RootExtentTree = 108;
constexpr std::uint32_t RootNodeTree = 112;
constexpr std::uint32_t StructureVersion = 3;
constexpr std::uint8_t CaseSensitiveBit = 128;
// The root info in the last 36 bytes of the root object container.
constexpr std::uint32_t InfoDeletedBlocks = 36;  // from the block's end
constexpr std::uint32_t InfoFreeBlocks = 28;
constexpr std::uint32_t TransactionFailureId = amiga_sfs::MakeId('T', 'R', 'F', 'A');
constexpr std::uint32_t LongestVolumeName = 30;
constexpr std::uint32_t AmigaDosDisk = 0x444F5300;  // ID_DOS_DISK, which the handler gives
constexpr std::uint32_t BitmapHeader = 12;

bool UsableBlockSize(std::uint32_t bytes) {
  // A power of two is needed by ContainerOfNode, whose shift is exact for such sizes alone, and
  // 32768 keeps object offsets within the 16 bits an id has for them.
  return bytes >= 512 && bytes <= 32768 && std::has_single_bit(bytes);
}

// Whether the partition is SFS's: its first block says SFS\0, or it says no file-system
// type at all and the partition table says SFS\0. A first block of another type wins over
// the table, which may be older than the volume.
bool IsSfsPartition(ImageSource& image, const AmigaPartition& partition) {
  unsigned char first[4] = {};
  // A failed read is no verdict: the partition table decides then.
  if (image.Read(partition.first_byte, first, sizeof first)) {
    std::uint32_t type = amiga_blocks::LoadLong(first, 0);
    if (type == amiga_sfs::RootId) return true;
    if (amiga_blocks::LooksLikeDosType(type)) return false;
  }
  return partition.dos_type == amiga_sfs::RootId;
}

// The shape the root block at block 0 gives; "" when it fits the partition, else the problem.
std::string ReadShape(ImageSource& image, const AmigaPartition& partition, SfsShape& shape) {
  // The block size is not known yet, so this reads 116 bytes straight from the image, just far
  // enough to include the node tree's root. CheckRootBlock tests the checksum later, once whole
  // blocks can be read.
  unsigned char head[RootNodeTree + 4] = {};
  if (!image.Read(partition.first_byte, head, sizeof head)) return "root block 0: cannot be read";
  shape.block_bytes = amiga_blocks::LoadLong(head, RootBlockSize);
  shape.block_count = amiga_blocks::LoadLong(head, RootTotalBlocks);
  // Without a drive name the partition's own sizes are not compared, and the root block alone sets
  // the shape.
  bool table = !partition.drive_name.empty();
  // Two blocks are the least that can hold a root block at each end.
  if (!UsableBlockSize(shape.block_bytes) || shape.block_count < 2 ||
      (table &&
       (shape.block_bytes != partition.block_bytes || shape.block_count != partition.block_count)))
    return "root block 0: does not fit the partition";
  shape.reserved = std::max<std::uint32_t>(partition.reserved, 1);
  shape.bitmap_base = amiga_blocks::LoadLong(head, RootBitmapBase);
  shape.root_container = amiga_blocks::LoadLong(head, RootObjectContainer);
  shape.extent_root = amiga_blocks::LoadLong(head, RootExtentTree);
  shape.node_root = amiga_blocks::LoadLong(head, RootNodeTree);
  shape.case_sensitive = (head[RootBits] & CaseSensitiveBit) != 0;
  return "";
}

// "" when the root block at block is sound and agrees with shape, else the problem.
std::string CheckRootBlock(amiga_sfs::BlockReader& blocks, std::uint64_t block,
                           const SfsShape& shape) {
  std::string where = "root block " + std::to_string(block) + ": ";
  Block root;
  // Read raw instead of through ReadChecked, which would give one false for all the failures that
  // are told apart below.
  if (!blocks.ReadRaw(block, root)) return where + "cannot be read";
  if (root.Long(0) != amiga_sfs::RootId || root.Long(8) != block) return where + "not a root block";
  if (!amiga_sfs::ChecksumIsSound(root)) return where + "bad checksum";
  if (root.Word(RootVersion) != StructureVersion) return where + "unsupported structure version";
  if (root.Long(RootBlockSize) != shape.block_bytes ||
      root.Long(RootTotalBlocks) != shape.block_count)
    return where + "does not fit the partition";
  return "";
}

}  // namespace

// The object and extent readers are given blocks_ itself, so the volume must stay where it was
// built while they are in use.
SfsVolume::SfsVolume(ImageSource& image, const AmigaPartition& partition, const SfsShape& shape)
    : shape_(shape),
      blocks_(image, partition.first_byte, shape.block_bytes, shape.block_count),
      objects_(blocks_, shape.node_root),
      extents_(blocks_, shape.extent_root) {}

SfsVolume::~SfsVolume() = default;

VolumeOpening SfsVolume::Try(ImageSource& image, const AmigaPartition& partition) {
  VolumeOpening opening;
  if (!IsSfsPartition(image, partition)) {
    opening.problem = "not an SFS volume";
    return opening;
  }
  // Set before mounting, so a damaged SFS volume is still reported as SFS, with no reader and the
  // problem filled in.
  opening.of_format = true;
  opening.reader = Mount(image, partition, opening.problem);
  return opening;
}

std::unique_ptr<SfsVolume> SfsVolume::Mount(ImageSource& image, const AmigaPartition& partition,
                                            std::string& problem) {
  SfsShape shape;
  problem = ReadShape(image, partition, shape);
  if (!problem.empty()) return nullptr;
  std::unique_ptr<SfsVolume> volume(new SfsVolume(image, partition, shape));
  problem = CheckRootBlock(volume->blocks_, 0, shape);
  // The second root block is the volume's last: block 999 of 1000. It must agree with the shape
  // taken from the first.
  if (problem.empty()) problem = CheckRootBlock(volume->blocks_, shape.block_count - 1, shape);
  if (problem.empty()) problem = volume->LoadRootContainer();
  if (!problem.empty()) return nullptr;
  return volume;
}

std::string SfsVolume::LoadRootContainer() {
  std::string where = "root object container " + std::to_string(shape_.root_container) + ": ";
  amiga_sfs::StoredObject root;
  Block container;
  // Offset 24 is where the first object of a container starts, and in this container that must be
  // the root directory. Read has already compared the block's id, number and checksum.
  if (!objects_.Read(amiga_sfs::ObjectId(shape_.root_container, 24), root, container) ||
      root.node != amiga_sfs::RootNode || (root.bits & amiga_sfs::ObjectDirectory) == 0)
    return where + "damaged";
  std::uint32_t end = shape_.block_bytes;
  // Counted back from the block's end: in a block of 512 the free count is at 484 and the deleted
  // count at 476.
  root_free_blocks_ = container.Long(end - InfoFreeBlocks);
  root_deleted_blocks_ = container.Long(end - InfoDeletedBlocks);
  volume_name_.assign(root.name.substr(0, LongestVolumeName));
  // A transaction the handler has not finished would be replayed before the volume is used;
  // the blocks as they are do not show the volume it makes.
  Block transaction;
  // The transaction block is looked for two blocks after the root container. If it cannot be read,
  // the mount goes on.
  if (blocks_.ReadRaw(shape_.root_container + std::uint64_t{2}, transaction) &&
      transaction.Long(0) == TransactionFailureId)
    return "holds an unfinished transaction";
  return "";
}

bool SfsVolume::Root(VolumeEntry& root) {
  amiga_sfs::StoredObject object;
  Block container;
  if (!objects_.Read(amiga_sfs::ObjectId(shape_.root_container, 24), object, container))
    return false;
  // Parent 0 marks the root, and ParentOf stops on it.
  amiga_sfs::FillEntry(object, 0, shape_.block_bytes, root);
  return true;
}

std::unique_ptr<EntryCursor> SfsVolume::Walk(const VolumeEntry& dir, bool with_hidden) {
  amiga_sfs::StoredObject object;
  Block container;
  // The type in dir was true when the entry was made; the bits are read again because the block is
  // what counts now.
  bool readable = (dir.type == ST_ROOT || dir.type == ST_USERDIR) &&
                  objects_.Read(dir.id, object, container) &&
                  (object.bits & (amiga_sfs::ObjectDirectory | amiga_sfs::ObjectLink)) ==
                      amiga_sfs::ObjectDirectory;
  // An unreadable directory gives a cursor that starts at block 0, where the root block fails the
  // container check. The caller thus gets an empty walk and not a null pointer.
  std::uint32_t first = readable ? object.FirstContainer() : 0;
  return std::make_unique<amiga_sfs::DirectoryCursor>(blocks_, dir.id, object.node, first,
                                                      with_hidden);
}

std::unique_ptr<EntryCursor> SfsVolume::ListDirectory(const VolumeEntry& dir) {
  return Walk(dir, false);
}

bool SfsVolume::FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) {
  // Hidden objects are included, so one that ListDirectory leaves out can still be found by name.
  // The cursor writes each candidate into entry, which therefore holds some other entry's data
  // after a failed search.
  std::unique_ptr<EntryCursor> cursor = Walk(dir, true);
  while (cursor->Next(entry)) {
    if (SameName(entry.Name(), name)) return true;
  }
  return false;
}

bool SfsVolume::SameName(std::string_view a, std::string_view b) const {
  return amiga_sfs::SameSfsName(a, b, shape_.case_sensitive);
}

bool SfsVolume::ParentOf(const VolumeEntry& entry, VolumeEntry& parent) {
  if (entry.type == ST_ROOT || entry.parent == 0) return false;
  amiga_sfs::StoredObject object;
  Block container;
  if (!objects_.Read(entry.parent, object, container) ||
      (object.bits & (amiga_sfs::ObjectDirectory | amiga_sfs::ObjectLink)) !=
          amiga_sfs::ObjectDirectory)
    return false;
  // The directory that holds the parent is known by its object node only: the node tree
  // gives its container, and so its id.
  std::uint32_t above_node = container.Long(12);
  std::uint64_t above_id = 0;
  if (above_node != 0) {
    amiga_sfs::StoredObject above;
    Block above_container;
    // A node that cannot be resolved fails the whole call, since a parent id of 0 would pass the
    // directory off as one with nothing above it.
    if (!objects_.ReadByNode(above_node, above, above_container)) return false;
    above_id = above.id;
  }
  amiga_sfs::FillEntry(object, above_id, shape_.block_bytes, parent);
  return true;
}

bool SfsVolume::FollowLink(const VolumeEntry& link, VolumeEntry& object) {
  // FillEntry makes files, soft links and directories, so there is no other object to lead to and
  // the entry stands for itself.
  object = link;
  return true;
}

bool SfsVolume::ReadSoftLink(const VolumeEntry& link, std::string& target) {
  amiga_sfs::StoredObject object;
  Block container;
  if (link.type != ST_SOFTLINK || !objects_.Read(link.id, object, container)) return false;
  Block path;
  // ParseObject tested this pointer against the volume, as it does for all objects that are not
  // plain directories.
  if (!blocks_.ReadChecked(object.data, amiga_sfs::SoftLinkId, path)) return false;
  constexpr std::size_t PathField = 24;
  auto begin = path.bytes.begin() + PathField;
  auto nul = std::find(begin, path.bytes.end(), 0);
  // A path must end inside its one block; without a NUL there it is refused, not cut short.
  if (nul == path.bytes.end()) return false;
  target.assign(begin, nul);
  return true;
}

long SfsVolume::ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                         std::size_t length) {
  amiga_sfs::StoredObject object;
  Block container;
  // Both the entry's type and the stored bits must say file, because for a directory the size
  // field is a block number, not a length.
  if (file.type != ST_FILE || !objects_.Read(file.id, object, container) ||
      (object.bits & (amiga_sfs::ObjectDirectory | amiga_sfs::ObjectLink)) != 0)
    return -1;
  return extents_.Read(object, offset, out, length);
}

std::optional<std::uint64_t> SfsVolume::BitmapFreeBlocks() {
  // A bitmap block of 512 bytes has 500 bytes of bits, so it covers 4000 blocks, and a volume of
  // 10000 needs 3 of them.
  std::uint64_t per_block = std::uint64_t{shape_.block_bytes - BitmapHeader} * 8;
  std::uint64_t bitmap_blocks = (shape_.block_count + per_block - 1) / per_block;
  std::uint64_t free = 0;
  Block bitmap;
  for (std::uint64_t i = 0; i < bitmap_blocks; ++i) {
    // One bad block drops the whole count, as a partial sum would look like a fuller volume.
    // Figures then uses the free count from the root container.
    if (!blocks_.ReadChecked(shape_.bitmap_base + i, amiga_sfs::BitmapId, bitmap))
      return std::nullopt;
    // A set bit stands for a free block, so the bits are counted as they are.
    for (std::uint32_t at = BitmapHeader; at < shape_.block_bytes; at += 4)
      free += static_cast<std::uint64_t>(std::popcount(bitmap.Long(at)));
  }
  return free;
}

VolumeFigures SfsVolume::Figures() {
  // Worked out on the first call and kept, which saves reading the whole bitmap again.
  if (!figures_) {
    std::uint64_t total = shape_.block_count;
    std::uint64_t outside = std::uint64_t{shape_.reserved} + 1;  // the reserved ends
    std::uint64_t blocks = total > outside ? total - outside : 0;
    std::uint64_t free = BitmapFreeBlocks().value_or(root_free_blocks_);
    // Blocks of deleted files count as unused. Of 10000 blocks with 2 reserved, 9997 remain; with
    // 4000 free and 100 deleted, 5897 are used.
    std::uint64_t unused = free + root_deleted_blocks_;
    VolumeFigures figures;
    figures.bytes_per_block = shape_.block_bytes;
    figures.blocks = blocks;
    // Counts on the disk may exceed the volume, and the unsigned difference would then wrap to a
    // huge number, so it stops at 0.
    figures.blocks_used = blocks > unused ? blocks - unused : 0;
    figures.disk_type = AmigaDosDisk;
    figures_ = figures;
  }
  return *figures_;
}
