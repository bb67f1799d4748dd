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

}  // namespace

void WriteSizeField(std::int64_t size_bytes, std::int64_t kb_limit) {
  if (size_bytes < ByteLimit) {
    Printf("%s B ", FormatNumber(NumberText, size_bytes));
    return;
  }
  std::int64_t kilobytes = size_bytes >> 10;
  if (kilobytes < kb_limit) {
    Printf("%s Kb", FormatNumber(NumberText, kilobytes));
    return;
  }
  Printf("%s Mb", FormatNumber(NumberText, kilobytes / 1000));
}

void WriteDirectoryLine(const UsageNode* node) {
  std::int64_t size_bytes = SaturatingProduct(BlockSize, node->blocks);
  Printf("%s File(s)", FormatNumber(NumberText, node->files));
  WriteSizeField(size_bytes, DirectoryLineKbLimit);
  // The path goes out as it is, without a pass through the formatter: it may be long.
  PutStr(" ");
  PutStr(NodePath(node));
  PutStr("\n");
}

void WriteSummary(const UsageNode* totals, std::int64_t total_bytes) {
  Printf("-- Summe: %s Dir(s)", FormatNumber(NumberText, totals->dirs));
  Printf("%s File(s)", FormatNumber(NumberText, totals->files));
  WriteSizeField(total_bytes, SummaryKbLimit);
  PutStr(" --\n");
}
