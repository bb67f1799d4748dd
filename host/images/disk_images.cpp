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
  if (!whole_image) return "";
  // A geometry taken from the size a packed image records is of whole blocks.
  std::uint64_t recorded = source.RecordedSize();
  if (recorded != 0 && recorded == partitions.front().block_count * SectorBytes) return "";
  std::uint64_t size = source.Size();
  if (size % SectorBytes == 0) return "";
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

bool DiskImages::IsImage(const std::string& target) {
  struct stat st {};
  return stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ImageProbe DiskImages::Probe(const std::string& target) {
  if (!IsImage(target)) return {};
  Image* image = Find(target);
  if (image == nullptr) {
    images_.push_back(std::make_unique<Image>());
    image = images_.back().get();
    image->path = target;
    image->probe.is_image = true;
    image->probing = true;
    Read(*image);
    image->probing = false;
  }
  return image->probe;
}

void DiskImages::Damaged(Image& image, const std::string& problem) {
  std::string text = image.path + ": " + problem;
  if (image.probing) {
    image.probe.problems.push_back(std::move(text));
  } else if (late_) {
    late_(image.path, text);
  }
}

void DiskImages::Read(Image& image) {
  std::string problem;
  image.source = ImageSource::Open(image.path, problem, packed_limit_bytes_);
  if (image.source == nullptr) {
    image.probe.problems.push_back(image.path + ": " + problem);
    return;
  }
  image.source->ReportDamageTo(
      [this, &image](const std::string& damage) { Damaged(image, damage); });
  std::vector<std::string> notes;
  if (!ReadAmigaPartitions(*image.source, image.partitions, problem, &notes)) {
    image.probe.problems.push_back(image.path + ": " + problem);
    image.partitions.clear();
    return;
  }
  for (const std::string& note : notes) image.probe.problems.push_back(image.path + ": " + note);
  // Without a table, the geometry of an image cut at its largest size would be a guess.
  bool whole_image = image.partitions.size() == 1 && image.partitions.front().first_byte == 0 &&
                     image.partitions.front().drive_name.empty();
  problem = whole_image && image.source->CutAtLimit()
                ? std::string()
                : SizeProblem(*image.source, image.partitions);
  if (!problem.empty()) image.probe.problems.push_back(image.path + ": " + problem);
  if (!problem.empty() || (whole_image && image.source->CutAtLimit())) {
    image.partitions.clear();
    return;
  }
  OpenVolumes(image);
}

void DiskImages::OpenVolumes(Image& image) {
  bool several = image.partitions.size() > 1;
  std::string problem;
  for (const AmigaPartition& partition : image.partitions) {
    std::unique_ptr<VolumeReader> volume = OpenVolume(formats_, *image.source, partition, problem);
    ImagePartitionNames names;
    names.drive_name = partition.drive_name;
    names.usable = volume != nullptr;
    if (names.usable) {
      names.volume_name = volume->VolumeName();
    } else {
      std::string where = several ? "partition " + partition.drive_name + ": " : "";
      image.probe.problems.push_back(image.path + ": " + where + problem);
    }
    image.probe.partitions.push_back(std::move(names));
    image.volumes.push_back(std::move(volume));
  }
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
