// Fuzzes the OFS and FFS reader and the partition table: the input is the bytes of an image,
// whose every OFS or FFS volume is read and walked as fuzz/volume_walk.h says. An input that
// begins as gzip data does is written to a file and opened from there, so that it is
// unpacked as a packed image file is.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/volume_walk.h"
#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_volume.h"
#include "host/images/image_source.h"

namespace {

using brix_fuzz::Require;

// The image of the input: in memory, or a packed image file.
std::unique_ptr<ImageSource> ImageOf(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size < 2 || data[0] != 0x1F || data[1] != 0x8B) return ImageSource::FromBytes(bytes);
  static const std::string path = brix_fuzz::InFuzzDir("image.gz");
  brix_fuzz::WriteFile(path, bytes);
  std::string problem;
  auto image = ImageSource::Open(path, problem);
  Require(image != nullptr || !problem.empty());
  return image;
}

void ReadImage(ImageSource& image) {
  std::vector<AmigaPartition> partitions;
  std::string problem;
  if (!ReadAmigaPartitions(image, partitions, problem)) {
    Require(!problem.empty());
    return;
  }
  for (const AmigaPartition& partition : partitions) {
    auto volume = FfsVolume::Open(image, partition, problem);
    if (!volume) {
      Require(!problem.empty());
      continue;
    }
    Require(volume->BlocksUsed() <= volume->BlockCount());
    brix_fuzz::WalkVolume(*volume, volume->HasLongNames() ? 107 : 30);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int free_before = brix_fuzz::LowestFreeDescriptor();
  if (auto image = ImageOf(data, size)) ReadImage(*image);
  Require(brix_fuzz::LowestFreeDescriptor() == free_before);  // the image closed its files
  return 0;
}
