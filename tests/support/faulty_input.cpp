/*
 * With fopen wrapped at link time, __wrap_fopen opens every file for real and, for the path set by
 * arm_faulty_input, returns a fopencookie stream over it instead. That stream's reads pass bytes
 * through up to fail_at and then fail with EIO. Closing it closes the real stream and frees the
 * cookie.
 */
#include "tests/support/faulty_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

extern "C" std::FILE* __real_fopen(const char* path, const char* mode);

namespace {

struct FaultyInput {
  std::string path;           // the path whose stream fails; empty: none
  std::uint64_t fail_at = 0;  // the first byte that cannot be read
};
FaultyInput armed;

struct FaultyStream {
  std::FILE* real;
  std::uint64_t position;
  std::uint64_t fail_at;
};

ssize_t faulty_read(void* cookie, char* buffer, std::size_t size) {
  auto* stream = static_cast<FaultyStream*>(cookie);
  if (stream->position >= stream->fail_at) {
    errno = EIO;
    return -1;
  }
  // Each read is cut at fail_at: with fail_at 10 and position 8, a 4096-byte request returns at
  // most 2 bytes, and the next read fails.
  const std::size_t wanted = std::min<std::uint64_t>(size, stream->fail_at - stream->position);
  const std::size_t got = std::fread(buffer, 1, wanted, stream->real);
  stream->position += got;
  return static_cast<ssize_t>(got);
}

int faulty_close(void* cookie) {
  auto* stream = static_cast<FaultyStream*>(cookie);
  const int closed = std::fclose(stream->real);
  delete stream;
  return closed;
}

}  // namespace

extern "C" std::FILE* __wrap_fopen(const char* path, const char* mode) {
  std::FILE* real = __real_fopen(path, mode);
  // The path is compared as a string, so another spelling of the same file opens normally.
  if (real == nullptr || armed.path.empty() || armed.path != path) return real;
  auto* stream = new FaultyStream{real, 0, armed.fail_at};
  return fopencookie(stream, "rb", cookie_io_functions_t{faulty_read, nullptr, nullptr, faulty_close});
}

namespace test_support {

void arm_faulty_input(const std::string& path, std::uint64_t fail_at) { armed = {path, fail_at}; }

void disarm_faulty_input() { armed = {}; }

}  // namespace test_support
