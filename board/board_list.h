// The board list walk of board mode.
#pragma once

#include <cstdint>

#include "scan/scan.h"

// Scans every board of the selected board list (selector above 0: list number selector;
// 0 and below: all lists joined) into node and returns the byte total of the boards
// scanned; 0 when the list cannot be opened or names no board that could be loaded.
std::int64_t ScanBoards(std::int32_t selector, UsageNode* node);

// The board number that a list piece gives, read like strtol in base 10: leading white
// space skipped, an optional sign, the digits up to the first other character; 0 when
// there are no digits, and a value beyond the 32-bit range clamped to its nearest end.
std::int32_t BoardNumberOf(const char* piece);
