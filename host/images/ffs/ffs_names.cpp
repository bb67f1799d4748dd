/*
 * Equality and hash fold letters through the same FoldCase, so under one international setting
 * names that differ only in case share a hash slot.
 */
#include "host/images/ffs/ffs_names.h"

#include "host/images/amiga_blocks.h"

namespace amiga_ffs {

bool IsValidName(std::string_view name, std::uint32_t longest) {
  return !name.empty() && name.size() <= longest && amiga_blocks::HoldsNoSeparator(name);
}

bool SameName(std::string_view a, std::string_view b, bool international) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i]), international) !=
        FoldCase(static_cast<unsigned char>(b[i]), international))
      return false;
  }
  return true;
}

std::uint32_t HashName(std::string_view name, bool international, std::uint32_t table_size) {
  // The length seeds the hash: "a" with 72 slots starts at 1, becomes 1 * 13 + 65 = 78, and lands
  // in slot 6.
  std::uint32_t hash = static_cast<std::uint32_t>(name.size());
  for (char c : name)
    hash = (hash * 13 + FoldCase(static_cast<unsigned char>(c), international)) & 0x7FF;
  return table_size == 0 ? 0 : hash % table_size;
}

}  // namespace amiga_ffs
