#include "host/sys/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/sys/fd_io.h"

namespace {

constexpr mode_t CreatedFileMode = 0666;

// The folder that holds path, as open(2) takes it.
std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name beside path that is not taken yet, unique to this process and call.
std::string StandInName(const std::string& path, unsigned attempt) {
  static unsigned counter = 0;
  return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(++counter + attempt);
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) close(fd_);
  if (!stand_in_.empty()) unlink(stand_in_.c_str());
}

bool ReplacementFile::Open(const std::string& path, int& error) {
  path_ = path;
  // Adding O_EXCL to O_TMPFILE would forbid the linkat that Commit relies on.
  fd_ = open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, CreatedFileMode);
  if (fd_ >= 0) return true;
  error = errno;
  // File systems without unnamed files refuse them with one of these.
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return false;
  return MakeNamed(error);
}

bool ReplacementFile::MakeNamed(int& error) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = StandInName(path_, attempt);
    fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, CreatedFileMode);
    if (fd_ >= 0) {
      stand_in_ = name;
      return true;
    }
    if (errno != EEXIST) break;
  }
  // After 100 taken names this is still EEXIST.
  error = errno;
  return false;
}

void ReplacementFile::Write(std::string_view data) {
  if (fd_ < 0 || write_error_ != 0) return;
  int error = 0;
  if (!WriteAll(fd_, data.data(), data.size(), error)) write_error_ = error != 0 ? error : EIO;
}

bool ReplacementFile::LinkUnder(const std::string& name, int& error) {
  // Following the /proc link names the open file itself, without the privilege that AT_EMPTY_PATH
  // asks for.
  std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  error = errno;
  return false;
}

bool ReplacementFile::Commit(int& error) {
  if (fd_ < 0) {
    error = EBADF;
    return false;
  }
  if (write_error_ != 0) {
    error = write_error_;
    return false;
  }
  // A full disk may show only when the written pages reach it.
  if (fdatasync(fd_) != 0) {
    error = errno;
    return false;
  }
  for (unsigned attempt = 0; stand_in_.empty(); ++attempt) {
    std::string name = StandInName(path_, attempt);
    if (LinkUnder(name, error))
      stand_in_ = name;
    else if (error != EEXIST || attempt >= 100)
      return false;
  }
  int fd = fd_;
  // Cleared first, so that the destructor does not close the same number again when the close or
  // the rename fails.
  fd_ = -1;
  if (close(fd) != 0 || std::rename(stand_in_.c_str(), path_.c_str()) != 0) {
    error = errno;
    return false;
  }
  stand_in_.clear();
  return true;
}
