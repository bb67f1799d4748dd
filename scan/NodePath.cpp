#include <cstring>

#include "scan/scan.h"

namespace {

// Room for any path the host's system calls take (PATH_MAX); a longer one keeps its
// innermost names and shows "..." where the outer ones were.
constexpr std::size_t PathCapacity = 4096;
char PathBuffer[PathCapacity];
char* const PathEnd = PathBuffer + PathCapacity - 1;

constexpr char Ellipsis[] = "...";
constexpr std::size_t EllipsisLength = sizeof Ellipsis - 1;

// What the last call left in the buffer. A scan finishes a directory right after the
// last of its subdirectories, so the next call is most often for the parent of the last
// node: its text is the last one without the last name, and a deep tree need not have
// its whole chain walked again for every line.
struct LastText {
  bool reusable = false;
  const UsageNode* parent = nullptr;  // the parent of the node the text was made for
  char* start = PathEnd;
  std::size_t tail = 0;               // bytes of that node's name and the separator before it
  const UsageNode* cut_at = nullptr;  // the first node left out for want of room
  bool cut_separator = false;         // a separator stands between "..." and the rest
};
LastText last;

std::size_t NameLength(const char* name) {
  // Names are short: a plain loop beats a library call for each of them in a deep tree.
  std::size_t length = 0;
  while (name[length] != '\0') ++length;
  return length;
}

bool NeedsSeparator(const char* outer_name, std::size_t length) {
  return length > 0 && outer_name[length - 1] != '/' && outer_name[length - 1] != ':';
}

// Whether the names above node fit into room bytes in front of its text, which is
// non-empty when text_follows. Walks no further than room allows.
bool NamesAboveFit(const UsageNode* node, bool text_follows, std::size_t room) {
  std::size_t used = 0;
  for (node = node->parent; node != nullptr && node->name != nullptr; node = node->parent) {
    std::size_t length = NameLength(node->name);
    used += length + (text_follows && NeedsSeparator(node->name, length) ? 1 : 0);
    if (used > room) return false;
    text_follows = text_follows || length > 0;
  }
  return true;
}

// Puts the names of node and of the nodes above it in front of the text at start, a "/"
// between two names unless the outer one ends in "/" or ":". Where the buffer has no
// room left, "..." marks the cut and last records where it fell. Returns the new start.
char* PutNamesBefore(char* start, const UsageNode* node) {
  last.cut_at = nullptr;
  for (; node != nullptr && node->name != nullptr; node = node->parent) {
    std::size_t length = NameLength(node->name);
    bool separator = start != PathEnd && NeedsSeparator(node->name, length);
    std::size_t needed = length + (separator ? 1 : 0);
    std::size_t room = static_cast<std::size_t>(start - PathBuffer);
    // Room is kept for the ellipsis and the separator before it, which a cut further out
    // would need, unless all the names above fit in what is left. That is asked near the
    // edge only, where little room means few names to look at.
    if (needed > room || (needed + EllipsisLength + 1 > room &&
                          !NamesAboveFit(node, needed > 0 || start != PathEnd, room - needed))) {
      if (separator) *--start = '/';
      start -= EllipsisLength;
      std::memcpy(start, Ellipsis, EllipsisLength);
      last.cut_at = node;
      last.cut_separator = separator;
      break;
    }
    if (separator) *--start = '/';
    start -= length;
    for (std::size_t i = 0; i < length; ++i) start[i] = node->name[i];
  }
  return start;
}

// The bytes at the end of node's text that its own name takes, with the separator that
// the first named node above it puts before it.
std::size_t TailOf(const UsageNode* node) {
  std::size_t length = NameLength(node->name);
  if (length == 0) return 0;
  for (const UsageNode* outer = node->parent; outer != nullptr && outer->name != nullptr;
       outer = outer->parent) {
    std::size_t outer_length = NameLength(outer->name);
    if (outer_length != 0) return length + (NeedsSeparator(outer->name, outer_length) ? 1 : 0);
  }
  return length;
}

// The text of node made from the last text, whose node was a child of node; nullptr
// when the last text does not end with node's name (then it is made afresh).
char* FromLastText(const UsageNode* node) {
  std::size_t kept = static_cast<std::size_t>(PathEnd - last.start) - last.tail;
  std::size_t length = NameLength(node->name);
  if (kept < length || std::memcmp(last.start + kept - length, node->name, length) != 0)
    return nullptr;
  char* start = PathEnd - kept;
  std::memmove(start, last.start, kept);
  if (last.cut_at == nullptr) return start;
  // Now that there is more room, go on with the names the last text had to leave out.
  start += EllipsisLength;
  if (last.cut_separator && start != PathEnd) ++start;
  return PutNamesBefore(start, last.cut_at);
}

}  // namespace

const char* NodePath(const UsageNode* node) {
  *PathEnd = '\0';
  if (node == nullptr || node->name == nullptr) {
    last = LastText{};
    return PathEnd;
  }
  char* start = last.reusable && node == last.parent ? FromLastText(node) : nullptr;
  if (start == nullptr) start = PutNamesBefore(PathEnd, node);
  last.reusable = true;
  last.parent = node->parent;
  last.start = start;
  last.tail = TailOf(node);
  return start;
}
