// The byte order, checksums and strings shared by the readers of Amiga disk structures:
// every long of a block is big-endian, and a block is sound when its longs add up to 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace amiga_blocks {

// The big-endian long at byte offset of bytes.
inline std::uint32_t LoadLong(const unsigned char* bytes, std::size_t offset) {
  const unsigned char* p = bytes + offset;
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

// The big-endian word at byte offset of bytes.
inline std::uint16_t LoadWord(const unsigned char* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// The sum of the first count big-endian longs of bytes, with wrap-around; a block that
// carries its checksum among them is sound when this is 0.
std::uint32_t SumOfLongs(const unsigned char* bytes, std::size_t count);

// Reads a BCPL string (a length byte, then the bytes) of at most max_length bytes from
// field into out; false when the length byte is larger than max_length.
bool ReadBcplString(const unsigned char* field, std::size_t max_length, std::string& out);

// Whether name holds none of the bytes that no stored name may hold: "/", ":" and NUL.
// One pass over the name: a walk asks it of every entry, and find_first_of searches its
// set of bytes once for every byte of the name.
inline bool HoldsNoSeparator(std::string_view name) {
  for (char c : name) {
    if (c == '/' || c == ':' || c == '\0') return false;
  }
  return true;
}

// Whether the four bytes of dos_type read as a file-system type: three letters or digits
// and a version byte ("DOS\1", "PFS\3", "SFS\0").
bool LooksLikeDosType(std::uint32_t dos_type);
// A DOS type as four characters for a message, its version byte as it is (a message shows a
// control byte as \xHH), a backslash or a byte past ASCII as "?".
std::string DosTypeText(std::uint32_t dos_type);

}  // namespace amiga_blocks
