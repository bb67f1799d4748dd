#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/platform.h"
#include "host/tarvo.h"
#include "tarvo/tarvo_library.h"

namespace brix_fuzz {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzzer fixture: %s\n", what.c_str());
  std::abort();
}

}  // namespace

const std::string& FuzzDir() {
  // Removed with everything in it at exit; a crashed run leaves it for a look at what the
  // input made.
  static const brix_test::TempDir dir;
  return dir.path();
}

std::string InFuzzDir(const std::string& relative) {
  return FuzzDir() + "/" + relative;
}

void RemoveContents(const std::string& path) {
  // Entries are removed as links, never followed, so nothing outside path is touched.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    std::filesystem::remove_all(entry.path(), error);
  if (error) Fail("cannot empty " + path);
}

FuzzPlatform& InstallFuzzPlatform(const std::string& table_lines) {
  MakeDirs(InFuzzDir("libs"));
  MakeDirs(InFuzzDir("ram"));
  std::string table =
      table_lines + VolumeLine("LIBS", InFuzzDir("libs")) + VolumeLine("RAM", InFuzzDir("ram"));
  std::string table_path = InFuzzDir("assigns");
  WriteFile(table_path, table);

  // The layer reads the table named by BRIX_ASSIGNS while it is made.
  FuzzPlatform* platform = nullptr;
  {
    brix_test::ScopedEnv assigns("BRIX_ASSIGNS", table_path);
    platform = new FuzzPlatform();
  }
  SetPlatform(platform);
  return *platform;
}

void UseLinkedHostLibrary() {
  HostBase = LibraryBase();
}

int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open /dev/null");
  close(fd);
  return fd;
}

}  // namespace brix_fuzz
