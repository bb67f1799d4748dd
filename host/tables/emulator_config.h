// The drives of an Amiga emulator's configuration file, as a device table imports them: the
// UAE family's (filesystem=, filesystem2=, hardfile2=, uaehfN=, floppyN=) and FS-UAE's
// (hard_drive_N, hard_drive_N_label, hard_drive_N_read_only, floppy_drive_N, and the UAE
// keys it passes on as uae_KEY). Only the text is read here; whether a path is a folder or
// a disk image is decided where the drives become volumes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/amiga/emulator_names.h"

// One drive of a configuration: the host folder or image file that the emulator serves
// under its drive name (DH0) and, for a folder, its volume name (Work), each "" when the
// configuration gives none. The volumes of an image have the names their root blocks give.
struct EmulatorDrive {
  int line = 0;  // the line of the configuration that gives the path
  std::string drive_name;
  std::string volume_name;
  std::string path;  // absolute
  bool read_only = false;
  // How the emulator that reads the line shows a folder: FS-UAE for its own keys and the
  // UAE keys it passes on, the UAE family for its keys.
  FolderView view = FolderView::Host;
};

// A line of a configuration that names a drive but cannot be read.
struct EmulatorProblem {
  int line = 0;
  std::string what;
};

// Where the relative paths of a configuration lead: the folder of the configuration file
// (absolute), and the user's home folder for "~/" ("" when it is not known).
struct EmulatorPaths {
  std::string config_dir;
  std::string home_dir;
};

struct EmulatorConfig {
  std::vector<EmulatorDrive> drives;      // in the order of their lines
  std::vector<EmulatorProblem> problems;  // in line order
};

// Reads the drives of a configuration text. Lines that name no drive (every other setting,
// comments, sections other than [fs-uae]) are passed over without a word; a drive line that
// cannot be read is a problem and gives no drive. Names are kept as the configuration
// writes them, whether or not they could be device names.
EmulatorConfig ReadEmulatorConfig(std::string_view text, const EmulatorPaths& paths);
