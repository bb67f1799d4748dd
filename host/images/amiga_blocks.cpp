#include "host/images/amiga_blocks.h"

#include <cctype>
#include <cstdio>

namespace amiga_blocks {

std::uint32_t SumOfLongs(const unsigned char* bytes, std::size_t count) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += LoadLong(bytes, 4 * i);
  return sum;
}

bool ReadBcplString(const unsigned char* field, std::size_t max_length, std::string& out) {
  std::size_t length = field[0];
  if (length > max_length) return false;
  out.assign(reinterpret_cast<const char*>(field + 1), length);
  return true;
}

bool LooksLikeDosType(std::uint32_t dos_type) {
  for (int shift = 24; shift >= 8; shift -= 8) {
    auto c = static_cast<unsigned char>(dos_type >> shift);
    if (!std::isalnum(c)) return false;
  }
  return true;
}

std::string DosTypeText(std::uint32_t dos_type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto c = static_cast<unsigned char>(dos_type >> shift);
    // A control byte stays as it is, for the message to show escaped; a byte that no
    // message could show is a "?".
    bool shown = c < 0x80 && c != '\\';
    text += shown ? static_cast<char>(c) : '?';
  }
  return text;
}

}  // namespace amiga_blocks
