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

// Bytes that do not pack, so that a place in the packed data is one in the image.
std::string NoiseBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// A packed floppy is unpacked as far as its root block when the size it records puts one
// there: damage in the file past it is not met by the probe. When the record is wrong, the
// image is unpacked whole to learn its size, and the damage is met and said.
TEST(DiskImages, APackedWholeImageIsUnpackedAsFarAsItsRootBlock) {
  AmigaVolumeOptions options;
  options.volume_name = "Noise";
  AmigaVolumeWriter floppy(options);
  floppy.AddFileBytes("noise", NoiseBytes(400 * 1024));  // its blocks follow the root block
  TempDir dir;
  WriteImageFile(dir / "plain.adz", floppy.Bytes(), true);
  std::string packed = brix_test::ReadFile(dir / "plain.adz");
  // Damage in the noise, well past the root block's half of the floppy.
  for (std::size_t i = packed.size() * 9 / 10; i < packed.size() * 9 / 10 + 64; ++i)
    packed[i] = '\xFF';
  std::string wrong_record = packed;
  wrong_record[packed.size() - 2] ^= 1;
  const struct {
    const char* what;
    std::string file;
    const char* first_problem;  // "" when there is none
  } cases[] = {
      {"its size recorded", packed, ""},
      // Unpacked whole, it may also turn out to be no whole number of blocks.
      {"a wrong size recorded", wrong_record, "damaged gzip data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteImageFile(dir / "floppy.adz", c.file);
    DiskImages images(VolumeFormats());
    ImageProbe found = images.Probe(dir / "floppy.adz");
    if (*c.first_problem != '\0') {
      ASSERT_FALSE(found.problems.empty());
      EXPECT_EQ(found.problems.front(), dir / "floppy.adz: " + c.first_problem);
      continue;
    }
    EXPECT_EQ(found.problems, std::vector<std::string>{});
    ASSERT_EQ(found.partitions.size(), 1u);
    EXPECT_TRUE(found.partitions[0].usable);
    EXPECT_EQ(found.partitions[0].volume_name, "Noise");
  }
}

}  // namespace
