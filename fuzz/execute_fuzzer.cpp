// Fuzzes Execute's command line: the input is the line, run with the current directory in
// a small tree of board lists; the tree and the folders of LIBS: and RAM: are made anew
// for every input. A list that links to a file outside the tree is never joined: no file
// that Type writes holds its bytes, and no temporary file stays behind. Inputs that could name a
// host file outside those folders (an absolute host name, a ".." anywhere) are passed over;
// Amiga-style names reach only the devices of the fuzzer's own table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr const char* SecretBytes = "never to be joined\n";

std::string SecretPath() {
  return brix_fuzz::InFuzzDir("secret");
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
  WriteFile(SecretPath(), SecretBytes);
  if (symlink(SecretPath().c_str(), (tree + "/Sys/BrettNummern004").c_str()) != 0) std::abort();
  if (symlink("BrettNummern002", (tree + "/Sys/BrettNummern005").c_str()) != 0) std::abort();
}

// The last component of the first word after the line's ">": the name of Type's output.
std::string OutputLeaf(std::string_view line) {
  std::size_t arrow = line.find('>');
  if (arrow == std::string_view::npos) return "";
  std::string_view rest = line.substr(arrow + 1);
  std::size_t start = rest.find_first_not_of(" \t\n");
  if (start == std::string_view::npos) return "";
  std::string_view word = rest.substr(start, rest.find_first_of(" \t\n", start) - start);
  std::size_t cut = word.find_last_of(":/");
  return std::string(cut == std::string_view::npos ? word : word.substr(cut + 1));
}

// Whether a file below folder holds the secret's bytes or is a temporary file of Type's
// (one ending in ".new" that is not the output itself).
bool HoldsSecretOrTemporary(const std::string& folder, const std::string& output_leaf) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
    if (temporary && name != output_leaf) return true;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(SecretBytes) != std::string::npos && entry.path() != SecretPath()) return true;
  }
  return false;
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

// True when every word before a ">" but the first names a volume of the table: host
// names, which lie in no volume, may follow any link.
bool ReadsOnlyVolumes(std::string_view line) {
  std::string_view before = line.substr(0, line.find('>'));
  std::size_t i = 0;
  int word = 0;
  while (i < before.size()) {
    while (i < before.size() && (before[i] == ' ' || before[i] == '\t' || before[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < before.size() && before[i] != ' ' && before[i] != '\t' && before[i] != '\n') ++i;
    std::string_view text = before.substr(start, i - start);
    if (!text.empty() && word++ > 0 && text.find(':') == std::string_view::npos) return false;
  }
  return true;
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
  // The lock of a join is held until the next Open, which any name ends.
  BPTR none = Open("QX_Ram:no such list", MODE_OLDFILE);
  Require(none == 0);
  Require(brix_fuzz::LowestFreeDescriptor() == free_before);  // none left open
  const std::string_view command = line.c_str();              // what Execute was given
  if (ReadsOnlyVolumes(command)) {
    for (const std::string& folder :
         {TreeDir(), brix_fuzz::InFuzzDir("libs"), brix_fuzz::InFuzzDir("ram")})
      Require(!HoldsSecretOrTemporary(folder, OutputLeaf(command)));
  }
  return 0;
}
