// One SFS volume of a disk image (SFS\0), read-only, from its own blocks: the root blocks at
// the partition's first and last block, the root object container, the object containers of
// every directory, the object node tree, the extent B-tree and soft link blocks. Every block
// is checked for its id, checksum and own number and every block number for its bounds; a
// damaged block is as if the objects it holds were not there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/images/amiga_partitions.h"
#include "host/images/sfs/sfs_blocks.h"
#include "host/images/sfs/sfs_extents.h"
#include "host/images/sfs/sfs_objects.h"
#include "host/images/volume_reader.h"

class ImageSource;

// Where the root block puts the volume's structures, and how it compares names.
struct SfsShape {
  std::uint32_t block_bytes = 512;
  std::uint64_t block_count = 0;
  std::uint32_t reserved = 1;  // blocks at the start that belong to no file system, 1 at least
  std::uint32_t bitmap_base = 0;
  std::uint32_t root_container = 0;
  std::uint32_t extent_root = 0;
  std::uint32_t node_root = 0;
  bool case_sensitive = false;
};

class SfsVolume : public VolumeReader {
 public:
  // Open as a format of the list: the partition is SFS's when its first block says SFS\0, or
  // says no type and its partition table says SFS\0. Without a partition table the root block gives
  // the block size and count; with one they must be the partition's. No reader ("root block 0: bad
  // checksum", ...) when a root block, the root object container or the geometry is unsound.
  static VolumeOpening Try(ImageSource& image, const AmigaPartition& partition);

  SfsVolume(const SfsVolume&) = delete;
  SfsVolume& operator=(const SfsVolume&) = delete;
  ~SfsVolume() override;

  const std::string& VolumeName() const override { return volume_name_; }
  bool Root(VolumeEntry& root) override;
  std::unique_ptr<EntryCursor> ListDirectory(const VolumeEntry& dir) override;
  bool FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) override;
  bool SameName(std::string_view a, std::string_view b) const override;
  bool ParentOf(const VolumeEntry& entry, VolumeEntry& parent) override;
  // SFS has no hard links: every entry is its own object.
  bool FollowLink(const VolumeEntry& link, VolumeEntry& object) override;
  bool ReadSoftLink(const VolumeEntry& link, std::string& target) override;
  long ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                std::size_t length) override;
  // As the handler counts: the partition less its reserved blocks at the start and one at
  // the end; used is that less the free blocks of the bitmap (the root's count when the
  // bitmap is damaged) and the blocks of deleted files in the recycled directory.
  VolumeFigures Figures() override;
  std::uint64_t BlockCount() const override { return shape_.block_count; }

  const SfsShape& Shape() const { return shape_; }

 private:
  SfsVolume(ImageSource& image, const AmigaPartition& partition, const SfsShape& shape);
  // The volume of partition, checked; nullptr with problem set when it cannot be read.
  static std::unique_ptr<SfsVolume> Mount(ImageSource& image, const AmigaPartition& partition,
                                          std::string& problem);
  // Reads the root object container; "" when sound, else the problem.
  std::string LoadRootContainer();
  // A walk of the directory dir, giving hidden objects too when with_hidden; no entries when
  // dir's object is damaged or no directory.
  std::unique_ptr<EntryCursor> Walk(const VolumeEntry& dir, bool with_hidden);
  // The free blocks as the bitmap counts them; none when a bitmap block is damaged.
  std::optional<std::uint64_t> BitmapFreeBlocks();

  SfsShape shape_;
  amiga_sfs::BlockReader blocks_;
  amiga_sfs::ObjectReader objects_;
  amiga_sfs::ExtentReader extents_;
  std::string volume_name_;
  std::uint32_t root_free_blocks_ = 0;  // the root info's counts
  std::uint32_t root_deleted_blocks_ = 0;
  std::optional<VolumeFigures> figures_;
};
