// What the device table holds, name by name, for a listing of the names the command can
// reach: each volume with the place it is served from, each further name of a volume and
// each assign with where it leads, and the problems the table's lines had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeviceListing {
  enum class Kind {
    Volume,     // a volume of its own: a host folder, or a partition of a disk image
    OtherName,  // another name of the volume `volume` (an image's drive or volume name)
    Assign,     // a directory of the volume `volume`, at `directory`
  };
  Kind kind = Kind::Volume;
  std::string name;       // without its ":"
  std::string volume;     // OtherName and Assign: the name of the volume they lead to
  std::string directory;  // Assign: the directory inside that volume, "" for its root
  // Volume: the host folder or image file, and the partition's drive name on an image with
  // a partition table ("" without one).
  std::string host_path;
  bool image = false;
  std::string partition;
  std::uint32_t dos_type = 0;  // Volume on an image: the partition's DOS type, 0 when unknown
  std::string origin;          // "FILE:LINE" of the line that gives the name; "" built-in
};

struct DeviceTableListing {
  std::string table_file;            // the file the table was read from; "" when none was
  std::vector<DeviceListing> names;  // in the table's order
  // Each problem as the line that reports it on standard error says it, without "brix: ".
  std::vector<std::string> problems;
};
