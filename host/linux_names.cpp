// Name resolution: Amiga-style names through the device table, with AmigaDOS's
// case-insensitive components and "" for the parent; every other name is a host name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/linux_io.h"
#include "host/linux_platform.h"
#include "host/typed_names.h"

namespace {

// How a component was found in a directory.
enum class Spelling { Missing, Exact, Variant };

int OpenDirectory(int dir_fd, const char* name) {
  bool readable = false;
  return OpenDirectoryAt(dir_fd, name, 0, readable);
}

// Finds component in the directory dir_fd: the entry of exactly that name, else the first
// in directory order that differs only in ASCII letter case.
Spelling FindSpelling(int dir_fd, const std::string& component, std::string& actual, char* scratch,
                      std::size_t scratch_size) {
  struct stat st {};
  if (fstatat(dir_fd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    actual = component;
    return Spelling::Exact;
  }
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

// The name of a directory itself, for openat.
const std::string& SelfName() {
  static const std::string self(1, '.');
  return self;
}

}  // namespace

int LinuxPlatform::CurrentFd() const {
  if (current_ == 0 || current_ > locks_.size()) return AT_FDCWD;
  const LockRecord& record = locks_[current_ - 1];
  return record.fd >= 0 ? record.fd : AT_FDCWD;
}

void LinuxPlatform::Release(Resolved& resolved) {
  if (resolved.owned && resolved.dir_fd >= 0) close(resolved.dir_fd);
  resolved.dir_fd = -1;
  resolved.owned = false;
}

bool LinuxPlatform::IsHostName(const char* name, NameUse use) {
  const char* slash = std::strchr(name, '/');
  std::size_t first_length =
      slash != nullptr ? static_cast<std::size_t>(slash - name) : std::strlen(name);
  if (std::memchr(name, ':', first_length) == nullptr) return true;
  // Host entries may have ":" in their names; one of exactly that name in the current
  // directory makes a name the user typed a host name. The names the command forms itself
  // never do, so that an entry planted there cannot stand in for one of them.
  if (use != NameUse::Lock || !IsTypedName(name)) return false;
  if (first_length > NAME_MAX) return false;
  char first[NAME_MAX + 1];
  std::memcpy(first, name, first_length);
  first[first_length] = '\0';
  struct stat st {};
  return fstatat(CurrentFd(), first, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool LinuxPlatform::PrivateRamUsable(const DeviceEntry& entry) {
  if (mkdir(entry.root.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(entry.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool LinuxPlatform::Resolve(const char* name, Resolved& out, NameUse use) {
  if (IsHostName(name, use)) {
    out.dir_fd = CurrentFd();
    out.owned = false;
    out.leaf = *name != '\0' ? std::string(name) : SelfName();
    return true;
  }
  std::string_view text = name;
  std::size_t colon = text.find(':');
  return ResolveAmiga(text.substr(0, colon), text.substr(colon + 1), out, use == NameUse::Create);
}

bool LinuxPlatform::IsInLibs(std::string_view device, int dir_fd) {
  const DeviceEntry* libs = devices_.Find("LIBS");
  const DeviceEntry* entry = devices_.Find(device);
  if (libs == nullptr || entry == nullptr) return false;
  // An assign whose directory is that of LIBS: or one inside it; for a volume LIBS: that
  // is every assign into the volume.
  if (entry->volume == libs->volume) {
    const std::string own_rest = devices_.Rest(*entry);
    const std::string libs_rest = devices_.Rest(*libs);
    std::vector<std::string_view> own = SplitComponents(own_rest);
    std::vector<std::string_view> of_libs = SplitComponents(libs_rest);
    bool inside = own.size() >= of_libs.size();
    for (std::size_t i = 0; inside && i < of_libs.size(); ++i)
      inside = SameNameIgnoringCase(own[i], of_libs[i]);
    if (inside) return true;
  }
  // The LIBS: folder by another name: another volume on it, or a symbolic link to it.
  Resolved folder;
  if (!ResolveAmiga(libs->name, "", folder, false)) return false;
  struct stat libs_st {};
  struct stat dir_st {};
  bool same = fstat(folder.dir_fd, &libs_st) == 0 && fstat(dir_fd, &dir_st) == 0 &&
              libs_st.st_dev == dir_st.st_dev && libs_st.st_ino == dir_st.st_ino;
  Release(folder);
  return same;
}

bool LinuxPlatform::ResolveAmiga(std::string_view device, std::string_view rest, Resolved& out,
                                 bool for_create) {
  const DeviceEntry* entry = devices_.Find(device);
  if (entry == nullptr) return false;
  const DeviceEntry& volume = devices_.at(entry->volume);
  if (volume.private_ram && !PrivateRamUsable(volume)) return false;

  std::string assign_rest = devices_.Rest(*entry);
  std::vector<std::string_view> components = SplitComponents(assign_rest);
  std::vector<std::string_view> own = SplitComponents(rest);
  std::size_t assign_components = components.size();
  components.insert(components.end(), own.begin(), own.end());

  std::vector<int> stack;
  auto close_all = [&stack] {
    for (int fd : stack) close(fd);
    stack.clear();
  };
  int root = OpenDirectory(AT_FDCWD, volume.root.c_str());
  if (root < 0) return false;
  stack.push_back(root);

  std::string actual;
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string component(components[i]);
    bool last = i + 1 == components.size() && i >= assign_components;
    if (component.empty()) {  // the parent, never above the volume's root
      if (stack.size() == 1) {
        close_all();
        return false;
      }
      close(stack.back());
      stack.pop_back();
      if (last) component = SelfName();
      if (!last) continue;
      actual = component;
    } else if (component == "." || component == "..") {
      close_all();  // ordinary names on AmigaDOS, and never on the host
      return false;
    } else {
      Spelling spelling =
          FindSpelling(stack.back(), component, actual, scratch_.get(), ScratchSize);
      if (last) {
        if (spelling == Spelling::Variant && for_create) {
          close_all();  // never make a case variant of an existing name
          return false;
        }
        if (spelling == Spelling::Missing) actual = component;
      } else {
        int fd = spelling == Spelling::Missing ? -1 : OpenDirectory(stack.back(), actual.c_str());
        if (fd < 0) {
          close_all();
          return false;
        }
        stack.push_back(fd);
        continue;
      }
    }
    out.leaf = actual;
  }
  if (components.size() == assign_components) out.leaf = SelfName();
  out.dir_fd = stack.back();
  out.owned = true;
  stack.pop_back();
  close_all();
  return true;
}
