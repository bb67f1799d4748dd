// Descriptor-level helpers of the Linux layer, each written once for all its files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Opens name (relative to dir_fd) for reading when it is a regular file; a directory, a
// FIFO or a device is no file to read. -1 otherwise, with error the errno value of the
// failed open, or 0 when what was opened is no regular file. st is the status of the file
// opened.
int OpenRegularFile(int dir_fd, const char* name, struct stat& st, int& error);
inline int OpenRegularFile(int dir_fd, const char* name, int& error) {
  struct stat st {};
  return OpenRegularFile(dir_fd, name, st, error);
}
inline int OpenRegularFile(int dir_fd, const char* name) {
  int error = 0;
  return OpenRegularFile(dir_fd, name, error);
}

// The absolute path under which the kernel knows the open object fd, every link resolved;
// false when it cannot be read back whole.
bool PathOfDescriptor(int fd, std::string& path);

// How reading a whole file ended.
enum class ReadOutcome { Whole, TooLarge, Failed };

// Reads fd from its current position to its end into text, holding at most limit_bytes in
// memory: a file that fstat shows larger than limit_bytes is not read at all, and one that
// grows past it while it is read is given up at that point. A file that fails part-way is
// Failed with the reason in error (an errno value). text is left empty unless Whole.
ReadOutcome ReadWhole(int fd, std::size_t limit_bytes, std::string& text, int& error);

// Writes all length bytes, going on after a signal; false when the output takes no more,
// with error the errno value of the failed write, or 0 when the output took none of the
// bytes without an error.
bool WriteAll(int fd, const char* data, std::size_t length, int& error);
inline bool WriteAll(int fd, const char* data, std::size_t length) {
  int error = 0;
  return WriteAll(fd, data, length, error);
}

// read(2) and pread(2), asked again after a signal: what they read, 0 at the end, -1 on an
// error, with error its errno value.
ssize_t ReadSome(int fd, void* out, std::size_t length, int& error);
ssize_t ReadSomeAt(int fd, std::uint64_t offset, void* out, std::size_t length, int& error);
inline ssize_t ReadSome(int fd, void* out, std::size_t length) {
  int error = 0;
  return ReadSome(fd, out, length, error);
}
inline ssize_t ReadSomeAt(int fd, std::uint64_t offset, void* out, std::size_t length) {
  int error = 0;
  return ReadSomeAt(fd, offset, out, length, error);
}
// Reads exactly length bytes at offset, going on after a short read; false at the file's
// end, with error 0, or on an error, with error its errno value.
bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t length, int& error);
inline bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t length) {
  int error = 0;
  return ReadAt(fd, offset, out, length, error);
}
// Writes all length bytes at offset, going on after a signal; false on an error.
bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t length);
