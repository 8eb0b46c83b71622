#include "format/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

enum class LineSink { kStandardOutput, kStandardError, kNowhere };

// Workers of the decoder report damaged frames while others do the same;
// the sink is set before they start and read under the same lock.
std::mutex line_mutex;
LineSink line_sink = LineSink::kStandardOutput;

void write_line(std::string_view text) {
  if (line_sink == LineSink::kNowhere) return;
  std::FILE* stream = line_sink == LineSink::kStandardOutput ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool same_file(int fd, const struct stat& file) {
  struct stat other {};
  return ::fstat(fd, &other) == 0 && other.st_dev == file.st_dev && other.st_ino == file.st_ino;
}

}  // namespace

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const std::lock_guard<std::mutex> lock(line_mutex);
  write_line(line);
}

void print_text(std::string_view text) {
  const std::lock_guard<std::mutex> lock(line_mutex);
  write_line(text);
}

void route_lines_around(int output_fd) {
  struct stat output {};
  LineSink sink = LineSink::kStandardOutput;
  // Only where a line would become part of the data: a file, a pipe or a
  // socket. A device such as /dev/null keeps nothing.
  const bool keeps_bytes = ::fstat(output_fd, &output) == 0 &&
                           (S_ISREG(output.st_mode) || S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode));
  if (keeps_bytes && same_file(STDOUT_FILENO, output)) {
    sink = same_file(STDERR_FILENO, output) ? LineSink::kNowhere : LineSink::kStandardError;
  }
  const std::lock_guard<std::mutex> lock(line_mutex);
  line_sink = sink;
}
