// End-to-end tests of trees deeper than the descriptors a run may hold: each level of a
// walk holds its directory, and past what the limit lets the walks keep, the oldest give
// theirs up and are opened again when needed. Nothing may be lost to that, with one thread
// or with the helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// The one-thread walk, and the threads a run takes when nothing sets them.
struct Threads {
  const char* label;
  const char* setting;  // of BRIX_THREADS; nullptr: not set
};
constexpr Threads kThreads[] = {{"one thread", "1"}, {"the default threads", nullptr}};

class DeepTreeTest : public ::testing::Test {
 protected:
  RunOptions Options(const Threads& threads, long open_files) {
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_)}};
    if (threads.setting != nullptr)
      options.env.emplace_back("BRIX_THREADS", threads.setting);
    else
      options.unset.emplace_back("BRIX_THREADS");
    options.open_files = open_files;
    return options;
  }

  std::int64_t Block() const { return HostBlockSize(work_.path()); }

  TempDir env_;
  TempDir work_;
};

// The deepest tree that is walked whole: 100,000 directories below the argument, the
// deepest of them walked, under a limit of 64 descriptors. Its directory lines run to
// some 400 MB, so the summary, exact to the kilobyte, tells what was counted.
TEST_F(DeepTreeTest, AChainOf100000LevelsIsCountedWholeUnderALimitOf64Descriptors) {
  // Under ThreadSanitizer, whose runs of such a chain take minutes, a chain of 20,000
  // levels stands in: still far more levels than descriptors, the same budget at work.
  constexpr std::int64_t kDepth = kUnderThreadSanitizer ? 20000 : 100000;
  ChainRemover remover(work_.path(), "x");
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "x", kDepth));
  MakeDirs(work_ / "e");
  // x and its kDepth directories, each of one block, the file of one block at the bottom,
  // and e.
  const std::int64_t dirs = kDepth + 2;
  const std::string tail = DirectoryLine(1, (kDepth + 2) * Block(), "x") +
                           DirectoryLine(0, Block(), "e") +
                           SummaryLine(dirs, 1, (dirs + 1) * Block());
  for (const Threads& threads : kThreads) {
    SCOPED_TRACE(threads.label);
    RunOptions options = Options(threads, 64);
    options.keep_stdout_tail = 1 << 16;
    options.timeout_ms = kDeepChainRunTimeoutMs;
    const RunResult run = RunBrix({"x", "e"}, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  }
}

// A tree whose every level holds files and a side directory, some of them a hard link:
// under 20 descriptors, levels are left and opened again on the way down and
// back up, and the report is the one a run of many descriptors gives, byte for byte.
TEST_F(DeepTreeTest, ATreeOfFilesAtEveryLevelLosesNothingUnderALimitOf20Descriptors) {
  constexpr int kLevels = 60;
  std::string level = work_ / "t";
  std::int64_t files = 0;
  std::int64_t blocks = 0;
  for (int i = 0; i < kLevels; ++i) {
    MakeSizedFile(level + "/f", (i % 4) * Block());
    MakeSizedFile(level + "/side/g", Block());
    MakeDirs(level + "/side/empty");
    files += 2;
    blocks += FileBlocks(i % 4) + 1 + FileBlocks(1) + 1 + 1;  // level, f, side, g, empty
    if (i % 10 == 9) {
      // Whichever of the two names the walk meets first is the file, the other a link of
      // one block.
      ASSERT_EQ(link((level + "/f").c_str(), (level + "/side/again").c_str()), 0);
      files += 1;
      blocks += 1;
    }
    level += "/d";
  }
  MakeDirs(level);
  blocks += 1;

  const RunResult wide = RunBrix({"t"}, Options(kThreads[0], 0));
  ASSERT_EQ(wide.exit_code, 0);
  ASSERT_EQ(wide.err, "");
  const std::string top = DirectoryLine(files, blocks * Block(), "t");
  ASSERT_GE(wide.out.size(), top.size());
  ASSERT_EQ(wide.out.substr(wide.out.size() - top.size()), top);
  for (const Threads& threads : kThreads) {
    SCOPED_TRACE(threads.label);
    const RunResult run = RunBrix({"t"}, Options(threads, 20));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, wide.out);
  }
}

}  // namespace
}  // namespace brix_test
