// The disk images of the device table, each read when it is first probed and kept for the
// run: its bytes, its partitions and the volumes that could be read. The formats a volume can
// have are given from outside; what is read here is the same for all of them.
#pragma once

#include <cstdint>
#include <functional>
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
  // Told of a problem of the image at target that is found after its probe, while its
  // volumes are read ("TARGET: gzip data ends early").
  using LateProblem = std::function<void(const std::string& target, const std::string& problem)>;

  // formats are tried in their order on every partition, as OpenVolume tries them.
  // A packed image is unpacked to at most packed_limit_bytes.
  explicit DiskImages(std::vector<VolumeOpener> formats,
                      std::uint64_t packed_limit_bytes = ImageSource::PackedLimitBytes)
      : formats_(std::move(formats)), packed_limit_bytes_(packed_limit_bytes) {}

  // Whether the target of a volume line is a disk image: a regular file (through symbolic
  // links, as the rest of a table's paths). Nothing of it is read.
  static bool IsImage(const std::string& target);
  // Looks at the target of a volume line and, when it is a disk image, reads it: the first
  // probe of a target opens it, and every later one gives the same answer, its problems
  // included. The problems name the target, and the partition where there are several.
  ImageProbe Probe(const std::string& target);
  // The volume of partition of the image at target, as Probe read it; nullptr when that
  // partition could not be read.
  VolumeReader* Volume(const std::string& target, int partition);
  void TellLateProblemsTo(LateProblem tell) { late_ = std::move(tell); }
  // The partition of the image at target as its table (or its boot block) describes it;
  // nullptr when Probe did not read that image or it has no such partition.
  const AmigaPartition* Partition(const std::string& target, int partition);

 private:
  struct Image {
    std::string path;
    std::unique_ptr<ImageSource> source;
    std::vector<AmigaPartition> partitions;
    std::vector<std::unique_ptr<VolumeReader>> volumes;  // by partition; null when unusable
    ImageProbe probe;
    bool probing = false;  // problems found now belong to the probe
  };

  Image* Find(const std::string& path);
  // Reads image as far as its probe needs; its problems go to image.probe.
  void Read(Image& image);
  void OpenVolumes(Image& image);
  void Damaged(Image& image, const std::string& problem);

  std::vector<VolumeOpener> formats_;
  std::uint64_t packed_limit_bytes_;
  std::vector<std::unique_ptr<Image>> images_;
  LateProblem late_;
};
