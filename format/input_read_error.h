// How both programs tell a failing input from a file that is not what they
// read: both end a header read early, only the first is a read error.
#pragma once

#include <sys/stat.h>

#include <cstdio>

// IN:  file, an input whose header read stopped early
// OUT: true when a read failed (a failing disk, say); false for a file that
//      merely ended and for a directory, whose reads fail too but which is
//      refused as a file of another type
inline bool input_read_failed(std::FILE* file) {
  struct stat status {};
  if (std::ferror(file) == 0) return false;
  return ::fstat(fileno(file), &status) != 0 || !S_ISDIR(status.st_mode);
}
