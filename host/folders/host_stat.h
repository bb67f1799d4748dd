// What the host-folder file system keeps of a host object's stat, for the walk and for the
// helpers that fetch ahead of it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

struct HostStat {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  nlink_t nlink = 0;
  off_t size = 0;
  time_t mtime = 0;

  static HostStat From(const struct stat& host) {
    return {host.st_dev, host.st_ino, host.st_mode, host.st_nlink, host.st_size, host.st_mtime};
  }
};

// The file type that a directory entry's d_type alone settles for the walk: S_IFLNK for a
// soft link, which is never followed, and the type of a device or socket, which is counted
// as a file; neither is stat'ed. 0 for every other entry, which only a stat tells.
inline mode_t ModeOfDirType(unsigned char d_type) {
  switch (d_type) {
    case DT_LNK:
      return S_IFLNK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    case DT_SOCK:
      return S_IFSOCK;
    default:
      return 0;
  }
}
