// Locks, Examine and ExNext over host directories. A walk costs one open and its
// getdents reads for each directory and at most one stat-family call for each entry:
// what ExNext learns of an entry serves the Lock and Examine that follow it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/break_signal.h"
#include "host/linux_io.h"
#include "host/linux_platform.h"

namespace {

constexpr LONG ClampLong(long long value) {
  return value > 0x7fffffffLL ? 0x7fffffff : value < 0 ? 0 : static_cast<LONG>(value);
}

// Seconds from the Unix epoch to the AmigaDOS one, 1 January 1978.
constexpr time_t AmigaEpoch = 252460800;

DateStamp ToDateStamp(time_t when) {
  // Times before the epoch are the epoch; the days of a time past 2^31 days are held.
  long long since = static_cast<long long>(when) - AmigaEpoch;
  auto seconds = static_cast<unsigned long long>(since < 0 ? 0 : since);
  unsigned long long days = seconds / 86400;
  auto in_day = static_cast<unsigned>(seconds - days * 86400);
  unsigned minute = in_day / 60;
  return {days > 0x7fffffffULL ? 0x7fffffff : static_cast<LONG>(days), static_cast<LONG>(minute),
          static_cast<LONG>((in_day - minute * 60) * 50)};
}

// Opens the folder that holds the object open at fd, found through the object's path as
// the kernel tells it; -1 when that path cannot be told in full.
int OpenFolderOf(int fd, bool& readable) {
  std::string path;
  if (!PathOfDescriptor(fd, path)) return -1;
  path.erase(std::max<std::size_t>(path.rfind('/'), 1));  // "/" keeps itself
  return OpenDirectoryAt(AT_FDCWD, path.c_str(), 0, readable);
}

const char* BaseName(const char* path) {
  const char* end = path + std::strlen(path);
  while (end > path && (end[-1] == '/')) --end;
  const char* start = end;
  while (start > path && start[-1] != '/' && start[-1] != ':') --start;
  return start;
}

}  // namespace

void LinuxPlatform::FillFromStat(const struct stat& host, ObjectStat& st) {
  st.dev = host.st_dev;
  st.ino = host.st_ino;
  st.mode = host.st_mode;
  st.nlink = host.st_nlink;
  st.size = host.st_size;
  st.mtime = host.st_mtime;
}

std::uint32_t LinuxPlatform::NewRecord() {
  std::uint32_t handle;
  if (!free_locks_.empty()) {
    handle = free_locks_.back();
    free_locks_.pop_back();
    locks_[handle - 1].Clear();
  } else {
    locks_.emplace_back();
    handle = static_cast<std::uint32_t>(locks_.size());
  }
  locks_[handle - 1].in_use = true;
  return handle;
}

int LinuxPlatform::DirFdOf(const LockRecord& record) {
  if (record.fd >= 0) return record.fd;
  return record.parent != 0 ? locks_[record.parent - 1].fd : -1;
}

std::int32_t LinuxPlatform::BytesPerBlock(dev_t dev, int fd) {
  for (const auto& [known, size] : block_sizes_)
    if (known == dev) return size;
  struct statvfs info {};
  if (fd < 0 || fstatvfs(fd, &info) != 0) return 0;
  unsigned long size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  std::int32_t bytes = ClampLong(static_cast<long long>(size));
  block_sizes_.emplace_back(dev, bytes);
  return bytes;
}

bool LinuxPlatform::IsVolumeRoot(const ObjectStat& st, int fd) {
  for (int i = 0; i < devices_.size(); ++i) {
    const DeviceEntry& entry = devices_.at(i);
    if (entry.root.empty()) continue;
    std::size_t index = static_cast<std::size_t>(i);
    if (!volume_roots_known_[index]) {
      struct stat root {};
      if (stat(entry.root.c_str(), &root) == 0) volume_roots_[index] = {root.st_dev, root.st_ino};
      volume_roots_known_[index] = true;
    }
    if (volume_roots_[index] == std::make_pair(st.dev, st.ino) && st.ino != 0) return true;
  }
  // A mount point, and "/", whose parent is itself.
  struct stat parent {};
  if (fstatat(fd, "..", &parent, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return parent.st_dev != st.dev || parent.st_ino == st.ino;
}

BPTR LinuxPlatform::FinishLock(std::uint32_t handle) {
  LockRecord& record = locks_[handle - 1];
  for (const auto& held : exclusive_) {
    if (held == std::make_pair(record.st.dev, record.st.ino)) {
      Drop(handle);  // another lock holds the object exclusively
      return 0;
    }
  }
  return handle;
}

void LinuxPlatform::Drop(std::uint32_t handle) {
  while (handle != 0) {
    LockRecord& record = locks_[handle - 1];
    if (record.in_walk) EndWalk(record);
    if (record.fd >= 0) close(record.fd);
    if (record.exclusive) {
      for (std::size_t i = 0; i < exclusive_.size(); ++i)
        if (exclusive_[i] == std::make_pair(record.st.dev, record.st.ino)) {
          exclusive_.erase(exclusive_.begin() + static_cast<long>(i));
          break;
        }
    }
    std::uint32_t parent = record.parent;
    record.Clear();
    free_locks_.push_back(handle);
    handle = 0;
    if (parent != 0) {
      LockRecord& above = locks_[parent - 1];
      if (--above.holders == 0 && above.released) handle = parent;
    }
  }
}

BPTR LinuxPlatform::Lock(const char* name, LONG /*mode*/) {
  if (name == nullptr) return 0;
  if (current_ != 0 && current_ <= locks_.size()) {
    const LockRecord& dir = locks_[current_ - 1];
    if (dir.next_name != nullptr && std::strncmp(name, dir.next_name, dir.next_name_length) == 0 &&
        name[dir.next_name_length] == '\0')
      return LockFromWalk(locks_[current_ - 1], name);
  }
  Resolved resolved;
  if (!Resolve(name, resolved, NameUse::Lock)) return 0;
  BPTR lock = LockResolved(resolved, name);
  Release(resolved);
  return lock;
}

BPTR LinuxPlatform::LockFromWalk(LockRecord& dir, const char* name) {
  const std::uint32_t dir_handle = current_;
  const ObjectStat st = dir.next_st;
  const bool is_root = dir.next_type == ST_ROOT;
  const int dir_fd = dir.fd;
  const std::int32_t dir_block_size = dir.bytes_per_block;
  const dev_t dir_dev = dir.st.dev;
  const std::size_t name_length = dir.next_name_length;
  const LONG walk_type = dir.next_type;

  int fd = -1;
  bool readable = false;
  if (S_ISDIR(st.mode)) {
    // O_NOFOLLOW: the entry must still be the directory that ExNext saw.
    fd = OpenDirectoryAt(dir_fd, name, O_NOFOLLOW, readable);
    if (fd < 0) return 0;
  }
  std::uint32_t handle = NewRecord();  // may move locks_: no references past this point
  LockRecord& record = locks_[handle - 1];
  record.fd = fd;
  record.readable = readable;
  record.st = st;
  record.is_root = is_root;
  if (S_ISREG(st.mode)) record.file_type = walk_type;  // the first name met stays the file
  if (fd < 0) {
    record.parent = dir_handle;
    ++locks_[dir_handle - 1].holders;
  }
  record.bytes_per_block = st.dev == dir_dev ? dir_block_size : BytesPerBlock(st.dev, fd);
  record.SetName(name, name_length);
  return FinishLock(handle);
}

BPTR LinuxPlatform::LockResolved(const Resolved& resolved, const char* display_name) {
  bool readable = false;
  int fd = OpenDirectoryAt(resolved.dir_fd, resolved.leaf.c_str(), 0, readable);
  if (fd < 0 && errno == ENOTDIR)
    fd = openat(resolved.dir_fd, resolved.leaf.c_str(), O_PATH | O_CLOEXEC);
  const char* base = BaseName(display_name);
  return LockDescriptor(fd, readable, base, std::strlen(base));
}

BPTR LinuxPlatform::LockDescriptor(int fd, bool readable, const char* name,
                                   std::size_t name_length) {
  if (fd < 0) return 0;
  struct stat host {};
  if (fstat(fd, &host) != 0) {
    close(fd);
    return 0;
  }
  std::uint32_t handle = NewRecord();
  LockRecord& record = locks_[handle - 1];
  record.fd = fd;
  record.readable = readable;
  FillFromStat(host, record.st);
  if (S_ISDIR(host.st_mode)) record.is_root = IsVolumeRoot(record.st, fd);
  record.bytes_per_block = BytesPerBlock(host.st_dev, fd);
  record.SetName(name, name_length);
  return FinishLock(handle);
}

void LinuxPlatform::UnLock(BPTR lock) {
  LockRecord* record = Record(lock);
  if (record == nullptr) return;
  if (record->in_walk) EndWalk(*record);
  record->released = true;
  if (record->holders == 0) Drop(lock);
}

void LinuxPlatform::FillFib(FileInfoBlock* fib, const char* name, std::size_t name_length,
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
  if (S_ISREG(st.mode) && type != ST_LINKFILE && bytes_per_block > 0)
    blocks = size / bytes_per_block + (size % bytes_per_block != 0);  // no overflow near 2^63
  fib->fib_Size = ClampLong(size);
  fib->fib_NumBlocks = ClampLong(blocks);
  fib->fib_Size64 = size;
  fib->fib_NumBlocks64 = blocks;
  fib->fib_Date = ToDateStamp(st.mtime);
}

LONG LinuxPlatform::Examine(BPTR lock, FileInfoBlock* fib) {
  LockRecord* record = Record(lock);
  if (record == nullptr || fib == nullptr) return DOSFALSE;
  // Examine starts a walk of a directory afresh.
  if (record->in_walk) EndWalk(*record);
  if (record->walked) {
    if (record->readable && lseek(record->fd, 0, SEEK_SET) != 0) return DOSFALSE;
    record->walked = false;
  }
  const ObjectStat& st = record->st;
  LONG type = ST_FILE;
  if (S_ISDIR(st.mode)) {
    type = record->is_root ? ST_ROOT : ST_USERDIR;
  } else if (S_ISFIFO(st.mode)) {
    type = ST_PIPEFILE;
  } else if (S_ISREG(st.mode)) {
    // A file of several names is the file at the first name examined or delivered in the
    // run and a link at every later one, so that its data counts once.
    if (record->file_type == 0)
      record->file_type =
          st.nlink > 1 && !linked_files_.Insert(st.dev, st.ino) ? ST_LINKFILE : ST_FILE;
    type = record->file_type;
  }
  FillFib(fib, record->name, record->name_length, type, st, record->bytes_per_block);
  fib->fib_DiskKey = static_cast<LONG>(lock);
  return DOSTRUE;
}

void LinuxPlatform::EndWalk(LockRecord& dir) {
  walk_chain_.Erase(dir.st.dev, dir.st.ino);
  if (dir.reader >= 0) {
    DirReader& reader = *readers_[static_cast<std::size_t>(dir.reader)];
    reader.data.clear();
    reader.pos = 0;
    reader.at_end = false;
    free_readers_.push_back(dir.reader);
  }
  dir.reader = -1;
  dir.walked = true;
  dir.in_walk = false;
  dir.next_name = nullptr;
}

LONG LinuxPlatform::ClassifyWalkEntry(LockRecord& dir, const char* name, unsigned char d_type,
                                      ObjectStat& st) {
  switch (d_type) {
    case DT_LNK:
      return ST_SOFTLINK;  // never followed, whatever it points to
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      st.dev = dir.st.dev;
      st.mode = d_type == DT_SOCK ? S_IFSOCK : d_type == DT_CHR ? S_IFCHR : S_IFBLK;
      return ST_FILE;
    default:
      break;
  }
  struct stat host;                                                      // filled by the call
  if (fstatat(dir.fd, name, &host, AT_SYMLINK_NOFOLLOW) != 0) return 0;  // gone meanwhile
  FillFromStat(host, st);
  if (S_ISLNK(host.st_mode)) return ST_SOFTLINK;
  if (S_ISDIR(host.st_mode)) {
    if (walk_chain_.Contains(host.st_dev, host.st_ino)) return ST_LINKDIR;  // a loop
    return host.st_dev != dir.st.dev ? ST_ROOT : ST_USERDIR;
  }
  if (S_ISREG(host.st_mode)) {
    if (host.st_nlink > 1 && !linked_files_.Insert(host.st_dev, host.st_ino)) return ST_LINKFILE;
    return ST_FILE;
  }
  return S_ISFIFO(host.st_mode) ? ST_PIPEFILE : ST_FILE;
}

bool LinuxPlatform::NextEntry(LockRecord& dir, FileInfoBlock* fib) {
  DirReader& reader = *readers_[static_cast<std::size_t>(dir.reader)];
  for (;;) {
    if (reader.pos >= reader.data.size()) {
      if (reader.at_end) return false;
      CheckBreak();
      long got = syscall(SYS_getdents64, dir.fd, scratch_.get(), ScratchSize);
      if (got <= 0) {
        reader.at_end = true;
        return false;
      }
      // Only the bytes read are kept, so that a deep chain of walks holds little.
      reader.data.assign(scratch_.get(), scratch_.get() + got);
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
    std::size_t length = std::strlen(name);
    dir.next_name = type == ST_SOFTLINK ? nullptr : name;
    dir.next_name_length = length;
    dir.next_type = type;
    dir.next_st = st;
    FillFib(fib, name, length, type, st, dir.bytes_per_block);
    return true;
  }
}

LONG LinuxPlatform::ExNext(BPTR lock, FileInfoBlock* fib) {
  LockRecord* record = Record(lock);
  if (record == nullptr || fib == nullptr || !record->readable || record->walked) return DOSFALSE;
  if (!record->in_walk) {
    // A directory that another lock is walking right now is not walked a second time; nor
    // may the end of this walk take it off the chain while that one goes on.
    if (!walk_chain_.Insert(record->st.dev, record->st.ino)) return DOSFALSE;
    if (free_readers_.empty()) {
      readers_.push_back(std::make_unique<DirReader>());
      free_readers_.push_back(static_cast<int>(readers_.size() - 1));
    }
    record->reader = free_readers_.back();
    free_readers_.pop_back();
    record->in_walk = true;
  }
  if (NextEntry(*record, fib)) return DOSTRUE;
  EndWalk(*record);
  return DOSFALSE;
}

LONG LinuxPlatform::Info(BPTR lock, InfoData* info) {
  LockRecord* record = Record(lock);
  if (record == nullptr || info == nullptr) return DOSFALSE;
  struct statvfs host {};
  int fd = DirFdOf(*record);
  if (fd < 0 || fstatvfs(fd, &host) != 0) return DOSFALSE;
  std::memset(info, 0, sizeof *info);
  unsigned long block = host.f_frsize != 0 ? host.f_frsize : host.f_bsize;
  info->id_BytesPerBlock = ClampLong(static_cast<long long>(block));
  info->id_NumBlocks = ClampLong(static_cast<long long>(host.f_blocks));
  info->id_NumBlocksUsed = ClampLong(static_cast<long long>(host.f_blocks - host.f_bfree));
  info->id_DiskState = (host.f_flag & ST_RDONLY) != 0 ? ID_WRITE_PROTECTED : ID_VALIDATED;
  info->id_DiskType = 0x444F5300;  // "DOS\0"
  return DOSTRUE;
}

BPTR LinuxPlatform::ParentDir(BPTR lock) {
  LockRecord* record = Record(lock);
  if (record == nullptr) return 0;
  bool readable = false;
  int fd = -1;
  if (S_ISDIR(record->st.mode)) {
    if (record->is_root) return 0;
    fd = OpenDirectoryAt(record->fd, "..", 0, readable);
  } else if (record->fd >= 0) {
    // A file locked by name: its folder is found through the descriptor, so that a
    // soft link given by name leads to its target's folder.
    fd = OpenFolderOf(record->fd, readable);
  } else {
    fd = OpenDirectoryAt(DirFdOf(*record), ".", 0, readable);
  }
  return LockDescriptor(fd, readable, "", 0);
}

BPTR LinuxPlatform::CurrentDir(BPTR lock) {
  BPTR previous = current_;
  current_ = lock;
  return previous;
}

BPTR LinuxPlatform::CreateDir(const char* name) {
  // Only board directories are made, from a record's area path, which can name anything:
  // they are made only inside a volume of the device table, and never where the host
  // library module is loaded from.
  if (name == nullptr || IsHostName(name, NameUse::Create)) return 0;
  Resolved resolved;
  if (!Resolve(name, resolved, NameUse::Create)) return 0;
  std::string_view device(name, static_cast<std::size_t>(std::strchr(name, ':') - name));
  BPTR lock = 0;
  if (resolved.leaf != "." && !IsInLibs(device, resolved.dir_fd) &&
      mkdirat(resolved.dir_fd, resolved.leaf.c_str(), 0777) == 0) {
    Resolved made = resolved;
    made.owned = false;
    lock = LockResolved(made, name);
    if (lock != 0) {
      LockRecord& record = locks_[lock - 1];
      record.exclusive = true;
      exclusive_.emplace_back(record.st.dev, record.st.ino);
    }
  }
  Release(resolved);
  return lock;
}
