// The AmigaOS operations served from Linux: Amiga-style names through the device table,
// host names with their POSIX meaning, locks in a table of this layer, and a current
// directory of the layer's own (chdir is never called).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/device_table.h"
#include "host/inode_set.h"
#include "host/platform.h"

class LinuxPlatform : public Platform {
 public:
  // Reads the device table (BRIX_ASSIGNS, then $XDG_CONFIG_HOME/brix/assigns or
  // ~/.config/brix/assigns, then /etc/brix/assigns) and raises the soft limit of open
  // descriptors to the hard limit. Lines of the table that cannot be read are reported
  // on standard error.
  LinuxPlatform();
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  BPTR Lock(const char* name, LONG mode) override;
  void UnLock(BPTR lock) override;
  LONG Examine(BPTR lock, FileInfoBlock* fib) override;
  LONG ExNext(BPTR lock, FileInfoBlock* fib) override;
  LONG Info(BPTR lock, InfoData* info) override;
  BPTR ParentDir(BPTR lock) override;
  BPTR CurrentDir(BPTR lock) override;
  BPTR CreateDir(const char* name) override;
  LONG Execute(const char* command, BPTR input, BPTR output) override;
  void Delay(LONG ticks) override;
  LONG GetVar(const char* name, char* buffer, LONG size, ULONG flags) override;

  BPTR Open(const char* name, LONG mode) override;
  LONG FRead(BPTR file, void* block, ULONG block_length, ULONG number) override;
  char* FGets(BPTR file, char* buffer, ULONG length) override;
  LONG Close(BPTR file) override;

  Library* OpenLibrary(const char* name, ULONG version) override;
  void CloseLibrary(Library* library) override;

  void WriteOutput(const char* data, std::size_t length) override;

 private:
  // What the layer knows of a host object.
  struct ObjectStat {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    nlink_t nlink = 0;
    off_t size = 0;
    time_t mtime = 0;
  };

  // The entries of a directory read so far and not yet delivered.
  struct DirReader {
    std::vector<char> data;
    std::size_t pos = 0;
    bool at_end = false;
  };

  struct LockRecord {
    bool in_use = false;
    bool released = false;  // UnLock was called; kept while others refer to it
    int fd = -1;            // -1 for an object met in a walk that needs none (a file)
    bool readable = false;  // fd can be read as a directory
    bool exclusive = false;
    bool is_root = false;      // the root of a volume
    bool in_walk = false;      // ExNext has begun and not ended: on the walk chain
    std::uint32_t parent = 0;  // for a lock without a directory fd: the directory it is in
    int holders = 0;           // records that name this one as their parent
    std::int32_t bytes_per_block = 0;
    ObjectStat st;
    // For a regular file, ST_FILE or ST_LINKFILE as decided once for the lock: by the walk
    // that delivered it, else by its first Examine; 0 until then.
    LONG file_type = 0;
    int reader = -1;      // index into readers_ while a walk is under way
    bool walked = false;  // a walk ended: ExNext gives nothing until Examine starts anew
    // What the last ExNext of this directory delivered, so that the Lock and Examine of
    // that entry cost no system call of their own.
    const char* next_name = nullptr;
    std::size_t next_name_length = 0;
    LONG next_type = 0;
    ObjectStat next_st;
    std::size_t name_length = 0;
    char name[NAME_MAX + 1] = {};

    // Makes the record a fresh one. The name buffer is left as it is but for its length:
    // clearing all of it for every entry of a walk would cost more than the rest.
    void Clear() {
      in_use = released = readable = exclusive = is_root = in_walk = false;
      file_type = 0;
      fd = -1;
      parent = 0;
      holders = 0;
      bytes_per_block = 0;
      st = ObjectStat{};
      reader = -1;
      walked = false;
      next_name = nullptr;
      next_name_length = 0;
      next_type = 0;
      name_length = 0;
      name[0] = '\0';
    }
    void SetName(const char* text, std::size_t length) {
      name_length = length < NAME_MAX ? length : NAME_MAX;
      std::memcpy(name, text, name_length);
      name[name_length] = '\0';
    }
  };

  struct FileRecord {
    bool in_use = false;
    int fd = -1;
    std::vector<char> buffer;
    std::size_t pos = 0;
    std::size_t length = 0;
    bool at_end = false;
  };

  // A name resolved up to its last component: a directory descriptor and that
  // component's host spelling ("." for the directory itself).
  struct Resolved {
    int dir_fd = -1;
    bool owned = false;  // dir_fd is the resolver's own and must be closed
    std::string leaf;
  };

  // What a name is resolved for. Only a name given to Lock may be one the user typed, and
  // so an entry of the current directory with a ":" in its name; the names the command
  // reads, writes and makes are formed by the command itself.
  enum class NameUse {
    Formed,  // a file to read or write
    Create,  // a directory to make: never a case variant of an existing name
    Lock,
  };

  // A file to join with Type: its name in the folder of the pattern and its identity.
  struct TypeInput {
    std::string name;
    dev_t dev;
    ino_t ino;
  };

  // Names.
  bool Resolve(const char* name, Resolved& out, NameUse use = NameUse::Formed);
  bool ResolveAmiga(std::string_view device, std::string_view rest, Resolved& out, bool for_create);
  bool IsHostName(const char* name, NameUse use);
  // Whether a directory made in dir_fd, reached through device, would lie where the host
  // library module is loaded from: on LIBS:, on an assign into it, or in the LIBS: folder
  // reached another way.
  bool IsInLibs(std::string_view device, int dir_fd);
  int CurrentFd() const;
  static void Release(Resolved& resolved);
  bool PrivateRamUsable(const DeviceEntry& entry);

  // Locks.
  std::uint32_t NewRecord();
  // The record of a lock held by a caller; nullptr for 0, a stale or a released handle.
  LockRecord* Record(BPTR lock) {
    if (lock == 0 || lock > locks_.size()) return nullptr;
    LockRecord& record = locks_[lock - 1];
    return record.in_use && !record.released ? &record : nullptr;
  }
  BPTR LockFromWalk(LockRecord& dir, const char* name);
  BPTR LockResolved(const Resolved& resolved, const char* display_name);
  // A lock on the object open at fd, which the lock then owns; 0 (and fd closed) when it
  // cannot be examined.
  BPTR LockDescriptor(int fd, bool readable, const char* name, std::size_t name_length);
  BPTR FinishLock(std::uint32_t handle);
  void Drop(std::uint32_t handle);
  bool IsVolumeRoot(const ObjectStat& st, int fd);
  std::int32_t BytesPerBlock(dev_t dev, int fd);
  int DirFdOf(const LockRecord& record);
  static void FillFromStat(const struct stat& host, ObjectStat& st);
  void FillFib(FileInfoBlock* fib, const char* name, std::size_t name_length, LONG type,
               const ObjectStat& st, std::int32_t bytes_per_block);
  bool NextEntry(LockRecord& dir, FileInfoBlock* fib);
  LONG ClassifyWalkEntry(LockRecord& dir, const char* name, unsigned char d_type, ObjectStat& st);
  void EndWalk(LockRecord& dir);

  // Files.
  FileRecord* File(BPTR file);
  bool Refill(FileRecord& file);
  LONG TypeFiles(const std::string& pattern, const std::string& output);
  int OpenTypeFolder(const std::string& folder);
  // Adds the files of the folder dir whose names match leaf, in the order Type joins them;
  // false when a match is neither a directory nor a regular file that can be read.
  bool ListTypeInputs(int dir, const std::string& leaf, std::vector<TypeInput>& inputs);
  int OpenTypeOutput(const std::string& output, const std::vector<TypeInput>& inputs);

  void LoadDeviceTable();

  DeviceTable devices_;
  std::vector<std::pair<dev_t, ino_t>> volume_roots_;  // per entry; {0, 0} when unknown
  std::vector<bool> volume_roots_known_;
  std::vector<LockRecord> locks_;
  std::vector<std::uint32_t> free_locks_;
  std::vector<std::unique_ptr<DirReader>> readers_;
  std::vector<int> free_readers_;
  std::vector<FileRecord> files_;
  std::vector<std::pair<dev_t, std::int32_t>> block_sizes_;
  std::vector<std::pair<dev_t, ino_t>> exclusive_;
  struct LoadedLibrary {
    Library* base;
    void* handle;  // from dlopen
    int fd;        // the checked file, open while the module is loaded
  };
  std::vector<LoadedLibrary> libraries_;
  InodeSet linked_files_;  // files of several links already examined or delivered
  InodeSet walk_chain_;    // directories being walked right now
  // The buffer of every getdents64 read: 64 KiB, so that a directory of a few thousand
  // entries takes one read.
  static constexpr std::size_t ScratchSize = 64 * 1024;
  std::unique_ptr<char[]> scratch_;
  std::uint32_t current_ = 0;  // 0: the process's working directory
};
