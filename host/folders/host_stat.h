// What the host-folder file system keeps of a host object's stat, for the walk and for the
// helpers that fetch ahead of it.
#pragma once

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
