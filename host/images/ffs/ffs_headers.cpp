#include "host/images/ffs/ffs_headers.h"

#include <algorithm>
#include <cstring>

#include "host/amiga/fib_values.h"
#include "host/dos.h"
#include "host/images/ffs/ffs_names.h"

namespace amiga_ffs {

namespace {

bool KnownSecondaryType(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR || type == ST_SOFTLINK || type == ST_LINKDIR ||
         type == ST_FILE || type == ST_LINKFILE;
}

}  // namespace

bool IsDirectory(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR;
}

HeaderReader::HeaderReader(BlockReader& blocks, const VolumeShape& shape)
    : blocks_(blocks), shape_(shape), header_(shape) {}

bool HeaderReader::ReadBlock(std::uint32_t key) {
  header_key_ = 0;
  return blocks_.Read(key, header_);
}

bool HeaderReader::Read(std::uint32_t key, VolumeEntry& entry) {
  if (key != header_key_ || key == 0) {
    if (!ReadBlock(key) || !IsSound(key)) return false;
    header_key_ = key;
  }
  Fill(key, entry);
  return true;
}

std::string HeaderReader::LoadRoot() {
  std::uint32_t key = shape_.root_key;
  if (!ReadBlock(key)) return "cannot be read";
  if (header_.Long(Type) != T_HEADER || header_.SignedFromEnd(SecondaryType) != ST_ROOT)
    return "not a root block";
  if (!header_.SumIsZero()) return "bad checksum";
  if (header_.Long(HashTableSize) != shape_.TableSize()) return "bad hash table size";
  if (!IsSound(key)) return "damaged";
  // The walk that starts at the root reads it no second time.
  header_key_ = key;
  return "";
}

bool HeaderReader::IsSound(std::uint32_t key) const {
  std::int32_t type = header_.SignedFromEnd(SecondaryType);
  if (header_.Long(Type) != T_HEADER || !header_.SumIsZero() || !KnownSecondaryType(type))
    return false;
  std::uint32_t parent = header_.FromEnd(ParentKey);
  if ((type == ST_ROOT) != (key == shape_.root_key)) return false;
  if (type == ST_ROOT) {
    // The root's own key is 0 on most volumes.
    if ((header_.Long(OwnKey) != 0 && header_.Long(OwnKey) != key) || parent != 0) return false;
  } else if (header_.Long(OwnKey) != key || !blocks_.InVolume(parent)) {
    return false;
  }
  const unsigned char* name = header_.BytesFromEnd(Name);
  return IsValidName({reinterpret_cast<const char*>(name + 1), std::min<std::size_t>(name[0], 31)});
}

void HeaderReader::Fill(std::uint32_t key, VolumeEntry& entry) const {
  entry = VolumeEntry{};
  entry.id = key;
  entry.type = header_.SignedFromEnd(SecondaryType);
  entry.parent = header_.FromEnd(ParentKey);
  if (entry.type == ST_LINKFILE || entry.type == ST_LINKDIR)
    entry.link_target = header_.FromEnd(RealEntry);
  if (entry.type == ST_FILE) {
    entry.size_bytes = header_.FromEnd(ByteSize);
    entry.num_blocks = BlocksFor(static_cast<std::int64_t>(entry.size_bytes), shape_.DataBytes());
  }
  entry.days = header_.SignedFromEnd(Days);
  entry.minutes = header_.SignedFromEnd(Days - 1);
  entry.ticks = header_.SignedFromEnd(Days - 2);
  entry.protection = header_.FromEnd(Protection);
  const unsigned char* name = header_.BytesFromEnd(Name);
  entry.name_length = name[0];
  std::memcpy(entry.name, name + 1, name[0]);
  if (entry.type != ST_ROOT) {
    const unsigned char* comment = header_.BytesFromEnd(Comment);
    std::size_t length = std::min<std::size_t>(comment[0], sizeof entry.comment - 1);
    std::memcpy(entry.comment, comment + 1, length);
    entry.comment[length] = '\0';  // a NUL inside ends it there too
  }
}

}  // namespace amiga_ffs
