// Fuzzes Execute's command line: the input is the line, run with the current directory in
// a small tree of board lists; the tree and the folders of LIBS: and RAM: are made anew
// for every input. Inputs that could name a host file outside those folders (an absolute
// host name, a ".." anywhere) are passed over; Amiga-style names reach only the devices
// of the fuzzer's own table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/dos.h"

namespace {

constexpr std::size_t MaxCommandSize = 256;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string TreeDir() {
  return brix_fuzz::InFuzzDir("tree");
}

// Board lists and their neighbours, so that "?", "#?" and case variants have something
// to choose among, and a soft link that Type must not write through.
void MakeTree() {
  using brix_fuzz::WriteFile;
  const std::string tree = TreeDir();
  brix_fuzz::MakeDirs(tree + "/Sys");
  WriteFile(tree + "/Sys/BrettNummern001", "1\n2\n");
  WriteFile(tree + "/Sys/BrettNummern002", "42\n");
  WriteFile(tree + "/Sys/brettnummern003", "7\r\n");
  WriteFile(tree + "/Sys/BrettNummern1000", "1000\n");
  WriteFile(tree + "/Sys/notes.txt", "not a list\n");
  WriteFile(tree + "/joined", "old content\n");
  if (symlink("Sys/notes.txt", (tree + "/link").c_str()) != 0) std::abort();
}

// True when some word of line, split as Execute splits it or at a ">", begins with "/",
// or when ".." stands anywhere in it: such a line could reach beyond the tree.
bool MayLeaveTree(std::string_view line) {
  if (line.find("..") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    bool word_start = i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t' || line[i - 1] == '\n' ||
                      line[i - 1] == '>';
    if (word_start && line[i] == '/') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  brix_fuzz::MakeDirs(TreeDir());
  brix_fuzz::InstallFuzzPlatform(brix_fuzz::VolumeLine("Tree", TreeDir()) +
                                 "Assign QX_Sys: Tree:Sys\nAssign QX_Ram: Tree:\n");
  BPTR tree = Lock(TreeDir().c_str(), SHARED_LOCK);
  if (tree == 0) std::abort();
  CurrentDir(tree);  // held for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > MaxCommandSize) return 0;
  std::string line(reinterpret_cast<const char*>(data), size);
  if (MayLeaveTree(line)) return 0;
  // Type may write into any folder of the table, the built-in LIBS: and RAM: included:
  // each input starts from the same files.
  for (const std::string& folder :
       {TreeDir(), brix_fuzz::InFuzzDir("libs"), brix_fuzz::InFuzzDir("ram")})
    brix_fuzz::RemoveContents(folder);
  MakeTree();
  int free_before = brix_fuzz::LowestFreeDescriptor();

  LONG result = Execute(line.c_str(), 0, 0);
  Require(result == RETURN_OK || result == RETURN_FAIL);
  Require(brix_fuzz::LowestFreeDescriptor() == free_before);  // none left open
  return 0;
}
