// Opening and replacing files beneath the root of a volume, so that no name brix forms
// itself leads out of it through a symbolic link, and the advisory lock under which runs
// that write the same file take turns. Each call gives the reason of a failure as an errno
// value.
#pragma once

#include <sys/types.h>

#include <string>

// What becomes of a symbolic link whose target lies outside the root: an absolute one, or
// one that climbs above the root with "..". A link that stays inside is always followed.
enum class LinksOut {
  Refused,
  // Followed when the link belongs to this process's effective user or to root, who
  // could have gone there themselves; refused when it belongs to anybody else.
  OwnersOnly,
};

// Opens path (components separated by "/", relative to the directory root_fd, never
// above it) with the flags of open(2). Links inside the root are followed; a link that
// leads out is refused with EXDEV unless links_out lets it be followed, and then what lies
// beyond it is resolved as the kernel resolves it. Uses openat2 with RESOLVE_BENEATH where
// the kernel has it, else OpenBeneathByComponents. -1 when it cannot be opened.
int OpenBeneath(int root_fd, const std::string& path, int flags, LinksOut links_out, int& error);

// The same as OpenBeneath without openat2: every directory on the way opened from the one
// before it without following a link, and every link met read and resolved here, at most
// 40 of them (ELOOP beyond).
int OpenBeneathByComponents(int root_fd, const std::string& path, int flags, LinksOut links_out,
                            int& error);

// openat(2) with flags and close-on-exec.
int OpenAt(int dir_fd, const char* name, int flags, int& error);

// Makes a new regular file name in dir_fd with mode (less the umask), open for reading and
// writing; it must not exist, not even as a link. -1 when it cannot be made.
int CreateNewFileAt(int dir_fd, const char* name, mode_t mode, int& error);

// Opens name in dir_fd for the advisory lock of LockExclusive, making it with mode when
// it is missing; never through a symbolic link. -1 when it can be neither opened nor made.
int OpenLockFileAt(int dir_fd, const char* name, mode_t mode, int& error);

// Waits for the exclusive flock of fd, going on after a signal; false when it cannot be had.
bool LockExclusive(int fd, int& error);

// renameat(2) within one directory: from replaces to, atomically.
bool RenameAt(int dir_fd, const char* from, const char* to, int& error);

// unlinkat(2) of a file; false when it cannot be removed.
bool RemoveFileAt(int dir_fd, const char* name, int& error);

// fchmod(2).
bool ChangeMode(int fd, mode_t mode, int& error);

// ftruncate(2).
bool TruncateTo(int fd, off_t length, int& error);
