/*
 * Splits Amiga paths into components, and compares and hashes names with ASCII case folded. Hash
 * and comparison must fold alike, or a map would miss a name in another spelling.
 */
#include "host/amiga/names.h"

#include <cstdint>

#include "host/amiga/ascii.h"

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.empty()) return parts;
  for (;;) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // One empty part at the end is dropped: dir/ gives dir, dir// gives dir and one parent, and a
  // lone slash leaves one parent of its two empty parts.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::size_t NameHash::operator()(std::string_view name) const {
  // FNV-1a over the letters folded to lower case.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}
