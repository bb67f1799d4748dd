/*
 * Joins host paths, looks names up in the device table and runs the parse that fills it. Entries
 * and directories are referred to by their index in entries_ and dirs_, and by_name_ leads from a
 * name to its entry. Parse drives a DeviceTableBuilder through its phases in a fixed order and
 * falls back to a table of built-ins when a phase is stopped.
 */
#include "host/tables/device_table.h"

#include <algorithm>
#include <cstddef>

#include "host/tables/device_table_builder.h"

std::string DirName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinPath(std::string_view dir, std::string_view relative) {
  while (relative == "." || relative.substr(0, 2) == "./") {
    // A lone "." has one character to drop, "./" two. Further slashes go as well, so ".//a"
    // becomes "a" and not the absolute "/a".
    relative.remove_prefix(std::min<std::size_t>(2, relative.size()));
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  }
  while (dir.size() > 2 && dir.substr(dir.size() - 2) == "/.") dir.remove_suffix(2);
  // The loop above stops at two characters, so that "/." ends as the root and not as an empty dir.
  if (dir == "/.") dir = "/";
  if (dir == ".") dir = "";
  if (dir.empty() && relative.empty()) return ".";
  if (dir.empty()) return std::string(relative);
  if (relative.empty()) return std::string(dir);
  std::string path(dir);
  if (path.back() != '/') path += '/';
  return path + std::string(relative);
}

// The pointer leads into entries_, so a later Add may invalidate it.
const DeviceEntry* DeviceTable::Find(std::string_view name) const {
  int index = IndexOf(name);
  return index >= 0 ? &at(index) : nullptr;
}

int DeviceTable::IndexOf(std::string_view name) const {
  auto found = by_name_.find(name);
  return found != by_name_.end() ? found->second : -1;
}

std::string DeviceTable::Rest(const DeviceEntry& entry) const {
  std::vector<const std::string*> names;
  // The walk goes from the deepest directory up, so the names are joined in reverse: "C" then
  // "Work" gives "Work/C".
  for (int dir = entry.dir; dir >= 0; dir = ParentDir(dir))
    names.push_back(&dirs_[static_cast<std::size_t>(dir)].name);
  std::string rest;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!rest.empty()) rest += '/';
    rest += **name;
  }
  return rest;
}

int DeviceTable::Add(const DeviceEntry& entry) {
  int index = size();
  entries_.push_back(entry);
  // emplace keeps an earlier entry of the same name, which then stays the one found.
  by_name_.emplace(entry.name, index);
  return index;
}

void DeviceTable::Replace(int index, const DeviceEntry& entry) {
  entries_[static_cast<std::size_t>(index)] = entry;
}

int DeviceTable::AddDir(int parent, std::string_view name) {
  dirs_.push_back({parent, std::string(name)});
  return static_cast<int>(dirs_.size()) - 1;
}

DeviceTable DeviceTable::Parse(std::string_view text, const std::string& file_name,
                               const std::string& base_dir,
                               const std::vector<DeviceEntry>& builtins,
                               std::vector<std::string>* problems, const KeepGoing& keep_going,
                               const ProbeVolume& probe, const Importer& importer,
                               const IsImage& defer_images) {
  DeviceTableBuilder builder(file_name, base_dir, keep_going, probe, importer, defer_images);
  if (builder.ReadLines(text) && builder.ReadImports(builtins)) {
    builder.AddVolumesAndBuiltins(builtins);
    if (builder.ResolveAssigns()) return builder.Finish(problems);
  }
  // A stopped builder is half filled, so a fresh one without lines, probe or importer makes the
  // fallback.
  DeviceTableBuilder builtins_only(file_name, base_dir, keep_going, {}, {});
  builtins_only.AddVolumesAndBuiltins(builtins);
  return builtins_only.Finish(nullptr);
}
