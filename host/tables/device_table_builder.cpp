/*
 * Builds a DeviceTable from the lines of a table file, the configurations they import and the
 * built-ins. ReadLines and ReadImports collect accepted lines in lines_, with line_of_ leading
 * from each name to its line. AddVolumesAndBuiltins then makes the entries that assigns can rest
 * on, ResolveAssigns works out the volume and directory of each assign, and Finish adds the
 * assigns and hands the table over. The phases must run in that order, as each reads what the one
 * before left. Problems gather in problems_ with their line numbers and are sorted at the end.
 */
#include "host/tables/device_table_builder.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/tables/device_table_lines.h"

namespace {

// The place of a problem as its message starts: "FILE:LINE: ".
std::string Where(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// The line that gives the names of line's entries: its own, or that of its configuration.
std::string OriginOf(const std::string& table_file, int number, const std::string& config_name,
                     int config_line) {
  // A config_line of 0 stands for a line of the table itself.
  if (config_line != 0) return config_name + ":" + std::to_string(config_line);
  return table_file + ":" + std::to_string(number);
}

// How often, in lines or steps of resolution, the reading asks whether to go on.
constexpr unsigned StepsBetweenChecks = 4096;

// At most this many configurations are imported into one table, each at most as large as
// their reader allows, so that a table cannot make brix read without end.
constexpr int MaxImports = 16;

}  // namespace

bool DeviceTableBuilder::Tick() {
  // One counter serves all phases, so keep_going_ is asked at steps 4096, 8192 and so on, however
  // the work is spread over them.
  if (++steps_ % StepsBetweenChecks != 0 || !keep_going_) return true;
  return keep_going_();
}

void DeviceTableBuilder::Report(int number, const std::string& what) {
  // The 0 sorts a problem of the table's own line before those of configuration lines imported by
  // the same line.
  problems_.emplace_back(number, 0, Where(file_name_, number) + what);
}

void DeviceTableBuilder::ReportFor(const TableLine& line, const std::string& what) {
  if (!line.Imported()) return Report(line.number, what);
  problems_.emplace_back(line.number, line.config_line,
                         Where(line.config_name, line.config_line) + what);
}

bool DeviceTableBuilder::ReadLines(std::string_view text) {
  int number = 0;
  while (!text.empty()) {
    if (!Tick()) return false;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline, and a newline at the very end starts no further line:
    // "a\nb" and "a\nb\n" both give two.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    TableLine read;
    read.number = number;
    std::string problem;
    std::string import_file;
    if (ReadImportLine(line, import_file, problem)) {
      if (!problem.empty()) {
        Report(number, problem);
      } else {
        // Imports wait until every line is read, so that a name given further down the table still
        // wins over an imported drive.
        imports_.push_back({number, std::move(import_file)});
      }
      continue;
    }
    if (!ReadDeviceLine(line, read.name, read.target, read.view, problem)) {
      Report(number, problem);
      continue;
    }
    // Neither a name nor a problem: the line has nothing to add, but it has been counted.
    if (read.name.empty()) continue;
    // The index stored here is the slot that read takes at the push_back below, so nothing may be
    // added to lines_ in between. The first line keeps the name even if it is rejected later; a
    // second one does not step in for it.
    auto [earlier, added] = line_of_.try_emplace(read.name, static_cast<int>(lines_.size()));
    if (!added) {
      int first = lines_[static_cast<std::size_t>(earlier->second)].number;
      Report(number, read.name + ": already set on line " + std::to_string(first));
      continue;
    }
    read.assign = IsAmigaStyle(read.target);
    lines_.push_back(std::move(read));
  }
  return true;
}

bool DeviceTableBuilder::ReadImports(const std::vector<DeviceEntry>& builtins) {
  // Configurations go in line order, so an earlier one gets a name that two of them give.
  for (const ImportLine& import : imports_) {
    if (!Tick() || !Import(import, builtins)) return false;
  }
  return true;
}

std::optional<std::string> DeviceTableBuilder::ImportPath(const std::string& file) const {
  // file must not be empty here.
  if (file.front() == '/') return file;
  // "~/" and "$HOME/" name the home folder, as in the paths inside a configuration.
  for (std::string_view home : {"~", "$HOME"}) {
    std::string_view text = file;
    // Only the whole word or the word with a slash counts, so "~bob/a" stays a relative path. With
    // the home folder "/home/u", "~/uae/a.cfg" keeps "/uae/a.cfg" and becomes "/home/u/uae/a.cfg".
    if (text != home && text.substr(0, home.size() + 1) != std::string(home) + "/") continue;
    if (importer_.home_dir.empty()) return std::nullopt;
    return importer_.home_dir + std::string(text.substr(home.size()));
  }
  return JoinPath(base_dir_, file);
}

// False means only that the reading was stopped. An import that fails is reported and returns
// true, so that the other imports still run.
bool DeviceTableBuilder::Import(const ImportLine& import,
                                const std::vector<DeviceEntry>& builtins) {
  if (!importer_.read) {
    Report(import.number, "cannot import " + import.file + ": no configuration is read here");
    return true;
  }
  // Only configurations that were read and are not repeats count towards the limit. The check
  // stands before the read, so nothing more is read once 16 are in.
  if (imported_files_.size() == MaxImports) {
    Report(import.number, "not imported: a table imports at most " + std::to_string(MaxImports) +
                              " configurations");
    return true;
  }
  std::optional<std::string> path = ImportPath(import.file);
  if (!path) {
    Report(import.number, "cannot import " + import.file + ": no home folder is known");
    return true;
  }
  ImportedFile file = importer_.read(*path);
  if (!file.read) {
    Report(import.number, "cannot import " + import.file + ": " + file.problem);
    return true;
  }
  // The key is the file's identity and not its path, so a second path or a symbolic link to the
  // same file is found too. That identity is known only after the read.
  auto [earlier, added] = imported_files_.try_emplace({file.dev, file.ino}, import.number);
  if (!added) {
    Report(import.number,
           import.file + ": already imported on line " + std::to_string(earlier->second));
    return true;
  }
  // The configuration's own folder is handed over here, not base_dir_, which serves the paths of
  // the table.
  EmulatorConfig config = ReadEmulatorConfig(file.text, {DirName(*path), importer_.home_dir});
  for (const EmulatorProblem& problem : config.problems)
    problems_.emplace_back(import.number, problem.line,
                           Where(import.file, problem.line) + problem.what);
  for (const EmulatorDrive& drive : config.drives) {
    if (!Tick()) return false;
    AddImportedDrive(import, drive, builtins);
  }
  return true;
}

void DeviceTableBuilder::AddImportedDrive(const ImportLine& import, const EmulatorDrive& drive,
                                          const std::vector<DeviceEntry>& builtins) {
  TableLine line;
  line.number = import.number;
  line.config_name = import.file;
  line.config_line = drive.line;
  line.target = drive.path;
  line.read_only = drive.read_only;
  line.view = drive.view;
  // Built-ins count as taken, so an imported drive cannot replace one as a line of the table can.
  // The comparison with line.name keeps a drive whose two names are the same from becoming its own
  // alias.
  auto taken = [&](const std::string& name) {
    if (line_of_.count(name) != 0 || SameNameIgnoringCase(name, line.name)) return true;
    for (const DeviceEntry& builtin : builtins)
      if (SameNameIgnoringCase(name, builtin.name)) return true;
    return false;
  };
  auto free = [&](const std::string& name) { return IsDeviceName(name) && !taken(name); };
  // UAE gives every drive twice: the second, whose names are all taken, is not probed.
  if (!free(drive.drive_name) && !free(drive.volume_name)) return;
  bool image = IsImage(line, drive.path);
  // The first usable name becomes the line's name and the second its alias: with DH0 and Work both
  // free the line is DH0 with the alias Work, and with DH0 taken it is Work alone. An image's
  // volume name is left out here, since the names of its partitions are given when the image is
  // read.
  for (const std::string* name : {&drive.drive_name, image ? nullptr : &drive.volume_name}) {
    if (name == nullptr || name->empty()) continue;
    if (!IsDeviceName(*name)) {
      ReportFor(line, *name + ": not a device name: it holds a \":\" or a \"/\"");
    } else if (!taken(*name)) {
      (line.name.empty() ? line.name : line.alias) = *name;
    }
  }
  if (line.name.empty()) return;  // every name it has is another's
  int index = static_cast<int>(lines_.size());
  // Both names lead to one line, so an assign on either of them finds the same volume.
  line_of_.emplace(line.name, index);
  if (!line.alias.empty()) line_of_.emplace(line.alias, index);
  lines_.push_back(std::move(line));
}

// defer_images_ decides alone when it is given, and without it or a probe every target counts as a
// folder. A probe's answer is kept in the line, so that an imported drive probed while it was
// added is not probed again by AddVolume.
bool DeviceTableBuilder::IsImage(TableLine& line, const std::string& target) {
  if (defer_images_) return defer_images_(target);
  if (!probe_) return false;
  if (!line.probed) line.probed = probe_(target);
  return line.probed->is_image;
}

void DeviceTableBuilder::AddVolume(TableLine& line) {
  DeviceEntry entry;
  entry.name = line.name;
  entry.root = line.target.front() == '/' ? line.target : JoinPath(base_dir_, line.target);
  // A volume holds itself: this is the index that the Add below gives the entry, so no other entry
  // may be added before it.
  entry.volume = table_.size();
  entry.read_only = line.read_only;
  entry.view = line.view;
  entry.origin = OriginOf(file_name_, line.number, line.config_name, line.config_line);
  if (IsImage(line, entry.root)) {
    entry.view = FolderView::Host;  // an image's names are its own
    entry.image = static_cast<int>(table_.images_.size());
    DeviceTable::TableImage image;
    image.volume = entry.volume;
    image.line = line.number;
    image.config_line = line.config_line;
    image.where = line.Imported() ? Where(line.config_name, line.config_line)
                                  : Where(file_name_, line.number);
    if (!defer_images_) image.probe = std::move(line.probed);
    table_.images_.push_back(std::move(image));
    // line must be an element of lines_ and not a copy, or this index is meaningless. image_lines_
    // runs parallel to the table's images_.
    image_lines_.push_back(static_cast<int>(&line - lines_.data()));
  }
  table_.Add(entry);
  if (!line.alias.empty()) {
    DeviceEntry alias;
    alias.name = line.alias;
    // The alias has no root of its own and reaches the folder through the volume index of the
    // first entry.
    alias.volume = entry.volume;
    alias.origin = entry.origin;
    table_.Add(alias);
  }
}

// Reads only as many images as the assigns need. For an assign to "Work:C" where no line or
// built-in gives Work, images get their names one after the other until a partition is called Work
// or no image is left.
void DeviceTableBuilder::NameImagesForAssigns() {
  std::vector<DeviceTable::LineProblem> found;
  for (const TableLine& line : lines_) {
    if (!line.assign) continue;
    std::string_view device = std::string_view(line.target).substr(0, line.target.find(':'));
    if (line_of_.count(device) != 0) continue;
    while (table_.IndexOf(device) < 0 && table_.NameNextImage(found)) {
    }
  }
  // An image that proved unusable fails its volume line too, so that assigns built on that line
  // are rejected when they are resolved.
  for (std::size_t i = 0; i < table_.named_images_; ++i)
    if (table_.images_[i].failed)
      lines_[static_cast<std::size_t>(image_lines_[i])].state = State::Failed;
  AddLineProblems(found);
}

void DeviceTableBuilder::AddLineProblems(std::vector<DeviceTable::LineProblem>& found) {
  for (DeviceTable::LineProblem& problem : found)
    problems_.emplace_back(problem.line, problem.config_line, std::move(problem.text));
}

// Words the rejection of an assign whose image may yet fail. It names the line directly below the
// assign, which can itself be an assign and not the image's own line.
std::string DeviceTableBuilder::RejectedBase(const TableLine& line) const {
  std::string device = line.target.substr(0, line.target.find(':'));
  auto next = line_of_.find(device);
  if (next == line_of_.end()) return device + ": cannot be used";
  const TableLine& base = lines_[static_cast<std::size_t>(next->second)];
  return device + ": cannot be used: " +
         (base.Imported() ? base.config_name + ":" + std::to_string(base.config_line)
                          : "line " + std::to_string(base.number)) +
         " is rejected";
}

void DeviceTableBuilder::AddVolumesAndBuiltins(const std::vector<DeviceEntry>& builtins) {
  for (TableLine& line : lines_)
    if (!line.assign) AddVolume(line);
  // A built-in named by an assign stays until that assign is accepted, so that a rejected
  // one leaves it in place.
  for (const DeviceEntry& builtin : builtins) {
    auto line = line_of_.find(builtin.name);
    // A volume line replaces the built-in at once, as the entry for it is already in the table.
    if (line != line_of_.end() && !lines_[static_cast<std::size_t>(line->second)].assign) continue;
    DeviceEntry entry = builtin;
    // The index from the caller's list means nothing in this table, so each built-in becomes its
    // own volume at its new place.
    entry.volume = table_.size();
    entry.dir = -1;
    table_.Add(entry);
  }
  // The names of assigns go in as well, though they have no entries yet. This and read_image_ must
  // be set before NameImagesForAssigns, which may already read images and name their partitions.
  for (const auto& [name, index] : line_of_) table_.line_names_.insert(name);
  table_.read_image_ = probe_;
  NameImagesForAssigns();
}

// Gives the line that has to be settled before this one, or -1 when the device can be looked up in
// the table: a volume line in order, a built-in, a partition or an unknown name.
int DeviceTableBuilder::NextAssign(const TableLine& line) const {
  std::string_view device = std::string_view(line.target).substr(0, line.target.find(':'));
  auto next = line_of_.find(device);
  if (next == line_of_.end()) return -1;
  const TableLine& found = lines_[static_cast<std::size_t>(next->second)];
  // A volume line that was refused counts as a rejected line to build on.
  if (!found.assign && found.state != State::Failed) return -1;
  return next->second;
}

// Follows each chain with a stack of its own, so a long chain of assigns cannot exhaust the call
// stack. For A on B and B on the volume C, A is pushed, then B; B settles on C and is popped, and
// A then settles on B. A line is pushed only while Unresolved, so each is pushed at most once and
// the work grows with the number of lines.
bool DeviceTableBuilder::ResolveAssigns() {
  std::vector<int> stack;  // the chain being followed; every line on it is InProgress
  for (std::size_t start = 0; start < lines_.size(); ++start) {
    if (!lines_[start].assign || lines_[start].state != State::Unresolved) continue;
    lines_[start].state = State::InProgress;
    stack.push_back(static_cast<int>(start));
    while (!stack.empty()) {
      if (!Tick()) return false;
      TableLine& top = lines_[static_cast<std::size_t>(stack.back())];
      int next = NextAssign(top);
      State next_state = next >= 0 ? lines_[static_cast<std::size_t>(next)].state : State::Resolved;
      if (next_state == State::Unresolved) {
        lines_[static_cast<std::size_t>(next)].state = State::InProgress;
        stack.push_back(next);
      } else if (next_state == State::InProgress) {
        // Being InProgress, next is on the stack, which FailCycle relies on to stop. An assign
        // that names itself is the shortest case: the stack holds it alone and it is popped as
        // failed.
        FailCycle(stack, next);
      } else {
        Settle(top, next);
        stack.pop_back();
      }
    }
  }
  return true;
}

// With A on B, B on C and C on B, the stack is A, B, C and back_to is B: C and B are popped as a
// cycle, and A is left to fail on its rejected base.
void DeviceTableBuilder::FailCycle(std::vector<int>& stack, int back_to) {
  // Every line from back_to up leads to itself; the lines below lead into the cycle and
  // fail when they are settled on it.
  for (;;) {
    int member = stack.back();
    stack.pop_back();
    TableLine& line = lines_[static_cast<std::size_t>(member)];
    line.state = State::Failed;
    line.problem = "assign cycle through " + line.name + ":";
    if (member == back_to) return;
  }
}

// Takes over the volume and directory of the base and then applies the line's own path to them.
// next is the base's line, already resolved or failed, or -1 for a base found in the table.
void DeviceTableBuilder::Settle(TableLine& line, int next) {
  std::string device = line.target.substr(0, line.target.find(':'));
  if (next >= 0) {
    const TableLine& base = lines_[static_cast<std::size_t>(next)];
    if (base.state == State::Failed) {
      line.state = State::Failed;
      line.problem = device + ": cannot be used: " +
                     (base.Imported() ? base.config_name + ":" + std::to_string(base.config_line)
                                      : "line " + std::to_string(base.number)) +
                     " is rejected";
      return;
    }
    line.volume = base.volume;
    line.dir = base.dir;
  } else {
    // Assigns enter the table only in Finish, so what is found here is a volume, an alias, a
    // built-in or a partition.
    const DeviceEntry* base = table_.Find(device);
    if (base == nullptr) {
      line.state = State::Failed;
      line.problem = "unknown device " + device + ":";
      return;
    }
    line.volume = base->volume;
    line.dir = base->dir;
  }
  ApplyOwnComponents(line);
}

// Walks from the base's directory: a named component goes down into a new node, an empty one up to
// the parent. From a/b, the components "" and "c" lead to a/c. Existing nodes are not changed, so
// other assigns on the same base keep their directories.
void DeviceTableBuilder::ApplyOwnComponents(TableLine& line) {
  std::string_view own = std::string_view(line.target).substr(line.target.find(':') + 1);
  for (std::string_view component : SplitComponents(own)) {
    if (!component.empty()) {
      line.dir = table_.AddDir(line.dir, component);
    } else if (line.dir >= 0) {
      line.dir = table_.ParentDir(line.dir);
    } else {
      line.state = State::Failed;
      // Only texts of the line itself go into its message, so that the messages of a
      // table can never be much longer than the table.
      line.problem = line.target + " leads above the root of its volume";
      return;
    }
  }
  line.state = State::Resolved;
}

DeviceTable DeviceTableBuilder::Finish(std::vector<std::string>* problems) {
  for (const TableLine& line : lines_) {
    if (!line.assign) continue;
    if (line.state == State::Failed) {
      Report(line.number, line.problem);
      continue;
    }
    DeviceEntry entry;
    entry.name = line.name;
    entry.volume = line.volume;
    entry.dir = line.dir;
    entry.assign = true;
    entry.origin = OriginOf(file_name_, line.number, "", 0);
    // No two accepted lines share a name and partitions do not take line names, so an entry found
    // here is a built-in.
    int builtin = table_.IndexOf(line.name);
    int image = table_.at(entry.volume).image;
    // The image may still turn out unusable. What it would take to undo this assign is stored with
    // it now, and the built-in has to be copied before Replace overwrites it.
    if (image >= 0 && !table_.images_[static_cast<std::size_t>(image)].read) {
      DeviceTable::ImageAssign into{
          line.number, Where(file_name_, line.number) + RejectedBase(line), std::nullopt};
      if (builtin >= 0) into.builtin = table_.at(builtin);
      table_.images_[static_cast<std::size_t>(image)].assigns.push_back(std::move(into));
    }
    if (builtin >= 0) {
      table_.Replace(builtin, entry);
    } else {
      table_.Add(entry);
    }
  }
  // This comes after the assigns are in the table, so that an image that fails can take back those
  // that lead into it.
  if (!defer_images_) {
    // Every image is read now, in line order, as Reach would read it.
    std::vector<DeviceTable::LineProblem> found;
    while (table_.NameNextImage(found)) {
    }
    AddLineProblems(found);
  }
  std::stable_sort(problems_.begin(), problems_.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  if (problems != nullptr)
    for (auto& problem : problems_) problems->push_back(std::move(std::get<2>(problem)));
  // Moves the table out, so the builder is spent after this call.
  return std::move(table_);
}
