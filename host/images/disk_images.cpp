#include "host/images/disk_images.h"

#include <sys/stat.h>

namespace {

constexpr std::uint64_t SectorBytes = 512;

// Without a partition table the whole image is one volume whose size is its geometry: the
// root block's place follows from the number of blocks. A size that is no whole number of
// blocks was written by no disk and no imaging tool, so such a file is taken for no image
// rather than read at a guessed geometry, unless it is a floppy image cut short, whose
// geometry is the floppy's. "" when the size is sound or a table gives the geometry.
std::string SizeProblem(ImageSource& source, const std::vector<AmigaPartition>& partitions) {
  bool whole_image = partitions.size() == 1 && partitions.front().drive_name.empty() &&
                     partitions.front().first_byte == 0;
  std::uint64_t size = source.Size();
  if (!whole_image || size % SectorBytes == 0) return "";
  if (partitions.front().block_count > size / SectorBytes) return "";  // a floppy cut short
  return "size of " + std::to_string(size) + " bytes is not a whole number of " +
         std::to_string(SectorBytes) + "-byte blocks";
}

}  // namespace

DiskImages::Image* DiskImages::Find(const std::string& path) {
  for (const auto& image : images_)
    if (image->path == path) return image.get();
  return nullptr;
}

ImageProbe DiskImages::Probe(const std::string& target) {
  ImageProbe probe;
  struct stat st {};
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return probe;
  probe.is_image = true;
  Image* image = Find(target);
  if (image == nullptr) {
    auto opened = std::make_unique<Image>();
    opened->path = target;
    std::string problem;
    opened->source = ImageSource::Open(target, problem);
    if (opened->source == nullptr) {
      probe.problems.push_back(target + ": " + problem);
      return probe;
    }
    if (!ReadAmigaPartitions(*opened->source, opened->partitions, problem)) {
      probe.problems.push_back(target + ": " + problem);
      return probe;
    }
    problem = SizeProblem(*opened->source, opened->partitions);
    if (!problem.empty()) {
      probe.problems.push_back(target + ": " + problem);
      return probe;
    }
    bool several = opened->partitions.size() > 1;
    for (const AmigaPartition& partition : opened->partitions) {
      std::unique_ptr<VolumeReader> volume =
          OpenVolume(formats_, *opened->source, partition, problem);
      if (volume == nullptr) {
        std::string where = several ? "partition " + partition.drive_name + ": " : "";
        probe.problems.push_back(target + ": " + where + problem);
      }
      opened->volumes.push_back(std::move(volume));
    }
    images_.push_back(std::move(opened));
    image = images_.back().get();
  }
  for (std::size_t i = 0; i < image->partitions.size(); ++i) {
    ImagePartitionNames names;
    names.drive_name = image->partitions[i].drive_name;
    names.usable = image->volumes[i] != nullptr;
    if (names.usable) names.volume_name = image->volumes[i]->VolumeName();
    probe.partitions.push_back(std::move(names));
  }
  return probe;
}

VolumeReader* DiskImages::Volume(const std::string& target, int partition) {
  Image* image = Find(target);
  if (image == nullptr || partition < 0 ||
      static_cast<std::size_t>(partition) >= image->volumes.size())
    return nullptr;
  return image->volumes[static_cast<std::size_t>(partition)].get();
}

const AmigaPartition* DiskImages::Partition(const std::string& target, int partition) {
  Image* image = Find(target);
  if (image == nullptr || partition < 0 ||
      static_cast<std::size_t>(partition) >= image->partitions.size())
    return nullptr;
  return &image->partitions[static_cast<std::size_t>(partition)];
}
