#include "host/images/disk_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/linux/volume_formats.h"
#include "tests/support/amiga_image_writer.h"
#include "tests/support/test_support.h"

namespace {

using brix_test::AmigaVolumeOptions;
using brix_test::AmigaVolumeWriter;
using brix_test::TempDir;
using brix_test::WriteImageFile;

// A floppy whose image goes on with zeros to 2 MiB: no partition table, so the image's size
// gives its geometry. Packed and unpacked past the limit, its size is not known, and the
// probe says so rather than look for a root block where a guessed size puts it.
TEST(DiskImages, AWholeImagePastThePackedLimitSaysSo) {
  AmigaVolumeOptions options;
  options.volume_name = "Long";
  AmigaVolumeWriter floppy(options);
  std::string bytes = floppy.Bytes();
  bytes.resize(std::size_t{2} << 20, '\0');
  const struct {
    std::uint64_t limit_bytes;
    const char* problem;
  } cases[] = {
      {std::uint64_t{1} << 20, "unpacks to more than 1 MiB, more than brix reads"},
      {ImageSource::PackedLimitBytes, "root block 2048: not a root block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit_bytes);
    TempDir dir;
    WriteImageFile(dir / "long.adz", bytes, true);
    DiskImages images(VolumeFormats(), c.limit_bytes);
    for (int probe = 0; probe < 2; ++probe) {  // the same answer for every line of it
      ImageProbe found = images.Probe(dir / "long.adz");
      EXPECT_TRUE(found.is_image);
      EXPECT_EQ(found.problems, std::vector<std::string>{dir / "long.adz: " + c.problem});
      for (const ImagePartitionNames& partition : found.partitions) EXPECT_FALSE(partition.usable);
    }
  }
}

}  // namespace
