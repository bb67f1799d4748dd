#include "host/sys/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

namespace {

constexpr int MaxLinks = 40;  // as many as the kernel follows in one name

std::deque<std::string> Split(const std::string& path) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return components;
}

// The directories from the root down to where the resolution stands; the root is the
// caller's, every other one is closed here.
class OpenDirs {
 public:
  explicit OpenDirs(int root_fd) { fds_.push_back(root_fd); }
  ~OpenDirs() {
    for (std::size_t i = 1; i < fds_.size(); ++i) close(fds_[i]);
  }
  OpenDirs(const OpenDirs&) = delete;
  OpenDirs& operator=(const OpenDirs&) = delete;

  int top() const { return fds_.back(); }
  std::size_t depth() const { return fds_.size() - 1; }  // below the root
  void Push(int fd) { fds_.push_back(fd); }
  void Pop() {
    close(fds_.back());
    fds_.pop_back();
  }

 private:
  std::vector<int> fds_;
};

// A component still to be resolved, and whether it may lead out of the root: only one
// from the target of a link that the rule lets lead out.
struct Pending {
  std::string name;
  bool may_leave;
};

bool MayFollowOut(const struct stat& link, LinksOut links_out) {
  return links_out == LinksOut::OwnersOnly && (link.st_uid == 0 || link.st_uid == geteuid());
}

// Reads the link name in dir_fd; false when it is no link or cannot be read whole.
bool ReadLink(int dir_fd, const char* name, std::string& target) {
  char buffer[PATH_MAX];
  ssize_t length = readlinkat(dir_fd, name, buffer, sizeof buffer);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return false;
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

std::string Joined(const std::string& first, const std::deque<Pending>& rest) {
  std::string path = first;
  for (const Pending& component : rest) path += "/" + component.name;
  return path;
}

int Failed(int reason, int& error) {
  error = reason;
  return -1;
}

}  // namespace

int OpenBeneath(int root_fd, const std::string& path, int flags, LinksOut links_out, int& error) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* name = path.empty() ? "." : path.c_str();
  // The kernel gives EAGAIN when a rename or a mount anywhere on the system met a ".." of
  // the resolution; it is asked again a few times, then the components are resolved here.
  constexpr int Tries = 8;
  long fd = -1;
  for (int tries = 0; tries < Tries; ++tries) {
    fd = syscall(SYS_openat2, root_fd, name, &how, sizeof how);
    if (fd >= 0) {
      error = 0;
      return static_cast<int>(fd);
    }
    error = errno;
    if (error != EAGAIN && error != EINTR) break;
  }
  // Where the kernel has no openat2, or a filter forbids it, where it kept giving EAGAIN,
  // and where a link leads out that may yet be followed, the components are resolved here.
  bool unsupported = error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL ||
                     error == EAGAIN || error == EINTR;
  bool may_follow = links_out == LinksOut::OwnersOnly && (error == EXDEV || error == ELOOP);
  if (!unsupported && !may_follow) return -1;
  return OpenBeneathByComponents(root_fd, path, flags, links_out, error);
}

namespace {

// Takes the components of path, or of a link's target, to be resolved before the rest.
void PutFirst(std::deque<Pending>& pending, const std::string& path, bool may_leave, bool last) {
  std::deque<std::string> components = Split(path);
  if (components.empty() && last) components.push_back(".");
  for (auto it = components.rbegin(); it != components.rend(); ++it)
    pending.push_front({*it, may_leave});
}

// Where a link leads out of the root and the rule lets it: the kernel resolves the rest
// from dir_fd, as it would without the rule.
int OpenOutside(int dir_fd, const std::string& first, const std::deque<Pending>& rest, int flags,
                int& error) {
  int fd = openat(dir_fd, Joined(first, rest).c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Failed(errno, error);
  error = 0;
  return fd;
}

}  // namespace

int OpenBeneathByComponents(int root_fd, const std::string& path, int flags, LinksOut links_out,
                            int& error) {
  // A name that ends in "/" names a directory, as the kernel reads it.
  if (!path.empty() && path.back() == '/') flags |= O_DIRECTORY;
  std::deque<Pending> pending;
  PutFirst(pending, path, false, true);
  OpenDirs dirs(root_fd);
  int links = 0;
  while (!pending.empty()) {
    Pending component = std::move(pending.front());
    pending.pop_front();
    const std::string& name = component.name;
    bool last = pending.empty();
    if (name == "." && !last) continue;
    if (name == "..") {
      if (dirs.depth() == 0 && !component.may_leave) return Failed(EXDEV, error);
      if (dirs.depth() == 0) return OpenOutside(dirs.top(), name, pending, flags, error);
      dirs.Pop();
      if (last) pending.push_back({".", false});
      continue;
    }
    int wanted = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW;
    int fd = openat(dirs.top(), name.c_str(), wanted | O_CLOEXEC);
    int reason = errno;
    struct stat st {};
    bool is_link = fstatat(dirs.top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(st.st_mode) && (fd < 0 || (flags & O_PATH) != 0);
    if (!is_link) {
      if (fd < 0) return Failed(reason, error);
      if (last) {
        error = 0;
        return fd;
      }
      dirs.Push(fd);
      continue;
    }
    if (fd >= 0) close(fd);
    std::string target;
    if (++links > MaxLinks) return Failed(ELOOP, error);
    if (!ReadLink(dirs.top(), name.c_str(), target)) return Failed(ENOENT, error);
    bool may_leave = MayFollowOut(st, links_out);
    if (target.empty() || target.front() == '/') {
      if (!may_leave) return Failed(EXDEV, error);
      return OpenOutside(dirs.top(), name, pending, flags, error);
    }
    // A last link whose target ends in "/" names a directory, as the name itself would.
    if (last && target.back() == '/') flags |= O_DIRECTORY;
    PutFirst(pending, target, may_leave, last);
  }
  return Failed(ENOENT, error);
}

int OpenAt(int dir_fd, const char* name, int flags, int& error) {
  int fd = openat(dir_fd, name, flags | O_CLOEXEC);
  error = fd < 0 ? errno : 0;
  return fd;
}

int CreateNewFileAt(int dir_fd, const char* name, mode_t mode, int& error) {
  int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  error = fd < 0 ? errno : 0;
  return fd;
}

int OpenLockFileAt(int dir_fd, const char* name, mode_t mode, int& error) {
  int flags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(dir_fd, name, flags, mode);
  error = fd < 0 ? errno : 0;
  return fd;
}

bool LockExclusive(int fd, int& error) {
  int result = 0;
  do result = flock(fd, LOCK_EX);
  while (result != 0 && errno == EINTR);
  error = result != 0 ? errno : 0;
  return result == 0;
}

bool RenameAt(int dir_fd, const char* from, const char* to, int& error) {
  bool done = renameat(dir_fd, from, dir_fd, to) == 0;
  error = done ? 0 : errno;
  return done;
}

bool RemoveFileAt(int dir_fd, const char* name, int& error) {
  bool done = unlinkat(dir_fd, name, 0) == 0;
  error = done ? 0 : errno;
  return done;
}

bool ChangeMode(int fd, mode_t mode, int& error) {
  bool done = fchmod(fd, mode) == 0;
  error = done ? 0 : errno;
  return done;
}

bool TruncateTo(int fd, off_t length, int& error) {
  bool done = ftruncate(fd, length) == 0;
  error = done ? 0 : errno;
  return done;
}
