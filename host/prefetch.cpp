// The helpers and the walk share one mutex: it is taken once for each part of a listing
// (a few hundred entries), never for each entry.
#include "host/prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

constexpr int MaxThreads = 16;
// One read of a listing: about five hundred entries of short names, so that the stat calls
// of a large directory are spread over the helpers in parts of that size.
constexpr std::size_t ReadBytes = 16 * 1024;
// A read goes on while this much of its buffer is left, so that a small directory is read
// to its end, and its descriptor closed, by one read.
constexpr std::size_t ReadSlack = 2048;
constexpr std::size_t MaxPositionDepth = 64;
constexpr int SpinMicroseconds = 50;
constexpr int HelperSpinMicroseconds = 5;
constexpr std::size_t HelperStackBytes = 256 * 1024;

int ThreadsFromText(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > MaxThreads) return 0;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= MaxThreads ? value : 0;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool NeedsStat(unsigned char d_type) {
  return d_type != DT_LNK && d_type != DT_CHR && d_type != DT_BLK && d_type != DT_SOCK;
}

}  // namespace

int PrefetchThreads() {
  // Helpers are asked for, not taken by default: on a deep chain the walk with helpers is
  // still slower than the one-thread walk and holds more memory, so the one-thread walk
  // stays the default until it is not.
  int chosen = ThreadsFromText(std::getenv("BRIX_THREADS"));
  return chosen != 0 ? chosen : 1;
}

struct Prefetcher::Segment {
  std::vector<FetchedEntry> entries;
  std::vector<char> names;
  // Entries are stat'ed by whoever claims them, a helper or the walk when it would wait.
  std::atomic<std::uint32_t> next_stat{0};
  int workers = 0;     // threads stat'ing the part now
  bool ready = false;  // every entry is stat'ed
};

namespace {

void StatEntry(int fd, const char* name, FetchedEntry& entry) {
  if (!NeedsStat(entry.d_type)) return;
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
  entry.stat_ok = true;
  entry.st = HostStat::From(st);
}

}  // namespace

void Prefetcher::StatPart(Segment& part, int fd, std::unique_lock<std::mutex>& lock) {
  ++part.workers;
  lock.unlock();
  const auto count = static_cast<std::uint32_t>(part.entries.size());
  for (;;) {
    std::uint32_t i = part.next_stat.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) break;
    FetchedEntry& entry = part.entries[i];
    StatEntry(fd, part.names.data() + entry.name_offset, entry);
  }
  lock.lock();
  // Every entry is claimed once one worker has left, and done once the last has.
  if (--part.workers == 0) part.ready = true;
}

struct Prefetcher::Dir {
  int parent_fd = -1;
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  Position position;
  std::uint32_t read_at = 0;  // 2 * the entries read so far, when the read was queued
  std::uint64_t serial = 0;   // the order of Add, for positions cut to the same prefix
  int fd = -1;
  bool lent = false;  // fd is the walk's own, which it keeps open until Forget returns
  bool queued = false;
  bool produced = false;  // a read has given entries
  bool failed = false;
  bool at_end = false;
  int active = 0;                             // reads under way
  std::atomic<std::uint32_t> reads_ended{0};  // counts the reads ended, for the walk's wait
  std::uint32_t entries_read = 0;
  std::deque<std::unique_ptr<Segment>> segments;
  // The walk's own: the part it delivers from and how far.
  Segment* current = nullptr;
  std::size_t pos = 0;
};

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

Prefetcher::Prefetcher(int helpers, std::size_t window_entries, int max_descriptors)
    : window_entries_(window_entries), max_descriptors_(max_descriptors) {
  // The helpers take no signal: Ctrl-C is the walk's to see.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) == 0) {
    // A small stack: a helper's frames and one read buffer, so that helpers fit under a
    // limit of the address space. A helper that cannot be started is done without.
    pthread_attr_setstacksize(&attributes, HelperStackBytes);
    for (int i = 0; i < helpers; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, RunHelper, this) != 0) break;
      helpers_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Prefetcher::~Prefetcher() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    changes_.fetch_add(1, std::memory_order_relaxed);
  }
  work_.notify_all();
  for (pthread_t helper : helpers_) pthread_join(helper, nullptr);
  for (Dir* dir : live_) FreeDir(dir);
}

const Prefetcher::Position& Prefetcher::PositionOf(const Dir* dir) {
  return dir->position;
}

const std::vector<FetchedEntry>& Prefetcher::CurrentPart(const Dir* dir, const char*& names) {
  names = dir->current->names.data();
  return dir->current->entries;
}

bool Prefetcher::AtPartStart(const Dir* dir) {
  return dir->pos == 1;
}

std::size_t Prefetcher::HeldEntries() {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_entries_;
}

Prefetcher::Dir* Prefetcher::Add(int parent_fd, const char* name, std::size_t name_length,
                                 dev_t dev, ino_t ino, Position position) {
  auto* dir = new Dir;
  dir->parent_fd = parent_fd;
  dir->name.assign(name, name_length);
  dir->dev = dev;
  dir->ino = ino;
  // Below this depth the directories of one prefix go in the order they were asked for:
  // the positions of a deep chain would otherwise take memory as the square of its depth.
  if (position.size() > MaxPositionDepth) position.resize(MaxPositionDepth);
  dir->position = std::move(position);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    dir->serial = next_serial_++;
    live_.insert(dir);
    Queue(dir);
    // The first directory queued is the walk's next; it reads that one itself when no
    // helper is awake to take it.
    if (sleeping_ > 0 && queue_.size() > 1) work_.notify_one();
  }
  return dir;
}

void Prefetcher::Lend(Dir* dir, int fd) {
  std::lock_guard<std::mutex> guard(mutex_);
  // While a read is under way a helper may be setting fd: nothing else is looked at then.
  if (dir->active > 0 || dir->fd >= 0 || dir->failed || dir->at_end) return;
  dir->fd = fd;
  dir->lent = true;
}

void Prefetcher::Forget(Dir* dir) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (dir->queued) Unqueue(dir);
  // A read under way may use the parent's descriptor, which the caller closes next.
  while (dir->active > 0) AwaitRead(dir, lock);
  live_.erase(dir);
  FreeDir(dir);
}

void Prefetcher::FreeDir(Dir* dir) {
  if (dir->fd >= 0 && !dir->lent) {
    close(dir->fd);
    --open_descriptors_;
  }
  std::size_t held = 0;
  for (const auto& segment : dir->segments) held += segment->entries.size();
  Release(held);
  delete dir;
}

void Prefetcher::Release(std::size_t entries) {
  // The helpers wait for room only when the window is full: wake them only then.
  bool was_full = held_entries_ >= window_entries_;
  held_entries_ -= entries;
  if (was_full && held_entries_ < window_entries_) {
    changes_.fetch_add(1, std::memory_order_relaxed);
    if (sleeping_ > 0) work_.notify_all();
  }
}

void Prefetcher::Queue(Dir* dir) {
  dir->read_at = 2 * dir->entries_read;
  changes_.fetch_add(1, std::memory_order_relaxed);
  queue_.insert(dir);
  dir->queued = true;
}

void Prefetcher::Unqueue(Dir* dir) {
  queue_.erase(dir);
  dir->queued = false;
}

bool Prefetcher::HelperMayRead(const Dir* dir) const {
  return held_entries_ < window_entries_ && (dir->fd >= 0 || open_descriptors_ < max_descriptors_);
}

void* Prefetcher::RunHelper(void* self) {
  static_cast<Prefetcher*>(self)->HelperLoop();
  return nullptr;
}

void Prefetcher::AwaitWork(std::unique_lock<std::mutex>& lock) {
  // Work comes in bursts as the walk reaches each directory: a helper that spins a while
  // takes it without the cost of being woken.
  std::uint64_t seen = changes_.load(std::memory_order_relaxed);
  lock.unlock();
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(HelperSpinMicroseconds);
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 64 && !changed; ++i) {
      __builtin_ia32_pause();
      changed = changes_.load(std::memory_order_relaxed) != seen;
    }
  }
  lock.lock();
  if (changed || stopping_) return;
  ++sleeping_;
  work_.wait(lock, [&] { return stopping_ || changes_.load(std::memory_order_relaxed) != seen; });
  --sleeping_;
}

void Prefetcher::HelperLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (queue_.empty() || !HelperMayRead(*queue_.begin())) {
      AwaitWork(lock);
      continue;
    }
    Dir* dir = *queue_.begin();
    Unqueue(dir);
    RunRead(dir, lock);
  }
}

bool Prefetcher::OpenForRead(Dir* dir) {
  int fd =
      openat(dir->parent_fd, dir->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The entry must still be the directory the walk met.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != dir->dev || st.st_ino != dir->ino) {
    close(fd);
    return false;
  }
  dir->fd = fd;
  return true;
}

void Prefetcher::RunRead(Dir* dir, std::unique_lock<std::mutex>& lock) {
  ++dir->active;
  bool opening = dir->fd < 0;
  if (opening) ++open_descriptors_;
  lock.unlock();

  bool usable = !opening || OpenForRead(dir);
  char buffer[ReadBytes];
  std::size_t used = 0;
  bool error = !usable;
  bool eof = false;
  while (usable) {
    long got = syscall(SYS_getdents64, dir->fd, buffer + used, ReadBytes - used);
    if (got <= 0) {
      (got == 0 ? eof : error) = true;
      break;
    }
    used += static_cast<std::size_t>(got);
    if (ReadBytes - used < ReadSlack) break;
  }
  auto segment = std::make_unique<Segment>();
  // A record takes at least 24 bytes: room for every entry and name of the buffer at once.
  segment->entries.reserve(used / 24);
  segment->names.reserve(used);
  for (std::size_t pos = 0; pos < used;) {
    auto* raw = reinterpret_cast<struct dirent64*>(buffer + pos);
    pos += raw->d_reclen;
    if (IsDotOrDotDot(raw->d_name)) continue;
    FetchedEntry entry;
    std::size_t length = std::strlen(raw->d_name);
    entry.st.ino = raw->d_ino;
    entry.d_type = raw->d_type;
    entry.name_offset = static_cast<std::uint32_t>(segment->names.size());
    entry.name_length = static_cast<std::uint16_t>(length);
    segment->names.insert(segment->names.end(), raw->d_name, raw->d_name + length + 1);
    segment->entries.push_back(entry);
  }

  lock.lock();
  if (opening && dir->fd < 0) --open_descriptors_;
  Segment* fresh = nullptr;
  if (used == 0 && error && !dir->produced) {
    dir->failed = true;
  } else {
    if (used > 0) {
      dir->produced = true;
      fresh = segment.get();
      dir->entries_read += static_cast<std::uint32_t>(segment->entries.size());
      held_entries_ += segment->entries.size();
      dir->segments.push_back(std::move(segment));
    }
    // An error after entries ends the listing there, as it ends the walk's own reading.
    if (eof || error) {
      dir->at_end = true;
    } else {
      Queue(dir);
      if (sleeping_ > 0) work_.notify_one();
    }
  }
  if (fresh != nullptr) StatPart(*fresh, dir->fd, lock);
  --dir->active;
  dir->reads_ended.fetch_add(1, std::memory_order_release);
  if ((dir->at_end || dir->failed) && dir->active == 0 && dir->fd >= 0 && !dir->lent) {
    close(dir->fd);
    dir->fd = -1;
    --open_descriptors_;
  }
  done_.notify_all();
}

void Prefetcher::AwaitRead(Dir* dir, std::unique_lock<std::mutex>& lock) {
  // A read of a small directory takes some microseconds, less than going to sleep and
  // being woken: the walk spins a while before it sleeps.
  std::uint32_t seen = dir->reads_ended.load(std::memory_order_relaxed);
  lock.unlock();
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicroseconds);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 64 && !ended; ++i) {
      __builtin_ia32_pause();
      ended = dir->reads_ended.load(std::memory_order_acquire) != seen;
    }
  }
  lock.lock();
  if (!ended)
    done_.wait(lock, [&] { return dir->reads_ended.load(std::memory_order_relaxed) != seen; });
}

Prefetcher::Next Prefetcher::NextEntry(Dir* dir, const FetchedEntry*& entry, const char*& name) {
  if (dir->current != nullptr && dir->pos < dir->current->entries.size()) {
    entry = &dir->current->entries[dir->pos++];
    name = dir->current->names.data() + entry->name_offset;
    return Next::Entry;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (dir->current != nullptr) {
    Release(dir->current->entries.size());
    dir->segments.pop_front();
    dir->current = nullptr;
  }
  for (;;) {
    if (!dir->segments.empty()) {
      Segment* front = dir->segments.front().get();
      if (!front->ready) {
        if (front->next_stat.load(std::memory_order_relaxed) < front->entries.size()) {
          ++dir->active;  // keeps the descriptor open
          StatPart(*front, dir->fd, lock);
          --dir->active;
        } else {
          AwaitRead(dir, lock);
        }
        continue;
      }
      if (front->entries.empty()) {
        dir->segments.pop_front();
        continue;
      }
      dir->current = front;
      dir->pos = 1;
      entry = &front->entries[0];
      name = front->names.data() + entry->name_offset;
      return Next::Entry;
    }
    if (dir->failed) return Next::Failed;
    if (dir->at_end) return Next::End;
    if (dir->queued) {
      Unqueue(dir);  // no helper has taken it: the walk reads itself
      RunRead(dir, lock);
      continue;
    }
    AwaitRead(dir, lock);
  }
}
