// Fuzzes the device-table parser with arbitrary table texts and checks what every table
// must hold, whatever its lines: each entry reaches a volume with an absolute root, no
// name is there twice, the built-ins are always there, and each problem names the file
// and a line of it, or a configuration that a line imports and a line of that. The input
// is the table, then, after a NUL byte, the emulator configuration that every Import line
// reads (each path a file of its own, so that only a repeated path is a repeated import).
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
  return 0;
}
