#include "host/linux/linux_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/typed_names.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brix_test::Exists;
using brix_test::MakeDirs;
using brix_test::MakeSizedFile;
using brix_test::ReadFile;
using brix_test::WriteFile;

using brix_test::ScopedEnv;

// What Examine or ExNext delivered for one object; type 0 when there was none.
struct Entry {
  std::string name;
  LONG type = 0;
  LONG size = 0;
  LONG blocks = 0;
  std::int64_t size64 = 0;
  std::int64_t blocks64 = 0;
};

Entry FromFib(const FileInfoBlock& fib) {
  return {fib.fib_FileName,  fib.fib_DirEntryType, fib.fib_Size,
          fib.fib_NumBlocks, fib.fib_Size64,       fib.fib_NumBlocks64};
}

// Declares names as those the user typed, for the length of a scope.
class TypedNames {
 public:
  explicit TypedNames(const std::vector<std::string>& names) {
    std::vector<const char*> argv{"brix"};
    for (const std::string& name : names) argv.push_back(name.c_str());
    DeclareTypedNames(static_cast<int>(argv.size()), argv.data());
  }
  ~TypedNames() { DeclareTypedNames(0, nullptr); }
  TypedNames(const TypedNames&) = delete;
  TypedNames& operator=(const TypedNames&) = delete;
};

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

bool IsRoot() {
  return geteuid() == 0;
}

// Each test runs the layer over a device table and a tree of its own; RAM: lies in the
// test's directory too.
class LinuxPlatformTest : public ::testing::Test {
 protected:
  // Writes the device table and starts a fresh layer over it.
  void Start(const std::string& table) {
    platform_.reset();
    MakeDirs(dir_ / "run");
    WriteFile(dir_ / "assigns", table);
    platform_ = std::make_unique<LinuxPlatform>();
  }

  std::string Path(const std::string& relative) const { return dir_ / relative; }

  // The line that makes the volume name lead to the host directory relative.
  std::string Volume(const std::string& name, const std::string& relative) const {
    return name + ": \"" + Path(relative) + "\"\n";
  }

  // Lock and Examine of name.
  Entry Look(const std::string& name) {
    BPTR lock = platform_->Lock(name.c_str(), SHARED_LOCK);
    if (lock == 0) return {};
    Entry entry = Examine(lock);
    platform_->UnLock(lock);
    return entry;
  }

  Entry Examine(BPTR lock) {
    FileInfoBlock fib{};
    if (platform_->Examine(lock, &fib) == DOSFALSE) return {};
    return FromFib(fib);
  }

  // Every entry that Examine and ExNext deliver for the locked directory, in walk order.
  std::vector<Entry> Walk(BPTR lock) {
    std::vector<Entry> entries;
    FileInfoBlock fib{};
    if (platform_->Examine(lock, &fib) == DOSFALSE) return entries;
    while (platform_->ExNext(lock, &fib) != DOSFALSE) entries.push_back(FromFib(fib));
    return entries;
  }

  std::vector<Entry> Walk(const std::string& name) {
    BPTR lock = platform_->Lock(name.c_str(), SHARED_LOCK);
    if (lock == 0) return {};
    std::vector<Entry> entries = Walk(lock);
    platform_->UnLock(lock);
    return entries;
  }

  // CreateDir of name: it makes the directory when fault is 0, else it fails with IoErr
  // fault; host, unless nullptr, is the directory that must or must not exist afterwards.
  void ExpectCreateDir(const std::string& name, LONG fault, const char* host) {
    BPTR lock = platform_->CreateDir(name.c_str());
    EXPECT_EQ(lock != 0, fault == 0) << name;
    if (lock == 0 || fault != 0) {
      EXPECT_EQ(platform_->IoErr(), fault) << name;
    }
    if (lock != 0) platform_->UnLock(lock);
    if (host != nullptr) {
      EXPECT_EQ(Exists(Path(host)), fault == 0) << name;
    }
  }

  static std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  static const Entry* Named(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& entry : entries)
      if (entry.name == name) return &entry;
    return nullptr;
  }

  brix_test::TempDir dir_;
  ScopedEnv assigns_{"BRIX_ASSIGNS", dir_ / "assigns"};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_ / "run"};
  // The layer's rules are those of the one-thread walk, down to when a descriptor is
  // closed; ParallelWalkTest runs the helpers.
  ScopedEnv threads_{"BRIX_THREADS", "1"};
  std::unique_ptr<LinuxPlatform> platform_;  // last: goes before the environment and tree
};

TEST_F(LinuxPlatformTest, NamesResolveLikeAmigaDosOrPosix) {
  WriteFile(Path("work/top.txt"), "333");
  WriteFile(Path("work/Case"), "1");
  WriteFile(Path("work/CASE"), "22");
  WriteFile(Path("work/a/f.txt"), "55555");
  WriteFile(Path("work/a:b"), "666666");
  WriteFile(Path("work/a/b/deep.txt"), "7777777");
  ASSERT_EQ(symlink("../top.txt", Path("work/a/lnk").c_str()), 0);
  ASSERT_EQ(symlink("a/b", Path("work/dlink").c_str()), 0);
  ASSERT_EQ(symlink("missing", Path("work/dangling").c_str()), 0);
  WriteFile(Path("12:00.log"), "999999999");  // a host name with ":" in it
  WriteFile(Path("other/00.log"), "4444");
  WriteFile(Path("rel/r.txt"), "88888888");
  Start(Volume("Work", "work") + "Assign QX_Sys: Work:a\n" + "QX_Deep: QX_Sys:b\n" +
        "Spelled: WORK:A/B\n" + "Rel: rel\n" + Volume("12", "other"));

  const struct {
    std::string current;  // the layer's current directory, relative to the test's
    std::string name;
    LONG type;  // 0: no lock
    LONG size;  // of a file
  } cases[] = {
      {"", "Work:top.txt", ST_FILE, 3},
      {"", "WORK:TOP.TXT", ST_FILE, 3},
      {"", "work:A/B/Deep.TXT", ST_FILE, 7},
      {"", "Work:Case", ST_FILE, 1},
      {"", "Work:CASE", ST_FILE, 2},
      {"", "Work:a:b", ST_FILE, 6},
      {"", "Work:", ST_ROOT, 0},
      {"", "Work:a", ST_USERDIR, 0},
      {"", "Work:a/", ST_USERDIR, 0},
      {"", "Work:a/b/", ST_USERDIR, 0},
      {"", "Work:a//top.txt", ST_FILE, 3},
      {"", "Work:a/b//f.txt", ST_FILE, 5},
      {"", "Work:a/b///top.txt", ST_FILE, 3},
      {"", "Work:a//", ST_ROOT, 0},
      {"", "Work:/", 0, 0},
      {"", "Work:/top.txt", 0, 0},
      {"", "Work:a///top.txt", 0, 0},
      {"", "Work:.", 0, 0},
      {"", "Work:..", 0, 0},
      {"", "Work:./top.txt", 0, 0},
      {"", "Work:a/../top.txt", 0, 0},
      {"", "Work:a/./f.txt", 0, 0},
      {"", "Work:missing", 0, 0},
      {"", "Work:missing/f.txt", 0, 0},
      {"", "Work:top.txt/f.txt", 0, 0},
      {"", "Nowhere:top.txt", 0, 0},
      {"work", "Nowhere:top.txt", 0, 0},  // never the host's top.txt in the current directory
      {"", "Work:a/lnk", ST_FILE, 3},
      {"", "Work:DLINK/deep.txt", ST_FILE, 7},
      {"", "Work:dlink", ST_USERDIR, 0},
      {"", "Work:dangling", 0, 0},
      {"", "QX_Sys:", ST_USERDIR, 0},
      {"", "QX_Sys:f.txt", ST_FILE, 5},
      {"", "qx_sys:B/deep.txt", ST_FILE, 7},
      {"", "QX_Sys:/top.txt", ST_FILE, 3},
      {"", "QX_Sys:/", ST_ROOT, 0},
      {"", "QX_Sys://", 0, 0},
      {"", "QX_Sys://top.txt", 0, 0},
      {"", "QX_Deep:deep.txt", ST_FILE, 7},
      {"", "QX_Deep:/f.txt", ST_FILE, 5},
      {"", "QX_Deep://top.txt", ST_FILE, 3},
      {"", "QX_Deep:///top.txt", 0, 0},
      {"", "Spelled:deep.txt", ST_FILE, 7},
      {"", "Rel:r.txt", ST_FILE, 8},
      {"", "work/top.txt", ST_FILE, 3},
      {"", "work/TOP.TXT", 0, 0},
      {"", "work/a:b", ST_FILE, 6},
      {"", "work/a/../top.txt", ST_FILE, 3},
      {"", Path("work/a/f.txt"), ST_FILE, 5},
      {"", "", ST_USERDIR, 0},
      {"", "work", ST_ROOT, 0},
      {"", "/", ST_ROOT, 0},
      {"work/a", "f.txt", ST_FILE, 5},
      {"work/a", "../top.txt", ST_FILE, 3},
      {"work/a", "lnk", ST_FILE, 3},
      {"work", "", ST_ROOT, 0},
      {"", "12:00.log", ST_FILE, 9},
      {"", "./12:00.log", ST_FILE, 9},
      {"work", "12:00.log", ST_FILE, 4},
  };
  for (const auto& c : cases) {
    BPTR current = platform_->Lock(Path(c.current).c_str(), SHARED_LOCK);
    ASSERT_NE(current, 0u) << c.current;
    BPTR before = platform_->CurrentDir(current);
    TypedNames typed({c.name});  // as given on the command line
    Entry entry = Look(c.name);
    platform_->UnLock(platform_->CurrentDir(before));
    EXPECT_EQ(entry.type, c.type) << "\"" << c.name << "\" in " << c.current;
    if (c.type == ST_FILE) {
      EXPECT_EQ(entry.size, c.size) << "\"" << c.name << "\"";
    }
  }
}

// Only a name the user typed may be an entry of the current directory with a ":" in its
// first component; a name the command forms itself is always looked up in the device table.
TEST_F(LinuxPlatformTest, NamesTheCommandFormsNeverFindEntriesOfTheCurrentDirectory) {
  WriteFile(Path("cwd/12:00.log"), "planted");
  WriteFile(Path("cwd/12:joined"), "planted");
  MakeDirs(Path("cwd/12:made"));
  WriteFile(Path("other/00.log"), "4444");
  Start(Volume("12", "other"));
  BPTR current = platform_->Lock(Path("cwd").c_str(), SHARED_LOCK);
  ASSERT_NE(current, 0u);
  BPTR before = platform_->CurrentDir(current);

  EXPECT_EQ(Look("12:00.log").size, 4) << "formed";
  BPTR made = platform_->CreateDir("12:made");
  EXPECT_NE(made, 0u);
  if (made != 0) platform_->UnLock(made);
  EXPECT_TRUE(Exists(Path("other/made")));
  EXPECT_EQ(platform_->Execute("Type 12:00.log > 12:joined", 0, 0), RETURN_OK);
  EXPECT_EQ(ReadFile(Path("other/joined")), "4444");
  {
    TypedNames typed({"12:00.log"});
    EXPECT_EQ(Look("12:00.log").size, 7) << "typed";
    // The command reads only files whose names it formed.
    BPTR file = platform_->Open("12:00.log", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    char buffer[16] = {};
    EXPECT_EQ(platform_->FRead(file, buffer, 1, sizeof buffer - 1), 4);
    EXPECT_STREQ(buffer, "4444");
    platform_->Close(file);
  }
  platform_->UnLock(platform_->CurrentDir(before));
  EXPECT_EQ(ReadFile(Path("cwd/12:joined")), "planted");
  EXPECT_TRUE(fs::is_empty(Path("cwd/12:made")));
}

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

TEST_F(LinuxPlatformTest, ParentDirClimbsToTheVolumeRootAndStops) {
  WriteFile(Path("work/a/b/deep.txt"), "7");
  WriteFile(Path("work/top.txt"), "3");
  ASSERT_EQ(symlink("../top.txt", Path("work/a/lnk").c_str()), 0);
  Start(Volume("Work", "work") + "Assign QX_Sys: Work:a/b\n");

  const struct {
    const char* name;
    std::vector<LONG> parents;  // the types of ParentDir, ParentDir of that, ... up to 0
  } cases[] = {
      {"Work:", {}},
      {"Work:a/b/deep.txt", {ST_USERDIR, ST_USERDIR, ST_ROOT}},
      {"Work:a", {ST_ROOT}},
      {"QX_Sys:", {ST_USERDIR, ST_ROOT}},
      {"Work:a/lnk", {ST_ROOT}},  // the target's folder
      {"/", {}},
  };
  for (const auto& c : cases) {
    BPTR lock = platform_->Lock(c.name, SHARED_LOCK);
    ASSERT_NE(lock, 0u) << c.name;
    const LONG own_type = Examine(lock).type;
    std::vector<LONG> types;
    BPTR at = lock;
    for (int step = 0; step < 10; ++step) {
      BPTR parent = platform_->ParentDir(at);
      if (at != lock) platform_->UnLock(at);
      if (parent == 0) break;
      types.push_back(Examine(parent).type);
      at = parent;
    }
    EXPECT_EQ(types, c.parents) << c.name;
    EXPECT_EQ(Examine(lock).type, own_type) << c.name << ": the given lock stays";
    platform_->UnLock(lock);
  }
  BPTR deep = platform_->Lock("Work:a/b/deep.txt", SHARED_LOCK);
  BPTR folder = platform_->ParentDir(deep);
  EXPECT_EQ(Names(Walk(folder)), std::vector<std::string>{"deep.txt"});
  platform_->UnLock(folder);
  platform_->UnLock(deep);
  BPTR host_root = platform_->Lock(Path("work").c_str(), SHARED_LOCK);
  EXPECT_EQ(platform_->ParentDir(host_root), 0u) << "a volume's root, named by its host name";
  platform_->UnLock(host_root);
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

// ParentDir of a file locked by name finds the folder through the file's path, which the
// kernel tells up to 4095 bytes. At that length it still finds the folder; a path that
// cannot be told in full gives no lock, never one on a shorter path.
TEST_F(LinuxPlatformTest, ParentDirOfAFileAtTheLongestPathFindsItsFolder) {
  Start("");
  constexpr std::size_t Longest = 4095;
  const std::string component(200, 'd');
  const std::size_t base = dir_.path().size();
  const std::size_t levels = (Longest - base - 2) / (component.size() + 1);
  const std::size_t leaf_length = Longest - base - levels * (component.size() + 1) - 1;
  ASSERT_GE(leaf_length, 1u);
  ASSERT_LT(leaf_length, 255u);

  // Down to the deepest folder one short step at a time: no name given to the system may
  // be as long as the whole path.
  std::vector<BPTR> chain{platform_->Lock(dir_.path().c_str(), SHARED_LOCK)};
  ASSERT_NE(chain.back(), 0u);
  BPTR before = platform_->CurrentDir(chain.back());
  int fd = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (std::size_t i = 0; i < levels; ++i) {
    ASSERT_EQ(mkdirat(fd, component.c_str(), 0700), 0);
    int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    chain.push_back(platform_->Lock(component.c_str(), SHARED_LOCK));
    ASSERT_NE(chain.back(), 0u) << i;
    platform_->CurrentDir(chain.back());
  }
  const std::string longest(leaf_length, 'f');
  const std::string too_long(leaf_length + 1, 'f');
  for (const std::string& name : {longest, too_long})
    close(openat(fd, name.c_str(), O_CREAT | O_WRONLY, 0600));
  close(fd);

  BPTR file = platform_->Lock(longest.c_str(), SHARED_LOCK);
  ASSERT_NE(file, 0u);
  BPTR folder = platform_->ParentDir(file);
  ASSERT_NE(folder, 0u) << "a path of " << Longest << " bytes";
  EXPECT_EQ(Names(Walk(folder)), (std::vector<std::string>{longest, too_long}));
  platform_->UnLock(folder);
  platform_->UnLock(file);
  file = platform_->Lock(too_long.c_str(), SHARED_LOCK);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(platform_->ParentDir(file), 0u) << "a path of " << Longest + 1 << " bytes";
  platform_->UnLock(file);

  platform_->CurrentDir(before);
  for (BPTR lock : chain) platform_->UnLock(lock);
}

TEST_F(LinuxPlatformTest, InfoDescribesTheHostVolume) {
  WriteFile(Path("work/f"), "x");
  Start(Volume("Work", "work"));
  for (const char* name : {"Work:", "Work:f"}) {
    BPTR lock = platform_->Lock(name, SHARED_LOCK);
    ASSERT_NE(lock, 0u);
    InfoData info{};
    ASSERT_NE(platform_->Info(lock, &info), DOSFALSE) << name;
    EXPECT_EQ(info.id_BytesPerBlock, brix_test::HostBlockSize(Path("work"))) << name;
    EXPECT_EQ(info.id_DiskState, ID_VALIDATED) << name;
    EXPECT_GE(info.id_NumBlocks, info.id_NumBlocksUsed) << name;
    platform_->UnLock(lock);
  }
}

TEST_F(LinuxPlatformTest, CreateDirMakesADirectoryAndHoldsItExclusively) {
  MakeDirs(Path("work/Upload"));
  WriteFile(Path("work/plain"), "x");
  Start(Volume("Work", "work"));
  const mode_t mask = umask(0);
  umask(mask);

  BPTR made = platform_->CreateDir("Work:new");
  ASSERT_NE(made, 0u);
  struct stat st {};
  ASSERT_EQ(stat(Path("work/new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
  EXPECT_EQ(Examine(made).type, ST_USERDIR);
  EXPECT_EQ(platform_->Lock("Work:new", SHARED_LOCK), 0u) << "held exclusively";
  EXPECT_EQ(platform_->Lock(Path("work/new").c_str(), SHARED_LOCK), 0u) << "by any name";
  EXPECT_EQ(platform_->CreateDir("Work:new"), 0u);
  platform_->UnLock(made);
  BPTR shared = platform_->Lock("Work:new", SHARED_LOCK);
  EXPECT_NE(shared, 0u) << "free again after UnLock";
  platform_->UnLock(shared);

  const struct {
    const char* name;
    const char* host;  // the directory that must or must not exist afterwards
    LONG fault;        // IoErr after the CreateDir; 0 when it makes the directory
  } cases[] = {
      {"Work:new", nullptr, ERROR_OBJECT_EXISTS},
      {"Work:NEW", "work/NEW", ERROR_OBJECT_EXISTS},
      {"Work:UPLOAD", "work/UPLOAD", ERROR_OBJECT_EXISTS},
      {"Work:upload/Inner", "work/Upload/Inner", 0},
      {"Work:plain", nullptr, ERROR_OBJECT_EXISTS},
      {"Work:missing/x", "work/missing", ERROR_OBJECT_NOT_FOUND},
      {"Work:", nullptr, ERROR_OBJECT_EXISTS},
      {"Work:/x", "x", ERROR_OBJECT_NOT_FOUND},
      {"Nowhere:x", nullptr, ERROR_DEVICE_NOT_MOUNTED},
  };
  for (const auto& c : cases) ExpectCreateDir(c.name, c.fault, c.host);
}

// A record's area path can name anything, so a board directory is made only inside a
// volume of the device table, and never where the host library module is loaded from.
// One that exists is still locked by any name, and a symbolic link a sysop made from a
// volume to another disk leads there.
TEST_F(LinuxPlatformTest, CreateDirMakesNothingOutsideTheVolumesNorInLibs) {
  MakeDirs(Path("work/cwd/00007"));
  MakeDirs(Path("libs/sub"));
  MakeDirs(Path("disk2/board"));
  ASSERT_EQ(symlink(Path("libs").c_str(), Path("work/to_libs").c_str()), 0);
  ASSERT_EQ(symlink(Path("libs").c_str(), Path("libs_link").c_str()), 0);
  ASSERT_EQ(symlink(Path("disk2/board").c_str(), Path("work/board").c_str()), 0);
  Start("LIBS: \"" + Path("libs") + "\"\n" + Volume("Work", "work") + "Assign Mods: LIBS:\n" +
        "Assign ModSub: LIBS:sub\n" + Volume("Alias", "libs_link"));
  BPTR current = platform_->Lock(Path("work/cwd").c_str(), SHARED_LOCK);
  ASSERT_NE(current, 0u);
  BPTR before = platform_->CurrentDir(current);

  // Outside the volumes nothing is there to be made; the module's folder is protected.
  const LONG outside = ERROR_DEVICE_NOT_MOUNTED;
  const LONG in_libs = ERROR_WRITE_PROTECTED;
  const struct {
    std::string name;
    const char* host;  // the directory that must or must not exist afterwards
    LONG fault;        // IoErr after the CreateDir; 0 when it makes the directory
  } cases[] = {
      {Path("outside00042"), "outside00042", outside},
      {"../escaped00042", "work/escaped00042", outside},
      {"00042", "work/cwd/00042", outside},
      {"UPLOAD", "work/cwd/UPLOAD", outside},
      {"", nullptr, outside},
      {"LIBS:00042", "libs/00042", in_libs},
      {"libs:sub/00042", "libs/sub/00042", in_libs},
      {"Mods:00042", "libs/00042", in_libs},
      {"ModSub:00042", "libs/sub/00042", in_libs},
      {"Alias:00042", "libs/00042", in_libs},
      {"Work:to_libs/00042", "libs/00042", in_libs},
      {"Work:00042", "work/00042", 0},
      {"Work:board/UPLOAD", "disk2/board/UPLOAD", 0},
  };
  for (const auto& c : cases) ExpectCreateDir(c.name, c.fault, c.host);
  EXPECT_EQ(Look("00007").type, ST_USERDIR) << "a host name still locks";
  EXPECT_EQ(Names(Walk("Work:board")), std::vector<std::string>{"UPLOAD"});
  platform_->UnLock(platform_->CurrentDir(before));
}

// A volume that an emulator configuration marks read-only is served write-protected even
// where the host would let brix write, and IoErr tells why each CreateDir failed.
TEST_F(LinuxPlatformTest, CreateDirTellsWhyItFailedAndMakesNothingOnAWriteProtectedVolume) {
  MakeDirs(Path("emu/ro/Upload"));
  MakeDirs(Path("emu/rw/Upload"));
  MakeDirs(Path("libs"));
  WriteFile(Path("emu/a500.uae"),
            "filesystem2=ro,DH0:Locked:ro,0\n"
            "filesystem2=rw,DH1:Open:rw,0\n");
  Start("LIBS: \"" + Path("libs") + "\"\nImport emu/a500.uae\n");

  const struct {
    const char* name;
    LONG error;        // IoErr afterwards; 0 when the directory is made (IoErr stays then)
    const char* host;  // the directory that must or must not exist afterwards
    LONG disk_state;   // Info of the volume
  } cases[] = {
      {"Locked:new", ERROR_DISK_WRITE_PROTECTED, "emu/ro/new", ID_WRITE_PROTECTED},
      {"DH0:Upload/new", ERROR_DISK_WRITE_PROTECTED, "emu/ro/Upload/new", ID_WRITE_PROTECTED},
      {"Open:new", 0, "emu/rw/new", ID_VALIDATED},
      {"DH1:upload/new", 0, "emu/rw/Upload/new", ID_VALIDATED},
      {"Open:UPLOAD", ERROR_OBJECT_EXISTS, nullptr, ID_VALIDATED},
      {"Open:missing/new", ERROR_OBJECT_NOT_FOUND, "emu/rw/missing", ID_VALIDATED},
      {"Nowhere:new", ERROR_DEVICE_NOT_MOUNTED, nullptr, 0},
      {"LIBS:new", ERROR_WRITE_PROTECTED, "libs/new", ID_VALIDATED},
  };
  for (const auto& c : cases) {
    ExpectCreateDir(c.name, c.error, c.host);
    if (c.disk_state == 0) continue;
    std::string device(c.name, std::strchr(c.name, ':') + 1);
    BPTR volume = platform_->Lock(device.c_str(), SHARED_LOCK);
    ASSERT_NE(volume, 0u) << device;
    InfoData info{};
    ASSERT_NE(platform_->Info(volume, &info), DOSFALSE) << device;
    EXPECT_EQ(info.id_DiskState, c.disk_state) << device;
    platform_->UnLock(volume);
  }
}

// IoErr after a Lock that failed tells why, from what the host said; a Lock that
// succeeds leaves it as it was.
TEST_F(LinuxPlatformTest, IoErrTellsWhyALockFailed) {
  MakeDirs(Path("work/dir"));
  WriteFile(Path("work/plain"), "x");
  ASSERT_EQ(symlink("nothing", Path("work/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", Path("work/loop").c_str()), 0);
  Start(Volume("Work", "work"));
  BPTR held = platform_->CreateDir("Work:held");
  ASSERT_NE(held, 0u);
  const std::string too_long(NAME_MAX + 1, 'n');

  const struct {
    std::string name;
    LONG fault;
  } cases[] = {
      {"Nowhere:dir", ERROR_DEVICE_NOT_MOUNTED},
      {"Work:missing", ERROR_OBJECT_NOT_FOUND},
      {"Work:missing/dir", ERROR_OBJECT_NOT_FOUND},
      {"Work:..", ERROR_OBJECT_NOT_FOUND},
      {"Work:/", ERROR_OBJECT_NOT_FOUND},
      {"Work:plain/x", ERROR_OBJECT_WRONG_TYPE},
      {"Work:dangling", ERROR_OBJECT_NOT_FOUND},
      {"Work:held", ERROR_OBJECT_IN_USE},
      {Path("work/missing"), ERROR_OBJECT_NOT_FOUND},
      {Path("work/plain/x"), ERROR_OBJECT_WRONG_TYPE},
      {Path("work/loop"), ERROR_TOO_MANY_LEVELS},
      {Path("work/" + too_long), ERROR_INVALID_COMPONENT_NAME},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_->Lock(c.name.c_str(), SHARED_LOCK), 0u) << c.name;
    EXPECT_EQ(platform_->IoErr(), c.fault) << c.name;
    BPTR found = platform_->Lock("Work:dir", SHARED_LOCK);
    ASSERT_NE(found, 0u);
    platform_->UnLock(found);
    EXPECT_EQ(platform_->IoErr(), c.fault) << "after a Lock that succeeded";
  }
  platform_->UnLock(held);
}

TEST_F(LinuxPlatformTest, ADirectoryThatCannotBeSearchedIsPermissionDeniedAsUser) {
  BRIX_SKIP_AS_ROOT("root searches every directory");
  MakeDirs(Path("work/closed/inner"));
  Start(Volume("Work", "work"));
  ASSERT_EQ(chmod(Path("work/closed").c_str(), 0), 0);
  for (const std::string& name : {std::string("Work:closed/inner"), Path("work/closed/inner")}) {
    EXPECT_EQ(platform_->Lock(name.c_str(), SHARED_LOCK), 0u) << name;
    EXPECT_EQ(platform_->IoErr(), ERROR_READ_PROTECTED) << name;
  }
  chmod(Path("work/closed").c_str(), 0700);
}

TEST_F(LinuxPlatformTest, RamIsMadePrivateOnFirstUse) {
  Start(Volume("Work", "work"));
  BPTR ram = platform_->Lock("RAM:", SHARED_LOCK);
  ASSERT_NE(ram, 0u);
  platform_->UnLock(ram);
  struct stat st {};
  ASSERT_EQ(lstat(Path("run/brix-ram").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  BPTR made = platform_->CreateDir("RAM:BrettNummern");
  EXPECT_NE(made, 0u);
  if (made != 0) platform_->UnLock(made);
  EXPECT_TRUE(Exists(Path("run/brix-ram/BrettNummern")));
}

TEST_F(LinuxPlatformTest, RamIsRefusedWhenItIsASymbolicLink) {
  MakeDirs(Path("elsewhere"));
  MakeDirs(Path("run"));
  ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("run/brix-ram").c_str()), 0);
  Start("Assign Scratch: RAM:\n");
  EXPECT_EQ(platform_->Lock("RAM:", SHARED_LOCK), 0u);
  EXPECT_EQ(platform_->Lock("Scratch:", SHARED_LOCK), 0u);
  EXPECT_EQ(platform_->CreateDir("RAM:x"), 0u);
  EXPECT_FALSE(Exists(Path("elsewhere/x")));
  EXPECT_EQ(platform_->Execute("Type Nothing > RAM:out", 0, 0), RETURN_FAIL);
  EXPECT_FALSE(Exists(Path("elsewhere/out")));
}

TEST_F(LinuxPlatformTest, RamOfAnotherUserIsRefused) {
  if (!IsRoot()) GTEST_SKIP() << "only root can give a directory away";
  MakeDirs(Path("run/brix-ram"));
  ASSERT_EQ(chmod(Path("run/brix-ram").c_str(), 0700), 0);
  ASSERT_EQ(chown(Path("run/brix-ram").c_str(), 65534, 65534), 0);
  Start("");
  EXPECT_EQ(platform_->Lock("RAM:", SHARED_LOCK), 0u);
}

class ExecuteTest : public LinuxPlatformTest {
 protected:
  void SetUp() override {
    // Byte order would give "21dc0", directory order anything.
    WriteFile(Path("work/sys/brettnummern000"), "0");
    WriteFile(Path("work/sys/BrettNummern001"), "1");
    WriteFile(Path("work/sys/BRETTNUMMERN002"), "2");
    WriteFile(Path("work/sys/BrettNummernabc"), "c");
    WriteFile(Path("work/sys/BrettNummernABD"), "d");
    WriteFile(Path("work/sys/BrettNummern1234"), "X");
    WriteFile(Path("work/sys/BrettNummern01"), "Y");
    WriteFile(Path("work/sys/XBrettNummern001"), "Z");
    WriteFile(Path("work/sys/BrettNummernDIR/BrettNummern009"), "D");
    WriteFile(Path("ram/BrettNummern"), "stale contents, longer than the new ones");
    Start(Volume("Work", "work") + "Assign QX_Sys: Work:sys\n" + Volume("QX_Ram", "ram"));
  }
};

TEST_F(ExecuteTest, TypeJoinsTheMatchingFilesInNameOrder) {
  const struct {
    const char* command;
    const char* output;  // relative to the test's directory
    const char* bytes;
  } cases[] = {
      {"Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", "ram/BrettNummern", "012cd"},
      {"Type QX_Sys:BrettNummern??? > QX_Ram:Fresh", "ram/Fresh", "012cd"},
      {"Type   QX_Sys:brettNUMMERN???   >   QX_Ram:Spaced", "ram/Spaced", "012cd"},
      {"Type QX_Sys:BrettNummern001 > QX_Ram:One", "ram/One", "1"},
      {"Type QX_Sys:Nothing??? > QX_Ram:None", "ram/None", ""},
      // Last, as it adds a file that matches: the output is never copied into itself.
      {"Type QX_Sys:BrettNummern??? > QX_Sys:BrettNummernOut", "work/sys/BrettNummernOut", "012cd"},
  };
  for (const auto& c : cases) {
    platform_->Execute(c.command, 0, 0);
    EXPECT_TRUE(Exists(Path(c.output))) << c.command;
    EXPECT_EQ(ReadFile(Path(c.output)), c.bytes) << c.command;
  }
  EXPECT_EQ(platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", 0, 0),
            RETURN_OK);
}

// As everywhere in an Amiga-style name, "//" before the pattern is the parent.
TEST_F(ExecuteTest, TypeTakesAnEmptyComponentBeforeThePatternAsTheParent) {
  platform_->Execute("Type Work:sys/BrettNummernDIR//BrettNummern??? > QX_Ram:Parent", 0, 0);
  EXPECT_EQ(ReadFile(Path("ram/Parent")), "012cd");
}

TEST_F(ExecuteTest, TypeNeverWritesThroughASymbolicLink) {
  WriteFile(Path("victim"), "keep");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("ram/Link").c_str()), 0);
  platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:Link", 0, 0);
  EXPECT_EQ(ReadFile(Path("victim")), "keep");
  struct stat st {};
  ASSERT_EQ(lstat(Path("ram/Link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The joined list is emptied only when it is a regular file of one name that is none of
// the lists joined: another name of a board list, the list itself or a file linked to from
// elsewhere is left as it is, and the command fails.
TEST_F(ExecuteTest, TypeLeavesAnOutputItMayNotEmptyUntouched) {
  WriteFile(Path("other"), "other");
  ASSERT_EQ(link(Path("other").c_str(), Path("ram/Linked").c_str()), 0);
  ASSERT_EQ(link(Path("work/sys/BrettNummern001").c_str(), Path("ram/ListLink").c_str()), 0);
  MakeDirs(Path("ram/Dir"));
  ASSERT_EQ(mkfifo(Path("ram/Fifo").c_str(), 0600), 0);
  const struct {
    const char* output;
    const char* kept;  // a file whose bytes must stay, relative to the test's directory
    const char* bytes;
  } cases[] = {
      {"QX_Ram:Linked", "other", "other"},
      {"QX_Ram:ListLink", "work/sys/BrettNummern001", "1"},
      {"QX_Sys:BrettNummern001", "work/sys/BrettNummern001", "1"},
      {"QX_Sys:brettnummern002", "work/sys/BRETTNUMMERN002", "2"},
      {"QX_Ram:Dir", nullptr, nullptr},
      {"QX_Ram:Fifo", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("Type QX_Sys:BrettNummern??? > ") + c.output;
    EXPECT_EQ(platform_->Execute(command.c_str(), 0, 0), RETURN_FAIL) << c.output;
    if (c.kept != nullptr) {
      EXPECT_EQ(ReadFile(Path(c.kept)), c.bytes) << c.output;
    }
  }
}

// A matched entry that is no file to read fails the command; every other list is joined
// all the same, and a directory that matches is no list and passed over.
TEST_F(ExecuteTest, TypeFailsWhenAMatchedFileCannotBeRead) {
  const struct {
    const char* what;
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"a dangling symbolic link",
       [](const std::string& at) { return symlink("missing", at.c_str()); }},
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }},
  };
  const std::string bad = Path("work/sys/BrettNummernBAD");
  for (const auto& c : cases) {
    ASSERT_EQ(c.make(bad), 0) << c.what;
    EXPECT_EQ(platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", 0, 0),
              RETURN_FAIL)
        << c.what;
    EXPECT_EQ(ReadFile(Path("ram/BrettNummern")), "012cd") << c.what;
    ASSERT_EQ(unlink(bad.c_str()), 0);
  }
}

TEST_F(ExecuteTest, EveryOtherCommandFailsAndDoesNothing) {
  const std::string shell_made = Path("shell-was-here");
  const std::string commands[] = {
      "",
      "Echo hi > QX_Ram:made",
      "Copy QX_Sys:BrettNummern001 QX_Ram:made",
      "Type QX_Sys:BrettNummern??? QX_Ram:made",
      "Type QX_Sys:BrettNummern??? >> QX_Ram:made",
      "Type QX_Sys:BrettNummern??? > QX_Ram:made extra",
      "Type QX_Sys:BrettNummern??? QX_Sys:BrettNummern001 > QX_Ram:made",
      "Type > QX_Ram:made",
      "Type QX_Sys:BrettNummern??? >",
      "Run Type QX_Sys:BrettNummern??? > QX_Ram:made",
      "touch " + shell_made,
      "Type QX_Sys:BrettNummern001 > QX_Ram:made; touch " + shell_made,
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(platform_->Execute(command.c_str(), 0, 0), RETURN_FAIL) << command;
    EXPECT_FALSE(Exists(Path("ram/made"))) << command;
    EXPECT_FALSE(Exists(shell_made)) << command;
  }
  EXPECT_EQ(ReadFile(Path("ram/BrettNummern")), "stale contents, longer than the new ones");
}

TEST_F(LinuxPlatformTest, FGetsReadsLinesInPieces) {
  WriteFile(Path("work/lines"), "abcdefgh\nxy\n\nlast");
  Start(Volume("Work", "work"));
  BPTR file = platform_->Open("WORK:LINES", MODE_OLDFILE);
  ASSERT_NE(file, 0u);
  char buffer[16];
  for (const char* piece : {"abcde", "fgh\n", "xy\n", "\n", "last"}) {
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(platform_->FGets(file, buffer, 6), buffer) << piece;
    EXPECT_STREQ(buffer, piece);
  }
  EXPECT_EQ(platform_->FGets(file, buffer, 6), nullptr);
  EXPECT_EQ(platform_->Close(file), DOSTRUE);
}

TEST_F(LinuxPlatformTest, FReadCountsWholeBlocksAndCopiesEveryByte) {
  std::string long_text;
  for (int i = 0; i < 10000; ++i) long_text += static_cast<char>('a' + i % 26);
  WriteFile(Path("work/long"), long_text);
  WriteFile(Path("work/short"), "hello");
  Start(Volume("Work", "work"));
  std::vector<char> buffer(12000, '#');

  BPTR file = platform_->Open("Work:short", MODE_OLDFILE);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(platform_->FRead(file, buffer.data(), 100, 1), 0);
  EXPECT_EQ(std::string(buffer.data(), 6), "hello#");
  EXPECT_EQ(platform_->FRead(file, buffer.data(), 1, 1), 0) << "at the end";
  platform_->Close(file);

  file = platform_->Open("Work:long", MODE_OLDFILE);
  ASSERT_NE(file, 0u);
  char line[8];
  ASSERT_NE(platform_->FGets(file, line, 4), nullptr);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(platform_->FRead(file, buffer.data(), 3000, 4), 3);
  EXPECT_EQ(std::string(buffer.data(), 9997), long_text.substr(3)) << "across refills";
  platform_->Close(file);
}

TEST_F(LinuxPlatformTest, OpenGivesOnlyRegularFiles) {
  MakeDirs(Path("work/sub"));
  ASSERT_EQ(mkfifo(Path("work/pipe").c_str(), 0600), 0);
  Start(Volume("Work", "work"));
  for (const char* name : {"Work:", "Work:sub", "Work:pipe", "Work:missing", "Nowhere:x"})
    EXPECT_EQ(platform_->Open(name, MODE_OLDFILE), 0u) << name;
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

namespace {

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
