// The Linux layer's set-up and simple operations: the device table, GetVar, OpenLibrary.
#include "host/linux/linux_platform_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace linux_layer_test;

TEST_F(LinuxPlatformTest, ProblemsOfTheTableGoToStandardError) {
  MakeDirs(Path("work"));
  testing::internal::CaptureStderr();
  Start(Volume("Work", "work") + "no device here\n");
  std::string err = testing::internal::GetCapturedStderr();
  std::string where = "brix: " + Path("assigns") + ":2: ";
  EXPECT_EQ(err.substr(0, where.size()), where) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(Look("Work:").type, ST_ROOT);  // the good line still counts
}

// A table larger than 1 MiB, or one that fails while it is read, is reported and not used
// at all: only the built-in entries are there.
TEST_F(LinuxPlatformTest, ATableThatCannotBeReadWholeIsNotUsed) {
  MakeDirs(Path("work"));
  const std::string line = Volume("Work", "work");
  constexpr std::size_t kLimit = 1 << 20;
  const std::string padding = "; padding\n";
  auto table_of_size = [&](std::size_t size) {
    std::string text = line;
    while (text.size() + padding.size() <= size) text += padding;
    return text + std::string(size - text.size() - 1, ';') + "\n";
  };
  const struct {
    const char* what;
    std::string table;   // written to the test's table file
    std::string path;    // the table file named by BRIX_ASSIGNS; "" for the test's own
    std::string reason;  // "" when the table is read
  } cases[] = {
      {"exactly 1 MiB", table_of_size(kLimit), "", ""},
      {"one byte more", table_of_size(kLimit + 1), "", "larger than 1 MiB, not read"},
      {"far more", table_of_size(8 * kLimit), "", "larger than 1 MiB, not read"},
      {"an error on the first read", line, "/proc/self/mem",
       "cannot be read: " + std::string(std::strerror(EIO))},
  };
  for (const auto& c : cases) {
    ScopedEnv assigns("BRIX_ASSIGNS", c.path.empty() ? Path("assigns") : c.path);
    testing::internal::CaptureStderr();
    Start(c.table);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected_err;
    if (!c.reason.empty())
      expected_err =
          "brix: " + (c.path.empty() ? Path("assigns") : c.path) + ": " + c.reason + "\n";
    EXPECT_EQ(err, expected_err) << c.what;
    EXPECT_EQ(Look("Work:").type, c.reason.empty() ? ST_ROOT : 0) << c.what;
    EXPECT_EQ(Look("RAM:").type, ST_ROOT) << c.what;  // the built-ins are still there
  }
}

// Control bytes of the names in a message are escaped, so they never reach the terminal.
TEST_F(LinuxPlatformTest, MessagesEscapeControlBytesOfNames) {
  const std::string file = Path("odd\nname");
  ScopedEnv assigns("BRIX_ASSIGNS", file);
  WriteFile(file, "Gone: No\x1b[2Jwhere:x\nBack: A\\B\x7f:\n");
  testing::internal::CaptureStderr();
  platform_ = std::make_unique<LinuxPlatform>();
  std::string err = testing::internal::GetCapturedStderr();
  const std::string where = "brix: " + Path("odd\\nname");
  EXPECT_EQ(err, where + ":1: unknown device No\\x1b[2Jwhere:\n" + where +
                     ":2: unknown device A\\\\B\\x7f:\n");
}

TEST_F(LinuxPlatformTest, GetVarCutsToTheBufferAndGivesTheFullLength) {
  ScopedEnv variable("BRIX_TEST_VARIABLE", "abcdef");
  Start("");
  char buffer[8];
  EXPECT_EQ(platform_->GetVar("BRIX_TEST_VARIABLE", buffer, sizeof buffer, 0), 6);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(platform_->GetVar("BRIX_TEST_VARIABLE", buffer, 4, 0), 6);
  EXPECT_STREQ(buffer, "abc");
  unsetenv("BRIX_TEST_VARIABLE");
  EXPECT_EQ(platform_->GetVar("BRIX_TEST_VARIABLE", buffer, sizeof buffer, 0), -1);
}

class OpenLibraryTest : public LinuxPlatformTest {
 protected:
  // Starts the layer with LIBS: on the folder and tells what OpenLibrary gives for version.
  int VersionOpened(const std::string& folder, ULONG version) {
    Start("LIBS: \"" + folder + "\"\n");
    Library* library = platform_->OpenLibrary("tarvo.library", version);
    if (library == nullptr) return 0;
    int opened = library->lib_Version;
    platform_->CloseLibrary(library);
    return opened;
  }

  // A copy of the built module in a folder of its own, with these modes.
  std::string Copy(const std::string& name, mode_t file_mode, mode_t folder_mode) {
    std::string folder = Path(name);
    MakeDirs(folder);
    fs::copy_file(brix_test::ModuleDir() + "/tarvo.library", folder + "/tarvo.library");
    EXPECT_EQ(chmod((folder + "/tarvo.library").c_str(), file_mode), 0);
    EXPECT_EQ(chmod(folder.c_str(), folder_mode), 0);
    // A group's write bit opens a file to others only when the group is no private one.
    brix_test::GiveSharedGroup(folder + "/tarvo.library");
    brix_test::GiveSharedGroup(folder);
    return folder;
  }
};

// Whether the group's write bit is all that opens mode to others.
bool OpenOnlyToItsGroup(mode_t mode) {
  return (mode & S_IWGRP) != 0 && (mode & S_IWOTH) == 0;
}

TEST_F(OpenLibraryTest, TheBuiltModuleOpensWithItsVersion) {
  EXPECT_EQ(VersionOpened(brix_test::ModuleDir(), 19), 19);
  EXPECT_EQ(VersionOpened(brix_test::ModuleDir(), 20), 0);
  Library* library = platform_->OpenLibrary("TARVO.Library", 19);
  EXPECT_NE(library, nullptr) << "found through LIBS: case-insensitively";
  if (library != nullptr) platform_->CloseLibrary(library);
  EXPECT_EQ(VersionOpened(brix_test::OldModuleDir(), 19), 0);
  EXPECT_EQ(VersionOpened(brix_test::OldModuleDir(), 18), 18);
}

// A module still loaded must not stand in for another file: each open loads what it
// checked, even while a module opened before is kept.
TEST_F(OpenLibraryTest, AModuleKeptOpenDoesNotStandInForAnother) {
  Start("LIBS: \"" + brix_test::ModuleDir() + "\"\n");
  Library* kept = platform_->OpenLibrary("tarvo.library", 19);
  ASSERT_NE(kept, nullptr);
  auto holder = std::move(platform_);
  EXPECT_EQ(VersionOpened(brix_test::OldModuleDir(), 19), 0);
  EXPECT_EQ(VersionOpened(brix_test::OldModuleDir(), 18), 18);
  holder->CloseLibrary(kept);
}

TEST_F(OpenLibraryTest, AModuleOthersCanChangeIsNeverLoaded) {
  if (!brix_test::OnlyOwnersCanChange(Path("")))
    GTEST_SKIP() << "the temporary folder lies below a folder that others may change";
  const struct {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
    int version;  // 0: refused
  } cases[] = {
      {"private", 0644, 0755, 19},
      {"executable", 0755, 0700, 19},
      {"file0666", 0666, 0755, 0},
      {"file0664", 0664, 0755, 0},
      {"folder0757", 0644, 0757, 0},
      {"folder0775", 0644, 0775, 0},
      {"sticky", 0644, 01777, IsRoot() ? 19 : 0},  // only a sticky folder of root's is safe
  };
  for (const auto& c : cases) {
    bool needs_shared_group = OpenOnlyToItsGroup(c.file_mode) || OpenOnlyToItsGroup(c.folder_mode);
    if (needs_shared_group && brix_test::SharedGroup() == static_cast<gid_t>(-1)) continue;
    EXPECT_EQ(VersionOpened(Copy(c.name, c.file_mode, c.folder_mode), 19), c.version) << c.name;
  }
}

TEST_F(OpenLibraryTest, AMissingOrBrokenModuleIsRefused) {
  MakeDirs(Path("empty"));
  WriteFile(Path("text/tarvo.library"), "not a shared object\n");
  chmod(Path("text").c_str(), 0755);
  chmod(Path("text/tarvo.library").c_str(), 0644);
  EXPECT_EQ(VersionOpened(Path("empty"), 19), 0);
  EXPECT_EQ(VersionOpened(Path("absent"), 19), 0);
  EXPECT_EQ(VersionOpened(Path("text"), 19), 0);
}

}  // namespace
