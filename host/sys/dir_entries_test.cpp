/*
 * Reads real folders through ReadDirEntries, NextDirEntry and ForEachDirEntry with buffers too
 * small for all the names, so that the entries come in several batches. What was read is compared
 * with the set of names that MakeNames wrote, and counted, since a set alone would hide an entry
 * given twice. A regular file in place of a folder gives the failing read.
 */
#include "host/sys/dir_entries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using brix_test::TempDir;
using brix_test::WriteFile;

// A folder of count files whose names take some bytes each, so that a small buffer takes
// only some of them in one read.
std::set<std::string> MakeNames(const TempDir& dir, int count) {
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = "entry-with-a-longer-name-" + std::to_string(i);
    WriteFile(dir / name, "x");
    names.insert(name);
  }
  return names;
}

int OpenFolder(const TempDir& dir) {
  return open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

TEST(ReadDirEntries, ReadsEveryEntryOnceUntilTheEnd) {
  TempDir dir;
  const std::set<std::string> names = MakeNames(dir, 300);
  // One read a call, and reads that go on while a quarter of the buffer is left.
  for (std::size_t min_room : {std::size_t{1024}, std::size_t{256}}) {
    // Opened anew for each min_room, since reading moves the descriptor's position to the end.
    int fd = OpenFolder(dir);
    ASSERT_GE(fd, 0);
    char buffer[1024];
    std::multiset<std::string> seen;
    for (int call = 0;; ++call) {
      ASSERT_LT(call, 1000) << "the entries never end";
      std::size_t used = 0;
      int error = -1;
      DirRead read = ReadDirEntries(fd, buffer, sizeof buffer, min_room, used, error);
      EXPECT_EQ(error, 0);
      DirEntry entry;
      // Parsed before the outcome is looked at: with min_room 256 the call that meets the end can
      // still bring entries.
      for (std::size_t pos = 0; NextDirEntry(buffer, used, pos, entry);) seen.insert(entry.name);
      if (read == DirRead::End) break;
      ASSERT_EQ(read, DirRead::More);
      EXPECT_LT(sizeof buffer - used, min_room) << "a read stopped while there was room";
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), names) << min_room;
    EXPECT_EQ(seen.size(), names.size()) << min_room;
    close(fd);
  }
}

TEST(ReadDirEntries, AFailedReadGivesItsReason) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  int fd = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buffer[1024];
  // Starts at 1 to show that a failed call sets it to 0.
  std::size_t used = 1;
  int error = 0;
  EXPECT_EQ(ReadDirEntries(fd, buffer, sizeof buffer, sizeof buffer, used, error), DirRead::Failed);
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_EQ(used, 0u);
  close(fd);
}

TEST(ForEachDirEntry, VisitsEveryEntryUntilTheVisitStops) {
  TempDir dir;
  const std::set<std::string> names = MakeNames(dir, 100);
  char scratch[512];  // several reads
  int fd = OpenFolder(dir);
  ASSERT_GE(fd, 0);
  std::vector<std::string> all;
  ForEachDirEntry(fd, scratch, sizeof scratch, [&](std::string_view name, unsigned char type) {
    EXPECT_TRUE(type == DT_REG || type == DT_UNKNOWN) << name;
    all.emplace_back(name);
    return true;
  });
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), names);
  EXPECT_EQ(all.size(), names.size());
  // The first walk left the position at the end.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  int visited = 0;
  // A record here takes at most 48 bytes (19 before the name, 27 of name, the closing zero,
  // rounded up to a multiple of 8), so 512 bytes hold about ten and the thirtieth visit falls in a
  // later batch.
  ForEachDirEntry(fd, scratch, sizeof scratch,
                  [&](std::string_view, unsigned char) { return ++visited < 30; });
  EXPECT_EQ(visited, 30);
  close(fd);
}

}  // namespace
