#include "host/amiga/lock_table.h"

BPTR LockTable::Add(FileSystem& fs, FileSystem::Handle handle) {
  if (handle == 0) return 0;
  BPTR lock;
  if (!free_.empty()) {
    lock = free_.back();
    free_.pop_back();
  } else {
    entries_.emplace_back();
    lock = static_cast<BPTR>(entries_.size());
  }
  entries_[lock - 1] = {&fs, handle};
  return lock;
}

void LockTable::Remove(BPTR lock) {
  const Entry* entry = Find(lock);
  if (entry == nullptr) return;
  Entry held = *entry;
  entries_[lock - 1] = Entry{};
  free_.push_back(lock);
  held.fs->Release(held.handle);
}

void LockTable::Clear() {
  for (std::size_t i = 0; i < entries_.size(); ++i) Remove(static_cast<BPTR>(i + 1));
}
