// ExNext over host directories: a walk reads its directory itself with getdents64 and one
// stat-family call for each entry, or delivers the listing that helpers fetched ahead of
// it; what it delivers of an entry serves the Lock and Examine that follow.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "host/break_signal.h"
#include "host/folders/host_folder_fs.h"
#include "host/sys/dir_entries.h"

namespace {

// What the walk takes an entry for from its d_type alone: ST_SOFTLINK, never followed
// whatever it points to, or ST_FILE for a device or socket, with its type and the device
// of dir_dev set in st; 0 when only a stat can tell.
LONG TypeWithoutStat(unsigned char d_type, dev_t dir_dev, HostStat& st) {
  const mode_t mode = ModeOfDirType(d_type);
  if (mode == 0) return 0;
  if (S_ISLNK(mode)) return ST_SOFTLINK;
  st.dev = dir_dev;
  st.mode = mode;
  return ST_FILE;
}

}  // namespace

void HostFolderFileSystem::DirReader::Clear() {
  data.clear();
  pos = 0;
  at_end = false;
  fetch = nullptr;
  index = 0;
  children.clear();
  first_child = 0;
  asked.clear();
  delivered = nullptr;
  shown.clear();
  next_shown = 0;
}

void HostFolderFileSystem::EndWalk(Record& dir) {
  shared_.walk_chain.Erase(dir.st.dev, dir.st.ino);
  if (dir.reader != 0) {
    DirReader& reader = readers_[dir.reader];
    ForgetChildren(reader, UINT32_MAX);
    if (reader.delivered != nullptr) shared_.Forget(reader.delivered);
    readers_.Release(dir.reader);
  }
  // The listing was for one walk: a walk started afresh by Examine reads anew.
  if (dir.fetch != nullptr) shared_.Forget(dir.fetch);
  dir.fetch = nullptr;
  dir.reader = 0;
  dir.walk = WalkState::Ended;
  dir.next_name = nullptr;
}

LONG HostFolderFileSystem::ClassifyWalkEntry(Record& dir, const char* name, unsigned char d_type,
                                             ObjectStat& st) {
  const LONG by_type = TypeWithoutStat(d_type, dir.st.dev, st);
  if (by_type != 0) return by_type;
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
  dir.next_shown = name;
  dir.next_shown_length = length;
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
    LONG type = TypeWithoutStat(entry->d_type, dir.st.dev, st);
    if (type == 0) {
      if (!entry->stat_ok) continue;  // gone meanwhile
      st = entry->st;
      type = ClassifyStat(dir, st);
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
  DirReader& reader = readers_[dir.reader];
  if (view_ != FolderView::Host) return NextShown(dir, reader, fib);
  char* scratch = shared_.scratch.get();
  for (;;) {
    if (reader.pos >= reader.data.size()) {
      if (reader.at_end) return false;
      CheckBreak();
      std::size_t got = 0;
      int error = 0;
      ReadDirEntries(dir.fd, scratch, HostObjects::ScratchSize, HostObjects::ScratchSize, got,
                     error);
      if (got == 0) {
        reader.at_end = true;
        return false;
      }
      // Only the bytes read are kept, so that a deep chain of walks holds little.
      reader.data.assign(scratch, scratch + got);
      reader.pos = 0;
    }
    DirEntry entry;
    if (!NextDirEntry(reader.data.data(), reader.data.size(), reader.pos, entry)) continue;
    ObjectStat st;
    st.ino = entry.ino;
    LONG type = ClassifyWalkEntry(dir, entry.name, entry.type, st);
    if (type == 0) continue;
    Deliver(dir, fib, entry.name, std::strlen(entry.name), type, st);
    return true;
  }
}

bool HostFolderFileSystem::ListingFailed(Handle handle) {
  const Record& record = At(handle);
  return !record.readable && S_ISDIR(record.st.mode);
}

bool HostFolderFileSystem::ExNext(Handle handle, FileInfoBlock* fib) {
  Record& record = At(handle);
  if (!record.readable || record.walk == WalkState::Ended) return false;
  if (record.walk == WalkState::Idle) {
    // A directory that gave its descriptor up is read from its start through a new one.
    if (record.given_up && Reopen(handle) < 0) return false;
    // A directory that another lock is walking right now is not walked a second time; nor
    // may the end of this walk take it off the chain while that one goes on.
    if (!shared_.walk_chain.Insert(record.st.dev, record.st.ino)) return false;
    record.reader = readers_.Add();
    record.walk = WalkState::Walking;
    StartFetch(handle, readers_[record.reader]);
  } else if (record.given_up && WalkNeedsDescriptor(record) && Reopen(handle) < 0) {
    // Its entries cannot be looked at any more: the directory is out of reach.
    EndWalk(record);
    return false;
  }
  DirReader& reader = readers_[record.reader];
  if (reader.fetch != nullptr ? NextFetched(record, reader, fib) : NextEntry(record, fib))
    return true;
  EndWalk(record);
  return false;
}

void HostFolderFileSystem::StartFetch(Handle handle, DirReader& reader) {
  // An emulator's view is read by the walk itself, whole, as the emulator reads it.
  if (view_ != FolderView::Host) {
    ListShownEntries(At(handle), reader);
    return;
  }
  Prefetcher* prefetch = shared_.Prefetch();
  if (prefetch == nullptr) return;
  Record& dir = At(handle);
  if (dir.fetch == nullptr) {
    // Short of descriptors, the walk reads the directory itself, which may then give its
    // descriptor up.
    if (shared_.WalksShortOfDescriptors()) return;
    Dequeue(handle);
    dir.shared_with_helpers = true;
    // A directory whose listing no walk above asked for: the walk asks for it now, so that
    // helpers stat its entries along with it.
    Prefetcher::Position position{2 * shared_.walks_started++ + 1};
    dir.fetch = prefetch->Add(dir.fd, ".", 1, dir.st.dev, dir.st.ino, std::move(position), 0);
    prefetch->Lend(dir.fetch, dir.fd);
  }
  reader.fetch = dir.fetch;
  reader.index = 0;
}
