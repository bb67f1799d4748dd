// The reads of the prefetcher: a part of a listing read and parsed without the lock, its
// entries stat'ed by its reader or by the helpers together, and the directories in it
// asked for in their turn.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/folders/prefetch.h"
#include "host/folders/prefetch_dir.h"

using namespace prefetch_detail;

namespace {

// Helpers ask for the directories of what they fetch down to this many levels below the
// listing the walk is in, and hold at most this many such directories not yet read: a
// directory asked for costs memory before it holds any entry of the window.
constexpr std::uint32_t LevelsAhead = 12;
constexpr std::size_t MaxUnreadChildren = 4096;

}  // namespace

void Prefetcher::RunRead(Dir* dir, std::unique_lock<std::mutex>& lock, bool by_helper) {
  ReadStart start = BeginRead(dir);
  // The thread's own, so that its room is kept from one read to the next.
  static thread_local FreshPart part;
  // A helper reads on through a large directory while other helpers stat what it read:
  // its reads follow one another without a hand-over.
  for (bool first = true;; first = false) {
    part.segment = NewSegment();
    TakeSpareDirs(part.spare_dirs, AlonePartEntries);
    part.opens = ReserveOpens();
    Unlock(lock);
    // The descriptor is the thread's own until the lock is taken again; dir->fd changes only
    // while no read is under way.
    const bool open_now = first && start.opening;
    const int fd = open_now ? OpenForRead(dir, start.parent_fd) : dir->fd;
    ReadPart(dir, fd, part);
    Reacquire(lock);
    if (open_now) EndOpen(dir, start.through, fd);
    const bool read_on = EndRead(dir, part, start.produced, by_helper, lock);
    GiveBackDirs(part.spare_dirs);
    dir->reads_ended.fetch_add(1, std::memory_order_release);
    if (!read_on) break;
    WakeWaiters();
  }
  --dir->active;
  // A listing read to its end keeps its descriptor: the walk locks the directory with it.
  if (StageOf(dir) == Stage::Failed) CloseIfDone(dir);
  WakeWaiters();
}

Prefetcher::ReadStart Prefetcher::BeginRead(Dir* dir) {
  ReadStart start;
  // Only a read that gives entries queues its directory again.
  start.produced = StageOf(dir) == Stage::Queued;
  ++dir->active;
  NoteRead(dir);
  start.opening = dir->fd < 0;
  if (start.opening) {
    ++open_descriptors_;
    start.parent_fd = ParentFd(dir);
    start.through = dir->parent;
    if (start.through != nullptr) ++start.through->opening;
  }
  Enter(dir, start.opening ? Stage::Opening : Stage::Reading);
  return start;
}

bool Prefetcher::OpenEntryDirectory(int dir_fd, const char* name, FetchedEntry& entry, int& fd) {
  fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // stat'ed by name instead: it may still be a directory
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    fd = -1;
    return false;
  }
  entry.stat_ok = true;
  entry.st = HostStat::From(st);
  return true;
}

int Prefetcher::OpenForRead(const Dir* dir, int parent_fd) {
  if (parent_fd < 0) return -1;
  int fd = openat(parent_fd, dir->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // The entry must still be the directory that was met.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != dir->dev || st.st_ino != dir->ino) {
    close(fd);
    return -1;
  }
  return fd;
}

void Prefetcher::ReadPart(const Dir* dir, int fd, FreshPart& part) {
  Segment& segment = *part.segment;
  segment.first_index = dir->entries_read;
  part.read = ReadListingPart(fd, segment);
  part.alone = segment.entries.size() <= AlonePartEntries;
  part.opened.clear();
  if (part.alone && fd >= 0) {
    const auto count = static_cast<std::uint32_t>(segment.entries.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      FetchedEntry& entry = segment.entries[i];
      const char* name = segment.names.data() + entry.name_offset;
      int opened = -1;
      if (entry.d_type == DT_DIR && static_cast<int>(part.opened.size()) < part.opens &&
          OpenEntryDirectory(fd, name, entry, opened)) {
        part.opened.emplace_back(i, opened);
        continue;
      }
      StatEntry(fd, name, entry);
    }
    segment.next_stat.store(count, std::memory_order_relaxed);
    MakeChildren(dir, segment, part.spare_dirs, part.opened);
  }
}

void Prefetcher::EndOpen(Dir* dir, Dir* through, int fd) {
  if (through != nullptr) {
    --through->opening;
    WakeWaiters();
  }
  Detach(dir);
  if (fd >= 0) {
    dir->fd = fd;
    NoteOpened(dir);
  } else {
    --open_descriptors_;
  }
  Enter(dir, Stage::Reading);  // after the handover
}

bool Prefetcher::EndRead(Dir* dir, FreshPart& part, bool& produced, bool by_helper,
                         std::unique_lock<std::mutex>& lock) {
  Segment* fresh = nullptr;
  if (part.read.bytes > 0) {
    produced = true;
    fresh = AddPart(dir, std::move(part.segment));
  } else {
    KeepSegment(std::move(part.segment));
  }
  const bool may_read_on =
      by_helper && fresh != nullptr && !part.alone && !window_full_ && !stopping_;
  const bool read_on = SettleStage(dir, part.read.end, produced, may_read_on);
  // The descriptors reserved for the directories of the part that are not theirs now.
  const int kept = fresh != nullptr && part.alone ? LinkChildren(dir, *fresh, by_helper) : 0;
  ReturnDescriptors(part.opens - kept);
  if (fresh == nullptr) return read_on;
  if (part.alone) {
    fresh->ready.store(true, std::memory_order_release);
  } else if (read_on) {
    stat_parts_.emplace_back(dir, fresh);
    WakeHelpers(0, 1);
  } else {
    StatPart(dir, *fresh, lock, by_helper);
  }
  return read_on;
}

Prefetcher::Segment* Prefetcher::AddPart(Dir* dir, std::unique_ptr<Segment> part) {
  Segment* added = part.get();
  dir->entries_read += static_cast<std::uint32_t>(added->entries.size());
  Hold(added->entries.size());
  if (dir->last_segment != nullptr) {
    dir->last_segment->next = std::move(part);
    dir->last_segment->published_next.store(added, std::memory_order_release);
  } else {
    dir->segments = std::move(part);
    dir->published_first.store(added, std::memory_order_release);
  }
  dir->last_segment = added;
  return added;
}

bool Prefetcher::SettleStage(Dir* dir, DirRead end, bool produced, bool may_read_on) {
  if (end == DirRead::Failed && !produced) {
    Enter(dir, Stage::Failed);
    return false;
  }
  // An error after entries ends the listing there, as it ends the walk's own reading.
  if (end != DirRead::More) {
    Enter(dir, Stage::Ended);  // after the last part
    return false;
  }
  if (may_read_on) return true;
  Enter(dir, Stage::Queued);
  WakeHelpers(0);
  return false;
}

void Prefetcher::StatPart(Dir* dir, Segment& part, std::unique_lock<std::mutex>& lock,
                          bool by_helper) {
  const int fd = dir->fd;
  ++part.workers;
  Unlock(lock);
  const auto count = static_cast<std::uint32_t>(part.entries.size());
  for (;;) {
    std::uint32_t i = part.next_stat.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) break;
    FetchedEntry& entry = part.entries[i];
    StatEntry(fd, part.names.data() + entry.name_offset, entry);
  }
  Reacquire(lock);
  // Every entry is claimed once one worker has left, and done once the last has.
  if (--part.workers == 0) {
    // Out of the parts to be stat'ed before it is ready, after which the walk may free it.
    std::erase_if(stat_parts_, [&part](const auto& open) { return open.second == &part; });
    AskForChildren(dir, part, by_helper);
    part.ready.store(true, std::memory_order_release);  // after its directories: see NextEntry
  }
}

void Prefetcher::TakeChildren(Dir* dir, Children& children) {
  // Handed over to the walk as it reached the part, under the lock it took then.
  children.swap(dir->taken_children);
  dir->taken_children.clear();
}

void Prefetcher::MakeChildren(const Dir* dir, Segment& part, std::vector<Dir*>& spare,
                              const Opened& opened) {
  const auto count = static_cast<std::uint32_t>(part.entries.size());
  auto next_opened = opened.begin();
  for (std::uint32_t i = 0; i < count; ++i) {
    const FetchedEntry& entry = part.entries[i];
    int fd = -1;
    if (next_opened != opened.end() && next_opened->first == i) fd = (next_opened++)->second;
    if (!entry.stat_ok || !S_ISDIR(entry.st.mode)) continue;
    // A directory that is the one being read is a loop: the walk does not go into it.
    if (entry.st.dev == dir->dev && entry.st.ino == dir->ino) {
      if (fd >= 0) close(fd);
      continue;
    }
    Dir* child = nullptr;
    if (spare.empty()) {
      child = new Dir;
    } else {
      child = spare.back();
      spare.pop_back();
    }
    child->name.assign(part.names.data() + entry.name_offset, entry.name_length);
    child->dev = entry.st.dev;
    child->ino = entry.st.ino;
    child->depth = dir->depth + 1;
    child->position = dir->position;
    const std::uint32_t index = part.first_index + i;
    if (child->position.size() < MaxPositionDepth) child->position.push_back(2 * index + 1);
    child->serial = next_serial_.fetch_add(1, std::memory_order_relaxed);
    child->fd = fd;
    part.children.emplace_back(index, child);
  }
}

int Prefetcher::LinkChildren(Dir* dir, Segment& part, bool by_helper) {
  // Deeper than the walk will soon be, or with many asked for already: the walk asks for
  // these directories itself when it reaches them.
  Children& made = part.children;
  if (made.empty()) return 0;
  if (stopping_ || dir->depth + 1 > walk_depth_.load(std::memory_order_relaxed) + LevelsAhead ||
      dir->fd < 0 || unread_children_ + made.size() > MaxUnreadChildren) {
    for (auto& child : made) {
      if (child.second->fd >= 0) close(child.second->fd);
      child.second->fd = -1;
      KeepDir(child.second);
    }
    made.clear();
    return 0;
  }
  int kept = 0;
  for (auto [index, child] : made) {
    if (child->fd >= 0) {
      // Opened already: read through its own descriptor, which the walk may lock it with.
      NoteOpened(child);
      ++kept;
    } else {
      child->parent = dir;
      child->parent_slot = dir->waiting.size();
      dir->waiting.push_back(child);
    }
    child->unread = true;
    // Asked for, each in the queue for its first read.
    queue_.insert(child);
  }
  unread_children_ += made.size();
  changes_.fetch_add(1, std::memory_order_relaxed);
  // The walk reads the first of them itself when no helper has taken it by then, as a
  // helper that asked for them takes the first next: a chain of single directories is
  // followed by the one thread, with no helper woken for it.
  WakeHelpers(by_helper ? 0 : 1);
  return kept;
}

void Prefetcher::AskForChildren(Dir* dir, Segment& part, bool by_helper) {
  MakeChildren(dir, part, spare_dirs_);
  LinkChildren(dir, part, by_helper);
}
