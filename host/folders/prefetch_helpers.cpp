// The helpers' side of the prefetcher: the order of the queue, the helpers' loop and what
// they take from the queue, and the waits and wake-ups of the threads around the mutex.
#include <algorithm>
#include <new>
#include <utility>

#include "host/folders/prefetch.h"
#include "host/folders/prefetch_dir.h"
#include "host/process.h"

using namespace prefetch_detail;

namespace {

constexpr int HelperSpinMicroseconds = 5;
// What is freed and closed is freed by a helper, without the lock, once there is this much.
constexpr std::size_t GarbageBatch = 64;

}  // namespace

bool Prefetcher::Order::operator()(const Dir* a, const Dir* b) const {
  // The key of a queued read is the directory's position followed by read_at.
  const Position& pa = a->position;
  const Position& pb = b->position;
  std::size_t common = std::min(pa.size(), pb.size());
  for (std::size_t i = 0; i < common; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i];
  std::uint32_t next_a = pa.size() > common ? pa[common] : a->read_at;
  std::uint32_t next_b = pb.size() > common ? pb[common] : b->read_at;
  if (next_a != next_b) return next_a < next_b;
  if (pa.size() != pb.size()) return pa.size() < pb.size();
  return a->serial < b->serial;
}

int Prefetcher::ParentFd(const Dir* dir) {
  // A directory a helper asked for has no parent_fd: once its parent is gone, only the
  // walk's descriptor reads it.
  return dir->parent != nullptr ? dir->parent->fd : dir->parent_fd;
}

bool Prefetcher::HelperMayRead(const Dir* dir) const {
  if (window_full_) return false;
  return dir->fd >= 0 || (HelperDescriptors() < max_descriptors_ && ParentFd(dir) >= 0);
}

Prefetcher::Dir* Prefetcher::FirstForHelper() const {
  // The first reads are what the walk needs next; one that must wait for the walk's
  // descriptor does not hold up the few behind it.
  int looked = 0;
  for (Dir* dir : queue_) {
    if (HelperMayRead(dir)) return dir;
    if (++looked == 8 || window_full_) break;
  }
  return nullptr;
}

namespace {

// Whether the calling thread is a helper, which stops where the walk would end the run.
thread_local bool on_helper_thread = false;

}  // namespace

void* Prefetcher::RunHelper(void* self) {
  on_helper_thread = true;
  auto* prefetcher = static_cast<Prefetcher*>(self);
  // An exception must not leave the thread, which would end the process without a word.
  try {
    prefetcher->HelperLoop();
  } catch (const std::bad_alloc&) {
    prefetcher->HelperOutOfMemory();
  }
  return nullptr;
}

void Prefetcher::HelperOutOfMemory() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    out_of_memory_ = true;
  }
  done_.notify_all();
}

void Prefetcher::EndWait() {
  if (on_helper_thread) throw std::bad_alloc();
  EndForWantOfMemory();
}

void Prefetcher::AwaitWork(std::unique_lock<std::mutex>& lock) {
  // Work comes in bursts as the walk reaches each directory: a helper that spins a while
  // takes it without the cost of being woken.
  std::uint64_t seen = changes_.load(std::memory_order_relaxed);
  Unlock(lock);
  bool changed = SpinUntil(HelperSpinMicroseconds,
                           [&] { return changes_.load(std::memory_order_relaxed) != seen; });
  Reacquire(lock);
  if (changed || stopping_) return;
  ++sleeping_;
  work_.wait(lock, [&] { return stopping_ || changes_.load(std::memory_order_relaxed) != seen; });
  --sleeping_;
  if (waking_ > 0) --waking_;
}

void Prefetcher::WakeWaiters() {
  if (done_waiters_ > 0) wakes_.waiters = true;
}

void Prefetcher::Wake(std::unique_lock<std::mutex>& lock) {
  if (wakes_.helpers == 0 && !wakes_.all_helpers && !wakes_.waiters) return;
  Unlock(lock);
  Reacquire(lock);
}

void Prefetcher::Unlock(std::unique_lock<std::mutex>& lock) {
  Wakes wakes = std::exchange(wakes_, Wakes{});
  lock.unlock();
  if (wakes.all_helpers) {
    work_.notify_all();
  } else {
    for (std::size_t i = 0; i < wakes.helpers; ++i) work_.notify_one();
  }
  if (wakes.waiters) done_.notify_all();
}

void Prefetcher::WakeHelpers(std::size_t spare, std::size_t busy) {
  // The helpers awake take the first reads of the queue, but for busy of them, and the
  // caller takes spare of them: one helper more is woken for each read beyond those, and
  // none for a chain of directories that the helper reading it follows down alone.
  std::size_t awake = helpers_.size() - static_cast<std::size_t>(sleeping_) + waking_;
  awake -= std::min(awake, busy);
  const std::size_t work = queue_.size() + stat_parts_.size();
  while (waking_ < static_cast<std::size_t>(sleeping_) && work > awake + spare) {
    ++waking_;
    ++awake;
    ++wakes_.helpers;
  }
}

void Prefetcher::HelperLoop() {
  std::unique_lock<std::mutex> lock = Acquire(mutex_);
  while (!stopping_) {
    if (!to_finish_.empty() && !finishing_) {
      FinishDeferred(lock);
      Wake(lock);
      continue;
    }
    if (garbage_.Size() >= GarbageBatch) {
      ClearGarbage(lock);
      continue;
    }
    // The parts of a large directory that its reader reads on from come first: the walk
    // needs them before anything below them.
    if (JoinStats(lock)) continue;
    Dir* dir = FirstForHelper();
    if (dir == nullptr) {
      AwaitWork(lock);
      continue;
    }
    RunRead(dir, lock, true);
    Wake(lock);
  }
}

bool Prefetcher::JoinStats(std::unique_lock<std::mutex>& lock) {
  while (!stat_parts_.empty()) {
    auto [dir, part] = stat_parts_.front();
    if (part->next_stat.load(std::memory_order_relaxed) >= part->entries.size()) {
      stat_parts_.erase(stat_parts_.begin());  // every entry claimed; not yet ready
      continue;
    }
    ++dir->active;  // keeps dir, its descriptor and the part
    StatPart(dir, *part, lock, true);
    --dir->active;
    dir->reads_ended.fetch_add(1, std::memory_order_release);  // for a walk waiting on it
    WakeWaiters();
    Wake(lock);
    return true;
  }
  return false;
}
