// Opening files by path, their status and files that live in memory only, each call with
// the reason of a failure given back as an errno value.
#pragma once

#include <sys/stat.h>

// Opens path for reading: close-on-exec, never as a controlling terminal, and without
// waiting for a writer when it is a FIFO. -1 when it cannot be opened, with error the errno
// value.
int OpenForReading(const char* path, int& error);

// The status of the open file fd; false when it cannot be had, with error the errno value.
bool StatusOf(int fd, struct stat& status, int& error);

// A new file in memory, open for reading and writing and closed on exec; name shows only in
// /proc. -1 when none can be made, with error the errno value.
int CreateMemoryFile(const char* name, int& error);

// Sets the size of the open file fd to size bytes; bytes it gains read as zeros and, on a
// file in memory, take no memory until they are written. false when it cannot be done.
bool ResizeFile(int fd, unsigned long long size);
