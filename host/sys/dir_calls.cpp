/*
 * Makes the calls on directories and their entries, passing each result through Checked, which
 * copies errno before a later call can change it.
 */
#include "host/sys/dir_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// What a call that returns -1 on failure gives: result, with error set from errno.
int Checked(int result, int& error) {
  error = result < 0 ? errno : 0;
  return result;
}

}  // namespace

int OpenDirectoryAt(int dir_fd, const char* name, int extra_flags, bool& readable, int& error) {
  int fd = Checked(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags), error);
  readable = fd >= 0;
  // O_PATH needs no read permission on the directory, so it can succeed after EACCES; readable
  // keeps the first outcome, error takes the second.
  if (fd < 0 && error == EACCES)
    fd = Checked(openat(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | extra_flags), error);
  return fd;
}

int OpenSameDirectoryAt(int dir_fd, const char* name, dev_t dev, ino_t ino, int& error) {
  const int fd =
      Checked(openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
  if (fd < 0) return -1;
  struct stat st {};
  // Identity is compared on the open descriptor, so a rename after the open changes nothing.
  if (Checked(fstat(fd, &st), error) == 0 && st.st_dev == dev && st.st_ino == ino) return fd;
  // error is 0 here only when fstat worked and dev or ino differed.
  if (error == 0) error = ESTALE;
  close(fd);
  return -1;
}

int OpenPathAt(int dir_fd, const char* name, int& error) {
  return Checked(openat(dir_fd, name, O_PATH | O_CLOEXEC), error);
}

bool StatDescriptor(int fd, struct stat& st, int& error) {
  return Checked(fstat(fd, &st), error) == 0;
}

bool StatEntryAt(int dir_fd, const char* name, struct stat& st, int& error) {
  return Checked(fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW), error) == 0;
}

bool MakeDirectoryAt(int dir_fd, const char* name, mode_t mode, int& error) {
  return Checked(mkdirat(dir_fd, name, mode), error) == 0;
}
