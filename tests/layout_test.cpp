// The includes of the production code run one way. The command (driver/, scan/, board/,
// tarvo/) sees the AmigaOS surface of host/'s own level and nothing below it; the rooms
// of host/ stand in layers, and a file includes only its own folder and lower layers, so
// that no loop of files spans two folders and a sibling room never leans on another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer of a folder of host/; a file may include a lower layer. Every folder below
// host/images/ is a volume format: one layer above what the images share, and no format
// includes another.
int LayerOf(const std::string& folder) {
  if (folder == "host") return 0;
  if (folder == "host/sys" || folder == "host/amiga") return 1;
  if (folder == "host/tables") return 2;
  if (folder == "host/folders" || folder == "host/images") return 3;
  if (folder.rfind("host/images/", 0) == 0) return 4;
  if (folder == "host/linux") return 5;
  return -1;
}

// The quoted includes of the file at path, each with its line number.
std::vector<std::pair<int, std::string>> QuotedIncludes(const fs::path& path) {
  std::vector<std::pair<int, std::string>> includes;
  std::ifstream in(path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string prefix = "#include \"";
    if (line.rfind(prefix, 0) != 0) continue;
    std::size_t end = line.find('"', prefix.size());
    if (end != std::string::npos)
      includes.emplace_back(number, line.substr(prefix.size(), end - prefix.size()));
  }
  return includes;
}

bool IsProductionSource(const fs::path& path) {
  std::string name = path.filename().string();
  bool source = path.extension() == ".cpp" || path.extension() == ".h";
  return source && name.find("_test.") == std::string::npos;
}

// Why the include of header from a file of folder breaks the layers; "" when it does not.
std::string Breach(const std::string& folder, const std::string& header) {
  if (header.rfind("host/", 0) != 0) return "";
  std::string target = fs::path(header).parent_path().string();
  if (target == folder) return "";
  if (folder.rfind("host", 0) != 0)
    return target == "host" ? "" : "the command sees only host/'s own level";
  int from = LayerOf(folder);
  int to = LayerOf(target);
  if (from < 0) return "folder " + folder + " has no layer";
  if (to < 0) return "folder " + target + " has no layer";
  if (to >= from)
    return "layer " + std::to_string(to) + " is not below layer " + std::to_string(from);
  return "";
}

TEST(Layout, IncludesRunFromHigherLayersToLowerOnly) {
  const fs::path root = BRIX_SOURCE_DIR;
  std::vector<std::string> breaches;
  int files = 0;
  for (const char* top : {"host", "driver", "scan", "board", "tarvo"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file() || !IsProductionSource(entry.path())) continue;
      ++files;
      std::string folder = entry.path().parent_path().lexically_relative(root).string();
      for (const auto& [line, header] : QuotedIncludes(entry.path())) {
        std::string why = Breach(folder, header);
        if (!why.empty()) {
          std::string file = entry.path().lexically_relative(root).string();
          breaches.push_back(file + ":" + std::to_string(line) + ": " + header + ": " + why);
        }
      }
    }
  }
  EXPECT_GT(files, 0) << "no source found below " << root;
  for (const std::string& breach : breaches) ADD_FAILURE() << breach;
}

TEST(Layout, ABreachIsFound) {
  struct Case {
    const char* folder;
    const char* header;
    bool breach;
  };
  const Case cases[] = {
      {"host/linux", "host/images/image_fs.h", false},
      {"host/images/ffs", "host/images/image_source.h", false},
      {"host/images", "host/images/ffs/ffs_volume.h", true},
      {"host/images/ffs", "host/images/pfs3/pfs3_volume.h", true},
      {"host/folders", "host/images/image_source.h", true},
      {"host", "host/linux/linux_platform.h", true},
      {"host/amiga", "host/dos.h", false},
      {"scan", "host/dos.h", false},
      {"driver", "host/linux/linux_platform.h", true},
      {"host/amiga", "tests/support/files.h", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!Breach(c.folder, c.header).empty(), c.breach) << c.folder << " -> " << c.header;
}

}  // namespace
