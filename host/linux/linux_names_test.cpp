// Where the Linux layer's names lead: through the device table, or as host names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/linux/linux_platform_test.h"
#include "host/typed_names.h"

namespace {

using namespace linux_layer_test;

// Declares names as those the user typed, for the length of a scope.
class TypedNames {
 public:
  // The names are laid out like the arguments of main, with the program's name in front, so one
  // name is declared with a count of 2.
  explicit TypedNames(const std::vector<std::string>& names) {
    std::vector<const char*> argv{"brix"};
    for (const std::string& name : names) argv.push_back(name.c_str());
    DeclareTypedNames(static_cast<int>(argv.size()), argv.data());
  }
  // Declares an empty list instead of bringing back an earlier one, so the names of one case are
  // no longer typed in the next, and a scope nested in another would end both.
  ~TypedNames() { DeclareTypedNames(0, nullptr); }
  // The destructor of a copy would clear the declaration while the original is still in scope.
  TypedNames(const TypedNames&) = delete;
  TypedNames& operator=(const TypedNames&) = delete;
};

// One folder tree serves the whole table. Each file in it has a different length, 1 to 9 bytes, so
// the size alone tells which file a name led to.
TEST_F(LinuxPlatformTest, NamesResolveLikeAmigaDosOrPosix) {
  WriteFile(Path("work/top.txt"), "333");
  // Two entries that differ only in case: the exact spelling has to win, 1 byte for Work:Case and
  // 2 for Work:CASE, though other names match in any case.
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
  // QX_Deep goes through QX_Sys and so stands for Work:a/b. The volume 12 makes 12:00.log
  // ambiguous: 4 bytes through the device table, 9 as the entry in the test's folder.
  Start(Volume("Work", "work") + "Assign QX_Sys: Work:a\n" + "QX_Deep: QX_Sys:b\n" +
        "Spelled: WORK:A/B\n" + "Rel: rel\n" + Volume("12", "other"));

  // After a ":" an empty component climbs one level, while a single slash at the end does not:
  // Work:a/ is still a, Work:a// is the root. Work:a/b//f.txt goes down to b, up to a and finds
  // the 5 bytes of f.txt. Climbing above the root gives no lock, and "." and ".." are not steps
  // there, as they are in host names.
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
    // Every name is declared, but this decides only where the current directory has an entry of
    // exactly the first component's name. "./12:00.log" is a host name without it, as its first
    // component holds no ":".
    TypedNames typed({c.name});  // as given on the command line
    Entry entry = Look(c.name);
    // CurrentDir hands back the lock it replaces, so this restores the earlier directory and frees
    // the lock of this case in one step.
    platform_->UnLock(platform_->CurrentDir(before));
    EXPECT_EQ(entry.type, c.type) << "\"" << c.name << "\" in " << c.current;
    // The size of 0 given for folders and missing names only fills the column and is not compared.
    if (c.type == ST_FILE) {
      EXPECT_EQ(entry.size, c.size) << "\"" << c.name << "\"";
    }
  }
}

// Only a name the user typed may be an entry of the current directory with a ":" in its
// first component; a name the command forms itself is always looked up in the device table.
TEST_F(LinuxPlatformTest, NamesTheCommandFormsNeverFindEntriesOfTheCurrentDirectory) {
  // Each planted entry has the full name used below, so a lookup that wrongly took the current
  // directory would find it. Its 7 bytes differ from the 4 of other/00.log.
  WriteFile(Path("cwd/12:00.log"), "planted");
  WriteFile(Path("cwd/12:joined"), "planted");
  MakeDirs(Path("cwd/12:made"));
  WriteFile(Path("other/00.log"), "4444");
  Start(Volume("12", "other"));
  BPTR current = platform_->Lock(Path("cwd").c_str(), SHARED_LOCK);
  ASSERT_NE(current, 0u);
  BPTR before = platform_->CurrentDir(current);

  // No name is declared as typed here, so the lookup skips the current directory and goes to
  // volume 12.
  EXPECT_EQ(Look("12:00.log").size, 4) << "formed";
  // Taken as a host name this would fail, since cwd/12:made is already there.
  BPTR made = platform_->CreateDir("12:made");
  EXPECT_NE(made, 0u);
  if (made != 0) platform_->UnLock(made);
  EXPECT_TRUE(Exists(Path("other/made")));
  // Covers both directions at once: the file read and the file written by the redirection must
  // each be on volume 12.
  EXPECT_EQ(platform_->Execute("Type 12:00.log > 12:joined", 0, 0), RETURN_OK);
  EXPECT_EQ(ReadFile(Path("other/joined")), "4444");
  {
    TypedNames typed({"12:00.log"});
    EXPECT_EQ(Look("12:00.log").size, 7) << "typed";
    // The command reads only files whose names it formed.
    BPTR file = platform_->Open("12:00.log", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    char buffer[16] = {};
    // Items of 1 byte make the result a byte count. At most 15 are read into the 16 zeroed bytes,
    // so the text stays terminated.
    EXPECT_EQ(platform_->FRead(file, buffer, 1, sizeof buffer - 1), 4);
    EXPECT_STREQ(buffer, "4444");
    platform_->Close(file);
  }
  platform_->UnLock(platform_->CurrentDir(before));
  // The planted entries must be untouched as well: the redirection did not overwrite the file, and
  // nothing was made inside the folder.
  EXPECT_EQ(ReadFile(Path("cwd/12:joined")), "planted");
  EXPECT_TRUE(fs::is_empty(Path("cwd/12:made")));
}

}  // namespace
