// End-to-end tests of the diagnostics: every mistake a user can make gets one "brix: ..."
// line on standard error, while the report on standard output and the exit code stay
// what they were before there were any such lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

constexpr const char* kLibraryMessage = "\ntarvo.library V 19 nicht gestartet!\n";

class DiagnosticsTest : public ::testing::Test {
 protected:
  // The working folder holds the directory y, the file p and the BBS volumes; the
  // device table makes them volumes. Board 42 lies in a folder of its area that is missing;
  // board 7 has no definition file.
  void SetUp() override {
    MakeDirs(work_ / "y");
    WriteFile(work_ / "p", "");
    devices_ = MakeVolumes(work_, BbsVolumes);
    WriteFile(work_ / "QX_Sys/BrettNummern001", "42\n");
    WriteFile(work_ / "QX_Sys/BrettNummern002", "7\n");
    WriteFile(work_ / "QX_Brt/00042.DAT", BoardFile::Board("AREA_001:missing/", 42).bytes());
  }

  RunOptions Options() const {
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_, devices_)}};
    return options;
  }

  std::string Line(std::int64_t files, std::int64_t blocks, const std::string& path) const {
    return DirectoryLine(files, blocks * block_size_, path);
  }
  std::string Summary(std::int64_t dirs, std::int64_t files, std::int64_t blocks) const {
    return SummaryLine(dirs, files, blocks * block_size_);
  }

  TempDir env_;
  TempDir work_;
  std::string devices_;
  const std::int64_t block_size_ = HostBlockSize(work_.path());
};

TEST_F(DiagnosticsTest, EachMistakeGetsOneLineAndTheReportStaysAsItWas) {
  // A device table that BRIX_ASSIGNS does not name, and that must not stand in for one it
  // names: it would make Work: a volume.
  MakeDirs(env_ / "config/brix");
  WriteFile(env_ / "config/brix/assigns", VolumeLine("Work", work_ / "Work"));
  MakeDirs(env_ / "a-folder");
  MakeDirs(env_ / "xdg-folder/brix/assigns");
  const std::string libs_table = env_ / "libs-table";
  WriteFile(libs_table, VolumeLine("LIBS", env_ / "a-folder"));

  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // over Options()' own
    std::string out;                                       // after the banner
    int exit_code;
    std::string err;
  };
  const std::string missing_table = env_ / "no-such-table";
  const Case cases[] = {
      {"a name that is not there",
       {"missing", "y"},
       {},
       Line(0, 1, "y") + Summary(1, 0, 1),
       0,
       "brix: missing: no such file or directory\n"},
      {"a name with bytes that would steer a terminal is shown with them made visible",
       {"bad\nname\x1b[2J"},
       {},
       "",
       0,
       "brix: bad\\nname\\x1b[2J: no such file or directory\n"},
      {"a device that is not in the table",
       {"Nowhere:x"},
       {},
       "",
       0,
       "brix: Nowhere:x: no such device in the device table (" + env_ / "assigns" + ")\n"},
      {"a file on the way to the name",
       {"p/x"},
       {},
       "",
       0,
       "brix: p/x: not of the required type\n"},
      {"a name on a volume that is not there",
       {"Work:nothing", "Work:"},
       {},
       Line(0, 1, "Work:") + Summary(1, 0, 1),
       0,
       "brix: Work:nothing: no such file or directory\n"},
      {"the same name in a walk is silent", {"y"}, {}, Line(0, 1, "y"), 0, ""},
      {"BRIX_ASSIGNS names a file that is not there: no table at all",
       {"Work:", "y"},
       {{"BRIX_ASSIGNS", missing_table}, {"XDG_CONFIG_HOME", env_ / "config"}},
       Line(0, 1, "y") + Summary(1, 0, 1),
       0,
       "brix: BRIX_ASSIGNS: " + missing_table +
           ": cannot be read: No such file or directory\n"
           "brix: Work:: no such device in the device table (no table at " +
           missing_table + ")\n"},
      {"BRIX_ASSIGNS names a folder",
       {"y"},
       {{"BRIX_ASSIGNS", env_ / "a-folder"}, {"XDG_CONFIG_HOME", env_ / "config"}},
       Line(0, 1, "y"),
       0,
       "brix: BRIX_ASSIGNS: " + env_ / "a-folder" + ": cannot be read: not a regular file\n"},
      {"the table of the user's configuration is a folder: no table at all",
       {"y"},
       {{"BRIX_ASSIGNS", ""}, {"XDG_CONFIG_HOME", env_ / "xdg-folder"}},
       Line(0, 1, "y"),
       0,
       "brix: " + env_ / "xdg-folder/brix/assigns" + ": cannot be read: not a regular file\n"},
      {"a board list still missing after its ten tries",
       {"-*", "3"},
       {},
       "",
       0,
       "brix: QX_Sys:BrettNummern003: no such file or directory\n"},
      {"a board definition file still missing after its ten tries",
       {"-*", "2"},
       {},
       "",
       0,
       "brix: QX_Brt:00007.DAT: no such file or directory\n"},
      {"a board directory that cannot be made, and so cannot be reached",
       {"-*", "1"},
       {},
       "",
       0,
       "brix: cannot make AREA_001:missing/00042: no such file or directory\n"
       "brix: AREA_001:missing/00042: no such file or directory\n"},
      {"the host library missing: the German line stays on standard output",
       {"y"},
       {{"BRIX_ASSIGNS", libs_table}},
       kLibraryMessage,
       20,
       "brix: " + env_ / "a-folder" + "/tarvo.library: missing, or cannot be opened\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options = Options();
    for (const auto& variable : c.env) {
      const std::string& name = variable.first;
      const std::string& value = variable.second;
      options.env.erase(std::remove_if(options.env.begin(), options.env.end(),
                                       [&](const auto& set) { return set.first == name; }),
                        options.env.end());
      if (value.empty())
        options.unset.push_back(name);
      else
        options.env.emplace_back(name, value);
    }
    const RunResult run = RunBrix(c.args, options);
    EXPECT_EQ(run.out, Banner() + c.out);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(DiagnosticsTest, APermissionDeniedOnTheWayIsSaidAsUser) {
  BRIX_SKIP_AS_ROOT("root passes every folder");
  MakeDirs(work_ / "closed/inner");
  ASSERT_EQ(chmod((work_ / "closed").c_str(), 0), 0);
  const RunResult run = RunBrix({"closed/inner", "Work:"}, Options());
  chmod((work_ / "closed").c_str(), 0700);
  EXPECT_EQ(run.out, Banner() + Line(0, 1, "Work:") + Summary(1, 0, 1));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "brix: closed/inner: permission denied\n");
}

// A user's table behind a home folder that cannot be searched may not be there at all: it
// is passed over with a line that says so, and the system's table is looked for, where a
// table that is there but refused would have kept every table from counting.
TEST_F(DiagnosticsTest, AUserTableThatCannotBeReachedIsPassedOverAsUser) {
  BRIX_SKIP_AS_ROOT("root searches every folder");
  MakeDirs(env_ / "home/.config/brix");
  ASSERT_EQ(chmod((env_ / "home").c_str(), 0), 0);
  RunOptions options = Options();
  options.env = {{"HOME", env_ / "home"}};
  options.unset = {"BRIX_ASSIGNS", "XDG_CONFIG_HOME"};
  const RunResult run = RunBrix({"y"}, options);
  chmod((env_ / "home").c_str(), 0700);
  const std::string passed_over = "brix: " + env_ / "home/.config/brix/assigns" +
                                  ": cannot be reached, passed over: " + std::strerror(EACCES) +
                                  "\n";
  // What follows is the system's table's business, whatever this machine holds there.
  EXPECT_EQ(run.err.substr(0, passed_over.size()), passed_over);
  EXPECT_EQ(run.err.find("cannot be read"), std::string::npos) << run.err;
}

// A message names the very object that is wrong and says what is wrong with it: the
// folder of a refused RAM:, an image as the table's folder holds it, a loop of links on
// an image, a table line that holds a NUL byte.
TEST_F(DiagnosticsTest, AMessageSaysTheRealCause) {
  using namespace std::string_literals;
  MakeDirs(env_ / "run");
  ASSERT_EQ(symlink((env_ / "run").c_str(), (env_ / "run/brix-ram").c_str()), 0);
  WriteFile(work_ / "zeros.adf", std::string(901120, '\0'));
  WriteFile(work_ / "relative-table", VolumeLine("LIBS", ModuleDir()) + "DF0: zeros.adf\n");
  AmigaVolumeOptions floppy;
  floppy.volume_name = "Loops";
  AmigaVolumeWriter loops(floppy);
  ASSERT_NE(loops.AddSoftLink("self", "self"), 0u);
  WriteImageFile(work_ / "loops.adf", loops.Bytes());
  const std::string nul_table = env_ / "nul-table";
  WriteFile(nul_table, VolumeLine("LIBS", ModuleDir()) + "Nul: \"" + work_ / "y\0/etc\"\n"s);

  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // over Options()' own
    std::string extra_lines;                               // of the test's device table
    std::string err;
  };
  const Case cases[] = {
      {"RAM: that is a symbolic link",
       {"RAM:"},
       {{"XDG_RUNTIME_DIR", env_ / "run"}},
       "",
       "brix: RAM:: permission denied (" + env_ / "run/brix-ram" + " is a symbolic link)\n"},
      {"an image of a table in the working folder",
       {"DF0:"},
       {{"BRIX_ASSIGNS", "relative-table"}},
       "",
       "brix: relative-table:2: " + work_ / "zeros.adf" +
           ": not a disk image: no partition table and no file-system type in its first block\n"
           "brix: DF0:: no such device in the device table (relative-table)\n"},
      {"a volume whose folder is not there says where it was looked for",
       {"Qux:Mail"},
       {},
       VolumeLine("Qux", env_ / "does-not-exist"),
       "brix: Qux:Mail: no such file or directory (" + env_ / "does-not-exist" + ")\n"},
      {"a soft link on an image that leads to itself",
       {"Loops:self"},
       {},
       VolumeLine("Loops", work_ / "loops.adf"),
       "brix: Loops:self: too many levels of symbolic links\n"},
      {"a NUL byte in a line of the table",
       {"Nul:"},
       {{"BRIX_ASSIGNS", nul_table}},
       "",
       "brix: " + nul_table +
           ":2: a NUL byte in the line\n"
           "brix: Nul:: no such device in the device table (" +
           nul_table + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.working_dir = work_.path();
    options.env = {{"BRIX_ASSIGNS", WriteAssigns(env_, devices_ + c.extra_lines)}};
    for (const auto& setting : c.env) {
      const std::string& name = setting.first;
      options.env.erase(std::remove_if(options.env.begin(), options.env.end(),
                                       [&name](const auto& set) { return set.first == name; }),
                        options.env.end());
      options.env.push_back(setting);
    }
    const RunResult run = RunBrix(c.args, options);
    EXPECT_EQ(run.out, Banner());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, c.err);
  }
}

// Lines of the report and problems go out in the order they are met, also where both
// streams go to one pipe or one file, however the report's lines are written.
TEST_F(DiagnosticsTest, ReportAndProblemsKeepTheirOrderInOneStream) {
  MakeDirs(work_ / "a/x");
  MakeDirs(work_ / "b");
  WriteFile(work_ / "a/f", "xyz");
  const std::string problem = "brix: nothere: no such file or directory\n";
  const std::string report =
      Banner() + Line(0, 1, "a/x") + Line(1, 4, "a") + Line(0, 1, "b") + Summary(3, 1, 5);
  const std::size_t after_a = Banner().size() + Line(0, 1, "a/x").size() + Line(1, 4, "a").size();
  const RunResult apart = RunBrix({"a", "nothere", "b"}, Options());
  ASSERT_EQ(apart.out, report);
  ASSERT_EQ(apart.err, problem);
  for (const char* file : {"", "joined.out"}) {
    SCOPED_TRACE(*file != '\0' ? "into a file" : "into a pipe");
    RunOptions options = Options();
    options.stderr_to_stdout = true;
    if (*file != '\0') options.stdout_file = work_ / file;
    const RunResult run = RunBrix({"a", "nothere", "b"}, options);
    const std::string joined = *file != '\0' ? ReadFile(work_ / file) : run.out;
    EXPECT_EQ(joined, report.substr(0, after_a) + problem + report.substr(after_a));
    EXPECT_EQ(run.exit_code, 0);
  }
}

// Standard output that takes no more: a full disk is said once and ends the run with
// code 20; a reader that has gone ends it as it ends any filter, killed by SIGPIPE and
// without a word, whether the command was started with SIGPIPE ignored or not.
TEST_F(DiagnosticsTest, StandardOutputThatTakesNoMoreEndsTheRun) {
  for (int i = 0; i < 2000; ++i) MakeDirs(work_ / ("big/d" + std::to_string(i)));
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string stdout_file;
    bool close_early;
    bool sigpipe_ignored;
    int exit_code;
    std::string err;
  };
  const std::string full = "brix: standard output: No space left on device\n";
  const Case cases[] = {
      {"a full disk", {"big"}, "/dev/full", false, false, 20, full},
      {"a full disk under the version report", {"?"}, "/dev/full", false, false, 20, full},
      {"a reader that has gone", {"big", "big", "big"}, "", true, false, 128 + SIGPIPE, ""},
      {"a reader that has gone, SIGPIPE ignored",
       {"big", "big", "big"},
       "",
       true,
       true,
       128 + SIGPIPE,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options = Options();
    options.stdout_file = c.stdout_file;
    options.close_stdout_early = c.close_early;
    options.sigpipe_ignored = c.sigpipe_ignored;
    options.timeout_ms = 30000;
    const RunResult run = RunBrix(c.args, options);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace brix_test
