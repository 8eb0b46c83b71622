// The encoder's driver: slot sizing, and whole runs in this process, which
// must end with a status and leave no file open and no slot allocated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "encoder/encode_file.h"
#include "encoder/encoder_globals.h"
#include "encoder/wave_reader.h"
#include "format/container_format.h"
#include "format/output_file.h"
#include "tests/support/output_seams.h"
#include "tests/support/test_support.h"

using namespace encoder;

namespace {

using test_support::Bytes;
using test_support::TempDir;

TEST(Slots, OutputBuffersFitTheLargestFrame) {
  const FrameTable two = build_frame_table(1572868);
  EXPECT_EQ(largest_record_bytes(two, kModeNormal), max_frame_record_bytes(kFrameBytes, kModeNormal));
  const FrameTable one = build_frame_table(1572864);
  EXPECT_EQ(largest_record_bytes(one, kModeNormal), kMaxFrameRecordBytes);
  const FrameTable empty = build_frame_table(0);
  EXPECT_EQ(largest_record_bytes(empty, kModeFast), max_frame_record_bytes(0, kModeFast));
}

// Each run's line, status and output, then nothing of it left behind.
TEST(EncodeFile, RunsEndWithAStatusAndReleaseEverything) {
  test_support::WaveSpec good;
  good.pcm = test_support::make_pcm(test_support::Signal::kSines, 70000);
  test_support::WaveSpec cut = good;
  cut.data_size = 4 * 80000;  // more than the file holds
  struct Case {
    const char* label;
    Bytes input;
    bool output_is_input;
    std::int32_t threads;
    int status;
    std::string line;
    bool output_kept;
  };
  const Case cases[] = {
      {"encoded", test_support::make_wave_bytes(good), false, 1, 0, "", true},
      {"encoded on threads", test_support::make_wave_bytes(good), false, 3, 0, "", true},
      {"refused input", Bytes{'R', 'I', 'F', 'X'}, false, 1, 1, std::string(kMessageNotRiff) + "\n", false},
      {"data beyond the file", test_support::make_wave_bytes(cut), false, 1, 1,
       std::string(kMessageDataTruncated) + "\n", false},
      {"output names the input", test_support::make_wave_bytes(good), true, 1, 1,
       std::string(kMessageSameFile) + "\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    input_path = dir.path("in.wav").string();
    output_path = c.output_is_input ? input_path : dir.path("out.kevro").string();
    test_support::write_file(input_path, c.input);
    fast_mode = 0;
    thread_count = c.threads;
    ::testing::internal::CaptureStdout();
    const int status = encode_file();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line) << c.label;
    EXPECT_EQ(status, c.status) << c.label;
    if (!c.output_is_input) {
      EXPECT_EQ(std::filesystem::exists(output_path), c.output_kept) << c.label;
    }
    EXPECT_EQ(test_support::read_file(input_path), c.input) << c.label;
    EXPECT_EQ(input_file, nullptr) << c.label;
    EXPECT_EQ(output.file, nullptr) << c.label;
    for (std::uint32_t j = 0; j < kMaxThreads; ++j) {
      ASSERT_EQ(work_areas[j], nullptr) << c.label;
      ASSERT_EQ(in_buffers[j], nullptr) << c.label;
    }
  }
}

// `encoder in.wav out.kevro > out.kevro` whose output fails right after the
// open: the line about it is not written into it.
TEST(EncodeFile, LineAboutTheOpenedOutputStaysOutOfIt) {
  TempDir dir;
  test_support::WaveSpec good;
  good.pcm = test_support::make_pcm(test_support::Signal::kSines, 70000);
  const Bytes wave = test_support::make_wave_bytes(good);
  input_path = dir.path("in.wav").string();
  test_support::write_file(input_path, wave);
  output_path = dir.path("out.kevro").string();
  fast_mode = 0;
  thread_count = 1;
  std::string printed;
  EXPECT_EQ(test_support::run_with_output_truncation_failing(encode_file, output_path, printed), kExitFailure);
  EXPECT_EQ(printed, std::string(kMessageOutputCannotCreate) + "\n");
  // The file stays as the shell made it for standard output.
  EXPECT_EQ(test_support::read_file(output_path), Bytes{});
  EXPECT_EQ(test_support::read_file(input_path), wave);
  EXPECT_EQ(output.file, nullptr);
}

}  // namespace
