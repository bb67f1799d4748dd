// Fuzzes name resolution: the input's first byte chooses a device of the fuzzer's table
// (a volume, an assign, a chain of assigns, or none for a host name relative to the
// current directory), the rest is the name, which is locked, examined and unlocked with
// the current directory inside a small fixed tree. Host names that could leave the tree
// (absolute ones, any ".." component) are passed over; Amiga-style names cannot leave it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/dos.h"

namespace {

constexpr std::size_t MaxNameSize = 256;

// The prefixes the first byte chooses from; "" makes the rest a host name.
constexpr const char* Prefixes[] = {"Tree:", "Inner:", "Deep:", "tREE:", "QX_Sys:", ""};

void Require(bool condition) {
  if (!condition) std::abort();
}

// A tree with case variants, an empty directory, a soft link inside it and names that
// hold ":" as Linux files may.
void MakeTree(const std::string& tree) {
  using brix_fuzz::MakeDirs;
  using brix_fuzz::WriteFile;
  MakeDirs(tree + "/Dir/Inner/Deeper");
  MakeDirs(tree + "/Dir/inner");
  MakeDirs(tree + "/Empty");
  WriteFile(tree + "/file.txt", "file");
  WriteFile(tree + "/Dir/Inner/Deeper/list", "1\n");
  WriteFile(tree + "/Dir/MiXed.TXT", "mixed");
  WriteFile(tree + "/Dir/12:00.log", "log");
  WriteFile(tree + "/Dir/Inner/a:b", "colon");
  if (symlink("Dir/Inner", (tree + "/Link").c_str()) != 0) std::abort();
}

// True when a host name could reach beyond the tree.
bool MayLeaveTree(std::string_view name) {
  if (!name.empty() && name.front() == '/') return true;
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t slash = name.find('/', start);
    std::size_t end = slash == std::string_view::npos ? name.size() : slash;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const std::string tree = brix_fuzz::InFuzzDir("tree");
  MakeTree(tree);
  brix_fuzz::InstallFuzzPlatform(brix_fuzz::VolumeLine("Tree", tree) +
                                 "Assign Inner: Tree:Dir/Inner\n"
                                 "Assign Deep: Inner:Deeper\n"
                                 "Assign QX_Sys: Tree:Dir/\n");
  BPTR dir = Lock((tree + "/Dir").c_str(), SHARED_LOCK);
  if (dir == 0) std::abort();
  CurrentDir(dir);  // held for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > MaxNameSize) return 0;
  const char* prefix = Prefixes[data[0] % std::size(Prefixes)];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rest.resize(rest.find('\0') == std::string::npos ? rest.size() : rest.find('\0'));
  if (*prefix == '\0' && MayLeaveTree(rest)) return 0;
  std::string name = prefix + rest;
  int free_before = brix_fuzz::LowestFreeDescriptor();

  BPTR lock = Lock(name.c_str(), SHARED_LOCK);
  if (lock != 0) {
    FileInfoBlock fib = {};
    Require(Examine(lock, &fib) != DOSFALSE);
    BPTR parent = ParentDir(lock);
    if (parent != 0) UnLock(parent);
    UnLock(lock);
  }
  Require(brix_fuzz::LowestFreeDescriptor() == free_before);  // none left open
  return 0;
}
