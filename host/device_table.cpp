/*
 * Turns the text of a device table into entries that names are looked up in. Parse cuts the text
 * into lines and ReadLine splits each one, through TakeWord, into a name and a target. Assigns are
 * resolved last because an entry stores the index of its volume, which must be in the table by
 * then. A line that fails at either stage is reported and skipped, and the others still count.
 */
#include "host/device_table.h"

#include <cctype>
#include <optional>

namespace {

// A line that was read but not yet resolved. It keeps its number because an unknown device or a
// cycle is found only after the whole text is read.
struct RawLine {
  int line;
  std::string name;
  std::string target;
};

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
  // Counting "\r" as a blank lets files with CRLF line ends read the same: "CrLf: /srv/crlf\r"
  // gives the target "/srv/crlf".
  return c == ' ' || c == '\t' || c == '\r';
}

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

// Takes one word, or a double-quoted text, from the front of text.
std::optional<std::string> TakeWord(std::string_view& text) {
  SkipBlanks(text);
  if (text.empty() || text.front() == ';') return std::nullopt;
  if (text.front() == '"') {
    // Blanks and ";" between the quotes belong to the word, and there is no escape for a quote. A
    // missing closing quote gives no word, while "" gives an empty one, so callers have to tell
    // the two apart.
    std::size_t end = text.find('"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    std::string word(text.substr(1, end - 1));
    text.remove_prefix(end + 1);
    return word;
  }
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end]) && text[end] != ';') ++end;
  std::string word(text.substr(0, end));
  text.remove_prefix(end);
  return word;
}

// An Amiga-style name: the text before its first "/" holds a ":".
bool IsAmigaStyle(std::string_view text) {
  std::size_t colon = text.find(':');
  // Without a "/" the second find gives npos, the largest size_t, so "DH0:" passes with 3 < npos.
  // In "/a:b" the colon at 2 comes after the slash at 0, so it is a host path.
  return colon != std::string_view::npos && colon < text.find('/');
}

std::string Where(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// Reads one line into raw; returns false with a description when it cannot be read,
// true with raw.name empty for a line that holds nothing.
bool ReadLine(std::string_view text, RawLine& raw, std::string& problem) {
  SkipBlanks(text);
  if (text.empty() || text.front() == ';' || text.front() == '#') return true;
  std::optional<std::string> first = TakeWord(text);
  // The word includes its colon, so a device called "Assign:" is not taken for the keyword.
  if (first && SameNameIgnoringCase(*first, "assign")) first = TakeWord(text);
  // Exactly one ":" is allowed, at the end and after at least one character: "Work:" passes, ":"
  // and "A:B:" do not.
  if (!first || first->size() < 2 || first->back() != ':' ||
      first->find(':') != first->size() - 1 || first->find('/') != std::string::npos) {
    problem = "no device name (a name ending in \":\")";
    return false;
  }
  raw.name = first->substr(0, first->size() - 1);
  std::optional<std::string> target = TakeWord(text);
  if (!target || target->empty()) {
    problem = "no target for " + *first;
    return false;
  }
  raw.target = *target;
  SkipBlanks(text);
  if (!text.empty() && text.front() != ';') {
    problem = "unexpected text after the target of " + *first;
    return false;
  }
  return true;
}

std::string JoinRest(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "/" + b;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

const DeviceEntry* DeviceTable::Find(std::string_view name) const {
  for (const DeviceEntry& entry : entries_)
    if (SameNameIgnoringCase(entry.name, name)) return &entry;
  return nullptr;
}

DeviceTable DeviceTable::Parse(std::string_view text, const std::string& file_name,
                               const std::string& base_dir,
                               const std::vector<DeviceEntry>& builtins,
                               std::vector<std::string>* problems) {
  auto report = [&](int line, const std::string& what) {
    if (problems != nullptr) problems->push_back(Where(file_name, line) + what);
  };

  std::vector<RawLine> lines;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; then the whole rest is removed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    RawLine raw{number, {}, {}};
    std::string problem;
    if (!ReadLine(line, raw, problem)) {
      report(number, problem);
      continue;
    }
    if (raw.name.empty()) continue;
    bool duplicate = false;
    // This runs before the kind of target is looked at, so a volume and an assign cannot share a
    // name either. Later steps rely on each name having one line.
    for (const RawLine& earlier : lines)
      if (SameNameIgnoringCase(earlier.name, raw.name)) {
        report(number, raw.name + ": already set on line " + std::to_string(earlier.line));
        duplicate = true;
        break;
      }
    if (!duplicate) lines.push_back(raw);
  }

  DeviceTable table;
  // Volumes first, then the built-ins the file leaves out, then the assigns, each resolved
  // through its chain to the volume that holds it.
  std::vector<const RawLine*> assigns;
  for (const RawLine& raw : lines) {
    if (IsAmigaStyle(raw.target)) {
      // The pointer stays valid because lines no longer changes from here on.
      assigns.push_back(&raw);
      continue;
    }
    DeviceEntry entry;
    entry.name = raw.name;
    entry.root = raw.target.front() == '/' ? raw.target : base_dir + "/" + raw.target;
    // The size before push_back is the index this entry is about to get.
    entry.volume = table.size();
    table.entries_.push_back(entry);
  }
  for (const DeviceEntry& builtin : builtins) {
    bool replaced = false;
    // lines holds the assigns too, so a line of either kind displaces a built-in.
    for (const RawLine& raw : lines)
      replaced = replaced || SameNameIgnoringCase(raw.name, builtin.name);
    if (replaced) continue;
    DeviceEntry entry = builtin;
    entry.volume = table.size();
    table.entries_.push_back(entry);
  }

  for (const RawLine* start : assigns) {
    // Follow the chain of assigns until a volume; a chain that comes back to a name it
    // passed is a cycle.
    std::vector<const RawLine*> chain{start};
    std::string rest;
    const DeviceEntry* volume = nullptr;
    std::string problem;
    for (const RawLine* link = start; volume == nullptr && problem.empty();) {
      std::size_t colon = link->target.find(':');
      std::string device = link->target.substr(0, colon);
      std::string own = link->target.substr(colon + 1);
      if (own.size() > 1 && own.back() == '/') own.pop_back();  // "DH0:QX/" is "DH0:QX"
      // Each link goes in front of what was gathered so far. With "Early: Later:inner" and "Later:
      // DH0:outer/", rest is "inner", then "outer/inner".
      rest = JoinRest(own, rest);
      const RawLine* next = nullptr;
      for (const RawLine* candidate : assigns)
        if (SameNameIgnoringCase(candidate->name, device)) next = candidate;
      if (next == nullptr) {
        // No assign has this name, so a hit is a volume or a built-in. The pointer leads into
        // entries_, so it must be used before the push_back below, which may move the entries.
        volume = table.Find(device);
        if (volume == nullptr) problem = "unknown device " + device + ":";
        break;
      }
      // Comparing pointers is enough as each name has one line. The chain begins with start, so
      // "Self: Self:x" is caught at its first step.
      for (const RawLine* passed : chain)
        if (passed == next) problem = "assign cycle through " + next->name + ":";
      chain.push_back(next);
      link = next;
    }
    if (!problem.empty()) {
      // The report names the line the chain started from, so in a cycle of two assigns each gets
      // its own. These reports follow all those from reading, whatever their line numbers.
      report(start->line, problem);
      continue;
    }
    DeviceEntry entry;
    entry.name = start->name;
    entry.volume = volume->volume;
    entry.rest = rest;
    table.entries_.push_back(entry);
  }
  return table;
}
