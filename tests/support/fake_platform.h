// An in-memory platform for unit tests: a tree of volumes, directories, files and links
// served with the AmigaDOS meaning of names, locks and the current directory, a log of
// every call, and a failure chosen per call. A test sees the sequence of operations that
// the command makes and what the command does when one of them fails, without a file
// system. It knows Amiga-style names ("Work:t/a") and names relative to its own current
// directory; there are no host names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/platform.h"
#include "tests/support/scoped_platform.h"

namespace brix_test {

class FakePlatform : public Platform {
 public:
  // One call as the log keeps it: the operation's AmigaOS name, and the name it was given
  // or, for a call on a lock or a file, the path of that object ("Work:t/a"). Lock 0, the
  // start directory, goes in as the path of the home directory.
  struct Call {
    std::string op;
    std::string name;
    bool operator==(const Call&) const = default;
  };

  // Given to FailOpen: every attempt fails.
  static constexpr int Always = -1;

  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The tree. Paths are "DEV:a/b"; missing directories on the way are made. Entries of a
  // directory are delivered by ExNext in the order they were added.
  // Adds a volume, name with its ":"; the first volume's root is the home directory.
  void AddVolume(const std::string& name, LONG bytes_per_block);
  void AddDir(const std::string& path);
  // A file of size_bytes zero bytes; a file already there takes the new size.
  void AddFile(const std::string& path, std::int64_t size_bytes);
  // A file of exactly these bytes; a file already there takes the new bytes.
  void AddTextFile(const std::string& path, const std::string& contents);
  // A soft link to target (a "DEV:" path): ExNext delivers it as ST_SOFTLINK, Lock of it
  // locks target.
  void AddSoftLink(const std::string& path, const std::string& target);
  // A further name of target: ExNext delivers it as ST_LINKFILE (ST_LINKDIR for a
  // directory), Lock of it locks target.
  void AddHardLink(const std::string& path, const std::string& target);
  // The directory that lock 0 stands for: the current directory before any CurrentDir.
  void SetHomeDir(const std::string& path);

  bool Exists(const std::string& path) const;
  bool IsDir(const std::string& path) const;
  // The bytes of the file at path; "" when there is none.
  std::string Contents(const std::string& path) const;

  // Chosen failures. Each one that names an object takes the object that path names now,
  // whatever name a later call reaches it by; the object must exist.
  // Every Lock that reaches the object gives 0, as if another program held it exclusively.
  void FailLock(const std::string& path);
  // Every Examine of a lock on the object gives 0.
  void FailExamine(const std::string& path);
  // ExNext of the directory gives 0 once it has delivered this many entries since the
  // directory's Examine, with IoErr ERROR_READ_PROTECTED (at the end of a directory it is
  // ERROR_NO_MORE_ENTRIES).
  void FailExNextAfter(const std::string& path, int entries);
  // ParentDir of a lock on the object gives 0.
  void FailParentDir(const std::string& path);
  // Every Info gives 0.
  void FailInfo();
  // Every CreateDir of this name (compared without regard to case) gives 0.
  void FailCreateDir(const std::string& name);
  // The first times Opens of the file give 0; Always: every one.
  void FailOpen(const std::string& path, int times = Always);
  // Execute only records its command and returns result.
  void FailExecute(LONG result);
  // OpenLibrary gives 0.
  void FailOpenLibrary();
  // Every Lock and Open that reaches the object throws std::bad_alloc, as a platform whose
  // allocation failed.
  void RunOutOfMemoryAt(const std::string& path);

  // The environment that GetVar reads.
  void SetVar(const std::string& name, const std::string& value);

  // What the calls left.
  const std::vector<Call>& calls() const { return calls_; }
  // The names of the calls of op, in order.
  std::vector<std::string> Names(const std::string& op) const;
  void ClearCalls() { calls_.clear(); }
  // Locks given by Lock, ParentDir and CreateDir and not yet released.
  int OutstandingLocks() const;
  // Files opened and not yet closed.
  int OpenFiles() const;
  // Libraries opened and not yet closed.
  int OpenLibraries() const { return open_libraries_; }
  // The lock of the current directory; 0 for the home directory.
  BPTR current_dir() const { return current_; }
  // Calls that break the rules of the operations: a lock or file released twice or
  // never given, the current directory's lock released, a walk of a lock that is no
  // directory's. Empty when the command kept every rule.
  const std::vector<std::string>& misuse() const { return misuse_; }

  std::vector<LONG> delays;  // every Delay's ticks; nothing is waited
  std::string out;           // everything written to standard output
  int writes = 0;            // the writes that brought it
  std::string err;           // every diagnostic line written to standard error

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
  // The code of the last Lock, CreateDir or Open that failed: ERROR_DEVICE_NOT_MOUNTED for
  // an unknown device, ERROR_OBJECT_NOT_FOUND for a missing object, ERROR_OBJECT_IN_USE
  // for a chosen failure of Lock or Open and for a Lock of an object locked exclusively,
  // ERROR_DISK_WRITE_PROTECTED for a chosen failure of CreateDir, ERROR_OBJECT_WRONG_TYPE
  // for an Open other than of a file with MODE_OLDFILE and for a CreateDir inside a file,
  // and ERROR_OBJECT_EXISTS for a CreateDir of a name that is there or that has no last
  // component ("DEV:").
  LONG IoErr() override;
  LONG GetVar(const char* name, char* buffer, LONG size, ULONG flags) override;

  BPTR Open(const char* name, LONG mode) override;
  LONG FRead(BPTR file, void* block, ULONG block_length, ULONG number) override;
  char* FGets(BPTR file, char* buffer, ULONG length) override;
  LONG Close(BPTR file) override;

  // Gives the base of the project's own host library code, linked into the tests, so
  // that numbers and texts come out as the loaded module makes them.
  Library* OpenLibrary(const char* name, ULONG version) override;
  void CloseLibrary(Library* library) override;

  void WriteOutput(const char* data, std::size_t length) override;
  void WriteError(const char* data, std::size_t length) override;

 private:
  struct Node;
  struct LockEntry {
    Node* node = nullptr;
    bool held = false;
    bool exclusive = false;
    std::size_t next = 0;  // the index of the entry that ExNext delivers next
    int delivered = 0;     // entries delivered since the walk began
  };
  struct FileEntry {
    Node* node = nullptr;
    bool open = false;
    std::int64_t pos = 0;
  };

  Node* Find(const std::string& name, bool follow_last = true) const;
  Node* FindExisting(const std::string& path) const;
  Node* Follow(Node* node) const;
  Node* Base() const;
  Node* Volume(const std::string& name) const;
  Node& Make(const std::string& path, int kind);
  std::string PathOf(const Node* node) const;
  char ByteAt(const Node& file, std::int64_t pos) const;
  std::int64_t NumBlocks(const Node& node) const;
  void FillFib(FileInfoBlock* fib, const Node& node, LONG type) const;
  BPTR NewLock(Node* node, bool exclusive);
  LockEntry* Held(BPTR lock, const char* op);
  FileEntry* OpenFile(BPTR file, const char* op);
  // ERROR_DEVICE_NOT_MOUNTED when name begins with a device that is no volume, else
  // ERROR_OBJECT_NOT_FOUND.
  LONG MissingFault(const std::string& name) const;
  BPTR Fail(LONG code);
  void Log(const char* op, const std::string& name) { calls_.push_back({op, name}); }
  LONG TypeFiles(const std::string& pattern, const std::string& output);

  std::vector<std::unique_ptr<Node>> volumes_;
  Node* home_ = nullptr;
  BPTR current_ = 0;
  std::vector<LockEntry> locks_;  // handle - 1; handles are never given twice
  std::vector<FileEntry> files_;  // handle - 1; likewise
  std::vector<Call> calls_;
  std::vector<std::string> misuse_;
  std::map<std::string, std::string> vars_;
  int open_libraries_ = 0;
  LONG io_err_ = 0;

  std::set<const Node*> fail_lock_;
  std::set<const Node*> out_of_memory_;
  std::set<const Node*> fail_examine_;
  std::map<const Node*, int> fail_exnext_after_;
  std::set<const Node*> fail_parent_;
  bool fail_info_ = false;
  std::vector<std::string> fail_create_;
  std::map<const Node*, int> fail_open_;
  bool fail_execute_ = false;
  LONG execute_result_ = RETURN_OK;
  bool fail_open_library_ = false;
};

// A FakePlatform installed, with the host library open on it, for one case of a test.
class FakeRun {
 public:
  FakeRun() = default;
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;

  FakePlatform fake;

 private:
  ScopedPlatform installed_{fake};
  ScopedHostBase host_;
};

}  // namespace brix_test
