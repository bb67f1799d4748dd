#include "host/tables/emulator_config.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>

#include "host/amiga/ascii.h"
#include "host/tables/device_table.h"

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsLineBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsLineBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A value's text, or why it cannot be read.
struct Text {
  std::string value;
  std::string problem;  // "" when value holds the text
};

// The text of one field of a UAE value. UAE writes a field in double quotes when it holds
// the separator or a quote, and then escapes a quote, a backslash and control characters
// with a backslash; a field without quotes is taken as it stands, so that the backslashes
// of a Windows path stay what they are.
Text Unquote(std::string_view field) {
  if (field.empty() || field.front() != '"') return {std::string(field), ""};
  Text text;
  for (std::size_t i = 1; i < field.size(); ++i) {
    char c = field[i];
    if (c == '"') {
      if (i + 1 != field.size())
        text.problem = "text after the closing quote of " + std::string(field.substr(0, i + 1));
      return text;
    }
    if (c == '\\' && i + 1 < field.size()) {
      char next = field[++i];
      c = next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    text.value += c;
  }
  text.problem = "no closing quote in " + std::string(field);
  return text;
}

// The position of the first separator outside double quotes in text; npos when there is
// none.
std::size_t FindOutsideQuotes(std::string_view text, char separator) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == separator) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::vector<std::string_view> SplitFields(std::string_view value) {
  std::vector<std::string_view> fields;
  for (;;) {
    std::size_t comma = FindOutsideQuotes(value, ',');
    fields.push_back(value.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    value.remove_prefix(comma + 1);
  }
}

// Reads the configuration line by line and gathers its drives.
class ConfigReader {
 public:
  explicit ConfigReader(const EmulatorPaths& paths) : paths_(paths) {}

  void ReadLine(int number, std::string_view line);
  EmulatorConfig Finish();

 private:
  // What FS-UAE's keys say of one hard drive, gathered over its lines.
  struct FsUaeDrive {
    int line = 0;  // of hard_drive_N; 0 until it is met
    std::string path;
    std::optional<std::string> label;
    bool read_only = false;
  };

  void Problem(int number, std::string what) {
    result_.problems.push_back({number, std::move(what)});
  }
  // The absolute path of a path as a configuration gives it; nullopt (and a problem) when
  // it cannot be told.
  std::optional<std::string> Resolve(int number, const std::string& path);
  std::optional<bool> ReadOnlyAccess(int number, std::string_view field);
  void AddDrive(int number, std::string drive, std::string volume, const std::string& path,
                bool read_only, FolderView view);

  void UaeKey(int number, std::string_view key, std::string_view value, FolderView view);
  void UaeFolder(int number, std::vector<std::string_view> fields, bool has_drive_name,
                 FolderView view);
  void UaeHardfile(int number, const std::vector<std::string_view>& fields, FolderView view);
  bool FsUaeKey(int number, std::string_view key, std::string_view value);

  const EmulatorPaths& paths_;
  EmulatorConfig result_;
  bool in_section_ = true;  // keys before any section, and in [fs-uae], count
  std::map<int, FsUaeDrive> hard_drives_;
};

std::optional<std::string> ConfigReader::Resolve(int number, const std::string& path) {
  std::string_view text = path;
  // Some front ends write a ":" before the path of a folder ("DH0:Work::/path").
  if (text.size() > 1 && text[0] == ':' && text[1] == '/') text.remove_prefix(1);
  if (text.empty()) {
    Problem(number, "no path");
    return std::nullopt;
  }
  if (text.front() == '/') return std::string(text);
  for (std::string_view home : {"~", "$HOME"}) {
    if (text == home || text.substr(0, home.size() + 1) == std::string(home) + "/") {
      if (paths_.home_dir.empty()) {
        Problem(number, std::string(text) + ": no home folder is known");
        return std::nullopt;
      }
      return paths_.home_dir + std::string(text.substr(home.size()));
    }
  }
  if (text == "$CONFIG" || text.substr(0, 8) == "$CONFIG/")
    return paths_.config_dir + std::string(text.substr(7));
  if (text.front() == '$') {
    Problem(number, std::string(text) + ": brix cannot tell where " +
                        std::string(text.substr(0, text.find('/'))) + " lies");
    return std::nullopt;
  }
  if (text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
    Problem(number, std::string(text) + ": a Windows path");
    return std::nullopt;
  }
  return JoinPath(paths_.config_dir, text);
}

std::optional<bool> ConfigReader::ReadOnlyAccess(int number, std::string_view field) {
  std::string access = Lower(Trim(field));
  if (access == "ro") return true;
  if (access == "rw") return false;
  Problem(number, "access \"" + std::string(field) + "\" is neither ro nor rw");
  return std::nullopt;
}

void ConfigReader::AddDrive(int number, std::string drive, std::string volume,
                            const std::string& path, bool read_only, FolderView view) {
  // A NUL byte would end a name wherever it is handed to the system, so that the drive
  // would be another than the line gives.
  auto holds_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (holds_nul(drive) || holds_nul(volume) || holds_nul(path))
    return Problem(number, "a NUL byte in the line");
  std::optional<std::string> resolved = Resolve(number, path);
  if (!resolved) return;
  result_.drives.push_back(
      {number, std::move(drive), std::move(volume), *resolved, read_only, view});
}

void ConfigReader::ReadLine(int number, std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return;
  if (line.front() == '[') {
    std::string section = Lower(line);
    in_section_ = section == "[fs-uae]" || section == "[config]";
    return;
  }
  std::size_t equals = line.find('=');
  if (!in_section_ || equals == std::string_view::npos) return;
  std::string key = Lower(Trim(line.substr(0, equals)));
  std::string_view value = Trim(line.substr(equals + 1));
  if (FsUaeKey(number, key, value)) return;
  // FS-UAE hands keys of the form uae_KEY to the UAE core it runs.
  std::string_view uae_key = key;
  FolderView view = FolderView::Uae;
  if (uae_key.substr(0, 4) == "uae_") {
    uae_key.remove_prefix(4);
    view = FolderView::FsUae;
  }
  UaeKey(number, uae_key, value, view);
}

void ConfigReader::UaeKey(int number, std::string_view key, std::string_view value,
                          FolderView view) {
  if (key == "filesystem" || key == "filesystem2") {
    UaeFolder(number, SplitFields(value), key == "filesystem2", view);
  } else if (key == "hardfile2") {
    UaeHardfile(number, SplitFields(value), view);
  } else if (key.substr(0, 5) == "uaehf" && IsDigits(key.substr(5))) {
    std::vector<std::string_view> fields = SplitFields(value);
    std::string type = Lower(Trim(fields.front()));
    fields.erase(fields.begin());
    // CD and tape units, and controllers of real drives, hold no volume brix can read.
    if (type == "dir") {
      UaeFolder(number, std::move(fields), true, view);
    } else if (type == "hdf") {
      UaeHardfile(number, fields, view);
    }
  } else if (key.substr(0, 6) == "floppy" && IsDigits(key.substr(6))) {
    if (value.empty()) return;
    Text path = Unquote(value);
    if (!path.problem.empty()) return Problem(number, path.problem);
    AddDrive(number, "DF" + std::string(key.substr(6)), "", path.value, true, view);
  }
}

// ACCESS,DRIVE:VOLUME:PATH,BOOT_PRIORITY (filesystem2=, uaehfN=dir,), or ACCESS,VOLUME:PATH
// (filesystem=, which names no drive). An older writer left commas of a path unquoted, so
// every field before a last one that is a number belongs to the path.
void ConfigReader::UaeFolder(int number, std::vector<std::string_view> fields, bool has_drive_name,
                             FolderView view) {
  if (fields.size() < 2) return Problem(number, "no drive after the access field");
  std::optional<bool> read_only = ReadOnlyAccess(number, fields[0]);
  if (!read_only) return;
  std::string place(fields[1]);
  for (std::size_t i = 2; i + 1 < fields.size(); ++i) place += "," + std::string(fields[i]);
  std::string_view rest = place;
  std::string drive;
  if (has_drive_name) {
    std::size_t colon = FindOutsideQuotes(rest, ':');
    if (colon == std::string_view::npos) return Problem(number, "no drive name in " + place);
    Text name = Unquote(rest.substr(0, colon));
    if (!name.problem.empty()) return Problem(number, name.problem);
    drive = name.value;
    rest.remove_prefix(colon + 1);
  }
  std::size_t colon = FindOutsideQuotes(rest, ':');
  if (colon == std::string_view::npos) return Problem(number, "no volume name in " + place);
  Text volume = Unquote(rest.substr(0, colon));
  Text path = Unquote(rest.substr(colon + 1));
  for (const Text* text : {&volume, &path})
    if (!text->problem.empty()) return Problem(number, text->problem);
  AddDrive(number, drive, volume.value, path.value, *read_only, view);
}

// ACCESS,DRIVE:PATH,SECTORS,SURFACES,RESERVED,BLOCK_SIZE,BOOT_PRIORITY,... (hardfile2=,
// uaehfN=hdf,): the geometry is the image's own business, read from the image itself.
void ConfigReader::UaeHardfile(int number, const std::vector<std::string_view>& fields,
                               FolderView view) {
  if (fields.size() < 2) return Problem(number, "no drive after the access field");
  std::optional<bool> read_only = ReadOnlyAccess(number, fields[0]);
  if (!read_only) return;
  std::string_view place = fields[1];
  std::size_t colon = FindOutsideQuotes(place, ':');
  if (colon == std::string_view::npos)
    return Problem(number, "no drive name in " + std::string(place));
  Text drive = Unquote(place.substr(0, colon));
  Text path = Unquote(place.substr(colon + 1));
  for (const Text* text : {&drive, &path})
    if (!text->problem.empty()) return Problem(number, text->problem);
  AddDrive(number, drive.value, "", path.value, *read_only, view);
}

// hard_drive_N, hard_drive_N_label, hard_drive_N_read_only and floppy_drive_N; false for
// every other key.
bool ConfigReader::FsUaeKey(int number, std::string_view key, std::string_view value) {
  if (key.substr(0, 13) == "floppy_drive_" && IsDigits(key.substr(13))) {
    if (!value.empty())
      AddDrive(number, "DF" + std::string(key.substr(13)), "", std::string(value), true,
               FolderView::FsUae);
    return true;
  }
  if (key.substr(0, 11) != "hard_drive_") return false;
  key.remove_prefix(11);
  std::size_t digits = 0;
  while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') ++digits;
  if (!IsDigits(key.substr(0, digits))) return false;
  int unit = std::stoi(std::string(key.substr(0, digits)));
  std::string_view setting = key.substr(digits);
  FsUaeDrive& drive = hard_drives_[unit];
  if (setting.empty()) {
    if (value.empty()) return true;
    if (drive.line != 0) {
      Problem(number, "hard_drive_" + std::to_string(unit) + " already set on line " +
                          std::to_string(drive.line));
      return true;
    }
    drive.line = number;
    drive.path = value;
  } else if (setting == "_label") {
    drive.label = std::string(value);
  } else if (setting == "_read_only") {
    std::string flag = Lower(value);
    if (flag == "1" || flag == "true") {
      drive.read_only = true;
    } else if (flag != "0" && flag != "false") {
      Problem(number, "hard_drive_" + std::to_string(unit) + "_read_only is \"" +
                          std::string(value) + "\", neither 1 nor 0");
    }
  }
  return true;
}

EmulatorConfig ConfigReader::Finish() {
  for (auto& [unit, drive] : hard_drives_) {
    if (drive.line == 0) continue;  // settings of a drive the configuration does not give
    std::string label = drive.label.value_or("");
    if (!drive.label) {
      // A folder without a label is a volume of the folder's own name.
      std::string_view path = drive.path;
      while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
      label = std::string(path.substr(path.find_last_of('/') + 1));
    }
    AddDrive(drive.line, "DH" + std::to_string(unit), label, drive.path, drive.read_only,
             FolderView::FsUae);
  }
  auto by_line = [](const auto& a, const auto& b) { return a.line < b.line; };
  std::stable_sort(result_.drives.begin(), result_.drives.end(), by_line);
  std::stable_sort(result_.problems.begin(), result_.problems.end(), by_line);
  return std::move(result_);
}

}  // namespace

EmulatorConfig ReadEmulatorConfig(std::string_view text, const EmulatorPaths& paths) {
  ConfigReader reader(paths);
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    reader.ReadLine(++number, text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return reader.Finish();
}
