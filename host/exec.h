// exec.library: shared libraries.
#pragma once

#include "host/dos.h"

// The head of every library base.
struct Library {
  UWORD lib_Version;
  UWORD lib_Revision;
  const char* lib_IdString;
};

// A library module is a shared object that exports this C function, returning its base.
constexpr const char* LibraryEntryName = "LibraryBase";

// Opens the named library of at least the given version; nullptr when it is missing,
// older, cannot be loaded or is not safe to load.
Library* OpenLibrary(const char* name, ULONG version);
// Releases a base given by OpenLibrary.
void CloseLibrary(Library* library);
