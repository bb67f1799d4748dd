// The lock operations: each goes to the file system of its lock.
#include <cstring>

#include "host/faults.h"
#include "host/linux/linux_platform.h"

LockTable::Entry LinuxPlatform::CurrentEntry() {
  const LockTable::Entry* entry = locks_.Find(current_);
  if (entry != nullptr) return *entry;
  return {host_.get(), 0};
}

BPTR LinuxPlatform::Lock(const char* name, LONG /*mode*/) {
  if (name == nullptr) return 0;
  // The walk locks what its last ExNext delivered, by the name it delivered.
  if (const LockTable::Entry* dir = locks_.Find(current_)) {
    FileSystem::Handle delivered = 0;
    if (dir->fs->LocateDelivered(dir->handle, name, delivered)) return Added(*dir->fs, delivered);
  }
  NameTarget target;
  if (!TargetOf(name, NameUse::Lock, target)) return 0;
  FileSystem::Handle handle = target.host_path ? target.folder->LocateHostPath(target.from, name)
                                               : target.fs->Locate(target.from, target.components);
  return Added(*target.fs, handle);
}

BPTR LinuxPlatform::Added(FileSystem& fs, FileSystem::Handle handle) {
  if (handle == 0) TakeFault(fs);
  return locks_.Add(fs, handle);
}

void LinuxPlatform::TakeFault(const FileSystem& fs) {
  io_err_ = fs.Fault();
  io_err_.detail = fs.FaultDetail();
}

LONG LinuxPlatform::IoErr() {
  return io_err_.code;
}

std::string LinuxPlatform::FaultDescription(LONG code) {
  std::string text = FaultText(code);
  if (code == io_err_.code && !io_err_.detail.empty()) text += " (" + io_err_.detail + ")";
  return text;
}

void LinuxPlatform::UnLock(BPTR lock) {
  locks_.Remove(lock);
}

LONG LinuxPlatform::Examine(BPTR lock, FileInfoBlock* fib) {
  const LockTable::Entry* entry = locks_.Find(lock);
  if (entry == nullptr || fib == nullptr || !entry->fs->Examine(entry->handle, fib))
    return DOSFALSE;
  fib->fib_DiskKey = static_cast<LONG>(lock);
  return DOSTRUE;
}

LONG LinuxPlatform::ExNext(BPTR lock, FileInfoBlock* fib) {
  const LockTable::Entry* entry = locks_.Find(lock);
  if (entry == nullptr || fib == nullptr) return DOSFALSE;
  if (entry->fs->ExNext(entry->handle, fib)) return DOSTRUE;
  // The end of the directory, unless its entries could not be read at all.
  io_err_ = entry->fs->ListingFailed(entry->handle) ? ERROR_READ_PROTECTED : ERROR_NO_MORE_ENTRIES;
  return DOSFALSE;
}

LONG LinuxPlatform::Info(BPTR lock, InfoData* info) {
  const LockTable::Entry* entry = locks_.Find(lock);
  if (entry == nullptr || info == nullptr) return DOSFALSE;
  return entry->fs->Info(entry->handle, info) ? DOSTRUE : DOSFALSE;
}

NameBytes LinuxPlatform::NamesOn(BPTR lock) {
  const LockTable::Entry* entry = locks_.Find(lock);
  return entry != nullptr ? entry->fs->StoredNames() : NameBytes::Host;
}

BPTR LinuxPlatform::ParentDir(BPTR lock) {
  const LockTable::Entry* entry = locks_.Find(lock);
  if (entry == nullptr) return 0;
  FileSystem& fs = *entry->fs;
  return locks_.Add(fs, fs.Parent(entry->handle));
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
  if (name == nullptr || IsHostName(name, NameUse::Create)) {
    io_err_ = ERROR_DEVICE_NOT_MOUNTED;
    return 0;
  }
  NameTarget target;
  if (!TargetOf(name, NameUse::Create, target)) return 0;
  // A device's root, and "dir//", which names the parent of dir: both exist.
  if (target.components.empty() || target.components.back().empty()) {
    io_err_ = ERROR_OBJECT_EXISTS;
    return 0;
  }
  std::string_view leaf = target.components.back();
  target.components.pop_back();
  FileSystem& fs = *target.fs;
  FileSystem::Handle dir = fs.Locate(target.from, target.components);
  if (dir == 0) return Added(fs, 0);
  std::string_view device(name, static_cast<std::size_t>(std::strchr(name, ':') - name));
  if (IsInLibs(device, fs, dir)) {
    fs.Release(dir);
    io_err_ = ERROR_WRITE_PROTECTED;
    return 0;
  }
  FileSystem::Handle made = 0;
  if (target.folder != nullptr) {
    // Made beneath the volume's root, where no link on the way may lead out but one of
    // this user's or root's.
    target.components.push_back(leaf);
    HostPlace place;
    if (!PlaceOf(target, name, NameUse::Create, place)) {
      fs.Release(dir);
      return 0;
    }
    made = target.folder->CreateDirAt(place, leaf);
  } else {
    made = fs.CreateDir(dir, leaf);
  }
  fs.Release(dir);
  return Added(fs, made);
}
