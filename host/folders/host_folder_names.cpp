// Names inside a host folder: AmigaDOS's case-insensitive components, "" for the parent,
// never above the root; and host names with their POSIX meaning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>  // the errno values that a failed call gives, to tell them apart
#include <cstring>
#include <string_view>

#include "host/amiga/names.h"
#include "host/faults.h"
#include "host/folders/host_folder_fs.h"
#include "host/sys/dir_calls.h"
#include "host/sys/dir_entries.h"

namespace {

// How a component was found in a directory. Unreachable: the directory could not be
// searched for it.
enum class Spelling { Missing, Exact, Variant, Unreachable };

int OpenDirectory(int dir_fd, const char* name, int& error) {
  bool readable = false;
  return OpenDirectoryAt(dir_fd, name, 0, readable, error);
}

// Finds component in the directory dir_fd: the entry of exactly that name, else the first
// in directory order that differs only in ASCII letter case. When the directory cannot be
// searched, error is the errno value that tells why.
Spelling FindSpelling(int dir_fd, const std::string& component, std::string& actual, char* scratch,
                      std::size_t scratch_size, int& error) {
  struct stat st {};
  if (StatEntryAt(dir_fd, component.c_str(), st, error)) {
    actual = component;
    return Spelling::Exact;
  }
  if (error != ENOENT) return Spelling::Unreachable;
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Spelling::Missing;
  Spelling found = Spelling::Missing;
  ForEachDirEntry(fd, scratch, scratch_size, [&](std::string_view name, unsigned char) {
    if (!SameNameIgnoringCase(name, component)) return true;
    actual = name;
    found = Spelling::Variant;
    return false;
  });
  close(fd);
  return found;
}

// The directories from the start of a name down to where it stands; the first is the
// caller's own when the name starts from a lock, every other one is closed here.
class DirStack {
 public:
  DirStack(int first, bool first_owned) : first_owned_(first_owned) { fds_.push_back(first); }
  ~DirStack() {
    for (std::size_t i = 0; i < fds_.size(); ++i)
      if (i > 0 || first_owned_) close(fds_[i]);
  }
  DirStack(const DirStack&) = delete;
  DirStack& operator=(const DirStack&) = delete;

  int top() const { return fds_.back(); }
  int bottom() const { return fds_.front(); }
  bool AtBottom() const { return fds_.size() == 1; }
  void Push(int fd) { fds_.push_back(fd); }
  void Pop() {
    close(fds_.back());
    fds_.pop_back();
  }
  // Hands the top directory to place with leaf, closing the rest.
  void Give(HostPlace& place, std::string leaf) {
    bool owned = fds_.size() > 1 || first_owned_;
    place = HostPlace(fds_.back(), owned, std::move(leaf));
    fds_.pop_back();
    if (fds_.empty()) first_owned_ = false;
  }

 private:
  std::vector<int> fds_;
  bool first_owned_;
};

// The host path from a volume's root down through components, and name below them.
std::string PathBelow(const std::vector<std::string>& components, const std::string& name) {
  std::string path;
  for (const std::string& component : components) path += component + "/";
  return path + name;
}

// Opens the directory at path beneath root_fd for reading, or as a path only when it may
// not be read.
int OpenDirectoryBeneath(int root_fd, const std::string& path, LinksOut links_out, int& error) {
  int fd = OpenBeneath(root_fd, path, O_RDONLY | O_DIRECTORY, links_out, error);
  if (fd < 0 && error == EACCES)
    fd = OpenBeneath(root_fd, path, O_PATH | O_DIRECTORY, links_out, error);
  return fd;
}

}  // namespace

bool HostFolderFileSystem::PrivateRootUsable() {
  int error = 0;
  if (!MakeDirectoryAt(AT_FDCWD, root_.c_str(), 0700, error) && error != EEXIST) {
    Fail(FaultOfErrno(error), root_ + " cannot be made");
    return false;
  }
  // A refusal names the folder and what is wrong with it: from "permission denied" alone
  // a sysop cannot tell which folder RAM: is, nor why it is refused.
  struct stat st {};
  const char* wrong = nullptr;
  if (StatEntryAt(AT_FDCWD, root_.c_str(), st, error)) {
    if (S_ISLNK(st.st_mode)) {
      wrong = " is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
      wrong = " is not a folder";
    } else if (st.st_uid != geteuid()) {
      wrong = " belongs to another user";
    }
  } else {
    wrong = " cannot be examined";
  }
  if (wrong != nullptr) Fail(ERROR_READ_PROTECTED, root_ + wrong);
  return wrong == nullptr;
}

int HostFolderFileSystem::OpenRoot() {
  if (private_root_ && !PrivateRootUsable()) return -1;
  int error = 0;
  const char* root = root_.empty() ? "/" : root_.c_str();
  int fd = OpenDirectory(AT_FDCWD, root, error);
  // The volume's own folder is where the name was looked for: said with the reason.
  if (fd < 0) Fail(FaultOfErrno(error), root);
  return fd;
}

bool HostFolderFileSystem::Place(Handle from, const std::vector<std::string_view>& components,
                                 HostPlace& place, bool for_create, const LinksOut* beneath) {
  int start = from != 0 ? DescriptorFor(from) : OpenRoot();
  if (start < 0) {
    if (from != 0) Fail(ERROR_OBJECT_NOT_FOUND);
    return false;
  }
  DirStack stack(start, from == 0);
  if (from != 0) beneath = nullptr;  // a lock's directory was reached by its own rules
  std::vector<std::string> path;     // the host spellings below the root, when beneath it
  std::string actual;
  std::string leaf;  // empty: the directory itself
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string component(components[i]);
    bool last = i + 1 == components.size();
    if (component.empty()) {  // the parent, never above where the name starts
      if (stack.AtBottom()) return Fail(ERROR_OBJECT_NOT_FOUND);
      stack.Pop();
      if (!path.empty()) path.pop_back();
      leaf.clear();
      continue;
    }
    // Ordinary names on AmigaDOS, which never exist on the host.
    if (component == "." || component == "..") return Fail(ERROR_OBJECT_NOT_FOUND);
    int error = 0;
    Spelling spelling = Spelling::Missing;
    if (view_ == FolderView::Host) {
      spelling = FindSpelling(stack.top(), component, actual, shared_.scratch.get(),
                              HostObjects::ScratchSize, error);
    } else {
      bool variant = false;
      if (FindShownName(stack.top(), component, actual, variant, error))
        spelling = variant ? Spelling::Variant : Spelling::Exact;
      else if (error != 0)
        spelling = Spelling::Unreachable;
    }
    if (spelling == Spelling::Unreachable) return Fail(FaultOfErrno(error));
    if (last) {
      // Never a case variant of an existing name.
      if (spelling == Spelling::Variant && for_create) return Fail(ERROR_OBJECT_EXISTS);
      leaf = spelling != Spelling::Missing ? actual
             : view_ == FolderView::Host   ? component
                                           : HostNameFor(view_, component);
      if (view_ != FolderView::Host && spelling == Spelling::Missing) {
        // What the Amiga does not see is not there for it, whatever the host holds under
        // that spelling: the emulator's own files, and entries it shows under other names.
        struct stat st {};
        if (IsEmulatorFile(view_, leaf))
          return Fail(for_create ? ERROR_INVALID_COMPONENT_NAME : ERROR_OBJECT_NOT_FOUND);
        if (StatEntryAt(stack.top(), leaf.c_str(), st, error))
          return Fail(for_create ? ERROR_OBJECT_EXISTS : ERROR_OBJECT_NOT_FOUND);
      }
      break;
    }
    if (spelling == Spelling::Missing) return Fail(ERROR_OBJECT_NOT_FOUND);
    int fd = beneath != nullptr
                 ? OpenDirectoryBeneath(stack.bottom(), PathBelow(path, actual), *beneath, error)
                 : OpenDirectory(stack.top(), actual.c_str(), error);
    if (fd < 0) return Fail(FaultOfErrno(error));
    stack.Push(fd);
    if (beneath != nullptr) path.push_back(actual);
  }
  if (leaf.empty()) leaf = ".";
  int root_fd = beneath != nullptr ? fcntl(stack.bottom(), F_DUPFD_CLOEXEC, 0) : -1;
  if (beneath != nullptr && root_fd < 0) return Fail(ERROR_NO_FREE_STORE);
  std::string below = PathBelow(path, leaf);
  stack.Give(place, std::move(leaf));
  if (root_fd >= 0) place.SetBeneath(root_fd, std::move(below), *beneath);
  return true;
}

HostPlace HostFolderFileSystem::PlaceHostPath(Handle from, const char* path) {
  return HostPlace(DirFdOf(from), false, *path != '\0' ? std::string(path) : std::string("."));
}

bool HostFolderFileSystem::HasEntry(Handle from, const char* name) {
  struct stat st {};
  return fstatat(DirFdOf(from), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
