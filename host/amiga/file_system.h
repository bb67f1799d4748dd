// The file system of one volume, as AmigaOS has one handler for each device. It serves the
// lock operations on its objects through handles of its own; the lock table maps them to
// the locks the command holds, and knows nothing else of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/charset.h"
#include "host/dos.h"

// Identifies an object across the file systems of a run: two handles name the same object
// when their keys are equal. space tells apart objects that no key can tell apart (the host,
// and each image volume).
struct ObjectKey {
  const void* space = nullptr;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const ObjectKey&) const = default;
};

class FileSystem {
 public:
  // A file system's own handle of an object; 0 is none. A handle stays valid until it is
  // released, and a handle given by one file system means nothing to another.
  using Handle = std::uint32_t;

  virtual ~FileSystem() = default;

  // The object that components lead to, as SplitComponents gives them ("" is the parent,
  // never above the root), from the directory from, or from the volume's root when from is
  // 0. Names match as the volume compares them. 0 when nothing is there.
  virtual Handle Locate(Handle from, const std::vector<std::string_view>& components) = 0;
  // When the last ExNext of the directory dir delivered an entry called name, sets handle to
  // a lock on that entry (0 when it is gone meanwhile) and returns true; false when it
  // delivered another name or none, and the name must be located otherwise. This is the
  // walk's way to lock what it meets at the cost of nothing more than ExNext paid.
  virtual bool LocateDelivered(Handle dir, const char* name, Handle& handle) = 0;
  virtual void Release(Handle handle) = 0;

  virtual bool Examine(Handle handle, FileInfoBlock* fib) = 0;
  // The next entry of the directory handle; false at the end, after which ExNext gives
  // nothing until an Examine starts the walk anew.
  virtual bool ExNext(Handle handle, FileInfoBlock* fib) = 0;
  virtual bool Info(Handle handle, InfoData* info) = 0;
  // The directory that holds handle's object; 0 at the root of the volume.
  virtual Handle Parent(Handle handle) = 0;
  // Makes a directory called name in the directory dir and gives an exclusive lock on it; 0
  // when it cannot be made (on a write-protected volume always).
  virtual Handle CreateDir(Handle dir, std::string_view name) = 0;
  // Whether the volume is served write-protected, whatever its host objects allow.
  virtual bool WriteProtected() const = 0;
  // Whether the last ExNext of handle that gave false did so because the directory's
  // entries cannot be read, rather than at its end.
  virtual bool ListingFailed(Handle /*handle*/) { return false; }
  // How the volume stores its names: as host bytes, or as ISO-8859-1 (an Amiga volume).
  virtual NameBytes StoredNames() const { return NameBytes::Host; }
  virtual ObjectKey KeyOf(Handle handle) = 0;

  // Why the last Locate, LocateDelivered or CreateDir that gave no handle failed, as an
  // IoErr code, the way a handler replies to a failed packet; ERROR_OBJECT_NOT_FOUND
  // before any has failed.
  LONG Fault() const { return fault_; }
  // What the file system can tell of that failure beyond its code, as a clause that names
  // the object and what is wrong with it ("/run/user/1000/brix-ram is a symbolic link");
  // "" when the code says it all.
  const std::string& FaultDetail() const { return fault_detail_; }

 protected:
  // Gives 0, the handle of a failed call, with code as its Fault and detail as its
  // FaultDetail.
  Handle Fail(LONG code, std::string detail = {}) {
    fault_ = code;
    fault_detail_ = std::move(detail);
    return 0;
  }

 private:
  LONG fault_ = ERROR_OBJECT_NOT_FOUND;
  std::string fault_detail_;
};
