// Locks, Examine, Info, Parent and CreateDir over host objects. A lock on what a walk
// delivered costs no system call for a file and at most one open for a directory.
#include "host/folders/host_folder_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>  // the errno values that a failed call gives, to tell them apart
#include <cstring>
#include <string>

#include "host/amiga/fib_values.h"
#include "host/faults.h"
#include "host/sys/dir_calls.h"
#include "host/sys/fd_io.h"

namespace {

// The unit statvfs counts blocks in: f_frsize, or f_bsize where a file system leaves
// f_frsize 0.
unsigned long FragmentSize(const struct statvfs& info) {
  return info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
}

// Opens the folder that holds the object open at fd, found through the object's path as
// the kernel tells it; -1 when that path cannot be told in full.
int OpenFolderOf(int fd, bool& readable) {
  std::string path;
  if (!PathOfDescriptor(fd, path)) return -1;
  path.erase(std::max<std::size_t>(path.rfind('/'), 1));  // "/" keeps itself
  return OpenDirectoryAt(AT_FDCWD, path.c_str(), 0, readable);
}

}  // namespace

HostPlace& HostPlace::operator=(HostPlace&& other) noexcept {
  if (this != &other) {
    Close();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    leaf_ = std::move(other.leaf_);
    root_fd_ = std::exchange(other.root_fd_, -1);
    path_ = std::move(other.path_);
    links_out_ = other.links_out_;
  }
  return *this;
}

void HostPlace::Close() {
  if (owned_ && dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  owned_ = false;
  if (root_fd_ >= 0) close(root_fd_);
  root_fd_ = -1;
}

void HostPlace::SetBeneath(int root_fd, std::string path, LinksOut links_out) {
  if (root_fd_ >= 0) close(root_fd_);
  root_fd_ = root_fd;
  path_ = std::move(path);
  links_out_ = links_out;
}

int HostPlace::Open(int flags, int& error) const {
  if (root_fd_ >= 0) return OpenBeneath(root_fd_, path_, flags, links_out_, error);
  return OpenAt(dir_fd_, leaf_.c_str(), flags, error);
}

int HostPlace::OpenEntry(const std::string& name, int flags, int& error) const {
  if (root_fd_ >= 0) return OpenBeneath(root_fd_, path_ + "/" + name, flags, links_out_, error);
  return OpenAt(dir_fd_, (leaf_ + "/" + name).c_str(), flags, error);
}

void HostFolderFileSystem::Record::Clear() {
  released = readable = exclusive = is_root = false;
  walk = WalkState::Idle;
  file_type = 0;
  fd = -1;
  parent = 0;
  holders = 0;
  reopenable = given_up = shared_with_helpers = may_give_up = false;
  host_name.clear();
  older = newer = 0;
  bytes_per_block = 0;
  st = ObjectStat{};
  reader = 0;
  fetch = nullptr;
  next_name = nullptr;
  next_name_length = 0;
  next_shown = nullptr;
  next_shown_length = 0;
  next_type = 0;
  name_length = 0;
  name[0] = '\0';
  protection = 0;
  comment[0] = '\0';
}

HostFolderFileSystem::HostFolderFileSystem(std::string root, HostObjects& shared, bool private_root,
                                           bool write_protected, FolderView view)
    : root_(std::move(root)),
      shared_(shared),
      private_root_(private_root),
      write_protected_(write_protected),
      view_(view) {}

HostFolderFileSystem::~HostFolderFileSystem() {
  records_.ForEach([this](Handle, Record& record) {
    if (record.walk == WalkState::Walking) EndWalk(record);
  });
  records_.ForEach([this](Handle handle, Record& record) {
    if (record.fetch != nullptr) shared_.Forget(record.fetch);
    CloseDescriptor(handle);  // after the listings asked for through it
  });
}

int HostFolderFileSystem::DescriptorFor(Handle handle) {
  const Record& record = At(handle);
  if (record.fd >= 0) return record.fd;
  if (record.given_up) return Reopen(handle);
  return record.parent != 0 ? DescriptorFor(record.parent) : -1;
}

int HostFolderFileSystem::DirFdOf(Handle from) {
  // A lock whose directory is out of reach names nothing: never the working directory.
  return from == 0 ? AT_FDCWD : DescriptorFor(from);
}

std::int32_t HostFolderFileSystem::BytesPerBlock(dev_t dev, int fd) {
  for (const auto& [known, size] : shared_.block_sizes)
    if (known == dev) return size;
  struct statvfs info {};
  if (fd < 0 || fstatvfs(fd, &info) != 0) return 0;
  std::int32_t bytes = ClampLong(static_cast<long long>(FragmentSize(info)));
  shared_.block_sizes.emplace_back(dev, bytes);
  return bytes;
}

bool HostFolderFileSystem::IsVolumeRoot(const ObjectStat& st, int fd) {
  shared_.volume_ids.resize(shared_.volume_roots.size());
  for (std::size_t i = 0; i < shared_.volume_roots.size(); ++i) {
    auto& id = shared_.volume_ids[i];
    // A root that is missing is looked for again: RAM:'s is made at its first use.
    struct stat root {};
    if (id.second == 0 && stat(shared_.volume_roots[i].c_str(), &root) == 0)
      id = {root.st_dev, root.st_ino};
    if (id == std::make_pair(st.dev, st.ino) && st.ino != 0) return true;
  }
  // A mount point, and "/", whose parent is itself.
  struct stat parent {};
  if (fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return parent.st_dev != st.dev || parent.st_ino == st.ino;
}

FileSystem::Handle HostFolderFileSystem::FinishLock(Handle handle) {
  Record& record = At(handle);
  for (const auto& held : shared_.exclusive) {
    if (held == std::make_pair(record.st.dev, record.st.ino)) {
      Drop(handle);  // another lock holds the object exclusively
      return Fail(ERROR_OBJECT_IN_USE);
    }
  }
  return handle;
}

void HostFolderFileSystem::Drop(Handle handle) {
  while (handle != 0) {
    Record& record = At(handle);
    if (record.walk == WalkState::Walking) EndWalk(record);
    if (record.fetch != nullptr) shared_.Forget(record.fetch);
    ReopenParentThrough(handle);
    CloseDescriptor(handle);
    if (record.exclusive) {
      auto& exclusive = shared_.exclusive;
      auto held = std::find(exclusive.begin(), exclusive.end(),
                            std::make_pair(record.st.dev, record.st.ino));
      if (held != exclusive.end()) exclusive.erase(held);
    }
    Handle parent = record.parent;
    records_.Release(handle);
    handle = 0;
    if (parent != 0) {
      Record& above = At(parent);
      if (--above.holders == 0 && above.released) handle = parent;
    }
  }
}

FileSystem::Handle HostFolderFileSystem::Locate(Handle from,
                                                const std::vector<std::string_view>& components) {
  HostPlace place;
  if (!Place(from, components, place)) return 0;
  std::string_view name = components.empty() ? std::string_view() : components.back();
  Handle handle = LockPlace(place, name);
  if (handle != 0 && view_ != FolderView::Host && !place.IsSelf())
    ReadMetadata(place.dir_fd(), place.leaf(), At(handle));
  return handle;
}

FileSystem::Handle HostFolderFileSystem::LocateHostPath(Handle from, const char* path) {
  HostPlace place = PlaceHostPath(from, path);
  std::string_view name = path;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return LockPlace(place, name);
}

bool HostFolderFileSystem::LocateDelivered(Handle dir_handle, const char* name, Handle& handle) {
  Record& dir = At(dir_handle);
  if (dir.next_name == nullptr || std::strncmp(name, dir.next_shown, dir.next_shown_length) != 0 ||
      name[dir.next_shown_length] != '\0')
    return false;
  // The host's spelling, which differs from name in an emulator's view.
  const char* host_name = dir.next_name;
  const DirReader::ShownEntry* shown = view_ != FolderView::Host ? LastShown(dir) : nullptr;
  Prefetcher::Dir* fetch = nullptr;
  if (dir.reader != 0) fetch = std::exchange(readers_[dir.reader].delivered, nullptr);
  const ObjectStat st = dir.next_st;
  const bool is_root = dir.next_type == ST_ROOT;
  const std::int32_t dir_block_size = dir.bytes_per_block;
  const dev_t dir_dev = dir.st.dev;
  const std::size_t name_length = dir.next_shown_length;
  const LONG walk_type = dir.next_type;
  handle = 0;
  int fd = -1;
  bool readable = false;
  bool adopted = false;
  if (S_ISDIR(st.mode) && !OpenDelivered(dir_handle, host_name, fetch, fd, readable, adopted))
    return true;
  Handle made = records_.Add();  // may move records_: no references past this point
  Record& record = At(made);
  record.fd = fd;
  record.readable = readable;
  record.st = st;
  record.is_root = is_root;
  record.fetch = fetch;
  record.shared_with_helpers = fetch != nullptr && fd >= 0;
  if (fetch != nullptr && fd >= 0 && !adopted) shared_.Prefetch()->Lend(fetch, fd);
  if (S_ISREG(st.mode)) record.file_type = walk_type;  // the first name met stays the file
  // A directory that can be walked is found again by its name when it gives up its
  // descriptor; anything else without a descriptor is looked at through its directory's.
  record.reopenable = S_ISDIR(st.mode) && readable;
  if (fd < 0 || record.reopenable) {
    record.parent = dir_handle;
    ++At(dir_handle).holders;
  }
  record.bytes_per_block = st.dev == dir_dev ? dir_block_size : BytesPerBlock(st.dev, fd);
  record.SetName(name, name_length);
  if (shown != nullptr) {
    record.SetMetadata(shown->protection, shown->comment);
    if (shown->host_name != record.name) record.host_name = shown->host_name;
  }
  if (record.reopenable) {
    CountDescriptor(made);
    KeepWithinBudget(made);
  }
  handle = FinishLock(made);
  return true;
}

bool HostFolderFileSystem::OpenDelivered(Handle dir_handle, const char* name,
                                         Prefetcher::Dir*& fetch, int& fd, bool& readable,
                                         bool& adopted) {
  // Short of descriptors, the walk reads the directory itself (see StartFetch).
  if (fetch != nullptr && shared_.WalksShortOfDescriptors()) {
    shared_.Forget(fetch);
    fetch = nullptr;
  }
  if (fetch != nullptr) {
    // A helper that read the directory opened it as the walk would have.
    fd = shared_.Prefetch()->Adopt(fetch);
    adopted = readable = fd >= 0;
    if (adopted) return true;
  }
  // O_NOFOLLOW: the entry must still be the directory that ExNext saw.
  int error = 0;
  const int dir_fd = DescriptorFor(dir_handle);
  if (dir_fd >= 0) fd = OpenDirectoryForLock(dir_fd, name, O_NOFOLLOW, readable, error, dir_handle);
  if (fd >= 0) return true;
  Fail(dir_fd >= 0 ? FaultOfErrno(error) : ERROR_OBJECT_NOT_FOUND);
  if (fetch != nullptr) shared_.Forget(fetch);
  return false;
}

int HostFolderFileSystem::OpenDirectoryForLock(int dir_fd, const char* name, int extra_flags,
                                               bool& readable, int& error, Handle keep) {
  int fd = OpenDirectoryAt(dir_fd, name, extra_flags, readable, error);
  // The helpers' descriptors must not make a lock fail that the walk alone would get.
  if (fd < 0 && error == EMFILE && shared_.GiveBackDescriptors())
    fd = OpenDirectoryAt(dir_fd, name, extra_flags, readable, error);
  // Nor may what the process opened besides: the walks' own directories make room.
  while (fd < 0 && error == EMFILE && keep != 0 && GiveUpOldest(keep))
    fd = OpenDirectoryAt(dir_fd, name, extra_flags, readable, error);
  return fd;
}

FileSystem::Handle HostFolderFileSystem::LockPlace(const HostPlace& place,
                                                   std::string_view display_name) {
  if (place.dir_fd() < 0 && place.dir_fd() != AT_FDCWD) return Fail(ERROR_OBJECT_NOT_FOUND);
  bool readable = false;
  int error = 0;
  int fd = OpenDirectoryForLock(place.dir_fd(), place.leaf().c_str(), 0, readable, error, 0);
  if (fd < 0 && error == ENOTDIR) fd = OpenPathAt(place.dir_fd(), place.leaf().c_str(), error);
  if (fd < 0) return Fail(FaultOfErrno(error));
  return LockDescriptor(fd, readable, display_name);
}

FileSystem::Handle HostFolderFileSystem::LockDescriptor(int fd, bool readable,
                                                        std::string_view name) {
  if (fd < 0) return Fail(ERROR_OBJECT_NOT_FOUND);
  struct stat host {};
  int error = 0;
  if (!StatDescriptor(fd, host, error)) {
    LONG fault = FaultOfErrno(error);
    close(fd);
    return Fail(fault);
  }
  Handle handle = records_.Add();
  Record& record = At(handle);
  record.fd = fd;
  record.readable = readable;
  record.st = HostStat::From(host);
  if (S_ISDIR(host.st_mode)) record.is_root = IsVolumeRoot(record.st, fd);
  record.bytes_per_block = BytesPerBlock(host.st_dev, fd);
  record.SetName(name.data(), name.size());
  return FinishLock(handle);
}

void HostFolderFileSystem::Release(Handle handle) {
  Record& record = At(handle);
  if (record.walk == WalkState::Walking) EndWalk(record);
  record.released = true;
  if (record.holders == 0) Drop(handle);
}

void HostFolderFileSystem::FillFib(FileInfoBlock* fib, const char* name, std::size_t name_length,
                                   LONG type, const ObjectStat& st, std::int32_t bytes_per_block) {
  fib->fib_DirEntryType = type;
  fib->fib_EntryType = type;
  if (name_length > NAME_MAX) name_length = NAME_MAX;
  std::memcpy(fib->fib_FileName, name, name_length);
  fib->fib_FileName[name_length] = '\0';
  bool has_data = S_ISREG(st.mode) || S_ISDIR(st.mode) || S_ISFIFO(st.mode);
  std::int64_t size = has_data ? static_cast<std::int64_t>(st.size) : 0;
  // A later name of a file has no data blocks of its own: they are counted with the first.
  std::int64_t blocks = 0;
  if (S_ISREG(st.mode) && type != ST_LINKFILE) blocks = BlocksFor(size, bytes_per_block);
  fib->fib_Size = ClampLong(size);
  fib->fib_NumBlocks = ClampLong(blocks);
  fib->fib_Size64 = size;
  fib->fib_NumBlocks64 = blocks;
  fib->fib_Date = ToDateStamp(st.mtime);
}

bool HostFolderFileSystem::Examine(Handle handle, FileInfoBlock* fib) {
  Record& record = At(handle);
  // Examine starts a walk of a directory afresh.
  if (record.walk == WalkState::Walking) EndWalk(record);
  if (record.walk == WalkState::Ended) {
    // The walk reads the directory's descriptor from its start again: no helper may be
    // reading through it for the listing of the walk that ended.
    shared_.FinishNow();
    // One that gave its descriptor up reads through a new one, from the start.
    if (record.readable && !record.given_up && lseek(record.fd, 0, SEEK_SET) != 0) return false;
    record.walk = WalkState::Idle;
  }
  const ObjectStat& st = record.st;
  LONG type = ST_FILE;
  if (S_ISDIR(st.mode)) {
    type = record.is_root ? ST_ROOT : ST_USERDIR;
  } else if (S_ISFIFO(st.mode)) {
    type = ST_PIPEFILE;
  } else if (S_ISREG(st.mode)) {
    // A file of several names is the file at the first name examined or delivered in the
    // run and a link at every later one, so that its data counts once.
    if (record.file_type == 0)
      record.file_type =
          st.nlink > 1 && !shared_.linked_files.Insert(st.dev, st.ino) ? ST_LINKFILE : ST_FILE;
    type = record.file_type;
  }
  FillFib(fib, record.name, record.name_length, type, st, record.bytes_per_block);
  if (view_ != FolderView::Host) {
    fib->fib_Protection = static_cast<LONG>(record.protection);
    std::memcpy(fib->fib_Comment, record.comment, sizeof fib->fib_Comment);
  }
  return true;
}

bool HostFolderFileSystem::Info(Handle handle, InfoData* info) {
  struct statvfs host {};
  int fd = DescriptorFor(handle);
  if (fd < 0 || fstatvfs(fd, &host) != 0) return false;
  std::memset(info, 0, sizeof *info);
  info->id_BytesPerBlock = ClampLong(static_cast<long long>(FragmentSize(host)));
  info->id_NumBlocks = ClampLong(static_cast<long long>(host.f_blocks));
  info->id_NumBlocksUsed = ClampLong(static_cast<long long>(host.f_blocks - host.f_bfree));
  bool read_only = write_protected_ || (host.f_flag & ST_RDONLY) != 0;
  info->id_DiskState = read_only ? ID_WRITE_PROTECTED : ID_VALIDATED;
  info->id_DiskType = ID_DOS_DISK;
  return true;
}

FileSystem::Handle HostFolderFileSystem::Parent(Handle handle) {
  const Record& record = At(handle);
  bool readable = false;
  int fd = -1;
  if (S_ISDIR(record.st.mode)) {
    if (record.is_root) return 0;
    const int dir_fd = DescriptorFor(handle);
    if (dir_fd >= 0) fd = OpenDirectoryAt(dir_fd, "..", 0, readable);
  } else if (record.fd >= 0) {
    // A file locked by name: its folder is found through the descriptor, so that a
    // soft link given by name leads to its target's folder.
    fd = OpenFolderOf(record.fd, readable);
  } else {
    const int dir_fd = DescriptorFor(handle);
    if (dir_fd >= 0) fd = OpenDirectoryAt(dir_fd, ".", 0, readable);
  }
  return LockDescriptor(fd, readable, "");
}

FileSystem::Handle HostFolderFileSystem::CreateDir(Handle dir, std::string_view name) {
  HostPlace place;
  std::vector<std::string_view> components{name};
  if (!Place(dir, components, place, true)) return 0;
  return CreateDirAt(place, name);
}

FileSystem::Handle HostFolderFileSystem::CreateDirAt(const HostPlace& place,
                                                     std::string_view name) {
  if (place.IsSelf()) return Fail(ERROR_OBJECT_EXISTS);
  if (write_protected_) {
    // A directory that is there already is no fault, as on a write-protected disk.
    struct stat st {};
    bool exists = fstatat(place.dir_fd(), place.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return Fail(exists ? ERROR_OBJECT_EXISTS : ERROR_DISK_WRITE_PROTECTED);
  }
  int error = 0;
  if (!MakeDirectoryAt(place.dir_fd(), place.leaf().c_str(), 0777, error))
    return Fail(FaultOfErrno(error));
  Handle handle = LockPlace(place, name);
  if (handle != 0) {
    Record& record = At(handle);
    record.exclusive = true;
    shared_.exclusive.emplace_back(record.st.dev, record.st.ino);
  }
  return handle;
}

ObjectKey HostFolderFileSystem::KeyOf(Handle handle) {
  const Record& record = At(handle);
  return {&shared_, static_cast<std::uint64_t>(record.st.dev),
          static_cast<std::uint64_t>(record.st.ino)};
}
