// One OFS or FFS volume of a disk image (DOS\0 to DOS\7, long names too), read-only, from its own
// blocks: headers, hash tables and hash chains, and the data of files. Every block read is checked
// for its type and checksum and every block number for its bounds; a damaged block is as if
// the object it holds were not there. Nothing here prints or allocates per block read beyond
// the blocks it holds. The ids of its entries are the keys of their header blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_block_reader.h"
#include "host/images/ffs/ffs_directory.h"
#include "host/images/ffs/ffs_file_data.h"
#include "host/images/ffs/ffs_headers.h"
#include "host/images/ffs/ffs_layout.h"
#include "host/images/volume_reader.h"

class ImageSource;

class FfsVolume : public VolumeReader {
 public:
  // Reads the volume of partition from image: its DOS type (boot block, else the
  // partition's), its root block at (reserved + block_count - 1) / 2, which must be a
  // sound root. nullptr with problem set when the type is not one of DOS\0 to DOS\7
  // ("PFS\1 is not an OFS or FFS volume", its version byte as it is, for the message to
  // show escaped; "not a disk image: ..." when the
  // first bytes are no type at all) or the root block is damaged or outside the image
  // ("root block 880: bad checksum"). A bad boot-block checksum alone is no problem. image
  // must outlive the volume.
  static std::unique_ptr<FfsVolume> Open(ImageSource& image, const AmigaPartition& partition,
                                         std::string& problem);
  // Open as a format of the list: the partition is FFS's when its geometry is one this
  // reader can read and its DOS type one of DOS\0 to DOS\7.
  static VolumeOpening Try(ImageSource& image, const AmigaPartition& partition);

  FfsVolume(const FfsVolume&) = delete;
  FfsVolume& operator=(const FfsVolume&) = delete;
  ~FfsVolume() override;

  const std::string& VolumeName() const override { return volume_name_; }
  bool Root(VolumeEntry& root) override { return ReadEntry(shape_.root_key, root); }
  std::unique_ptr<EntryCursor> ListDirectory(const VolumeEntry& dir) override;
  bool FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) override;
  bool SameName(std::string_view a, std::string_view b) const override;
  bool ParentOf(const VolumeEntry& entry, VolumeEntry& parent) override;
  bool FollowLink(const VolumeEntry& link, VolumeEntry& object) override;
  bool ReadSoftLink(const VolumeEntry& link, std::string& target) override;
  long ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                std::size_t length) override;
  // The boot blocks are left out of the counts, as AmigaOS counts them; a block's size is
  // what one data block of a file holds.
  VolumeFigures Figures() override;
  std::uint64_t BlockCount() const override { return blocks_.BlockCount(); }

  std::uint32_t RootKey() const { return shape_.root_key; }
  std::uint32_t DosType() const { return shape_.dos_type; }  // 0x444F5300 + 0..7
  bool IsFastFileSystem() const { return shape_.Fast(); }
  bool IsInternational() const { return shape_.International(); }  // DOS\2 to DOS\7
  bool HasLongNames() const { return shape_.LongNames(); }         // DOS\6 and DOS\7
  // The data bytes one block of a file holds: block size less 24 on OFS, the block size on
  // FFS.
  std::uint32_t DataBytesPerBlock() const { return shape_.DataBytes(); }
  // The blocks in use as the bitmap says, boot blocks included; the whole volume when the
  // bitmap cannot be read.
  std::uint64_t BlocksUsed();
  // The header at key, checked (type T_HEADER with a secondary type this volume knows, sound
  // checksum, own key, parent inside the volume, name of 1 to 30 bytes, 107 on a long-name
  // volume); false when damaged.
  bool ReadEntry(std::uint32_t key, VolumeEntry& entry) { return headers_.Read(key, entry); }
  // A name's slot in a hash table of this volume.
  std::uint32_t HashSlot(std::string_view name) const { return directories_.HashSlot(name); }

 private:
  FfsVolume(ImageSource& image, const AmigaPartition& partition, std::uint32_t dos_type);
  // The volume of partition, whose DOS type is dos_type; nullptr with problem set when its
  // root block is damaged or outside the image.
  static std::unique_ptr<FfsVolume> Mount(ImageSource& image, const AmigaPartition& partition,
                                          std::uint32_t dos_type, std::string& problem);

  amiga_ffs::VolumeShape shape_;
  amiga_ffs::BlockReader blocks_;
  amiga_ffs::HeaderReader headers_;
  amiga_ffs::DirectoryReader directories_;
  amiga_ffs::FileDataReader files_;
  std::string volume_name_;  // the root block's name, ISO-8859-1 bytes
  std::optional<std::uint64_t> blocks_used_;
};
