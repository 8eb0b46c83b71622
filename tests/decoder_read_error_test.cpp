// A read error of the decoder's input keeps what a cut-short input would
// keep: the frames written so far (and the trailer bytes read before it),
// one line, status 1, whether it strikes in a frame record or in the trailer.
// One in the header is no refusal: one line, status 1, no output.
//
// fopen is wrapped at link time (faulty_input): when decode_file opens the
// armed path, it gets a stream whose reads fail with EIO from a chosen byte.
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
#include "tests/support/faulty_input.h"
#include "tests/support/test_support.h"

using namespace decoder;

namespace {

using test_support::Bytes;
using test_support::TempDir;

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
    test_support::arm_faulty_input(input_path, std::filesystem::file_size(kevro) - c.fail_before_end);
    ::testing::internal::CaptureStdout();
    const int status = decode_file();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    test_support::disarm_faulty_input();
    EXPECT_EQ(status, kExitFailure) << c.label;
    EXPECT_EQ(printed, std::string(kMessageInputCannotRead) + "\n") << c.label;
    ASSERT_TRUE(std::filesystem::exists(output_path)) << c.label;
    EXPECT_EQ(test_support::read_file(output_path), Bytes(wave.begin(), wave.begin() + c.kept)) << c.label;
    EXPECT_EQ(input_file, nullptr) << c.label;
  }
}

// A failing disk is not a file of another type, nor a short one: the read
// error's own line and status 1, and the output path left as it was.
TEST(DecoderReadError, InTheHeaderIsNoRefusal) {
  const std::filesystem::path kevro = kVectors / "list_chunk.kevro";
  const Bytes kept = {'k', 'e', 'e', 'p'};
  // The first byte; inside the signature, the fixed fields, the LIST
  // content and the data size.
  for (const std::uint64_t fail_at : {0, 3, 20, 60, 76}) {
    TempDir dir;
    input_path = kevro.string();
    output_path = dir.path("out.wav").string();
    test_support::write_file(output_path, kept);
    thread_count = 1;
    test_support::arm_faulty_input(input_path, fail_at);
    ::testing::internal::CaptureStdout();
    const int status = decode_file();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    test_support::disarm_faulty_input();
    EXPECT_EQ(status, kExitFailure) << fail_at;
    EXPECT_EQ(printed, std::string(kMessageInputCannotRead) + "\n") << fail_at;
    EXPECT_EQ(test_support::read_file(output_path), kept) << fail_at;
    EXPECT_EQ(input_file, nullptr) << fail_at;
  }
}

}  // namespace
