// The host library module tarvo.library: a shared object whose one exported C entry point
// gives its library base, a TarvoBase.
#pragma once

#include "host/exec.h"
#include "host/tarvo.h"

// The module's one exported entry point (LibraryEntryName of host/exec.h): the base,
// whose Library head is its first member.
extern "C" Library* LibraryBase(void);
