// End-to-end tests of the command line and of path mode: each case builds a small tree,
// runs the built command on it and compares its standard output byte for byte. Expected
// lines are worked out here from the tree's own block counts, so that a fault in the
// command's accounting or in its line texts shows as a difference in bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryMessage = "\ntarvo.library V 19 nicht gestartet!\n";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A device table that names a LIBS: folder of the test's choice and nothing else.
std::string WriteLibsTable(const std::string& path, const std::string& libs_folder) {
  WriteFile(path, VolumeLine("LIBS", libs_folder));
  return path;
}

struct ExpectedLine {
  std::int64_t files;
  std::int64_t blocks;
  std::string path;
};

struct Totals {
  std::int64_t dirs;
  std::int64_t files;
  std::int64_t blocks;
};

class BrixRunTest : public ::testing::Test {
 protected:
  // Runs the command in working_dir (the working folder when empty) with a device table
  // of the test's own: LIBS: on the built module plus the given lines.
  RunResult Run(const std::vector<std::string>& args, const std::string& devices = "",
                const std::string& working_dir = "") {
    RunOptions options;
    options.working_dir = working_dir.empty() ? work_.path() : working_dir;
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_, devices)}};
    return RunBrix(args, options);
  }

  std::string Line(std::int64_t files, std::int64_t blocks, const std::string& path) const {
    return DirectoryLine(files, blocks * block_size_, path);
  }

  // Makes the folder "big" of subdirs empty directories, over which passes keep the
  // command printing for long, and gives the options of a run in the working folder.
  RunOptions OptionsOverWideTree(int subdirs) {
    for (int i = 0; i < subdirs; ++i) MakeDirs(work_ / ("big/d" + std::to_string(i)));
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_)}};
    return options;
  }

  // Banner, the lines and, when given, the summary, as a run on the working volume
  // prints them.
  std::string Report(const std::vector<ExpectedLine>& lines,
                     const std::optional<Totals>& summary) const {
    std::string text = Banner();
    for (const auto& line : lines) text += Line(line.files, line.blocks, line.path);
    if (summary) text += SummaryLine(summary->dirs, summary->files, summary->blocks * block_size_);
    return text;
  }

  void MakeFileOfBlocks(const std::string& path, std::int64_t data_blocks) const {
    MakeSizedFile(path, data_blocks * block_size_);
  }

  // Fills the new directory dir with files so that it counts total_blocks blocks, its
  // own included; returns the number of files made.
  std::int64_t FillToBlocks(const std::string& dir, std::int64_t total_blocks) const {
    MakeDirs(dir);
    const std::int64_t file_blocks = total_blocks - 1;
    std::int64_t data = (file_blocks - 1) * 72 / 73;
    while (FileBlocks(data + 1) <= file_blocks) ++data;
    while (data > 0 && FileBlocks(data) > file_blocks) --data;
    MakeFileOfBlocks(dir + "/data", data);
    // FileBlocks grows by at most 2 a step, so one empty file of one block closes any gap.
    const std::int64_t gap = file_blocks - FileBlocks(data);
    EXPECT_LE(gap, 1);
    if (gap == 1) WriteFile(dir + "/empty", "");
    return 1 + gap;
  }

  TempDir env_;
  TempDir work_;
  const std::int64_t block_size_ = HostBlockSize(work_.path());
};

// ---------------------------------------------------------------------------------------
// Version report and version tag

TEST_F(BrixRunTest, VersionReportHasItsFixedLinesAndNeedsNoHostLibrary) {
  const RunResult report = Run({"?"});
  ASSERT_EQ(report.exit_code, 0);
  EXPECT_EQ(report.err, "");
  const std::string& out = report.out;

  const std::string header = "\nVersionsinformation\t\t(Hilfe mit -?)\n\n";
  ASSERT_TRUE(StartsWith(out, header)) << out;
  // The product banner line and an empty line.
  const std::size_t banner_end = out.find("\n\n", header.size());
  ASSERT_NE(banner_end, std::string::npos) << out;
  EXPECT_GT(banner_end, header.size()) << "the product banner line is empty";
  std::string_view rest = std::string_view(out).substr(banner_end + 2);

  const std::string version_line = " Version$: brix 5.3.55-PPC+PowerUP (16.3.00)";
  ASSERT_TRUE(StartsWith(rest, version_line)) << rest;
  rest.remove_prefix(rest.find('\n') + 1);
  const std::string fixed =
      "Bedeutung: Version 5, Revision 3 und Build 55\n"
      " Erstellt: 16.3.00 um 6:22:35 Uhr\n"
      "Vers.info: Compiled f\xFCr CPU=PPC, FPU=PowerUP! Version (kurz): V5.3.55\n";
  ASSERT_TRUE(StartsWith(rest, fixed)) << rest;
  rest.remove_prefix(fixed.size());
  std::string_view after_credits;
  EXPECT_EQ(SplitLines(rest, &after_credits).size(), 13u) << rest;
  EXPECT_EQ(after_credits, "") << "the report does not end with a newline";

  // Any lone argument that begins with "?" asks for the same report, and the report does
  // not depend on the host library.
  const std::string no_library = WriteLibsTable(env_ / "no-library", env_ / "empty");
  MakeDirs(env_ / "empty");
  struct Case {
    const char* label;
    const char* arg;
    std::string assigns;
  };
  const Case cases[] = {
      {"? without the host library", "?", no_library},
      {"?x with the host library", "?x", WriteAssigns(env_)},
      {"?x without the host library", "?x", no_library},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label).find("by its group") != std::string::npos &&
        SharedGroup() == static_cast<gid_t>(-1))
      continue;  // this user is in no group but its own
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", c.assigns}};
    const RunResult run = RunBrix({c.arg}, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(VersionTag, ExecutableStoresVerTagBeforeTheVersionText) {
  const std::string binary = ReadFile(BRIX_BINARY);
  ASSERT_FALSE(binary.empty());
  const std::string tag = "$VER: brix 5.3.55-PPC+PowerUP (16.3.00)";
  const std::size_t at = binary.find(tag);
  ASSERT_NE(at, std::string::npos);
  const std::size_t text_start = at + 6;
  const std::size_t text_end = binary.find('\0', text_start);
  ASSERT_NE(text_end, std::string::npos);
  EXPECT_EQ(binary.substr(text_start, text_end - text_start) + "\n\n", Banner());
}

// ---------------------------------------------------------------------------------------
// Host library

TEST_F(BrixRunTest, HostLibraryThatCannotBeUsedEndsTheRunAfterTheBanner) {
  if (!OnlyOwnersCanChange(env_.path()))
    GTEST_SKIP() << "the temporary folder lies below a folder that others may change";
  MakeDirs(work_ / "x");
  MakeDirs(env_ / "empty");
  int copies = 0;
  // A copy of the built module in a folder of its own, with the given modes.
  auto copy = [&](mode_t folder_mode, mode_t file_mode, const std::string& file_name) {
    const std::string folder = env_ / ("libs" + std::to_string(++copies));
    MakeDirs(folder);
    fs::copy_file(ModuleDir() + "/tarvo.library", folder + "/" + file_name);
    EXPECT_EQ(chmod((folder + "/" + file_name).c_str(), file_mode), 0);
    EXPECT_EQ(chmod(folder.c_str(), folder_mode), 0);
    // A group's write bit opens a file to others only when the group is no private one.
    GiveSharedGroup(folder + "/" + file_name);
    GiveSharedGroup(folder);
    return folder;
  };
  // The same with the module cut to half its length, its last segments past the end.
  auto cut = [&](const std::string& folder) {
    const std::string module = folder + "/tarvo.library";
    EXPECT_EQ(truncate(module.c_str(), static_cast<off_t>(fs::file_size(module) / 2)), 0);
    return folder;
  };
  struct Case {
    const char* label;
    std::string libs_folder;
    bool usable;
    std::string why = "";  // what the line on standard error says after the module's name
  };
  // A refused folder is named after the reason.
  const std::string folder_open = "its folder, or one above it, is writable by group or others: ";
  const std::string open_to_others = copy(0757, 0755, "tarvo.library");
  const std::string open_to_group = copy(0775, 0755, "tarvo.library");
  const Case cases[] = {
      {"no module in LIBS:", env_ / "empty", false, "missing, or cannot be opened"},
      {"module of version 18", OldModuleDir(), false, "version 18, older than 19"},
      {"private copy", copy(0755, 0755, "tarvo.library"), true},
      {"private copy, name in other letter case", copy(0755, 0755, "Tarvo.Library"), true},
      {"folder writable by others", open_to_others, false, folder_open + open_to_others},
      {"folder writable by its group", open_to_group, false, folder_open + open_to_group},
      {"module writable by others", copy(0755, 0646, "tarvo.library"), false,
       "writable by group or others"},
      {"module writable by its group", copy(0755, 0664, "tarvo.library"), false,
       "writable by group or others"},
      {"module cut short", cut(copy(0755, 0644, "tarvo.library")), false,
       "damaged: a segment lies outside the file, or none is loadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (std::string(c.label).find("by its group") != std::string::npos &&
        SharedGroup() == static_cast<gid_t>(-1))
      continue;  // this user is in no group but its own
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteLibsTable(env_ / "libs-table", c.libs_folder)}};
    const RunResult run = RunBrix({"x"}, options);
    if (c.usable) {
      EXPECT_EQ(run.out, Banner() + Line(0, 1, "x"));
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, Banner() + kLibraryMessage);
      EXPECT_EQ(run.exit_code, 20);
      EXPECT_EQ(run.err, "brix: " + c.libs_folder + "/tarvo.library: " + c.why + "\n");
    }
  }
}

// ---------------------------------------------------------------------------------------
// Command line forms

TEST_F(BrixRunTest, CommandLineFormsChooseBetweenPathModeAndBoardMode) {
  // Every argument also exists as an empty directory, so a path scan of it would show.
  // Board mode finds only empty board lists here and so ends after the banner; board
  // runs that scan boards are tested on their own.
  MakeDirs(env_ / "sys");
  MakeDirs(env_ / "ram");
  WriteFile(env_ / "sys/BrettNummern005", "");
  WriteFile(env_ / "sys/BrettNummern007", "");
  const std::string devices =
      VolumeLine("QX_Sys", env_ / "sys") + VolumeLine("QX_Ram", env_ / "ram");

  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool path_mode;
  };
  const Case cases[] = {
      {"one path", {"x"}, true},
      {"two paths", {"x", "y"}, true},
      {"three paths", {"x", "y", "z"}, true},
      {"-? is a path", {"-?"}, true},
      {"? with a second argument", {"?", "x"}, true},
      {"-* alone", {"-*"}, true},
      {"-* 0", {"-*", "0"}, true},
      {"-* with no digits", {"-*", "abc"}, true},
      {"second byte not *", {"-x", "5"}, true},
      {"* with a second argument", {"*", "x"}, true},
      {"-* with two more arguments", {"-*", "5", "x"}, true},
      {"* alone", {"*"}, false},
      {"*x alone", {"*x"}, false},
      {"-* 5", {"-*", "5"}, false},
      {"-*x 7", {"-*x", "7"}, false},
      {"-* -3", {"-*", "-3"}, false},
      {"-* with blanks and sign", {"-*", " +5"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir work;
    std::vector<ExpectedLine> lines;
    for (const auto& arg : c.args) {
      MakeDirs(work / arg);
      lines.push_back({0, 1, arg});
    }
    const auto count = static_cast<std::int64_t>(c.args.size());
    std::optional<Totals> summary;
    if (count > 1) summary = Totals{count, 0, count};
    const RunResult run = Run(c.args, devices, work.path());
    EXPECT_EQ(run.out, c.path_mode ? Report(lines, summary) : Banner());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
  }
}

// ---------------------------------------------------------------------------------------
// Accounting and line texts

TEST_F(BrixRunTest, FileCountsDataHeaderAndExtensionBlocks) {
  struct Case {
    std::int64_t whole_blocks;
    std::int64_t extra_bytes;
    std::int64_t counted_blocks;
  };
  const Case cases[] = {
      {0, 0, 1}, {0, 1, 2}, {71, 0, 72}, {71, 1, 74}, {72, 0, 74}, {143, 0, 145}, {144, 0, 147},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "x" + std::to_string(index++);
    SCOPED_TRACE(name + ": " + std::to_string(c.whole_blocks) + " blocks and " +
                 std::to_string(c.extra_bytes) + " bytes");
    MakeSizedFile(work_ / (name + "/f"), c.whole_blocks * block_size_ + c.extra_bytes);
    const RunResult run = Run({name});
    EXPECT_EQ(run.out, Banner() + Line(1, 1 + c.counted_blocks, name));
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST_F(BrixRunTest, SizeFieldSwitchesUnitsAtTheLimitsOfEachLine) {
  // The byte counts below are multiples of 8192, so every block size up to that hits them.
  if (block_size_ <= 0 || 8192 % block_size_ != 0)
    GTEST_SKIP() << "block size " << block_size_ << " does not divide 8192";
  struct Case {
    std::int64_t bytes;
    const char* line_field;
    const char* summary_field;
  };
  const Case cases[] = {
      {1015808, "1.015.808 B ", "1.015.808 B "},
      {1024000, "    1.000 Kb", "    1.000 Kb"},
      {1032192, "    1.008 Kb", "    1.008 Kb"},
      {102391808, "   99.992 Kb", "   99.992 Kb"},
      {102400000, "      100 Mb", "  100.000 Kb"},
      {1023991808, "      999 Mb", "  999.992 Kb"},
      {1024000000, "    1.000 Mb", "    1.000 Mb"},
      // Past 2^31 bytes: the size must not wrap into the negative.
      {4294967296, "    4.194 Mb", "    4.194 Mb"},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "x" + std::to_string(index++);
    SCOPED_TRACE(name + ": " + std::to_string(c.bytes) + " bytes");
    const std::int64_t files = FillToBlocks(work_ / name, c.bytes / block_size_);
    // The missing second argument adds nothing but asks for the summary.
    const RunResult run = Run({name, "missing"});
    EXPECT_EQ(run.out, Banner() + Number(files) + " File(s)" + c.line_field + " " + name + "\n" +
                           "-- Summe: " + Number(1) + " Dir(s)" + Number(files) + " File(s)" +
                           c.summary_field + " --\n");
    EXPECT_EQ(run.exit_code, 0);
    fs::remove_all(work_ / name);
  }
}

TEST_F(BrixRunTest, DirectoryLinesComeInPostOrderWithCumulativeCounts) {
  MakeFileOfBlocks(work_ / "T/a/b/f", 1);
  MakeFileOfBlocks(work_ / "T/c/f", 2);
  MakeFileOfBlocks(work_ / "T/f", 0);
  const std::string b = Line(1, 3, "T/a/b");
  const std::string a = Line(1, 4, "T/a");
  const std::string c = Line(1, 4, "T/c");
  const std::string top = Line(3, 10, "T");
  const std::string summary = SummaryLine(4, 3, 10 * block_size_);
  // a and c come in the host's directory order, which is not fixed.
  const std::string a_first = Banner() + b + a + c + top + summary;
  const std::string c_first = Banner() + c + b + a + top + summary;
  const RunResult run = Run({"T", "missing"});
  EXPECT_TRUE(run.out == a_first || run.out == c_first) << run.out;
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(BrixRunTest, LinksInAWalkCountOneFileAndOneBlockAndAreNotFollowed) {
  MakeFileOfBlocks(work_ / "x/f", 3);
  MakeDirs(work_ / "x/sub");
  MakeFileOfBlocks(work_ / "outside/big", 1000);
  ASSERT_EQ(link((work_ / "x/f").c_str(), (work_ / "x/f2").c_str()), 0);
  ASSERT_EQ(symlink("f", (work_ / "x/to_file").c_str()), 0);
  ASSERT_EQ(symlink("sub", (work_ / "x/to_dir").c_str()), 0);
  ASSERT_EQ(symlink("missing", (work_ / "x/dangling").c_str()), 0);
  ASSERT_EQ(symlink((work_ / "outside").c_str(), (work_ / "x/to_outside").c_str()), 0);
  ASSERT_EQ(symlink(".", (work_ / "x/loop").c_str()), 0);
  // x itself 1, f 4, the second name of f 1, five symbolic links 1 each, sub 1.
  const RunResult run = Run({"x"});
  EXPECT_EQ(run.out, Banner() + Line(0, 1, "x/sub") + Line(7, 12, "x"));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(BrixRunTest, HardLinkedFileIsCountedOnceARun) {
  MakeFileOfBlocks(work_ / "A/f", 5);  // 6 blocks
  MakeDirs(work_ / "B");
  ASSERT_EQ(link((work_ / "A/f").c_str(), (work_ / "B/g").c_str()), 0);
  MakeFileOfBlocks(work_ / "C/h", 2);  // 3 blocks
  ASSERT_EQ(link((work_ / "C/h").c_str(), (work_ / "C/h2").c_str()), 0);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<ExpectedLine> lines;
    std::optional<Totals> summary;
  };
  const Case cases[] = {
      {"two names in one directory", {"C"}, {{2, 5, "C"}}, std::nullopt},
      {"the other name outside the tree", {"B"}, {{1, 7, "B"}}, std::nullopt},
      {"names in two arguments", {"A", "B"}, {{1, 7, "A"}, {1, 2, "B"}}, Totals{2, 2, 9}},
      {"the same, other way round", {"B", "A"}, {{1, 7, "B"}, {1, 2, "A"}}, Totals{2, 2, 9}},
      {"first name as a top-level file", {"A/f", "B"}, {{1, 2, "B"}}, Totals{1, 2, 8}},
      {"both names as top-level files", {"A/f", "B/g"}, {}, Totals{0, 2, 7}},
      {"a directory, then a file in it by name", {"C", "C/h"}, {{2, 5, "C"}}, Totals{1, 3, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.out, Report(c.lines, c.summary));
    EXPECT_EQ(run.exit_code, 0);
  }
}

// The data blocks of a file are counted in full however many there are: a sparse file of
// 10 TB has far more than 2^31 blocks of 4096 bytes.
TEST_F(BrixRunTest, SparseFileOfTenTerabytesCountsItsExactBlocks) {
  constexpr std::int64_t size = 10'000'000'000'000;
  const std::string file = work_ / "big/sparse";
  WriteFile(file, "");
  if (truncate(file.c_str(), size) != 0) GTEST_SKIP() << "the file system refuses that size";
  const std::int64_t data_blocks = size / block_size_ + (size % block_size_ != 0);
  const RunResult run = Run({"big"});
  EXPECT_EQ(run.out, Banner() + Line(1, 1 + FileBlocks(data_blocks), "big"));
  EXPECT_EQ(run.exit_code, 0);
}

TEST_F(BrixRunTest, UnreadableDirectoryCountsOnlyItselfAsUser) {
  BRIX_SKIP_AS_ROOT("root reads every directory");
  MakeFileOfBlocks(work_ / "x/locked/f", 5);
  MakeFileOfBlocks(work_ / "x/g", 1);
  ASSERT_EQ(chmod((work_ / "x/locked").c_str(), 0), 0);
  const RunResult run = Run({"x"});
  EXPECT_EQ(run.out, Banner() + Line(0, 1, "x/locked") + Line(1, 4, "x"));
  EXPECT_EQ(run.exit_code, 0);
  // It is said, as du says it; so is an argument that can be locked but not listed.
  EXPECT_EQ(run.err, "brix: x/locked: permission denied\n");
  const RunResult argument = Run({"x/locked"});
  EXPECT_EQ(argument.out, Banner() + Line(0, 1, "x/locked"));
  EXPECT_EQ(argument.err, "brix: x/locked: permission denied\n");
}

// ---------------------------------------------------------------------------------------
// Top-level names: what each argument contributes and how paths are joined

class TopLevelNameTest : public BrixRunTest {
 protected:
  // x: 1 file, 5 blocks; x/a: 2 blocks; x/a/b: 1 block; y: 1 block; p: a file of 4
  // blocks; vol, the volume Work:, holds Sub/a; Area: is an assign to Work:Sub.
  void SetUp() override {
    MakeDirs(work_ / "x/a/b");
    MakeFileOfBlocks(work_ / "x/f", 1);
    MakeDirs(work_ / "y");
    MakeFileOfBlocks(work_ / "p", 3);
    MakeDirs(work_ / "vol/Sub/a");
    MakeFileOfBlocks(work_ / "a:b/g", 1);
    MakeFileOfBlocks(work_ / "colons/a:b/g", 1);
    MakeFileOfBlocks(work_ / "colons/12:00.log", 2);
    ASSERT_EQ(symlink("x", (work_ / "lx").c_str()), 0);
    ASSERT_EQ(symlink("p", (work_ / "lp").c_str()), 0);
    ASSERT_EQ(symlink("nothing", (work_ / "ld").c_str()), 0);
    devices_ = VolumeLine("Work", work_ / "vol") + "Assign Area: Work:Sub\n";
  }

  struct Case {
    const char* label;
    std::string working_subdir;  // "" runs in the working folder
    std::vector<std::string> args;
    std::vector<ExpectedLine> lines;
    std::optional<Totals> summary;
    std::string err = "";  // the diagnostics on standard error
  };

  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      const std::string dir = c.working_subdir.empty() ? "" : work_ / c.working_subdir;
      const RunResult run = Run(c.args, devices_, dir);
      EXPECT_EQ(run.out, Report(c.lines, c.summary));
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.err, c.err);
    }
  }

  std::string devices_;
};

TEST_F(TopLevelNameTest, PathOfALineJoinsTheNamesFromTheTopLevelName) {
  const std::string x = work_ / "x";
  Check({
      {"no argument", "x", {}, {{0, 1, "a/b"}, {0, 2, "a"}, {1, 5, ""}}, std::nullopt},
      {"empty argument", "x", {""}, {{0, 1, "a/b"}, {0, 2, "a"}, {1, 5, ""}}, std::nullopt},
      {"relative name", "", {"x"}, {{0, 1, "x/a/b"}, {0, 2, "x/a"}, {1, 5, "x"}}, std::nullopt},
      {"trailing slash", "", {"x/"}, {{0, 1, "x/a/b"}, {0, 2, "x/a"}, {1, 5, "x/"}}, std::nullopt},
      {"two components", "", {"x/a"}, {{0, 1, "x/a/b"}, {0, 2, "x/a"}}, std::nullopt},
      {"absolute name", "", {x}, {{0, 1, x + "/a/b"}, {0, 2, x + "/a"}, {1, 5, x}}, std::nullopt},
      {"volume root",
       "",
       {"Work:"},
       {{0, 1, "Work:Sub/a"}, {0, 2, "Work:Sub"}, {0, 3, "Work:"}},
       std::nullopt},
      {"volume directory in other letter case",
       "",
       {"work:SUB"},
       {{0, 1, "work:SUB/a"}, {0, 2, "work:SUB"}},
       std::nullopt},
      {"volume directory with trailing slash",
       "",
       {"Work:Sub/"},
       {{0, 1, "Work:Sub/a"}, {0, 2, "Work:Sub/"}},
       std::nullopt},
      {"assign", "", {"Area:"}, {{0, 1, "Area:a"}, {0, 2, "Area:"}}, std::nullopt},
  });
}

TEST_F(TopLevelNameTest, EachArgumentAddsWhatItNames) {
  const std::string kMissing = "brix: missing: no such file or directory\n";
  Check({
      {"relative names after a walk still found",
       "",
       {"x", "x/a", "y"},
       {{0, 1, "x/a/b"}, {0, 2, "x/a"}, {1, 5, "x"}, {0, 1, "x/a/b"}, {0, 2, "x/a"}, {0, 1, "y"}},
       Totals{6, 1, 8}},
      {"plain file alone", "", {"p"}, {}, std::nullopt},
      {"plain file and a directory", "", {"p", "y"}, {{0, 1, "y"}}, Totals{1, 1, 5}},
      {"missing name alone", "", {"missing"}, {}, std::nullopt, kMissing},
      {"missing name and a directory",
       "",
       {"missing", "y"},
       {{0, 1, "y"}},
       Totals{1, 0, 1},
       kMissing},
      {"host names are case-sensitive",
       "",
       {"X", "y"},
       {{0, 1, "y"}},
       Totals{1, 0, 1},
       "brix: X: no such file or directory\n"},
      {"unknown device",
       "",
       {"NoSuchDevice:x", "y"},
       {{0, 1, "y"}},
       Totals{1, 0, 1},
       "brix: NoSuchDevice:x: no such device in the device table (" + env_ / "assigns" + ")\n"},
      {". and .. inside a device",
       "",
       {"Work:.", "Work:..", "y"},
       {{0, 1, "y"}},
       Totals{1, 0, 1},
       "brix: Work:.: no such file or directory\nbrix: Work:..: no such file or directory\n"},
      {"symbolic link to a directory",
       "",
       {"lx"},
       {{0, 1, "lx/a/b"}, {0, 2, "lx/a"}, {1, 5, "lx"}},
       std::nullopt},
      {"symbolic link to a file", "", {"lp", "y"}, {{0, 1, "y"}}, Totals{1, 1, 5}},
      {"dangling symbolic link",
       "",
       {"ld", "y"},
       {{0, 1, "y"}},
       Totals{1, 0, 1},
       "brix: ld: no such file or directory\n"},
      {"host entry with a colon", "", {"a:b"}, {{1, 3, "a:b"}}, std::nullopt},
      {"host entry with a colon, written ./", "", {"./a:b"}, {{1, 3, "./a:b"}}, std::nullopt},
      {"entries with colons in a walk",
       "",
       {"colons"},
       {{1, 3, "colons/a:b"}, {2, 7, "colons"}},
       std::nullopt},
  });
}

// ---------------------------------------------------------------------------------------
// Depth and breaks

TEST_F(BrixRunTest, DeepChainIsScannedToTheBottom) {
  constexpr int kDepth = 10000;
  ChainRemover remover(work_.path(), "x");
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "x", kDepth));
  const RunResult run = Run({"x"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(StartsWith(run.out, Banner()));
  std::string_view rest;
  const auto lines = SplitLines(std::string_view(run.out).substr(Banner().size()), &rest);
  EXPECT_EQ(rest, "");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kDepth) + 1);
  // The k-th line from the bottom covers k + 1 directories and the file's one block. The
  // paths of deep lines are long, so only the counts are compared there.
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto blocks = static_cast<std::int64_t>(k) + 2;
    const std::string counts =
        Number(1) + " File(s)" + SizeField(blocks * block_size_, kLineKbLimit) + " ";
    if (!StartsWith(lines[k], counts)) {
      ADD_FAILURE() << "line " << k << " from the bottom: " << lines[k].substr(0, 60)
                    << "\nexpected it to begin with: " << counts;
      break;
    }
  }
  EXPECT_EQ(std::string(lines.back()) + "\n", Line(1, kDepth + 2, "x"));
}

TEST_F(BrixRunTest, CtrlCEndsTheRunWithCode20AndNoMessage) {
  // Many passes over many directories keep the command printing for a long time.
  constexpr int kSubdirs = 2000;
  constexpr int kPasses = 200;
  RunOptions options = OptionsOverWideTree(kSubdirs);
  options.signal_after_ms = 200;
  const RunResult run = RunBrix(std::vector<std::string>(kPasses, "big"), options);
  // Only a run that got to its summary ended before the break was sent.
  if (run.out.find("-- Summe:") != std::string::npos)
    GTEST_SKIP() << "the run ended before the break was sent";
  EXPECT_EQ(run.exit_code, 20);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(StartsWith(run.out, Banner()));
  // Up to the break only directory lines come, the last perhaps cut short.
  const std::string sub_line_start =
      Number(0) + " File(s)" + SizeField(block_size_, kLineKbLimit) + " big/d";
  const std::string top_line = Line(0, kSubdirs + 1, "big");
  std::string_view rest;
  for (const auto line : SplitLines(std::string_view(run.out).substr(Banner().size()), &rest)) {
    if (!StartsWith(line, sub_line_start) && std::string(line) + "\n" != top_line) {
      ADD_FAILURE() << "unexpected line: " << line;
      break;
    }
  }
  EXPECT_TRUE(StartsWith(sub_line_start, rest.substr(0, sub_line_start.size())) ||
              StartsWith(rest, sub_line_start) || StartsWith(top_line, rest))
      << "after the last line: " << rest;
}

// Ctrl-C while a long device table is read ends the run there: the table's problem is
// never reported, as it would be if the break were seen only at the first write.
TEST_F(BrixRunTest, CtrlCWhileTheTableIsReadEndsTheRunWithCode20AndNoMessage) {
  std::string devices = "no device name on this line\n";
  int links = 0;
  while (devices.size() < 1000000) {
    devices += "L" + std::to_string(links) + ": L" + std::to_string(links + 1) + ":\n";
    ++links;
  }
  devices += "L" + std::to_string(links) + ": LIBS:\n";
  RunOptions options;
  options.working_dir = work_.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_, devices)}};
  options.signal_when_handled = true;
  const RunResult run = RunBrix({"L0:"}, options);
  EXPECT_EQ(run.exit_code, 20);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
}

// Where the large stack of the scan cannot be had, the scan goes as deep as the stack it
// got holds, and ends normally. 200000 KiB of address space cannot hold the 256 MiB
// stack, and the 2 MiB stack of the main thread holds under 4000 levels.
TEST_F(BrixRunTest, DeepChainUnderAnAddressSpaceLimitEndsNormally) {
  if (kUnderAddressSanitizer || kUnderThreadSanitizer)
    GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
  constexpr int kDepth = 10000;
  ChainRemover remover(work_.path(), "x");
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "x", kDepth));
  RunOptions options;
  options.working_dir = work_.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_)}};
  options.address_space_kb = 200000;
  options.stack_kb = 2048;
  const RunResult run = RunBrix({"x"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(StartsWith(run.out, Banner()));
  std::string_view rest;
  const auto lines = SplitLines(std::string_view(run.out).substr(Banner().size()), &rest);
  EXPECT_EQ(rest, "");
  // Half of what is left holds the whole chain.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kDepth) + 1);
  EXPECT_EQ(std::string(lines.back()) + "\n", Line(1, kDepth + 2, "x"));
}

// A directory exactly as deep as the limit is walked; the one below it counts itself
// only, and the file below that is not seen. The walk holds far fewer descriptors than
// levels.
TEST_F(BrixRunTest, ADirectoryAtTheDepthLimitIsWalked) {
  // Alone it takes half a minute under ThreadSanitizer, beside the other tests of that run
  // past ctest's limit; the chain has no depth to spare, and the other builds run it.
  if (kUnderThreadSanitizer) GTEST_SKIP() << "too slow under ThreadSanitizer beside other tests";
  constexpr int kDepth = 100001;  // x/d/.../d, the deepest d one level below the limit
  ChainRemover remover(work_.path(), "x");
  ASSERT_NO_FATAL_FAILURE(MakeChain(work_ / "x", kDepth));
  RunOptions options;
  options.working_dir = work_.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_)}};
  options.open_files = 64;
  options.keep_stdout_tail = 1 << 16;  // the whole report is some 400 MB
  options.timeout_ms = kDeepChainRunTimeoutMs;
  const RunResult run = RunBrix({"x"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  std::string_view rest;
  const auto lines = SplitLines(run.out, &rest);
  EXPECT_EQ(rest, "");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::string(lines[lines.size() - 2]) + "\n", Line(0, kDepth, "x/d"));
  EXPECT_EQ(std::string(lines.back()) + "\n", Line(0, kDepth + 1, "x"));
}

TEST_F(BrixRunTest, CtrlCEndsARunWhoseOutputIsNotRead) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer holds the break back";
  // Far more lines than the 64 KiB a pipe holds.
  constexpr int kSubdirs = 2000;
  constexpr int kPasses = 20;
  RunOptions options = OptionsOverWideTree(kSubdirs);
  options.leave_stdout_unread = true;
  options.signal_after_ms = 300;
  options.timeout_ms = 20000;
  const RunResult run = RunBrix(std::vector<std::string>(kPasses, "big"), options);
  EXPECT_EQ(run.exit_code, 20);
  EXPECT_EQ(run.err, "");
}

TEST(RunBrix, ARunThatOverstaysItsTimeoutIsKilledAndFailsTheTest) {
  RunOptions options;
  options.binary = "/bin/sleep";
  options.timeout_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(RunBrix({"60"}, options), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace brix_test
