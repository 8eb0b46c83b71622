// A read error of the decoder's input keeps what a cut-short input would
// keep: the frames written so far (and the trailer bytes read before it),
// one line, status 1, whether it strikes in a frame record or in the trailer.
//
// fopen is wrapped at link time (-Wl,--wrap=fopen): when decode_file opens
// the armed path, it gets a stream whose reads fail with EIO from a chosen
// byte on, as a failing disk would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "format/run_status.h"
#include "tests/support/test_support.h"

using namespace decoder;

extern "C" std::FILE* __real_fopen(const char* path, const char* mode);

namespace {

using test_support::Bytes;
using test_support::TempDir;

struct FaultyInput {
  std::string path;          // the path whose stream fails; empty: none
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
  if (real == nullptr || armed.path.empty() || armed.path != path) return real;
  auto* stream = new FaultyStream{real, 0, armed.fail_at};
  return fopencookie(stream, "rb", cookie_io_functions_t{faulty_read, nullptr, nullptr, faulty_close});
}

namespace {

const std::filesystem::path kVectors = std::filesystem::path(KEVRO_TEST_DATA_DIR) / "vectors";

TEST(DecoderReadError, KeepsWhatWasWrittenInEveryStage) {
  struct Case {
    const char* label;
    const char* vector;
    std::int32_t threads;
    std::uint64_t fail_before_end;  // bytes of the .kevro file not readable
    std::uint64_t kept;             // bytes of the WAVE file expected to stay
  };
  constexpr std::uint64_t kHeader = 44;
  constexpr std::uint64_t kFirstFrame = 1048576;
  const std::uint64_t two_frames_wav = std::filesystem::file_size(kVectors / "two_frames.wav");
  const std::uint64_t trailer_wav = std::filesystem::file_size(kVectors / "trailer_100.wav");
  const Case cases[] = {
      {"in the first record", "two_frames", 1, two_frames_wav / 2, kHeader},
      {"in the second record", "two_frames", 1, 1000, kHeader + kFirstFrame},
      {"in the second record, on threads", "two_frames", 3, 1000, kHeader + kFirstFrame},
      // 60 of the 100 trailer bytes come through before the error.
      {"in the trailer", "trailer_100", 1, 40, trailer_wav - 40},
      {"in the trailer, on threads", "trailer_100", 3, 40, trailer_wav - 40},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::filesystem::path kevro = kVectors / (std::string(c.vector) + ".kevro");
    const Bytes wave = test_support::read_file(kVectors / (std::string(c.vector) + ".wav"));
    input_path = kevro.string();
    output_path = dir.path("out.wav").string();
    thread_count = c.threads;
    armed = {input_path, std::filesystem::file_size(kevro) - c.fail_before_end};
    ::testing::internal::CaptureStdout();
    const int status = decode_file();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    armed = {};
    EXPECT_EQ(status, kExitFailure) << c.label;
    EXPECT_EQ(printed, std::string(kMessageInputCannotRead) + "\n") << c.label;
    ASSERT_TRUE(std::filesystem::exists(output_path)) << c.label;
    EXPECT_EQ(test_support::read_file(output_path), Bytes(wave.begin(), wave.begin() + c.kept)) << c.label;
    EXPECT_EQ(input_file, nullptr) << c.label;
  }
}

}  // namespace
