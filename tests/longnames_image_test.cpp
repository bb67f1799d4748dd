// Long-name volumes (DOS\6, DOS\7) end to end: images made by the test-side writer, bare and
// in a partition table, named in a device table, and the built command's report compared
// byte for byte with lines worked out here. Names past 30 bytes print whole; a comment in a
// comment block weighs nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

const std::string kDir = "A directory with a name past thirty bytes";
const std::string kLongest(107, 'f');

struct Line {
  std::int64_t files;
  std::int64_t blocks;
  std::string path;
};

std::string Lines(const std::vector<Line>& lines, std::int64_t block_bytes) {
  std::string text;
  for (const Line& line : lines)
    text += DirectoryLine(line.files, line.blocks * block_bytes, line.path);
  return text;
}

AmigaVolumeOptions LongNames(bool fast) {
  AmigaVolumeOptions options;
  options.fast_file_system = fast;
  options.long_names = true;
  options.volume_name = "Long";
  return options;
}

// Fills writer with a directory of a long name holding a file of the longest name, whose
// comment needs a block of its own, a small file and a hard link; the report of the volume
// as name (a device name with its ":"), whose data blocks hold data_bytes each.
std::string FillAndReport(AmigaVolumeWriter& writer, const std::string& name,
                          std::int64_t data_bytes) {
  EXPECT_NE(writer.AddFile(kDir + "/" + kLongest, 1000), 0u);
  EXPECT_TRUE(writer.SetComment(kDir + "/" + kLongest, std::string(79, 'c')));
  EXPECT_NE(writer.CommentBlock(kDir + "/" + kLongest), 0u);
  EXPECT_NE(writer.AddFile("short", 3), 0u);  // 1 data block: 2 blocks
  EXPECT_NE(
      writer.AddHardLink("A hard link to the file of the longest name", kDir + "/" + kLongest),
      0u);  // a link: 1 file, 1 block
  const std::int64_t file_blocks = 1 + (1000 + data_bytes - 1) / data_bytes;
  return Lines({{1, 1 + file_blocks, name + kDir}, {3, 1 + (1 + file_blocks) + 2 + 1, name}},
               data_bytes);
}

TEST(LongNameImages, ATableLineOnAFloppyOfEitherTypeGivesItsReport) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "DOS\\7" : "DOS\\6");
    TempDir dir;
    AmigaVolumeWriter writer(LongNames(fast));
    const std::string report = FillAndReport(writer, "Img:", fast ? 512 : 488);
    WriteImageFile(dir / "long.adf", writer.Bytes());
    RunResult run = RunWithTable(dir, VolumeLine("Img", dir / "long.adf"), {"Img:"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), report);
  }
}

TEST(LongNameImages, APartitionOfAHardDiskIsReachedByItsDriveAndVolumeName) {
  TempDir dir;
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions dh0;
  dh0.drive_name = "DH0";
  dh0.sectors_per_block = 2;
  dh0.dos_type = DosTypeOf("DOS\6");
  AmigaVolumeWriter& writer = disk.AddPartition(dh0, LongNames(false));
  const std::int64_t data_bytes = 1024 - 24;
  const std::string drive_report = FillAndReport(writer, "DH0:", data_bytes);
  WriteImageFile(dir / "disk.hdf", disk.Bytes());
  RunResult run = RunWithTable(dir, VolumeLine("Hd", dir / "disk.hdf"), {"DH0:", "Long:"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  const std::int64_t file_blocks = 1 + 1;  // 1000 bytes fit in one data block
  EXPECT_EQ(
      AfterBanner(run.out),
      drive_report +
          Lines({{1, 1 + file_blocks, "Long:" + kDir}, {3, 1 + (1 + file_blocks) + 2 + 1, "Long:"}},
                data_bytes) +
          SummaryLine(2 * 2, 2 * 3, 2 * (1 + (1 + file_blocks) + 2 + 1) * data_bytes));
}

}  // namespace
}  // namespace brix_test
