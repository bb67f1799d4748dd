#include "host/folders/prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

Identity IdentityOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

// prefix followed by the decimal digits of number.
std::string Numbered(const char* prefix, long number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

// Every name the listing of dir delivers, in order; "failed" alone when it failed.
std::vector<std::string> Drain(Prefetcher& prefetch, Prefetcher::Dir* dir) {
  std::vector<std::string> names;
  for (;;) {
    const FetchedEntry* entry = nullptr;
    const char* name = nullptr;
    Prefetcher::Next next = prefetch.NextEntry(dir, entry, name);
    if (next == Prefetcher::Next::Failed) return {"failed"};
    if (next == Prefetcher::Next::End) return names;
    names.emplace_back(name, entry->name_length);
  }
}

class PrefetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(temp_.path());
    root_fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd_, 0);
  }
  void TearDown() override {
    close(root_fd_);
    std::error_code ignored;
    fs::permissions(root_ / "closed", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  void MakeFiles(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) brix_test::WriteFile(dir / Numbered("f", i), "x");
  }
  Prefetcher::Dir* Add(Prefetcher& prefetch, const char* name, Prefetcher::Position position) {
    Identity id = IdentityOf(root_ / name);
    return prefetch.Add(root_fd_, name, std::strlen(name), id.dev, id.ino, std::move(position), 0);
  }

  brix_test::TempDir temp_;
  fs::path root_;
  int root_fd_ = -1;
};

TEST_F(PrefetcherTest, DeliversEveryEntryOnceWithItsStat) {
  MakeFiles(root_ / "d", 3000);  // several reads of the listing
  for (int helpers : {0, 3}) {
    Prefetcher prefetch(helpers, 64 * 1024, 16);
    Prefetcher::Dir* dir = Add(prefetch, "d", {1});
    std::vector<std::string> names = Drain(prefetch, dir);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(names.size(), 3000u) << helpers;
    EXPECT_EQ(unique.size(), 3000u) << helpers;
    prefetch.Forget(dir);
    EXPECT_EQ(prefetch.HeldEntries(), 0u);
  }
}

TEST_F(PrefetcherTest, StatsFollowTheEntries) {
  MakeFiles(root_ / "d", 2);
  fs::create_directory(root_ / "d" / "sub");
  Prefetcher prefetch(2, 1024, 16);
  Prefetcher::Dir* dir = Add(prefetch, "d", {1});
  int dirs = 0;
  for (;;) {
    const FetchedEntry* entry = nullptr;
    const char* name = nullptr;
    if (prefetch.NextEntry(dir, entry, name) != Prefetcher::Next::Entry) break;
    ASSERT_TRUE(entry->stat_ok) << name;
    Identity id = IdentityOf(root_ / "d" / name);
    EXPECT_EQ(entry->st.ino, id.ino);
    EXPECT_EQ(entry->st.dev, id.dev);
    if (S_ISDIR(entry->st.mode)) ++dirs;
  }
  EXPECT_EQ(dirs, 1);
  prefetch.Forget(dir);
}

TEST_F(PrefetcherTest, WindowBoundsWhatHelpersHoldAhead) {
  for (int i = 0; i < 8; ++i) MakeFiles(root_ / Numbered("d", i), 1500);
  constexpr std::size_t window = 2000;
  Prefetcher prefetch(4, window, 16);
  std::vector<Prefetcher::Dir*> dirs;
  for (std::uint32_t i = 0; i < 8; ++i)
    dirs.push_back(Add(prefetch, Numbered("d", i).c_str(), {2 * i + 1}));
  usleep(200 * 1000);  // room for the helpers to fill the window
  // A read taken while the window had room may end past it, by at most one read each.
  EXPECT_LE(prefetch.HeldEntries(), window + 4 * 1024);
  for (Prefetcher::Dir* dir : dirs) {
    EXPECT_EQ(Drain(prefetch, dir).size(), 1500u);
    prefetch.Forget(dir);
  }
  EXPECT_EQ(prefetch.HeldEntries(), 0u);
}

TEST_F(PrefetcherTest, ADirectoryReplacedMeanwhileIsNotFetched) {
  MakeFiles(root_ / "d", 2);
  Identity old_id = IdentityOf(root_ / "d");
  fs::rename(root_ / "d", root_ / "old");
  MakeFiles(root_ / "d", 5);
  Prefetcher prefetch(0, 1024, 16);
  Prefetcher::Dir* dir = prefetch.Add(root_fd_, "d", 1, old_id.dev, old_id.ino, {1}, 0);
  EXPECT_EQ(Drain(prefetch, dir), std::vector<std::string>{"failed"});
  prefetch.Forget(dir);
}

TEST_F(PrefetcherTest, RemovedAndUnreadableDirectoriesFailAsUser) {
  MakeFiles(root_ / "gone", 1);
  MakeFiles(root_ / "closed", 1);
  Identity gone = IdentityOf(root_ / "gone");
  Identity closed = IdentityOf(root_ / "closed");
  fs::remove_all(root_ / "gone");
  fs::permissions(root_ / "closed", fs::perms::none);
  Prefetcher prefetch(2, 1024, 16);
  Prefetcher::Dir* a = prefetch.Add(root_fd_, "gone", 4, gone.dev, gone.ino, {1}, 0);
  EXPECT_EQ(Drain(prefetch, a), std::vector<std::string>{"failed"});
  prefetch.Forget(a);
  if (!brix_test::RunningAsRoot()) {
    Prefetcher::Dir* b = prefetch.Add(root_fd_, "closed", 6, closed.dev, closed.ino, {3}, 0);
    EXPECT_EQ(Drain(prefetch, b), std::vector<std::string>{"failed"});
    prefetch.Forget(b);
  }
}

TEST_F(PrefetcherTest, EntriesRemovedBeforeTheirStatAreNotValid) {
  MakeFiles(root_ / "d", 1);
  Prefetcher prefetch(0, 1024, 16);  // no helper: nothing is read until the walk asks
  Prefetcher::Dir* dir = Add(prefetch, "d", {1});
  fs::remove(root_ / "d" / "f0");
  EXPECT_TRUE(Drain(prefetch, dir).empty());
  prefetch.Forget(dir);
}

TEST_F(PrefetcherTest, DirectoriesForgottenWhileHelpersReadThemAreLeftAlone) {
  // A read that ends after its directory was forgotten must not queue it again, to be read
  // on and its entries held after it is freed. Names of 250 bytes make a read hold some
  // sixty entries, a part that its reader stats alone before it queues the directory for
  // its next read.
  const std::string long_name(250, 'n');
  for (int d = 0; d < 6; ++d) {
    fs::create_directories(root_ / Numbered("d", d));
    for (int i = 0; i < 300; ++i)
      brix_test::WriteFile(root_ / Numbered("d", d) / Numbered(long_name.c_str(), i), "x");
  }
  Prefetcher prefetch(4, 64 * 1024, 64);
  for (std::uint32_t round = 0; round < 60; ++round) {
    std::vector<Prefetcher::Dir*> dirs;
    for (std::uint32_t d = 0; d < 6; ++d)
      dirs.push_back(Add(prefetch, Numbered("d", d).c_str(), {2 * (6 * round + d) + 1}));
    usleep(round % 7 * 40);  // forgotten at another point of their reads each time
    for (Prefetcher::Dir* dir : dirs) prefetch.Forget(dir);
  }
  EXPECT_EQ(prefetch.HeldEntries(), 0u);
}

// More helpers are started while the walk waits on busy helpers and the run reads from the
// disk with CPUs to spare, up to the most allowed; a run that reads nothing from the disk
// keeps the helpers it started with. Either way every listing is delivered whole.
TEST_F(PrefetcherTest, HelpersGrowOnlyWhileTheRunWaitsOnTheDisk) {
  // Many small directories, so that the walk often waits on a read while a helper starts.
  constexpr int kDirs = 400;
  constexpr int kFiles = 5;
  for (int i = 0; i < kDirs; ++i) MakeFiles(root_ / Numbered("d", i), kFiles);
  struct Case {
    const char* label;
    void (*use)(double& cpu_seconds, long& disk_blocks);
    bool grows;
  };
  const Case cases[] = {
      {"reads from the disk",
       [](double& cpu, long& blocks) {
         static std::atomic<long> read{0};
         cpu = 0;
         blocks = read += 1000;
       },
       true},
      {"reads nothing from the disk",
       [](double& cpu, long& blocks) {
         cpu = 0;
         blocks = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HelperGrowth growth;
    growth.most = 48;
    growth.cpus = 64;
    growth.every_seconds = 0;
    growth.use = c.use;
    growth.load = [] { return 0.0; };
    Prefetcher prefetch(1, 64 * 1024, 64, growth);
    std::vector<Prefetcher::Dir*> dirs;
    for (std::uint32_t i = 0; i < kDirs; ++i)
      dirs.push_back(Add(prefetch, Numbered("d", i).c_str(), {2 * i + 1}));
    for (Prefetcher::Dir* dir : dirs) {
      EXPECT_EQ(Drain(prefetch, dir).size(), static_cast<std::size_t>(kFiles));
      prefetch.Forget(dir);
    }
    if (c.grows) {
      EXPECT_GT(prefetch.Helpers(), 1u);
      EXPECT_LE(prefetch.Helpers(), 48u);
    } else {
      EXPECT_EQ(prefetch.Helpers(), 1u);
    }
  }
}

TEST(PrefetchThreads, ThreadsComeFromTheSettingElseFromTheCpus) {
  EXPECT_EQ(PrefetchThreads("3"), 3);
  EXPECT_EQ(PrefetchThreads("16"), 16);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cpus = std::min(CPU_COUNT(&allowed), 16);
  // Anything else is the default: the CPUs this thread may run on, at most 16.
  for (const char* other : {"0", "17", "x", "", "-2", "2x"})
    EXPECT_EQ(PrefetchThreads(other), cpus) << other;
  EXPECT_EQ(PrefetchThreads(nullptr), cpus);
  // A run may grow to four threads a CPU, at most 64; a setting holds it where it is.
  EXPECT_EQ(PrefetchMostThreads("3"), 3);
  EXPECT_EQ(PrefetchMostThreads(nullptr), cpus == 1 ? 1 : std::min(4 * CPU_COUNT(&allowed), 64));
  // On one CPU the default is the one-thread walk.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(PrefetchThreads(nullptr), 1);
  EXPECT_EQ(PrefetchMostThreads(nullptr), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

}  // namespace
