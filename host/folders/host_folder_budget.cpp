// The descriptors of the directories that walks deliver, within the budget the process's
// limit leaves them. A walk holds one directory a level; past the budget the oldest of
// them give their descriptors up, each first reading what is left of its own listing, and
// are opened again when an entry of theirs must be looked at: through the ".." of the
// level below as the walk comes back up, else name by name from the nearest directory
// still open. Within the budget none of this costs a system call.
#include <unistd.h>

#include <cerrno>  // the errno values that a failed call gives, to tell them apart
#include <vector>

#include "host/break_signal.h"
#include "host/folders/host_folder_fs.h"
#include "host/sys/dir_calls.h"
#include "host/sys/dir_entries.h"

void HostFolderFileSystem::CountDescriptor(Handle handle) {
  Record& record = At(handle);
  ++shared_.walk_descriptors;
  if (!record.shared_with_helpers) Enqueue(handle);
}

void HostFolderFileSystem::KeepWithinBudget(Handle keep) {
  while (shared_.walk_descriptors > shared_.WalkDescriptorBudget() && GiveUpOldest(keep)) {
  }
}

void HostFolderFileSystem::Enqueue(Handle handle) {
  Record& record = At(handle);
  record.may_give_up = true;
  record.older = newest_;
  record.newer = 0;
  if (newest_ != 0)
    At(newest_).newer = handle;
  else
    oldest_ = handle;
  newest_ = handle;
}

void HostFolderFileSystem::Dequeue(Handle handle) {
  Record& record = At(handle);
  if (!record.may_give_up) return;
  if (record.older != 0)
    At(record.older).newer = record.newer;
  else
    oldest_ = record.newer;
  if (record.newer != 0)
    At(record.newer).older = record.older;
  else
    newest_ = record.older;
  record.may_give_up = false;
  record.older = record.newer = 0;
}

bool HostFolderFileSystem::GiveUpOldest(Handle keep) {
  Handle oldest = oldest_;
  if (oldest == keep && oldest != 0) oldest = At(oldest).newer;
  if (oldest == 0) return false;
  GiveUp(oldest);
  return true;
}

void HostFolderFileSystem::GiveUp(Handle handle) {
  Dequeue(handle);
  Record& record = At(handle);
  if (record.walk == WalkState::Walking) ReadRestOfWalk(record);
  // Never known to the helpers: it is closed at once.
  close(record.fd);
  record.fd = -1;
  record.given_up = true;
  --shared_.walk_descriptors;
}

void HostFolderFileSystem::ReadRestOfWalk(Record& dir) {
  DirReader& reader = readers_[dir.reader];
  if (reader.at_end) return;
  // The name of the entry last delivered lies in the bytes read, which may move.
  const char* before = reader.data.data();
  const bool name_in_data = dir.next_name != nullptr && dir.next_name >= before &&
                            dir.next_name < before + reader.data.size();
  const std::size_t name_at = name_in_data ? static_cast<std::size_t>(dir.next_name - before) : 0;
  char* scratch = shared_.scratch.get();
  for (;;) {
    CheckBreak();
    std::size_t got = 0;
    int error = 0;
    ReadDirEntries(dir.fd, scratch, HostObjects::ScratchSize, HostObjects::ScratchSize, got, error);
    if (got == 0) break;
    reader.data.insert(reader.data.end(), scratch, scratch + got);
  }
  reader.at_end = true;
  if (name_in_data) dir.next_name = reader.data.data() + name_at;
}

bool HostFolderFileSystem::WalkNeedsDescriptor(const Record& dir) {
  if (dir.walk != WalkState::Walking || dir.reader == 0) return false;
  const DirReader& reader = readers_[dir.reader];
  // An emulator's view holds its whole listing, but looks at its entries through the
  // directory's descriptor.
  if (reader.next_shown < reader.shown.size()) return true;
  return reader.fetch == nullptr && (reader.pos < reader.data.size() || !reader.at_end);
}

int HostFolderFileSystem::Reopen(Handle handle) {
  // The directories that gave their descriptors up, from handle up to the nearest one that
  // holds its own, which a directory that gave up can always name: its parent is held.
  std::vector<Handle> path;
  Handle open = handle;
  while (At(open).given_up) {
    path.push_back(open);
    open = At(open).parent;
  }
  int from = At(open).fd;
  if (from < 0) return -1;
  int opened = -1;  // from, when it was opened here
  for (std::size_t i = path.size(); i-- > 0;) {
    const Record& step = At(path[i]);
    int error = 0;
    const char* name = step.HostName();
    int fd = OpenSameDirectoryAt(from, name, step.st.dev, step.st.ino, error);
    // The walks' descriptors are what there is room to give up; open keeps its own, which
    // may be the one opened through.
    while (fd < 0 && error == EMFILE && GiveUpOldest(open))
      fd = OpenSameDirectoryAt(from, name, step.st.dev, step.st.ino, error);
    if (opened >= 0) close(opened);
    if (fd < 0) return -1;
    from = opened = fd;
  }
  Record& record = At(handle);
  record.fd = opened;
  record.given_up = false;
  CountDescriptor(handle);
  KeepWithinBudget(handle);
  return opened;
}

void HostFolderFileSystem::ReopenParentThrough(Handle child) {
  const Record& record = At(child);
  if (!record.reopenable || record.fd < 0) return;
  Record& above = At(record.parent);
  if (!above.given_up || above.released || !WalkNeedsDescriptor(above)) return;
  int error = 0;
  const int fd = OpenSameDirectoryAt(record.fd, "..", above.st.dev, above.st.ino, error);
  if (fd < 0) return;  // it is opened by its name when it is needed
  above.fd = fd;
  above.given_up = false;
  // In place of child's, which is closed next: the budget holds as it did.
  CountDescriptor(record.parent);
}

void HostFolderFileSystem::CloseDescriptor(Handle handle) {
  Dequeue(handle);
  Record& record = At(handle);
  if (record.fd < 0) return;
  if (record.reopenable) --shared_.walk_descriptors;
  if (record.shared_with_helpers)
    shared_.Close(record.fd);
  else
    close(record.fd);
  record.fd = -1;
}
