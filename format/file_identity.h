// Which file a stat describes: the device and the inode together. Inode
// numbers repeat from one file system to the next, so the inode alone would
// take a log file elsewhere for the input.
#pragma once

#include <sys/stat.h>

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
