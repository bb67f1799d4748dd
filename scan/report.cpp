#include "scan/report.h"

#include "host/output.h"
#include "host/tarvo.h"

namespace {

constexpr std::int64_t ByteLimit = 1024000;  // 1000 Kb

// a * b, held at the ends of the 64-bit range instead of wrapping.
std::int64_t SaturatingProduct(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return product;
}

// Prints value as the host library renders it, then text: the "%s" and text of a report
// format, put out without a pass through the formatter for every number of a walk.
void PutNumber(std::int64_t value, const char* text) {
  PutStr(FormatNumber(NumberText, value));
  PutStr(text);
}

// Prints the path of a directory line: the top-level path as it was typed, the names
// below it as their volume stores them. A path cut short in front has lost the typed part.
void PutPath(std::string_view path) {
  if (VolumeNames == NameBytes::Host) {
    PutName(path, NameBytes::Host);
    return;
  }
  std::string_view typed = TopLevelPath;
  if (path.substr(0, typed.size()) != typed) {
    PutName(path, VolumeNames);
    return;
  }
  PutName(typed, NameBytes::Host);
  PutName(path.substr(typed.size()), VolumeNames);
}

}  // namespace

void WriteSizeField(std::int64_t size_bytes, std::int64_t kb_limit) {
  if (size_bytes < ByteLimit) {
    PutNumber(size_bytes, " B ");
    return;
  }
  std::int64_t kilobytes = size_bytes >> 10;
  if (kilobytes < kb_limit) {
    PutNumber(kilobytes, " Kb");
    return;
  }
  PutNumber(kilobytes / 1000, " Mb");
}

void WriteDirectoryLine(const UsageNode* node) {
  std::int64_t size_bytes = SaturatingProduct(BlockSize, node->blocks);
  PutNumber(node->files, " File(s)");
  WriteSizeField(size_bytes, DirectoryLineKbLimit);
  PutStr(" ");
  PutPath(NodePath(node));
  PutStr("\n");
}

void WriteSummary(const UsageNode* totals, std::int64_t total_bytes) {
  PutStr("-- Summe: ");
  PutNumber(totals->dirs, " Dir(s)");
  PutNumber(totals->files, " File(s)");
  WriteSizeField(total_bytes, SummaryKbLimit);
  PutStr(" --\n");
}
