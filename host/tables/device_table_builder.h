// The builder of a device table: reads a table's lines and the configurations they import,
// adds the volumes and built-ins, and resolves the assigns on top of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/amiga/names.h"
#include "host/tables/device_table.h"
#include "host/tables/emulator_config.h"

// Builds a table from its lines: every line is read once and every assign resolved once,
// its chain followed with a stack of its own rather than by recursion, so neither the time
// nor the depth of the machine's stack grows faster than the table.
class DeviceTableBuilder {
 public:
  DeviceTableBuilder(const std::string& file_name, const std::string& base_dir,
                     const DeviceTable::KeepGoing& keep_going,
                     const DeviceTable::ProbeVolume& probe, const Importer& importer,
                     const DeviceTable::IsImage& defer_images = {})
      : file_name_(file_name),
        base_dir_(base_dir),
        keep_going_(keep_going),
        probe_(probe),
        defer_images_(defer_images),
        importer_(importer) {}

  // Each step returns false when keep_going said to stop.
  bool ReadLines(std::string_view text);
  // Adds the drives of the configurations of the Import lines, once every line of the table
  // itself has its name.
  bool ReadImports(const std::vector<DeviceEntry>& builtins);
  void AddVolumesAndBuiltins(const std::vector<DeviceEntry>& builtins);
  bool ResolveAssigns();
  // Adds the accepted assigns, an assign with a built-in's name in the built-in's place,
  // and hands the problems over in line order.
  DeviceTable Finish(std::vector<std::string>* problems);

 private:
  enum class State : unsigned char { Unresolved, InProgress, Resolved, Failed };

  struct TableLine {
    int number = 0;
    std::string name;
    std::string target;
    bool assign = false;
    State state = State::Unresolved;
    int volume = -1;      // once Resolved
    int dir = -1;         // once Resolved
    std::string problem;  // once Failed
    // A drive of an imported configuration: its second name, the configuration as the
    // Import line names it and the configuration's line (0 for a line of the table), and
    // what its target was found to be when its names were chosen.
    std::string alias;
    std::string config_name;
    int config_line = 0;
    bool read_only = false;
    FolderView view = FolderView::Host;
    std::optional<ImageProbe> probed;
    bool Imported() const { return config_line != 0; }
  };

  // An Import line, read once the table's own lines are.
  struct ImportLine {
    int number;
    std::string file;
  };

  bool Tick();
  void Report(int number, const std::string& what);
  // A problem of line: of its table line, or of its line in the configuration it came from.
  void ReportFor(const TableLine& line, const std::string& what);
  // False when keep_going said to stop.
  bool Import(const ImportLine& import, const std::vector<DeviceEntry>& builtins);
  // The host path of an Import line's file: absolute, from the home folder ("~/",
  // "$HOME/"), or relative to the table's folder; nullopt for the home folder when it is
  // not known.
  std::optional<std::string> ImportPath(const std::string& file) const;
  void AddImportedDrive(const ImportLine& import, const EmulatorDrive& drive,
                        const std::vector<DeviceEntry>& builtins);
  // The index of the assign line for the device that line's target names; -1 when no
  // assign line has that name.
  int NextAssign(const TableLine& line) const;
  void FailCycle(std::vector<int>& stack, int back_to);
  // Resolves line on top of the line next it leads to (Resolved or Failed), or, when next
  // is -1, on top of the volume or built-in its device names.
  void Settle(TableLine& line, int next);
  void ApplyOwnComponents(TableLine& line);
  // Whether target, line's, is a disk image; without defer_images_ the probe that tells it
  // is kept in line for the image's reading.
  bool IsImage(TableLine& line, const std::string& target);
  // Adds the volume of line's target; a disk image among the table's images, unread.
  void AddVolume(TableLine& line);
  // Reads the images, in line order, that give the names which assigns lead to and no line
  // or built-in gives, so that those assigns resolve as the names are; an image read here
  // that cannot be used is a rejected line to build on.
  void NameImagesForAssigns();
  // The problem of line, an assign into an image not yet read, should that image have no
  // usable partition.
  std::string RejectedBase(const TableLine& line) const;
  // Puts problems that the reading of images found among the table's own.
  void AddLineProblems(std::vector<DeviceTable::LineProblem>& found);

  const std::string& file_name_;
  const std::string& base_dir_;
  const DeviceTable::KeepGoing& keep_going_;
  const DeviceTable::ProbeVolume probe_;
  const DeviceTable::IsImage defer_images_;
  const Importer importer_;
  std::vector<int> image_lines_;  // the line of each of the table's images
  unsigned steps_ = 0;
  std::vector<TableLine> lines_;
  std::vector<ImportLine> imports_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> imported_files_;  // -> Import line
  std::unordered_map<std::string, int, NameHash, SameName> line_of_;
  // Each with the table line and the line of an imported configuration (0 for the table's
  // own problems) that place it.
  std::vector<std::tuple<int, int, std::string>> problems_;
  DeviceTable table_;
};
