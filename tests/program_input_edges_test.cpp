// The built programs on inputs at the edges of what they take: a WAVE input
// that ends before its data does, read through a pipe; files whose last,
// merged frame is their largest; frame records of exactly the largest length
// their frame allows; and the corruption report of files whose last frame is
// not 1 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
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

// Sines in every frame but the last, noise in the last, so that no frame
// codes to a trivial record and the last one's record is long.
Bytes mixed_pcm(std::size_t pairs) {
  const FrameTable frames = build_frame_table(static_cast<std::uint32_t>(pairs * kSamplePairBytes));
  const std::size_t last_pairs = frames.sizes[frames.count - 1] / kSamplePairBytes;
  Bytes pcm = make_pcm(Signal::kSines, pairs - last_pairs, 5);
  const Bytes noise = make_pcm(Signal::kNoise, last_pairs, 6);
  pcm.insert(pcm.end(), noise.begin(), noise.end());
  return pcm;
}

std::string describe(const RunResult& run) {
  return "status " + std::to_string(run.exit_status) + ", signal " + std::to_string(run.term_signal) + ", printed:\n" +
         run.output;
}

// Offset of frame's record (its length field) in a container.
std::size_t record_offset(const Bytes& container, std::uint32_t frame) {
  std::size_t offset = kContainerHeaderBaseBytes;
  for (std::uint32_t i = 0; i < frame; ++i) offset += entropy_load_le32(container.data() + offset);
  return offset;
}

// ---------------------------------------------------------------------------
// A WAVE input that ends before its data does
// ---------------------------------------------------------------------------

// The header claims five frames; the pipe gives fewer, so the end shows only
// when a frame cannot be read whole.
constexpr std::uint32_t kClaimedDataBytes = 5 * kFrameBytes;
constexpr const char* kReadErrorLine = "WAV file could not be read to the end of its data!\n";

struct EarlyEnd {
  const char* name;
  const char* threads;
  std::size_t sent_pcm_bytes;  // what the pipe gives after the header
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

// Noise for every case's PCM, made once: each case sends a prefix of it.
const Bytes& sent_noise() {
  static const Bytes pcm = make_pcm(Signal::kNoise, 5 * kFrameBytes / 2 / kSamplePairBytes, 9);
  return pcm;
}

class InputEndingEarly : public ::testing::TestWithParam<EarlyEnd> {
 protected:
  // Runs the encoder on what the case sends, through a pipe to /dev/stdin,
  // writing to output. The shell gives the encoder's exit status as its own,
  // and 128 + the signal's number for an encoder ended by one.
  RunResult encode_cut_input(const fs::path& output) {
    const EarlyEnd& c = GetParam();
    WaveSpec shape;
    shape.pcm.assign(sent_noise().begin(), sent_noise().begin() + static_cast<std::ptrdiff_t>(c.sent_pcm_bytes));
    shape.data_size = kClaimedDataBytes;
    shape.riff_size = 36 + std::int64_t{kClaimedDataBytes};
    const fs::path sent = dir.path("sent.wav");
    test_support::write_file(sent, make_wave_bytes(shape));
    const std::string script = "cat \"$1\" | \"$0\" /dev/stdin \"$2\" \"$3\"";
    return run_program("/bin/sh", {"-c", script, kEncoder, sent.string(), output.string(), c.threads});
  }

  TempDir dir;
};

// The output is a link to an older file: the link stays and the file it
// leads to is left empty, nothing of what the run had buffered in it.
TEST_P(InputEndingEarly, LeavesNoBytesBehindALink) {
  const fs::path target = dir.path("real.kevro");
  const fs::path link = dir.path("out.kevro");
  test_support::write_file(target, Bytes(10, 0xEE));
  fs::create_symlink(target, link);
  const RunResult run = encode_cut_input(link);
  EXPECT_EQ(run.exit_status, 1) << describe(run);
  EXPECT_EQ(run.output, kReadErrorLine);
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_P(InputEndingEarly, LeavesNoOutputFile) {
  const fs::path output = dir.path("out.kevro");
  const RunResult run = encode_cut_input(output);
  EXPECT_EQ(run.exit_status, 1) << describe(run);
  EXPECT_EQ(run.output, kReadErrorLine);
  EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
}

// 1500000 bytes in all: the first frame whole and written (single thread),
// or read while the second cannot be. Two and a half frames: the end falls
// inside a batch of four with two workers running, or at the start of the
// second batch of two.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputEndingEarly,
    ::testing::Values(EarlyEnd{"mt1_in_frame_1", "-mt=1", 1500000 - kWaveHeaderBytes},
                      EarlyEnd{"mt4_in_frame_1", "-mt=4", 1500000 - kWaveHeaderBytes},
                      EarlyEnd{"mt4_inside_the_batch", "-mt=4", 5 * kFrameBytes / 2},
                      EarlyEnd{"mt2_in_the_second_batch", "-mt=2", 5 * kFrameBytes / 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files whose last, merged frame is the largest
// ---------------------------------------------------------------------------

struct MergedLast {
  const char* name;
  std::size_t pairs;
  std::vector<std::string> encoder_threads;
};

void PrintTo(const MergedLast& c, std::ostream* os) { *os << c.name; }

class LargestFrameLast : public ::testing::TestWithParam<MergedLast> {};

TEST_P(LargestFrameLast, ComesBackAtEveryThreadCount) {
  const MergedLast& c = GetParam();
  const FrameTable frames = build_frame_table(static_cast<std::uint32_t>(c.pairs * kSamplePairBytes));
  ASSERT_GE(frames.count, 2u);
  ASSERT_GT(frames.sizes[frames.count - 1], kFrameBytes);
  TempDir dir;
  WaveSpec shape;
  shape.pcm = mixed_pcm(c.pairs);
  const Bytes original = make_wave_bytes(shape);
  const fs::path input = dir.path("in.wav");
  test_support::write_file(input, original);
  for (const char* mode : {"", "-fast"}) {
    for (const std::string& enc : c.encoder_threads) {
      const fs::path kevro = dir.path("out.kevro");
      const fs::path back = dir.path("back.wav");
      std::vector<std::string> args = {input.string(), kevro.string(), enc};
      if (*mode != '\0') args.push_back(mode);
      const RunResult encoded = run_program(kEncoder, args);
      ASSERT_EQ(encoded.exit_status, 0) << mode << " " << enc << ": " << describe(encoded);
      EXPECT_EQ(encoded.output, "") << mode << " " << enc;
      const RunResult decoded = run_program(kDecoder, {kevro.string(), back.string(), "-mt=2"});
      ASSERT_EQ(decoded.exit_status, 0) << mode << " " << enc << ": " << describe(decoded);
      EXPECT_EQ(decoded.output, "") << mode << " " << enc;
      EXPECT_TRUE(read_file(back) == original) << mode << " " << enc;
    }
  }
}

// Two frames (1 MiB, then 1 MiB and 300000 bytes), through the single-thread
// path and one batch; three, through the single-thread path and one batch
// of three.
INSTANTIATE_TEST_SUITE_P(Shapes, LargestFrameLast,
                         ::testing::Values(MergedLast{"two_frames", 599288, {"-mt=1", "-mt=2"}},
                                           MergedLast{"three_frames", 861432, {"-mt=1", "-mt=3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Records of exactly the largest length a frame allows
// ---------------------------------------------------------------------------

// Three frames, the last one merged and the largest.
constexpr std::size_t kThreeFramePairs = 861432;

struct Encoded {
  Bytes original;
  Bytes container;
};

// The three-frame input and what the encoder makes of it in one mode.
Encoded encode_three_frames(bool fast) {
  TempDir dir;
  WaveSpec shape;
  shape.pcm = mixed_pcm(kThreeFramePairs);
  Encoded out{make_wave_bytes(shape), {}};
  test_support::write_file(dir.path("in.wav"), out.original);
  std::vector<std::string> args = {dir.path("in.wav").string(), dir.path("in.kevro").string()};
  if (fast) args.push_back("-fast");
  const RunResult run = run_program(kEncoder, args);
  if (run.exit_status == 0) out.container = read_file(dir.path("in.kevro"));
  return out;
}

// Made once per mode, when a test of that mode first asks.
const Encoded& encoded(bool fast) {
  if (fast) {
    static const Encoded fast_mode = encode_three_frames(true);
    return fast_mode;
  }
  static const Encoded normal_mode = encode_three_frames(false);
  return normal_mode;
}

class RecordOfTheLargestLength : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(input().container.empty()) << "the encoder failed";
    frames = build_frame_table(static_cast<std::uint32_t>(kThreeFramePairs * kSamplePairBytes));
    ASSERT_EQ(frames.count, 3u);
  }

  static const Encoded& input() { return encoded(GetParam()); }

  // The largest record frame may have in this container's mode.
  std::uint32_t largest_record(std::uint32_t frame) const {
    const std::uint8_t mode = input().container[kHeaderModeOffset];
    return static_cast<std::uint32_t>(max_frame_record_bytes(frames.sizes[frame], mode));
  }

  // The container with frame's record padded with zero bytes after its last
  // block to length bytes (length field included), that field set to match.
  static Bytes padded(std::uint32_t frame, std::uint32_t length) {
    Bytes out = input().container;
    const std::size_t offset = record_offset(out, frame);
    const std::uint32_t old_length = entropy_load_le32(out.data() + offset);
    EXPECT_LT(old_length, length);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(offset + old_length), length - old_length, 0);
    entropy_store_le32(out.data() + offset, length);
    return out;
  }

  // Decodes container with the thread option; OUT: its run, and the output
  // in written (empty when there is none).
  RunResult decode(const Bytes& container, const char* threads, Bytes& written) {
    const fs::path kevro = dir.path("padded.kevro");
    const fs::path wav = dir.path("back.wav");
    fs::remove(wav);
    test_support::write_file(kevro, container);
    const RunResult run = run_program(kDecoder, {kevro.string(), wav.string(), threads});
    written = fs::exists(wav) ? read_file(wav) : Bytes{};
    return run;
  }

  TempDir dir;
  FrameTable frames;
};

TEST_P(RecordOfTheLargestLength, IsDecodedLikeAnyOther) {
  for (const std::uint32_t frame : {1u, 2u}) {  // a middle one and the last
    const Bytes container = padded(frame, largest_record(frame));
    for (const char* threads : {"-mt=1", "-mt=3"}) {
      Bytes written;
      const RunResult run = decode(container, threads, written);
      EXPECT_EQ(run.exit_status, 0) << "frame " << frame << " " << threads << ": " << describe(run);
      EXPECT_EQ(run.output, "") << "frame " << frame << " " << threads;
      EXPECT_TRUE(written == input().original) << "frame " << frame << " " << threads;
    }
  }
}

TEST_P(RecordOfTheLargestLength, OneByteLongerIsRefusedAtItsFrame) {
  for (const std::uint32_t frame : {1u, 2u}) {
    const Bytes container = padded(frame, largest_record(frame) + 1);
    // What the frames before it give is kept.
    const std::size_t kept = kWaveHeaderBytes + std::size_t{frame} * kFrameBytes;
    const Bytes expected(input().original.begin(), input().original.begin() + static_cast<std::ptrdiff_t>(kept));
    for (const char* threads : {"-mt=1", "-mt=3"}) {
      Bytes written;
      const RunResult run = decode(container, threads, written);
      EXPECT_EQ(run.exit_status, 1) << "frame " << frame << " " << threads << ": " << describe(run);
      EXPECT_EQ(run.output, "KEVRO file is truncated or damaged at frame " + std::to_string(frame) + "!\n")
          << threads;
      EXPECT_TRUE(written == expected) << "frame " << frame << " " << threads << ": " << written.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordOfTheLargestLength, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "fast" : "normal"); });

// ---------------------------------------------------------------------------
// The corruption report of files whose last frame is not 1 MiB
// ---------------------------------------------------------------------------

// Three frames each: the last one 1 MiB, 1 MiB with a remainder merged into
// it, or a remainder alone.
struct Shape {
  const char* name;
  std::uint32_t pcm_bytes;
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

constexpr Shape kShapes[] = {
    {"whole", 3 * kFrameBytes},
    {"merged", 3 * kFrameBytes + 314572},
    {"remainder_alone", 2 * kFrameBytes + 734004},
};

enum class Damage {
  kCheckValue,  // the stored check value flipped: the PCM still decodes whole
  kUnparsable,  // the record cut to its check value: the frame comes back as silence
};

using ReportCase = std::tuple<Shape, bool>;  // the shape, fast mode

class CorruptionReport : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override {
    const auto [shape_of, fast] = GetParam();
    frames = build_frame_table(shape_of.pcm_bytes);
    ASSERT_EQ(frames.count, 3u);
    WaveSpec shape;
    shape.pcm = make_pcm(Signal::kSines, shape_of.pcm_bytes / kSamplePairBytes, 3);
    shape.trailer = {7, 7, 7};
    original = make_wave_bytes(shape);
    test_support::write_file(dir.path("in.wav"), original);
    std::vector<std::string> args = {dir.path("in.wav").string(), dir.path("in.kevro").string()};
    if (fast) args.push_back("-fast");
    const RunResult run = run_program(kEncoder, args);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    container = read_file(dir.path("in.kevro"));
  }

  // The container with frame damaged, and the decoded file that gives.
  void damage(std::uint32_t frame, Damage how, Bytes& damaged, Bytes& expected) const {
    damaged = container;
    expected = original;
    const std::size_t offset = record_offset(container, frame);
    std::uint8_t* check = damaged.data() + offset + kFrameLengthBytes;
    if (how == Damage::kCheckValue) {
      entropy_store_le32(check, entropy_load_le32(check) ^ 0x10000u);
      return;
    }
    const std::uint32_t length = entropy_load_le32(damaged.data() + offset);
    entropy_store_le32(damaged.data() + offset, kFrameHeaderBytes);
    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(offset + kFrameHeaderBytes),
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
        EXPECT_EQ(run.exit_status, 1) << what << ": " << describe(run);
        EXPECT_EQ(run.output, line) << what;
        EXPECT_TRUE(fs::exists(wav) && read_file(wav) == expected) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LastFrameShapes, CorruptionReport,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_fast" : "_normal");
                         });

}  // namespace
