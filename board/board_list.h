// The board list walk of board mode.
#pragma once

#include <cstdint>

#include "scan/scan.h"

// Scans every board of the selected board list (selector above 0: list number selector;
// 0 and below: all lists joined) into node and returns the byte total of the boards
// scanned; 0 when the list cannot be opened or names no board that could be loaded.
std::int64_t ScanBoards(std::int32_t selector, UsageNode* node);
