#include "host/linux/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/sys/fd_io.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned NativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned NativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned NativeMachine = EM_386;
#elif defined(__arm__)
constexpr unsigned NativeMachine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned NativeMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr unsigned NativeMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr unsigned NativeMachine = EM_S390;
#else
#error "the ELF machine of this processor is not known to the module loader"
#endif

using ElfHeader = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
constexpr unsigned char NativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char NativeByteOrder =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool OursOrRoots(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == geteuid();
}

// The name of user uid; false when the user is not known.
bool UserName(uid_t uid, std::string& name) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return false;
  name = entry.pw_name;
  return true;
}

// Whether some user other than uid has gid as the primary group.
bool AnotherUserHasPrimaryGroup(gid_t gid, uid_t uid) {
  bool found = false;
  setpwent();
  for (struct passwd* entry = getpwent(); entry != nullptr && !found; entry = getpwent())
    found = entry->pw_gid == gid && entry->pw_uid != uid;
  endpwent();
  return found;
}

// Whether anyone but the owner and root may write through the group or others' bits.
bool OthersMayWrite(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid, st.st_uid);
}

ModuleRefusal CheckFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return ModuleRefusal::NotRegularFile;
  if (!OursOrRoots(st)) return ModuleRefusal::FileOfAnotherUser;
  if (OthersMayWrite(st)) return ModuleRefusal::FileOpenToOthers;
  return ModuleRefusal::None;
}

// A folder that others may write is safe only when it is sticky and root's: there,
// nobody but an entry's owner may rename or remove it, and the entries below are checked
// on their own.
ModuleRefusal CheckFolder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return ModuleRefusal::PathUnknown;
  if (!OursOrRoots(st)) return ModuleRefusal::FolderOfAnotherUser;
  bool sticky_of_root = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
  if (OthersMayWrite(st) && !sticky_of_root) return ModuleRefusal::FolderOpenToOthers;
  return ModuleRefusal::None;
}

ModuleRefusal CheckFolderAt(int folder_fd) {
  struct stat st {};
  if (fstatat(folder_fd, "", &st, AT_EMPTY_PATH) != 0) return ModuleRefusal::PathUnknown;
  return CheckFolder(st);
}

// Opens the folder name below parent_fd without following a link, as a path only.
int OpenFolderBelow(int parent_fd, const std::string& name) {
  if (name == "." || name == "..") return -1;
  return openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks the folders of path from "/" down to the one that holds its last component,
// checking each on the descriptor that the next is opened from. Gives that folder's
// descriptor in folder_fd (to be closed by the caller), or -1 with the refusal.
ModuleRefusal OpenCheckedFolders(const std::string& path, int& folder_fd) {
  folder_fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return ModuleRefusal::PathUnknown;
  ModuleRefusal refusal = CheckFolderAt(folder_fd);
  std::size_t leaf_start = path.rfind('/') + 1;
  for (std::size_t start = 1; refusal == ModuleRefusal::None && start < leaf_start;) {
    std::size_t end = path.find('/', start);
    std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    int below = OpenFolderBelow(folder_fd, name);
    close(folder_fd);
    folder_fd = below;
    refusal = below >= 0 ? CheckFolderAt(below) : ModuleRefusal::PathUnknown;
  }
  if (refusal != ModuleRefusal::None && folder_fd >= 0) {
    close(folder_fd);
    folder_fd = -1;
  }
  return refusal;
}

// True when the length bytes from offset lie within a file of size bytes. Both come
// from the file, so the sum is never formed: it could wrap.
bool WithinFile(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

ModuleRefusal CheckElfHeader(const ElfHeader& header) {
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
    return ModuleRefusal::NotElf;
  if (header.e_ident[EI_CLASS] != NativeClass || header.e_ident[EI_DATA] != NativeByteOrder)
    return ModuleRefusal::WrongClass;
  if (header.e_machine != NativeMachine) return ModuleRefusal::WrongMachine;
  if (header.e_type != ET_DYN) return ModuleRefusal::NotSharedObject;
  if (header.e_phentsize != sizeof(ProgramHeader) || header.e_phnum == 0)
    return ModuleRefusal::BadProgramHeaders;
  return ModuleRefusal::None;
}

// The loader maps every loadable segment from the file and reads the others through
// those mappings; a page of a mapping that lies past the end of the file ends the
// process with SIGBUS when it is touched.
ModuleRefusal CheckSegments(const std::vector<ProgramHeader>& segments, std::uint64_t size) {
  bool loadable = false;
  for (const ProgramHeader& segment : segments) {
    if (segment.p_type != PT_LOAD && segment.p_filesz == 0) continue;
    if (!WithinFile(segment.p_offset, segment.p_filesz, size)) return ModuleRefusal::BadSegment;
    if (segment.p_type != PT_LOAD) continue;
    if (segment.p_filesz > segment.p_memsz) return ModuleRefusal::BadSegment;
    loadable = true;
  }
  return loadable ? ModuleRefusal::None : ModuleRefusal::BadSegment;
}

}  // namespace

bool IsPrivateGroup(gid_t gid, uid_t uid) {
  // Asked for every folder up to "/", mostly of the same few owners and groups.
  struct Answer {
    gid_t gid;
    uid_t uid;
    bool is_private;
  };
  static std::vector<Answer> answers;
  for (const Answer& answer : answers)
    if (answer.gid == gid && answer.uid == uid) return answer.is_private;

  bool is_private = false;
  std::string user;
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(65536);
  if (UserName(uid, user) && getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && user == entry.gr_name) {
    is_private = true;
    for (char** member = entry.gr_mem; *member != nullptr; ++member)
      is_private = is_private && user == *member;
    is_private = is_private && !AnotherUserHasPrimaryGroup(gid, uid);
  }
  answers.push_back({gid, uid, is_private});
  return is_private;
}

ModuleRefusal CheckModuleFolders(int fd) {
  struct stat file {};
  std::string path;
  if (fstat(fd, &file) != 0 || !PathOfDescriptor(fd, path)) return ModuleRefusal::PathUnknown;
  int folder_fd = -1;
  ModuleRefusal refusal = OpenCheckedFolders(path, folder_fd);
  if (refusal != ModuleRefusal::None) return refusal;
  // The folder must hold this very file under the name read back: a file renamed away
  // or removed since it was opened has a name that leads elsewhere or nowhere.
  struct stat named {};
  std::string leaf = path.substr(path.rfind('/') + 1);
  bool same = !leaf.empty() && fstatat(folder_fd, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              named.st_dev == file.st_dev && named.st_ino == file.st_ino;
  close(folder_fd);
  return same ? ModuleRefusal::None : ModuleRefusal::PathUnknown;
}

ModuleRefusal CheckModuleImage(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ModuleRefusal::NotRegularFile;
  auto size = static_cast<std::uint64_t>(st.st_size);
  ElfHeader header{};
  if (size < sizeof header || !ReadAt(fd, 0, &header, sizeof header)) return ModuleRefusal::NotElf;
  ModuleRefusal refusal = CheckElfHeader(header);
  if (refusal != ModuleRefusal::None) return refusal;
  // At most 65535 headers of a fixed size: the product fits in 64 bits.
  std::uint64_t table_length = std::uint64_t{header.e_phnum} * header.e_phentsize;
  if (!WithinFile(header.e_phoff, table_length, size)) return ModuleRefusal::BadProgramHeaders;
  std::vector<ProgramHeader> segments(header.e_phnum);
  if (!ReadAt(fd, header.e_phoff, segments.data(), table_length))
    return ModuleRefusal::BadProgramHeaders;
  return CheckSegments(segments, size);
}

int OpenCheckedModule(int dir_fd, const char* leaf, ModuleRefusal& refusal) {
  return CheckOpenedModule(openat(dir_fd, leaf, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY),
                           dir_fd, refusal);
}

int CheckOpenedModule(int fd, int dir_fd, ModuleRefusal& refusal) {
  if (fd < 0) {
    refusal = ModuleRefusal::Missing;
    return -1;
  }
  struct stat file {};
  refusal = fstat(fd, &file) == 0 ? CheckFile(file) : ModuleRefusal::PathUnknown;
  // The folder that holds the name counts as well when the name is a link: whoever may
  // change it could point the link at another file.
  if (refusal == ModuleRefusal::None) refusal = CheckFolderAt(dir_fd);
  if (refusal == ModuleRefusal::None) refusal = CheckModuleFolders(fd);
  if (refusal == ModuleRefusal::None) refusal = CheckModuleImage(fd);
  if (refusal != ModuleRefusal::None) {
    close(fd);
    return -1;
  }
  return fd;
}

void* LoadCheckedModule(int fd, std::string& message) {
  // Loading through the descriptor loads exactly the file that was checked.
  std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(by_fd.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* error = dlerror();
  message = error != nullptr ? error : "refused by the loader";
  // The loader names the file by the descriptor's name, which means nothing to a reader.
  const std::string own_name = by_fd + ": ";
  if (message.compare(0, own_name.size(), own_name) == 0) message.erase(0, own_name.size());
  return nullptr;
}

std::string RefusedModuleFolder(int dir_fd, const char* leaf) {
  std::string path;
  if (CheckFolderAt(dir_fd) != ModuleRefusal::None)
    return PathOfDescriptor(dir_fd, path) ? path : "";
  int fd = openat(dir_fd, leaf, O_PATH | O_CLOEXEC);
  if (fd < 0) return "";
  bool known = PathOfDescriptor(fd, path);
  close(fd);
  if (!known) return "";
  // The folders of the file that the name leads to, from "/" down, as the check went.
  int folder_fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string folder = "/";
  std::size_t leaf_start = path.rfind('/') + 1;
  for (std::size_t start = 1; folder_fd >= 0; start = path.find('/', start) + 1) {
    if (CheckFolderAt(folder_fd) != ModuleRefusal::None) {
      close(folder_fd);
      return folder;
    }
    if (start >= leaf_start) break;
    std::string name = path.substr(start, path.find('/', start) - start);
    int below = OpenFolderBelow(folder_fd, name);
    close(folder_fd);
    folder_fd = below;
    folder += (folder.size() > 1 ? "/" : "") + name;
  }
  if (folder_fd >= 0) close(folder_fd);
  return "";
}

const char* ModuleRefusalText(ModuleRefusal refusal) {
  switch (refusal) {
    case ModuleRefusal::None:
      return "may be loaded";
    case ModuleRefusal::Missing:
      return "missing, or cannot be opened";
    case ModuleRefusal::NotRegularFile:
      return "not a regular file";
    case ModuleRefusal::FileOfAnotherUser:
      return "belongs to neither root nor this user";
    case ModuleRefusal::FileOpenToOthers:
      return "writable by group or others";
    case ModuleRefusal::FolderOfAnotherUser:
      return "its folder, or one above it, belongs to neither root nor this user";
    case ModuleRefusal::FolderOpenToOthers:
      return "its folder, or one above it, is writable by group or others";
    case ModuleRefusal::PathUnknown:
      return "where it lies cannot be checked";
    case ModuleRefusal::NotElf:
      return "not an ELF file";
    case ModuleRefusal::WrongClass:
      return "built for another word size or byte order";
    case ModuleRefusal::WrongMachine:
      return "built for another processor";
    case ModuleRefusal::NotSharedObject:
      return "not a shared object";
    case ModuleRefusal::BadProgramHeaders:
      return "damaged: its program headers lie outside the file";
    case ModuleRefusal::BadSegment:
      return "damaged: a segment lies outside the file, or none is loadable";
  }
  return "refused";
}
