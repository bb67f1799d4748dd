// The benchmark's packer, end to end: a host folder packed into a hardfile of every format
// it writes, and the built command's report of that image: one line per directory, in
// post-order, with the files below it, as the folder holds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expected_report.h"
#include "tests/support/files.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// The lines of text, each with its newline.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? end : end + 1 - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(PackImage, PacksAFolderIntoEveryFormatThatTheCommandReads) {
  TempDir dir;
  WriteFile(dir / "Work/top", std::string(700, 't'));
  WriteFile(dir / "Work/Docs/a", std::string(1000, 'a'));
  WriteFile(dir / "Work/Docs/b", "");
  WriteFile(dir / "Work/Docs/Deep/c", std::string(3000, 'c'));
  // Each directory's line in post-order: its files, everything below it counted.
  const struct {
    std::int64_t files;
    std::string path;
  } expected[] = {{1, "Img:Docs/Deep"}, {3, "Img:Docs"}, {4, "Img:"}};
  for (const std::string format : {"ffs", "ofs", "dos7", "pfs3", "sfs"}) {
    SCOPED_TRACE(format);
    const std::string image = dir / (format + ".hdf");
    RunResult pack;
    ASSERT_TRUE(RunProgram(BRIX_PACK_IMAGE, {"--format", format, dir / "Work", image, "4096"},
                           60000, pack));
    EXPECT_EQ(pack.exit_code, 0) << pack.err;
    EXPECT_NE(pack.out.find("4096 blocks of 512 bytes"), std::string::npos) << pack.out;
    EXPECT_NE(pack.out.find("1 root, 2 directories, 4 files, 0 links"), std::string::npos)
        << pack.out;
    RunResult run = RunWithTable(dir, VolumeLine("Img", image), {"Img:"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(AfterBanner(run.out));
    ASSERT_EQ(lines.size(), std::size(expected)) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string head = Number(expected[i].files) + " File(s)";
      const std::string tail = " " + expected[i].path + "\n";
      EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
      EXPECT_TRUE(lines[i].size() > tail.size() &&
                  lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0)
          << lines[i];
    }
  }
}

TEST(PackImage, RefusesAnUnknownFormat) {
  TempDir dir;
  MakeDirs(dir / "Work");
  RunResult pack;
  ASSERT_TRUE(
      RunProgram(BRIX_PACK_IMAGE, {"--format", "hfs", dir / "Work", dir / "x.hdf"}, 60000, pack));
  EXPECT_EQ(pack.exit_code, 2);
  EXPECT_NE(pack.err.find("usage: brix_pack_image"), std::string::npos) << pack.err;
  EXPECT_FALSE(Exists(dir / "x.hdf"));
}

}  // namespace
}  // namespace brix_test
