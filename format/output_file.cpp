#include "format/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "format/console.h"

void (*before_output_open)(const std::string& path) = nullptr;

bool names_same_file(std::FILE* file, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (fstat(fileno(file), &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

namespace {

// Forgets the output once it is closed or removed; the path's memory goes
// with it, so nothing of a run outlives it.
void forget_output(OutputFile& out) {
  out.file = nullptr;
  std::string().swap(out.path);
  out.regular = false;
}

// The output is open but cannot be made ready: a file that was there before
// keeps its place; only the one this run made is removed.
RunStatus abandon_opened(OutputFile& out, int fd, bool created) {
  ::close(fd);
  if (!created) out.regular = false;
  return abandon_output(out, kMessageOutputCannotCreate);
}

}  // namespace

RunStatus create_output(OutputFile& out, std::FILE* input, const std::string& path) {
  forget_output(out);
  if (names_same_file(input, path)) {
    print_line(kMessageSameFile);
    return finish_run(kExitFailure);
  }
  if (before_output_open != nullptr) before_output_open(path);
  // Opened without truncation: the name may have come to point at the input
  // since the check above, and only the open descriptor tells for sure. The
  // exclusive open tells whether this run made the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A script must not take a run without output for a success.
    print_line(kMessageOutputCannotCreate);
    return finish_run(kExitFailure);
  }
  out.path = path;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return abandon_opened(out, fd, created);
  out.regular = S_ISREG(opened.st_mode);
  out.device = opened.st_dev;
  out.inode = opened.st_ino;
  struct stat source {};
  if (fstat(fileno(input), &source) == 0 && source.st_dev == out.device && source.st_ino == out.inode) {
    ::close(fd);
    forget_output(out);
    print_line(kMessageSameFile);
    return finish_run(kExitFailure);
  }
  // A device or a pipe has nothing to truncate (and refuses ftruncate).
  if (out.regular && ::ftruncate(fd, 0) != 0) return abandon_opened(out, fd, created);
  out.file = ::fdopen(fd, "wb");
  if (out.file == nullptr) return abandon_opened(out, fd, created);
  return kCarryOn;
}

RunStatus write_output(OutputFile& out, const std::uint8_t* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, out.file) != size) return abandon_output(out, kMessageOutputCannotWrite);
  return kCarryOn;
}

RunStatus close_output(OutputFile& out) {
  std::FILE* file = out.file;
  out.file = nullptr;
  // fclose flushes what is still buffered; a full disk may show only here.
  // An earlier flush may have failed and dropped its buffer; fclose alone
  // would then report success.
  const bool failed_before = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed_before) return abandon_output(out, kMessageOutputCannotWrite);
  forget_output(out);
  return kCarryOn;
}

RunStatus abandon_output(OutputFile& out, const char* message) {
  print_line(message);
  if (out.file != nullptr) {
    std::fclose(out.file);
    out.file = nullptr;
  }
  struct stat named {};
  if (out.regular && stat(out.path.c_str(), &named) == 0 && named.st_dev == out.device && named.st_ino == out.inode) {
    std::remove(out.path.c_str());
  }
  forget_output(out);
  return finish_run(kExitFailure);
}
