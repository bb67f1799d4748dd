// Reading a whole host directory with getdents64, for the layer's own look-ups.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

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
