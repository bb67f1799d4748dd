// Decimal text to numbers, as the command line and the board lists need it.
#pragma once

#include <cstdint>

// The signed decimal number at the start of text: leading white space skipped, an
// optional sign, the digits up to the first other byte. No digits give 0; a value beyond
// the 32-bit range is held at its nearest end.
std::int32_t DecimalValue(const char* text);
