// The checks that come before a library module is loaded. brix often runs as root, so a
// module is foreign code that runs with root's rights: it is loaded only when nobody but
// root and the user running brix could have put it where it lies, and only when the
// file is a whole shared object for this machine, so that the loader of the C library
// never touches bytes past its end.
#pragma once

#include <sys/types.h>

#include <string>

// Why a module was refused; None when it may be loaded.
enum class ModuleRefusal {
  None,
  Missing,              // no entry of that name, or it cannot be opened
  NotRegularFile,       // a directory, FIFO, device or socket
  FileOfAnotherUser,    // the file belongs to neither root nor this user
  FileOpenToOthers,     // its group or others may write the file
  FolderOfAnotherUser,  // a folder above it belongs to neither root nor this user
  FolderOpenToOthers,   // a folder above it that others may change
  PathUnknown,          // where the file lies cannot be told for certain
  NotElf,               // no ELF header, or not of the version this loader knows
  WrongClass,           // 32-bit instead of 64-bit or the other way round, or byte order
  WrongMachine,         // code for another processor
  NotSharedObject,      // an executable or an object file
  BadProgramHeaders,    // none, of another size, or not within the file
  BadSegment,           // no loadable segment, or a segment's bytes not within the file
};

// The host path of the folder that made OpenCheckedModule refuse the module leaf in dir_fd
// as one of another user's or open to others: dir_fd's own, or one above the file that the
// name leads to, so that a sysop sees which folder to mend also when the name is a link
// into another. "" when no such folder can be told (any more).
std::string RefusedModuleFolder(int dir_fd, const char* leaf);

// What refusal means, in the words of a diagnostic that follows the module's name
// ("writable by group or others").
const char* ModuleRefusalText(ModuleRefusal refusal);

// Whether gid is the private group of user uid: a group of the user's own name that no
// other user belongs to or has as the primary group. Systems that give every user such a
// group (Debian's default) make files and folders writable by it (umask 002); the write
// bit of such a group opens the object to nobody else.
bool IsPrivateGroup(gid_t gid, uid_t uid);

// Opens the module leaf in the folder dir_fd for loading and checks it, following
// symbolic links: the file must be a regular file of root's or this user's that nobody
// else may write (the group's write bit counts only when the group is not the owner's
// private group); the folder dir_fd and every folder above the file that is really opened
// must belong to root or this user and be closed to others (a sticky folder of root's,
// as /tmp, excepted); and the file must pass CheckModuleImage. Gives the descriptor of
// the checked file, which is what must be loaded, or -1 with the reason in refusal.
int OpenCheckedModule(int dir_fd, const char* leaf, ModuleRefusal& refusal);
// The checks of OpenCheckedModule on fd, the module opened from dir_fd in another way; fd
// (-1 when the module could not be opened) is closed when it is refused.
int CheckOpenedModule(int fd, int dir_fd, ModuleRefusal& refusal);

// Checks the folders above the open file fd from "/" down, on descriptors opened one from
// the other without following links, and that the last of them holds fd's file under
// its name. A file that has been renamed away or removed is refused.
ModuleRefusal CheckModuleFolders(int fd);

// Checks that the file fd is a 64-bit ELF shared object for this machine whose program
// headers and every segment lie within the file. Reads with pread, so fd's offset stays.
ModuleRefusal CheckModuleImage(int fd);

// Loads the checked module fd; nullptr when the loader of the C library refuses it, with
// the loader's reason in message. The descriptor must stay open while the module is
// loaded: the loader knows a module by the name it was loaded under, and a closed
// descriptor's number, and so its name, could come back for another file.
void* LoadCheckedModule(int fd, std::string& message);
