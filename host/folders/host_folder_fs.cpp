// Locks, Examine and ExNext over host directories. A walk costs one open and its
// getdents reads for each directory and at most one stat-family call for each entry.
#include "host/folders/host_folder_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/amiga/fib_values.h"
#include "host/break_signal.h"
#include "host/faults.h"
#include "host/sys/fd_io.h"

namespace {

// The file type of a device or socket entry, which the walk counts without a stat.
mode_t DeviceMode(unsigned char d_type) {
  return d_type == DT_SOCK ? S_IFSOCK : d_type == DT_CHR ? S_IFCHR : S_IFBLK;
}

// Opens the folder that holds the object open at fd, found through the object's path as
// the kernel tells it; -1 when that path cannot be told in full.
int OpenFolderOf(int fd, bool& readable) {
  std::string path;
  if (!PathOfDescriptor(fd, path)) return -1;
  path.erase(std::max<std::size_t>(path.rfind('/'), 1));  // "/" keeps itself
  return OpenDirectoryAt(AT_FDCWD, path.c_str(), 0, readable);
}

// Fetched entries the helpers may hold ahead of the walk.
constexpr std::size_t PrefetchWindowEntries = 64 * 1024;

// The descriptors the helpers may hold at once: one for each listing read ahead of the
// walk, which locks the directory with it, but never more than half of those the process
// has left.
constexpr long long MaxPrefetchDescriptors = 4096;

int PrefetchDescriptors() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  int lowest_free = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (lowest_free < 0) return 0;
  close(lowest_free);
  long long left = static_cast<long long>(limit.rlim_cur) - lowest_free;
  return static_cast<int>(std::clamp<long long>(left / 2, 0, MaxPrefetchDescriptors));
}

}  // namespace

HostObjects::HostObjects(std::vector<std::string> roots)
    : volume_roots(std::move(roots)), scratch(new char[ScratchSize]) {}

Prefetcher* HostObjects::Prefetch() {
  if (threads_ == 0) {
    threads_ = PrefetchThreads();
    if (threads_ > 1) {
      int helpers = threads_ - 1;
      prefetcher_ =
          std::make_unique<Prefetcher>(helpers, PrefetchWindowEntries, PrefetchDescriptors());
    }
  }
  return prefetcher_.get();
}

HostObjects::~HostObjects() {
  FinishNow();
}

bool HostObjects::GiveBackDescriptors() {
  if (prefetcher_ == nullptr) return false;
  prefetcher_->GiveBackDescriptors(finished_);
  return true;
}

// Closing a descriptor and forgetting a listing cost the walk more than most of what it
// does for a directory, a system call and the shared lock: the helpers do them in batches,
// in the order they were asked for.
void HostObjects::Close(int fd) {
  if (prefetcher_ == nullptr) {
    close(fd);
    return;
  }
  Finish({nullptr, fd});
}

void HostObjects::FinishNow() {
  if (prefetcher_ != nullptr) prefetcher_->Finish(finished_);
}

void HostObjects::Forget(Prefetcher::Dir* dir) {
  Finish({dir, -1});
}

void HostObjects::Finish(Prefetcher::Finished finished) {
  finished_.push_back(finished);
  if (finished_.size() >= FinishBatch) prefetcher_->FinishLater(finished_);
}

HostPlace& HostPlace::operator=(HostPlace&& other) noexcept {
  if (this != &other) {
    Close();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    owned_ = std::exchange(other.owned_, false);
    leaf_ = std::move(other.leaf_);
  }
  return *this;
}

void HostPlace::Close() {
  if (owned_ && dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
  owned_ = false;
}

void HostFolderFileSystem::Record::Clear() {
  in_use = released = readable = exclusive = is_root = false;
  walk = WalkState::Idle;
  file_type = 0;
  fd = -1;
  parent = 0;
  holders = 0;
  bytes_per_block = 0;
  st = ObjectStat{};
  reader = -1;
  fetch = nullptr;
  next_name = nullptr;
  next_name_length = 0;
  next_type = 0;
  name_length = 0;
  name[0] = '\0';
}

HostFolderFileSystem::HostFolderFileSystem(std::string root, HostObjects& shared, bool private_root,
                                           bool write_protected)
    : root_(std::move(root)),
      shared_(shared),
      private_root_(private_root),
      write_protected_(write_protected) {}

HostFolderFileSystem::~HostFolderFileSystem() {
  for (Record& record : records_)
    if (record.in_use && record.walk == WalkState::Walking) EndWalk(record);
  for (Record& record : records_) {
    if (!record.in_use) continue;
    if (record.fetch != nullptr) shared_.Forget(record.fetch);
    if (record.fd >= 0) shared_.Close(record.fd);  // after the listings asked for through it
  }
}

FileSystem::Handle HostFolderFileSystem::NewRecord() {
  Handle handle;
  if (!free_records_.empty()) {
    handle = free_records_.back();
    free_records_.pop_back();
    At(handle).Clear();
  } else {
    records_.emplace_back();
    handle = static_cast<Handle>(records_.size());
  }
  At(handle).in_use = true;
  return handle;
}

int HostFolderFileSystem::DirFdOfRecord(const Record& record) {
  if (record.fd >= 0) return record.fd;
  return record.parent != 0 ? At(record.parent).fd : -1;
}

int HostFolderFileSystem::DirFdOf(Handle from) {
  if (from == 0) return AT_FDCWD;
  int fd = DirFdOfRecord(At(from));
  return fd >= 0 ? fd : AT_FDCWD;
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
    if (record.fd >= 0) shared_.Close(record.fd);
    if (record.exclusive) {
      auto& exclusive = shared_.exclusive;
      auto held = std::find(exclusive.begin(), exclusive.end(),
                            std::make_pair(record.st.dev, record.st.ino));
      if (held != exclusive.end()) exclusive.erase(held);
    }
    Handle parent = record.parent;
    record.Clear();
    free_records_.push_back(handle);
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
  return LockPlace(place, name);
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
  if (dir.next_name == nullptr || std::strncmp(name, dir.next_name, dir.next_name_length) != 0 ||
      name[dir.next_name_length] != '\0')
    return false;
  Prefetcher::Dir* fetch = nullptr;
  if (dir.reader >= 0)
    fetch = std::exchange(readers_[static_cast<std::size_t>(dir.reader)]->delivered, nullptr);
  const ObjectStat st = dir.next_st;
  const bool is_root = dir.next_type == ST_ROOT;
  const int dir_fd = dir.fd;
  const std::int32_t dir_block_size = dir.bytes_per_block;
  const dev_t dir_dev = dir.st.dev;
  const std::size_t name_length = dir.next_name_length;
  const LONG walk_type = dir.next_type;

  handle = 0;
  int fd = -1;
  bool readable = false;
  bool adopted = false;
  if (S_ISDIR(st.mode) && fetch != nullptr) {
    // A helper that read the directory opened it as the walk would have.
    fd = shared_.Prefetch()->Adopt(fetch);
    adopted = readable = fd >= 0;
  }
  if (S_ISDIR(st.mode) && fd < 0) {
    // O_NOFOLLOW: the entry must still be the directory that ExNext saw.
    fd = OpenDirectoryForLock(dir_fd, name, O_NOFOLLOW, readable);
    if (fd < 0) {
      Fail(FaultOfErrno(errno));
      if (fetch != nullptr) shared_.Forget(fetch);
      return true;
    }
  }
  Handle made = NewRecord();  // may move records_: no references past this point
  Record& record = At(made);
  record.fd = fd;
  record.readable = readable;
  record.st = st;
  record.is_root = is_root;
  record.fetch = fetch;
  if (fetch != nullptr && fd >= 0 && !adopted) shared_.Prefetch()->Lend(fetch, fd);
  if (S_ISREG(st.mode)) record.file_type = walk_type;  // the first name met stays the file
  if (fd < 0) {
    record.parent = dir_handle;
    ++At(dir_handle).holders;
  }
  record.bytes_per_block = st.dev == dir_dev ? dir_block_size : BytesPerBlock(st.dev, fd);
  record.SetName(name, name_length);
  handle = FinishLock(made);
  return true;
}

int HostFolderFileSystem::OpenDirectoryForLock(int dir_fd, const char* name, int extra_flags,
                                               bool& readable) {
  int fd = OpenDirectoryAt(dir_fd, name, extra_flags, readable);
  // The helpers' descriptors must not make a lock fail that the walk alone would get.
  if (fd < 0 && errno == EMFILE && shared_.GiveBackDescriptors())
    fd = OpenDirectoryAt(dir_fd, name, extra_flags, readable);
  return fd;
}

FileSystem::Handle HostFolderFileSystem::LockPlace(const HostPlace& place,
                                                   std::string_view display_name) {
  if (place.dir_fd() < 0 && place.dir_fd() != AT_FDCWD) return Fail(ERROR_OBJECT_NOT_FOUND);
  bool readable = false;
  int fd = OpenDirectoryForLock(place.dir_fd(), place.leaf().c_str(), 0, readable);
  if (fd < 0 && errno == ENOTDIR)
    fd = openat(place.dir_fd(), place.leaf().c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return Fail(FaultOfErrno(errno));
  return LockDescriptor(fd, readable, display_name);
}

FileSystem::Handle HostFolderFileSystem::LockDescriptor(int fd, bool readable,
                                                        std::string_view name) {
  if (fd < 0) return Fail(ERROR_OBJECT_NOT_FOUND);
  struct stat host {};
  if (fstat(fd, &host) != 0) {
    LONG fault = FaultOfErrno(errno);
    close(fd);
    return Fail(fault);
  }
  Handle handle = NewRecord();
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
    if (record.readable && lseek(record.fd, 0, SEEK_SET) != 0) return false;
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
  return true;
}

void HostFolderFileSystem::EndWalk(Record& dir) {
  shared_.walk_chain.Erase(dir.st.dev, dir.st.ino);
  if (dir.reader >= 0) {
    DirReader& reader = *readers_[static_cast<std::size_t>(dir.reader)];
    ForgetChildren(reader, UINT32_MAX);
    if (reader.delivered != nullptr) shared_.Forget(reader.delivered);
    reader.delivered = nullptr;
    reader.fetch = nullptr;
    reader.index = 0;
    reader.data.clear();
    reader.pos = 0;
    reader.at_end = false;
    free_readers_.push_back(dir.reader);
  }
  // The listing was for one walk: a walk started afresh by Examine reads anew.
  if (dir.fetch != nullptr) shared_.Forget(dir.fetch);
  dir.fetch = nullptr;
  dir.reader = -1;
  dir.walk = WalkState::Ended;
  dir.next_name = nullptr;
}

LONG HostFolderFileSystem::ClassifyWalkEntry(Record& dir, const char* name, unsigned char d_type,
                                             ObjectStat& st) {
  switch (d_type) {
    case DT_LNK:
      return ST_SOFTLINK;  // never followed, whatever it points to
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      st.dev = dir.st.dev;
      st.mode = DeviceMode(d_type);
      return ST_FILE;
    default:
      break;
  }
  struct stat host;                                                      // filled by the call
  if (fstatat(dir.fd, name, &host, AT_SYMLINK_NOFOLLOW) != 0) return 0;  // gone meanwhile
  st = HostStat::From(host);
  return ClassifyStat(dir, st);
}

LONG HostFolderFileSystem::ClassifyStat(const Record& dir, const ObjectStat& st) {
  if (S_ISLNK(st.mode)) return ST_SOFTLINK;
  if (S_ISDIR(st.mode)) {
    if (shared_.walk_chain.Contains(st.dev, st.ino)) return ST_LINKDIR;  // a loop
    return st.dev != dir.st.dev ? ST_ROOT : ST_USERDIR;
  }
  if (S_ISREG(st.mode)) {
    if (st.nlink > 1 && !shared_.linked_files.Insert(st.dev, st.ino)) return ST_LINKFILE;
    return ST_FILE;
  }
  return S_ISFIFO(st.mode) ? ST_PIPEFILE : ST_FILE;
}

void HostFolderFileSystem::Deliver(Record& dir, FileInfoBlock* fib, const char* name,
                                   std::size_t length, LONG type, const ObjectStat& st) {
  dir.next_name = type == ST_SOFTLINK ? nullptr : name;
  dir.next_name_length = length;
  dir.next_type = type;
  dir.next_st = st;
  FillFib(fib, name, length, type, st, dir.bytes_per_block);
}

void HostFolderFileSystem::ForgetChildren(DirReader& reader, std::uint32_t below) {
  while (reader.HasChild() && reader.FirstChild().first < below) {
    shared_.Forget(reader.FirstChild().second);
    reader.PopChild();
  }
}

void HostFolderFileSystem::AskForDirectories(Record& dir, DirReader& reader) {
  const char* names = nullptr;
  const std::vector<FetchedEntry>& part = Prefetcher::CurrentPart(reader.fetch, names);
  Prefetcher* prefetch = shared_.Prefetch();
  std::vector<std::pair<std::uint32_t, Prefetcher::Dir*>>& asked = reader.asked;
  prefetch->TakeChildren(reader.fetch, asked);
  auto next_asked = asked.begin();
  std::uint32_t index = reader.index;
  for (const FetchedEntry& entry : part) {
    Prefetcher::Dir* child = nullptr;
    if (next_asked != asked.end() && next_asked->first == index) child = (next_asked++)->second;
    // A loop is never walked; what else the entry is taken for is decided when it is met.
    if (entry.stat_ok && S_ISDIR(entry.st.mode) &&
        !shared_.walk_chain.Contains(entry.st.dev, entry.st.ino)) {
      if (child == nullptr) {
        Prefetcher::Position below = Prefetcher::PositionOf(reader.fetch);
        below.push_back(2 * index + 1);
        child =
            prefetch->Add(dir.fd, names + entry.name_offset, entry.name_length, entry.st.dev,
                          entry.st.ino, std::move(below), Prefetcher::DepthOf(reader.fetch) + 1);
      }
      reader.children.emplace_back(index, child);
    } else if (child != nullptr) {
      shared_.Forget(child);
    }
    ++index;
  }
  asked.clear();
}

bool HostFolderFileSystem::NextFetched(Record& dir, DirReader& reader, FileInfoBlock* fib) {
  Prefetcher* prefetch = shared_.Prefetch();
  if (reader.delivered != nullptr) shared_.Forget(reader.delivered);  // not locked
  reader.delivered = nullptr;
  for (;;) {
    const FetchedEntry* entry = nullptr;
    const char* name = nullptr;
    switch (prefetch->NextEntry(reader.fetch, entry, name)) {
      case Prefetcher::Next::Failed:
        reader.fetch = nullptr;  // read by the walk itself, from the start
        return NextEntry(dir, fib);
      case Prefetcher::Next::End:
        return false;
      case Prefetcher::Next::Entry:
        break;
    }
    if (Prefetcher::AtPartStart(reader.fetch)) {
      CheckBreak();
      AskForDirectories(dir, reader);
    }
    const std::uint32_t index = reader.index++;
    ForgetChildren(reader, index);
    ObjectStat st;
    st.ino = entry->st.ino;
    LONG type = 0;
    switch (entry->d_type) {
      case DT_LNK:
        type = ST_SOFTLINK;
        break;
      case DT_CHR:
      case DT_BLK:
      case DT_SOCK:
        st.dev = dir.st.dev;
        st.mode = DeviceMode(entry->d_type);
        type = ST_FILE;
        break;
      default:
        if (!entry->stat_ok) continue;  // gone meanwhile
        st = entry->st;
        type = ClassifyStat(dir, st);
        break;
    }
    if (reader.HasChild() && reader.FirstChild().first == index) {
      Prefetcher::Dir* child = reader.FirstChild().second;
      reader.PopChild();
      if (type == ST_USERDIR || type == ST_ROOT)
        reader.delivered = child;
      else
        shared_.Forget(child);
    }
    Deliver(dir, fib, name, entry->name_length, type, st);
    return true;
  }
}

bool HostFolderFileSystem::NextEntry(Record& dir, FileInfoBlock* fib) {
  DirReader& reader = *readers_[static_cast<std::size_t>(dir.reader)];
  char* scratch = shared_.scratch.get();
  for (;;) {
    if (reader.pos >= reader.data.size()) {
      if (reader.at_end) return false;
      CheckBreak();
      long got = syscall(SYS_getdents64, dir.fd, scratch, HostObjects::ScratchSize);
      if (got <= 0) {
        reader.at_end = true;
        return false;
      }
      // Only the bytes read are kept, so that a deep chain of walks holds little.
      reader.data.assign(scratch, scratch + got);
      reader.pos = 0;
    }
    auto* entry = reinterpret_cast<struct dirent64*>(reader.data.data() + reader.pos);
    reader.pos += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    ObjectStat st;
    st.ino = entry->d_ino;
    LONG type = ClassifyWalkEntry(dir, name, entry->d_type, st);
    if (type == 0) continue;
    Deliver(dir, fib, name, std::strlen(name), type, st);
    return true;
  }
}

bool HostFolderFileSystem::ExNext(Handle handle, FileInfoBlock* fib) {
  Record& record = At(handle);
  if (!record.readable || record.walk == WalkState::Ended) return false;
  if (record.walk == WalkState::Idle) {
    // A directory that another lock is walking right now is not walked a second time; nor
    // may the end of this walk take it off the chain while that one goes on.
    if (!shared_.walk_chain.Insert(record.st.dev, record.st.ino)) return false;
    if (free_readers_.empty()) {
      readers_.push_back(std::make_unique<DirReader>());
      free_readers_.push_back(static_cast<int>(readers_.size() - 1));
    }
    record.reader = free_readers_.back();
    free_readers_.pop_back();
    record.walk = WalkState::Walking;
    StartFetch(record, *readers_[static_cast<std::size_t>(record.reader)]);
  }
  DirReader& reader = *readers_[static_cast<std::size_t>(record.reader)];
  if (reader.fetch != nullptr ? NextFetched(record, reader, fib) : NextEntry(record, fib))
    return true;
  EndWalk(record);
  return false;
}

void HostFolderFileSystem::StartFetch(Record& dir, DirReader& reader) {
  Prefetcher* prefetch = shared_.Prefetch();
  if (prefetch == nullptr) return;
  if (dir.fetch == nullptr) {
    // A directory whose listing no walk above asked for: the walk asks for it now, so that
    // helpers stat its entries along with it.
    Prefetcher::Position position{2 * shared_.walks_started++ + 1};
    dir.fetch = prefetch->Add(dir.fd, ".", 1, dir.st.dev, dir.st.ino, std::move(position), 0);
    prefetch->Lend(dir.fetch, dir.fd);
  }
  reader.fetch = dir.fetch;
  reader.index = 0;
}

bool HostFolderFileSystem::Info(Handle handle, InfoData* info) {
  struct statvfs host {};
  int fd = DirFdOfRecord(At(handle));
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
    fd = OpenDirectoryAt(record.fd, "..", 0, readable);
  } else if (record.fd >= 0) {
    // A file locked by name: its folder is found through the descriptor, so that a
    // soft link given by name leads to its target's folder.
    fd = OpenFolderOf(record.fd, readable);
  } else {
    fd = OpenDirectoryAt(DirFdOfRecord(record), ".", 0, readable);
  }
  return LockDescriptor(fd, readable, "");
}

FileSystem::Handle HostFolderFileSystem::CreateDir(Handle dir, std::string_view name) {
  HostPlace place;
  std::vector<std::string_view> components{name};
  if (!Place(dir, components, place, true)) return 0;
  if (place.IsSelf()) return Fail(ERROR_OBJECT_EXISTS);
  if (write_protected_) {
    // A directory that is there already is no fault, as on a write-protected disk.
    struct stat st {};
    bool exists = fstatat(place.dir_fd(), place.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return Fail(exists ? ERROR_OBJECT_EXISTS : ERROR_DISK_WRITE_PROTECTED);
  }
  if (mkdirat(place.dir_fd(), place.leaf().c_str(), 0777) != 0) return Fail(FaultOfErrno(errno));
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
