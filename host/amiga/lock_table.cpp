/*
 * Ties each lock to a file system and its handle, and gives the handle back there when the lock is
 * removed.
 */
#include "host/amiga/lock_table.h"

BPTR LockTable::Add(FileSystem& fs, FileSystem::Handle handle) {
  if (handle == 0) return 0;
  BPTR lock = entries_.Add();
  entries_[lock] = {&fs, handle};
  return lock;
}

void LockTable::Remove(BPTR lock) {
  const Entry* entry = Find(lock);
  if (entry == nullptr) return;
  // Copied first, because releasing the slot resets the entry behind the pointer.
  Entry held = *entry;
  entries_.Release(lock);
  held.fs->Release(held.handle);
}

void LockTable::Clear() {
  entries_.ForEach([this](BPTR lock, const Entry&) { Remove(lock); });
}
