// The report lines: the directory line of a finished directory and the summary line of a
// run, which share one size field.
#pragma once

#include <cstdint>

#include "scan/scan.h"

// Kilobyte limits of the size field: a directory line switches to megabytes at 100000 Kb,
// the summary at 1000000 Kb.
constexpr std::int64_t DirectoryLineKbLimit = 100000;
constexpr std::int64_t SummaryKbLimit = 1000000;

// Prints size_bytes as "N B " below 1024000 bytes (every negative count included), else
// as "N Kb" below kb_limit kilobytes, else as "N Mb".
void WriteSizeField(std::int64_t size_bytes, std::int64_t kb_limit);

// Prints the line of a directory whose scan has just finished, its size taken in blocks
// of BlockSize bytes.
void WriteDirectoryLine(const UsageNode* node);

// Prints the summary line of a run from its totals and its byte total.
void WriteSummary(const UsageNode* totals, std::int64_t total_bytes);
