#include "host/images/image_fs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/amiga/fib_values.h"
#include "host/amiga/names.h"

namespace {

// Soft links followed for one name at most, so that links to each other end.
constexpr int MaxSoftLinkHops = 16;

bool IsDirectoryType(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR;
}

bool IsLinkType(std::int32_t type) {
  return type == ST_LINKFILE || type == ST_LINKDIR || type == ST_SOFTLINK;
}

}  // namespace

FileSystem::Handle ImageFileSystem::NewRecord(const AmigaEntry& entry) {
  Handle handle;
  if (!free_records_.empty()) {
    handle = free_records_.back();
    free_records_.pop_back();
  } else {
    records_.emplace_back();
    handle = static_cast<Handle>(records_.size());
  }
  Record& record = At(handle);
  record = Record{};
  record.in_use = true;
  record.entry = entry;
  return handle;
}

bool ImageFileSystem::Climb(AmigaEntry& at) {
  if (at.type == ST_ROOT || at.parent == 0) return false;  // never above the root
  AmigaEntry parent;
  if (!volume_.ReadEntry(at.parent, parent) || !IsDirectoryType(parent.type)) return false;
  at = parent;
  return true;
}

bool ImageFileSystem::FollowSoftLink(const AmigaEntry& link, AmigaEntry& dir, int& hops) {
  std::string target;
  if (++hops > MaxSoftLinkHops || !volume_.ReadSoftLink(link, target)) return false;
  std::string_view rest = target;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    // An absolute target leads somewhere only when it names this volume; ":path" starts
    // at the root of the volume that holds the link.
    std::string_view volume = rest.substr(0, colon);
    if (!volume.empty() && !volume_.SameName(volume, volume_.VolumeName())) return false;
    if (!volume_.ReadEntry(volume_.RootKey(), dir)) return false;
    rest.remove_prefix(colon + 1);
  }
  return Walk(dir, SplitComponents(rest), hops);
}

bool ImageFileSystem::Step(AmigaEntry& dir, std::string_view component, int& hops) {
  AmigaEntry found;
  if (!IsDirectoryType(dir.type) || !volume_.FindEntry(dir, component, found)) return false;
  if (found.type == ST_SOFTLINK) return FollowSoftLink(found, dir, hops);
  AmigaEntry object;
  if (!volume_.FollowLink(found, object)) return false;
  dir = object;
  return true;
}

bool ImageFileSystem::Walk(AmigaEntry& at, const std::vector<std::string_view>& components,
                           int& hops) {
  for (std::string_view component : components) {
    if (component.empty() ? !Climb(at) : !Step(at, component, hops)) return false;
  }
  return true;
}

FileSystem::Handle ImageFileSystem::Locate(Handle from,
                                           const std::vector<std::string_view>& components) {
  AmigaEntry at;
  if (from != 0) {
    at = At(from).entry;
  } else if (!volume_.ReadEntry(volume_.RootKey(), at)) {
    return Fail(ERROR_NOT_A_DOS_DISK);
  }
  int hops = 0;
  if (!Walk(at, components, hops)) return Fail(ERROR_OBJECT_NOT_FOUND);
  return NewRecord(at);
}

bool ImageFileSystem::LocateDelivered(Handle dir_handle, const char* name, Handle& handle) {
  const Record& dir = At(dir_handle);
  if (!dir.has_delivered || IsLinkType(dir.delivered.type) ||
      std::string_view(name) != dir.delivered.Name())
    return false;
  AmigaEntry entry = dir.delivered;  // NewRecord may move the records
  handle = NewRecord(entry);
  return true;
}

void ImageFileSystem::Release(Handle handle) {
  Record& record = At(handle);
  if (record.walk == WalkState::Walking) EndWalk(record);
  record = Record{};
  free_records_.push_back(handle);
}

std::int64_t ImageFileSystem::DataBlocks(const AmigaEntry& entry) const {
  if (entry.type != ST_FILE) return 0;
  return BlocksFor(entry.size_bytes, volume_.DataBytesPerBlock());
}

void ImageFileSystem::FillFib(FileInfoBlock* fib, const AmigaEntry& entry, LONG type,
                              std::int64_t data_blocks) {
  fib->fib_DirEntryType = type;
  fib->fib_EntryType = type;
  std::size_t length = std::min<std::size_t>(entry.name_length, NAME_MAX);
  std::memcpy(fib->fib_FileName, entry.name, length);
  fib->fib_FileName[length] = '\0';
  fib->fib_Protection = static_cast<LONG>(entry.protection);
  std::int64_t size = type == ST_FILE ? entry.size_bytes : 0;
  fib->fib_Size = ClampLong(size);
  fib->fib_NumBlocks = ClampLong(data_blocks);
  fib->fib_Size64 = size;
  fib->fib_NumBlocks64 = data_blocks;
  fib->fib_Date = {std::max(entry.days, 0), std::clamp(entry.minutes, 0, 1439),
                   std::clamp(entry.ticks, 0, 2999)};
  std::memcpy(fib->fib_Comment, entry.comment, sizeof fib->fib_Comment);
  static_assert(sizeof fib->fib_Comment == sizeof entry.comment);
}

bool ImageFileSystem::Examine(Handle handle, FileInfoBlock* fib) {
  Record& record = At(handle);
  // Examine starts a walk of a directory afresh.
  if (record.walk == WalkState::Walking) EndWalk(record);
  record.walk = WalkState::Idle;
  record.cursor = AmigaCursor{};
  const AmigaEntry& entry = record.entry;
  AmigaEntry named = entry;
  if (entry.type == ST_ROOT) {
    // The root's name is the volume's.
    const std::string& volume_name = volume_.VolumeName();
    named.name_length =
        static_cast<std::uint8_t>(std::min<std::size_t>(volume_name.size(), sizeof named.name - 1));
    std::memcpy(named.name, volume_name.data(), named.name_length);
    named.name[named.name_length] = '\0';
  }
  FillFib(fib, named, entry.type, DataBlocks(entry));
  return true;
}

void ImageFileSystem::EndWalk(Record& dir) {
  walk_chain_.erase(dir.entry.key);
  dir.walk = WalkState::Ended;
  dir.has_delivered = false;
  dir.cursor = AmigaCursor{};
}

bool ImageFileSystem::ExNext(Handle handle, FileInfoBlock* fib) {
  Record& record = At(handle);
  if (!IsDirectoryType(record.entry.type) || record.walk == WalkState::Ended) return false;
  if (record.walk == WalkState::Idle) {
    // A directory being walked already (a damaged volume can lead back to one) is not
    // walked a second time.
    if (!walk_chain_.insert(record.entry.key).second) return false;
    record.walk = WalkState::Walking;
  }
  AmigaEntry entry;
  if (!volume_.NextEntry(record.entry, record.cursor, entry)) {
    EndWalk(record);
    return false;
  }
  LONG type = entry.type;
  if (type == ST_USERDIR && walk_chain_.count(entry.key) != 0) type = ST_LINKDIR;  // a loop
  record.delivered = entry;
  record.delivered.type = type;
  record.has_delivered = true;
  FillFib(fib, entry, type, type == ST_FILE ? DataBlocks(entry) : 0);
  return true;
}

bool ImageFileSystem::Info(Handle /*handle*/, InfoData* info) {
  std::memset(info, 0, sizeof *info);
  info->id_BytesPerBlock = ClampLong(volume_.DataBytesPerBlock());
  // The boot blocks are no blocks of the file system, as AmigaOS counts them.
  std::uint64_t reserved = volume_.ReservedBlocks();
  std::uint64_t total = volume_.BlockCount();
  std::uint64_t used = volume_.BlocksUsed();
  info->id_NumBlocks = ClampLong(static_cast<long long>(total > reserved ? total - reserved : 0));
  info->id_NumBlocksUsed = ClampLong(static_cast<long long>(used > reserved ? used - reserved : 0));
  info->id_DiskState = ID_WRITE_PROTECTED;
  info->id_DiskType = static_cast<LONG>(volume_.DosType());
  return true;
}

int ImageFileSystem::DepthOf(const AmigaEntry& entry) {
  // A damaged volume can have parent pointers that go round; they never reach the root
  // within as many steps as the volume has blocks.
  AmigaEntry at = entry;
  std::uint64_t bound = volume_.BlockCount();
  int depth = 0;
  for (std::uint64_t steps = 0; at.type != ST_ROOT; ++steps) {
    if (steps > bound || !Climb(at)) return -1;
    ++depth;
  }
  return depth;
}

FileSystem::Handle ImageFileSystem::Parent(Handle handle) {
  Record& record = At(handle);
  if (record.depth < 0) record.depth = DepthOf(record.entry);
  if (record.depth <= 0) return 0;  // the root, or parents that never reach it
  AmigaEntry parent = record.entry;
  if (!Climb(parent)) return 0;
  int depth = record.depth - 1;
  Handle made = NewRecord(parent);
  At(made).depth = depth;
  return made;
}

FileSystem::Handle ImageFileSystem::CreateDir(Handle dir, std::string_view name) {
  // An image is served read-only; what exists already is told apart, as for a host folder.
  if (Handle existing = Locate(dir, {name})) {
    Release(existing);
    return Fail(ERROR_OBJECT_EXISTS);
  }
  return Fail(ERROR_DISK_WRITE_PROTECTED);
}

ObjectKey ImageFileSystem::KeyOf(Handle handle) {
  return {&volume_, 0, At(handle).entry.key};
}
