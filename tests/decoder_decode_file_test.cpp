// The decoder's driver run in this process: a line about its output never
// lands in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "format/output_file.h"
#include "format/run_status.h"
#include "tests/support/output_seams.h"
#include "tests/support/test_support.h"

using namespace decoder;

namespace {

using test_support::Bytes;
using test_support::TempDir;

// `decoder in.kevro out.wav > out.wav` whose output fails right after the
// open: the line about it is not written into it.
TEST(DecodeFile, LineAboutTheOpenedOutputStaysOutOfIt) {
  TempDir dir;
  const std::filesystem::path kevro = std::filesystem::path(KEVRO_TEST_DATA_DIR) / "vectors" / "sines.kevro";
  input_path = kevro.string();
  output_path = dir.path("out.wav").string();
  thread_count = 1;
  std::string printed;
  EXPECT_EQ(test_support::run_with_output_truncation_failing(decode_file, output_path, printed), kExitFailure);
  EXPECT_EQ(printed, std::string(kMessageOutputCannotCreate) + "\n");
  // The file stays as the shell made it for standard output.
  EXPECT_EQ(test_support::read_file(output_path), Bytes{});
  EXPECT_EQ(output.file, nullptr);
  EXPECT_EQ(input_file, nullptr);
}

}  // namespace
