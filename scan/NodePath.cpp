#include <cstring>

#include "scan/scan.h"

namespace {

// Room for any path the host's system calls take (PATH_MAX); a longer one keeps its
// innermost names and shows "..." where the outer ones were.
constexpr std::size_t PathCapacity = 4096;
char PathBuffer[PathCapacity];

constexpr char Ellipsis[] = "...";
constexpr std::size_t EllipsisLength = sizeof Ellipsis - 1;

bool NeedsSeparator(const char* outer_name, std::size_t length) {
  return length > 0 && outer_name[length - 1] != '/' && outer_name[length - 1] != ':';
}

}  // namespace

const char* NodePath(const UsageNode* node) {
  char* const end = PathBuffer + PathCapacity - 1;
  *end = '\0';
  char* start = end;
  for (; node != nullptr && node->name != nullptr; node = node->parent) {
    // Names are short: plain loops beat a library call for each of them in a deep tree.
    std::size_t length = 0;
    while (node->name[length] != '\0') ++length;
    bool separator = start != end && NeedsSeparator(node->name, length);
    std::size_t needed = length + (separator ? 1 : 0);
    // Room is kept for the ellipsis and the separator before it.
    if (needed + EllipsisLength + 1 > static_cast<std::size_t>(start - PathBuffer)) {
      // No room for this name: mark the cut, with the separator that stood there.
      if (separator) *--start = '/';
      start -= EllipsisLength;
      std::memcpy(start, Ellipsis, EllipsisLength);
      break;
    }
    if (separator) *--start = '/';
    start -= length;
    for (std::size_t i = 0; i < length; ++i) start[i] = node->name[i];
  }
  return start;
}
