// Helper threads that read host directories ahead of a walk: getdents64 and one
// fstatat(AT_SYMLINK_NOFOLLOW) for each entry, into listings in the order the kernel
// returns the entries. They only fetch: what an entry is taken for is decided by the walk,
// in walk order, from the fetched data. A directory that could not be fetched is reported
// as such, so that the walk reads it itself.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "host/host_stat.h"

// The number of threads a run uses, the walk's own included: BRIX_THREADS when it is 1 to
// 16, else 1, the one-thread walk with no helper started.
int PrefetchThreads();

// One entry of a fetched listing. The stat fields are valid when stat_ok; entries whose
// d_type tells a soft link, a device or a socket are not looked at, as the walk does not
// look at them either.
struct FetchedEntry {
  HostStat st;  // st.ino from the directory entry even when the entry is not stat'ed
  std::uint32_t name_offset = 0;
  std::uint16_t name_length = 0;
  unsigned char d_type = 0;
  bool stat_ok = false;
};

class Prefetcher {
 public:
  // Where a directory stands in the walk: the entry indices from the top, each index i
  // stored as 2i+1 so that the read of a listing from entry i (stored as 2i) comes before
  // the directories at i and after it.
  using Position = std::vector<std::uint32_t>;
  struct Dir;

  // Starts helpers threads (none for 1 or fewer); fetched entries ahead of the walk are
  // held to about window_entries, and the helpers keep at most max_descriptors open.
  Prefetcher(int helpers, std::size_t window_entries, int max_descriptors);
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // Asks for the directory called name in the directory parent_fd, which must be the
  // directory of identity dev/ino, to be fetched. parent_fd must stay open until Forget of
  // the result returns.
  Dir* Add(int parent_fd, const char* name, std::size_t name_length, dev_t dev, ino_t ino,
           Position position);
  // Lets the helpers read dir through fd, the walk's own descriptor of it, instead of
  // opening it again, unless a read has started. fd must stay open until Forget returns.
  void Lend(Dir* dir, int fd);
  // The walk no longer needs dir: it is freed once no helper works on it.
  void Forget(Dir* dir);

  enum class Next { Entry, End, Failed };
  // The next entry of dir in kernel order; the walk runs the next read of dir itself when
  // no helper has taken it yet. name points into the listing and is valid until the next
  // call for dir. Failed: nothing of dir could be fetched, and no entry was delivered.
  Next NextEntry(Dir* dir, const FetchedEntry*& entry, const char*& name);
  // The part of dir's listing that the last entry came from, and whether that entry was the
  // part's first: the walk asks for the directories of a part as it reaches the part.
  static const std::vector<FetchedEntry>& CurrentPart(const Dir* dir, const char*& names);
  static bool AtPartStart(const Dir* dir);

  // The position of dir, for the positions of the directories in it.
  static const Position& PositionOf(const Dir* dir);

  // Fetched entries held now, for the tests of the window.
  std::size_t HeldEntries();

 private:
  struct Segment;
  struct Order {
    bool operator()(const Dir* a, const Dir* b) const;
  };

  static void* RunHelper(void* self);
  void HelperLoop();
  // Waits, with the lock held on entry and on return, until a read is queued or room made.
  void AwaitWork(std::unique_lock<std::mutex>& lock);
  // Stats the entries of part no one has claimed, with lock held on entry and on return;
  // the part is ready once every thread that stat'ed some of it is done.
  static void StatPart(Segment& part, int fd, std::unique_lock<std::mutex>& lock);
  // Whether a helper may take the read of dir now.
  bool HelperMayRead(const Dir* dir) const;
  // Reads the next part of dir's listing and stats its entries; called with lock held,
  // returns with it held.
  // Waits, with the lock held on entry and on return, until a read of dir ends.
  void AwaitRead(Dir* dir, std::unique_lock<std::mutex>& lock);
  void RunRead(Dir* dir, std::unique_lock<std::mutex>& lock);
  bool OpenForRead(Dir* dir);
  void Queue(Dir* dir);
  void Release(std::size_t entries);
  void Unqueue(Dir* dir);
  void FreeDir(Dir* dir);

  std::size_t window_entries_;
  int max_descriptors_;
  std::mutex mutex_;
  std::condition_variable work_;  // for the helpers: a read is queued, or room was made
  std::condition_variable done_;  // for the walk: a read has ended
  std::set<Dir*, Order> queue_;
  std::set<Dir*> live_;  // every directory added and not yet forgotten
  std::size_t held_entries_ = 0;
  int open_descriptors_ = 0;
  std::uint64_t next_serial_ = 0;
  int sleeping_ = 0;                       // helpers waiting on work_
  std::atomic<std::uint64_t> changes_{0};  // bumped when a read is queued or room made
  bool stopping_ = false;
  std::vector<pthread_t> helpers_;
};
