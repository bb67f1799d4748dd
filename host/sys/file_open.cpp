/*
 * Wraps open, fstat, memfd_create and ftruncate, reading errno straight after a failed call so
 * that nothing can replace it.
 */
#include "host/sys/file_open.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

int OpenForReading(const char* path, int& error) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  error = fd < 0 ? errno : 0;
  return fd;
}

bool StatusOf(int fd, struct stat& status, int& error) {
  bool known = fstat(fd, &status) == 0;
  error = known ? 0 : errno;
  return known;
}

int CreateMemoryFile(const char* name, int& error) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  error = fd < 0 ? errno : 0;
  return fd;
}

bool ResizeFile(int fd, unsigned long long size) {
  int result;
  // A signal may break off ftruncate with EINTR; asking again is harmless, since the size is
  // absolute.
  do {
    result = ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}
