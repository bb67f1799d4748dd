// The device table: AmigaDOS device names (volumes and assigns) mapped to places on the
// host, read from a file in the form of the AmigaDOS Assign command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/amiga/emulator_names.h"
#include "host/amiga/names.h"

struct DeviceEntry {
  std::string name;  // without its ":"
  int volume = -1;   // index of the volume entry that holds it (itself for a volume)
  std::string root;  // a volume's host directory or image file (absolute); empty for an assign
  int dir = -1;      // an assign's directory inside its volume (see Rest); -1: the root
  bool private_ram = false;  // the built-in RAM:, checked before each use
  int partition = -1;        // for a volume on a disk image: its partition there, once it is read
  int image = -1;  // for a volume on a disk image: the image among the table's; -1: a folder
  bool read_only = false;  // a volume served write-protected, whatever the host allows
  // For a volume on a host folder: shown as the host holds it, or as an emulator shows it.
  FolderView view = FolderView::Host;
  bool assign = false;  // a name given by an assign line, not by a volume's own line
  // The line that gives the name, "FILE:LINE" (a configuration's file and line for an
  // imported drive); empty for a built-in.
  std::string origin;
};

// What a volume's target holds when it is a disk image: its partitions in the order of its
// partition table (one for an image without a table), each with its drive name from the
// table ("" when none) and its volume name from its root block; a partition that cannot be
// read is not usable, and problems say why.
struct ImagePartitionNames {
  bool usable = false;
  std::string drive_name;
  std::string volume_name;
};
struct ImageProbe {
  bool is_image = false;  // false: the target is a host folder (or nothing yet)
  std::vector<ImagePartitionNames> partitions;
  std::vector<std::string> problems;  // each a text for the line's message
};

// The folder of the host path path: what stands before its last "/", "/" for a name in
// the root, "." for a name without a "/".
std::string DirName(const std::string& path);

// The host path of relative inside the folder dir, as brix names it in messages: without
// a "." that stands for dir itself at the end of dir ("/srv/." is "/srv") or at the start
// of relative ("./a.adf" is "a.adf"). Only those are left out, so the path leads where
// "dir/relative" leads.
std::string JoinPath(std::string_view dir, std::string_view relative);

// An emulator configuration that an Import line names, as it was read.
struct ImportedFile {
  bool read = false;
  std::string text;
  std::string problem;  // why it could not be read, when it was not
  // The file's identity, so that a configuration imported twice is found.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// How Import lines are served: the reader of a configuration by its absolute path, and the
// user's home folder for the "~/" paths of configurations ("" when not known).
struct Importer {
  std::function<ImportedFile(const std::string& path)> read;
  std::string home_dir;
};

class DeviceTable {
 public:
  // Asked now and then while a table is read; false stops the reading.
  using KeepGoing = std::function<bool()>;
  // Asked once for the absolute target of each volume line: whether it is a disk image, and
  // what it holds.
  using ProbeVolume = std::function<ImageProbe(const std::string& target)>;
  // Whether the absolute target of a volume line is a disk image, told without reading it.
  using IsImage = std::function<bool(const std::string& target)>;

  // The entry of name (without ":"), compared case-insensitively; nullptr when none. In a
  // table whose images are read when needed (see Parse), only the names of the images read
  // so far are there; Reach reads the others.
  const DeviceEntry* Find(std::string_view name) const;
  // The entry of name as Find gives it once every image that it needs has been read: the
  // image its entry lies on, and, when no line, built-in or assign has the name, the images
  // not read yet in line order until one of them gives a partition that name. An image
  // with no usable partition leaves its line's name and every assign into it without an
  // entry (a built-in that such an assign replaced is back). problems gets the messages of
  // the lines that this reading judged, in line order and in the form Parse gives them.
  const DeviceEntry* Reach(std::string_view name, std::vector<std::string>& problems);
  // Reads every image not read yet, as Reach would for a name that none of them gives, so
  // that every name of the table is there; problems as Reach gives them.
  void ReachAll(std::vector<std::string>& problems);
  // "FILE:LINE: " of the first line whose image at root has been read, for the messages
  // about that image that come while it is read later on; "" when none has been read.
  std::string ImagePlace(const std::string& root) const;
  const DeviceEntry& at(int index) const { return entries_[static_cast<std::size_t>(index)]; }
  int size() const { return static_cast<int>(entries_.size()); }
  // The directory of entry inside its volume: its components, "/"-joined, none of them
  // empty; "" for the volume's root.
  std::string Rest(const DeviceEntry& entry) const;

  // Reads the table from text, the content of file_name, whose relative volume targets
  // are taken relative to base_dir. builtins are added for every name the text leaves
  // out or gives only in lines that are rejected. Each line that cannot be read is
  // ignored and described in problems as "FILE:LINE: what is wrong", in line order.
  // keep_going, when given, is asked every few thousand lines and steps of resolution;
  // when it says to stop, the table holds the built-ins alone and no problem is added.
  // probe, when given, tells disk images from folders. The line's name of an image is its
  // first usable partition; every usable partition is also reachable by its drive name and
  // by its volume name, unless a line or an earlier entry has that name. An image without a
  // usable partition is a line that cannot be read. With defer_images, images are told from
  // folders by it alone, and probe reads an image only when Reach needs it or an assign
  // leads to a name that no line gives; the problems of such an image and of the assigns
  // into it then come from Reach.
  // A line "Import FILE" adds the drives of an emulator configuration (see
  // emulator_config.h), FILE taken relative to base_dir and read through importer: each
  // drive is a volume on its folder or image under its drive name and, for a folder, its
  // volume name, read-only when the configuration says so. A name that a line of the table
  // has (wherever that line stands), that a built-in has, or that an earlier imported drive
  // has is passed over. A configuration that cannot be read, or that was imported already,
  // is a line that cannot be read; a drive line of the configuration that cannot be read is
  // a problem "CONFIG:LINE: what is wrong", CONFIG as the Import line names it, in the
  // place of the Import line among the problems.
  static DeviceTable Parse(std::string_view text, const std::string& file_name,
                           const std::string& base_dir, const std::vector<DeviceEntry>& builtins,
                           std::vector<std::string>* problems, const KeepGoing& keep_going = {},
                           const ProbeVolume& probe = {}, const Importer& importer = {},
                           const IsImage& defer_images = {});

 private:
  friend class DeviceTableBuilder;

  // One directory below a volume's root; the directories of all assigns form a tree, so
  // that a chain of assigns shares the directories of the assigns it builds on.
  struct DirNode {
    int parent;  // -1: the volume's root
    std::string name;
  };

  // A problem of a line, placed by the table line and the line of an imported configuration
  // (0 for the table's own), so that problems found at different times keep line order.
  struct LineProblem {
    int line;
    int config_line;
    std::string text;
  };
  // An assign into an image that has not been read: what it says, and what it leaves, when
  // the image turns out to have no usable partition.
  struct ImageAssign {
    int line;
    std::string problem;
    std::optional<DeviceEntry> builtin;  // the built-in it replaced
  };
  // A volume line on a disk image, read when first needed.
  struct TableImage {
    int volume;  // the entry of its line
    int line;
    int config_line;
    std::string where;                // "FILE:LINE: " of its messages
    std::optional<ImageProbe> probe;  // once read, or when the parse read it already
    bool read = false;
    bool failed = false;
    std::vector<ImageAssign> assigns;
  };

  // The index of the entry of name; -1 when none.
  int IndexOf(std::string_view name) const;
  // Reads image (once) and, when it has no usable partition, takes its names away.
  void ReadImage(TableImage& image, std::vector<LineProblem>& problems);
  // Gives the next image in line order its partitions' names; false when every image has
  // them.
  bool NameNextImage(std::vector<LineProblem>& problems);
  void NamePartitions(const TableImage& image);
  int Add(const DeviceEntry& entry);
  // Puts entry in the place of the entry at index, which has the same name.
  void Replace(int index, const DeviceEntry& entry);
  int AddDir(int parent, std::string_view name);
  int ParentDir(int dir) const { return dirs_[static_cast<std::size_t>(dir)].parent; }

  std::vector<DeviceEntry> entries_;
  std::vector<DirNode> dirs_;
  std::unordered_map<std::string, int, NameHash, SameName> by_name_;
  std::vector<TableImage> images_;  // in line order
  std::size_t named_images_ = 0;    // the images, from the first, whose names are given
  ProbeVolume read_image_;
  // Every name a line gives, accepted or not: no partition of an image takes one of them.
  std::unordered_set<std::string, NameHash, SameName> line_names_;
};
