// The binary interface of the host library module tarvo.library: a shared object whose
// one exported C entry point gives its library base.
#pragma once

#include <cstdint>

#include "host/exec.h"

struct TarvoBase {
  Library lib;  // lib_Version is what OpenLibrary compares
  // Renders value into number_text (16 bytes): decimal, thousands grouped with ".", a "-"
  // in front when negative, right-aligned with blanks to 9 characters. Returns number_text.
  char* (*FormatNumber)(char* number_text, std::int32_t value);
  // Removes trailing blanks, tabs, CR and LF from text in place.
  void (*ProcessText)(char* text);
};

// The module's one exported entry point (LibraryEntryName of host/exec.h): the base,
// whose Library head is its first member.
extern "C" Library* LibraryBase(void);
