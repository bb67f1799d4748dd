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

FileSystem::Handle ImageFileSystem::NewRecord(const VolumeEntry& entry) {
  Handle handle = records_.Add();
  records_[handle].entry = entry;
  return handle;
}

bool ImageFileSystem::Climb(VolumeEntry& at) {
  VolumeEntry parent;
  if (!volume_.ParentOf(at, parent) || !IsDirectoryType(parent.type)) return false;
  at = parent;
  return true;
}

bool ImageFileSystem::FollowSoftLink(const VolumeEntry& link, VolumeEntry& dir, int& hops) {
  std::string target;
  if (++hops > MaxSoftLinkHops || !volume_.ReadSoftLink(link, target)) return false;
  std::string_view rest = target;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    // An absolute target leads somewhere only when it names this volume; ":path" starts
    // at the root of the volume that holds the link.
    std::string_view volume = rest.substr(0, colon);
    if (!volume.empty() && !volume_.SameName(volume, volume_.VolumeName())) return false;
    if (!volume_.Root(dir)) return false;
    rest.remove_prefix(colon + 1);
  }
  return Walk(dir, SplitComponents(rest), hops);
}

bool ImageFileSystem::Step(VolumeEntry& dir, std::string_view component, int& hops) {
  VolumeEntry found;
  if (!IsDirectoryType(dir.type) || !volume_.FindEntry(dir, component, found)) return false;
  if (found.type == ST_SOFTLINK) return FollowSoftLink(found, dir, hops);
  VolumeEntry object;
  if (!volume_.FollowLink(found, object)) return false;
  dir = object;
  return true;
}

bool ImageFileSystem::Walk(VolumeEntry& at, const std::vector<std::string_view>& components,
                           int& hops) {
  for (std::string_view component : components) {
    if (component.empty() ? !Climb(at) : !Step(at, component, hops)) return false;
  }
  return true;
}

FileSystem::Handle ImageFileSystem::Locate(Handle from,
                                           const std::vector<std::string_view>& components) {
  VolumeEntry at;
  if (from != 0) {
    at = records_[from].entry;
  } else if (!volume_.Root(at)) {
    return Fail(ERROR_NOT_A_DOS_DISK);
  }
  int hops = 0;
  // A walk that has followed more links than it may ends at once, so a count past the
  // bound says that the name leads round in a loop of links (or a chain too long).
  if (!Walk(at, components, hops))
    return Fail(hops > MaxSoftLinkHops ? ERROR_TOO_MANY_LEVELS : ERROR_OBJECT_NOT_FOUND);
  return NewRecord(at);
}

bool ImageFileSystem::LocateDelivered(Handle dir_handle, const char* name, Handle& handle) {
  const Record& dir = records_[dir_handle];
  if (!dir.has_delivered || IsLinkType(dir.delivered.type) ||
      std::string_view(name) != dir.delivered.Name())
    return false;
  VolumeEntry entry = dir.delivered;  // NewRecord may move the records
  handle = NewRecord(entry);
  return true;
}

void ImageFileSystem::Release(Handle handle) {
  Record& record = records_[handle];
  if (record.walk == WalkState::Walking) EndWalk(record);
  records_.Release(handle);
}

void ImageFileSystem::FillFib(FileInfoBlock* fib, const VolumeEntry& entry, LONG type) {
  fib->fib_DirEntryType = type;
  fib->fib_EntryType = type;
  std::size_t length = std::min<std::size_t>(entry.name_length, NAME_MAX);
  std::memcpy(fib->fib_FileName, entry.name, length);
  fib->fib_FileName[length] = '\0';
  fib->fib_Protection = static_cast<LONG>(entry.protection);
  auto size = static_cast<std::int64_t>(entry.size_bytes);
  std::int64_t data_blocks = entry.num_blocks;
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
  Record& record = records_[handle];
  // Examine starts a walk of a directory afresh.
  if (record.walk == WalkState::Walking) EndWalk(record);
  record.walk = WalkState::Idle;
  record.cursor.reset();
  const VolumeEntry& entry = record.entry;
  VolumeEntry named = entry;
  if (entry.type == ST_ROOT) {
    // The root's name is the volume's.
    const std::string& volume_name = volume_.VolumeName();
    named.name_length =
        static_cast<std::uint8_t>(std::min<std::size_t>(volume_name.size(), sizeof named.name - 1));
    std::memcpy(named.name, volume_name.data(), named.name_length);
    named.name[named.name_length] = '\0';
  }
  FillFib(fib, named, entry.type);
  return true;
}

void ImageFileSystem::EndWalk(Record& dir) {
  walk_chain_.erase(dir.entry.id);
  dir.walk = WalkState::Ended;
  dir.has_delivered = false;
  dir.cursor.reset();
}

bool ImageFileSystem::ExNext(Handle handle, FileInfoBlock* fib) {
  Record& record = records_[handle];
  if (!IsDirectoryType(record.entry.type) || record.walk == WalkState::Ended) return false;
  if (record.walk == WalkState::Idle) {
    // A directory being walked already (a damaged volume can lead back to one) is not
    // walked a second time.
    if (!walk_chain_.insert(record.entry.id).second) return false;
    record.walk = WalkState::Walking;
    record.cursor = volume_.ListDirectory(record.entry);
  }
  VolumeEntry entry;
  if (!record.cursor->Next(entry)) {
    EndWalk(record);
    return false;
  }
  LONG type = entry.type;
  if (type == ST_USERDIR && walk_chain_.count(entry.id) != 0) type = ST_LINKDIR;  // a loop
  record.delivered = entry;
  record.delivered.type = type;
  record.has_delivered = true;
  FillFib(fib, entry, type);
  return true;
}

bool ImageFileSystem::Info(Handle /*handle*/, InfoData* info) {
  std::memset(info, 0, sizeof *info);
  VolumeFigures figures = volume_.Figures();
  info->id_BytesPerBlock = ClampLong(figures.bytes_per_block);
  info->id_NumBlocks = ClampLong(static_cast<long long>(figures.blocks));
  info->id_NumBlocksUsed = ClampLong(static_cast<long long>(figures.blocks_used));
  info->id_DiskState = ID_WRITE_PROTECTED;
  info->id_DiskType = static_cast<LONG>(figures.disk_type);
  return true;
}

int ImageFileSystem::DepthOf(const VolumeEntry& entry) {
  // A damaged volume can have parents that go round; they never reach the root within as
  // many steps as the volume has blocks.
  VolumeEntry at = entry;
  std::uint64_t bound = volume_.BlockCount();
  int depth = 0;
  for (std::uint64_t steps = 0; at.type != ST_ROOT; ++steps) {
    if (steps > bound || !Climb(at)) return -1;
    ++depth;
  }
  return depth;
}

FileSystem::Handle ImageFileSystem::Parent(Handle handle) {
  Record& record = records_[handle];
  if (record.depth < 0) record.depth = DepthOf(record.entry);
  if (record.depth <= 0) return 0;  // the root, or parents that never reach it
  VolumeEntry parent = record.entry;
  if (!Climb(parent)) return 0;
  int depth = record.depth - 1;
  Handle made = NewRecord(parent);
  records_[made].depth = depth;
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
  return {&volume_, 0, records_[handle].entry.id};
}
