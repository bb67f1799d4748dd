/*
 * Turns single system calls into helpers that finish the job or report failure. ReadSome and
 * ReadSomeAt repeat a call broken off by a signal; ReadWhole and ReadAt loop over them until the
 * end, the limit or the wanted length, while WriteAll and WriteAt loop in the same way for output.
 * The forms with an offset use pread and pwrite, which leave the descriptor's own position alone.
 */
#include "host/sys/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

int OpenRegularFile(int dir_fd, const char* name, struct stat& st, int& error) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; its type is refused only after
  // that, by fstat.
  int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = 0;
    close(fd);
    return -1;
  }
  return fd;
}

bool PathOfDescriptor(int fd, std::string& path) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX + 1];
  ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
  // A result that fills the buffer may have been cut, and would name another object.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer - 1) return false;
  path.assign(buffer, static_cast<std::size_t>(length));
  // A pipe or socket reads back as text such as pipe:[123], which is no path.
  return path.front() == '/';
}

ReadOutcome ReadWhole(int fd, std::size_t limit_bytes, std::string& text, int& error) {
  text.clear();
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    return ReadOutcome::Failed;
  }
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit_bytes)
    return ReadOutcome::TooLarge;
  text.reserve(static_cast<std::size_t>(st.st_size));
  // One byte beyond the limit is asked for, so that a file grown past it is noticed.
  char buffer[65536];
  for (;;) {
    // With a limit of 100 and 40 bytes held, room is 61. Text past the limit returns below, so for
    // a limit under SIZE_MAX room stays at least 1 and a result of 0 means the end.
    std::size_t room = limit_bytes + 1 - text.size();
    ssize_t got = ReadSome(fd, buffer, std::min(room, sizeof buffer), error);
    if (got < 0) {
      text.clear();
      return ReadOutcome::Failed;
    }
    if (got == 0) return ReadOutcome::Whole;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit_bytes) {
      text.clear();
      return ReadOutcome::TooLarge;
    }
  }
}

bool WriteAll(int fd, const char* data, std::size_t length, int& error) {
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes 0 bytes ends the loop too, which could otherwise spin.
    if (written <= 0) {
      error = written < 0 ? errno : 0;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

ssize_t ReadSome(int fd, void* out, std::size_t length, int& error) {
  ssize_t got;
  do {
    got = read(fd, out, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) error = errno;
  return got;
}

ssize_t ReadSomeAt(int fd, std::uint64_t offset, void* out, std::size_t length, int& error) {
  ssize_t got;
  do {
    got = pread(fd, out, length, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) error = errno;
  return got;
}

bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t length, int& error) {
  auto* bytes = static_cast<unsigned char*>(out);
  error = 0;
  while (length > 0) {
    ssize_t got = ReadSomeAt(fd, offset, bytes, length);
    if (got < 0) error = errno;
    // For 4 bytes at offset 7 of a 10-byte file, 3 arrive, the next read gives 0 and the result is
    // false with out partly filled.
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    ssize_t written = pwrite(fd, bytes, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    offset += static_cast<std::uint64_t>(written);
    length -= static_cast<std::size_t>(written);
  }
  return true;
}
