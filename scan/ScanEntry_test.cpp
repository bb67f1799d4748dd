#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "host/output.h"
#include "host/process.h"
#include "scan/scan.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/expected_report.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_support.h"

namespace {

using brix_test::DirectoryLine;
using brix_test::FakePlatform;
using brix_test::FakeRun;
using brix_test::MakeChain;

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

// What a top-level scan counts, prints and says on standard error when one call fails.
// The top-level name is the subject of a diagnostic, and a directory whose listing fails;
// what else fails inside the walk stays silent.
TEST(ScanTopLevel, FailureTable) {
  const struct {
    const char* what;
    const char* top;
    void (*fail)(FakePlatform& fake);
    std::int64_t files, dirs, blocks;
    std::int32_t block_size;
    std::vector<Line> lines;
    const char* info_of;  // the lock whose volume Info was asked of; "" for none
    const char* err = "";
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
      {"the name does not exist",
       "Work:nothing",
       [](FakePlatform&) {},
       0,
       0,
       0,
       0,
       {},
       "",
       "brix: Work:nothing: no such file or directory\n"},
      {"the device is not known",
       "Nowhere:t",
       [](FakePlatform&) {},
       0,
       0,
       0,
       0,
       {},
       "",
       "brix: Nowhere:t: no such device in the device table\n"},
      {"the name is held exclusively",
       "Work:t",
       [](FakePlatform& fake) { fake.FailLock("Work:t"); },
       0,
       0,
       0,
       0,
       {},
       "",
       "brix: Work:t: in use\n"},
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
      {"ExNext fails after the first entry: what was counted stays, and it is said",
       "Work:t",
       [](FakePlatform& fake) { fake.FailExNextAfter("Work:t", 1); },
       2,
       3,
       8,
       WorkBlockSize,
       {{1, 3, "Work:t/a/b"}, {2, 7, "Work:t/a"}, {2, 8, "Work:t"}},
       "Work:",
       "brix: Work:t: permission denied\n"},
      {"ExNext fails at once: the directory counts itself, and it is said",
       "Work:t",
       [](FakePlatform& fake) { fake.FailExNextAfter("Work:t", 0); },
       0,
       1,
       1,
       WorkBlockSize,
       {{0, 1, "Work:t"}},
       "Work:",
       "brix: Work:t: permission denied\n"},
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
    const std::int64_t bytes = ScanTopLevel(&totals, row.top);
    FlushOutput();
    EXPECT_EQ(BlockSize, row.block_size);
    EXPECT_EQ(bytes, row.blocks * row.block_size);
    EXPECT_EQ(run.fake.err, row.err);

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

// Sets the depth limit of the scan for the length of a scope.
class ScopedDepthLimit {
 public:
  explicit ScopedDepthLimit(int limit) : saved_(ScanDepthLimit) { ScanDepthLimit = limit; }
  ~ScopedDepthLimit() { ScanDepthLimit = saved_; }
  ScopedDepthLimit(const ScopedDepthLimit&) = delete;
  ScopedDepthLimit& operator=(const ScopedDepthLimit&) = delete;

 private:
  int saved_;
};

// A directory as deep as the limit below the top-level entry is walked; one deeper counts
// itself only, like one that cannot be read.
TEST(ScanEntry, WalksDownToTheDepthLimitAndCountsOneLevelMore) {
  brix_test::TempDir dir;
  constexpr int depth = 4;  // t and 4 levels below it, the file in the last
  ASSERT_NO_FATAL_FAILURE(MakeChain(dir / "t", depth));
  struct Case {
    int limit;
    std::int64_t dirs;
    std::int64_t files;
  } cases[] = {{0, 2, 0}, {1, 3, 0}, {2, 4, 0}, {3, 5, 0}, {4, 5, 1}, {5, 5, 1}};
  brix_test::CapturedRun run;
  ASSERT_NE(HostBase, nullptr);
  BlockSize = 1;
  const std::string top = dir / "t";
  for (const Case& c : cases) {
    ScopedDepthLimit limit(c.limit);
    run.clear();
    UsageNode totals = {nullptr, nullptr, 0, 0, 0};
    ScanEntry(&totals, top.c_str());
    EXPECT_EQ(totals.dirs, c.dirs) << "limit " << c.limit;
    EXPECT_EQ(totals.files, c.files) << "limit " << c.limit;
    // Every directory counted gets its line.
    const std::string& out = run.out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.dirs) << "limit " << c.limit;
  }
}

// What the scan on a small stack had and saw.
std::size_t small_stack_bytes = 0;
int small_stack_chain = 0;
UsageNode small_stack_totals;
int small_stack_limit = -1;

// Makes a chain below argv[0] that would overflow the stack of this thread if it were
// walked to the bottom, at over 500 bytes a level, and scans it; 1 when the chain cannot be
// made. The chain is made for the stack the thread has, which can be larger than the one
// asked for: the C library gives a new thread the stack of one that has ended when that is
// not much larger.
int ScanOnTheStackHad(int, char** argv) {
  small_stack_bytes = StackBytesLeft();
  small_stack_chain = static_cast<int>(small_stack_bytes / 500) + 1;
  try {
    MakeChain(argv[0], small_stack_chain);
  } catch (const std::exception&) {
    return 1;
  }
  ScopedDepthLimit limit(ScanDepthFor(small_stack_bytes));
  small_stack_limit = ScanDepthLimit;
  small_stack_totals = {nullptr, nullptr, 0, 0, 0};
  ScanEntry(&small_stack_totals, argv[0]);
  return 0;
}

// The depth limit that ScanDepthFor gives a stack keeps a scan inside it, on a chain that
// would overflow the stack if it were walked to the bottom.
TEST(ScanEntry, TheDepthLimitForAStackKeepsTheScanInsideIt) {
  constexpr unsigned long stack_bytes = 384ul << 10;
  brix_test::TempDir dir;
  brix_test::ChainRemover remover(dir.path(), "t");
  brix_test::CapturedRun run;
  ASSERT_NE(HostBase, nullptr);
  BlockSize = 1;
  std::string top = dir / "t";
  char* argv[] = {top.data(), nullptr};
  ASSERT_EQ(RunWithStack(ScanOnTheStackHad, 1, argv, stack_bytes, 0), 0)
      << "cannot make the chain below " << top;
  ASSERT_GT(small_stack_limit, 100);
  ASSERT_LT(small_stack_limit, small_stack_chain);
  EXPECT_EQ(small_stack_totals.dirs, small_stack_limit + 2);
  EXPECT_EQ(small_stack_totals.files, 0);
}

// The address space left bounds the depth limit as the stack does: where it is plenty,
// the stack alone decides; where it is short, the limit is lower than the stack allows
// and shrinks with it.
TEST(ScanEntry, TheDepthLimitKeepsToTheAddressSpaceLeft) {
  constexpr std::size_t stack = 64ul << 20;
  const int stack_only = ScanDepthFor(stack);
  ASSERT_GT(stack_only, 50000);
  EXPECT_EQ(ScanDepthFor(stack, SIZE_MAX), stack_only);
  EXPECT_EQ(ScanDepthFor(stack, std::size_t{1} << 40), stack_only);
  const int short_of_memory = ScanDepthFor(stack, 32ul << 20);
  EXPECT_GT(short_of_memory, 1000);
  EXPECT_LT(short_of_memory, stack_only);
  EXPECT_LT(ScanDepthFor(stack, 8ul << 20), short_of_memory);
  EXPECT_EQ(ScanDepthFor(stack, 0), 0);
}

}  // namespace
