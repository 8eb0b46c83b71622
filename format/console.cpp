#include "format/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Workers of the decoder report damaged frames while others do the same.
std::mutex line_mutex;

}  // namespace

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const std::lock_guard<std::mutex> lock(line_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void print_text(std::string_view text) {
  const std::lock_guard<std::mutex> lock(line_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
