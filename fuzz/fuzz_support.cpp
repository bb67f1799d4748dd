#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/platform.h"
#include "host/tarvo.h"
#include "tarvo/tarvo_library.h"

namespace brix_fuzz {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzzer fixture: %s\n", what.c_str());
  std::abort();
}

std::string MakeFuzzDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brix-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder from " + pattern);
  return pattern;
}

// Removes the folder at exit; a crashed run leaves it for a look at what the input made.
void RemoveFuzzDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FuzzDir(), ignored);
}

}  // namespace

const std::string& FuzzDir() {
  // Never destroyed: the handler that removes the folder at exit still needs its name.
  static const std::string* dir = [] {
    auto* made = new std::string(MakeFuzzDir());
    std::atexit(RemoveFuzzDir);
    return made;
  }();
  return *dir;
}

std::string InFuzzDir(const std::string& relative) {
  return FuzzDir() + "/" + relative;
}

void MakeDirs(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) Fail("cannot make " + path);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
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

  // The layer reads the table named by BRIX_ASSIGNS while it is made; what the variable
  // held before is put back afterwards.
  const char* old = std::getenv("BRIX_ASSIGNS");
  std::string previous = old != nullptr ? old : "";
  setenv("BRIX_ASSIGNS", table_path.c_str(), 1);
  auto* platform = new FuzzPlatform();
  if (old != nullptr)
    setenv("BRIX_ASSIGNS", previous.c_str(), 1);
  else
    unsetenv("BRIX_ASSIGNS");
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

std::string VolumeLine(const std::string& name, const std::string& host_path) {
  return name + ": \"" + host_path + "\"\n";
}

}  // namespace brix_fuzz
