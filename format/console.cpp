#include "format/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

#include "format/file_identity.h"

namespace {

enum class LineSink { kStandardOutput, kStandardError, kNowhere };

// Workers of the decoder report damaged frames while others do the same;
// the sink is set before they start and read under the same lock.
std::mutex line_mutex;
LineSink line_sink = LineSink::kStandardOutput;

// Files of the run, as they are known: by the paths of the command line,
// then by the open input and output. Only those that keep bytes.
constexpr std::size_t kMostRunFiles = 4;
struct RunFiles {
  std::array<struct stat, kMostRunFiles> files{};
  std::size_t count = 0;
};

// The files the command line named; set before the first line, never by a
// worker.
RunFiles named_files;

void add_if_kept(RunFiles& run, const struct stat& file) {
  if (keeps_bytes(file.st_mode) && run.count < run.files.size()) run.files[run.count++] = file;
}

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
  return std::any_of(files.begin(), files.end(), [&](const struct stat& file) { return same_file(open_file, file); });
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

void keep_lines_out_of(std::string_view input_path, std::string_view output_path) {
  RunFiles named;
  for (const std::string_view path : {input_path, output_path}) {
    struct stat file {};
    // A path that names no file yet cannot be where a descriptor points.
    if (!path.empty() && ::stat(std::string(path).c_str(), &file) == 0) add_if_kept(named, file);
  }
  named_files = named;
  route_lines_around(nullptr, -1);
}

void route_lines_around(std::FILE* input, int output_fd) {
  // The files a line must not land in: those the command line named, and of
  // the input and the output, those that keep what is written to them.
  RunFiles kept = named_files;
  for (const int fd : {input != nullptr ? fileno(input) : -1, output_fd}) {
    struct stat file {};
    if (fd >= 0 && ::fstat(fd, &file) == 0) add_if_kept(kept, file);
  }
  const std::span<const struct stat> files(kept.files.data(), kept.count);
  LineSink sink = LineSink::kStandardOutput;
  if (is_one_of(STDOUT_FILENO, files)) {
    sink = is_one_of(STDERR_FILENO, files) ? LineSink::kNowhere : LineSink::kStandardError;
  }
  const std::lock_guard<std::mutex> lock(line_mutex);
  line_sink = sink;
}
