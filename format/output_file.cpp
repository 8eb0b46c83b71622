#include "format/output_file.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "format/console.h"
#include "format/file_identity.h"
#include "format/interrupt_signals.h"

void (*before_output_open)(const std::string& path) = nullptr;
int (*remove_output_name)(const char* path) = ::unlink;
int (*truncate_output)(int fd, off_t length) = ::ftruncate;
int (*open_output)(const char* path, int flags) = [](const char* path, int flags) { return ::open(path, flags, 0666); };
int (*close_output_stream)(std::FILE* file) = [](std::FILE* file) { return std::fclose(file); };

bool names_same_file(std::FILE* file, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (fstat(fileno(file), &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
  return same_file(open_file, named);
}

namespace {

// Forgets the output once it is closed or removed; the path's memory goes
// with it, so nothing of a run outlives it.
void forget_output(OutputFile& out) {
  unwatch_output();
  out.file = nullptr;
  std::string().swap(out.path);
  out.regular = false;
}

bool is_output(const OutputFile& out, const struct stat& file) {
  return file.st_dev == out.device && file.st_ino == out.inode;
}

// Empties the output once its stream is closed (a close that failed after
// every write went through): through a fresh descriptor, and only when that
// is still the output's file.
void empty_closed_output(const OutputFile& out) {
  const int fd = ::open(out.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && is_output(out, opened) && ::ftruncate(fd, 0) != 0) {
    // Not emptied: nothing more to try; the run still fails and its name goes.
  }
  ::close(fd);
}

// Leaves no partial output: a regular output emptied through its stream when
// it is still open (nothing still buffered reaches it), then its name removed
// when that is the output itself. Held, so that an interrupt meanwhile finds
// the output either watched whole or gone.
void discard_output(OutputFile& out) {
  const InterruptsHeld held;
  if (out.file != nullptr) {
    __fpurge(out.file);
    if (out.regular && ::ftruncate(fileno(out.file), 0) != 0) {
      // Not emptied: nothing more to try; the run still fails and its name goes.
    }
    std::fclose(out.file);
    out.file = nullptr;
  }
  // lstat: a link in the output's place is the user's, and stays.
  struct stat named {};
  if (out.regular && ::lstat(out.path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && is_output(out, named)) {
    remove_output_name(out.path.c_str());
  }
  forget_output(out);
}

// The output is open but cannot be made ready: a file that was there before
// keeps its place and content; only the one this run made is removed.
const char* discard_opened(OutputFile& out, int fd, bool created) {
  ::close(fd);
  if (!created) out.regular = false;
  discard_output(out);
  return kMessageOutputCannotCreate;
}

// fstat failed right after the open, so the file is known by its name alone:
// one that the exclusive open made an instant ago (always a regular file) is
// this run's, and goes with its name; one that was there before stays.
const char* discard_unidentified(OutputFile& out, int fd, bool created) {
  ::close(fd);
  if (created) remove_output_name(out.path.c_str());
  forget_output(out);
  return kMessageOutputCannotCreate;
}

// IN:  input, the open input; path, the output path, checked by name
// OUT: nullptr with out.file open for writing from an empty file and
//      watched; else the line that ends the run, with no file of this run
//      left. Lines go around the output from the moment it is open.
const char* open_watched(OutputFile& out, std::FILE* input, const std::string& path) {
  // Opened without truncation: the name may have come to point at the input
  // since the check by name, and only the open descriptor tells for sure.
  // The exclusive open tells whether this run made the file.
  //
  // From the exclusive open until this returns an interrupt waits, so that
  // it finds the output either not watched yet or watched whole, and a file
  // this run makes is never left behind. That open never waits; the plain
  // one of a name that exists can (a FIFO without a reader), so it runs
  // unheld, and until that file is watched an interrupt leaves it as it was.
  std::optional<InterruptsHeld> held(std::in_place);
  int fd = open_output(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) {
    held.reset();
    fd = open_output(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC);
    held.emplace();
  }
  // A script must not take a run without output for a success.
  if (fd < 0) return kMessageOutputCannotCreate;
  // Before any line about this output can be printed.
  route_lines_around(input, fd);
  out.path = path;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) return discard_unidentified(out, fd, created);
  out.regular = S_ISREG(opened.st_mode);
  out.device = opened.st_dev;
  out.inode = opened.st_ino;
  struct stat source {};
  if (fstat(fileno(input), &source) == 0 && is_output(out, source)) {
    ::close(fd);
    forget_output(out);
    return kMessageSameFile;
  }
  watch_output(fd, out.path.c_str(), out.regular, out.device, out.inode);
  // A device or a pipe has nothing to truncate (and refuses ftruncate).
  if (out.regular && truncate_output(fd, 0) != 0) return discard_opened(out, fd, created);
  out.file = ::fdopen(fd, "wb");
  if (out.file == nullptr) return discard_opened(out, fd, created);
  return nullptr;
}

// Closes the output, held, so that an interrupt during the close waits for
// its outcome: an output closed with success is never removed, and after a
// close that failed the output is emptied and removed before an interrupt
// could touch a descriptor number that another file may take.
// OUT: true when everything reached the file
bool close_watched(OutputFile& out) {
  const InterruptsHeld held;
  std::FILE* file = out.file;
  out.file = nullptr;
  if (close_output_stream(file) == 0) {
    forget_output(out);
    return true;
  }
  empty_closed_output(out);
  discard_output(out);
  return false;
}

}  // namespace

// No line is printed while interrupts are held: standard output may be a
// full pipe, and an interrupt must not wait for it to drain.
RunStatus create_output(OutputFile& out, std::FILE* input, const std::string& path) {
  forget_output(out);
  route_lines_around(input, -1);  // what an earlier run in this process chose is not this run's
  if (names_same_file(input, path)) {
    print_line(kMessageSameFile);
    return finish_run(kExitFailure);
  }
  if (before_output_open != nullptr) before_output_open(path);
  const char* refused = open_watched(out, input, path);
  if (refused == nullptr) return kCarryOn;
  print_line(refused);
  return finish_run(kExitFailure);
}

RunStatus write_output(OutputFile& out, const std::uint8_t* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, out.file) != size) return abandon_output(out, kMessageOutputCannotWrite);
  return kCarryOn;
}

RunStatus close_output(OutputFile& out) {
  // Flushed apart from the close, so that a full disk or a size limit seen
  // here still finds the stream open and the file can be emptied through it.
  // An earlier flush may have failed and dropped its buffer; the flush alone
  // would then report success.
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) return abandon_output(out, kMessageOutputCannotWrite);
  if (close_watched(out)) return kCarryOn;
  print_line(kMessageOutputCannotWrite);
  return finish_run(kExitFailure);
}

RunStatus abandon_output(OutputFile& out, const char* message) {
  discard_output(out);
  print_line(message);
  return finish_run(kExitFailure);
}
