// The device table: AmigaDOS device names (volumes and assigns) mapped to places on the
// host, read from a file in the form of the AmigaDOS Assign command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct DeviceEntry {
  std::string name;          // without its ":"
  int volume = -1;           // index of the volume entry that holds it (itself for a volume)
  std::string root;          // a volume's host directory (absolute); empty for an assign
  std::string rest;          // an assign's directory inside its volume, "/"-separated
  bool private_ram = false;  // the built-in RAM:, checked before each use
};

class DeviceTable {
 public:
  // The entry of name (without ":"), compared case-insensitively; nullptr when none.
  const DeviceEntry* Find(std::string_view name) const;
  const DeviceEntry& at(int index) const { return entries_[static_cast<std::size_t>(index)]; }
  int size() const { return static_cast<int>(entries_.size()); }

  // Reads the table from text, the content of file_name, whose relative volume targets
  // are taken relative to base_dir. builtins are added for every name the text leaves
  // out. Each line that cannot be read is ignored and described in problems as
  // "FILE:LINE: what is wrong".
  static DeviceTable Parse(std::string_view text, const std::string& file_name,
                           const std::string& base_dir, const std::vector<DeviceEntry>& builtins,
                           std::vector<std::string>* problems);

 private:
  std::vector<DeviceEntry> entries_;
};

// ASCII case-insensitive equality, as AmigaDOS compares names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
