/*
 * Fills a caller's buffer with raw getdents64 records, batch after batch.
 */
#include "host/sys/dir_entries.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

DirRead ReadDirEntries(int fd, char* buffer, std::size_t size, std::size_t min_room,
                       std::size_t& used, int& error) {
  used = 0;
  error = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buffer + used, size - used);
    if (got == 0) return DirRead::End;
    if (got < 0) {
      error = errno;
      return DirRead::Failed;
    }
    used += static_cast<std::size_t>(got);
    // min_room must cover the longest record to come: a read with too little room fails with
    // EINVAL.
    if (size - used < min_room) return DirRead::More;
  }
}
