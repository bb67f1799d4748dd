// Lock, ParentDir, Info, IoErr and CreateDir of the Linux layer on host folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/linux/linux_platform_test.h"

namespace {

using namespace linux_layer_test;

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

// A refused RAM: names its folder and what is wrong with it, as the code alone cannot; the
// next failure says only its own.
TEST_F(LinuxPlatformTest, ARefusedRamSaysWhichFolderAndWhy) {
  const std::string ram = Path("run/brix-ram");
  const struct {
    const char* label;
    std::function<bool()> make;  // false: cannot be set up here
    LONG fault;
    std::string description;
  } cases[] = {
      {"a symbolic link", [&] { return symlink(Path("run").c_str(), ram.c_str()) == 0; },
       ERROR_READ_PROTECTED, "permission denied (" + ram + " is a symbolic link)"},
      {"a file", [&] { return WriteFile(ram, ""), true; }, ERROR_READ_PROTECTED,
       "permission denied (" + ram + " is not a folder)"},
      {"a folder of another user",
       [&] {
         return IsRoot() && mkdir(ram.c_str(), 0700) == 0 && chown(ram.c_str(), 65534, 65534) == 0;
       },
       ERROR_READ_PROTECTED, "permission denied (" + ram + " belongs to another user)"},
      {"a folder that cannot be made",
       [&] { return rmdir(Path("run").c_str()) == 0 && (WriteFile(Path("run"), ""), true); },
       ERROR_OBJECT_WRONG_TYPE, "not of the required type (" + ram + " cannot be made)"},
  };
  // Work's folder is there, so that a name missing on it has no detail of its own.
  std::filesystem::create_directories(Path("work"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Start(Volume("Work", "work"));
    if (!c.make()) continue;
    EXPECT_EQ(platform_->Lock("RAM:", SHARED_LOCK), 0u);
    EXPECT_EQ(platform_->IoErr(), c.fault);
    EXPECT_EQ(platform_->FaultDescription(c.fault), c.description);
    EXPECT_EQ(platform_->FaultDescription(ERROR_OBJECT_NOT_FOUND), "no such file or directory");
    EXPECT_EQ(platform_->Lock("Work:missing", SHARED_LOCK), 0u);
    EXPECT_EQ(platform_->FaultDescription(platform_->IoErr()), "no such file or directory");
    std::filesystem::remove_all(Path("run"));
  }
}

}  // namespace
