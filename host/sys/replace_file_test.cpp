#include "host/sys/replace_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using brix_test::ReadFile;
using brix_test::TempDir;
using brix_test::WriteFile;

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(ReplacementFile, TakesThePlaceOfTheOldFileWholeAtCommit) {
  TempDir dir;
  const std::string path = dir / "export.json";
  WriteFile(path, "old");
  ReplacementFile file;
  int error = 0;
  ASSERT_TRUE(file.Open(path, error)) << error;
  file.Write("new ");
  EXPECT_EQ(ReadFile(path), "old");  // nothing shows before the commit
  file.Write("text");
  ASSERT_TRUE(file.Commit(error)) << error;
  EXPECT_EQ(ReadFile(path), "new text");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"export.json"});
}

TEST(ReplacementFile, AFileNeverCommittedLeavesTheOldOneAndNothingElse) {
  TempDir dir;
  const std::string path = dir / "export.json";
  WriteFile(path, "old");
  {
    ReplacementFile file;
    int error = 0;
    ASSERT_TRUE(file.Open(path, error));
    file.Write("half");
  }
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"export.json"});
}

TEST(ReplacementFile, SaysWhyItCannotBeMadeOrPutInPlace) {
  TempDir dir;
  ReplacementFile missing_folder;
  int error = 0;
  EXPECT_FALSE(missing_folder.Open(dir / "no/such/export.json", error));
  EXPECT_EQ(error, ENOENT);

  // The folder goes away before the commit: nothing appears anywhere.
  std::filesystem::create_directory(dir / "gone");
  ReplacementFile file;
  ASSERT_TRUE(file.Open(dir / "gone/export.json", error));
  file.Write("text");
  std::filesystem::remove(dir / "gone");
  error = 0;
  EXPECT_FALSE(file.Commit(error));
  EXPECT_NE(error, 0);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{});
}

// A write that the file system refuses (here past the file size limit, as a full disk
// would refuse it) fails the commit with its reason and leaves the old file.
TEST(ReplacementFile, AFailedWriteFailsTheCommitAndKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "export.json";
  WriteFile(path, "old");
  ReplacementFile file;
  int error = 0;
  ASSERT_TRUE(file.Open(path, error));
  {
    // The limit and the ignored SIGXFSZ hold for this one write only.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    auto saved_action = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    file.Write(std::string(10000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_action);
  }
  EXPECT_FALSE(file.Commit(error));
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"export.json"});
}

}  // namespace
