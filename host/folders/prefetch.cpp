// The helpers and the walk share one mutex: it is taken once for each part of a listing
// (a few hundred entries), never for each entry.
#include "host/folders/prefetch.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
constexpr std::size_t MaxPositionDepth = 32;
constexpr int SpinMicroseconds = 50;
constexpr int HelperSpinMicroseconds = 5;
constexpr std::size_t HelperStackBytes = 256 * 1024;
// Helpers ask for the directories of what they fetch down to this many levels below the
// listing the walk is in, and hold at most this many such directories not yet read: a
// directory asked for costs memory before it holds any entry of the window.
constexpr std::uint32_t LevelsAhead = 12;
constexpr std::size_t MaxUnreadChildren = 4096;
// A part of at most this many entries is stat'ed by the thread that read it.
constexpr std::size_t AlonePartEntries = 64;
// What is freed and closed is freed by a helper, without the lock, once there is this much.
constexpr std::size_t GarbageBatch = 64;

int ThreadsFromText(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > MaxThreads) return 0;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= MaxThreads ? value : 0;
}

// The mutex is held for some list and queue operations at a time: a thread that finds it
// taken spins a while first, since going to sleep on it, and being woken, costs the
// holder a system call and the waiter far longer than the wait.
constexpr int LockSpins = 500;

void SpinFor(std::mutex& mutex) {
  for (int i = 0; i < LockSpins; ++i) {
    if (mutex.try_lock()) return;
    __builtin_ia32_pause();
  }
  mutex.lock();
}

std::unique_lock<std::mutex> Acquire(std::mutex& mutex) {
  SpinFor(mutex);
  return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

void Reacquire(std::unique_lock<std::mutex>& lock) {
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

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool NeedsStat(unsigned char d_type) {
  return d_type != DT_LNK && d_type != DT_CHR && d_type != DT_BLK && d_type != DT_SOCK;
}

}  // namespace

int PrefetchThreads() {
  int chosen = ThreadsFromText(std::getenv("BRIX_THREADS"));
  if (chosen != 0) return chosen;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::clamp(CPU_COUNT(&cpus), 1, MaxThreads);
}

struct Prefetcher::Segment {
  std::vector<FetchedEntry> entries;
  std::vector<char> names;
  std::uint32_t first_index = 0;  // of entries[0] in the directory's listing
  // The directories of the part that helpers asked for, and which the walk has not taken.
  Children children;
  std::unique_ptr<Segment> next;
  std::atomic<Segment*> published_next{nullptr};  // next, for the walk without the lock
  // Entries are stat'ed by whoever claims them, a helper or the walk when it would wait.
  std::atomic<std::uint32_t> next_stat{0};
  int workers = 0;                 // threads stat'ing the part now
  std::atomic<bool> ready{false};  // every entry is stat'ed and its directories asked for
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
  std::atomic<bool> being_opened{false};  // by a helper, now
  bool queued = false;
  bool produced = false;  // a read has given entries
  bool failed = false;
  bool at_end = false;
  // For the walk without the lock: the first part, and at_end, each stored after what
  // it tells of.
  std::atomic<Segment*> published_first{nullptr};
  std::atomic<bool> published_end{false};
  bool walk_started = false;                  // the walk's: it has taken a part of the listing
  int active = 0;                             // reads under way
  std::atomic<std::uint32_t> reads_ended{0};  // counts the reads ended, for the walk's wait
  std::uint32_t entries_read = 0;
  // The parts read and not yet passed by the walk: a list, since a deque's first block would
  // cost more than a short listing on every level of a deep chain.
  std::unique_ptr<Segment> segments;
  Segment* last_segment = nullptr;
  // The walk's own: the part it delivers from and how far.
  Segment* current = nullptr;
  std::size_t pos = 0;
};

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
    std::unique_lock<std::mutex> guard = Acquire(mutex_);
    stopping_ = true;
    changes_.fetch_add(1, std::memory_order_relaxed);
  }
  work_.notify_all();
  for (pthread_t helper : helpers_) pthread_join(helper, nullptr);
  std::unique_lock<std::mutex> lock = Acquire(mutex_);
  FlushWalk();
  FinishDeferred(lock);
  while (live_ != nullptr) {
    Dir* dir = live_;
    UnlinkLive(dir);
    FreeDir(dir, lock);
  }
  ClearGarbage(lock);
}

const Prefetcher::Position& Prefetcher::PositionOf(const Dir* dir) {
  return dir->position;
}

std::uint32_t Prefetcher::DepthOf(const Dir* dir) {
  return dir->depth;
}

const std::vector<FetchedEntry>& Prefetcher::CurrentPart(const Dir* dir, const char*& names) {
  names = dir->current->names.data();
  return dir->current->entries;
}

bool Prefetcher::AtPartStart(const Dir* dir) {
  return dir->pos == 1;
}

std::size_t Prefetcher::HeldEntries() {
  std::unique_lock<std::mutex> guard = Acquire(mutex_);
  FlushWalk();
  const std::size_t held = held_entries_;
  Wake(guard);
  return held;
}

Prefetcher::Dir* Prefetcher::Add(int parent_fd, const char* name, std::size_t name_length,
                                 dev_t dev, ino_t ino, Position position, std::uint32_t depth) {
  auto* dir = new Dir;
  dir->depth = depth;
  dir->parent_fd = parent_fd;
  dir->name.assign(name, name_length);
  dir->dev = dev;
  dir->ino = ino;
  // Below this depth the directories of one prefix go in the order they were asked for:
  // the positions of a deep chain would otherwise take memory as the square of its depth.
  if (position.size() > MaxPositionDepth) position.resize(MaxPositionDepth);
  dir->position = std::move(position);
  {
    std::unique_lock<std::mutex> guard = Acquire(mutex_);
    dir->serial = next_serial_.fetch_add(1, std::memory_order_relaxed);
    LinkLive(dir);
    Queue(dir);
    // The first directory queued is the walk's next; it reads that one itself when no
    // helper is awake to take it.
    WakeHelpers(1);
    Wake(guard);
  }
  return dir;
}

void Prefetcher::Lend(Dir* dir, int fd) {
  std::unique_lock<std::mutex> guard = Acquire(mutex_);
  // While a read is under way a helper may be setting fd: nothing else is looked at then.
  if (dir->active > 0 || dir->fd >= 0 || dir->failed || dir->at_end) return;
  dir->fd = fd;
  dir->lent = true;
  Detach(dir);
}

void Prefetcher::Forget(Dir* dir) {
  std::unique_lock<std::mutex> lock = Acquire(mutex_);
  FlushWalk();
  UnlinkLive(dir);
  ForgetLocked(dir, lock);
  Wake(lock);
}

void Prefetcher::ForgetLocked(Dir* dir, std::unique_lock<std::mutex>& lock) {
  // No directory is opened through dir's descriptor from now on, which the caller may close
  // once this returns.
  ReleaseWaiting(dir);
  // A read under way may use the parent's descriptor, which the caller closes next; an
  // open under way uses this one's. Each wait lets the lock go: a read that ends meanwhile
  // may queue dir again, and a helper may join the stats of one of its parts.
  for (;;) {
    if (dir->queued) Unqueue(dir);
    while (dir->active > 0) AwaitRead(dir, lock);
    AwaitDone(lock, [dir] { return dir->opening == 0; });
    if (!dir->queued && dir->active == 0) break;
  }
  FreeDir(dir, lock);
}

void Prefetcher::FreeDir(Dir* dir, std::unique_lock<std::mutex>& lock) {
  std::erase_if(stat_parts_, [dir](const auto& part) { return part.first == dir; });
  std::size_t held = 0;
  while (dir->segments != nullptr) {
    std::unique_ptr<Segment> segment = std::move(dir->segments);
    dir->segments = std::move(segment->next);
    held += segment->entries.size();
    for (auto& child : segment->children) ForgetLocked(child.second, lock);
    garbage_.segments.push_back(std::move(segment));
  }
  ReleaseWaiting(dir);
  Detach(dir);
  NoteRead(dir);
  if (dir->fd >= 0 && !dir->lent) {
    const bool adopted = dir->handover.exchange(-1, std::memory_order_acq_rel) < 0;
    if (!adopted) garbage_.fds.push_back(dir->fd);
    NoteClosed(dir, adopted);  // when the walk adopted it, it closes it itself
  }
  Release(held);
  garbage_.dirs.push_back(dir);
}

void Prefetcher::ReleaseWaiting(Dir* dir) {
  for (Dir* child : dir->waiting) child->parent = nullptr;
  dir->waiting.clear();
}

void Prefetcher::Detach(Dir* dir) {
  Dir* parent = dir->parent;
  if (parent == nullptr) return;
  dir->parent = nullptr;
  Dir* moved = parent->waiting.back();
  parent->waiting[dir->parent_slot] = moved;
  moved->parent_slot = dir->parent_slot;
  parent->waiting.pop_back();
}

void Prefetcher::CloseIfDone(Dir* dir) {
  if (dir->fd < 0 || dir->lent || dir->active > 0 || dir->opening > 0 || !dir->waiting.empty() ||
      !(dir->at_end || dir->failed))
    return;
  if (dir->handover.exchange(-1, std::memory_order_acq_rel) < 0) return;  // the walk's now
  close(dir->fd);
  dir->fd = -1;
  NoteClosed(dir, false);
}

void Prefetcher::LinkLive(Dir* dir) {
  dir->live_next = live_;
  if (live_ != nullptr) live_->live_prev = dir;
  live_ = dir;
}

void Prefetcher::UnlinkLive(Dir* dir) {
  if (dir->live_prev != nullptr)
    dir->live_prev->live_next = dir->live_next;
  else if (live_ == dir)
    live_ = dir->live_next;
  if (dir->live_next != nullptr) dir->live_next->live_prev = dir->live_prev;
  dir->live_prev = dir->live_next = nullptr;
}

void Prefetcher::NoteRead(Dir* dir) {
  if (!dir->unread) return;
  dir->unread = false;
  --unread_children_;
}

void Prefetcher::NoteOpened(Dir* dir) {
  dir->open_slot = open_dirs_.size();
  open_dirs_.push_back(dir);
  dir->handover.store(dir->fd, std::memory_order_release);
}

int Prefetcher::HelperDescriptors() const {
  return open_descriptors_ - adopted_.load(std::memory_order_relaxed);
}

void Prefetcher::NoteClosed(Dir* dir, bool adopted) {
  Dir* moved = open_dirs_.back();
  open_dirs_[dir->open_slot] = moved;
  moved->open_slot = dir->open_slot;
  open_dirs_.pop_back();
  // The helpers wait for a descriptor only when they have used all theirs.
  bool was_full = HelperDescriptors() >= max_descriptors_;
  --open_descriptors_;
  if (adopted) adopted_.fetch_sub(1, std::memory_order_relaxed);
  if (was_full && HelperDescriptors() < max_descriptors_) {
    changes_.fetch_add(1, std::memory_order_relaxed);
    if (sleeping_ > 0) ++wakes_.helpers;
  }
}

int Prefetcher::Adopt(Dir* dir) {
  // Without the lock, which the walk would otherwise take once more for each directory,
  // unless a helper is opening dir right now.
  int fd = dir->handover.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0 && dir->being_opened.load(std::memory_order_acquire)) {
    // The walk would wait for this read next; opening the directory a second time meanwhile
    // would only cost it a system call and a descriptor.
    std::unique_lock<std::mutex> lock = Acquire(mutex_);
    while (dir->being_opened.load(std::memory_order_relaxed)) AwaitOrHelp(dir, lock);
    Wake(lock);
    fd = dir->handover.exchange(-1, std::memory_order_acq_rel);
  }
  // The walk would have opened it itself: no longer one of the helpers' descriptors.
  if (fd >= 0) adopted_.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

void Prefetcher::FinishLater(std::vector<Finished>& finished) {
  std::unique_lock<std::mutex> guard = Acquire(mutex_);
  FlushWalk();  // before the Forgets, so that each directory is in the walk's list first
  to_finish_.insert(to_finish_.end(), finished.begin(), finished.end());
  finished.clear();
  changes_.fetch_add(1, std::memory_order_relaxed);
  if (sleeping_ == static_cast<int>(helpers_.size()) && !finishing_) ++wakes_.helpers;
  Wake(guard);
}

void Prefetcher::FinishDeferred(std::unique_lock<std::mutex>& lock) {
  AwaitDone(lock, [this] { return !finishing_; });
  finishing_ = true;
  while (!to_finish_.empty()) {
    std::vector<Finished> batch;
    batch.swap(to_finish_);
    std::vector<int> fds;
    for (const Finished& item : batch) {
      if (item.dir != nullptr) {
        UnlinkLive(item.dir);
        ForgetLocked(item.dir, lock);
      }
      if (item.fd >= 0) fds.push_back(item.fd);
    }
    Unlock(lock);
    for (int fd : fds) close(fd);
    Reacquire(lock);
  }
  finishing_ = false;
  WakeWaiters();
}

void Prefetcher::Finish(std::vector<Finished>& finished) {
  FinishLater(finished);
  std::unique_lock<std::mutex> lock = Acquire(mutex_);
  FinishDeferred(lock);
  Wake(lock);
}

void Prefetcher::GiveBackDescriptors(std::vector<Finished>& finished) {
  Finish(finished);
  std::unique_lock<std::mutex> guard = Acquire(mutex_);
  ClearGarbage(guard);
  max_descriptors_ = 0;
  // A listing read to its end keeps its descriptor only for the walk to lock it with, and
  // for the directories still to be opened through it; those wait for the walk's
  // descriptor instead. A listing read in part keeps its descriptor, which holds where the
  // next read starts.
  std::vector<Dir*> done;
  for (Dir* dir : open_dirs_)
    if (dir->active == 0 && dir->opening == 0 && (dir->at_end || dir->failed)) done.push_back(dir);
  for (Dir* dir : done) {
    ReleaseWaiting(dir);
    CloseIfDone(dir);
  }
  Wake(guard);
}

void Prefetcher::TakeChildren(Dir* dir, Children& children) {
  // Handed over to the walk as it reached the part, under the lock it took then.
  children = std::move(dir->taken_children);
  dir->taken_children.clear();
}

Prefetcher::Children Prefetcher::MakeChildren(const Dir* dir, const Segment& part,
                                              QueueNodes& nodes) {
  Children made;
  const auto count = static_cast<std::uint32_t>(part.entries.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    const FetchedEntry& entry = part.entries[i];
    if (!entry.stat_ok || !S_ISDIR(entry.st.mode)) continue;
    // A directory that is the one being read is a loop: the walk does not go into it.
    if (entry.st.dev == dir->dev && entry.st.ino == dir->ino) continue;
    auto* child = new Dir;
    child->name.assign(part.names.data() + entry.name_offset, entry.name_length);
    child->dev = entry.st.dev;
    child->ino = entry.st.ino;
    child->depth = dir->depth + 1;
    child->position = dir->position;
    const std::uint32_t index = part.first_index + i;
    if (child->position.size() < MaxPositionDepth) child->position.push_back(2 * index + 1);
    child->serial = next_serial_.fetch_add(1, std::memory_order_relaxed);
    made.emplace_back(index, child);
    // The queue's nodes are made here, without the lock, and moved into the queue with it.
    nodes.insert(child);
  }
  return made;
}

void Prefetcher::LinkChildren(Dir* dir, Segment& part, Children& made, QueueNodes& nodes,
                              bool by_helper) {
  // Deeper than the walk will soon be, or with many asked for already: the walk asks for
  // these directories itself when it reaches them.
  if (made.empty()) return;
  if (stopping_ || dir->depth + 1 > walk_depth_.load(std::memory_order_relaxed) + LevelsAhead ||
      dir->fd < 0 || unread_children_ + made.size() > MaxUnreadChildren) {
    nodes.clear();
    for (auto& child : made) delete child.second;
    made.clear();
    return;
  }
  for (auto [index, child] : made) {
    child->parent = dir;
    child->parent_slot = dir->waiting.size();
    dir->waiting.push_back(child);
    child->unread = true;
    child->queued = true;
  }
  unread_children_ += made.size();
  part.children = std::move(made);
  made.clear();
  changes_.fetch_add(1, std::memory_order_relaxed);
  queue_.merge(nodes);
  // The walk reads the first of them itself when no helper has taken it by then, as a
  // helper that asked for them takes the first next: a chain of single directories is
  // followed by the one thread, with no helper woken for it.
  WakeHelpers(by_helper ? 0 : 1);
}

void Prefetcher::AskForChildren(Dir* dir, Segment& part, bool by_helper) {
  QueueNodes nodes;
  Children made = MakeChildren(dir, part, nodes);
  LinkChildren(dir, part, made, nodes, by_helper);
}

void Prefetcher::Hold(std::size_t entries) {
  held_entries_ += entries;
  if (held_entries_ >= window_entries_) window_full_ = true;
}

void Prefetcher::Release(std::size_t entries) {
  held_entries_ -= entries;
  // A full window opens again only once an eighth of it is free, so that the helpers are
  // woken once for many parts the walk has passed, not for each.
  if (window_full_ && held_entries_ <= window_entries_ - window_entries_ / 8) {
    window_full_ = false;
    changes_.fetch_add(1, std::memory_order_relaxed);
    if (sleeping_ > 0) wakes_.all_helpers = true;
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

void* Prefetcher::RunHelper(void* self) {
  static_cast<Prefetcher*>(self)->HelperLoop();
  return nullptr;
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

template <typename Done>
void Prefetcher::AwaitDone(std::unique_lock<std::mutex>& lock, Done done) {
  Wake(lock);
  ++done_waiters_;
  done_.wait(lock, done);
  --done_waiters_;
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
    Unqueue(dir);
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

void Prefetcher::RunRead(Dir* dir, std::unique_lock<std::mutex>& lock, bool by_helper) {
  ++dir->active;
  NoteRead(dir);
  const bool opening = dir->fd < 0;
  Dir* through = dir->parent;
  int parent_fd = -1;
  if (opening) {
    ++open_descriptors_;
    parent_fd = ParentFd(dir);
    if (through != nullptr) ++through->opening;
    dir->being_opened.store(true, std::memory_order_relaxed);
  }
  // A helper reads on through a large directory while other helpers stat what it read:
  // its reads follow one another without a hand-over.
  for (bool first = true;; first = false) {
    Unlock(lock);

    // The descriptor is the thread's own until the lock is taken again; dir->fd changes only
    // while no read is under way.
    const int fd = first && opening ? OpenForRead(dir, parent_fd) : dir->fd;
    bool usable = fd >= 0;
    char buffer[ReadBytes];
    std::size_t used = 0;
    bool error = !usable;
    bool eof = false;
    while (usable) {
      long got = syscall(SYS_getdents64, fd, buffer + used, ReadBytes - used);
      if (got <= 0) {
        (got == 0 ? eof : error) = true;
        break;
      }
      used += static_cast<std::size_t>(got);
      if (ReadBytes - used < ReadSlack) break;
    }
    auto segment = std::make_unique<Segment>();
    segment->first_index = dir->entries_read;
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
    // A small part is stat'ed by its reader alone, before it is shown to anyone: the lock is
    // taken once for it.
    const bool alone = segment->entries.size() <= AlonePartEntries;
    Children made;
    QueueNodes nodes;
    if (alone && fd >= 0) {
      for (FetchedEntry& entry : segment->entries)
        StatEntry(fd, segment->names.data() + entry.name_offset, entry);
      segment->next_stat.store(static_cast<std::uint32_t>(segment->entries.size()),
                               std::memory_order_relaxed);
      made = MakeChildren(dir, *segment, nodes);
    }

    Reacquire(lock);
    if (first && opening) {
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
      dir->being_opened.store(false, std::memory_order_release);  // after handover
    }
    Segment* fresh = nullptr;
    bool read_on = false;
    if (used == 0 && error && !dir->produced) {
      dir->failed = true;
    } else {
      if (used > 0) {
        dir->produced = true;
        fresh = segment.get();
        dir->entries_read += static_cast<std::uint32_t>(segment->entries.size());
        Hold(segment->entries.size());
        Segment* added = segment.get();
        if (dir->last_segment != nullptr) {
          dir->last_segment->next = std::move(segment);
          dir->last_segment->published_next.store(added, std::memory_order_release);
        } else {
          dir->segments = std::move(segment);
          dir->published_first.store(added, std::memory_order_release);
        }
        dir->last_segment = added;
      }
      // An error after entries ends the listing there, as it ends the walk's own reading.
      if (eof || error) {
        dir->at_end = true;
        dir->published_end.store(true, std::memory_order_release);  // after the last part
      } else if (by_helper && fresh != nullptr && !alone && !window_full_ && !stopping_) {
        read_on = true;
      } else {
        Queue(dir);
        WakeHelpers(0);
      }
    }
    if (fresh != nullptr && alone) {
      LinkChildren(dir, *fresh, made, nodes, by_helper);
      fresh->ready.store(true, std::memory_order_release);
    } else if (fresh != nullptr && read_on) {
      stat_parts_.emplace_back(dir, fresh);
      WakeHelpers(0, 1);
    } else if (fresh != nullptr) {
      StatPart(dir, *fresh, lock, by_helper);
    } else {
      for (auto& child : made) delete child.second;
    }
    dir->reads_ended.fetch_add(1, std::memory_order_release);
    if (!read_on) break;
    WakeWaiters();
  }
  --dir->active;
  // A listing read to its end keeps its descriptor: the walk locks the directory with it.
  if (dir->failed) CloseIfDone(dir);
  WakeWaiters();
}

void Prefetcher::AwaitRead(Dir* dir, std::unique_lock<std::mutex>& lock) {
  // A read of a small directory takes some microseconds, less than going to sleep and
  // being woken: the walk spins a while before it sleeps.
  std::uint32_t seen = dir->reads_ended.load(std::memory_order_relaxed);
  Unlock(lock);
  bool ended = SpinUntil(SpinMicroseconds,
                         [&] { return dir->reads_ended.load(std::memory_order_acquire) != seen; });
  Reacquire(lock);
  if (!ended)
    AwaitDone(lock, [&] { return dir->reads_ended.load(std::memory_order_relaxed) != seen; });
}

void Prefetcher::PopSegment(Dir* dir) {
  std::unique_ptr<Segment> front = std::move(dir->segments);
  dir->segments = std::move(front->next);
  if (dir->segments == nullptr) dir->last_segment = nullptr;
  // A part is freed by a helper, the thread that made it, most likely: a free in another
  // thread than the one that allocated waits for that thread's heap.
  garbage_.segments.push_back(std::move(front));
}

void Prefetcher::ClearGarbage(std::unique_lock<std::mutex>& lock) {
  Garbage garbage;
  std::swap(garbage, garbage_);
  Unlock(lock);
  for (Dir* dir : garbage.dirs) delete dir;
  for (int fd : garbage.fds) close(fd);
  garbage.segments.clear();
  Reacquire(lock);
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
    if (!dir->published_end.load(std::memory_order_acquire)) return false;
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
  dir->taken_children = std::move(part->children);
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
  walk_pending_ = WalkPending{};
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
    if (dir->failed || dir->at_end) {
      Wake(lock);
      return dir->failed ? Next::Failed : Next::End;
    }
    if (dir->queued) {
      Unqueue(dir);  // no helper has taken it: the walk reads itself
      RunRead(dir, lock, false);
      continue;
    }
    AwaitOrHelp(dir, lock);
  }
}

void Prefetcher::AwaitOrHelp(Dir* dir, std::unique_lock<std::mutex>& lock) {
  // When every helper is busy, the helpers are what the walk waits for: rather than wait,
  // the walk takes the next read in the queue itself, as a helper would.
  if (sleeping_ == 0) {
    Dir* other = FirstForHelper();
    if (other != nullptr && other != dir) {
      Unqueue(other);
      RunRead(other, lock, false);
      Wake(lock);
      return;
    }
  }
  AwaitRead(dir, lock);
}
