// Examine and ExNext of the Linux layer on host folders, one thread and several.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "host/linux/linux_platform_test.h"

namespace {

using namespace linux_layer_test;

// Goes down a chain as the scanner does: locks top, then at each level walks the directory
// up to its entry step and locks that, levels times; the locks in locks, top first.
void LockDownAChain(LinuxPlatform& platform, const char* top, const char* step, int levels,
                    std::vector<BPTR>& locks) {
  locks.push_back(platform.Lock(top, SHARED_LOCK));
  ASSERT_NE(locks.back(), 0u);
  for (int i = 0; i < levels; ++i) {
    FileInfoBlock fib{};
    ASSERT_NE(platform.Examine(locks.back(), &fib), DOSFALSE);
    platform.CurrentDir(locks.back());
    do {
      ASSERT_NE(platform.ExNext(locks.back(), &fib), DOSFALSE) << "level " << i;
    } while (std::string(fib.fib_FileName) != step);
    locks.push_back(platform.Lock(step, SHARED_LOCK));
    ASSERT_NE(locks.back(), 0u) << "level " << i + 1;
  }
}

TEST_F(LinuxPlatformTest, ExNextDeliversEveryKindOfEntryOnce) {
  WriteFile(Path("work/walk/data"), std::string(10000, 'd'));
  WriteFile(Path("work/walk/empty"), "");
  MakeDirs(Path("work/walk/sub"));
  WriteFile(Path("work/walk/sub/inner"), "i");
  ASSERT_EQ(mkfifo(Path("work/walk/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("data", Path("work/walk/soft").c_str()), 0);
  ASSERT_EQ(symlink("sub", Path("work/walk/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("work/walk/dangling").c_str()), 0);
  Start(Volume("Work", "work"));
  const LONG block = static_cast<LONG>(brix_test::HostBlockSize(Path("work")));
  ASSERT_GT(block, 0);

  std::vector<Entry> entries = Walk("Work:walk");
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"dangling", "data", "dirlink", "empty",
                                                      "pipe", "soft", "sub"}));
  const struct {
    const char* name;
    LONG walk_type;  // what ExNext says, links seen as links
    LONG lock_type;  // what Examine says of the lock of Work:walk/NAME; 0: no lock
    LONG size;
    LONG blocks;
  } cases[] = {
      {"data", ST_FILE, ST_FILE, 10000, (10000 + block - 1) / block},
      {"empty", ST_FILE, ST_FILE, 0, 0},
      {"sub", ST_USERDIR, ST_USERDIR, -1, 0},
      {"pipe", ST_PIPEFILE, ST_PIPEFILE, 0, 0},
      {"soft", ST_SOFTLINK, ST_FILE, -1, -1},
      {"dirlink", ST_SOFTLINK, ST_USERDIR, -1, -1},
      {"dangling", ST_SOFTLINK, 0, -1, -1},
  };
  for (const auto& c : cases) {
    const Entry* walked = Named(entries, c.name);
    ASSERT_NE(walked, nullptr) << c.name;
    EXPECT_EQ(walked->type, c.walk_type) << c.name;
    if (c.size >= 0) {
      EXPECT_EQ(walked->size, c.size) << c.name;
    }
    if (c.blocks >= 0) {
      EXPECT_EQ(walked->blocks, c.blocks) << c.name;
    }
    Entry locked = Look(std::string("Work:walk/") + c.name);
    EXPECT_EQ(locked.type, c.lock_type) << c.name;
    if (c.lock_type == c.walk_type && c.size >= 0) {
      EXPECT_EQ(locked.size, c.size) << c.name;
    }
    if (c.lock_type == c.walk_type && c.blocks >= 0) {
      EXPECT_EQ(locked.blocks, c.blocks) << c.name;
    }
  }
  // A link given by name is its target.
  EXPECT_EQ(Look("Work:walk/soft").size, 10000);
  EXPECT_EQ(Names(Walk("Work:walk/dirlink")), std::vector<std::string>{"inner"});
}

TEST_F(LinuxPlatformTest, BlocksAreTheSizeInVolumeBlocksRoundedUp) {
  Start(Volume("Work", "work"));
  const long long block = brix_test::HostBlockSize(dir_.path());
  ASSERT_GT(block, 0);
  const struct {
    long long size;
    LONG fib_size;
    long long blocks;
  } cases[] = {
      {0, 0, 0},
      {1, 1, 1},
      {block - 1, static_cast<LONG>(block - 1), 1},
      {block, static_cast<LONG>(block), 1},
      {block + 1, static_cast<LONG>(block + 1), 2},
      {10 * block + 3, static_cast<LONG>(10 * block + 3), 11},
      {3'000'000'000LL, 2147483647, (3'000'000'000LL + block - 1) / block},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    MakeSizedFile(Path("work/sizes/f" + std::to_string(i)), cases[i].size);
  std::vector<Entry> walked = Walk("Work:sizes");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::string name = "f" + std::to_string(i);
    const Entry* entry = Named(walked, name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->size, c.fib_size) << c.size;
    EXPECT_EQ(entry->blocks, c.blocks) << c.size;
    EXPECT_EQ(entry->size64, c.size) << c.size;
    EXPECT_EQ(entry->blocks64, c.blocks) << c.size;
    Entry locked = Look("Work:sizes/" + name);
    EXPECT_EQ(locked.size, c.fib_size) << c.size;
    EXPECT_EQ(locked.blocks, c.blocks) << c.size;
    EXPECT_EQ(locked.size64, c.size) << c.size;
    EXPECT_EQ(locked.blocks64, c.blocks) << c.size;
  }
}

// Past 2^31 blocks the AmigaDOS fields are clamped and the wide fields keep the exact
// figures, up to sizes near 2^63 where size + block - 1 would overflow. Each size is tried
// only where the file system takes it.
TEST_F(LinuxPlatformTest, HugeSparseFilesKeepTheirExactFiguresInTheWideFields) {
  Start(Volume("Work", "work"));
  const std::int64_t block = brix_test::HostBlockSize(dir_.path());
  ASSERT_GT(block, 0);
  const std::int64_t sizes[] = {10'000'000'000'000, INT64_MAX - 1};
  int tried = 0;
  for (std::int64_t size : sizes) {
    const std::string name = "huge/f" + std::to_string(size);
    WriteFile(Path("work/" + name), "");
    if (truncate(Path("work/" + name).c_str(), size) != 0) {
      fs::remove(Path("work/" + name));
      continue;
    }
    ++tried;
    const std::int64_t blocks = size / block + (size % block != 0);
    const std::vector<Entry> entries = Walk("Work:huge");
    const Entry* walked = Named(entries, "f" + std::to_string(size));
    ASSERT_NE(walked, nullptr) << size;
    for (const Entry& entry : {*walked, Look("Work:" + name)}) {
      EXPECT_EQ(entry.size, 2147483647) << size;
      EXPECT_EQ(entry.blocks, 2147483647) << size;
      EXPECT_EQ(entry.size64, size) << size;
      EXPECT_EQ(entry.blocks64, blocks) << size;
    }
  }
  if (tried == 0) GTEST_SKIP() << "the file system takes none of these sizes";
}

TEST_F(LinuxPlatformTest, AHardLinkedFileIsAFileOnceAndLinksAfterwardsInARun) {
  WriteFile(Path("work/hl/one"), "12345");
  ASSERT_EQ(link(Path("work/hl/one").c_str(), Path("work/hl/two").c_str()), 0);
  MakeDirs(Path("work/hl/sub"));
  ASSERT_EQ(link(Path("work/hl/one").c_str(), Path("work/hl/sub/three").c_str()), 0);
  WriteFile(Path("work/ex/x"), "xx");
  ASSERT_EQ(link(Path("work/ex/x").c_str(), Path("work/ex/y").c_str()), 0);
  Start(Volume("Work", "work"));

  std::vector<Entry> entries = Walk("Work:hl");
  std::vector<LONG> types;
  for (const Entry& entry : entries)
    if (entry.name == "one" || entry.name == "two") types.push_back(entry.type);
  EXPECT_EQ(types, (std::vector<LONG>{ST_FILE, ST_LINKFILE})) << "first name met is the file";
  std::vector<Entry> below = Walk("Work:hl/sub");
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(below[0].type, ST_LINKFILE);

  // A file examined through its own lock counts as met as well.
  EXPECT_EQ(Look("Work:ex/x").type, ST_FILE);
  for (const Entry& entry : Walk("Work:ex")) EXPECT_EQ(entry.type, ST_LINKFILE) << entry.name;
}

// A later name of a file, locked by that name, is a link as well: no data blocks of its
// own, its size as it is. Each lock keeps the answer of its first Examine.
TEST_F(LinuxPlatformTest, AHardLinkedFileLockedByASecondNameIsALink) {
  WriteFile(Path("work/p"), "123");
  ASSERT_EQ(link(Path("work/p").c_str(), Path("work/q").c_str()), 0);
  WriteFile(Path("work/single"), "1");
  Start(Volume("Work", "work"));

  const struct {
    const char* name;
    LONG type;
    LONG size;
    LONG blocks;
  } cases[] = {
      {"Work:p", ST_FILE, 3, 1},      {"Work:q", ST_LINKFILE, 3, 0},  {"Work:p", ST_LINKFILE, 3, 0},
      {"Work:single", ST_FILE, 1, 1}, {"Work:single", ST_FILE, 1, 1},
  };
  for (const auto& c : cases) {
    BPTR lock = platform_->Lock(c.name, SHARED_LOCK);
    ASSERT_NE(lock, 0u) << c.name;
    for (int examine = 1; examine <= 2; ++examine) {
      Entry entry = Examine(lock);
      EXPECT_EQ(entry.type, c.type) << c.name << ", Examine " << examine;
      EXPECT_EQ(entry.size, c.size) << c.name;
      EXPECT_EQ(entry.blocks, c.blocks) << c.name << ", Examine " << examine;
      EXPECT_EQ(entry.blocks64, c.blocks) << c.name << ", Examine " << examine;
    }
    platform_->UnLock(lock);
  }
}

TEST_F(LinuxPlatformTest, ExamineStartsAWalkAfresh) {
  for (const char* name : {"a", "b", "c"}) WriteFile(Path("work/three/") + name, name);
  Start(Volume("Work", "work"));
  BPTR lock = platform_->Lock("Work:three", SHARED_LOCK);
  ASSERT_NE(lock, 0u);
  FileInfoBlock fib{};
  ASSERT_NE(platform_->Examine(lock, &fib), DOSFALSE);
  ASSERT_NE(platform_->ExNext(lock, &fib), DOSFALSE);
  EXPECT_EQ(Names(Walk(lock)), (std::vector<std::string>{"a", "b", "c"})) << "in the middle";
  EXPECT_EQ(Names(Walk(lock)), (std::vector<std::string>{"a", "b", "c"})) << "after the end";
  platform_->UnLock(lock);
}

TEST_F(LinuxPlatformTest, ADirectoryThatCannotBeReadLocksButHasNoEntriesAsUser) {
  BRIX_SKIP_AS_ROOT("root reads every directory");
  WriteFile(Path("work/closed/inside"), "x");
  ASSERT_EQ(chmod(Path("work/closed").c_str(), 0), 0);
  Start(Volume("Work", "work"));
  BPTR lock = platform_->Lock("Work:closed", SHARED_LOCK);
  ASSERT_NE(lock, 0u);
  EXPECT_EQ(Examine(lock).type, ST_USERDIR);
  EXPECT_TRUE(Walk(lock).empty());
  platform_->UnLock(lock);
  const std::vector<Entry> root = Walk("Work:");
  const Entry* listed = Named(root, "closed");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->type, ST_USERDIR);
}

// The scanner's way: make the directory current, walk it and lock every entry by the
// name ExNext gave. The lock must be that entry, and nothing may be left open.
TEST_F(LinuxPlatformTest, LocksOfWalkedEntriesAreThoseEntries) {
  WriteFile(Path("work/scan/a.txt"), "1");
  WriteFile(Path("work/scan/d/b.txt"), "22");
  WriteFile(Path("work/scan/d/e/c.txt"), "4444");
  MakeDirs(Path("work/scan/d/e/f"));
  // Two names of one file: the lock of each is what the walk said, a file and then a link.
  WriteFile(Path("work/scan/d/h1"), "");
  ASSERT_EQ(link(Path("work/scan/d/h1").c_str(), Path("work/scan/d/h2").c_str()), 0);
  Start(Volume("Work", "work"));
  const int open_before = OpenDescriptors();

  std::vector<std::string> seen;
  std::function<LONG(BPTR, const std::string&)> total = [&](BPTR dir, const std::string& path) {
    FileInfoBlock fib{};
    EXPECT_NE(platform_->Examine(dir, &fib), DOSFALSE);
    BPTR before = platform_->CurrentDir(dir);
    LONG bytes = 0;
    while (platform_->ExNext(dir, &fib) != DOSFALSE) {
      std::string name = path + fib.fib_FileName;
      seen.push_back(name);
      BPTR lock = platform_->Lock(fib.fib_FileName, SHARED_LOCK);
      EXPECT_NE(lock, 0u) << name;
      if (lock == 0) continue;
      Entry own = Examine(lock);
      EXPECT_EQ(own.name, fib.fib_FileName);
      EXPECT_EQ(own.type, fib.fib_DirEntryType) << name;
      EXPECT_EQ(own.size, fib.fib_Size) << name;
      bytes += own.type > 0 ? total(lock, name + "/") : own.size;
      platform_->UnLock(lock);
    }
    platform_->CurrentDir(before);
    return bytes;
  };
  BPTR root = platform_->Lock("Work:scan", SHARED_LOCK);
  ASSERT_NE(root, 0u);
  EXPECT_EQ(total(root, ""), 7);
  platform_->UnLock(root);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "d", "d/b.txt", "d/e", "d/e/c.txt", "d/e/f",
                                            "d/h1", "d/h2"}));
  EXPECT_EQ(OpenDescriptors(), open_before);
}

// A file locked during a walk keeps working when its directory's lock is given up first.
TEST_F(LinuxPlatformTest, AWalkedFileOutlivesItsDirectorysLock) {
  WriteFile(Path("work/scan/a.txt"), "1");
  Start(Volume("Work", "work"));
  const int open_before = OpenDescriptors();
  BPTR dir = platform_->Lock("Work:scan", SHARED_LOCK);
  ASSERT_NE(dir, 0u);
  FileInfoBlock fib{};
  ASSERT_NE(platform_->Examine(dir, &fib), DOSFALSE);
  ASSERT_NE(platform_->ExNext(dir, &fib), DOSFALSE);
  ASSERT_STREQ(fib.fib_FileName, "a.txt");
  BPTR before = platform_->CurrentDir(dir);
  BPTR file = platform_->Lock("a.txt", SHARED_LOCK);
  platform_->CurrentDir(before);
  platform_->UnLock(dir);
  ASSERT_NE(file, 0u);

  Entry own = Examine(file);
  EXPECT_EQ(own.type, ST_FILE);
  EXPECT_EQ(own.size, 1);
  InfoData info{};
  EXPECT_NE(platform_->Info(file, &info), DOSFALSE);
  EXPECT_EQ(info.id_BytesPerBlock, brix_test::HostBlockSize(Path("work")));
  BPTR parent = platform_->ParentDir(file);
  ASSERT_NE(parent, 0u);
  EXPECT_EQ(Names(Walk(parent)), std::vector<std::string>{"a.txt"});
  platform_->UnLock(parent);
  platform_->UnLock(file);
  EXPECT_EQ(OpenDescriptors(), open_before);
}

// A directory that one lock is walking is not walked through another lock at the same
// time, and that attempt leaves it on the chain of walks under way: met in a walk of its
// parent it is still a loop.
TEST_F(LinuxPlatformTest, ADirectoryIsWalkedThroughOneLockAtATime) {
  WriteFile(Path("work/top/sub/a"), "a");
  WriteFile(Path("work/top/sub/b"), "b");
  Start(Volume("Work", "work"));
  BPTR outer = platform_->Lock("Work:top/sub", SHARED_LOCK);
  ASSERT_NE(outer, 0u);
  FileInfoBlock fib{};
  ASSERT_NE(platform_->Examine(outer, &fib), DOSFALSE);
  ASSERT_NE(platform_->ExNext(outer, &fib), DOSFALSE);

  BPTR again = platform_->Lock("Work:top/sub", SHARED_LOCK);
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(Walk(again).empty()) << "under way through the first lock";
  platform_->UnLock(again);
  std::vector<Entry> parent = Walk("Work:top");
  const Entry* met = Named(parent, "sub");
  ASSERT_NE(met, nullptr);
  EXPECT_EQ(met->type, ST_LINKDIR);

  EXPECT_NE(platform_->ExNext(outer, &fib), DOSFALSE) << "the first walk goes on";
  EXPECT_EQ(platform_->ExNext(outer, &fib), DOSFALSE);
  platform_->UnLock(outer);
  parent = Walk("Work:top");
  met = Named(parent, "sub");
  ASSERT_NE(met, nullptr);
  EXPECT_EQ(met->type, ST_USERDIR) << "no longer under way";
  EXPECT_EQ(Names(Walk("Work:top/sub")), (std::vector<std::string>{"a", "b"}));
}

// Lowers the soft limit of open descriptors, for the length of a scope, to spare more than
// the lowest free one: a layer started within it shares out no more than that.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(int spare) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest_free < 0) return;
    close(lowest_free);
    struct rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
    set_ = tight.rlim_cur <= saved_.rlim_cur && setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~ScopedDescriptorLimit() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  bool set() const { return set_; }

 private:
  struct rlimit saved_ {};
  bool set_ = false;
};

// Under a limit of 16 descriptors a walk 20 levels deep keeps few of its directories open,
// and one that gave its descriptor up is opened again name by name, each the very
// directory the walk went through: in place of a directory renamed away, neither another
// directory nor a soft link is taken for it, whatever they hold.
TEST_F(LinuxPlatformTest, ADirectoryOpenedAgainIsTheOneTheWalkLeft) {
  constexpr int kLevels = 20;
  constexpr int kChanged = 3;  // of the levels long since left
  enum class Change { None, Directory, Link };
  const struct {
    const char* label;
    Change change;
  } cases[] = {
      {"left as it was", Change::None},
      {"another directory in its place", Change::Directory},
      {"a soft link in its place", Change::Link},
  };
  const int open_before = OpenDescriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Path("work"));
    std::string changed;
    std::string level = Path("work/t");
    for (int i = 0; i <= kLevels; ++i, level += "/n") {
      WriteFile(level + "/f", "1");
      if (i == kChanged) changed = level;
    }
    WriteFile(Path("work/other/f"), std::string(777, 'o'));
    Start(Volume("Work", "work"));
    ScopedDescriptorLimit limit(16);  // the layer raises its limit as it starts
    ASSERT_TRUE(limit.set());
    // Down the chain as the scanner goes: each level walked up to its n, which is locked.
    std::vector<BPTR> locks;
    ASSERT_NO_FATAL_FAILURE(LockDownAChain(*platform_, "Work:t", "n", kLevels, locks));
    if (c.change != Change::None) {
      ASSERT_EQ(rename(changed.c_str(), Path("work/moved").c_str()), 0);
    }
    if (c.change == Change::Directory) WriteFile(changed + "/f", std::string(777, 'x'));
    if (c.change == Change::Link) {
      ASSERT_EQ(symlink(Path("work/other").c_str(), changed.c_str()), 0);
    }

    platform_->CurrentDir(locks[kChanged]);
    const Entry file = Look("f");
    if (c.change == Change::None) {
      EXPECT_EQ(file.size, 1);
    } else {
      EXPECT_NE(file.size, 777) << "found through what took the directory's place";
    }
    platform_->CurrentDir(0);
    for (auto lock = locks.rbegin(); lock != locks.rend(); ++lock) platform_->UnLock(*lock);
    platform_.reset();
    EXPECT_EQ(OpenDescriptors(), open_before);
  }
}

// In an emulator's view, a directory that gave its descriptor up is opened again by its
// host name, "n%3f", not by the name the walk delivered, "n?".
TEST_F(LinuxPlatformTest, ADirectoryOfAViewIsOpenedAgainByItsHostName) {
  constexpr int kLevels = 20;
  constexpr int kLooked = 3;  // a level long since left
  std::string level = Path("work/t");
  for (int i = 0; i <= kLevels; ++i, level += "/n%3f") WriteFile(level + "/f", "1");
  const int open_before = OpenDescriptors();
  Start("Work: \"" + Path("work") + "\" FS-UAE\n");
  ScopedDescriptorLimit limit(16);  // the layer raises its limit as it starts
  ASSERT_TRUE(limit.set());
  std::vector<BPTR> locks;
  ASSERT_NO_FATAL_FAILURE(LockDownAChain(*platform_, "Work:t", "n?", kLevels, locks));
  platform_->CurrentDir(locks[kLooked]);
  EXPECT_EQ(Look("f").size, 1);
  platform_->CurrentDir(0);
  for (auto lock = locks.rbegin(); lock != locks.rend(); ++lock) platform_->UnLock(*lock);
  platform_.reset();
  EXPECT_EQ(OpenDescriptors(), open_before);
}

// fib_Date counts days since 1 January 1978, minutes of the day and ticks (50 a second)
// of the minute; a time before 1978 is 1978.
TEST(LinuxPlatformDate, ExamineGivesTheAmigaDateStamp) {
  brix_test::TempDir dir;
  const struct {
    time_t unix_seconds;
    DateStamp stamp;
  } cases[] = {
      {252460800, {0, 0, 0}},
      {252460800 + 3 * 86400 + 61, {3, 1, 50}},
      {252460800 + 86399, {0, 1439, 2950}},
      {1766361600, {17522, 0, 0}},  // 22 December 2025
      {0, {0, 0, 0}},
  };
  LinuxPlatform platform;
  for (const auto& c : cases) {
    std::string file = dir / "dated";
    brix_test::WriteFile(file, "x");
    struct timespec times[2] = {{c.unix_seconds, 0}, {c.unix_seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    BPTR lock = platform.Lock(file.c_str(), SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    FileInfoBlock fib{};
    ASSERT_NE(platform.Examine(lock, &fib), DOSFALSE);
    platform.UnLock(lock);
    EXPECT_EQ(fib.fib_Date.ds_Days, c.stamp.ds_Days) << c.unix_seconds;
    EXPECT_EQ(fib.fib_Date.ds_Minute, c.stamp.ds_Minute) << c.unix_seconds;
    EXPECT_EQ(fib.fib_Date.ds_Tick, c.stamp.ds_Tick) << c.unix_seconds;
  }
}

// A walk as the scanner makes it: every directory's entries in ExNext order, each locked
// by the name delivered and examined, the directories walked below it.
class ParallelWalkTest : public LinuxPlatformTest {
 protected:
  // One line for each entry met: its path, type, size and blocks.
  void Trace(BPTR dir, const std::string& path, std::vector<std::string>& lines,
             const std::function<void(const std::string&)>& before_walk) {
    if (before_walk) before_walk(path);
    BPTR previous = platform_->CurrentDir(dir);
    FileInfoBlock fib{};
    while (platform_->ExNext(dir, &fib) != DOSFALSE) {
      std::string name = fib.fib_FileName;
      std::string line = path + "/" + name + " " + std::to_string(fib.fib_DirEntryType);
      BPTR lock = platform_->Lock(name.c_str(), SHARED_LOCK);
      FileInfoBlock own{};
      if (lock != 0 && platform_->Examine(lock, &own) != DOSFALSE) {
        line += " " + std::to_string(own.fib_DirEntryType) + " " + std::to_string(own.fib_Size64) +
                " " + std::to_string(own.fib_NumBlocks64);
        if (own.fib_DirEntryType > 0) Trace(lock, path + "/" + name, lines, before_walk);
      }
      if (lock != 0) platform_->UnLock(lock);
      lines.push_back(line);
    }
    platform_->CurrentDir(previous);
  }

  std::vector<std::string> TraceAt(
      const char* threads, const std::string& top,
      const std::function<void(const std::string&)>& before_walk = {}) {
    ScopedEnv env("BRIX_THREADS", threads);
    Start("");
    std::vector<std::string> lines;
    BPTR lock = platform_->Lock(Path(top).c_str(), SHARED_LOCK);
    EXPECT_NE(lock, 0u);
    FileInfoBlock fib{};
    if (lock != 0 && platform_->Examine(lock, &fib) != DOSFALSE)
      Trace(lock, top, lines, before_walk);
    if (lock != 0) platform_->UnLock(lock);
    platform_.reset();
    return lines;
  }
};

TEST_F(ParallelWalkTest, HelpersChangeNothingTheWalkDelivers) {
  // Hard links across directories, a soft link, an empty and an unreadable directory, one
  // large directory read in several parts, and a tree of some depth.
  for (int i = 0; i < 40; ++i) {
    std::string dir = "t/a" + std::to_string(i % 5) + "/b" + std::to_string(i % 3);
    MakeDirs(Path(dir));
    MakeSizedFile(Path(dir + "/f" + std::to_string(i)), 100 * i);
  }
  for (int i = 0; i < 3000; ++i) WriteFile(Path("t/big/e" + std::to_string(i)), "x");
  MakeSizedFile(Path("t/a0/linked"), 5000);
  ASSERT_EQ(link(Path("t/a0/linked").c_str(), Path("t/a4/b2/again").c_str()), 0);
  ASSERT_EQ(link(Path("t/a0/linked").c_str(), Path("t/big/third").c_str()), 0);
  ASSERT_EQ(symlink("../a0", Path("t/a1/soft").c_str()), 0);
  MakeDirs(Path("t/empty"));
  MakeDirs(Path("t/closed/inside"));
  ASSERT_EQ(chmod(Path("t/closed").c_str(), 0), 0);
  const int descriptors = OpenDescriptors();
  const std::vector<std::string> one = TraceAt("1", "t");
  EXPECT_EQ(OpenDescriptors(), descriptors);
  for (const char* threads : {"2", "8"}) {
    EXPECT_EQ(TraceAt(threads, "t"), one) << threads;
    EXPECT_EQ(OpenDescriptors(), descriptors) << threads;
  }
  ASSERT_EQ(chmod(Path("t/closed").c_str(), 0700), 0);
  EXPECT_GT(one.size(), 3040u);
}

TEST_F(ParallelWalkTest, EntriesRemovedAheadOfTheWalkAreSkipped) {
  for (int i = 0; i < 30; ++i) {
    std::string dir = "t/d" + std::to_string(i);
    MakeDirs(Path(dir + "/sub"));
    for (int j = 0; j < 20; ++j) WriteFile(Path(dir + "/sub/f" + std::to_string(j)), "x");
  }
  const int descriptors = OpenDescriptors();
  // Each directory, as the walk reaches it, loses the next one's files and gets a new file:
  // the helpers may have fetched what is gone, and the walk must not deliver it twice.
  int step = 0;
  std::vector<std::string> lines = TraceAt("8", "t", [&](const std::string& path) {
    if (path.size() < 4 || path.find("/sub") != std::string::npos) return;
    ++step;
    std::error_code ignored;
    fs::remove_all(Path("t/d" + std::to_string(step % 30) + "/sub"), ignored);
    WriteFile(Path(path + "/new"), "x");
  });
  EXPECT_EQ(OpenDescriptors(), descriptors);
  std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size());
  EXPECT_GE(lines.size(), 30u);
}

}  // namespace
