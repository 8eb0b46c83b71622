// Reference files written by an independent implementation of the format:
// the encoder must write exactly these bytes, the decoder must turn them back
// into exactly the WAVE file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using test_support::read_file;
using test_support::run_program;

struct VectorCase {
  std::string name;
  std::string option;  // "" or "-fast"
  std::string suffix;  // ".kevro" or ".fast.kevro"
};

// Test names show the case, not its bytes, so that they stay the same from
// one build to the next.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name << c.suffix; }

std::string vector_path(const std::string& file) {
  return std::string(KEVRO_TEST_DATA_DIR) + "/vectors/" + file;
}

class ReferenceVector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ReferenceVector, EncoderWritesTheReferenceBytes) {
  const VectorCase& c = GetParam();
  test_support::TempDir dir;
  // One thread, a worker for each frame, more threads than frames, and the
  // most the option takes.
  for (const char* threads : {"-mt=1", "-mt=2", "-mt=3", "-mt=1024"}) {
    const std::string out = dir.path(c.name + threads + c.suffix).string();
    std::vector<std::string> args = {vector_path(c.name + ".wav"), out, threads};
    if (!c.option.empty()) args.push_back(c.option);
    const auto run = run_program(KEVRO_ENCODER_PATH, args);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(read_file(out) == read_file(vector_path(c.name + c.suffix))) << c.name << c.suffix << " " << threads;
  }
}

TEST_P(ReferenceVector, DecoderRestoresTheWaveFile) {
  const VectorCase& c = GetParam();
  test_support::TempDir dir;
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    const std::string out = dir.path(c.name + threads + ".wav").string();
    const auto run = run_program(KEVRO_DECODER_PATH, {vector_path(c.name + c.suffix), out, threads});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(read_file(out) == read_file(vector_path(c.name + ".wav"))) << c.name << c.suffix << " " << threads;
  }
}

std::vector<VectorCase> all_cases() {
  std::vector<VectorCase> cases;
  for (const char* name : {"silence", "sines", "noise_fullscale", "square_fullscale", "list_chunk", "two_frames",
                           "tiny_three_pairs", "trailer_100", "block_edges", "empty_data", "noise_moderate",
                           "spikes_at_end"}) {
    cases.push_back({name, "", ".kevro"});
    cases.push_back({name, "-fast", ".fast.kevro"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(All, ReferenceVector, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return info.param.name + (info.param.option.empty() ? "" : "_fast"); });

}  // namespace
