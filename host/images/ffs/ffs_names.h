// The names of an OFS or FFS volume: which names a header may hold, when two names are the
// same name, and the slot of a directory's hash table that a name lies in.
#pragma once

#include <cstdint>
#include <string_view>

namespace amiga_ffs {

// A name a header may hold: 1 to longest bytes (30, or 107 on a long-name volume), none of
// them "/", ":" or NUL.
bool IsValidName(std::string_view name, std::uint32_t longest);

// The case folding of the FFS name hash: ASCII letters only, and in international mode the
// Latin-1 letters 224 to 254 as well (247, the division sign, is no letter).
inline unsigned char FoldCase(unsigned char c, bool international) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (international && c >= 224 && c <= 254 && c != 247) return static_cast<unsigned char>(c - 32);
  return c;
}

// Whether a and b are the same name, letters folded as FoldCase folds them.
bool SameName(std::string_view a, std::string_view b, bool international);

// The FFS hash of name: its slot in a hash table of table_size entries.
std::uint32_t HashName(std::string_view name, bool international, std::uint32_t table_size);

}  // namespace amiga_ffs
