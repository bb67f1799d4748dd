/*
 * Wraps openat and write so that callers get either a close-on-exec descriptor, theirs to close,
 * or -1, and either a complete write or false.
 */
#include "host/linux_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

int OpenDirectoryAt(int dir_fd, const char* name, int extra_flags, bool& readable) {
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  readable = fd >= 0;
  // O_PATH needs no read permission on the directory itself.
  if (fd < 0 && errno == EACCES)
    fd = openat(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra_flags);
  return fd;
}

int OpenRegularFile(int dir_fd, const char* name) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer, since the type is known only after
  // fstat.
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}
