// The locks the command holds: each names the file system of its volume and that file
// system's own handle, and nothing more.
#pragma once

#include <cstdint>
#include <vector>

#include "host/amiga/file_system.h"
#include "host/dos.h"

class LockTable {
 public:
  struct Entry {
    FileSystem* fs = nullptr;
    FileSystem::Handle handle = 0;
  };

  // A new lock on handle of fs; 0 when handle is 0.
  BPTR Add(FileSystem& fs, FileSystem::Handle handle);
  // The entry of lock; nullptr for 0 and for a lock that is not held. The pointer is good
  // until the next Add or Remove, which may move the entries: copy what is needed first.
  const Entry* Find(BPTR lock) const {
    if (lock == 0 || lock > entries_.size()) return nullptr;
    const Entry& entry = entries_[lock - 1];
    return entry.fs != nullptr ? &entry : nullptr;
  }
  // Releases the handle of lock in its file system and frees the lock.
  void Remove(BPTR lock);
  // Releases every lock still held.
  void Clear();

 private:
  std::vector<Entry> entries_;
  std::vector<BPTR> free_;
};
