// Formatted printing to standard output. Pieces are gathered until a line is complete
// and each finished line goes out in one write, so a long scan shows its lines as it
// goes. A pending Ctrl-C is looked at before every write and ends the run with code 20.
#pragma once

#include <cstddef>

// Prints like printf.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints text unchanged.
void PutStr(const char* text);
// Writes out whatever is gathered, finished line or not.
void FlushOutput();
