// PFS3 images as volumes, end to end: a volume made by the test-side writer, bare and as the
// partition of a Rigid Disk Block, named in a device table of the test's own, the built
// command run over it, and its report compared byte for byte with lines worked out here.
// A PFS3 volume gives 512 bytes a block, and a file's blocks are its sectors, counted as
// the command counts the blocks of any file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/expected_report.h"
#include "tests/support/files.h"
#include "tests/support/pfs3_image_writer.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

constexpr std::int64_t kPfs3Block = 512;

// A volume with files in the root and in a directory, an empty directory below it and
// links of both kinds; the lines of its report as name (a device name with its ":").
std::string Pfs3Tree(Pfs3VolumeWriter& volume, const std::string& name) {
  volume.AddFile("readme", 1000);                 // 2 sectors, and a header: 3 blocks
  volume.AddDir("Docs");                          // 1 block
  volume.AddFile("Docs/big", 5000);               // 10 sectors: 11 blocks
  volume.AddFile("Docs/empty", 0);                // 1 block
  volume.AddDir("Docs/Old");                      // 1 block, no file
  volume.AddSoftLink("Docs/latest", "Docs/big");  // a link: 1 file, 1 block
  volume.AddHardLink("hard", "readme");           // a link: 1 file, 1 block
  // Entries are listed in the order they were made: Old's line, then Docs', then the root's.
  return DirectoryLine(0, 1 * kPfs3Block, name + "Docs/Old") +
         DirectoryLine(3, (1 + 11 + 1 + 1 + 1) * kPfs3Block, name + "Docs") +
         DirectoryLine(5, (1 + 3 + 15 + 1) * kPfs3Block, name);
}

TEST(Pfs3ImageVolumes, ABareImageAndAPartitionGiveTheExactReport) {
  TempDir dir;
  Pfs3VolumeWriter bare{Pfs3VolumeOptions{}};
  std::string bare_report = Pfs3Tree(bare, "Img:");
  WriteImageFile(dir / "pfs3.hdf", bare.Bytes());

  Pfs3VolumeOptions partition;
  partition.block_count = Pfs3PartitionBlocks;
  partition.reserved_blocks = 40;
  Pfs3VolumeWriter inside(partition);
  std::string disk_report = Pfs3Tree(inside, "Img:");
  WriteImageFile(dir / "disk.hdf", Pfs3DiskImage(inside, DosTypeOf("PFS\3")));

  for (const auto& [file, report] :
       {std::pair{"pfs3.hdf", bare_report}, std::pair{"disk.hdf", disk_report}}) {
    SCOPED_TRACE(file);
    RunResult run = RunWithTable(dir, VolumeLine("Img", dir / file), {"Img:"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), report);
  }
}

// The deldir, named on the command line, is walked as a directory of its deleted files:
// each a file of its sectors and a header block, the deldir itself one block.
TEST(Pfs3ImageVolumes, TheDeldirGivesTheReportOfItsDeletedFiles) {
  TempDir dir;
  Pfs3VolumeOptions options;
  options.deldir_blocks = 2;
  Pfs3VolumeWriter volume(options);
  Pfs3Tree(volume, "Img:");
  volume.AddDeleted(0, "old.txt", 1000);                   // 2 sectors: 3 blocks
  volume.AddDeleted(1, "averylongfilename.doc", 1100, 1);  // 3 sectors: 4 blocks
  volume.AddDeleted(5, "empty", 0);                        // 1 block
  volume.AddDeleted(33, "second", 2000);                   // 4 sectors: 5 blocks
  std::uint32_t taken = volume.AddDeleted(34, "retaken", 600);
  volume.TakeSector(volume.FirstSector(taken));  // no longer whole: not listed
  WriteImageFile(dir / "pfs3.hdf", volume.Bytes());
  RunResult run = RunWithTable(dir, VolumeLine("Img", dir / "pfs3.hdf"), {"Img:.DELDIR"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(AfterBanner(run.out),
            DirectoryLine(4, (3 + 4 + 1 + 5 + 1) * kPfs3Block, "Img:.DELDIR"));
}

}  // namespace
}  // namespace brix_test
