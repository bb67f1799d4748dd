// Formatted printing to standard output. Pieces are gathered until a line is complete
// and each finished line goes to the platform, which writes it at once to a terminal, so
// a long scan shows its lines as it goes, and to a file or a pipe in writes of many lines
// (LinuxPlatform::WriteOutput), which EndOutput finishes. A pending Ctrl-C is looked at before
// every write and ends the run with code 20, and one that comes while a write is held up (a reader
// that does not read) ends it too. Standard output that takes no more ends the run as well
// (LinuxPlatform::WriteOutput): quietly for a reader that has gone, else with a line on standard
// error and code 20.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/charset.h"

// The texts of the program are ISO-8859-1 and go out in the output charset (see
// host/charset.h): unchanged unless the locale is UTF-8.

// Prints like printf.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints text; a newline in it ends the line (the gathered text goes out).
void PutStr(const char* text);
// Prints a name as a piece of the line being gathered: a newline in it (a name may hold
// any byte) goes out with the rest of the line, not on its own. Where names are escaped
// (standard output is a terminal), its control bytes are shown as on standard error.
void PutName(std::string_view name, NameBytes bytes);
// Whether PutName escapes the control bytes of names; not until the platform says so.
void SetNamesEscaped(bool escaped);
// Writes out whatever is gathered, finished line or not.
void FlushOutput();
// Writes out everything, what the platform held back too: the report is finished, or the
// run ends here.
void EndOutput();
// Drops what is gathered and not yet written: the run ends without finishing its line.
void DiscardOutput();
