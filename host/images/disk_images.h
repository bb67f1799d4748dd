// The disk images of the device table, opened once when the table is read and kept for the
// run: each image's bytes, its partitions and the volumes that could be read. The formats a
// volume can have are given from outside; what is read here is the same for all of them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/images/amiga_partitions.h"
#include "host/images/image_source.h"
#include "host/images/volume_reader.h"
#include "host/tables/device_table.h"

class DiskImages {
 public:
  // formats are tried in their order on every partition, as OpenVolume tries them.
  explicit DiskImages(std::vector<VolumeOpener> formats) : formats_(std::move(formats)) {}

  // Looks at the target of a volume line: a disk image when it is a regular file (through
  // symbolic links, as the rest of a table's paths), which is then opened and read. The
  // problems name the target, and the partition where there are several.
  ImageProbe Probe(const std::string& target);
  // The volume of partition of the image at target, as Probe read it; nullptr when that
  // partition could not be read.
  VolumeReader* Volume(const std::string& target, int partition);
  // The partition of the image at target as its table (or its boot block) describes it;
  // nullptr when Probe did not read that image or it has no such partition.
  const AmigaPartition* Partition(const std::string& target, int partition);

 private:
  struct Image {
    std::string path;
    std::unique_ptr<ImageSource> source;
    std::vector<AmigaPartition> partitions;
    std::vector<std::unique_ptr<VolumeReader>> volumes;  // by partition; null when unusable
  };

  Image* Find(const std::string& path);

  std::vector<VolumeOpener> formats_;
  std::vector<std::unique_ptr<Image>> images_;
};
