// What the files of the prefetcher share, and no one else sees: the record of a directory
// asked for and the parts of its listing, the stages of that listing's life, and the way
// the helpers and the walk take the one mutex they share.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/folders/dir_listing.h"
#include "host/folders/prefetch.h"

// The life of a listing. A directory is made Asked and put in the queue at once, or with
// the others of its part; only Prefetcher::Enter changes the stage after that:
//   Asked -> Opening       its first read opens it, through the directory it is in
//   Asked -> Reading       its first read, through a descriptor it has
//   Opening -> Reading     the open is done, and its descriptor handed over
//   Queued -> Reading      its next read
//   Reading -> Queued      the read ended with more to read
//   Reading -> Ended       the read reached the listing's end, or an error after entries
//   Reading -> Failed      nothing of the listing could be read
//   Asked, Queued -> Forgotten   the walk forgot it before it was read to its end
// A helper that reads on through a large directory stays Reading from one read to the
// next. Asked and Queued are the stages in the queue; Ended, Failed and Forgotten are never
// left.
enum class Prefetcher::Stage : std::uint8_t {
  Asked,
  Opening,
  Reading,
  Queued,
  Ended,
  Failed,
  Forgotten,
};

inline bool Prefetcher::InQueue(Stage stage) {
  return stage == Stage::Asked || stage == Stage::Queued;
}

inline bool Prefetcher::ReadDone(Stage stage) {
  return stage == Stage::Ended || stage == Stage::Failed;
}

namespace prefetch_detail {

// Below this depth the directories of one prefix go in the order they were asked for:
// the positions of a deep chain would otherwise take memory as the square of its depth.
constexpr std::size_t MaxPositionDepth = 32;

// A part of at most this many entries is stat'ed by the thread that read it.
constexpr std::size_t AlonePartEntries = 64;

// The mutex is held for some list and queue operations at a time: a thread that finds it
// taken spins a while first, since going to sleep on it, and being woken, costs the
// holder a system call and the waiter far longer than the wait.
constexpr int LockSpins = 500;

inline void SpinFor(std::mutex& mutex) {
  for (int i = 0; i < LockSpins; ++i) {
    if (mutex.try_lock()) return;
    __builtin_ia32_pause();
  }
  mutex.lock();
}

inline std::unique_lock<std::mutex> Acquire(std::mutex& mutex) {
  SpinFor(mutex);
  return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

inline void Reacquire(std::unique_lock<std::mutex>& lock) {
  SpinFor(*lock.mutex());
  lock = std::unique_lock<std::mutex>(*lock.release(), std::adopt_lock);
}

// Spins for at most microseconds until done() holds; whether it did.
template <typename Done>
bool SpinUntil(int microseconds, Done done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      __builtin_ia32_pause();
    }
  }
  return done();
}

}  // namespace prefetch_detail

struct Prefetcher::Segment : ListingPart {
  // The directories of the part that helpers asked for, and which the walk has not taken.
  Children children;
  std::unique_ptr<Segment> next;
  std::atomic<Segment*> published_next{nullptr};  // next, for the walk without the lock
  // Entries are stat'ed by whoever claims them, a helper or the walk when it would wait.
  std::atomic<std::uint32_t> next_stat{0};
  int workers = 0;                 // threads stat'ing the part now
  std::atomic<bool> ready{false};  // every entry is stat'ed and its directories asked for

  // Empties the part for use again, keeping the room its lists took.
  void Reset() {
    entries.clear();
    names.clear();
    first_index = 0;
    children.clear();
    next.reset();
    published_next.store(nullptr, std::memory_order_relaxed);
    next_stat.store(0, std::memory_order_relaxed);
    workers = 0;
    ready.store(false, std::memory_order_relaxed);
  }
};

struct Prefetcher::Dir {
  int parent_fd = -1;  // when the walk asked for it; else parent's descriptor is used
  // The directory whose listing named this one, when a helper asked for it, until this one
  // no longer needs its parent's descriptor.
  Dir* parent = nullptr;
  std::size_t parent_slot = 0;  // in parent->waiting
  std::vector<Dir*> waiting;    // directories still to be opened through this one
  int opening = 0;              // of those, being opened now
  std::size_t open_slot = 0;    // in open_dirs_, while a helper's descriptor is open
  std::uint32_t depth = 0;
  bool unread = false;  // counted in unread_children_
  // In the list of the directories the walk owns.
  Dir* live_prev = nullptr;
  Dir* live_next = nullptr;
  // The walk's: the directories of the part it delivers from that helpers asked for.
  Children taken_children;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  Position position;
  std::uint32_t read_at = 0;  // 2 * the entries read so far, when the read was queued
  std::uint64_t serial = 0;   // the order of Add, for positions cut to the same prefix
  int fd = -1;
  bool lent = false;  // fd is the walk's own, which it keeps open until Forget returns
  // fd, when a helper opened it, until the walk adopts it or it is closed.
  std::atomic<int> handover{-1};
  // Changed with the lock held, by Enter; the walk reads Opening and Ended without it, each
  // stored after what it tells of (the descriptor handed over, the last part).
  std::atomic<Stage> stage{Stage::Asked};
  // For the walk without the lock: the first part, stored after what it holds.
  std::atomic<Segment*> published_first{nullptr};
  bool walk_started = false;                  // the walk's: it has taken a part of the listing
  int active = 0;                             // reads and stats under way
  std::atomic<std::uint32_t> reads_ended{0};  // counts the reads ended, for the walk's wait
  std::uint32_t entries_read = 0;
  // The parts read and not yet passed by the walk: a list, since a deque's first block would
  // cost more than a short listing on every level of a deep chain.
  std::unique_ptr<Segment> segments;
  Segment* last_segment = nullptr;
  // The walk's own: the part it delivers from and how far.
  Segment* current = nullptr;
  std::size_t pos = 0;

  // Makes the record as new for use again, keeping the room its lists and name took.
  void Reset() {
    std::string kept_name = std::move(name);
    Position kept_position = std::move(position);
    std::vector<Dir*> kept_waiting = std::move(waiting);
    Children kept_children = std::move(taken_children);
    this->~Dir();
    new (this) Dir;
    name = std::move(kept_name);
    name.clear();
    position = std::move(kept_position);
    position.clear();
    waiting = std::move(kept_waiting);
    waiting.clear();
    taken_children = std::move(kept_children);
    taken_children.clear();
  }
};

// What a read of a directory found as it began, for its end.
struct Prefetcher::ReadStart {
  bool opening = false;    // the read opens the directory first
  Dir* through = nullptr;  // the directory it is opened through, when a helper asked for it
  int parent_fd = -1;      // the descriptor it is opened through
  bool produced = false;   // an earlier read gave entries
};

// A part of a listing that its reader read without the lock. A small part is stat'ed by
// its reader alone, and the directories in it made, before it is shown to anyone: the lock
// is taken once for it.
struct Prefetcher::FreshPart {
  std::unique_ptr<Segment> segment;
  PartRead read;
  bool alone = false;
  std::vector<Dir*> spare_dirs;  // for the directories of a small part
  // A small part's directories are opened as they are met, up to opens of them, and
  // stat'ed through their descriptors: a system call less for each than a stat by name
  // and an open later.
  int opens = 0;
  Opened opened;
};

template <typename Done>
void Prefetcher::AwaitDone(std::unique_lock<std::mutex>& lock, Done done) {
  Wake(lock);
  ++done_waiters_;
  done_.wait(lock, [&] { return done() || out_of_memory_; });
  --done_waiters_;
  // A helper that ran out of memory left what it worked on unfinished, and nothing waited
  // for would ever come.
  if (!done()) EndWait();
}
