#include "format/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <span>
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

// True when fd is open on one of files.
bool is_one_of(int fd, std::span<const struct stat> files) {
  struct stat open_file {};
  if (::fstat(fd, &open_file) != 0) return false;
  return std::any_of(files.begin(), files.end(), [&](const struct stat& file) {
    return open_file.st_dev == file.st_dev && open_file.st_ino == file.st_ino;
  });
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

bool keeps_bytes(mode_t mode) { return !S_ISCHR(mode); }

void route_lines_around(std::FILE* input, int output_fd) {
  // The files a line must not land in: of the input and the output, those
  // that keep what is written to them.
  std::array<struct stat, 2> kept{};
  std::size_t count = 0;
  for (const int fd : {input != nullptr ? fileno(input) : -1, output_fd}) {
    if (::fstat(fd, &kept[count]) == 0 && keeps_bytes(kept[count].st_mode)) ++count;
  }
  const std::span<const struct stat> files(kept.data(), count);
  LineSink sink = LineSink::kStandardOutput;
  if (is_one_of(STDOUT_FILENO, files)) {
    sink = is_one_of(STDERR_FILENO, files) ? LineSink::kNowhere : LineSink::kStandardError;
  }
  const std::lock_guard<std::mutex> lock(line_mutex);
  line_sink = sink;
}
