#include "host/folders/dir_listing.h"

#include <cstring>

namespace {

// One read of a listing: about five hundred entries of short names, so that the stat calls
// of a large directory are spread over the helpers in parts of that size.
constexpr std::size_t ReadBytes = 16 * 1024;
// A read goes on while this much of its buffer is left, so that a small directory is read
// to its end, and its descriptor closed, by one read.
constexpr std::size_t ReadSlack = 2048;
// The least a getdents64 record takes.
constexpr std::size_t MinRecordBytes = 24;

// The entries of the used bytes of buffer, appended to part.
void ParseListing(const char* buffer, std::size_t used, ListingPart& part) {
  // Room for every entry and name of the buffer at once.
  part.entries.reserve(used / MinRecordBytes);
  part.names.reserve(used);
  DirEntry raw;
  for (std::size_t pos = 0; NextDirEntry(buffer, used, pos, raw);) {
    FetchedEntry entry;
    const std::size_t length = std::strlen(raw.name);
    entry.st.ino = raw.ino;
    entry.d_type = raw.type;
    entry.name_offset = static_cast<std::uint32_t>(part.names.size());
    entry.name_length = static_cast<std::uint16_t>(length);
    part.names.insert(part.names.end(), raw.name, raw.name + length + 1);
    part.entries.push_back(entry);
  }
}

}  // namespace

PartRead ReadListingPart(int fd, ListingPart& part) {
  PartRead read;
  char buffer[ReadBytes];
  if (fd < 0) {
    read.end = DirRead::Failed;
    return read;
  }
  int error = 0;
  read.end = ReadDirEntries(fd, buffer, ReadBytes, ReadSlack, read.bytes, error);
  ParseListing(buffer, read.bytes, part);
  return read;
}
