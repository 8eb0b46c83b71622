// A read error in the encoder's WAVE header is reported as one, not as a
// refusal of the file: its own line, status 1, and no output created (a file
// at the output path stays as it was). A file that is merely short keeps the
// refusal lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "encoder/encode_file.h"
#include "encoder/encoder_globals.h"
#include "encoder/wave_reader.h"
#include "format/run_status.h"
#include "tests/support/faulty_input.h"
#include "tests/support/test_support.h"

using namespace encoder;

namespace {

using test_support::Bytes;
using test_support::TempDir;

TEST(EncoderReadError, InTheHeaderIsNoRefusal) {
  TempDir dir;
  test_support::WaveSpec shape;
  shape.pcm = test_support::make_pcm(test_support::Signal::kSines, 1000);
  shape.extra_id = "LIST";
  shape.extra.assign(26, 0x61);
  const Bytes wave = test_support::make_wave_bytes(shape);
  input_path = dir.path("in.wav").string();
  test_support::write_file(input_path, wave);
  const Bytes kept = {'k', 'e', 'e', 'p'};
  // The first byte; inside the RIFF size, the fmt chunk, the LIST content
  // and the data chunk's size.
  const std::uint64_t fail_points[] = {0, 6, 30, 50, 76};
  for (const std::uint64_t fail_at : fail_points) {
    output_path = dir.path("out.kevro").string();
    test_support::write_file(output_path, kept);
    thread_count = 1;
    test_support::arm_faulty_input(input_path, fail_at);
    ::testing::internal::CaptureStdout();
    const int status = encode_file();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    test_support::disarm_faulty_input();
    EXPECT_EQ(status, kExitFailure) << fail_at;
    EXPECT_EQ(printed, std::string(kMessageInputCannotRead) + "\n") << fail_at;
    ASSERT_TRUE(std::filesystem::exists(output_path)) << fail_at;
    EXPECT_EQ(test_support::read_file(output_path), kept) << fail_at;
    EXPECT_EQ(input_file, nullptr) << fail_at;
  }
}

}  // namespace
