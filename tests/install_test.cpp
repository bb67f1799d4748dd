// End-to-end tests of the installation and of the Debian package. Each installs or packs
// this build tree into a temporary folder under umask 002, the umask Debian gives its
// users, and runs the command from there on a small tree: the installed command must
// find its module beside it and the module loader must accept it. The package's cases
// skip themselves where the Debian tools they need are not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

namespace fs = std::filesystem;

constexpr int kToolTimeoutMs = 240000;
constexpr const char* kRefusal = "tarvo.library V 19 nicht gestartet!";

// Sets the umask for the length of a scope, and puts back the one there was.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t bits) : old_(umask(bits)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Runs program and gives what it did; a run that overstays its time fails the test.
RunResult RunTool(const std::string& program, const std::vector<std::string>& args) {
  RunResult result;
  EXPECT_TRUE(RunProgram(program, args, kToolTimeoutMs, result))
      << program << " did not end within " << kToolTimeoutMs << " ms";
  return result;
}

// The permission bits of path in octal ("0755"), or "missing".
std::string ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

struct ExpectedMode {
  std::string path;  // below the root of the installation
  std::string mode;
};

void ExpectModes(const std::string& root, const std::vector<ExpectedMode>& expected) {
  for (const ExpectedMode& entry : expected)
    EXPECT_EQ(ModeOf(root + "/" + entry.path), entry.mode) << entry.path;
}

// cmake --install and cpack write the list of installed files into the build tree, so
// they fail for a user who may not write there.
bool BuildTreeWritable() {
  return access(BRIX_BUILD_DIR, W_OK) == 0;
}

// A folder of the test's own that nobody else may change, whatever the umask: the module
// is loaded only from below such folders.
std::string MakeClosedFolder(const TempDir& dir, const std::string& name) {
  MakeDirs(dir / name);
  chmod((dir / name).c_str(), 0755);
  return dir / name;
}

// Runs the brix at binary on the tree "a" holding one small file, and checks that it
// loaded its module and printed the report of that tree.
void ExpectReportOfSmallTree(const std::string& binary) {
  TempDir work;
  WriteFile(work / "a/f", "Hallo Sysop!\n");
  const std::int64_t block_size = HostBlockSize(work.path());
  RunOptions options;
  options.binary = binary;
  options.working_dir = work.path();
  const RunResult run = RunBrix({"a"}, options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find(kRefusal), std::string::npos) << "the module was refused";
  // The folder's own block, the file's header block and its one data block.
  EXPECT_EQ(run.out, Banner() + DirectoryLine(1, 3 * block_size, "a"));
}

// That the installed brix-info at binary lists LIBS: on the module's folder of its
// installation, libs.
void ExpectInfoOfBuiltins(const std::string& binary, const std::string& libs) {
  TempDir work;
  WriteFile(work / "assigns", "; nothing of its own\n");
  RunOptions options;
  options.binary = binary;
  options.env = {{"BRIX_ASSIGNS", work / "assigns"}};
  const RunResult run = RunBrix({}, options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find(" built-in folder " + libs + "\n"), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------------------
// cmake --install

TEST(Install, UnderUmask002GivesFixedModesAndACommandThatLoadsItsModule) {
  TempDir dir;
  if (!BuildTreeWritable()) GTEST_SKIP() << "this user may not write to " << BRIX_BUILD_DIR;
  const std::string prefix = MakeClosedFolder(dir, "usr");
  if (!OnlyOwnersCanChange(prefix)) GTEST_SKIP() << "others may change " << dir.path();
  RunResult install;
  {
    ScopedUmask debian_users(002);
    install = RunTool(BRIX_CMAKE, {"--install", BRIX_BUILD_DIR, "--prefix", prefix, "--strip"});
  }
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  ExpectModes(prefix, {
                          {"bin", "0755"},
                          {"bin/brix", "0755"},
                          {"bin/brix-info", "0755"},
                          {"lib", "0755"},
                          {"lib/brix", "0755"},
                          {"lib/brix/tarvo.library", "0644"},
                          {"share", "0755"},
                          {"share/man/man1", "0755"},
                          {"share/man/man1/brix.1.gz", "0644"},
                          {"share/man/man1/brix-info.1.gz", "0644"},
                          {"share/doc/brix", "0755"},
                          {"share/doc/brix/copyright", "0644"},
                          {"share/doc/brix/changelog.gz", "0644"},
                      });
  ExpectReportOfSmallTree(prefix + "/bin/brix");
  ExpectInfoOfBuiltins(prefix + "/bin/brix-info", prefix + "/lib/brix");
}

// ---------------------------------------------------------------------------------------
// cpack -G DEB

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    dpkg_deb_ = ProgramOnPath("dpkg-deb");
    if (dpkg_deb_.empty() || ProgramOnPath("dpkg-shlibdeps").empty() ||
        ProgramOnPath("file").empty())
      GTEST_SKIP() << "dpkg-deb, dpkg-shlibdeps (dpkg-dev) and file are needed to make the package";
    if (!BuildTreeWritable()) GTEST_SKIP() << "this user may not write to " << BRIX_BUILD_DIR;
    const std::string out = MakeClosedFolder(dir_, "pack");
    RunResult pack;
    {
      ScopedUmask debian_users(002);
      pack = RunTool(BRIX_CPACK,
                     {"-G", "DEB", "--config", BRIX_BUILD_DIR "/CPackConfig.cmake", "-B", out});
    }
    ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".deb") package_ = entry.path().string();
    ASSERT_FALSE(package_.empty()) << "cpack made no .deb in " << out << ":\n" << pack.out;
  }

  // The value of a field of the package's control file.
  std::string Field(const std::string& name) {
    const RunResult run = RunTool(dpkg_deb_, {"--field", package_, name});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  TempDir dir_;
  std::string dpkg_deb_;
  std::string package_;
};

TEST_F(DebianPackage, NamesItselfAndItsDependenciesAndKeepsTheTableAsConffile) {
  EXPECT_EQ(Field("Package"), "brix\n");
  EXPECT_EQ(Field("Version"), BRIX_VERSION "\n");
  // From dpkg-shlibdeps: the C library and the zlib that the command is linked with.
  const std::string depends = Field("Depends");
  EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
  EXPECT_NE(depends.find("zlib1g (>= "), std::string::npos) << depends;

  const std::string control = dir_ / "control";
  ASSERT_EQ(RunTool(dpkg_deb_, {"--control", package_, control}).exit_code, 0);
  EXPECT_EQ(ReadFile(control + "/conffiles"), "/etc/brix/assigns\n");
}

TEST_F(DebianPackage, RunsFromAnUnpackedRoot) {
  const std::string root = MakeClosedFolder(dir_, "root");
  if (!OnlyOwnersCanChange(root)) GTEST_SKIP() << "others may change " << dir_.path();
  const RunResult unpack = RunTool(dpkg_deb_, {"--extract", package_, root});
  ASSERT_EQ(unpack.exit_code, 0) << unpack.err;

  ExpectModes(root, {
                        {"usr/bin", "0755"},
                        {"usr/bin/brix", "0755"},
                        {"usr/bin/brix-info", "0755"},
                        {"usr/lib/brix", "0755"},
                        {"usr/lib/brix/tarvo.library", "0644"},
                        {"usr/share/man/man1/brix.1.gz", "0644"},
                        {"usr/share/man/man1/brix-info.1.gz", "0644"},
                        {"usr/share/doc/brix", "0755"},
                        {"usr/share/doc/brix/copyright", "0644"},
                        {"usr/share/doc/brix/changelog.gz", "0644"},
                        {"etc/brix", "0755"},
                        {"etc/brix/assigns", "0644"},
                    });
  ExpectReportOfSmallTree(root + "/usr/bin/brix");
  ExpectInfoOfBuiltins(root + "/usr/bin/brix-info", root + "/usr/lib/brix");
}

// Every line of the sample is commented out, so that installing the package changes no
// run; its examples (";" right before the text) are lines the table reads without a
// problem once the ";" is taken away.
TEST_F(DebianPackage, SampleTableIsAllCommentsWithExamplesTheTableReads) {
  const std::string root = MakeClosedFolder(dir_, "root");
  ASSERT_EQ(RunTool(dpkg_deb_, {"--extract", package_, root}).exit_code, 0);
  std::istringstream lines(ReadFile(root + "/etc/brix/assigns"));
  std::string examples;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.empty() || line[0] == ';') << "not commented out: " << line;
    if (line.size() > 1 && line[0] == ';' && line[1] != ' ') examples += line.substr(1) + "\n";
  }
  ASSERT_NE(examples, "") << "the sample shows no entry to start from";

  TempDir work;
  WriteFile(work / "assigns", examples);
  RunOptions options;
  options.working_dir = work.path();
  options.env = {{"BRIX_ASSIGNS", work / "assigns"}};
  const RunResult run = RunBrix({"?"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "") << examples;
}

// Neither an error nor a warning, and none of the informational tags of Debian's own
// build hardening (fortified calls, immediate binding, no .comment section) either.
TEST_F(DebianPackage, LintianFindsNoErrorNoWarningAndTheHardeningOfDebian) {
  const std::string lintian = ProgramOnPath("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  const RunResult run = RunTool(lintian, {"--info", "--fail-on", "error,warning", package_});
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    for (const char* tag : {"hardening-", "binary-has-unneeded-section"})
      EXPECT_EQ(line.find(tag), std::string::npos) << line;
  }
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace brix_test
