// Test helpers for board mode: board definition files built field by field from a layout
// written down here anew (so that a fault in the program's own layout shows), and stored
// texts made with the inverse of the text restoring. Header only, for the unit tests and
// the end-to-end tests alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brix_test {

// The devices of a BBS, each a volume of its own in the tests.
inline const std::vector<std::string> BbsVolumes = {"QX_Sys", "QX_Ram", "QX_Brt", "AREA_001",
                                                    "Work"};

// Offsets and widths of the fields of a board definition file.
namespace board_field {
constexpr std::size_t FileSize = 272;
constexpr std::size_t FirstText = 0, FirstTextWidth = 21;
constexpr std::size_t SecondText = 21, SecondTextWidth = 16;
constexpr std::size_t ThirdText = 37, ThirdTextWidth = 16;
constexpr std::size_t FourthText = 53, FourthTextWidth = 16;
constexpr std::size_t DateText = 69, DateTextWidth = 11;
constexpr std::size_t TimeText = 80, TimeTextWidth = 9;
constexpr std::size_t AreaPath = 89, AreaPathWidth = 51;
constexpr std::size_t ScrambledText = 140, ScrambledTextWidth = 24;
constexpr std::size_t BoardNumber = 164;
constexpr std::size_t LastNumber = 268;
}  // namespace board_field

// The stored text that restores to plain with key, made with a generator of its own.
// Throws when a byte of plain cannot be stored (a stored NUL would end the text).
inline std::string ScrambleText(std::string_view plain, std::string_view key) {
  std::uint32_t state = 0;
  for (char c : key) state += static_cast<std::uint32_t>(static_cast<signed char>(c));
  auto draw = [&state] {
    state = state * 1103515245u + 12345u;
    return ((state >> 16) * 32767u) % 256u;
  };
  auto in_range = [](std::uint32_t t) { return t >= 0x20 && t <= 0x7F; };
  std::string stored;
  for (char c : plain) {
    std::uint32_t shift = 0;
    do shift = draw();
    while (shift < 1 || shift > 10);
    std::uint32_t mask = draw();
    std::uint32_t target = (static_cast<unsigned char>(c) + shift) & 0xFF;
    // Either the masked byte lies in the printable range and is the target, or the
    // stored byte itself is the target and its masked form lies outside that range.
    std::uint32_t byte = target ^ mask;
    if (!in_range(target) || byte == 0) {
      byte = target;
      if (byte == 0 || in_range(byte ^ mask)) throw std::runtime_error("cannot store text");
    }
    stored.push_back(static_cast<char>(byte));
  }
  return stored;
}

// The bytes of a board definition file, written field by field.
class BoardFile {
 public:
  BoardFile() : bytes_(board_field::FileSize, '\0') {}

  // The file of an empty board, as its defaults give it.
  static BoardFile Defaults() {
    using namespace board_field;
    BoardFile file;
    file.Text(FirstText, FirstTextWidth, "Empty")
        .Text(DateText, DateTextWidth, "31.12.1998")
        .Text(TimeText, TimeTextWidth, "00:00:00")
        .Text(AreaPath, AreaPathWidth, "AREA_001:")
        .Number(BoardNumber, 99999);
    const std::int32_t numbers_at_168[] = {999, 0, 20, 20, 100000000, 100, 2};
    for (std::size_t i = 0; i < 7; ++i) file.Number(168 + 4 * i, numbers_at_168[i]);
    for (std::size_t offset = 248; offset <= 264; offset += 4) file.Number(offset, 999);
    return file;
  }

  // A board on area_path with board_number, all other fields as in the defaults.
  static BoardFile Board(std::string_view area_path, std::int32_t board_number) {
    return Defaults().Area(area_path).Number(board_field::BoardNumber, board_number);
  }

  // Writes text into the field at offset, filling the rest of the field with NUL bytes; a
  // text of the field's whole width leaves it without a NUL.
  BoardFile& Text(std::size_t offset, std::size_t width, std::string_view text) {
    if (text.size() > width) throw std::length_error("text wider than its field");
    bytes_.replace(offset, width, std::string(text) + std::string(width - text.size(), '\0'));
    return *this;
  }
  BoardFile& Area(std::string_view area_path) {
    return Text(board_field::AreaPath, board_field::AreaPathWidth, area_path);
  }
  // Stores plain scrambled with key in the scrambled text field.
  BoardFile& Scrambled(std::string_view plain, std::string_view key) {
    return Text(board_field::ScrambledText, board_field::ScrambledTextWidth,
                ScrambleText(plain, key));
  }
  // Writes value big-endian at offset.
  BoardFile& Number(std::size_t offset, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
      bytes_[offset + i] = static_cast<char>((bits >> (24 - 8 * i)) & 0xFF);
    return *this;
  }
  // Writes raw bytes at offset.
  BoardFile& Raw(std::size_t offset, std::string_view bytes) {
    bytes_.replace(offset, bytes.size(), bytes);
    return *this;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace brix_test
