// Fuzzes the opens beneath a volume's root: the input is a few symbolic links, one a line
// as "NAME TARGET", made anew in a small tree for every input, and a last line, the path
// to open. Both ways of opening must agree, and whatever they open with links out refused
// must lie inside the tree.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/sys/beneath.h"
#include "host/sys/fd_io.h"

namespace {

constexpr std::size_t MaxInputSize = 512;
constexpr std::size_t MaxLinks = 8;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string RootDir() {
  return brix_fuzz::InFuzzDir("beneath/root");
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A link's name lies inside the tree: no "..", no leading "/".
bool NameStaysInside(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos;
}

void MakeTree() {
  const std::string root = RootDir();
  brix_fuzz::MakeDirs(root + "/d/e");
  brix_fuzz::WriteFile(root + "/f", "inside\n");
  brix_fuzz::WriteFile(root + "/d/g", "inside\n");
  brix_fuzz::WriteFile(brix_fuzz::InFuzzDir("beneath/secret"), "secret\n");
}

// Opens path both ways with rule; what each gave is closed before it returns.
void OpenBothWays(int root_fd, const std::string& root, const std::string& path, LinksOut rule) {
  int error_a = 0, error_b = 0;
  int a = OpenBeneath(root_fd, path, O_RDONLY | O_NONBLOCK, rule, error_a);
  int b = OpenBeneathByComponents(root_fd, path, O_RDONLY | O_NONBLOCK, rule, error_b);
  Require((a >= 0) == (b >= 0));
  for (int fd : {a, b}) {
    if (fd < 0) continue;
    std::string where;
    if (rule == LinksOut::Refused && PathOfDescriptor(fd, where))
      Require(where == root || where.rfind(root + "/", 0) == 0);
    close(fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  brix_fuzz::MakeDirs(RootDir());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > MaxInputSize) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string_view::npos) return 0;
  std::vector<std::string_view> lines = Lines(text);
  if (lines.size() > MaxLinks + 1) return 0;
  brix_fuzz::RemoveContents(RootDir());
  MakeTree();
  const std::string root = RootDir();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::size_t space = lines[i].find(' ');
    if (space == std::string_view::npos) continue;
    std::string name(lines[i].substr(0, space));
    std::string target(lines[i].substr(space + 1));
    if (!NameStaysInside(name)) continue;
    (void)symlink(target.c_str(), (root + "/" + name).c_str());
  }
  std::string path(lines.back());
  if (!path.empty() && path.front() == '/') return 0;
  int free_before = brix_fuzz::LowestFreeDescriptor();
  int root_fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Require(root_fd >= 0);
  OpenBothWays(root_fd, root, path, LinksOut::Refused);
  OpenBothWays(root_fd, root, path, LinksOut::OwnersOnly);
  close(root_fd);
  Require(brix_fuzz::LowestFreeDescriptor() == free_before);
  return 0;
}
