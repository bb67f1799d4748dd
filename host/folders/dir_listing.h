// The listing of a host directory as the helpers fetch it ahead of the walk: parts of as
// many entries as one read gives, in the order the kernel returns them, and the stat of
// each entry that the walk will look at.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/folders/host_stat.h"
#include "host/sys/dir_entries.h"

// One entry of a fetched listing. The stat fields are valid when stat_ok; entries whose
// d_type tells a soft link, a device or a socket are not looked at, as the walk does not
// look at them either.
struct FetchedEntry {
  HostStat st;  // st.ino from the directory entry even when the entry is not stat'ed
  std::uint32_t name_offset = 0;
  std::uint16_t name_length = 0;
  unsigned char d_type = 0;
  bool stat_ok = false;
};

// The entries of one read of a listing, each name ending with '\0' in names at its
// entry's name_offset.
struct ListingPart {
  std::vector<FetchedEntry> entries;
  std::vector<char> names;
  std::uint32_t first_index = 0;  // of entries[0] in the directory's listing
};

// How the read of a part ended: the bytes of entries it read (none when it failed at once),
// and whether the listing goes on after them.
struct PartRead {
  std::size_t bytes = 0;
  DirRead end = DirRead::More;
};

// Reads the next part of the listing of the directory fd into part, which is empty on
// entry; "." and ".." are left out and nothing is stat'ed yet. fd -1 (the directory could
// not be opened) fails at once. A small directory is read to its end by one call.
PartRead ReadListingPart(int fd, ListingPart& part);

// Stats entry, called name in the directory fd, a soft link not followed, unless its
// d_type tells that the walk does not look at it. An entry gone meanwhile stays !stat_ok.
inline void StatEntry(int fd, const char* name, FetchedEntry& entry) {
  if (ModeOfDirType(entry.d_type) != 0) return;
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  entry.stat_ok = true;
  entry.st = HostStat::From(st);
}
