// Fuzzes the device-table parser with arbitrary table texts and checks what every table
// must hold, whatever its lines: each entry reaches a volume with an absolute root, no
// name is there twice, the built-ins are always there, and each problem names the file
// and a line of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/device_table.h"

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

// Every problem begins with "FILE:LINE: ", LINE one of the text's lines.
void CheckProblems(const std::vector<std::string>& problems, std::size_t line_count) {
  for (const std::string& problem : problems) {
    std::string_view rest = problem;
    Require(rest.substr(0, FileName.size() + 1) == FileName + ":");
    rest.remove_prefix(FileName.size() + 1);
    std::size_t colon = rest.find(": ");
    Require(colon != std::string_view::npos && colon > 0);
    unsigned long line = std::strtoul(std::string(rest.substr(0, colon)).c_str(), nullptr, 10);
    Require(line >= 1 && line <= line_count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> problems;
  DeviceTable table = DeviceTable::Parse(text, FileName, BaseDir, Builtins(), &problems);
  CheckEntries(table);
  std::size_t line_count = 0;
  for (char c : text) line_count += c == '\n';
  if (!text.empty() && text.back() != '\n') ++line_count;
  CheckProblems(problems, line_count);
  // A line either replaces a built-in or is ignored, so both are always there.
  for (const DeviceEntry& builtin : Builtins()) Require(table.Find(builtin.name) != nullptr);
  return 0;
}
