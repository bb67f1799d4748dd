#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/output.h"
#include "scan/scan.h"
#include "tests/support/expected_report.h"
#include "tests/support/fake_platform.h"

namespace {

using brix_test::DirectoryLine;
using brix_test::FakePlatform;
using brix_test::FakeRun;

constexpr LONG WorkBlockSize = 512;

// Work:t holds a (a file f of 1000 bytes and a directory b with a file g of 100 bytes),
// the empty directory c, a file h of 50 bytes and a soft link s to a, in this order of
// ExNext. With blocks of 512 bytes f counts 3 blocks, g and h 2 each, the link 1.
void MakeTree(FakePlatform& fake) {
  fake.AddVolume("Work:", WorkBlockSize);
  fake.AddFile("Work:t/a/f", 1000);
  fake.AddFile("Work:t/a/b/g", 100);
  fake.AddDir("Work:t/c");
  fake.AddFile("Work:t/h", 50);
  fake.AddSoftLink("Work:t/s", "Work:t/a");
}

// The walk makes each directory current for its length and sets the one before back,
// also where it meets a link to a directory, which it does not enter.
TEST(ScanEntry, SetsEveryCurrentDirectoryBack) {
  FakeRun run;
  MakeTree(run.fake);
  UsageNode totals = {nullptr, nullptr, 0, 0, 0};
  BlockSize = WorkBlockSize;
  ScanEntry(&totals, "Work:t");

  EXPECT_EQ(run.fake.Names("CurrentDir"),
            (std::vector<std::string>{"Work:t", "Work:t/a", "Work:t/a/b", "Work:t/a", "Work:t",
                                      "Work:t/c", "Work:t", "Work:"}));
  EXPECT_EQ(run.fake.current_dir(), 0u);
  EXPECT_EQ(run.fake.misuse(), std::vector<std::string>{});
}

struct Line {
  std::int64_t files;
  std::int64_t blocks;
  const char* path;
};

// What a top-level scan counts and prints when one call fails. Each row scans a top-level
// name as both callers do: BlockSize from VolumeBlockSize of the name, then ScanEntry.
TEST(ScanEntry, FailureTable) {
  const struct {
    const char* what;
    const char* top;
    void (*fail)(FakePlatform& fake);
    std::int64_t files, dirs, blocks;
    std::int32_t block_size;
    std::vector<Line> lines;
    const char* info_of;  // the lock whose volume Info was asked of; "" for none
  } rows[] = {
      {"no failure",
       "Work:t",
       [](FakePlatform&) {},
       4,
       4,
       12,
       WorkBlockSize,
       {{1, 3, "Work:t/a/b"}, {2, 7, "Work:t/a"}, {0, 1, "Work:t/c"}, {4, 12, "Work:t"}},
       "Work:"},
      {"the name does not exist", "Work:nothing", [](FakePlatform&) {}, 0, 0, 0, 0, {}, ""},
      {"the name is held exclusively",
       "Work:t",
       [](FakePlatform& fake) { fake.FailLock("Work:t"); },
       0,
       0,
       0,
       0,
       {},
       ""},
      {"Examine of the name fails",
       "Work:t",
       [](FakePlatform& fake) { fake.FailExamine("Work:t"); },
       0,
       0,
       0,
       WorkBlockSize,
       {},
       "Work:"},
      {"Examine of a file in the walk fails: it counts nothing",
       "Work:t",
       [](FakePlatform& fake) { fake.FailExamine("Work:t/a/f"); },
       3,
       4,
       9,
       WorkBlockSize,
       {{1, 3, "Work:t/a/b"}, {1, 4, "Work:t/a"}, {0, 1, "Work:t/c"}, {3, 9, "Work:t"}},
       "Work:"},
      {"ExNext fails after the first entry: what was counted stays",
       "Work:t",
       [](FakePlatform& fake) { fake.FailExNextAfter("Work:t", 1); },
       2,
       3,
       8,
       WorkBlockSize,
       {{1, 3, "Work:t/a/b"}, {2, 7, "Work:t/a"}, {2, 8, "Work:t"}},
       "Work:"},
      {"ExNext fails at once: the directory counts itself",
       "Work:t",
       [](FakePlatform& fake) { fake.FailExNextAfter("Work:t", 0); },
       0,
       1,
       1,
       WorkBlockSize,
       {{0, 1, "Work:t"}},
       "Work:"},
      {"a file delivered by ExNext cannot be locked: not counted at all",
       "Work:t",
       [](FakePlatform& fake) { fake.FailLock("Work:t/h"); },
       3,
       4,
       10,
       WorkBlockSize,
       {{1, 3, "Work:t/a/b"}, {2, 7, "Work:t/a"}, {0, 1, "Work:t/c"}, {3, 10, "Work:t"}},
       "Work:"},
      {"a directory delivered by ExNext cannot be locked: nothing of it counts",
       "Work:t",
       [](FakePlatform& fake) { fake.FailLock("Work:t/a"); },
       2,
       2,
       5,
       WorkBlockSize,
       {{0, 1, "Work:t/c"}, {2, 5, "Work:t"}},
       "Work:"},
      {"ParentDir fails before the root: Info of the highest lock reached",
       "Work:t/a",
       [](FakePlatform& fake) { fake.FailParentDir("Work:t"); },
       2,
       2,
       7,
       WorkBlockSize,
       {{1, 3, "Work:t/a/b"}, {2, 7, "Work:t/a"}},
       "Work:t"},
      {"Info fails: block size 0, sizes of 0 bytes",
       "Work:t",
       [](FakePlatform& fake) { fake.FailInfo(); },
       4,
       4,
       12,
       0,
       {{1, 3, "Work:t/a/b"}, {2, 7, "Work:t/a"}, {0, 1, "Work:t/c"}, {4, 12, "Work:t"}},
       "Work:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeRun run;
    MakeTree(run.fake);
    row.fail(run.fake);

    UsageNode totals = {nullptr, nullptr, 0, 0, 0};
    BlockSize = VolumeBlockSize(row.top);
    EXPECT_EQ(BlockSize, row.block_size);
    ScanEntry(&totals, row.top);
    FlushOutput();

    EXPECT_EQ(totals.files, row.files);
    EXPECT_EQ(totals.dirs, row.dirs);
    EXPECT_EQ(totals.blocks, row.blocks);
    std::string lines;
    for (const Line& line : row.lines)
      lines += DirectoryLine(line.files, line.blocks * row.block_size, line.path);
    EXPECT_EQ(run.fake.out, lines);
    const std::vector<std::string> info_of = run.fake.Names("Info");
    EXPECT_EQ(info_of, *row.info_of == '\0' ? std::vector<std::string>{}
                                            : std::vector<std::string>{row.info_of});
    EXPECT_EQ(run.fake.OutstandingLocks(), 0);
    EXPECT_EQ(run.fake.current_dir(), 0u);
    EXPECT_EQ(run.fake.misuse(), std::vector<std::string>{});
  }
}

}  // namespace
