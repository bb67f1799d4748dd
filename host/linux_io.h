// Descriptor-level helpers of the Linux layer, each written once for all its files.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

// Opens the directory name (relative to dir_fd) for reading, or, when it may not be read,
// as a path only; readable tells which. -1 when it cannot be opened.
int OpenDirectoryAt(int dir_fd, const char* name, int extra_flags, bool& readable);

// Opens name (relative to dir_fd) for reading when it is a regular file; a directory, a
// FIFO or a device is no file to read. -1 otherwise.
int OpenRegularFile(int dir_fd, const char* name);

// Writes all length bytes, going on after a signal; false when the output takes no more.
bool WriteAll(int fd, const char* data, std::size_t length);

// Calls visit(name, d_type) for every entry of the directory fd (from its current
// position), "." and ".." left out, until visit returns false or the entries end.
template <typename Visit>
void ForEachDirEntry(int fd, char* scratch, std::size_t scratch_size, Visit visit) {
  for (;;) {
    long got = syscall(SYS_getdents64, fd, scratch, scratch_size);
    if (got <= 0) return;
    for (long pos = 0; pos < got;) {
      auto* entry = reinterpret_cast<struct dirent64*>(scratch + pos);
      pos += entry->d_reclen;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (!visit(name, entry->d_type)) return;
    }
  }
}
