// The decoder's corruption report names where the damage is: the damaged
// frame's first PCM byte within the data chunk, also when the file ends in a
// frame that is not 1 MiB, for a failing check value and for a record that
// does not parse alike, at any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "coding/entropy_common.h"
#include "format/container_format.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::make_pcm;
using test_support::make_wave_bytes;
using test_support::read_file;
using test_support::RunResult;
using test_support::run_program;
using test_support::Signal;
using test_support::TempDir;
using test_support::WaveSpec;

namespace fs = std::filesystem;

const std::string kEncoder = KEVRO_ENCODER_PATH;
const std::string kDecoder = KEVRO_DECODER_PATH;
constexpr std::size_t kWaveHeaderBytes = 44;
// The record's own length field and its check value.
constexpr std::uint32_t kRecordHeadBytes = kFrameLengthBytes + kFrameChecksumBytes;

// Three frames each: the last one 1 MiB, 1 MiB with a remainder merged into
// it, or a remainder alone.
struct Shape {
  const char* name;
  std::uint32_t pcm_bytes;
};

constexpr Shape kShapes[] = {
    {"whole", 3 * kFrameBytes},
    {"merged", 3 * kFrameBytes + 314572},
    {"remainder_alone", 2 * kFrameBytes + 734004},
};

enum class Damage {
  kCheckValue,  // the stored check value flipped: the PCM still decodes whole
  kUnparsable,  // the record cut to its check value: the frame comes back as silence
};

struct Case {
  Shape shape;
  bool fast;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.shape.name << (c.fast ? "_fast" : "_normal"); }

class CorruptionReport : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    frames = build_frame_table(c.shape.pcm_bytes);
    ASSERT_EQ(frames.count, 3u);
    WaveSpec shape;
    shape.pcm = make_pcm(Signal::kSines, c.shape.pcm_bytes / kSamplePairBytes, 3);
    shape.trailer = {7, 7, 7};
    original = make_wave_bytes(shape);
    test_support::write_file(dir.path("in.wav"), original);
    std::vector<std::string> args = {dir.path("in.wav").string(), dir.path("in.kevro").string()};
    if (c.fast) args.push_back("-fast");
    const RunResult run = run_program(kEncoder, args);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    container = read_file(dir.path("in.kevro"));
  }

  std::size_t record_offset(std::uint32_t frame) const {
    std::size_t offset = kContainerHeaderBaseBytes;
    for (std::uint32_t i = 0; i < frame; ++i) offset += entropy_load_le32(container.data() + offset);
    return offset;
  }

  // The container with frame damaged, and the decoded file that gives.
  void damage(std::uint32_t frame, Damage how, Bytes& damaged, Bytes& expected) const {
    damaged = container;
    expected = original;
    const std::size_t offset = record_offset(frame);
    std::uint8_t* check = damaged.data() + offset + kFrameLengthBytes;
    if (how == Damage::kCheckValue) {
      entropy_store_le32(check, entropy_load_le32(check) ^ 0x10000u);
      return;
    }
    const std::uint32_t length = entropy_load_le32(damaged.data() + offset);
    entropy_store_le32(damaged.data() + offset, kRecordHeadBytes);
    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(offset + kRecordHeadBytes),
                  damaged.begin() + static_cast<std::ptrdiff_t>(offset + length));
    const std::size_t start = kWaveHeaderBytes + std::size_t{frame} * kFrameBytes;
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(start), frames.sizes[frame], 0);
  }

  TempDir dir;
  FrameTable frames;
  Bytes original;
  Bytes container;
};

TEST_P(CorruptionReport, NamesTheDamagedFramesFirstByte) {
  ASSERT_FALSE(container.empty());
  for (const std::uint32_t frame : {1u, 2u}) {  // an earlier frame and the last
    const std::string line = "The decoded file has a corruption in the frame " + std::to_string(frame) +
                             "! (around byte " + std::to_string(std::size_t{frame} * kFrameBytes) + ")\n";
    for (const Damage how : {Damage::kCheckValue, Damage::kUnparsable}) {
      Bytes damaged;
      Bytes expected;
      damage(frame, how, damaged, expected);
      const fs::path kevro = dir.path("damaged.kevro");
      test_support::write_file(kevro, damaged);
      for (const char* threads : {"-mt=1", "-mt=4"}) {
        const std::string what = "frame " + std::to_string(frame) + (how == Damage::kCheckValue ? " check " : " cut ") +
                                 threads;
        const fs::path wav = dir.path("back.wav");
        fs::remove(wav);
        const RunResult run = run_program(kDecoder, {kevro.string(), wav.string(), threads});
        EXPECT_EQ(run.exit_status, 1) << what;
        EXPECT_EQ(run.output, line) << what;
        EXPECT_TRUE(fs::exists(wav) && read_file(wav) == expected) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LastFrameShapes, CorruptionReport,
                         ::testing::Values(Case{kShapes[0], false}, Case{kShapes[0], true}, Case{kShapes[1], false},
                                           Case{kShapes[1], true}, Case{kShapes[2], false}, Case{kShapes[2], true}),
                         [](const auto& info) {
                           return std::string(info.param.shape.name) + (info.param.fast ? "_fast" : "_normal");
                         });

}  // namespace
