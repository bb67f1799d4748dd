// One PFS3 volume of a disk image, read-only: the root block and its extension, the
// reserved area's index, anode and directory blocks, and the data of files. PFS3 has no
// block checksums, so every block is checked by its id and sequence number and every block
// number against the reserved area or the partition; a damaged block is as if the object
// it holds were not there. The ids of its entries are their anode numbers; those of the deldir
// and its deleted files lie beyond every anode number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/images/amiga_partitions.h"
#include "host/images/pfs3/pfs3_deldir.h"
#include "host/images/pfs3/pfs3_directory.h"
#include "host/images/pfs3/pfs3_reserved.h"
#include "host/images/volume_reader.h"

class ImageSource;

class Pfs3Volume : public VolumeReader {
 public:
  // Opens as a format of the list: the partition is PFS3's when its boot block says PFS\1
  // or PFS\2 and its root block (sector 2) carries the same type. It is read when the root
  // block is sound: hard-disk mode, reserved blocks of 1, 2 or 4 KiB that lie inside the partition,
  // an extension where the options ask for one.
  static VolumeOpening Try(ImageSource& image, const AmigaPartition& partition);

  Pfs3Volume(const Pfs3Volume&) = delete;
  Pfs3Volume& operator=(const Pfs3Volume&) = delete;
  ~Pfs3Volume() override;

  const std::string& VolumeName() const override { return volume_name_; }
  bool Root(VolumeEntry& root) override;
  std::unique_ptr<EntryCursor> ListDirectory(const VolumeEntry& dir) override;
  bool FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) override;
  bool SameName(std::string_view a, std::string_view b) const override;
  bool ParentOf(const VolumeEntry& entry, VolumeEntry& parent) override;
  bool FollowLink(const VolumeEntry& link, VolumeEntry& object) override;
  bool ReadSoftLink(const VolumeEntry& link, std::string& target) override;
  long ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                std::size_t length) override;
  // As the handler counts them: sectors past the reserved area less those always kept
  // free, used the rest of those less the free ones; the type is DOS\3, as the handler
  // tells it.
  VolumeFigures Figures() override;
  std::uint64_t BlockCount() const override { return area_.Geometry().sector_count; }

  // The longest name the volume holds: one byte less than its name size.
  std::uint32_t NameLimit() const { return name_size_ - 1; }

 private:
  Pfs3Volume(ImageSource& image, const amiga_pfs3::VolumeGeometry& geometry,
             amiga_pfs3::ReservedBlock root, amiga_pfs3::ReservedBlock extension,
             std::uint32_t name_size);
  // The volume of partition, whose boot and root blocks agree on PFS3; nullptr with problem
  // set when its root block or extension is damaged.
  static std::unique_ptr<Pfs3Volume> Mount(ImageSource& image, const AmigaPartition& partition,
                                           std::string& problem);
  // Copies length bytes of the file at byte offset into out, anode by anode; the bytes
  // copied, fewer where the chain ends or is damaged.
  std::size_t CopyData(std::uint32_t first_anode, std::uint64_t offset, unsigned char* out,
                       std::size_t length);
  // Reads a file of size_bytes from its first anode, as ReadFile reads.
  long ReadRun(std::uint32_t first_anode, std::uint64_t size_bytes, std::uint64_t offset,
               unsigned char* out, std::size_t length);
  // Reads a rollover file as the handler gives it from its start: the bytes it shows, from
  // the roll pointer on round its ring.
  long ReadRollover(const VolumeEntry& file, std::uint64_t offset, unsigned char* out,
                    std::size_t length);

  std::uint32_t name_size_;
  amiga_pfs3::ReservedArea area_;
  amiga_pfs3::DirectoryReader directories_;
  amiga_pfs3::Deldir deldir_;
  std::string volume_name_;  // the root block's name, ISO-8859-1 bytes
};
