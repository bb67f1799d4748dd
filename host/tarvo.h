// The BBS host library tarvo.library: the command opens it once a run into HostBase and
// calls its two entries through these functions, which must fall between the open and
// the close.
#pragma once

#include <cstdint>

#include "host/exec.h"

constexpr const char* TarvoLibraryName = "tarvo.library";
constexpr ULONG TarvoMinimumVersion = 19;

// The opened host library; nullptr while it is closed.
extern Library* HostBase;

// The buffer into which every number of the report is rendered.
extern char NumberText[16];

// Renders value into number_text (at least 16 bytes) and returns the text to print. A
// value outside the 32-bit range is clamped to its nearest end first.
const char* FormatNumber(char* number_text, std::int64_t value);

// Hands a NUL-terminated text to the library, which may change it in place within its
// length.
void ProcessText(char* text);

// The binary interface of the module: the base that its one exported C entry point
// (LibraryEntryName of host/exec.h) gives.
struct TarvoBase {
  Library lib;  // lib_Version is what OpenLibrary compares
  // Renders value into number_text (16 bytes): decimal, thousands grouped with ".", a "-"
  // in front when negative, right-aligned with blanks to 9 characters. Returns number_text.
  char* (*FormatNumber)(char* number_text, std::int32_t value);
  // Removes trailing blanks, tabs, CR and LF from text in place.
  void (*ProcessText)(char* text);
};
