// Runs the saved inputs of the coding library's fuzz targets (the
// regression inputs of past findings and the seeds) through the targets' own
// checks, so that an ordinary test run catches a finding coming back. A
// failed check aborts with the check's text, as it does under the fuzzer.
//
// Each target's source is compiled here with KEVRO_FUZZ_REPLAY, which turns
// its fuzzer entry into a plain function, inside a namespace of its own so
// that the targets' helpers do not collide. The headers they use are
// included first, at file scope.
#define KEVRO_FUZZ_REPLAY

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/huffman.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "coding/tans16.h"
#include "tests/fuzz/compress_support.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"

namespace tans_decompress_target {
#include "tests/fuzz/fuzz_tans_decompress.cpp"
}
namespace huffman_decompress_target {
#include "tests/fuzz/fuzz_huffman_decompress.cpp"
}
namespace tans16_decompress_target {
#include "tests/fuzz/fuzz_tans16_decompress.cpp"
}
namespace huffman_read_weights_target {
#include "tests/fuzz/fuzz_huffman_read_weights.cpp"
}
namespace tans_read_table_description_target {
#include "tests/fuzz/fuzz_tans_read_table_description.cpp"
}
namespace tans_compress_target {
#include "tests/fuzz/fuzz_tans_compress.cpp"
}
namespace tans16_compress_target {
#include "tests/fuzz/fuzz_tans16_compress.cpp"
}
namespace huffman_compress_target {
#include "tests/fuzz/fuzz_huffman_compress.cpp"
}

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;  // the fuzz program, also the directory of its inputs
  int (*run)(const std::uint8_t* data, std::size_t size);
};

// Test names show the target, not its pointers, so that they stay the same
// from one build to the next.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }

const fs::path kFuzzDir = KEVRO_FUZZ_INPUTS_DIR;

std::vector<fs::path> saved_inputs(const std::string& name) { return test_support::saved_fuzz_inputs(kFuzzDir, name); }

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, PassEveryCheck) {
  const Target& target = GetParam();
  const std::vector<fs::path> files = saved_inputs(target.name);
  // Every target has seeds: none found means the inputs were not located.
  ASSERT_FALSE(files.empty()) << "no saved inputs for " << target.name << " under " << kFuzzDir;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const test_support::Bytes bytes = test_support::read_file(file);
    EXPECT_EQ(target.run(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodingTargets, FuzzInputs,
    ::testing::Values(Target{"fuzz_tans_decompress", &tans_decompress_target::fuzz_tans_decompress},
                      Target{"fuzz_huffman_decompress", &huffman_decompress_target::fuzz_huffman_decompress},
                      Target{"fuzz_tans16_decompress", &tans16_decompress_target::fuzz_tans16_decompress},
                      Target{"fuzz_huffman_read_weights", &huffman_read_weights_target::fuzz_huffman_read_weights},
                      Target{"fuzz_tans_read_table_description",
                             &tans_read_table_description_target::fuzz_tans_read_table_description},
                      Target{"fuzz_tans_compress", &tans_compress_target::fuzz_tans_compress},
                      Target{"fuzz_tans16_compress", &tans16_compress_target::fuzz_tans16_compress},
                      Target{"fuzz_huffman_compress", &huffman_compress_target::fuzz_huffman_compress}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
