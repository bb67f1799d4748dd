// The command under a limit of its address space (the shell's "ulimit -v"): where the
// helper threads, their window of listings or the stack of a deep scan cannot be had, the
// run does with fewer helpers, none at last, and a shallower depth limit, and gives the
// report it gives without the limit; where even that cannot be had, it ends with exit code
// 20 and "brix: out of memory", never by a signal.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// The limits of the sweeps, in KiB: from below what the dynamic loader needs to map the
// program up to where a small tree is served with room to spare.
std::vector<long> SweepLimitsKb() {
  std::vector<long> limits;
  for (long kb = 4096; kb <= 32768; kb += 1024) limits.push_back(kb);
  return limits;
}

// The lowest limit at which a run was served; nullopt when none was.
std::optional<long> LowestServed(const std::vector<LimitedRun>& runs) {
  for (const LimitedRun& run : runs)
    if (run.served) return run.address_space_kb;
  return std::nullopt;
}

RunOptions WithThreads(RunOptions options, const char* threads) {
  if (threads != nullptr)
    options.env.emplace_back("BRIX_THREADS", threads);
  else
    options.unset.emplace_back("BRIX_THREADS");
  return options;
}

class MemoryLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kUnderAddressSanitizer || kUnderThreadSanitizer)
      GTEST_SKIP() << "a sanitizer reserves more address space than these limits leave";
  }

  RunOptions Options(const std::string& devices = "") {
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_, devices)}};
    return options;
  }

  TempDir env_;
  TempDir work_;
};

// A host folder of many directories and one large one, where helpers read ahead and on
// through the large listing: with the default threads, a limit that serves the one-thread
// walk serves the run too (give or take the few helpers' stacks), since the helpers and
// their window shrink to what the address space holds.
TEST_F(MemoryLimitTest, AHostFolderTreeIsServedWhereverTheOneThreadWalkIs) {
  for (int i = 0; i < 200; ++i) {
    const std::string dir = work_ / ("tree/d" + std::to_string(i % 20) + "/e" + std::to_string(i));
    MakeDirs(dir);
    for (int f = 0; f < i % 9; ++f) WriteFile(dir + "/f" + std::to_string(f), "x");
  }
  MakeDirs(work_ / "tree/large");
  for (int f = 0; f < 6000; ++f) WriteFile(work_ / ("tree/large/f" + std::to_string(f)), "");
  const RunOptions options = Options();
  const RunResult reference = RunBrix({"tree"}, WithThreads(options, "1"));
  ASSERT_EQ(reference.exit_code, 0);
  ASSERT_EQ(reference.err, "");

  const auto one_thread =
      RunUnderLimits({"tree"}, WithThreads(options, "1"), reference, SweepLimitsKb());
  const std::optional<long> walk_served = LowestServed(one_thread);
  ASSERT_TRUE(walk_served.has_value()) << "no limit of the sweep served the one-thread walk";
  for (const char* threads : {static_cast<const char*>(nullptr), "8"}) {
    SCOPED_TRACE(threads != nullptr ? threads : "the default threads");
    for (const LimitedRun& run :
         RunUnderLimits({"tree"}, WithThreads(options, threads), reference, SweepLimitsKb())) {
      if (run.address_space_kb < *walk_served + 2048) continue;
      EXPECT_TRUE(run.served) << "not served under ulimit -v " << run.address_space_kb
                              << ", where the one-thread walk is from " << *walk_served;
    }
  }
}

// A host folder chain under limits that leave no room for the scan's own stack: the scan
// runs on what can be had, the thread's stack of the process at last, and goes only as
// deep as that stack and the memory left hold, so that every run that gets going ends
// normally with the chain reported down to its cut, or ends for want of memory.
TEST_F(MemoryLimitTest, ADeepHostChainIsCutWhereTheStackOrTheMemoryEnds) {
  constexpr int kChain = 3000;
  ChainRemover remover(work_.path(), "x");
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "x", kChain));
  const std::int64_t block = HostBlockSize(work_.path());
  std::vector<long> limits;
  for (long kb = 4096; kb <= 16384; kb += 512) limits.push_back(kb);
  for (const char* threads : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(threads != nullptr ? threads : "the default threads");
    int normal_ends = 0;
    for (const long kb : limits) {
      SCOPED_TRACE("ulimit -v " + std::to_string(kb));
      RunOptions options = WithThreads(Options(), threads);
      options.address_space_kb = kb;
      const RunResult run = RunBrix({"x"}, options);
      if (run.exit_code == 20) {
        EXPECT_EQ(run.err, "brix: out of memory\n");
        EXPECT_TRUE(run.out.empty() || run.out.back() == '\n') << "a line cut short";
        continue;
      }
      if (run.exit_code != 0 && run.exit_code < 128 && run.out.empty()) continue;  // not started
      ASSERT_EQ(run.exit_code, 0) << run.err;
      ++normal_ends;
      EXPECT_EQ(run.err, "");
      std::string_view rest;
      const std::string report = AfterBanner(run.out);
      const auto lines = SplitLines(report, &rest);
      EXPECT_EQ(rest, "");
      ASSERT_GE(lines.size(), 2u);
      const auto k = static_cast<std::int64_t>(lines.size());
      if (k == kChain + 1) {
        EXPECT_EQ(std::string(lines.back()) + "\n", DirectoryLine(1, (kChain + 2) * block, "x"));
      } else {
        // Cut: the directory below the deepest walk counts itself only, and so no file.
        EXPECT_EQ(std::string(lines[k - 2]) + "\n", DirectoryLine(0, (k - 1) * block, "x/d"));
        EXPECT_EQ(std::string(lines.back()) + "\n", DirectoryLine(0, k * block, "x"));
      }
    }
    EXPECT_GT(normal_ends, 0) << "no limit of the sweep let the scan end normally";
  }
}

// A disk image with a chain of 100,010 folders: under a limit that cannot hold the scan's
// full stack and a heap record for each of its levels, the depth limit shrinks to what is
// left, and the chain is reported down to that limit, as a chain that ends there.
TEST_F(MemoryLimitTest, ADeepChainOnAnImageIsCutToTheDepthTheMemoryHolds) {
  constexpr int kChain = 100010;
  AmigaVolumeOptions volume_options;
  volume_options.block_count = kChain + 64;
  AmigaVolumeWriter volume(volume_options);
  std::string chain = "d";
  for (int i = 1; i < kChain; ++i) chain += "/d";
  ASSERT_NE(volume.AddDir(chain), 0u);
  WriteFile(work_ / "chain.hdf", volume.Bytes());
  const std::int64_t block = volume_options.block_bytes;
  for (const char* threads : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(threads != nullptr ? threads : "the default threads");
    RunOptions options = WithThreads(Options(VolumeLine("Img", work_ / "chain.hdf")), threads);
    options.address_space_kb = 200000;
    options.keep_stdout_tail = 1 << 16;  // the lines of the deep levels run to 4 KiB each
    const RunResult run = RunBrix({"Img:"}, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::string_view rest;
    const auto lines = SplitLines(run.out, &rest);
    EXPECT_EQ(rest, "");
    ASSERT_GE(lines.size(), 2u);
    // The chain's last two lines: Img:d and the root, of k - 1 and k directories for the
    // k levels that were counted, which must be more than a small stack would reach.
    bool cut_chain = false;
    for (std::int64_t k = 10000; k <= kChain + 1 && !cut_chain; ++k) {
      cut_chain = std::string(lines[lines.size() - 2]) + "\n" ==
                      DirectoryLine(0, (k - 1) * block, "Img:d") &&
                  std::string(lines.back()) + "\n" == DirectoryLine(0, k * block, "Img:");
    }
    EXPECT_TRUE(cut_chain) << "not the end of a chain of 10,000 levels or more:\n"
                           << lines[lines.size() - 2] << "\n"
                           << lines.back();
  }
}

// Board mode under the same sweep: the joined list, the records and the board directories
// made, measured like any tree; every run that gets going is served or ends for want of
// memory, and from some limit on all are served.
TEST_F(MemoryLimitTest, BoardModeIsServedOrEndsForWantOfMemory) {
  const std::string devices = MakeVolumes(work_, BbsVolumes);
  WriteFile(work_ / "QX_Sys/BrettNummern001", "42\n7\n");
  WriteFile(work_ / "QX_Brt/00042.DAT", BoardFile::Board("AREA_001:", 42).bytes());
  WriteFile(work_ / "QX_Brt/00007.DAT", BoardFile::Board("Work:Boards", 7).bytes());
  for (int f = 0; f < 50; ++f)
    WriteFile(work_ / ("AREA_001/00042/UPLOAD/f" + std::to_string(f)), "x");
  const RunOptions options = Options(devices);
  // The first run makes the board directories that are missing; the reference is the run
  // that finds them made.
  ASSERT_EQ(RunBrix({"-*", "1"}, options).exit_code, 0);
  const RunResult reference = RunBrix({"-*", "1"}, options);
  ASSERT_EQ(reference.exit_code, 0);
  ASSERT_NE(AfterBanner(reference.out), "");
  for (const char* threads : {static_cast<const char*>(nullptr), "1"}) {
    SCOPED_TRACE(threads != nullptr ? threads : "the default threads");
    const auto runs =
        RunUnderLimits({"-*", "1"}, WithThreads(options, threads), reference, SweepLimitsKb());
    EXPECT_TRUE(runs.back().served)
        << "not served under ulimit -v " << runs.back().address_space_kb;
  }
}

}  // namespace
}  // namespace brix_test
