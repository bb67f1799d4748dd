// The file that Type writes. It is made whole under a temporary name beside its own and
// then renamed into place, so that a reader sees the old file or the new one, never a
// part; runs that write it at the same time take turns on a lock file beside it, and a
// failed write leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/folders/host_folder_fs.h"

class JoinedList {
 public:
  // The bytes the file may hold: far more than any BBS's lists, and a bound for a source
  // that never ends.
  static constexpr std::size_t DefaultLimit = std::size_t{16} << 20;

  explicit JoinedList(std::size_t limit = DefaultLimit) : limit_(limit) {}
  ~JoinedList();
  JoinedList(const JoinedList&) = delete;
  JoinedList& operator=(const JoinedList&) = delete;

  // Takes the lock beside the file at place (waiting for a run that holds it), checks that
  // the file there may be replaced and makes the temporary file. inputs are the host
  // identities of the files to be joined, none of which may be replaced. False with
  // fault set (an IoErr code) when any of that fails; the lock may then be held all the
  // same.
  bool Begin(HostPlace place, const std::vector<std::pair<dev_t, ino_t>>& inputs, LONG& fault);
  // The identity of the temporary file, never to be joined into itself.
  bool IsTemporary(dev_t dev, ino_t ino) const { return dev == temp_dev_ && ino == temp_ino_; }
  // Bytes that may still be appended.
  std::size_t Room() const { return limit_ - written_; }
  std::size_t Limit() const { return limit_; }
  // Appends data, at most Room() bytes; false when the volume takes no more.
  bool Append(const char* data, std::size_t length);
  // Cuts what was appended after its last line end, so that no number is cut in two.
  bool CutAtLastLineEnd();
  // Whether an Append or a cut failed, with fault set to why.
  bool Failed(LONG& fault) const {
    if (write_fault_ != 0) fault = write_fault_;
    return write_fault_ != 0;
  }
  // Narrows the file's permissions to mode's, as the narrowest of the files joined.
  void NarrowMode(mode_t mode) { mode_ &= mode; }
  // Renames the temporary file into place; false with fault set when it cannot be.
  bool Commit(LONG& fault);
  // Hands over the descriptor of the lock, -1 when none is held; the lock lasts as long
  // as the descriptor.
  int ReleaseLock();

 private:
  void RemoveTemporary();

  std::size_t limit_;
  HostPlace place_;
  std::string temp_name_;
  int lock_fd_ = -1;
  int temp_fd_ = -1;
  dev_t temp_dev_ = 0;
  ino_t temp_ino_ = 0;
  std::size_t written_ = 0;
  std::size_t after_last_line_end_ = 0;
  mode_t mode_ = 0600;
  LONG write_fault_ = 0;
};

// The IoErr code of a write into the joined list that failed with the errno value error:
// the limit of a file's size counts as a volume that takes no more, and a folder that may
// not be written as a volume that is read-only to this run.
LONG JoinWriteFault(int error);
