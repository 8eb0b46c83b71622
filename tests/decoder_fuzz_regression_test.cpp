// Runs the saved inputs of the decoder's fuzz target (the regression inputs
// of past findings and the seeds) and the reference vectors through the
// target's own checks, so that an ordinary test run catches a finding coming
// back; in the sanitizer build a read past a frame record is reported here
// too. A failed check aborts with the check's text, as it does under the
// fuzzer.
//
// The target's source is compiled here with KEVRO_FUZZ_REPLAY, which turns
// its fuzzer entry into a plain function, inside a namespace of its own. The
// headers it uses are included first, at file scope.
#define KEVRO_FUZZ_REPLAY

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "decoder/frame_decoder.h"
#include "decoder/wave_writer.h"
#include "format/console.h"
#include "format/container_format.h"
#include "format/run_status.h"
#include "format/worker_memory.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"

namespace decoder_target {
#include "tests/fuzz/fuzz_decoder.cpp"
}

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = KEVRO_FUZZ_INPUTS_DIR;

std::vector<fs::path> saved_inputs(const std::string& name) { return test_support::saved_fuzz_inputs(kFuzzDir, name); }

TEST(DecoderFuzzInputs, PassEveryCheck) {
  const std::vector<fs::path> files = saved_inputs("fuzz_decoder");
  // The target has seeds: none found means the inputs were not located.
  ASSERT_FALSE(files.empty()) << "no saved inputs for fuzz_decoder under " << kFuzzDir;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const test_support::Bytes bytes = test_support::read_file(file);
    EXPECT_EQ(decoder_target::fuzz_decoder(bytes.data(), bytes.size()), 0);
  }
}

// The fuzzer sees the largest vectors only cut short: here each comes whole,
// and must decode intact to its WAVE file.
TEST(DecoderFuzzInputs, ReferenceVectorsPassEveryCheck) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(KEVRO_TEST_DATA_DIR "/vectors")) {
    if (entry.path().extension() == ".kevro") files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty()) << "no reference vectors under " << KEVRO_TEST_DATA_DIR;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const test_support::Bytes bytes = test_support::read_file(file);
    EXPECT_EQ(decoder_target::fuzz_decoder(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
