// The file system of a volume that is a host folder, and of the host names that lie in no
// volume: descriptors, getdents64 reads and one stat-family call for each file met in a
// walk. What ExNext learns of an entry serves the Lock and Examine that follow it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/amiga/emulator_names.h"
#include "host/amiga/file_system.h"
#include "host/amiga/handle_table.h"
#include "host/folders/host_stat.h"
#include "host/folders/inode_set.h"
#include "host/folders/prefetch.h"
#include "host/sys/beneath.h"

// What every host-folder file system of a run shares, since one host object can be reached
// through several volumes and host names: which linked files were counted, which
// directories are being walked, which are held exclusively, the roots of the volumes, the
// block sizes of the host file systems, and one buffer for directory reads.
struct HostObjects {
  // threads: the threads the run's walks start with, the walk's own included
  // (PrefetchThreads); most_threads: those they may grow to (PrefetchMostThreads).
  HostObjects(std::vector<std::string> volume_roots, int threads, int most_threads);
  ~HostObjects();
  HostObjects(const HostObjects&) = delete;
  HostObjects& operator=(const HostObjects&) = delete;

  InodeSet linked_files;  // files of several links already examined or delivered
  InodeSet walk_chain;    // directories being walked right now
  std::vector<std::pair<dev_t, ino_t>> exclusive;
  std::vector<std::pair<dev_t, std::int32_t>> block_sizes;
  // The host folders of the volumes of the device table, and their identities once found
  // ({0, 0} while a folder is missing).
  std::vector<std::string> volume_roots;
  std::vector<std::pair<dev_t, ino_t>> volume_ids;
  // The buffer of every getdents64 read: 64 KiB, so that a directory of a few thousand
  // entries takes one read. Only one read uses it at a time; nothing points into it after.
  static constexpr std::size_t ScratchSize = 64 * 1024;
  std::unique_ptr<char[]> scratch;
  // The helpers that read directories ahead of the walk, started at the first walk of a
  // directory when the run has more than one thread; nullptr otherwise.
  Prefetcher* Prefetch();
  // Has the helpers close the descriptors they can do without; false when there are none.
  bool GiveBackDescriptors();
  // Closes fd, a descriptor of a lock, now or soon.
  void Close(int fd);
  // Prefetcher::Forget, soon.
  void Forget(Prefetcher::Dir* dir);
  // Does what Close and Forget were given, now.
  void FinishNow();
  std::uint32_t walks_started = 0;  // of directories whose listings nothing asked for

  // The descriptors that the directories locked in walks may hold at once. Past the
  // budget the oldest of them give theirs up and are opened again by name when they are
  // needed, so that a tree of any depth is walked whole.
  int WalkDescriptorBudget() {
    if (walk_budget_ == 0) ShareDescriptors();
    return walk_budget_;
  }
  int walk_descriptors = 0;  // held now by the directories locked in walks
  // Whether the walks hold half their budget: a directory locked from then on is read by
  // the walk alone, so that it may give its descriptor up, which one the helpers read
  // through may not.
  bool WalksShortOfDescriptors() { return 2 * walk_descriptors >= WalkDescriptorBudget(); }

 private:
  static constexpr std::size_t FinishBatch = 32;
  void Finish(Prefetcher::Finished finished);
  // Shares out the descriptors the process may still open, once, at the first walk, when
  // the run holds what it opens at its start: a reserve for the files, lists, images and
  // module it opens besides, the helpers' share, and the rest for the walks.
  void ShareDescriptors();
  int threads_;
  int most_threads_;
  int walk_budget_ = 0;
  int helper_descriptors_ = 0;
  std::vector<Prefetcher::Finished> finished_;  // for the helpers, once there are FinishBatch
  std::unique_ptr<Prefetcher> prefetcher_;
};

// A host place: a directory descriptor and the host spelling of one name in it ("." for the
// directory itself). It closes the descriptor when it is its own.
class HostPlace {
 public:
  HostPlace() = default;
  HostPlace(int dir_fd, bool owned, std::string leaf)
      : dir_fd_(dir_fd), owned_(owned), leaf_(std::move(leaf)) {}
  HostPlace(HostPlace&& other) noexcept { *this = std::move(other); }
  HostPlace& operator=(HostPlace&& other) noexcept;
  ~HostPlace() { Close(); }

  int dir_fd() const { return dir_fd_; }
  const std::string& leaf() const { return leaf_; }
  bool IsSelf() const { return leaf_ == "."; }

  // A place found beneath the root of its volume also knows that root (root_fd, which it
  // then owns) and its host path from there, so that what lies at it can be opened by the
  // same rule for links: OpenBeneath.
  void SetBeneath(int root_fd, std::string path, LinksOut links_out);
  bool IsBeneath() const { return root_fd_ >= 0; }
  // Opens the place with the flags of open(2): beneath the root when the place was found
  // there, else as openat(2) opens the leaf. -1 when it cannot be opened.
  int Open(int flags, int& error) const;
  // Opens the entry name of the directory at the place by the same rule.
  int OpenEntry(const std::string& name, int flags, int& error) const;

 private:
  void Close();
  int dir_fd_ = -1;
  bool owned_ = false;
  std::string leaf_;
  int root_fd_ = -1;
  std::string path_;
  LinksOut links_out_ = LinksOut::Refused;
};

// The records of the UAE family's database in the directory dir_fd; none when it holds no
// database or the database cannot be read.
std::vector<UaeDatabaseRecord> ReadUaeDatabaseAt(int dir_fd);

// Puts comment into a comment field of AmigaDOS: at most 79 bytes and a NUL byte.
inline void CopyComment(char (&field)[80], std::string_view comment) {
  const std::size_t length = comment.size() < sizeof field ? comment.size() : sizeof field - 1;
  std::memcpy(field, comment.data(), length);
  field[length] = '\0';
}

class HostFolderFileSystem : public FileSystem {
 public:
  // The file system of the host folder root (absolute), or of the whole host for the host
  // names when root is "". A private root is made with mode 0700 at its first use and is
  // refused when it is a symbolic link or belongs to another user. A write-protected one
  // makes no directory, and Info says so, whatever the host would allow. view tells how
  // its entries are shown: as the host holds them, or as an emulator shows them to the
  // Amiga, its own files left out and every name the Amiga's (ISO-8859-1).
  HostFolderFileSystem(std::string root, HostObjects& shared, bool private_root = false,
                       bool write_protected = false, FolderView view = FolderView::Host);
  ~HostFolderFileSystem() override;
  HostFolderFileSystem(const HostFolderFileSystem&) = delete;
  HostFolderFileSystem& operator=(const HostFolderFileSystem&) = delete;

  Handle Locate(Handle from, const std::vector<std::string_view>& components) override;
  bool LocateDelivered(Handle dir, const char* name, Handle& handle) override;
  void Release(Handle handle) override;
  bool Examine(Handle handle, FileInfoBlock* fib) override;
  bool ExNext(Handle handle, FileInfoBlock* fib) override;
  // A directory whose entries cannot be read (locked, but not listed): its ExNext gives
  // false at once.
  bool ListingFailed(Handle handle) override;
  bool Info(Handle handle, InfoData* info) override;
  Handle Parent(Handle handle) override;
  Handle CreateDir(Handle dir, std::string_view name) override;
  // Makes the directory at place, which Place found for a name to be made, and locks it;
  // name is what the lock shows.
  Handle CreateDirAt(const HostPlace& place, std::string_view name);
  bool WriteProtected() const override { return write_protected_; }
  FolderView view() const { return view_; }
  NameBytes StoredNames() const override {
    return view_ == FolderView::Host ? NameBytes::Host : NameBytes::Latin1;
  }
  ObjectKey KeyOf(Handle handle) override;

  // A host name with its POSIX meaning: absolute, or relative to the directory from (the
  // process's working directory when from is 0); "" is that directory itself.
  Handle LocateHostPath(Handle from, const char* path);
  // Where components lead, as Locate reads them, up to their last: the directory that holds
  // it and its host spelling (the name as given when it is missing). For a name to be made,
  // a case variant of an existing name does not count as missing: false then. With
  // beneath, a name from the root is found beneath the root (see OpenBeneath): every
  // directory on the way is opened by that rule, and a link that leads out is refused
  // (ERROR_OBJECT_WRONG_TYPE) unless the rule lets it be followed.
  bool Place(Handle from, const std::vector<std::string_view>& components, HostPlace& place,
             bool for_create = false, const LinksOut* beneath = nullptr);
  // The place of a host name, relative to from as LocateHostPath reads it.
  HostPlace PlaceHostPath(Handle from, const char* path);
  // Whether the directory from (the working directory when 0) holds an entry of exactly
  // name, whatever it is.
  bool HasEntry(Handle from, const char* name);

 private:
  // What the layer knows of a host object.
  using ObjectStat = HostStat;

  // The entries of a directory read so far and not yet delivered.
  struct DirReader {
    std::vector<char> data;
    std::size_t pos = 0;
    bool at_end = false;
    // The fetched listing the walk delivers from, until it fails; then the walk reads
    // itself from data.
    Prefetcher::Dir* fetch = nullptr;
    std::uint32_t index = 0;  // of the next entry of the listing
    // The directories of the listing asked for and not yet delivered, by entry index,
    // from first_child on: a vector, since a deque's first block would cost more than a
    // short listing on every level of a deep chain.
    Prefetcher::Children children;
    std::size_t first_child = 0;
    bool HasChild() const { return first_child < children.size(); }
    const std::pair<std::uint32_t, Prefetcher::Dir*>& FirstChild() const {
      return children[first_child];
    }
    void PopChild() {
      if (++first_child == children.size()) {
        children.clear();
        first_child = 0;
      }
    }
    // The directories of a part that helpers asked for, while they are taken over.
    Prefetcher::Children asked;
    Prefetcher::Dir* delivered = nullptr;  // the fetch of the entry last delivered
    // An emulator's view: the entries the emulator shows, in its order, and the next to
    // deliver. A record may point into their names while the table of readers moves the
    // reader, since the vector's elements stay where they are.
    struct ShownEntry {
      std::string host_name;
      std::string amiga_name;
      ino_t ino = 0;
      unsigned char d_type = 0;
      std::uint32_t protection = 0;
      std::string comment;
    };
    std::vector<ShownEntry> shown;
    std::size_t next_shown = 0;

    // Makes the reader a fresh one for the next walk. Its buffers keep their room, so that
    // the walks of a tree allocate them once for each level.
    void Clear();
  };
  // The table of readers moves them as it grows: what the records point into (a reader's
  // data) must move along, never be copied.
  static_assert(std::is_nothrow_move_constructible_v<DirReader>);
  using ReaderHandle = std::uint32_t;

  // Where a walk of a directory stands.
  enum class WalkState : unsigned char { Idle, Walking, Ended };

  struct Record {
    bool released = false;  // given back by its lock; kept while others refer to it
    int fd = -1;            // -1 for an object met in a walk that needs none (a file)
    bool readable = false;  // fd can be read as a directory
    bool exclusive = false;
    bool is_root = false;  // the root of a volume
    WalkState walk = WalkState::Idle;
    // For a record without a descriptor, and for a directory that a walk delivered: the
    // directory it is in, by whose descriptor it is found again.
    Handle parent = 0;
    int holders = 0;  // records that name this one as their parent
    // A readable directory that a walk delivered, which can be opened again by its name in
    // parent: its descriptor counts in the walks' budget.
    bool reopenable = false;
    // Its descriptor was given up for room; fd is -1 until it is opened again.
    bool given_up = false;
    // The helpers know fd: it is closed only after the listings that use it are forgotten.
    bool shared_with_helpers = false;
    // In the queue of the directories that may give their descriptors up, oldest first.
    bool may_give_up = false;
    Handle older = 0;
    Handle newer = 0;
    std::int32_t bytes_per_block = 0;
    ObjectStat st;
    // For a regular file, ST_FILE or ST_LINKFILE as decided once for the record: by the
    // walk that delivered it, else by its first Examine; 0 until then.
    LONG file_type = 0;
    ReaderHandle reader = 0;           // in readers_ while a walk is under way
    Prefetcher::Dir* fetch = nullptr;  // the listing of the directory asked for, if any
    // What the last ExNext of this directory delivered, so that the Lock and Examine of
    // that entry cost no system call of their own. next_name points into the reader's
    // buffer and is valid until the next ExNext or the end of the walk.
    const char* next_name = nullptr;
    std::size_t next_name_length = 0;
    // The name the entry was delivered under: next_name, or in an emulator's view its
    // Amiga name, which points into the reader's buffer of shown names.
    const char* next_shown = nullptr;
    std::size_t next_shown_length = 0;
    LONG next_type = 0;
    ObjectStat next_st;
    std::size_t name_length = 0;
    char name[NAME_MAX + 1] = {};
    // In an emulator's view, the host's spelling of name where the two differ, by which a
    // directory that gave its descriptor up is opened again; empty otherwise.
    std::string host_name;
    // In an emulator's view: the protection bits and comment the emulator keeps.
    std::uint32_t protection = 0;
    char comment[80] = {};

    // Makes the record a fresh one. The name buffer is left as it is but for its length:
    // clearing all of it for every entry of a walk would cost more than the rest.
    void Clear();
    void SetMetadata(std::uint32_t bits, std::string_view text) {
      protection = bits;
      CopyComment(comment, text);
    }
    const char* HostName() const { return host_name.empty() ? name : host_name.c_str(); }
    void SetName(const char* text, std::size_t length) {
      name_length = length < NAME_MAX ? length : NAME_MAX;
      if (name_length > 0) std::memcpy(name, text, name_length);
      name[name_length] = '\0';
    }
  };

  Record& At(Handle handle) { return records_[handle]; }
  // The descriptor of from's directory, or of the process's working directory when 0.
  int DirFdOf(Handle from);
  // The descriptor of the object of handle, or of the directory it is in when it has none
  // of its own; a directory that gave its descriptor up is opened again. -1 when there is
  // none to be had.
  int DescriptorFor(Handle handle);
  // Opens the root for a walk down from it; -1 when it cannot be used.
  int OpenRoot();
  Handle LockPlace(const HostPlace& place, std::string_view display_name);
  // The descriptor of the directory that the last ExNext of dir_handle delivered as name:
  // the one a helper opened it with, or one opened now, readable or not. false, with the
  // fault set and fetch forgotten, when it cannot be opened.
  bool OpenDelivered(Handle dir_handle, const char* name, Prefetcher::Dir*& fetch, int& fd,
                     bool& readable, bool& adopted);
  // OpenDirectoryAt for a lock, which asks the helpers for their descriptors and tries
  // again when the process has none left, and then gives up the walks' own, but keep's.
  int OpenDirectoryForLock(int dir_fd, const char* name, int extra_flags, bool& readable,
                           int& error, Handle keep);
  // A lock on the object open at fd, which the lock then owns; 0 (and fd closed) when it
  // cannot be examined.
  Handle LockDescriptor(int fd, bool readable, std::string_view name);
  Handle FinishLock(Handle handle);
  void Drop(Handle handle);
  bool IsVolumeRoot(const ObjectStat& st, int fd);
  std::int32_t BytesPerBlock(dev_t dev, int fd);
  void FillFib(FileInfoBlock* fib, const char* name, std::size_t name_length, LONG type,
               const ObjectStat& st, std::int32_t bytes_per_block);
  bool NextEntry(Record& dir, FileInfoBlock* fib);
  LONG ClassifyWalkEntry(Record& dir, const char* name, unsigned char d_type, ObjectStat& st);
  LONG ClassifyStat(const Record& dir, const ObjectStat& st);
  bool NextFetched(Record& dir, DirReader& reader, FileInfoBlock* fib);
  void AskForDirectories(Record& dir, DirReader& reader);
  void StartFetch(Handle handle, DirReader& reader);
  void ForgetChildren(DirReader& reader, std::uint32_t below);
  void Deliver(Record& dir, FileInfoBlock* fib, const char* name, std::size_t length, LONG type,
               const ObjectStat& st);
  void EndWalk(Record& dir);
  bool PrivateRootUsable();
  // An emulator's view: reads the entries of the directory dir that the emulator shows,
  // with their Amiga names, in the order it gives them; and delivers the next of them.
  void ListShownEntries(Record& dir, DirReader& reader);
  bool NextShown(Record& dir, DirReader& reader, FileInfoBlock* fib);
  // An emulator's view: the entry the last ExNext of dir delivered; nullptr when none.
  const DirReader::ShownEntry* LastShown(const Record& dir);
  // An emulator's view: what it keeps of the entry host_name of the directory dir_fd besides
  // its name, into record.
  void ReadMetadata(int dir_fd, const std::string& host_name, Record& record);
  // An emulator's view: the host spelling of the entry of the directory dir_fd whose Amiga
  // name is component, exactly or else in another case (true, with variant set).
  bool FindShownName(int dir_fd, const std::string& component, std::string& actual, bool& variant,
                     int& error);

  // The budget of the walks' descriptors (host_folder_budget.cpp).
  // Counts the descriptor of a directory a walk delivered; one that the helpers do not know
  // joins the queue of those that may give it up.
  void CountDescriptor(Handle handle);
  // The oldest in the queue give their descriptors up, but keep, until the walks are within
  // their budget again.
  void KeepWithinBudget(Handle keep);
  void Enqueue(Handle handle);
  void Dequeue(Handle handle);
  // Gives up the descriptor of the oldest directory in the queue but keep; false when there
  // is none.
  bool GiveUpOldest(Handle keep);
  void GiveUp(Handle handle);
  // Reads what is left of dir's walk into its reader, so that the walk goes on without its
  // descriptor until an entry must be looked at.
  void ReadRestOfWalk(Record& dir);
  // Whether the walk of dir, which reads the directory itself, still needs its descriptor.
  bool WalkNeedsDescriptor(const Record& dir);
  // Opens handle's directory again from the nearest directory above it that holds its
  // descriptor, name by name, no link followed, each the very directory it was; -1 when
  // one of them cannot be opened or is another now.
  int Reopen(Handle handle);
  // Before the descriptor of the directory child is closed: its parent, which gave its own
  // up and whose walk goes on, takes the descriptor of child's "..", when that is still the
  // parent, so that a walk back up a deep tree opens each level once.
  void ReopenParentThrough(Handle child);
  // Closes the descriptor of a record, which the walks' budget then no longer counts.
  void CloseDescriptor(Handle handle);

  std::string root_;
  HostObjects& shared_;
  bool private_root_;
  bool write_protected_;
  FolderView view_;
  HandleTable<Record, Handle> records_;
  HandleTable<DirReader, ReaderHandle> readers_;
  Handle oldest_ = 0;  // the ends of the queue of the directories that may give up theirs
  Handle newest_ = 0;
};
