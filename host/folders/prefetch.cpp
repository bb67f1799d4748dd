// The prefetcher's life and what the walk owns: the stages of a listing, the directories
// asked for until they are freed, the descriptors the helpers open and hand over, and what
// is finished with later. The helpers and the walk share one mutex: it is taken once for
// each part of a listing (a few hundred entries), never for each entry.
#include "host/folders/prefetch.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/folders/prefetch_dir.h"

using namespace prefetch_detail;

namespace {

constexpr int MaxThreads = 16;
constexpr int MostThreads = 64;
constexpr int MostThreadsPerCpu = 4;
// The most records of each kind kept for use again: a few times what is freed at once.
constexpr std::size_t MaxSpareDirs = 4096;
constexpr std::size_t MaxSpareSegments = 128;

int ThreadsFromText(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > MaxThreads) return 0;
    value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= MaxThreads ? value : 0;
}

// The walk adds a helper when the run read at least this many blocks of 512 bytes since it
// last looked, and the CPUs were busy for less than this share of the time: helpers that
// wait on the disk leave CPUs idle, which more of them can use, and a run whose data is
// cached reads nothing.
constexpr long GrowthDiskBlocks = 64;
constexpr double BusyCpusForGrowth = 0.9;

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

void ProcessUse(double& cpu_seconds, long& disk_blocks) {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  cpu_seconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
  disk_blocks = use.ru_inblock;
}

double MachineLoad() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

int AllowedCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return std::max(CPU_COUNT(&cpus), 1);
}

int PrefetchThreads(const char* setting) {
  int chosen = ThreadsFromText(setting);
  if (chosen != 0) return chosen;
  return std::min(AllowedCpus(), MaxThreads);
}

int PrefetchMostThreads(const char* setting) {
  const int threads = PrefetchThreads(setting);
  if (ThreadsFromText(setting) != 0 || threads == 1) return threads;
  return std::clamp(AllowedCpus() * MostThreadsPerCpu, threads, MostThreads);
}

Prefetcher::Prefetcher(int helpers, std::size_t window_entries, int max_descriptors,
                       HelperGrowth growth)
    : window_entries_(window_entries), max_descriptors_(max_descriptors), growth_(growth) {
  // Room for every helper there may be, so that adding one never allocates.
  helpers_.reserve(static_cast<std::size_t>(std::max(helpers, growth_.most)));
  for (int i = 0; i < helpers; ++i) {
    pthread_t thread;
    if (!StartHelper(thread)) break;  // a helper that cannot be started is done without
    helpers_.push_back(thread);
  }
  growth_checked_ = MonotonicSeconds();
  growth_.use(growth_cpu_, growth_blocks_);
}

bool Prefetcher::StartHelper(pthread_t& thread) {
  // The helpers take no signal: Ctrl-C is the walk's to see.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_attr_t attributes;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    // A small stack, so that helpers fit under a limit of the address space.
    pthread_attr_setstacksize(&attributes, PrefetchHelperStackBytes);
    started = pthread_create(&thread, &attributes, RunHelper, this) == 0;
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

bool Prefetcher::MaybeAddHelper(std::unique_lock<std::mutex>& lock) {
  if (static_cast<int>(helpers_.size()) >= growth_.most || stopping_ || sleeping_ > 0) return false;
  const double now = MonotonicSeconds();
  if (now - growth_checked_ < growth_.every_seconds) return false;
  double cpu = 0;
  long blocks = 0;
  growth_.use(cpu, blocks);
  const double busy_cpus = (cpu - growth_cpu_) / std::max(now - growth_checked_, 1e-6);
  const long read_blocks = blocks - growth_blocks_;
  growth_checked_ = now;
  growth_cpu_ = cpu;
  growth_blocks_ = blocks;
  if (read_blocks < GrowthDiskBlocks || busy_cpus > BusyCpusForGrowth * growth_.cpus ||
      growth_.load() >= growth_.cpus)
    return false;
  Unlock(lock);
  pthread_t thread;
  const bool started = StartHelper(thread);
  Reacquire(lock);
  if (started) helpers_.push_back(thread);
  return true;
}

std::size_t Prefetcher::Helpers() {
  std::unique_lock<std::mutex> guard = Acquire(mutex_);
  return helpers_.size();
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
  for (Dir* dir : spare_dirs_) delete dir;
}

Prefetcher::Dir* Prefetcher::NewDir() {
  if (spare_dirs_.empty()) return new Dir;
  Dir* dir = spare_dirs_.back();
  spare_dirs_.pop_back();
  return dir;
}

std::unique_ptr<Prefetcher::Segment> Prefetcher::NewSegment() {
  if (spare_segments_.empty()) return std::make_unique<Segment>();
  std::unique_ptr<Segment> segment = std::move(spare_segments_.back());
  spare_segments_.pop_back();
  return segment;
}

void Prefetcher::TakeSpareDirs(std::vector<Dir*>& spare, std::size_t count) {
  count = std::min(count, spare_dirs_.size());
  spare.insert(spare.end(), spare_dirs_.end() - static_cast<std::ptrdiff_t>(count),
               spare_dirs_.end());
  spare_dirs_.resize(spare_dirs_.size() - count);
}

void Prefetcher::GiveBackDirs(std::vector<Dir*>& dirs) {
  spare_dirs_.insert(spare_dirs_.end(), dirs.begin(), dirs.end());
  dirs.clear();
}

void Prefetcher::KeepDir(Dir* dir) {
  if (spare_dirs_.size() >= MaxSpareDirs) {
    delete dir;
    return;
  }
  dir->Reset();
  spare_dirs_.push_back(dir);
}

void Prefetcher::KeepSegment(std::unique_ptr<Segment> segment) {
  if (spare_segments_.size() >= MaxSpareSegments) return;
  segment->Reset();
  spare_segments_.push_back(std::move(segment));
}

Prefetcher::Stage Prefetcher::StageOf(const Dir* dir) {
  return dir->stage.load(std::memory_order_relaxed);
}

void Prefetcher::Enter(Dir* dir, Stage next) {
  if (InQueue(StageOf(dir))) queue_.erase(dir);
  if (next == Stage::Queued) Enqueue(dir);
  // Released: the walk reads Opening and Ended without the lock.
  dir->stage.store(next, std::memory_order_release);
}

void Prefetcher::Enqueue(Dir* dir) {
  dir->read_at = 2 * dir->entries_read;
  changes_.fetch_add(1, std::memory_order_relaxed);
  queue_.insert(dir);
}

const Prefetcher::Position& Prefetcher::PositionOf(const Dir* dir) {
  return dir->position;
}

std::uint32_t Prefetcher::DepthOf(const Dir* dir) {
  return dir->depth;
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
  if (position.size() > MaxPositionDepth) position.resize(MaxPositionDepth);
  Dir* dir = nullptr;
  {
    std::unique_lock<std::mutex> guard = Acquire(mutex_);
    dir = NewDir();
    dir->depth = depth;
    dir->parent_fd = parent_fd;
    dir->name.assign(name, name_length);
    dir->dev = dev;
    dir->ino = ino;
    dir->position.assign(position.begin(), position.end());
    dir->serial = next_serial_.fetch_add(1, std::memory_order_relaxed);
    LinkLive(dir);
    Enqueue(dir);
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
  if (dir->active > 0 || dir->fd >= 0 || ReadDone(StageOf(dir))) return;
  dir->fd = fd;
  dir->lent = true;
  Detach(dir);
}

int Prefetcher::Adopt(Dir* dir) {
  // Without the lock, which the walk would otherwise take once more for each directory,
  // unless a helper is opening dir right now.
  int fd = dir->handover.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0 && dir->stage.load(std::memory_order_acquire) == Stage::Opening) {
    // The walk would wait for this read next; opening the directory a second time meanwhile
    // would only cost it a system call and a descriptor.
    std::unique_lock<std::mutex> lock = Acquire(mutex_);
    while (StageOf(dir) == Stage::Opening) AwaitOrHelp(dir, lock);
    Wake(lock);
    fd = dir->handover.exchange(-1, std::memory_order_acq_rel);
  }
  // The walk would have opened it itself: no longer one of the helpers' descriptors.
  if (fd >= 0) adopted_.fetch_add(1, std::memory_order_relaxed);
  return fd;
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
    if (InQueue(StageOf(dir))) Enter(dir, Stage::Forgotten);
    while (dir->active > 0) AwaitRead(dir, lock);
    AwaitDone(lock, [dir] { return dir->opening == 0; });
    if (!InQueue(StageOf(dir)) && dir->active == 0) break;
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
      !ReadDone(StageOf(dir)))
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
  if (adopted) {
    // The walk's own now: it no longer counted among the helpers'.
    --open_descriptors_;
    adopted_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  ReturnDescriptors(1);
}

int Prefetcher::ReserveOpens() {
  // A share of what is left, so that the other helpers still find descriptors.
  const int opens = std::clamp((max_descriptors_ - HelperDescriptors()) / 4, 0,
                               static_cast<int>(AlonePartEntries));
  open_descriptors_ += opens;
  return opens;
}

void Prefetcher::ReturnDescriptors(int count) {
  if (count == 0) return;
  // The helpers wait for a descriptor only when they have used all theirs.
  const bool was_full = HelperDescriptors() >= max_descriptors_;
  open_descriptors_ -= count;
  if (was_full && HelperDescriptors() < max_descriptors_) {
    changes_.fetch_add(1, std::memory_order_relaxed);
    if (sleeping_ > 0) ++wakes_.helpers;
  }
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
    std::vector<Finished>& batch = finishing_batch_;
    std::vector<int>& fds = finishing_fds_;
    batch.swap(to_finish_);
    for (const Finished& item : batch) {
      if (item.dir != nullptr) {
        UnlinkLive(item.dir);
        ForgetLocked(item.dir, lock);
      }
      if (item.fd >= 0) fds.push_back(item.fd);
    }
    batch.clear();
    Unlock(lock);
    for (int fd : fds) close(fd);
    fds.clear();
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
    if (dir->active == 0 && dir->opening == 0 && ReadDone(StageOf(dir))) done.push_back(dir);
  for (Dir* dir : done) {
    ReleaseWaiting(dir);
    CloseIfDone(dir);
  }
  Wake(guard);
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
  for (int fd : garbage.fds) close(fd);
  garbage.fds.clear();
  for (Dir* dir : garbage.dirs) dir->Reset();
  for (auto& segment : garbage.segments) segment->Reset();
  Reacquire(lock);
  // Into the pools, as far as they hold them; the rest is freed without the lock.
  while (!garbage.dirs.empty() && spare_dirs_.size() < MaxSpareDirs) {
    spare_dirs_.push_back(garbage.dirs.back());
    garbage.dirs.pop_back();
  }
  while (!garbage.segments.empty() && spare_segments_.size() < MaxSpareSegments) {
    spare_segments_.push_back(std::move(garbage.segments.back()));
    garbage.segments.pop_back();
  }
  if (!garbage.dirs.empty() || !garbage.segments.empty()) {
    Unlock(lock);
    for (Dir* dir : garbage.dirs) delete dir;
    garbage.dirs.clear();
    garbage.segments.clear();
    Reacquire(lock);
  }
  // The emptied lists keep their room for the next garbage.
  if (garbage_.Size() == 0) std::swap(garbage, garbage_);
}
