// The built encoder and decoder run as programs on generated WAVE files:
// every round trip gives the input back byte for byte at every thread
// count, damage is reported by frame, and the command line behaves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "coding/entropy_common.h"
#include "format/container_format.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::ChildSetup;
using test_support::make_pcm;
using test_support::make_wave_bytes;
using test_support::RunResult;
using test_support::run_program;
using test_support::Signal;
using test_support::TempDir;
using test_support::WaveSpec;

const std::string kEncoder = KEVRO_ENCODER_PATH;
const std::string kDecoder = KEVRO_DECODER_PATH;
const std::string kUsage =
    "KEVRO 0.2.5 Multithread Decoder (09 February 2024)\n"
    "Only .kevro types are supported for input!\n"
    "\n"
    "Please use this format: decoder input_file output_file [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "-h: \"Help\"\n"
    "-mt=[thread count(1 - 1024)]: \"Multithread mode\"\n"
    "\n"
    "The default mode is \"Single Thread\".\n";

// Reads a whole file with one read: the comparisons below handle several
// MiB per run.
Bytes slurp(const std::string& path) {
  Bytes out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  std::fseek(file, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(std::ftell(file)));
  std::fseek(file, 0, SEEK_SET);
  if (std::fread(out.data(), 1, out.size(), file) != out.size()) out.clear();
  std::fclose(file);
  return out;
}

constexpr std::size_t kFourFramesBytes = 3 * 1048576 + 600000;  // 3 full frames and one of 600000

// Sines for the inputs of a MiB and more, made once: the large cases are
// prefixes of it.
const Bytes& long_sines() {
  static const Bytes pcm = make_pcm(Signal::kSines, kFourFramesBytes / 4, 11);
  return pcm;
}

WaveSpec long_wave(std::size_t bytes) {
  WaveSpec shape;
  shape.pcm.assign(long_sines().begin(), long_sines().begin() + static_cast<std::ptrdiff_t>(bytes));
  return shape;
}

Bytes bytes_of(std::uint32_t seed, std::size_t bytes, Signal signal) {
  Bytes pcm = make_pcm(signal, (bytes + 3) / 4, seed);
  pcm.resize(bytes);
  return pcm;
}

WaveSpec wave(Signal signal, std::size_t bytes) {
  WaveSpec shape;
  shape.pcm = bytes_of(7, bytes, signal);
  // The encoder takes no RIFF size below 1024, whatever the file holds.
  if (bytes < 2048) shape.riff_size = 4000;
  return shape;
}

// Runs a program that must succeed silently.
void run_ok(const std::string& program, const std::vector<std::string>& args) {
  const RunResult run = run_program(program, args);
  ASSERT_EQ(run.exit_status, 0) << program << " " << args[0] << "\n" << run.output;
  ASSERT_EQ(run.output, "") << program << " " << args[0];
}

// One input and the thread options it runs with, per mode. The first
// container made is decoded with every decoder option; the containers made
// with the other encoder options must equal it byte for byte.
struct ModeRun {
  std::vector<std::string> encoder_threads;
  std::vector<std::string> decoder_threads;
};

struct RoundTripCase {
  std::string name;
  std::function<WaveSpec()> make;
  ModeRun normal;
  ModeRun fast;  // no encoder options: fast mode is not run
};

// Test names show the case, not its bytes, so that they stay the same from
// one build to the next.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodedFileIsTheInputAtEveryThreadCount) {
  const RoundTripCase& c = GetParam();
  TempDir dir;
  const std::string input = dir.path("in.wav").string();
  const Bytes original = make_wave_bytes(c.make());
  test_support::write_file(input, original);
  for (const char* mode : {"", "-fast"}) {
    const ModeRun& run = *mode == '\0' ? c.normal : c.fast;
    Bytes first_container;
    for (const std::string& enc : run.encoder_threads) {
      const std::string kevro = dir.path("out" + enc + mode + ".kevro").string();
      std::vector<std::string> args = {input, kevro, enc};
      if (*mode != '\0') args.push_back(mode);
      run_ok(kEncoder, args);
      const Bytes container = slurp(kevro);
      if (!first_container.empty()) {
        EXPECT_TRUE(container == first_container) << c.name << mode << " encoder " << enc;
        continue;
      }
      first_container = container;
      for (const std::string& dec : run.decoder_threads) {
        const std::string output = dir.path("back" + dec + mode + ".wav").string();
        run_ok(kDecoder, {kevro, output, dec});
        EXPECT_TRUE(slurp(output) == original) << c.name << mode << " encoder " << enc << " decoder " << dec;
      }
    }
  }
}

std::vector<RoundTripCase> round_trip_cases() {
  // Single-frame inputs: the batch path with one slot on one side, the
  // single-thread path on the other, crossed between the modes.
  const ModeRun normal_small = {{"-mt=1024"}, {"-mt=1"}};
  const ModeRun fast_small = {{"-mt=1"}, {"-mt=1024"}};
  std::vector<RoundTripCase> cases;
  auto add = [&](std::string name, std::function<WaveSpec()> make, ModeRun normal = {}, ModeRun fast = {},
                 bool small = true) {
    cases.push_back({std::move(name), std::move(make), small ? normal_small : normal, small ? fast_small : fast});
  };
  auto plain = [](Signal signal, std::size_t bytes) { return [=] { return wave(signal, bytes); }; };
  add("silence", plain(Signal::kSilence, 176400));
  add("sines", plain(Signal::kSines, 176400));
  add("noise", plain(Signal::kNoise, 88200));
  add("square", plain(Signal::kSquare, 88200));
  add("list_26", [] {
    WaveSpec shape = wave(Signal::kSines, 40000);
    shape.extra_id = "LIST";
    for (int i = 0; i < 26; ++i) shape.extra.push_back(static_cast<std::uint8_t>('A' + i));
    return shape;
  });
  // Odd chunks of the two shapes that come back; riff_size, the true size,
  // is even with the pad byte and odd without it. The other shapes are
  // refused (tests/program_encoder_test.cpp).
  add("odd_chunk_27", [] {
    WaveSpec shape = wave(Signal::kSines, 40000);
    shape.extra_id = "LIST";
    shape.extra.assign(27, 0x33);  // odd: a pad byte follows in the file
    return shape;
  });
  add("odd_chunk_27_unpadded", [] {
    WaveSpec shape = wave(Signal::kSines, 40000);
    shape.extra_id = "LIST";
    shape.extra.assign(27, 0x33);
    shape.extra_pad = -1;  // "data" right after the content
    return shape;
  });
  add("odd_chunk_1_unpadded_trailer_2", [] {
    WaveSpec shape = wave(Signal::kSines, 20000);
    shape.extra_id = "LIST";
    shape.extra = {0x7E};
    shape.extra_pad = -1;
    shape.trailer = {'i', 'd'};
    return shape;
  });
  add("chunk_65536", [] {
    WaveSpec shape = wave(Signal::kRamp, 4);
    shape.extra_id = "LIST";
    shape.extra.assign(65536, 0x44);  // the largest chunk the container keeps
    return shape;
  });
  for (std::size_t trailer : {100u, 200000u}) {
    add("trailer_" + std::to_string(trailer), [=] {
      WaveSpec shape = wave(Signal::kSines, 20000);
      shape.trailer = bytes_of(3, trailer, Signal::kNoise);
      return shape;
    });
  }
  add("data_0", plain(Signal::kSilence, 0));
  add("data_4", plain(Signal::kNoise, 4));
  // One block and a block +- 4 bytes in either mode.
  for (std::size_t bytes : {16380u, 16384u, 16388u, 65532u, 65540u}) {
    add("data_" + std::to_string(bytes), plain(Signal::kSines, bytes));
  }
  add("riff_size_as_stored", [] {
    WaveSpec shape = wave(Signal::kSines, 4000);
    shape.riff_size = 0x7FFF0000;  // written back as stored
    return shape;
  });
  // Frame boundaries; the frame table does not depend on the mode, so each
  // runs in one mode only.
  auto prefix = [](std::size_t bytes) { return [=] { return long_wave(bytes); }; };
  add("data_1048576", prefix(1048576), {}, {{"-mt=2"}, {"-mt=1"}}, false);
  add("data_1572864", prefix(1572864), {{"-mt=1"}, {"-mt=3"}}, {}, false);
  add("data_1572868", prefix(1572868), {}, {{"-mt=3"}, {"-mt=2"}}, false);
  // Four frames: batches of 3 + 1 and 2 + 2; every -mt value on both sides.
  add("four_frames", prefix(kFourFramesBytes), {{"-mt=1", "-mt=3"}, {"-mt=1", "-mt=2", "-mt=3", "-mt=1024"}},
      {{"-mt=2", "-mt=1024"}, {"-mt=1", "-mt=3"}}, false);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Damage and truncation
// ---------------------------------------------------------------------------

// A four-frame container and its input, made once for the damage tests.
class DamagedContainer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WaveSpec shape = long_wave(kFourFramesBytes);
    shape.trailer = {1, 2, 3};
    original_ = new Bytes(make_wave_bytes(shape));
    const std::string input = dir_->path("in.wav").string();
    test_support::write_file(input, *original_);
    const std::string kevro = dir_->path("in.kevro").string();
    const RunResult run = run_program(kEncoder, {input, kevro});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    container_ = new Bytes(slurp(kevro));
  }
  static void TearDownTestSuite() {
    delete container_;
    delete original_;
    delete dir_;
  }

  // Offset of frame i's length field in a container without an extra chunk.
  static std::size_t frame_offset(std::uint32_t frame, const Bytes& container = *container_) {
    std::size_t offset = kContainerHeaderBaseBytes;
    for (std::uint32_t i = 0; i < frame; ++i) offset += entropy_load_le32(container.data() + offset);
    return offset;
  }

  // Decodes container bytes with the thread option; OUT: what it printed,
  // its status and the output file (empty when none was made).
  static RunResult decode(const Bytes& container, const std::string& threads, Bytes& output,
                          const ChildSetup& setup = {}) {
    const std::string kevro = dir_->path("damaged.kevro").string();
    const std::string wav = dir_->path("damaged.wav").string();
    std::filesystem::remove(wav);
    test_support::write_file(kevro, container);
    const RunResult run = run_program(kDecoder, {kevro, wav, threads}, setup);
    output = std::filesystem::exists(wav) ? slurp(wav) : Bytes{};
    return run;
  }

  // The container with a payload byte of frame 1 flipped, and its report.
  static Bytes frame1_damaged() {
    Bytes damaged = *container_;
    const std::size_t frame1 = frame_offset(1);
    damaged[frame1 + entropy_load_le32(damaged.data() + frame1) / 2] ^= 0x5A;
    return damaged;
  }
  static constexpr const char* kFrame1Report =
      "The decoded file has a corruption in the frame 1! (around byte 1048576)\n";

  // The output of a run on frame1_damaged() with the standard streams as
  // they are, which reports that frame.
  static Bytes plain_run(const Bytes& damaged, const char* threads) {
    Bytes output;
    EXPECT_EQ(decode(damaged, threads, output).output, kFrame1Report) << threads;
    return output;
  }

  static constexpr std::size_t kWaveHeader = 44;
  static TempDir* dir_;
  static Bytes* original_;
  static Bytes* container_;
};

TempDir* DamagedContainer::dir_ = nullptr;
Bytes* DamagedContainer::original_ = nullptr;
Bytes* DamagedContainer::container_ = nullptr;

bool same_range(const Bytes& a, const Bytes& b, std::size_t begin, std::size_t end) {
  return a.size() >= end && b.size() >= end && std::equal(a.begin() + begin, a.begin() + end, b.begin() + begin);
}

TEST_F(DamagedContainer, FlippedPayloadByteIsReportedAndLaterFramesComeBack) {
  Bytes damaged = *container_;
  const std::size_t frame1 = frame_offset(1);
  const std::uint32_t length = entropy_load_le32(damaged.data() + frame1);
  damaged[frame1 + length / 2] ^= 0x5A;
  Bytes first;
  // The whole output and every report as ever; only the status tells that
  // the file did not come back as it was encoded.
  for (const char* threads : {"-mt=1", "-mt=2", "-mt=3", "-mt=4"}) {
    Bytes output;
    const RunResult run = decode(damaged, threads, output);
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(run.output, "The decoded file has a corruption in the frame 1! (around byte 1048576)\n") << threads;
    ASSERT_EQ(output.size(), original_->size()) << threads;
    const std::size_t frame1_pcm = kWaveHeader + 1048576;
    EXPECT_TRUE(same_range(output, *original_, 0, frame1_pcm)) << threads;
    EXPECT_FALSE(same_range(output, *original_, frame1_pcm, frame1_pcm + 1048576)) << threads;
    EXPECT_TRUE(same_range(output, *original_, frame1_pcm + 1048576, original_->size())) << threads;
    if (first.empty()) first = output;
    EXPECT_TRUE(output == first) << threads;  // the same file for every -mt
  }
}

TEST_F(DamagedContainer, ClosedStandardOutputDoesNotEndTheRun) {
  Bytes damaged = *container_;
  const std::size_t frame1 = frame_offset(1);
  damaged[frame1 + entropy_load_le32(damaged.data() + frame1) / 2] ^= 0x5A;
  ChildSetup closed;
  closed.stdout_closed_pipe = true;
  for (const char* threads : {"-mt=1", "-mt=4"}) {
    Bytes expected;
    const RunResult printed = decode(damaged, threads, expected);
    ASSERT_EQ(printed.exit_status, 1) << threads;
    ASSERT_EQ(printed.output, "The decoded file has a corruption in the frame 1! (around byte 1048576)\n") << threads;
    ASSERT_EQ(expected.size(), original_->size()) << threads;
    // The report cannot be printed: the run goes on without it.
    Bytes output;
    const RunResult run = decode(damaged, threads, output, closed);
    EXPECT_EQ(run.term_signal, 0) << threads;
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(run.output, "") << threads;  // nothing on standard error
    EXPECT_TRUE(output == expected) << threads << ": " << output.size() << " of " << expected.size() << " bytes";
  }
}

// A program started without standard streams, or told to write to its own
// standard output, must not print its reports into the file it writes.
TEST_F(DamagedContainer, ReportsNeverLandInTheOutput) {
  const Bytes damaged = frame1_damaged();
  const std::string report = kFrame1Report;
  const std::string kevro = dir_->path("damaged.kevro").string();
  const std::string wav = dir_->path("damaged.wav").string();
  const std::string redirected = dir_->path("redirected.wav").string();
  for (const char* threads : {"-mt=1", "-mt=3"}) {
    const Bytes expected = plain_run(damaged, threads);
    ASSERT_EQ(expected.size(), original_->size()) << threads;

    ChildSetup closed;
    closed.stdin_stdout_closed = true;
    std::filesystem::remove(wav);
    RunResult run = run_program(kDecoder, {kevro, wav, threads}, closed);
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(run.output, "") << threads;
    EXPECT_TRUE(slurp(wav) == expected) << threads << ": closed streams";

    ChildSetup to_file;
    to_file.stdout_file = redirected;
    run = run_program(kDecoder, {kevro, "/dev/stdout", threads}, to_file);
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(run.output, report) << threads;  // standard error
    EXPECT_TRUE(slurp(redirected) == expected) << threads << ": /dev/stdout a file";

    // A device keeps nothing: the lines stay where they were going.
    ChildSetup null_stdout;
    null_stdout.stdout_file = "/dev/null";
    run = run_program(kDecoder, {kevro, "/dev/null", threads}, null_stdout);
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(run.output, "") << threads << ": /dev/null";

    ChildSetup to_pipe;
    to_pipe.stdout_apart = true;
    run = run_program(kDecoder, {kevro, "/dev/stdout", threads}, to_pipe);
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(run.output, report) << threads;
    EXPECT_TRUE(Bytes(run.standard_output.begin(), run.standard_output.end()) == expected)
        << threads << ": /dev/stdout a pipe";
  }
}

// Standard output appended to the input (`decoder damaged.kevro out.wav >>
// damaged.kevro`): a report written there would be read back as part of the
// input, and come out in the output's trailer.
TEST_F(DamagedContainer, ReportsNeverLandInTheInput) {
  const Bytes damaged = frame1_damaged();
  const std::string report = kFrame1Report;
  const std::string kevro = dir_->path("damaged.kevro").string();
  const std::string wav = dir_->path("damaged.wav").string();
  for (const char* threads : {"-mt=1", "-mt=3"}) {
    const Bytes expected = plain_run(damaged, threads);
    ASSERT_EQ(expected.size(), original_->size()) << threads;
    // With standard error on the input too, the reports go nowhere.
    for (const bool stderr_on_input : {false, true}) {
      test_support::write_file(kevro, damaged);
      std::filesystem::remove(wav);
      ChildSetup appended;
      appended.stdout_file = kevro;
      appended.stdout_open = ChildSetup::Open::kAppend;
      if (stderr_on_input) appended.stderr_file = kevro;
      const RunResult run = run_program(kDecoder, {kevro, wav, threads}, appended);
      EXPECT_EQ(run.exit_status, 1) << threads << " " << stderr_on_input;
      EXPECT_EQ(run.output, stderr_on_input ? "" : report) << threads << " " << stderr_on_input;
      EXPECT_TRUE(slurp(kevro) == damaged) << threads << " " << stderr_on_input << ": the input changed";
      EXPECT_TRUE(slurp(wav) == expected) << threads << " " << stderr_on_input << ": not a normal run's output";
    }
  }
}

// A block device keeps what is written to it as a file does: with one as
// the output and standard output (`decoder damaged.kevro /dev/loop0 >
// /dev/loop0`), the reports go to standard error, not over its RIFF header.
TEST_F(DamagedContainer, ReportsNeverLandInABlockDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a loop device needs root";
  std::string losetup;
  for (const char* path : {"/usr/sbin/losetup", "/sbin/losetup"}) {
    if (std::filesystem::exists(path)) losetup = path;
  }
  if (losetup.empty()) GTEST_SKIP() << "no losetup";
  const std::string backing = dir_->path("device.img").string();
  test_support::write_file(backing, {});
  std::filesystem::resize_file(backing, original_->size() + (1u << 20));
  ChildSetup apart;
  apart.stdout_apart = true;
  const RunResult attached = run_program(losetup, {"--find", "--show", backing}, apart);
  if (attached.exit_status != 0) GTEST_SKIP() << "no loop device to be had: " << attached.output;
  const std::string device = attached.standard_output.substr(0, attached.standard_output.find('\n'));
  struct Detach {
    const std::string& losetup;
    const std::string& device;
    ~Detach() { run_program(losetup, {"--detach", device}); }
  } const detach{losetup, device};

  const Bytes damaged = frame1_damaged();
  const std::string report = kFrame1Report;
  const std::string kevro = dir_->path("damaged.kevro").string();
  for (const char* threads : {"-mt=1", "-mt=3"}) {
    const Bytes expected = plain_run(damaged, threads);
    ASSERT_EQ(expected.size(), original_->size()) << threads;
    ChildSetup on_device;
    on_device.stdout_file = device;
    on_device.stdout_open = ChildSetup::Open::kReadWrite;
    const RunResult run = run_program(kDecoder, {kevro, device, threads}, on_device);
    EXPECT_EQ(run.exit_status, 1) << threads << " " << device;
    EXPECT_EQ(run.output, report) << threads << " " << device;
    EXPECT_TRUE(same_range(slurp(device), expected, 0, expected.size())) << threads << " " << device;
  }
}

// Lines split at their line ends, sorted: reports of one batch come in any
// order, but each whole.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(DamagedContainer, SeveralDamagedFramesOfOneBatchEachGetAWholeLine) {
  Bytes damaged = *container_;
  for (std::uint32_t frame : {0u, 1u, 3u}) {
    const std::size_t offset = frame_offset(frame);
    damaged[offset + entropy_load_le32(damaged.data() + offset) / 3] ^= 0x81;
  }
  const std::vector<std::string> expected = {
      "The decoded file has a corruption in the frame 0! (around byte 0)",
      "The decoded file has a corruption in the frame 1! (around byte 1048576)",
      "The decoded file has a corruption in the frame 3! (around byte 3145728)",  // a 600000-byte last frame
  };
  Bytes first;
  for (const char* threads : {"-mt=4", "-mt=1"}) {
    Bytes output;
    const RunResult run = decode(damaged, threads, output);
    EXPECT_EQ(run.exit_status, 1) << threads;
    EXPECT_EQ(sorted_lines(run.output), expected) << threads << "\n" << run.output;
    ASSERT_EQ(output.size(), original_->size()) << threads;
    const std::size_t frame2_pcm = kWaveHeader + 2 * 1048576;
    EXPECT_TRUE(same_range(output, *original_, frame2_pcm, frame2_pcm + 1048576)) << threads;
    if (first.empty()) first = output;
    EXPECT_TRUE(output == first) << threads;
  }
}

TEST_F(DamagedContainer, UnparsableRecordBecomesSilenceAndTheRestComesBack) {
  // Frame 2's first stream size made huge: the record no longer parses.
  Bytes damaged = *container_;
  const std::size_t frame2 = frame_offset(2);
  // length, checksum, 16 coefficient bytes and the tag of the side record;
  // a first-record tag below 34 puts the first stream size right after it.
  const std::uint8_t tag = damaged[frame2 + 8 + 16];
  ASSERT_LT(tag, 34);
  entropy_store_le32(damaged.data() + frame2 + 8 + 17, 0x7FFFFFFF);
  {
    const char* threads = "-mt=4";
    Bytes output;
    const RunResult run = decode(damaged, threads, output);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "The decoded file has a corruption in the frame 2! (around byte 2097152)\n");
    ASSERT_EQ(output.size(), original_->size());
    const std::size_t frame2_pcm = kWaveHeader + 2 * 1048576;
    EXPECT_TRUE(same_range(output, *original_, 0, frame2_pcm));
    EXPECT_TRUE(std::all_of(output.begin() + frame2_pcm, output.begin() + frame2_pcm + 1048576,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(same_range(output, *original_, frame2_pcm + 1048576, original_->size()));
  }
}

TEST_F(DamagedContainer, FileEndingInsideARecordKeepsTheFramesBeforeIt) {
  const std::size_t frame2 = frame_offset(2);
  struct Case {
    const char* what;
    std::size_t cut;
    const char* threads;
  };
  // -mt=3 stops inside the first batch, -mt=2 at the start of the second.
  for (const Case& c : {Case{"inside the length field", frame2 + 2, "-mt=1"},
                        Case{"inside the record", frame2 + 100, "-mt=3"},
                        Case{"one byte short", frame_offset(3) - 1, "-mt=2"}}) {
    const Bytes cut(container_->begin(), container_->begin() + static_cast<std::ptrdiff_t>(c.cut));
    Bytes output;
    const RunResult run = decode(cut, c.threads, output);
    EXPECT_EQ(run.exit_status, 1) << c.what;
    EXPECT_EQ(run.output, "KEVRO file is truncated or damaged at frame 2!\n") << c.what;
    const std::size_t kept = kWaveHeader + 2 * 1048576;
    EXPECT_EQ(output.size(), kept) << c.what;
    EXPECT_TRUE(same_range(output, *original_, 0, kept)) << c.what;
  }
}

TEST_F(DamagedContainer, RecordLengthOutOfRangeStopsAtThatFrame) {
  struct Case {
    std::uint32_t length;
    const char* threads;
  };
  // Below the 8 header bytes, and beyond the largest record a frame can give.
  for (const Case& c : {Case{0, "-mt=1"}, Case{7, "-mt=2"}, Case{0x00600000, "-mt=1"}, Case{0xFFFFFFFF, "-mt=2"}}) {
    Bytes damaged = *container_;
    entropy_store_le32(damaged.data() + frame_offset(1), c.length);
    Bytes output;
    const RunResult run = decode(damaged, c.threads, output);
    EXPECT_EQ(run.exit_status, 1) << c.length;
    EXPECT_EQ(run.output, "KEVRO file is truncated or damaged at frame 1!\n") << c.length;
    EXPECT_EQ(output.size(), kWaveHeader + 1048576) << c.length;
    EXPECT_TRUE(same_range(output, *original_, 0, kWaveHeader + 1048576)) << c.length;
  }
}

// The blocks fill the record and the bytes after them are never read: the
// check value alone says whether the frame is intact.
TEST_F(DamagedContainer, RecordRunningPastItsLastBlock) {
  struct Case {
    const char* what;
    std::uint32_t check_flip;  // xored into frame 1's check value
    const char* threads;
  };
  for (const Case& c : {Case{"check value matches", 0, "-mt=1"}, Case{"check value matches", 0, "-mt=3"},
                        Case{"check value fails", 1, "-mt=2"}}) {
    Bytes lengthened = *container_;
    const std::size_t frame1 = frame_offset(1);
    const std::uint32_t length = entropy_load_le32(lengthened.data() + frame1);
    entropy_store_le32(lengthened.data() + frame1, length + 1);
    std::uint8_t* check = lengthened.data() + frame1 + kFrameLengthBytes;
    entropy_store_le32(check, entropy_load_le32(check) ^ c.check_flip);
    lengthened.insert(lengthened.begin() + static_cast<std::ptrdiff_t>(frame1 + length), 0xA5);
    Bytes output;
    const RunResult run = decode(lengthened, c.threads, output);
    // A frame whose check passes is intact, whatever follows its blocks.
    EXPECT_EQ(run.exit_status, c.check_flip == 0 ? 0 : 1) << c.what << " " << c.threads;
    if (c.check_flip == 0) {
      EXPECT_EQ(run.output, "") << c.what << " " << c.threads;
      EXPECT_TRUE(output == *original_) << c.what << " " << c.threads;
      continue;
    }
    EXPECT_EQ(run.output, "The decoded file has a corruption in the frame 1! (around byte 1048576)\n") << c.what;
    ASSERT_EQ(output.size(), original_->size()) << c.what;
    const std::size_t frame1_pcm = kWaveHeader + 1048576;
    EXPECT_TRUE(same_range(output, *original_, 0, frame1_pcm)) << c.what;
    EXPECT_TRUE(std::all_of(output.begin() + frame1_pcm, output.begin() + frame1_pcm + 1048576,
                            [](std::uint8_t b) { return b == 0; }))
        << c.what;
    EXPECT_TRUE(same_range(output, *original_, frame1_pcm + 1048576, original_->size())) << c.what;
  }
}

TEST_F(DamagedContainer, TrailerIsEverythingAfterTheLastRecord) {
  Bytes longer = *container_;
  longer.insert(longer.end(), 70000, 0x77);
  Bytes output;
  const RunResult run = decode(longer, "-mt=2", output);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  Bytes expected = *original_;
  expected.insert(expected.end(), 70000, 0x77);
  EXPECT_TRUE(output == expected);
}

// The header carries no check: a data size of whole MiB with one of its high
// bits cleared counts fewer frames, which decode intact, and the records after
// them come out as trailer bytes. Any other size misreads the frame it ends in.
TEST_F(DamagedContainer, DataSizeWithAHighBitCleared) {
  struct Case {
    std::size_t data_bytes;
    std::uint32_t bit;
    std::uint32_t whole_frames;  // the frames the damaged size still counts
  };
  const std::size_t data_size_offset = kHeaderExtraChunkDataOffset;  // no extra chunk
  for (const Case& c : {Case{3 * 1048576, 20, 2}, Case{3 * 1048576, 21, 1}, Case{kFourFramesBytes, 20, 2}}) {
    SCOPED_TRACE(std::to_string(c.data_bytes) + " bytes, bit " + std::to_string(c.bit));
    WaveSpec shape = long_wave(c.data_bytes);
    shape.trailer = {1, 2, 3};
    const Bytes original = make_wave_bytes(shape);
    const std::string input = dir_->path("whole.wav").string();
    const std::string kevro = dir_->path("whole.kevro").string();
    test_support::write_file(input, original);
    ASSERT_EQ(run_program(kEncoder, {input, kevro}).exit_status, 0);
    Bytes damaged = slurp(kevro);
    const std::uint32_t data_size = entropy_load_le32(damaged.data() + data_size_offset);
    ASSERT_EQ(data_size, c.data_bytes);
    const std::uint32_t cleared = data_size & ~(std::uint32_t{1} << c.bit);
    entropy_store_le32(damaged.data() + data_size_offset, cleared);

    Bytes output;
    const RunResult run = decode(damaged, "-mt=2", output);
    const std::size_t kept = kWaveHeader + std::size_t{c.whole_frames} * 1048576;
    ASSERT_GE(output.size(), kept);
    EXPECT_EQ(entropy_load_le32(output.data() + kWaveHeader - 4), cleared);
    EXPECT_TRUE(same_range(output, original, 0, kWaveHeader - 4));
    EXPECT_TRUE(same_range(output, original, kWaveHeader, kept));
    if (c.data_bytes % 1048576 != 0) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.output, "The decoded file has a corruption in the frame 2! (around byte 2097152)\n");
      continue;
    }
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "");
    // Every record after the counted frames, then the trailer, as stored.
    const std::size_t first_left = frame_offset(c.whole_frames, damaged);
    EXPECT_TRUE(Bytes(output.begin() + static_cast<std::ptrdiff_t>(kept), output.end()) ==
                Bytes(damaged.begin() + static_cast<std::ptrdiff_t>(first_left), damaged.end()));
  }
}

// ---------------------------------------------------------------------------
// Header, paths and command line
// ---------------------------------------------------------------------------

// A small container with a 26-byte LIST chunk, made once; each test has its
// own output path.
class DecoderProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_dir_ = new TempDir;
    WaveSpec shape = wave(Signal::kSines, 8000);
    shape.extra_id = "LIST";
    shape.extra.assign(26, 0x61);
    original_ = new Bytes(make_wave_bytes(shape));
    input_wav_ = new std::string(suite_dir_->path("in.wav").string());
    kevro_ = new std::string(suite_dir_->path("in.kevro").string());
    test_support::write_file(*input_wav_, *original_);
    run_ok(kEncoder, {*input_wav_, *kevro_});
    container_ = new Bytes(slurp(*kevro_));
  }
  static void TearDownTestSuite() {
    delete container_;
    delete kevro_;
    delete input_wav_;
    delete original_;
    delete suite_dir_;
  }
  void SetUp() override { output = dir.path("out.wav").string(); }

  RunResult decode_bytes(const Bytes& bytes, std::vector<std::string> options = {}) {
    const std::string path = dir.path("edited.kevro").string();
    test_support::write_file(path, bytes);
    std::vector<std::string> args = {path, output};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(kDecoder, args);
  }

  static TempDir* suite_dir_;
  static Bytes* original_;
  static Bytes* container_;
  static std::string* input_wav_;
  static std::string* kevro_;
  TempDir dir;
  std::string output;
  const Bytes& original = *original_;
  const Bytes& container = *container_;
  const std::string& kevro = *kevro_;
};

TempDir* DecoderProgram::suite_dir_ = nullptr;
Bytes* DecoderProgram::original_ = nullptr;
Bytes* DecoderProgram::container_ = nullptr;
std::string* DecoderProgram::input_wav_ = nullptr;
std::string* DecoderProgram::kevro_ = nullptr;

TEST_F(DecoderProgram, HeaderOf78BytesComesBackWithItsListChunk) {
  run_ok(kDecoder, {kevro, output});
  const Bytes back = slurp(output);
  EXPECT_TRUE(back == original);
  EXPECT_EQ(back.size(), 78u + 8000u);
  EXPECT_EQ(std::memcmp(back.data() + 36, "LIST", 4), 0);
  EXPECT_EQ(std::memcmp(back.data() + 70, "data", 4), 0);
}

// A source whose odd chunk has no pad byte, so that its true riff_size is
// odd, and its container laid out field by field: the header by hand, the
// frame records those of the same PCM behind a plain header (they do not
// depend on the header).
TEST_F(DecoderProgram, UnpaddedOddChunkComesBackFromItsContainer) {
  WaveSpec shape = wave(Signal::kSines, 8000);
  shape.extra_id = "LIST";
  for (int i = 0; i < 27; ++i) shape.extra.push_back(static_cast<std::uint8_t>('A' + i % 26));
  shape.extra_pad = -1;
  const Bytes source = make_wave_bytes(shape);
  ASSERT_EQ(source.size(), 44u + 27u + 8u + 8000u);
  ASSERT_EQ(entropy_load_le32(source.data() + 4) % 2, 1u);

  WaveSpec plain_shape = shape;
  plain_shape.extra_id.clear();
  plain_shape.extra.clear();
  const std::string plain_wav = dir.path("plain.wav").string();
  const std::string plain_kevro = dir.path("plain.kevro").string();
  test_support::write_file(plain_wav, make_wave_bytes(plain_shape));
  run_ok(kEncoder, {plain_wav, plain_kevro});
  const Bytes plain = slurp(plain_kevro);
  ASSERT_GT(plain.size(), kContainerHeaderBaseBytes);

  Bytes built(kSignature.begin(), kSignature.end());
  built.push_back(kModeNormal);
  built.insert(built.end(), source.begin() + 4, source.begin() + 36);  // riff_size .. bits_per_sample
  built.insert(built.end(), source.begin() + 40, source.begin() + 44);  // extra_chunk_size: 27
  built.insert(built.end(), source.begin() + 44, source.begin() + 71);  // extra_chunk_data
  built.insert(built.end(), source.begin() + 75, source.begin() + 79);  // data_size, right after the content
  built.insert(built.end(), plain.begin() + kContainerHeaderBaseBytes, plain.end());
  ASSERT_EQ(entropy_load_le32(built.data() + kHeaderExtraChunkSizeOffset), 27u);
  const std::string built_kevro = dir.path("built.kevro").string();
  test_support::write_file(built_kevro, built);

  for (const char* threads : {"-mt=1", "-mt=2"}) {
    run_ok(kDecoder, {built_kevro, output, threads});
    EXPECT_TRUE(slurp(output) == source) << threads;
  }
  const std::string source_wav = dir.path("source.wav").string();
  const std::string encoded = dir.path("source.kevro").string();
  test_support::write_file(source_wav, source);
  run_ok(kEncoder, {source_wav, encoded});
  EXPECT_TRUE(slurp(encoded) == built);
}

TEST_F(DecoderProgram, HeaderOf44BytesWithoutExtraChunk) {
  const Bytes plain = make_wave_bytes(wave(Signal::kNoise, 8000));
  const std::string input_wav = dir.path("plain.wav").string();
  const std::string plain_kevro = dir.path("plain.kevro").string();
  test_support::write_file(input_wav, plain);
  run_ok(kEncoder, {input_wav, plain_kevro});
  run_ok(kDecoder, {plain_kevro, output});
  const Bytes back = slurp(output);
  EXPECT_TRUE(back == plain);
  EXPECT_EQ(back.size(), 44u + 8000u);
}

TEST_F(DecoderProgram, StoredRiffSizeIsWrittenBackUnchanged) {
  Bytes edited = container;
  entropy_store_le32(edited.data() + kHeaderRiffSizeOffset, 0xA1B2C3D4);
  const RunResult run = decode_bytes(edited);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Bytes back = slurp(output);
  EXPECT_EQ(entropy_load_le32(back.data() + 4), 0xA1B2C3D4u);
  EXPECT_TRUE(std::equal(back.begin() + 8, back.end(), original.begin() + 8));
}

TEST_F(DecoderProgram, AnyVersionTextIsAccepted) {
  Bytes edited = container;
  std::memcpy(edited.data() + 5, "/9.8.7", 6);
  const RunResult run = decode_bytes(edited);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(slurp(output) == original);
}

// A refusal of the header, with standard output appended to the input.
TEST_F(DecoderProgram, RefusalNeverLandsInTheInput) {
  Bytes edited = container;
  edited[4] = 'A';
  const std::string path = dir.path("edited.kevro").string();
  test_support::write_file(path, edited);
  ChildSetup appended;
  appended.stdout_file = path;
  appended.stdout_open = ChildSetup::Open::kAppend;
  const RunResult run = run_program(kDecoder, {path, output}, appended);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Only KEVRO file type is supported for input!\n");
  EXPECT_TRUE(slurp(path) == edited);
  EXPECT_FALSE(std::filesystem::exists(output));
}

// Every refusal of an input: one line, status 1, no output made, and a file
// already at the output path left as it was.
TEST_F(DecoderProgram, EveryRefusalFailsAndLeavesTheOutputPathAlone) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    std::size_t width;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"fifth byte A", 4, 'A', 1, "Only KEVRO file type is supported for input!\n"},
      {"one channel", kHeaderChannelsOffset, 1, 2, "Only 16 bit, 2 channels KEVRO files can be decoded!\n"},
      {"24-bit samples", kHeaderBitsPerSampleOffset, 24, 2, "Only 16 bit, 2 channels KEVRO files can be decoded!\n"},
      {"mode 2", kHeaderModeOffset, 2, 1, "Unknown KEVRO coding mode!\n"},
      {"extra chunk 65537", kHeaderExtraChunkSizeOffset, 65537, 4,
       "KEVRO file header holds a chunk larger than 65536 bytes!\n"},
  };
  std::vector<std::pair<std::string, std::string>> inputs = {
      {dir.path("none.kevro").string(), "KEVRO file could not read!\n"},
      // Its reads fail, but a directory is no failing disk.
      {dir.dir().string(), "Only KEVRO file type is supported for input!\n"},
  };
  for (const Case& c : cases) {
    Bytes edited = container;
    if (c.width == 1) edited[c.offset] = static_cast<std::uint8_t>(c.value);
    if (c.width == 2) entropy_store_le16(edited.data() + c.offset, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) entropy_store_le32(edited.data() + c.offset, c.value);
    const std::string path = dir.path(std::string(c.what) + ".kevro").string();
    test_support::write_file(path, edited);
    inputs.emplace_back(path, c.message);
  }
  const std::string cut = dir.path("cut.kevro").string();
  test_support::write_file(cut, Bytes(container.begin(), container.begin() + 60));
  inputs.emplace_back(cut, "KEVRO file ends inside its header!\n");
  const Bytes kept = {'k', 'e', 'p', 't'};
  for (const auto& [in, message] : inputs) {
    std::filesystem::remove(output);
    const RunResult run = run_program(kDecoder, {in, output});
    EXPECT_EQ(run.exit_status, 1) << in;
    EXPECT_EQ(run.output, message) << in;
    EXPECT_FALSE(std::filesystem::exists(output)) << in;
    test_support::write_file(output, kept);
    const RunResult again = run_program(kDecoder, {in, output, "-mt=4"});
    EXPECT_EQ(again.exit_status, 1) << in;
    EXPECT_EQ(again.output, message) << in;
    EXPECT_TRUE(slurp(output) == kept) << in;
  }
}

TEST_F(DecoderProgram, OutputNamingTheInputIsRefused) {
  const std::string own = dir.path("own.kevro").string();
  test_support::write_file(own, container);
  std::filesystem::create_hard_link(own, dir.path("link.kevro"));
  for (const std::string& same : {own, dir.path("link.kevro").string()}) {
    const RunResult run = run_program(kDecoder, {own, same});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "Input and output must be different files!\n");
    EXPECT_TRUE(slurp(own) == container);
  }
}

TEST_F(DecoderProgram, OutputThatCannotBeWrittenIsRemoved) {
  RunResult run = run_program(kDecoder, {kevro, dir.path("no_such_dir/out.wav").string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Output file could not be created!\n");
  run = run_program(kDecoder, {kevro, "/dev/full"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Output file could not be written!\n");
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(DecoderProgram, OutputPastAFileSizeLimitFailsAndIsRemoved) {
  constexpr std::uint64_t kLimit = 1024;
  ASSERT_GT(container.size(), kLimit);
  ASSERT_GT(original.size(), kLimit);
  struct Case {
    const std::string& program;
    std::string input;
    std::string output;
    const char* threads;
  };
  const Case cases[] = {
      {kEncoder, *input_wav_, dir.path("out.kevro").string(), "-mt=1"},
      {kEncoder, *input_wav_, dir.path("out.kevro").string(), "-mt=4"},
      {kDecoder, kevro, output, "-mt=1"},
      {kDecoder, kevro, output, "-mt=4"},
  };
  ChildSetup limited;
  limited.file_size_limit = kLimit;
  for (const Case& c : cases) {
    const RunResult run = run_program(c.program, {c.input, c.output, c.threads}, limited);
    EXPECT_EQ(run.term_signal, 0) << c.program << " " << c.threads;
    EXPECT_EQ(run.exit_status, 1) << c.program << " " << c.threads;
    EXPECT_EQ(run.output, "Output file could not be written!\n") << c.program << " " << c.threads;
    EXPECT_FALSE(std::filesystem::exists(c.output)) << c.program << " " << c.threads;
  }
}

// A failed run leaves the user's link in place and empties the file it
// leads to, whichever program writes through it.
TEST_F(DecoderProgram, OutputThroughALinkIsEmptiedAndTheLinkKept) {
  constexpr std::uint64_t kLimit = 1024;
  const std::filesystem::path real_dir = dir.path("b");
  const std::filesystem::path link_dir = dir.path("a");
  std::filesystem::create_directories(real_dir);
  std::filesystem::create_directories(link_dir);
  const std::filesystem::path target = real_dir / "real.out";
  const std::filesystem::path link = link_dir / "out.link";
  std::filesystem::create_symlink("../b/real.out", link);
  struct Case {
    const std::string& program;
    std::string input;
    const char* threads;
  };
  const Case cases[] = {
      {kEncoder, *input_wav_, "-mt=1"},
      {kEncoder, *input_wav_, "-mt=4"},
      {kDecoder, kevro, "-mt=1"},
      {kDecoder, kevro, "-mt=4"},
  };
  ChildSetup limited;
  limited.file_size_limit = kLimit;
  for (const Case& c : cases) {
    test_support::write_file(target, Bytes(10, 0xEE));
    const RunResult run = run_program(c.program, {c.input, link.string(), c.threads}, limited);
    EXPECT_EQ(run.exit_status, 1) << c.program << " " << c.threads;
    EXPECT_EQ(run.output, "Output file could not be written!\n") << c.program << " " << c.threads;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.program << " " << c.threads;
    ASSERT_TRUE(std::filesystem::exists(target)) << c.program << " " << c.threads;
    EXPECT_EQ(std::filesystem::file_size(target), 0u) << c.program << " " << c.threads;
  }
}

// Worker memory is had before the output is created: a run without it
// leaves a file that stands at the output path as it was.
TEST_F(DecoderProgram, RunWithoutWorkerMemoryLeavesAnExistingOutputAlone) {
#ifdef KEVRO_TEST_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#else
  // 400 frames, so that -mt=1024 asks for 400 slots of megabytes each.
  constexpr std::uint32_t kDataBytes = 400 * kFrameBytes;
  WaveSpec shape;
  shape.data_size = kDataBytes;
  shape.riff_size = 36 + std::int64_t{kDataBytes};
  const Bytes wave_header = make_wave_bytes(shape);
  const std::string big_wav = dir.path("big.wav").string();
  test_support::write_file(big_wav, wave_header);
  std::filesystem::resize_file(big_wav, wave_header.size() + kDataBytes);  // sparse
  // The container header of such a file, with room for 400 records: the
  // decoder takes no slot that its input could not fill.
  Bytes header(container.begin(), container.begin() + kHeaderExtraChunkSizeOffset);
  header.resize(kContainerHeaderBaseBytes);
  entropy_store_le32(header.data() + kHeaderExtraChunkSizeOffset, 0);
  entropy_store_le32(header.data() + kHeaderExtraChunkSizeOffset + 4, kDataBytes);
  const std::string big_kevro = dir.path("big.kevro").string();
  Bytes with_room = header;
  with_room.resize(header.size() + 400 * kFrameHeaderBytes);
  test_support::write_file(big_kevro, with_room);

  const Bytes kept = {'k', 'e', 'e', 'p', '\n'};
  ChildSetup limited;
  limited.address_space_limit = std::uint64_t{256} << 20;
  for (const auto& [program, input] : {std::pair{kEncoder, big_wav}, std::pair{kDecoder, big_kevro}}) {
    test_support::write_file(output, kept);
    const RunResult run = run_program(program, {input, output, "-mt=1024"}, limited);
    EXPECT_EQ(run.exit_status, 1) << program;
    EXPECT_EQ(run.output, "Not enough memory for the worker buffers!\n") << program;
    EXPECT_TRUE(slurp(output) == kept) << program;
    // Nor does its line land there when standard output is that file
    // (`1<>out`), though the output is never opened.
    ChildSetup onto_output = limited;
    onto_output.stdout_file = output;
    onto_output.stdout_open = ChildSetup::Open::kReadWrite;
    const RunResult onto = run_program(program, {input, output, "-mt=1024"}, onto_output);
    EXPECT_EQ(onto.exit_status, 1) << program;
    EXPECT_EQ(onto.output, "Not enough memory for the worker buffers!\n") << program;  // standard error
    EXPECT_TRUE(slurp(output) == kept) << program << ": 1<>out";
  }
  // The header alone claims as many frames but holds no record: one slot,
  // and the run ends where the records do.
  const std::string bare_kevro = dir.path("bare.kevro").string();
  test_support::write_file(bare_kevro, header);
  const RunResult bare = run_program(kDecoder, {bare_kevro, output, "-mt=1024"}, limited);
  EXPECT_EQ(bare.exit_status, 1);
  EXPECT_EQ(bare.output, "KEVRO file is truncated or damaged at frame 0!\n");
  EXPECT_EQ(std::filesystem::file_size(output), 44u);
#endif
}

// Asked for with -h, the usage text is a success; shown because a path is
// missing, a failure.
TEST_F(DecoderProgram, UsageText) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 1}, {{kevro}, 1}, {{"-h"}, 0}, {{kevro, output, "-help"}, 0}, {{kevro, output, "-mt=4", "-h"}, 0},
  };
  for (const auto& [args, status] : cases) {
    const RunResult run = run_program(kDecoder, args);
    EXPECT_EQ(run.exit_status, status) << args.size();
    EXPECT_EQ(run.output, kUsage);
  }
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(DecoderProgram, OptionLikeFirstPathIsAFileName) {
  const RunResult run = run_program(kDecoder, {"-h", output});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "KEVRO file could not read!\n");
}

TEST_F(DecoderProgram, FastAndOtherUnknownOptionsAreParameterErrors) {
  for (const char* option : {"-fast", "-mt=abc", "-mt8"}) {
    const RunResult run = run_program(kDecoder, {kevro, output, option});
    EXPECT_EQ(run.exit_status, 1) << option;
    EXPECT_EQ(run.output, "Parameter error!\n") << option;
    EXPECT_FALSE(std::filesystem::exists(output)) << option;
  }
}

TEST_F(DecoderProgram, ThreadCountsOutOfRangeAreClamped) {
  for (const char* option : {"-mt=0", "-mt=5000", "-mt=8x"}) {
    const RunResult run = run_program(kDecoder, {kevro, output, option});
    EXPECT_EQ(run.exit_status, 0) << option;
    EXPECT_EQ(run.output, "") << option;
    EXPECT_TRUE(slurp(output) == original) << option;
  }
}

}  // namespace
