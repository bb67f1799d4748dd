#include "driver/device_info.h"

#include <cstdio>
#include <string>

#include "host/dos.h"
#include "host/message.h"
#include "host/output.h"
#include "host/platform.h"

namespace {

// The columns that a name and an assign's target fill, blanks included; a longer one is
// followed by one blank.
constexpr int NameWidth = 16;
constexpr int TargetWidth = 24;

// Prints text, a name or a path, and the blanks that fill its column of width.
void PutInColumn(const std::string& text, int width) {
  PutName(text, NameBytes::Host);
  const int used = static_cast<int>(text.size());
  Printf("%*s", used < width ? width - used : 1, "");
}

// The blocks in use in percent of all, rounded down, as "25%"; "0%" for a volume of none.
std::string FullText(std::uint64_t blocks, std::uint64_t used) {
  std::uint64_t percent = blocks == 0 ? 0 : used * 100 / blocks;
  return std::to_string(percent) + "%";
}

// The Status column of an id_DiskState.
std::string StatusText(LONG disk_state) {
  if (disk_state == ID_WRITE_PROTECTED) return "Read-Only";
  if (disk_state == ID_VALIDATED) return "Read/Write";
  return "State-" + std::to_string(disk_state);
}

// Where a volume is served from and the line that gives it.
void PutSource(const DeviceListing& volume) {
  PutName(volume.origin.empty() ? "built-in" : volume.origin, NameBytes::Host);
  PutStr(volume.image ? " image " : " folder ");
  PutName(volume.host_path, NameBytes::Host);
  if (!volume.partition.empty()) {
    PutStr(" partition ");
    PutName(volume.partition, NameBytes::Latin1);
  }
  PutStr("\n");
}

// The figures of the volume, as Info tells them; false when it cannot be locked.
bool VolumeInfo(const std::string& name, InfoData& info) {
  BPTR lock = Lock((name + ":").c_str(), SHARED_LOCK);
  if (lock == 0) return false;
  LONG got = Info(lock, &info);
  UnLock(lock);
  return got != 0;
}

// Prints the line of a volume: its name, its figures and where it comes from.
void PutVolumeLine(const DeviceListing& volume) {
  PutInColumn(volume.name + ":", NameWidth);
  InfoData info{};
  if (!VolumeInfo(volume.name, info)) {
    Printf("%7s %7s %7s %4s %5s %-10s %-5s ", "-", "-", "-", "-", "-", "Missing", "-");
    return PutSource(volume);
  }
  const auto block_bytes = static_cast<std::uint64_t>(static_cast<ULONG>(info.id_BytesPerBlock));
  const auto blocks = static_cast<std::uint64_t>(static_cast<ULONG>(info.id_NumBlocks));
  const auto used = static_cast<std::uint64_t>(static_cast<ULONG>(info.id_NumBlocksUsed));
  const std::uint64_t free = used < blocks ? blocks - used : 0;
  std::string type = !volume.image ? "host"
                     : volume.dos_type != 0
                         ? DosTypeText(volume.dos_type)
                         : DosTypeText(static_cast<std::uint32_t>(info.id_DiskType));
  Printf("%7s %7s %7s %4s %5lu %-10s %-5s ", SizeText(blocks * block_bytes).c_str(),
         SizeText(used * block_bytes).c_str(), SizeText(free * block_bytes).c_str(),
         FullText(blocks, used).c_str(), static_cast<unsigned long>(block_bytes),
         StatusText(info.id_DiskState).c_str(), type.c_str());
  PutSource(volume);
}

// Prints the line of a further name of a volume or of an assign: where it leads and the
// line that gives it.
void PutNameLine(const DeviceListing& name) {
  PutInColumn(name.name + ":", NameWidth);
  PutInColumn(name.volume + ":" + name.directory, TargetWidth);
  PutName(name.origin.empty() ? "built-in" : name.origin, NameBytes::Host);
  PutStr(name.kind == DeviceListing::Kind::OtherName ? " volume\n" : " assign\n");
}

// Prints the problems of the table, when it has some, each in the line that brix writes
// for it on standard error, which is already made safe for a terminal.
void PutProblems(const DeviceTableListing& listing) {
  if (listing.problems.empty()) return;
  PutStr("\nProblems\n");
  FlushOutput();
  for (const std::string& problem : listing.problems) {
    std::string line = ProblemLine(problem);
    CurrentPlatform().WriteOutput(line.data(), line.size());
  }
}

// Prints the whole listing: the table file, the volumes, the further names and assigns,
// the problems.
void PutListing(const DeviceTableListing& listing) {
  PutStr("Device table: ");
  if (listing.table_file.empty()) {
    PutStr("none, built-in names only\n");
  } else {
    PutName(listing.table_file, NameBytes::Host);
    PutStr("\n");
  }
  Printf("\n%-*s%7s %7s %7s %4s %5s %-10s %-5s %s\n", NameWidth, "Unit", "Size", "Used", "Free",
         "Full", "Block", "Status", "Type", "Source");
  for (const DeviceListing& name : listing.names)
    if (name.kind == DeviceListing::Kind::Volume) PutVolumeLine(name);
  bool head = false;
  for (const DeviceListing& name : listing.names) {
    if (name.kind == DeviceListing::Kind::Volume) continue;
    if (!head) Printf("\n%-*s%-*s%s\n", NameWidth, "Name", TargetWidth, "Target", "Source");
    head = true;
    PutNameLine(name);
  }
  PutProblems(listing);
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  static const char units[] = "KMGT";
  int unit = 0;
  std::uint64_t scale = 1024;
  while (unit < 3 && bytes >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  const std::uint64_t tenths = (bytes * 10 + scale / 2) / scale;
  char text[32];
  if (tenths < 100)
    std::snprintf(text, sizeof text, "%lu.%lu%c", static_cast<unsigned long>(tenths / 10),
                  static_cast<unsigned long>(tenths % 10), units[unit]);
  else
    std::snprintf(text, sizeof text, "%lu%c",
                  static_cast<unsigned long>((bytes + scale / 2) / scale), units[unit]);
  return text;
}

std::string DosTypeText(std::uint32_t dos_type) {
  std::string text;
  for (int shift = 24; shift >= 8; shift -= 8) {
    const auto byte = static_cast<unsigned char>(dos_type >> shift);
    if (byte > 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  return text + "\\" + std::to_string(dos_type & 0xff);
}

int InfoMain(int argc, char** argv) {
  if (argc > 1) {
    std::string line =
        ProblemLine(std::string(argv[1]) + ": unknown argument; brix-info takes none");
    line.replace(0, 4, "brix-info");
    // Said before the platform starts, so that the table is not read for nothing.
    std::fputs(line.c_str(), stderr);
    return RETURN_FAIL;
  }
  KeepTableProblems();
  const DeviceTableListing listing = CurrentPlatform().ListDevices();
  PutListing(listing);
  EndOutput();
  return listing.problems.empty() ? RETURN_OK : RETURN_WARN;
}
