// The locks the command holds: each names the file system of its volume and that file
// system's own handle, and nothing more.
#pragma once

#include "host/amiga/file_system.h"
#include "host/amiga/handle_table.h"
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
  const Entry* Find(BPTR lock) const { return entries_.Find(lock); }
  // Releases the handle of lock in its file system and frees the lock.
  void Remove(BPTR lock);
  // Releases every lock still held.
  void Clear();

 private:
  HandleTable<Entry, BPTR> entries_;
};
