// The lock operations: each goes to the file system of its lock.
#include <cstring>

#include "host/linux_platform.h"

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
    if (dir->fs->LocateDelivered(dir->handle, name, delivered))
      return locks_.Add(*dir->fs, delivered);
  }
  NameTarget target;
  if (!TargetOf(name, NameUse::Lock, target)) return 0;
  FileSystem::Handle handle = target.host_path ? target.folder->LocateHostPath(target.from, name)
                                               : target.fs->Locate(target.from, target.components);
  return locks_.Add(*target.fs, handle);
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
  return entry->fs->ExNext(entry->handle, fib) ? DOSTRUE : DOSFALSE;
}

LONG LinuxPlatform::Info(BPTR lock, InfoData* info) {
  const LockTable::Entry* entry = locks_.Find(lock);
  if (entry == nullptr || info == nullptr) return DOSFALSE;
  return entry->fs->Info(entry->handle, info) ? DOSTRUE : DOSFALSE;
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
  io_error_ = ERROR_OBJECT_NOT_FOUND;
  if (name == nullptr || IsHostName(name, NameUse::Create)) return 0;
  NameTarget target;
  if (!TargetOf(name, NameUse::Create, target)) {
    io_error_ = ERROR_DEVICE_NOT_MOUNTED;
    return 0;
  }
  if (target.components.empty()) return 0;
  std::string_view leaf = target.components.back();
  FileSystem& fs = *target.fs;
  if (fs.WriteProtected()) {
    io_error_ = ERROR_DISK_WRITE_PROTECTED;
    return 0;
  }
  if (leaf.empty()) {  // "dir//" names the parent, which exists
    io_error_ = ERROR_OBJECT_EXISTS;
    return 0;
  }
  target.components.pop_back();
  FileSystem::Handle dir = fs.Locate(target.from, target.components);
  if (dir == 0) return 0;
  std::string_view device(name, static_cast<std::size_t>(std::strchr(name, ':') - name));
  FileSystem::Handle made = 0;
  if (IsInLibs(device, fs, dir)) {
    io_error_ = ERROR_WRITE_PROTECTED;
  } else {
    made = fs.CreateDir(dir, leaf);
    FileSystem::Handle existing = made == 0 ? fs.Locate(dir, {leaf}) : 0;
    // Any other reason of the host (its permissions, a full disk) is not told apart.
    io_error_ = existing != 0 ? ERROR_OBJECT_EXISTS : 0;
    if (existing != 0) fs.Release(existing);
  }
  fs.Release(dir);
  return locks_.Add(fs, made);
}
