#include "host/linux/joined_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>  // the errno values of a failed write, to tell them apart
#include <cstring>

#include "host/faults.h"
#include "host/sys/beneath.h"
#include "host/sys/dir_calls.h"
#include "host/sys/fd_io.h"
#include "host/sys/file_open.h"

namespace {

// Whether the entry at name of dir_fd may be replaced by the joined list: it is missing,
// or a regular file of one name that is none of inputs. A link, a file of several names
// or a list being joined keeps its name; fault then says why.
bool MayReplace(int dir_fd, const std::string& name,
                const std::vector<std::pair<dev_t, ino_t>>& inputs, LONG& fault) {
  struct stat st {};
  int error = 0;
  if (!StatEntryAt(dir_fd, name.c_str(), st, error)) {
    fault = FaultOfErrno(error);
    return error == ENOENT;
  }
  if (!S_ISREG(st.st_mode)) {
    fault = ERROR_OBJECT_WRONG_TYPE;
    return false;
  }
  bool joined =
      std::find(inputs.begin(), inputs.end(), std::make_pair(st.st_dev, st.st_ino)) != inputs.end();
  if (st.st_nlink != 1 || joined) {
    fault = ERROR_OBJECT_IN_USE;
    return false;
  }
  return true;
}

}  // namespace

LONG JoinWriteFault(int error) {
  switch (error) {
    case EFBIG:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
      return ERROR_DISK_WRITE_PROTECTED;
    default:
      return FaultOfErrno(error);
  }
}

JoinedList::~JoinedList() {
  RemoveTemporary();
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool JoinedList::Begin(HostPlace place, const std::vector<std::pair<dev_t, ino_t>>& inputs,
                       LONG& fault) {
  place_ = std::move(place);
  const int dir_fd = place_.dir_fd();
  const std::string& name = place_.leaf();
  if (place_.IsSelf()) {
    fault = ERROR_OBJECT_WRONG_TYPE;  // a folder, which no file replaces
    return false;
  }
  int error = 0;
  // Readable by all, holding nothing, so that the runs of every user take turns on it.
  lock_fd_ = OpenLockFileAt(dir_fd, (name + ".lock").c_str(), 0644, error);
  if (lock_fd_ < 0) {
    fault = JoinWriteFault(error);
    return false;
  }
  if (!LockExclusive(lock_fd_, error)) {
    fault = FaultOfErrno(error);
    return false;
  }
  if (!MayReplace(dir_fd, name, inputs, fault)) return false;
  // Under the lock no other run writes the temporary file: one that is there was left by
  // a run that ended early, or planted, and a link planted there is removed, not followed.
  temp_name_ = name + ".new";
  RemoveFileAt(dir_fd, temp_name_.c_str(), error);
  temp_fd_ = CreateNewFileAt(dir_fd, temp_name_.c_str(), 0600, error);
  struct stat st {};
  if (temp_fd_ < 0 || !StatusOf(temp_fd_, st, error)) {
    fault = JoinWriteFault(error);
    return false;
  }
  temp_dev_ = st.st_dev;
  temp_ino_ = st.st_ino;
  mode_ = st.st_mode & 0600;
  return true;
}

bool JoinedList::Append(const char* data, std::size_t length) {
  length = std::min(length, Room());
  int error = 0;
  if (!WriteAll(temp_fd_, data, length, error)) {
    write_fault_ = error != 0 ? JoinWriteFault(error) : ERROR_DISK_FULL;
    return false;
  }
  const void* line_end = memrchr(data, '\n', length);
  if (line_end != nullptr)
    after_last_line_end_ =
        written_ + static_cast<std::size_t>(static_cast<const char*>(line_end) - data) + 1;
  written_ += length;
  return true;
}

bool JoinedList::CutAtLastLineEnd() {
  int error = 0;
  if (!TruncateTo(temp_fd_, static_cast<off_t>(after_last_line_end_), error)) {
    write_fault_ = JoinWriteFault(error);
    return false;
  }
  written_ = after_last_line_end_;
  return true;
}

bool JoinedList::Commit(LONG& fault) {
  int error = 0;
  if ((mode_ & 0600) != 0600 && !ChangeMode(temp_fd_, mode_, error)) {
    fault = JoinWriteFault(error);
    return false;
  }
  if (!RenameAt(place_.dir_fd(), temp_name_.c_str(), place_.leaf().c_str(), error)) {
    fault = JoinWriteFault(error);
    return false;
  }
  temp_name_.clear();
  return true;
}

int JoinedList::ReleaseLock() {
  RemoveTemporary();
  return std::exchange(lock_fd_, -1);
}

void JoinedList::RemoveTemporary() {
  if (temp_fd_ >= 0) close(temp_fd_);
  temp_fd_ = -1;
  int error = 0;
  if (!temp_name_.empty()) RemoveFileAt(place_.dir_fd(), temp_name_.c_str(), error);
  temp_name_.clear();
}
