// End-to-end tests of the parallel scan: the host layer may read directories ahead of the
// walk on helper threads (BRIX_THREADS sets how many threads a run uses, 1 being the walk
// alone), but the report must stay the one-thread walk's, byte for byte. Each tree is
// scanned at several thread counts and the runs are compared with the one-thread run;
// other cases change the tree while a parallel scan runs, hold the scan to few
// descriptors, or break it with Ctrl-C.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// The thread counts every report is compared at, the one-thread walk first.
constexpr int kThreadCounts[] = {1, 2, 8};

RunOptions WithThreads(RunOptions options, int threads) {
  options.env.emplace_back("BRIX_THREADS", std::to_string(threads));
  return options;
}

// The offset of the first byte where a and b differ.
std::size_t FirstDifference(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Runs args at every thread count and expects each run's standard output, standard error
// and exit code to be exactly those of the one-thread run; gives the one-thread run.
RunResult ExpectSameAtEveryThreadCount(const std::vector<std::string>& args,
                                       const RunOptions& options) {
  const RunResult walk = RunBrix(args, WithThreads(options, kThreadCounts[0]));
  for (const int threads : kThreadCounts) {
    if (threads == kThreadCounts[0]) continue;
    SCOPED_TRACE("BRIX_THREADS=" + std::to_string(threads));
    const RunResult run = RunBrix(args, WithThreads(options, threads));
    EXPECT_EQ(run.exit_code, walk.exit_code);
    EXPECT_EQ(run.err, walk.err);
    // The reports can run to megabytes: a failure shows where they part, not all of them.
    const std::size_t at = FirstDifference(run.out, walk.out);
    const std::size_t from = at < 200 ? 0 : at - 200;
    EXPECT_TRUE(run.out == walk.out)
        << "the reports differ (" << run.out.size() << " bytes against " << walk.out.size()
        << "), first at byte " << at << "\nthis run from byte " << from << ":\n"
        << run.out.substr(from, 400) << "\nthe one-thread run:\n"
        << walk.out.substr(from, 400);
  }
  return walk;
}

// The path at the end of a directory line: what follows the size field.
std::string_view PathOfLine(std::string_view line) {
  for (const std::string_view unit : {" B  ", " Kb ", " Mb "}) {
    const std::size_t at = line.find(unit);
    if (at != std::string_view::npos) return line.substr(at + unit.size());
  }
  return line;
}

void MakeEmptyFiles(const std::string& dir, int count, const std::string& prefix = "f") {
  MakeDirs(dir);
  for (int i = 0; i < count; ++i) WriteFile(dir + "/" + prefix + std::to_string(i), "");
}

class ParallelReportTest : public ::testing::Test {
 protected:
  RunOptions Options(const std::string& devices = "") {
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_, devices)}};
    return options;
  }

  // Compares the runs of args at every thread count, and expects the one-thread run to
  // have ended normally with a report and the diagnostics err, so that two failing runs
  // never pass for equal.
  void Check(const std::vector<std::string>& args, const RunOptions& options,
             const std::string& err = "") {
    const RunResult walk = ExpectSameAtEveryThreadCount(args, options);
    EXPECT_EQ(walk.exit_code, 0);
    EXPECT_EQ(walk.err, err);
    EXPECT_NE(AfterBanner(walk.out), "") << "no report: " << walk.out;
  }

  std::int64_t Block() const { return HostBlockSize(work_.path()); }

  TempDir env_;
  TempDir work_;
};

TEST_F(ParallelReportTest, ParallelRunsGiveTheOneThreadReportOfEveryTree) {
  // links: one file with names in two directories and in a third argument, and soft links
  // of every kind (to a file, to a directory, dangling, to the directory itself).
  MakeSizedFile(work_ / "links/a/f", 5 * Block());
  MakeEmptyFiles(work_ / "links/b", 3);
  MakeSizedFile(work_ / "other/g", 2 * Block());
  ASSERT_EQ(link((work_ / "links/a/f").c_str(), (work_ / "links/b/second").c_str()), 0);
  ASSERT_EQ(link((work_ / "links/a/f").c_str(), (work_ / "other/f3").c_str()), 0);
  ASSERT_EQ(link((work_ / "other/g").c_str(), (work_ / "links/a/g2").c_str()), 0);
  ASSERT_EQ(symlink("f", (work_ / "links/a/to_file").c_str()), 0);
  ASSERT_EQ(symlink("../b", (work_ / "links/a/to_dir").c_str()), 0);
  ASSERT_EQ(symlink("missing", (work_ / "links/b/dangling").c_str()), 0);
  ASSERT_EQ(symlink(".", (work_ / "links/b/self").c_str()), 0);
  // wide: many directories of a few levels, more than any window of listings holds.
  for (int i = 0; i < 300; ++i) {
    const std::string dir = work_ / ("wide/d" + std::to_string(i % 30) + "/e" + std::to_string(i));
    MakeEmptyFiles(dir, i % 7);
    if (i % 5 == 0) MakeSizedFile(dir + "/sub/s", (i % 11) * Block());
  }
  // huge: one directory of 20,000 files, beside a small one.
  MakeEmptyFiles(work_ / "huge/all", 20000);
  MakeEmptyFiles(work_ / "huge/few", 2);
  MakeDirs(work_ / "empty");
  WriteFile(work_ / "plain", "x");
  const std::string devices = VolumeLine("Work", work_ / "wide");

  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string err = "";
  };
  const Case cases[] = {
      {"hard links across directories and soft links", {"links"}},
      {"hard links across arguments", {"other", "links", "other/f3", "links/a"}},
      {"a wide tree", {"wide"}},
      {"a huge directory", {"huge"}},
      {"several arguments, one of them twice, a file and a missing name",
       {"links", "wide/d3", "plain", "links", "missing", "empty"},
       "brix: missing: no such file or directory\n"},
      {"a volume and a name inside it", {"Work:", "Work:d7/e7", "wide/d7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Check(c.args, Options(devices), c.err);
  }
}

TEST_F(ParallelReportTest, ParallelRunOfADeepChainGivesTheOneThreadReport) {
  ChainRemover remover(work_.path(), "x");
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "x", 3000));
  Check({"x"}, Options());
}

TEST_F(ParallelReportTest, ParallelRunOfAnUnreadableDirectoryGivesTheOneThreadReportAsUser) {
  BRIX_SKIP_AS_ROOT("root reads every directory");
  MakeEmptyFiles(work_ / "x/locked", 3);
  MakeEmptyFiles(work_ / "x/locked_deeper/in/side", 4);
  MakeEmptyFiles(work_ / "x/open", 2);
  ASSERT_EQ(chmod((work_ / "x/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((work_ / "x/locked_deeper/in").c_str(), 0), 0);
  const RunResult walk = ExpectSameAtEveryThreadCount({"x", "x/locked"}, Options());
  EXPECT_EQ(walk.exit_code, 0);
  // Each directory that cannot be listed is said once a walk meets it, in the order of the
  // directory's listing, which is the file system's own.
  std::vector<std::string_view> said = SplitLines(walk.err);
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string_view>{"brix: x/locked: permission denied",
                                                 "brix: x/locked: permission denied",
                                                 "brix: x/locked_deeper/in: permission denied"}));
  chmod((work_ / "x/locked_deeper/in").c_str(), 0700);
  chmod((work_ / "x/locked").c_str(), 0700);
}

// A bind mount that leads back into the walk, made in a mount namespace of the test's own
// (as root, or in a user namespace where unprivileged users may make one).
TEST_F(ParallelReportTest, ParallelRunOverABindMountLoopGivesTheOneThreadReport) {
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare here";
  const std::vector<std::string> unshare =
      geteuid() == 0 ? std::vector<std::string>{"--mount"}
                     : std::vector<std::string>{"--map-root-user", "--mount"};
  RunOptions options = Options();
  options.binary = "/usr/bin/unshare";
  auto in_namespace = [&](const std::string& command) {
    std::vector<std::string> args = unshare;
    args.insert(args.end(), {"sh", "-c", "mount --make-rprivate / && " + command});
    return args;
  };
  MakeDirs(work_ / "probe/in");
  if (RunBrix(in_namespace("mount --bind probe probe/in"), options).exit_code != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  MakeEmptyFiles(work_ / "t/a/loop", 0);
  MakeEmptyFiles(work_ / "t/a", 3);
  MakeEmptyFiles(work_ / "t/b/c", 2);
  const std::vector<std::string> args =
      in_namespace("mount --bind t t/a/loop && exec " BRIX_BINARY " t");
  const RunResult walk = ExpectSameAtEveryThreadCount(args, options);
  // In a user namespace the host library is refused, since the folders above it belong to
  // nobody the namespace knows: then the runs show nothing of the walk.
  if (geteuid() != 0 && walk.out.find("t/a\n") == std::string::npos)
    GTEST_SKIP() << "no report in a user namespace: " << walk.out;
  EXPECT_EQ(walk.exit_code, 0) << walk.err;
  EXPECT_NE(walk.out.find("t/a\n"), std::string::npos) << walk.out;
}

// Board mode walks each listed board's directories through the same layer.
TEST_F(ParallelReportTest, ParallelRunInBoardModeGivesTheOneThreadReport) {
  const std::string devices = MakeVolumes(work_, BbsVolumes);
  WriteFile(work_ / "QX_Sys/BrettNummern001", "42\n7\n42\n");
  for (const int number : {42, 7}) {
    char name[32];
    std::snprintf(name, sizeof name, "QX_Brt/%05d.DAT", number);
    WriteFile(work_ / name, BoardFile::Board("AREA_001:", number).bytes());
    char dir[32];
    std::snprintf(dir, sizeof dir, "AREA_001/%05d", number);
    MakeEmptyFiles(work_ / dir, 40 + number);
    MakeEmptyFiles(work_ / (std::string(dir) + "/UPLOAD/new"), number);
  }
  Check({"-*", "1"}, Options(devices));
}

// ---------------------------------------------------------------------------------------
// Changes, limits and breaks while a parallel scan runs

class ParallelScanTest : public ParallelReportTest {};

// Keeps creating, renaming and removing files and directories in the folders churn/cN
// until stopped. Every name it makes is new, so that a name met twice in one directory
// can only be the layer's fault.
class Churner {
 public:
  explicit Churner(std::string churn) : churn_(std::move(churn)), thread_([this] { Run(); }) {}
  ~Churner() {
    stop_ = true;
    thread_.join();
  }
  Churner(const Churner&) = delete;
  Churner& operator=(const Churner&) = delete;

  static constexpr int kFolders = 20;

 private:
  void Run() {
    for (long n = 0; !stop_; ++n) {
      const std::string dir = churn_ + "/c" + std::to_string(n % kFolders) + "/";
      const std::string id = std::to_string(n);
      WriteFile(dir + "new" + id, "");
      rename((dir + "new" + id).c_str(), (dir + "moved" + id).c_str());
      mkdir((dir + "dir" + id).c_str(), 0777);
      WriteFile(dir + "dir" + id + "/f", "");
      rename((dir + "dir" + id).c_str(), (dir + "gone" + id).c_str());
      // What the previous round of this folder made is removed now, so that entries are
      // both added and removed while the scan reads the folder.
      const std::string before = std::to_string(n - kFolders);
      unlink((dir + "moved" + before).c_str());
      unlink((dir + "gone" + before + "/f").c_str());
      rmdir((dir + "gone" + before).c_str());
    }
  }

  std::string churn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ParallelScanTest, ParallelScanOfATreeThatChangesEndsNormallyAndCountsNoEntryTwice) {
  // Folders that nothing changes, whose lines must come out exact whatever happens
  // beside them.
  constexpr int kSteady = 40;
  constexpr int kSteadyFiles = 10;
  for (int i = 0; i < kSteady; ++i)
    MakeEmptyFiles(work_ / ("t/s" + std::to_string(i)), kSteadyFiles);
  for (int i = 0; i < Churner::kFolders; ++i) {
    MakeEmptyFiles(work_ / ("t/churn/c" + std::to_string(i)), 200, "old");
    MakeEmptyFiles(work_ / ("t/churn/c" + std::to_string(i) + "/sub"), 50, "old");
  }
  const std::int64_t steady_bytes = (kSteadyFiles + 1) * Block();

  Churner churner(work_ / "t/churn");
  for (int run_index = 0; run_index < 10; ++run_index) {
    SCOPED_TRACE("run " + std::to_string(run_index));
    RunOptions options = WithThreads(Options(), 8);
    options.timeout_ms = 60000;
    const RunResult run = RunBrix({"t"}, options);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string report = AfterBanner(run.out);
    std::string_view rest;
    const auto lines = SplitLines(report, &rest);
    EXPECT_EQ(rest, "") << "the report ends inside a line";
    std::set<std::string_view> paths;
    int steady_seen = 0;
    for (const std::string_view line : lines) {
      const std::string_view path = PathOfLine(line);
      EXPECT_TRUE(paths.insert(path).second) << "met twice: " << path;
      if (path.substr(0, 3) == "t/s") {
        EXPECT_EQ(std::string(line) + "\n",
                  DirectoryLine(kSteadyFiles, steady_bytes, std::string(path)));
        ++steady_seen;
      }
    }
    EXPECT_EQ(steady_seen, kSteady);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(PathOfLine(lines.back()), "t");
  }
}

// Few descriptors: the helpers must not take the descriptors the walk needs, nor make a
// directory fail that the walk alone reads.
TEST_F(ParallelScanTest, ParallelScanUnderALowDescriptorLimitGivesTheOneThreadReport) {
  for (int i = 0; i < 400; ++i) {
    std::string dir = work_ / ("t/d" + std::to_string(i % 40));
    for (int level = 0; level <= i % 12; ++level) dir += "/e" + std::to_string(level);
    MakeEmptyFiles(dir + "/x" + std::to_string(i), i % 9);
  }
  // Deeper than the limit lets the walk go: where it stops is the walk's own rule.
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "deep", 150));
  RunOptions options = Options();
  options.open_files = 64;
  for (const char* tree : {"t", "deep"}) {
    SCOPED_TRACE(tree);
    Check({tree}, options);
  }
}

// Ctrl-C stops the walk and the helpers at once: exit 20, no message, whether the
// command is writing freely or blocked on a full pipe.
TEST_F(ParallelScanTest, CtrlCDuringAParallelScanEndsTheRunWithCode20AndNoMessage) {
  for (int i = 0; i < 2000; ++i) MakeEmptyFiles(work_ / ("big/d" + std::to_string(i)), 5);
  struct Case {
    const char* label;
    bool when_handled;
    int after_ms;
    bool leave_stdout_unread;
  };
  const Case cases[] = {
      {"as soon as the handler is there", true, -1, false},
      {"in the middle of the scan", false, 200, false},
      {"while the output is not read", false, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.leave_stdout_unread && kUnderThreadSanitizer) {
      std::printf("passed over under ThreadSanitizer: %s\n", c.label);
      continue;
    }
    RunOptions options = WithThreads(Options(), 8);
    options.signal_when_handled = c.when_handled;
    options.signal_after_ms = c.after_ms;
    options.leave_stdout_unread = c.leave_stdout_unread;
    options.timeout_ms = 20000;
    const RunResult run = RunBrix(std::vector<std::string>(100, "big"), options);
    if (run.out.find("-- Summe:") != std::string::npos) {
      ADD_FAILURE() << "the run ended before the break was sent";
      continue;
    }
    EXPECT_EQ(run.exit_code, 20);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace brix_test
