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
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "host/folders/dir_listing.h"

// The number of threads a run starts with, the walk's own included, for setting, the text
// of BRIX_THREADS (nullptr or "" when it is not set): the setting when it is 1 to 16, else
// as many as the CPUs the process may run on, at most 16. One is the one-thread walk, with
// no helper started.
int PrefetchThreads(const char* setting);
// The most threads the run grows to: the setting when there is one, else four for every
// CPU, at most 64 (PrefetchThreads on one CPU).
int PrefetchMostThreads(const char* setting);
// The CPUs the process may run on.
int AllowedCpus();
// The process's CPU time so far, in seconds, and the blocks of 512 bytes it has read from
// the disk (getrusage).
void ProcessUse(double& cpu_seconds, long& disk_blocks);
// The machine's load average over the last minute; 0 when it cannot be read.
double MachineLoad();

// The stack of each helper: its frames and one read buffer.
constexpr std::size_t PrefetchHelperStackBytes = 256 * 1024;

// How many helpers there may be: while the walk waits on helpers that are all busy, the
// run reads from the disk and the CPUs are not all busy, the helpers' reads are waiting on
// the disk, and one helper more is started, up to most; more helpers than the CPUs can
// run only contend when the data is cached.
struct HelperGrowth {
  int most = 0;  // at most this many helpers; none are added to those started below it
  int cpus = 1;  // the CPUs the process may run on
  double every_seconds = 0.002;  // how often the walk looks at the process's use, at most
  // The process's CPU time so far, in seconds, and the blocks of 512 bytes it has read from
  // the disk.
  void (*use)(double& cpu_seconds, long& disk_blocks) = ProcessUse;
  // The machine's load (getloadavg, one minute): no helper is added while it is as high as
  // the CPUs, whose time others want then.
  double (*load)() = MachineLoad;
};

class Prefetcher {
 public:
  // Where a directory stands in the walk: the entry indices from the top, each index i
  // stored as 2i+1 so that the read of a listing from entry i (stored as 2i) comes before
  // the directories at i and after it.
  using Position = std::vector<std::uint32_t>;
  struct Dir;
  // Directories of a listing, each with its entry's index in the listing.
  using Children = std::vector<std::pair<std::uint32_t, Dir*>>;

  // Starts helpers threads (none for 1 or fewer); fetched entries ahead of the walk are
  // held to about window_entries, and the helpers keep at most max_descriptors open.
  Prefetcher(int helpers, std::size_t window_entries, int max_descriptors,
             HelperGrowth growth = {});
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // Asks for the directory called name in the directory parent_fd, which must be the
  // directory of identity dev/ino, to be fetched; depth is its level below the top of the
  // walk. parent_fd must stay open until Forget of the result returns.
  Dir* Add(int parent_fd, const char* name, std::size_t name_length, dev_t dev, ino_t ino,
           Position position, std::uint32_t depth);
  // The directories of the part of dir's listing that the last entry came from which the
  // helpers found and asked for themselves, as pairs of the entry's index in dir's listing
  // and the directory, in listing order. The caller owns them from now on and Forgets each.
  // Helpers ask for the directories of what they fetch, within some levels of the walk, so
  // that the walk finds the listings below it read when it gets there.
  void TakeChildren(Dir* dir, Children& children);
  // Lets the helpers read dir through fd, the walk's own descriptor of it, instead of
  // opening it again, unless a read has started. fd must stay open until Forget returns.
  void Lend(Dir* dir, int fd);
  // The descriptor a helper opened dir with, which the walk may lock dir with instead of
  // opening it again; the caller closes it after Forget of dir returns. -1 when there is
  // none to give. A helper's open under way is waited for.
  int Adopt(Dir* dir);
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
  static std::uint32_t DepthOf(const Dir* dir);

  // What the walk is done with: a listing to Forget, or a descriptor of its own to close
  // once the listings before it are forgotten.
  struct Finished {
    Dir* dir;
    int fd;
  };
  // Has the helpers finish with what is in finished, in its order; finished is emptied.
  void FinishLater(std::vector<Finished>& finished);
  // Finishes with finished and what was given to FinishLater, now.
  void Finish(std::vector<Finished>& finished);
  // The walk could not open a descriptor for want of them: the helpers finish with
  // finished, close what they hold and can do without, and open no more.
  void GiveBackDescriptors(std::vector<Finished>& finished);

  // Fetched entries held now, for the tests of the window.
  std::size_t HeldEntries();
  // The helpers running now, for the tests of their growth.
  std::size_t Helpers();

 private:
  struct Segment;
  // The stages of a listing's life, in prefetch_dir.h.
  enum class Stage : std::uint8_t;
  struct Order {
    bool operator()(const Dir* a, const Dir* b) const;
  };
  struct ReadStart;
  struct FreshPart;

  // The life of a listing, with the lock held. Enter is the one place where a stage
  // changes; it keeps the queue in step with it.
  void Enter(Dir* dir, Stage next);
  static Stage StageOf(const Dir* dir);
  // The stages in the queue, and those after which no read of the listing comes.
  static bool InQueue(Stage stage);
  static bool ReadDone(Stage stage);
  // Puts dir in the queue, behind the reads of what comes before its next entry.
  void Enqueue(Dir* dir);

  // The helpers' own: their start, their loop, their waits, and the wake-ups of the threads
  // that wait.
  bool StartHelper(pthread_t& thread);
  // With the lock held on entry and on return: the walk waits with every helper busy, and
  // one more is started if the run reads from the disk and CPUs are idle (HelperGrowth).
  // Whether the lock was let go meanwhile, after which the caller looks at dir afresh.
  bool MaybeAddHelper(std::unique_lock<std::mutex>& lock);
  static void* RunHelper(void* self);
  void HelperLoop();
  // A helper could not have the memory it needed: the walk learns of it at its next wait.
  void HelperOutOfMemory();
  // The end of a wait for what a helper that ran out of memory left unfinished: the walk
  // ends the run, a helper stops.
  [[noreturn]] static void EndWait();
  // Waits, with the lock held on entry and on return, until a read is queued or room made.
  void AwaitWork(std::unique_lock<std::mutex>& lock);
  // Wakes helpers for the queued reads that the helpers awake (busy of them are not free
  // to take one) and the caller, who takes spare of them, leave.
  void WakeHelpers(std::size_t spare, std::size_t busy = 0);
  // Asks for the threads waiting on done_ to be woken once the lock is let go.
  void WakeWaiters();
  // Waits on done_ until done() holds, with lock held on entry and on return; the wake-ups
  // asked for are given first.
  template <typename Done>
  void AwaitDone(std::unique_lock<std::mutex>& lock, Done done);
  // Gives the wake-ups asked for, with lock held on entry and on return.
  void Wake(std::unique_lock<std::mutex>& lock);
  // Lets the lock go and gives the wake-ups asked for.
  void Unlock(std::unique_lock<std::mutex>& lock);
  // Has a helper stat entries of a part that no thread stats yet; false when there is none.
  // With lock held on entry and on return.
  bool JoinStats(std::unique_lock<std::mutex>& lock);
  // Whether a helper may take the read of dir now.
  bool HelperMayRead(const Dir* dir) const;
  // The first queued read a helper may take now, or nullptr.
  Dir* FirstForHelper() const;

  // A read: the next part of dir's listing and the stats of its entries; called with lock
  // held, returns with it held. by_helper: the caller is a helper, not the walk.
  void RunRead(Dir* dir, std::unique_lock<std::mutex>& lock, bool by_helper);
  // The start of a read, which takes dir out of the queue.
  ReadStart BeginRead(Dir* dir);
  // The part of a read made without the lock.
  void ReadPart(const Dir* dir, int fd, FreshPart& part);
  // The descriptor of the open for dir's first read is handed over.
  void EndOpen(Dir* dir, Dir* through, int fd);
  // The end of a read, with the part added to the listing and shown to the walk and the
  // helpers; whether the reader reads on. produced: an earlier read gave entries.
  bool EndRead(Dir* dir, FreshPart& part, bool& produced, bool by_helper,
               std::unique_lock<std::mutex>& lock);
  // Appends part to dir's listing, where the walk finds it without the lock.
  Segment* AddPart(Dir* dir, std::unique_ptr<Segment> part);
  // dir's stage after a read that ended with end; whether the reader reads on, which it
  // does when it may and the listing goes on.
  bool SettleStage(Dir* dir, DirRead end, bool produced, bool may_read_on);
  static int OpenForRead(const Dir* dir, int parent_fd);
  // Opens the entry called name in dir_fd as a directory and stats it through the
  // descriptor, set in fd; false when it could not be opened as one.
  static bool OpenEntryDirectory(int dir_fd, const char* name, FetchedEntry& entry, int& fd);
  // The descriptor dir is opened through: its parent's when a helper asked for it.
  static int ParentFd(const Dir* dir);
  // Stats the entries of part no one has claimed, with lock held on entry and on return;
  // the part is ready once every thread that stat'ed some of it is done, and the last one
  // asks for the directories in it.
  void StatPart(Dir* dir, Segment& part, std::unique_lock<std::mutex>& lock, bool by_helper);
  void AskForChildren(Dir* dir, Segment& part, bool by_helper);
  // The directories of part, into part.children, made of spare (without the lock) or, when
  // it runs out, new; then asked for, or given back, with the lock held.
  // opened holds the descriptors of the part's directories that its reader opened, by
  // entry index in the part, which the directories made take over.
  using Opened = std::vector<std::pair<std::uint32_t, int>>;
  void MakeChildren(const Dir* dir, Segment& part, std::vector<Dir*>& spare,
                    const Opened& opened = {});
  // The directories of part asked for, or given back; the descriptors of theirs kept.
  int LinkChildren(Dir* dir, Segment& part, bool by_helper);
  // The descriptors a read may open for the directories of a small part, counted as the
  // helpers' at once, and those it did not keep given back. With the lock held.
  int ReserveOpens();
  void ReturnDescriptors(int count);

  // The records of listings and their parts are used again, not freed: a thread that frees
  // what another allocated waits for that thread's heap. With the lock held.
  Dir* NewDir();
  std::unique_ptr<Segment> NewSegment();
  // Takes up to count spare records for a read made without the lock, and gives back what
  // it did not use.
  void TakeSpareDirs(std::vector<Dir*>& spare, std::size_t count);
  void GiveBackDirs(std::vector<Dir*>& dirs);
  // Keeps a record no one uses any more for use again, or frees it when the pool is full.
  void KeepDir(Dir* dir);
  void KeepSegment(std::unique_ptr<Segment> segment);

  // The walk's side of a listing.
  // The walk's start on part of dir, the first entry of which it delivers now; the
  // directories of part that helpers asked for become the walk's, settled in FlushWalk.
  void StartPart(Dir* dir, Segment* part, const FetchedEntry*& entry, const char*& name);
  // NextEntry's move to the next part of dir's listing or its end without the lock, when
  // it can; next_result is then what NextEntry gives.
  bool NextWithoutLock(Dir* dir, const FetchedEntry*& entry, const char*& name, Next& next_result);
  // Settles what the walk did without the lock; with it held.
  void FlushWalk();
  // Waits, with the lock held on entry and on return, until a read of dir ends.
  void AwaitRead(Dir* dir, std::unique_lock<std::mutex>& lock);
  // The walk's wait for a read of dir, or for its part being stat'ed, which it may spend
  // on a read of its own instead; with the lock held on entry and on return.
  void AwaitOrHelp(Dir* dir, std::unique_lock<std::mutex>& lock);

  // What the walk is done with, and what it owns.
  // Finishes with what FinishLater was given, with lock held on entry and on return; one
  // thread at a time, so that a descriptor is closed only after the listings before it.
  void FinishDeferred(std::unique_lock<std::mutex>& lock);
  // Drops the first part of dir's listing; its entries are released by the caller.
  void PopSegment(Dir* dir);
  // Frees and closes the garbage, with lock held on entry and on return.
  void ClearGarbage(std::unique_lock<std::mutex>& lock);
  void Hold(std::size_t entries);
  void Release(std::size_t entries);
  // Frees dir once no thread works on it or opens a directory through it, and the
  // directories it holds that no one took; called with lock held.
  void ForgetLocked(Dir* dir, std::unique_lock<std::mutex>& lock);
  void FreeDir(Dir* dir, std::unique_lock<std::mutex>& lock);
  // What is still to be opened through dir is the walk's, which lends it a descriptor.
  void ReleaseWaiting(Dir* dir);
  // dir no longer opens through its parent, which may then close its descriptor.
  void Detach(Dir* dir);
  void CloseIfDone(Dir* dir);
  // dir is read, taken by the walk or freed: it no longer counts as asked for and unread.
  void NoteRead(Dir* dir);
  void LinkLive(Dir* dir);
  void UnlinkLive(Dir* dir);
  void NoteOpened(Dir* dir);
  // adopted: the walk took the descriptor over, and closes it itself.
  void NoteClosed(Dir* dir, bool adopted);
  // The descriptors the helpers opened and the walk has not taken over.
  int HelperDescriptors() const;

  std::size_t window_entries_;
  int max_descriptors_;
  std::mutex mutex_;
  std::condition_variable work_;  // for the helpers: a read is queued, or room was made
  std::condition_variable done_;  // for the walk: a read has ended
  // The queue's nodes come from a pool of their own, which only a holder of the lock uses.
  std::pmr::unsynchronized_pool_resource queue_nodes_;
  std::pmr::set<Dir*, Order> queue_{&queue_nodes_};
  std::vector<Dir*> spare_dirs_;
  std::vector<std::unique_ptr<Segment>> spare_segments_;
  Dir* live_ = nullptr;  // a list of every directory the walk owns and has not forgotten
  std::size_t held_entries_ = 0;
  bool window_full_ = false;     // helpers read no more until the walk has passed some
  int open_descriptors_ = 0;     // opened by helpers, of directories not yet freed
  std::atomic<int> adopted_{0};  // of those, the ones the walk took over
  std::vector<Finished> to_finish_;
  std::vector<Finished> finishing_batch_;  // FinishDeferred's, one thread at a time
  std::vector<int> finishing_fds_;
  // Parts of large directories whose reader read on, with entries no one claimed yet.
  std::vector<std::pair<Dir*, Segment*>> stat_parts_;
  // What is to be freed and closed, by a thread that does not hold the lock then.
  struct Garbage {
    std::vector<std::unique_ptr<Segment>> segments;
    std::vector<Dir*> dirs;
    std::vector<int> fds;
    std::size_t Size() const { return segments.size() + dirs.size() + fds.size(); }
  };
  Garbage garbage_;
  // The walk's own: what it did without the lock, for FlushWalk.
  struct WalkPending {
    std::size_t passed = 0;  // entries of the parts passed
    std::vector<std::unique_ptr<Segment>> segments;
    std::vector<Dir*> children;  // taken over
  };
  WalkPending walk_pending_;
  bool finishing_ = false;                    // a thread runs FinishDeferred
  std::vector<Dir*> open_dirs_;               // the directories whose descriptor a helper opened
  std::size_t unread_children_ = 0;           // directories helpers asked for and no one read yet
  std::atomic<std::uint32_t> walk_depth_{0};  // of the listing the walk delivers from
  std::atomic<std::uint64_t> next_serial_{0};
  int sleeping_ = 0;        // helpers waiting on work_
  std::size_t waking_ = 0;  // of those, woken and not yet running
  int done_waiters_ = 0;    // threads waiting on done_
  // The wake-ups asked for with the lock held, given with it let go, by Wake: a thread
  // woken by a notify under the lock would only wait for the lock.
  struct Wakes {
    std::size_t helpers = 0;
    bool all_helpers = false;
    bool waiters = false;  // on done_
  };
  Wakes wakes_;
  std::atomic<std::uint64_t> changes_{0};  // bumped when a read is queued or room made
  bool stopping_ = false;
  bool out_of_memory_ = false;  // a helper ran out of memory and stopped
  std::vector<pthread_t> helpers_;
  HelperGrowth growth_;
  // When the process's use was last looked at, and its CPU time (seconds) and the blocks it
  // had read from the disk then.
  double growth_checked_ = 0;
  double growth_cpu_ = 0;
  long growth_blocks_ = 0;
};
