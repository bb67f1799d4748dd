// Fuzzes the device-table parser with arbitrary table texts and checks what every table
// must hold, whatever its lines: each entry reaches a volume with an absolute root, no
// name is there twice, the built-ins are always there, and each problem names the file
// and a line of it, or a configuration that a line imports and a line of that. The input
// is the table, then, after a NUL byte, the emulator configuration that every Import line
// reads (each path a file of its own, so that only a repeated path is a repeated import).
// Targets that hold ".adf" are disk images of a few partitions made up from the target's
// text; the table is read once with its images read at once and once with them read when
// a name needs them, and every name must lead to the same place in both, with the same
// problems once every image has been read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/tables/device_table.h"

namespace {

const std::string FileName = "assigns";
const std::string BaseDir = "/fuzz/config";

std::vector<DeviceEntry> Builtins() {
  DeviceEntry libs;
  libs.name = "LIBS";
  libs.root = "/fuzz/lib/brix";
  DeviceEntry ram;
  ram.name = "RAM";
  ram.root = "/fuzz/ram";
  ram.private_ram = true;
  return {libs, ram};
}

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckEntries(const DeviceTable& table) {
  for (int i = 0; i < table.size(); ++i) {
    const DeviceEntry& entry = table.at(i);
    Require(!entry.name.empty());
    Require(entry.name.find(':') == std::string::npos);
    Require(entry.name.find('/') == std::string::npos);
    Require(entry.volume >= 0 && entry.volume < table.size());
    const DeviceEntry& volume = table.at(entry.volume);
    Require(volume.volume == entry.volume);
    Require(!volume.root.empty() && volume.root.front() == '/');
    Require(volume.dir == -1);
    // An assign's folder is made of plain names only, as the resolver reads it.
    const std::string rest = table.Rest(entry);
    Require(rest.find("//") == std::string::npos &&
            (rest.empty() || (rest.front() != '/' && rest.back() != '/')));
    // Find gives the first of equal names, so a second one could never be reached.
    Require(table.Find(entry.name) == &entry);
  }
}

// Whether problem is "NAME:LINE: what" with LINE one of the lines of the table (NAME the
// table's) or of the configuration (NAME any other). A configuration's name as its Import
// line gives it may hold ":9: " itself, so every place that could end NAME is tried.
bool NamesALine(std::string_view problem, std::size_t line_count, std::size_t config_line_count) {
  for (std::size_t end = problem.find(": "); end != std::string_view::npos;
       end = problem.find(": ", end + 1)) {
    std::size_t digits = end;
    while (digits > 0 && problem[digits - 1] >= '0' && problem[digits - 1] <= '9') --digits;
    if (digits == end || digits < 2 || problem[digits - 1] != ':') continue;
    std::string_view name = problem.substr(0, digits - 1);
    unsigned long line =
        std::strtoul(std::string(problem.substr(digits, end - digits)).c_str(), nullptr, 10);
    // A configuration may be imported under the table's own name.
    std::size_t lines =
        name == FileName ? std::max(line_count, config_line_count) : config_line_count;
    if (line >= 1 && line <= lines) return true;
  }
  return false;
}

void CheckProblems(const std::vector<std::string>& problems, std::size_t line_count,
                   std::size_t config_line_count) {
  for (const std::string& problem : problems)
    Require(NamesALine(problem, line_count, config_line_count));
}

bool IsFuzzImage(const std::string& target) {
  return target.find(".adf") != std::string::npos;
}

// Up to three partitions, usable or not, with drive and volume names from a few, so that
// names meet each other and the table's.
ImageProbe ProbeFuzzImage(const std::string& target) {
  ImageProbe probe;
  probe.is_image = IsFuzzImage(target);
  if (!probe.is_image) return probe;
  std::size_t bits = std::hash<std::string>{}(target);
  for (std::size_t i = 0; i < bits % 4; ++i) {
    ImagePartitionNames names;
    names.usable = (bits >> (2 + i)) & 1;
    names.drive_name = "DH" + std::to_string((bits >> (8 + 2 * i)) % 3);
    if (names.usable) names.volume_name = "V" + std::to_string((bits >> (16 + 2 * i)) % 3);
    if (!names.usable) probe.problems.push_back(target + ": partition " + names.drive_name);
    probe.partitions.push_back(names);
  }
  if (probe.partitions.empty()) probe.problems.push_back(target + ": no partition");
  return probe;
}

// The table with its images read when needed leads every name where the one read at once
// does, and gives the same problems in all once every image has been read.
void CheckDeferredImages(std::string_view text, const Importer& importer,
                         std::vector<std::string> problems) {
  std::vector<std::string> deferred_problems;
  DeviceTable at_once = DeviceTable::Parse(text, FileName, BaseDir, Builtins(), &problems, {},
                                           ProbeFuzzImage, importer);
  DeviceTable deferred = DeviceTable::Parse(text, FileName, BaseDir, Builtins(), &deferred_problems,
                                            {}, ProbeFuzzImage, importer, IsFuzzImage);
  std::vector<std::string> names = {"DH0", "DH1", "DH2", "V0", "V1", "V2", "Nowhere"};
  for (int i = 0; i < at_once.size(); ++i) names.push_back(at_once.at(i).name);
  for (const std::string& name : names) {
    const DeviceEntry* expected = at_once.Find(name);
    const DeviceEntry* found = deferred.Reach(name, deferred_problems);
    Require((expected == nullptr) == (found == nullptr));
    if (expected == nullptr) continue;
    Require(at_once.at(expected->volume).root == deferred.at(found->volume).root);
    Require(at_once.at(expected->volume).partition == deferred.at(found->volume).partition);
    Require(at_once.Rest(*expected) == deferred.Rest(*found));
  }
  std::sort(problems.begin(), problems.end());
  std::sort(deferred_problems.begin(), deferred_problems.end());
  Require(problems == deferred_problems);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view text = input.substr(0, nul);
  std::string_view config = nul == std::string_view::npos ? "" : input.substr(nul + 1);
  Importer importer;
  importer.read = [config](const std::string& path) {
    ImportedFile file;
    file.read = true;
    file.text = config;
    file.ino = std::hash<std::string>{}(path);
    return file;
  };
  importer.home_dir = "/fuzz/home";
  std::vector<std::string> problems;
  DeviceTable table =
      DeviceTable::Parse(text, FileName, BaseDir, Builtins(), &problems, {}, {}, importer);
  CheckEntries(table);
  CheckProblems(problems, brix_fuzz::LineCount(text), brix_fuzz::LineCount(config));
  // A line either replaces a built-in or is ignored, so both are always there.
  for (const DeviceEntry& builtin : Builtins()) Require(table.Find(builtin.name) != nullptr);
  CheckDeferredImages(text, importer, {});
  return 0;
}
