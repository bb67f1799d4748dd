// The report lines as the tests work them out on their own, from counts and sizes they
// know, to compare with what the command prints.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/test_support.h"

namespace brix_test {

// The blocks that a file of data_blocks data blocks counts: its data blocks, its header
// block and one extension block for every whole 72 data blocks.
inline std::int64_t FileBlocks(std::int64_t data_blocks) {
  return data_blocks + 1 + data_blocks / 72;
}

// The data blocks of a file of size bytes on a volume of block_size bytes per block.
inline std::int64_t DataBlocks(std::int64_t size, std::int64_t block_size) {
  return (size + block_size - 1) / block_size;
}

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

// The banner that opens every report but the version report: the version text, as the
// version report shows it on its " Version$: " line, and an empty line.
inline const std::string& Banner() {
  static const std::string banner = [] {
    const std::string out = RunBrix({"?"}).out;
    const std::string marker = "\n Version$: ";
    const std::size_t start = out.find(marker);
    if (start == std::string::npos) return std::string();
    const std::size_t from = start + marker.size();
    return out.substr(from, out.find('\n', from) - from) + "\n\n";
  }();
  return banner;
}

// What out holds after the banner; all of out when it does not begin with the banner, so
// that a comparison shows what came instead.
inline std::string AfterBanner(const std::string& out) {
  const std::string& banner = Banner();
  return !banner.empty() && out.compare(0, banner.size(), banner) == 0 ? out.substr(banner.size())
                                                                       : out;
}

}  // namespace brix_test
