/*
 * Decodes basic pieces of Amiga disk blocks: sums of longs, length-prefixed strings, type codes
 * and name hashes.
 */
#include "host/amiga_blocks.h"

#include <cstdio>

namespace amiga_blocks {

// count is in longs, not bytes, and the sum wraps at 2^32.
std::uint32_t SumOfLongs(const unsigned char* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += LoadLong(bytes, 4 * i);
  return sum;
}

bool ReadBcplString(const unsigned char* field, std::size_t max_length, std::string& out) {
  std::size_t length = field[0];
  // A length beyond the field is refused before out is touched, so out keeps its old content on
  // failure.
  if (length > max_length) return false;
  out.assign(reinterpret_cast<const char*>(field + 1), length);
  return true;
}

std::string DosTypeText(std::uint32_t dos_type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(dos_type >> shift);
    // The backslash is escaped as well, so that it can only start an escape: 0x444F5301 gives
    // DOS\x01.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

std::uint32_t HashName(std::string_view name, bool international, std::uint32_t table_size) {
  // The length seeds the hash, each step keeps 11 bits, and a table size of 0 gives 0 instead of a
  // division by zero.
  std::uint32_t hash = static_cast<std::uint32_t>(name.size());
  for (char c : name)
    hash = (hash * 13 + FoldCase(static_cast<unsigned char>(c), international)) & 0x7FF;
  return table_size == 0 ? 0 : hash % table_size;
}

}  // namespace amiga_blocks
