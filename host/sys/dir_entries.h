// The entries of a host directory as getdents64 gives them: one read of as many as a buffer
// takes, and a parse of that buffer apart from it, so that a caller can read once and parse
// at its own pace, or hold the bytes for later.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

// How a read of directory entries ended.
enum class DirRead {
  More,    // the buffer took what it could: entries may follow
  End,     // the directory's end was reached
  Failed,  // a read failed; what came before it is in the buffer
};

// Reads entries of the directory fd from its current position into buffer (size bytes),
// read after read while at least min_room bytes of it are left; used tells how many bytes
// hold entries. With min_room equal to size that is one read. error is the errno value of a
// failed read, 0 otherwise.
DirRead ReadDirEntries(int fd, char* buffer, std::size_t size, std::size_t min_room,
                       std::size_t& used, int& error);

// One entry of a buffer of ReadDirEntries. name points into the buffer, ends with '\0',
// and is valid while the buffer is.
struct DirEntry {
  const char* name = nullptr;
  ino_t ino = 0;
  unsigned char type = DT_UNKNOWN;  // d_type
};

// The entry at pos of the used bytes of buffer, "." and ".." passed over, with pos moved
// past it; false when none is left.
inline bool NextDirEntry(const char* buffer, std::size_t used, std::size_t& pos, DirEntry& entry) {
  while (pos < used) {
    const auto* raw = reinterpret_cast<const struct dirent64*>(buffer + pos);
    pos += raw->d_reclen;
    const char* name = raw->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry.name = name;
    entry.ino = raw->d_ino;
    entry.type = raw->d_type;
    return true;
  }
  return false;
}

// Calls visit(name, d_type) for every entry of the directory fd (from its current
// position), "." and ".." left out, until visit returns false or the entries end.
template <typename Visit>
void ForEachDirEntry(int fd, char* scratch, std::size_t scratch_size, Visit visit) {
  for (;;) {
    std::size_t used = 0;
    int error = 0;
    const DirRead read = ReadDirEntries(fd, scratch, scratch_size, scratch_size, used, error);
    DirEntry entry;
    for (std::size_t pos = 0; NextDirEntry(scratch, used, pos, entry);)
      if (!visit(std::string_view(entry.name), entry.type)) return;
    if (read != DirRead::More) return;
  }
}
