// What the IoErr codes mean, in the words of the diagnostics on standard error, and how
// the errors of Linux calls become those codes.
#pragma once

#include <string>

#include "host/dos.h"

// The text of an IoErr code as a diagnostic gives it after the name it is about ("no such
// file or directory"); "Error N" for a code without a text of its own, as AmigaDOS's Fault
// gives it.
std::string FaultText(LONG code);

// The IoErr code for the errno value error of a failed Linux call. An error without a
// code of its own counts as ERROR_OBJECT_NOT_FOUND, what AmigaDOS gives for an object it
// cannot reach.
LONG FaultOfErrno(int error);
