// The report lines as the tests work them out on their own, from counts and sizes they
// know, to compare with what the command prints.
#pragma once

#include <cstdint>
#include <string>

namespace brix_test {

constexpr std::int64_t kLineKbLimit = 100000;
constexpr std::int64_t kSummaryKbLimit = 1000000;

// The text the host library renders for a number: decimal digits grouped in threes by
// ".", a "-" in front when negative, right-aligned with blanks to nine characters; values
// beyond 32 bits are held at the ends of that range first.
inline std::string Number(std::int64_t value) {
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  return text.size() < 9 ? std::string(9 - text.size(), ' ') + text : text;
}

// The size field of a report line: bytes below 1024000, else kilobytes below kb_limit,
// else megabytes of 1000 kilobytes.
inline std::string SizeField(std::int64_t bytes, std::int64_t kb_limit) {
  if (bytes < 1024000) return Number(bytes) + " B ";
  const std::int64_t kb = bytes >> 10;
  if (kb < kb_limit) return Number(kb) + " Kb";
  return Number(kb / 1000) + " Mb";
}

inline std::string DirectoryLine(std::int64_t files, std::int64_t bytes, const std::string& path) {
  return Number(files) + " File(s)" + SizeField(bytes, kLineKbLimit) + " " + path + "\n";
}

inline std::string SummaryLine(std::int64_t dirs, std::int64_t files, std::int64_t bytes) {
  return "-- Summe: " + Number(dirs) + " Dir(s)" + Number(files) + " File(s)" +
         SizeField(bytes, kSummaryKbLimit) + " --\n";
}

}  // namespace brix_test
