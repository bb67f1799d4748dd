// The calls on a name in a host directory that the host-folder file system makes when it
// locks, finds or makes an object, each giving the reason of a failure as a value: error
// is the errno value of the failed call, 0 when the call did what was asked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Opens the directory name (relative to dir_fd) for reading, or, when it may not be read,
// as a path only; readable tells which. -1 when it cannot be opened.
int OpenDirectoryAt(int dir_fd, const char* name, int extra_flags, bool& readable, int& error);
inline int OpenDirectoryAt(int dir_fd, const char* name, int extra_flags, bool& readable) {
  int error = 0;
  return OpenDirectoryAt(dir_fd, name, extra_flags, readable, error);
}

// Opens the directory name (relative to dir_fd) for reading, a soft link not followed, when
// it is still the directory of identity dev/ino; -1 otherwise, with error ESTALE when it
// is another object now.
int OpenSameDirectoryAt(int dir_fd, const char* name, dev_t dev, ino_t ino, int& error);

// Opens name (relative to dir_fd) as a path only, whatever it is; -1 when it cannot be.
int OpenPathAt(int dir_fd, const char* name, int& error);

// The stat of the object open at fd; false when it cannot be told.
bool StatDescriptor(int fd, struct stat& st, int& error);

// The stat of the entry name in dir_fd itself, a soft link not followed; false when there
// is no such entry or it cannot be looked at.
bool StatEntryAt(int dir_fd, const char* name, struct stat& st, int& error);

// Makes the directory name (relative to dir_fd) with mode, less the umask; false when it
// cannot be made, EEXIST among the reasons when something of that name is there.
bool MakeDirectoryAt(int dir_fd, const char* name, mode_t mode, int& error);
