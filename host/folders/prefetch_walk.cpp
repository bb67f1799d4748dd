// The walk's side of the prefetcher: the entries of a listing in kernel order, part after
// part, without the lock while the parts are ready, and the walk's waits, which it spends
// on reads of its own when every helper is busy.
#include "host/folders/prefetch.h"
#include "host/folders/prefetch_dir.h"

using namespace prefetch_detail;

namespace {

// A read of a small directory takes some microseconds, less than going to sleep and being
// woken: the walk spins this long before it sleeps.
constexpr int SpinMicroseconds = 50;

}  // namespace

const std::vector<FetchedEntry>& Prefetcher::CurrentPart(const Dir* dir, const char*& names) {
  names = dir->current->names.data();
  return dir->current->entries;
}

bool Prefetcher::AtPartStart(const Dir* dir) {
  return dir->pos == 1;
}

void Prefetcher::AwaitRead(Dir* dir, std::unique_lock<std::mutex>& lock) {
  std::uint32_t seen = dir->reads_ended.load(std::memory_order_relaxed);
  Unlock(lock);
  bool ended = SpinUntil(SpinMicroseconds,
                         [&] { return dir->reads_ended.load(std::memory_order_acquire) != seen; });
  Reacquire(lock);
  if (!ended)
    AwaitDone(lock, [&] { return dir->reads_ended.load(std::memory_order_relaxed) != seen; });
}

bool Prefetcher::NextWithoutLock(Dir* dir, const FetchedEntry*& entry, const char*& name,
                                 Next& next_result) {
  // The walk moves on to the next part of a listing, and to its end, without the lock when
  // that part is ready: a helper only appends to the list, behind the last part, marks a
  // part ready after its directories are asked for, and stores the end after the last
  // part. What the lock guards is settled later, in FlushWalk, and at least once for every
  // sixteenth of the window, so that the helpers get the room the walk has made.
  if (walk_pending_.passed >= window_entries_ / 16) return false;
  Segment* current = dir->current;
  if (current == nullptr && dir->walk_started) return false;
  auto published = [&] {
    return current != nullptr ? current->published_next.load(std::memory_order_acquire)
                              : dir->published_first.load(std::memory_order_acquire);
  };
  Segment* next = published();
  if (next == nullptr) {
    if (dir->stage.load(std::memory_order_acquire) != Stage::Ended) return false;
    next = published();  // a part appended just before the end
  }
  if (next != nullptr && (!next->ready.load(std::memory_order_acquire) || next->entries.empty()))
    return false;
  if (current != nullptr) {
    walk_pending_.passed += current->entries.size();
    std::unique_ptr<Segment> passed = std::move(dir->segments);
    dir->segments = std::move(passed->next);
    walk_pending_.segments.push_back(std::move(passed));
  }
  if (next == nullptr) {  // the end: no helper appends to the list any more
    dir->last_segment = nullptr;
    dir->current = nullptr;
    next_result = Next::End;
    return true;
  }
  StartPart(dir, next, entry, name);
  next_result = Next::Entry;
  return true;
}

void Prefetcher::StartPart(Dir* dir, Segment* part, const FetchedEntry*& entry, const char*& name) {
  dir->walk_started = true;
  dir->current = part;
  dir->pos = 1;
  // At once: the helpers go down no further than some levels below it.
  walk_depth_.store(dir->depth, std::memory_order_relaxed);
  for (const auto& child : part->children) walk_pending_.children.push_back(child.second);
  // Swapped, so that the room of each list is kept.
  dir->taken_children.swap(part->children);
  part->children.clear();
  entry = &part->entries[0];
  name = part->names.data() + entry->name_offset;
}

void Prefetcher::FlushWalk() {
  for (Dir* child : walk_pending_.children) {
    LinkLive(child);
    NoteRead(child);
  }
  for (auto& segment : walk_pending_.segments) garbage_.segments.push_back(std::move(segment));
  std::size_t passed = walk_pending_.passed;
  walk_pending_.passed = 0;
  walk_pending_.segments.clear();
  walk_pending_.children.clear();
  if (passed > 0) Release(passed);
}

Prefetcher::Next Prefetcher::NextEntry(Dir* dir, const FetchedEntry*& entry, const char*& name) {
  if (dir->current != nullptr && dir->pos < dir->current->entries.size()) {
    entry = &dir->current->entries[dir->pos++];
    name = dir->current->names.data() + entry->name_offset;
    return Next::Entry;
  }
  Next result = Next::End;
  if (NextWithoutLock(dir, entry, name, result)) return result;
  std::unique_lock<std::mutex> lock = Acquire(mutex_);
  FlushWalk();
  if (dir->current != nullptr) {
    Release(dir->current->entries.size());
    PopSegment(dir);
    dir->current = nullptr;
  }
  for (;;) {
    if (dir->segments != nullptr) {
      Segment* front = dir->segments.get();
      if (!front->ready.load(std::memory_order_relaxed)) {
        if (front->next_stat.load(std::memory_order_relaxed) < front->entries.size()) {
          ++dir->active;  // keeps the descriptor open
          StatPart(dir, *front, lock, false);
          --dir->active;
        } else {
          AwaitOrHelp(dir, lock);
        }
        continue;
      }
      if (front->entries.empty()) {
        PopSegment(dir);
        continue;
      }
      StartPart(dir, front, entry, name);
      FlushWalk();
      Wake(lock);
      return Next::Entry;
    }
    const Stage stage = StageOf(dir);
    if (ReadDone(stage)) {
      Wake(lock);
      return stage == Stage::Failed ? Next::Failed : Next::End;
    }
    if (InQueue(stage)) {
      if (MaybeAddHelper(lock)) continue;  // a helper may have taken the read meanwhile
      RunRead(dir, lock, false);           // no helper has taken it: the walk reads itself
      continue;
    }
    AwaitOrHelp(dir, lock);
  }
}

void Prefetcher::AwaitOrHelp(Dir* dir, std::unique_lock<std::mutex>& lock) {
  // When every helper is busy, the helpers are what the walk waits for: rather than wait,
  // the walk takes the next read in the queue itself, as a helper would.
  if (sleeping_ == 0) {
    // The lock was let go: what the caller waits for may have come meanwhile.
    if (MaybeAddHelper(lock)) return;
    Dir* other = FirstForHelper();
    if (other != nullptr && other != dir) {
      RunRead(other, lock, false);
      Wake(lock);
      return;
    }
  }
  AwaitRead(dir, lock);
}
