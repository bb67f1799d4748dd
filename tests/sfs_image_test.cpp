// SFS images end to end: volumes made by the test-side SFS writer, bare and in a partition
// of a Rigid Disk Block, named in a device table of the test's own, and the built command's
// report compared byte for byte with lines worked out here from what each volume holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/expected_report.h"
#include "tests/support/sfs_image_writer.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// A volume of count blocks of 512 bytes with a file of 2 blocks, a directory with a file of
// 2 blocks, a soft link and the hidden recycled directory.
std::string Volume(std::uint32_t count) {
  SfsVolumeOptions options;
  options.block_count = count;
  options.volume_name = "Smart";
  SfsVolumeWriter writer(options);
  writer.AddFile("a", std::string(600, 'a'));
  writer.AddDirectory("d");
  writer.AddFile("d/f", std::string(513, 'f'));
  writer.AddSoftLink("l", "a");
  return writer.Bytes();
}

TEST(SfsImages, ReportBareAndPartitionedVolumes) {
  TempDir dir;
  WriteImageFile(dir / "bare.hdf", Volume(2048));
  WriteImageFile(dir / "disk.hdf", SfsInRigidDisk(Volume(RdbPartitionBlocks())));
  // The walk counts a file's data blocks and one more, as for a header; a link is one file
  // of one block. d: itself and f; the root: itself, a, d and the link.
  const std::string report =
      DirectoryLine(1, (1 + 3) * 512, "Img:d") + DirectoryLine(3, (1 + 3 + 4 + 1) * 512, "Img:");
  for (const char* file : {"bare.hdf", "disk.hdf"}) {
    SCOPED_TRACE(file);
    RunResult run = RunWithTable(dir, VolumeLine("Img", dir / file), {"Img:"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), report);
  }
}

}  // namespace
}  // namespace brix_test
