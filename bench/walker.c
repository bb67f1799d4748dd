/*
 * A bare single-threaded tree walker, the floor that brix is measured against.
 *
 * Per directory: one openat, getdents64 reads with a 64 KiB buffer, one close and one
 * write of its line ("<KiB>\t<path>\n", post-order). Per file: one fstatat and no open.
 * Directories are recognised by d_type and never stat'ed (an entry of unknown type is).
 * No chdir, no heap: the path lives in one static buffer; a directory is read whole,
 * its files stat'ed as they come, and the names of its subdirectories kept on a static
 * stack until they have been walked, so one read buffer serves all levels.
 *
 * Build: cc -O2 -o walker walker.c   Use: walker TREE
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct linux_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

static char path[1 << 20];

static void print_line(long long blocks, size_t path_length) {
  char line[64];
  int head = snprintf(line, sizeof line, "%lld\t", blocks / 2);
  /* The number goes in front of the path in the same buffer, so one write suffices. */
  if ((size_t)head > sizeof line - 1) return;
  char* start = path + 64 - head;
  memcpy(start, line, (size_t)head);
  path[64 + path_length] = '\n';
  ssize_t ignored = write(1, start, (size_t)head + path_length + 1);
  (void)ignored;
}

/* Names of subdirectories still to be walked, for every level of the current chain. */
static char pending[64 << 20];
static size_t pending_top;
/* One read buffer for all levels: a level reads its whole directory before it descends. */
static char buffer[64 * 1024] __attribute__((aligned(8)));

/* Walks the directory open as dir_fd, whose path fills path[64 .. 64+length). */
static long long walk(int dir_fd, size_t length) {
  long long blocks = 0;
  size_t first = pending_top;
  for (;;) {
    long got = syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      struct linux_dirent64* entry = (struct linux_dirent64*)(buffer + offset);
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (entry->d_type != DT_DIR) {
        struct stat info;
        if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
          blocks += info.st_blocks;
          continue;
        }
      }
      size_t size = strlen(name) + 1;
      if (pending_top + size > sizeof pending) continue;
      memcpy(pending + pending_top, name, size);
      pending_top += size;
    }
  }
  for (size_t at = first; at < pending_top;) {
    const char* name = pending + at;
    size_t name_length = strlen(name);
    at += name_length + 1;
    if (64 + length + 1 + name_length + 1 >= sizeof path) continue;
    int inner = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) continue;
    path[64 + length] = '/';
    memcpy(path + 64 + length + 1, name, name_length);
    size_t inner_length = length + 1 + name_length;
    long long inner_blocks = walk(inner, inner_length);
    close(inner);
    print_line(inner_blocks, inner_length);
    blocks += inner_blocks;
  }
  pending_top = first;
  return blocks;
}

int main(int argc, char** argv) {
  const char* top = argc > 1 ? argv[1] : ".";
  size_t length = strlen(top);
  if (64 + length + 2 >= sizeof path) return 1;
  memcpy(path + 64, top, length);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max; /* one descriptor per level of the deepest chain */
    setrlimit(RLIMIT_NOFILE, &files);
  }
  int fd = open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 1;
  long long blocks = walk(fd, length);
  close(fd);
  print_line(blocks, length);
  return 0;
}
