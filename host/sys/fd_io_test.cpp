#include "host/sys/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/test_support.h"

namespace {

using brix_test::TempDir;
using brix_test::WriteFile;

TEST(ReadWhole, ReadsAFileUpToTheLimit) {
  TempDir dir;
  const struct {
    std::size_t size;
    ReadOutcome outcome;
  } cases[] = {
      {0, ReadOutcome::Whole},      {1, ReadOutcome::Whole},         {100, ReadOutcome::Whole},
      {101, ReadOutcome::TooLarge}, {200000, ReadOutcome::TooLarge},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
    WriteFile(dir / "file", bytes);
    int fd = OpenRegularFile(AT_FDCWD, (dir / "file").c_str());
    ASSERT_GE(fd, 0);
    std::string text = "left over";
    int error = 0;
    EXPECT_EQ(ReadWhole(fd, 100, text, error), c.outcome) << c.size;
    EXPECT_EQ(text, c.outcome == ReadOutcome::Whole ? bytes : "") << c.size;
    close(fd);
  }
}

// A pipe has no size to check beforehand, as a file that grows while it is read: reading
// stops one byte after the limit.
TEST(ReadWhole, StopsReadingAtTheLimitWhenMoreComesThanTheSizeSaid) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes(300, 'p');
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  std::string text;
  int error = 0;
  EXPECT_EQ(ReadWhole(fds[0], 100, text, error), ReadOutcome::TooLarge);
  EXPECT_EQ(text, "");
  char rest[400];
  EXPECT_EQ(read(fds[0], rest, sizeof rest), 199);
  close(fds[0]);
}

// Nothing of a file that fails part-way is given, however much came before the error.
TEST(ReadWhole, AFileThatFailsPartWayGivesNothing) {
  // The process's own memory, read through /proc, fails with EIO where a mapping ends.
  const long page = sysconf(_SC_PAGESIZE);
  auto size = static_cast<std::size_t>(page);
  void* pages = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  std::memset(pages, 'm', size);
  ASSERT_EQ(munmap(static_cast<char*>(pages) + size, size), 0);
  int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mem, 0);
  ASSERT_EQ(lseek(mem, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)), SEEK_SET),
            static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)));
  std::string text;
  int error = 0;
  EXPECT_EQ(ReadWhole(mem, 1 << 20, text, error), ReadOutcome::Failed);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(text, "");
  close(mem);
  munmap(pages, size);

  TempDir dir;
  int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(ReadWhole(folder, 1 << 20, text, error), ReadOutcome::Failed);
  EXPECT_EQ(error, EISDIR);
  close(folder);
}

// A write that the output does not take says why, so that the run can tell a reader that
// has gone from a full disk.
TEST(WriteAll, TellsWhyTheOutputTookNoMore) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  int error = 0;
  EXPECT_FALSE(WriteAll(full, "x", 1, error));
  EXPECT_EQ(error, ENOSPC);
  close(full);
}

// An exact read tells a file that ends early from one that cannot be read.
TEST(ReadAt, GivesTheReasonOfAReadThatFails) {
  TempDir dir;
  WriteFile(dir / "file", "0123456789");
  int file = OpenRegularFile(AT_FDCWD, (dir / "file").c_str());
  ASSERT_GE(file, 0);
  char out[8] = {};
  int error = -1;
  EXPECT_TRUE(ReadAt(file, 6, out, 4, error));
  EXPECT_EQ(std::string(out, 4), "6789");
  EXPECT_EQ(error, 0);
  error = -1;
  EXPECT_FALSE(ReadAt(file, 7, out, 4, error));
  EXPECT_EQ(error, 0);
  close(file);
  int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_FALSE(ReadAt(folder, 0, out, 4, error));
  EXPECT_EQ(error, EISDIR);
  close(folder);
}

}  // namespace
