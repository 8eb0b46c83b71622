// The built encoder as a user runs it: usage text, option errors, refused
// inputs, output failures, the container it writes and its independence of
// the thread count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "encoder/command_line.h"
#include "format/container_format.h"
#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::read_file;
using test_support::run_program;
using test_support::Signal;
using test_support::TempDir;
using test_support::WaveSpec;

namespace fs = std::filesystem;

std::uint32_t u32_at(const Bytes& b, std::size_t offset) {
  return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | std::uint32_t{b[offset + 3]} << 24;
}

test_support::RunResult encode(const std::vector<std::string>& args) { return run_program(KEVRO_ENCODER_PATH, args); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small valid input (riff_size raised past the 1 KiB minimum).
WaveSpec small_spec(std::size_t pairs = 300) {
  WaveSpec shape;
  shape.pcm = test_support::make_pcm(Signal::kSines, pairs);
  shape.riff_size = 4096;
  return shape;
}

fs::path write_wave(const TempDir& dir, const std::string& name, const WaveSpec& shape) {
  const fs::path path = dir.path(name);
  test_support::write_file(path, test_support::make_wave_bytes(shape));
  return path;
}

// Walks the frame records of a .kevro file, checking data_size and each
// record's check value against the PCM; returns where the trailer starts.
std::size_t check_records(const Bytes& kevro, const Bytes& pcm) {
  const std::uint32_t extra = u32_at(kevro, 44);
  std::size_t pos = 52 + extra;
  EXPECT_EQ(u32_at(kevro, 48 + extra), pcm.size());
  const FrameTable frames = build_frame_table(static_cast<std::uint32_t>(pcm.size()));
  std::size_t pcm_pos = 0;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    if (pos + 8 > kevro.size()) {
      ADD_FAILURE() << "file ends inside frame " << i;
      return kevro.size();
    }
    const std::uint32_t length = u32_at(kevro, pos);
    const std::uint32_t hash = static_cast<std::uint32_t>(XXH3_64bits(pcm.data() + pcm_pos, frames.sizes[i]));
    EXPECT_EQ(u32_at(kevro, pos + 4), hash) << "frame " << i;
    EXPECT_GE(length, 8u);
    pos += length;
    pcm_pos += frames.sizes[i];
  }
  EXPECT_LE(pos, kevro.size());
  return pos;
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

// Asked for with -h, the usage text is a success; shown because a path is
// missing, it is a failure, so that `encoder "$f" && rm "$f"` keeps the file.
TEST(EncoderProgram, UsageText) {
  TempDir dir;
  const std::string out = dir.path("out.kevro").string();
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 1},
      {{"in.wav"}, 1},
      {{"-h"}, 0},
      {{"-help"}, 0},
      {{"in.wav", out, "-h"}, 0},
      {{"in.wav", out, "-help"}, 0},
      {{"in.wav", out, "-mt=4", "-h"}, 0},
      {{"in.wav", out, "-fast", "-hx"}, 0},
  };
  for (const Case& c : cases) {
    const auto run = encode(c.args);
    EXPECT_EQ(run.exit_status, c.status) << c.args.size();
    EXPECT_EQ(run.output, std::string(encoder::kUsageText));
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(EncoderProgram, ParameterError) {
  TempDir dir;
  const fs::path in = write_wave(dir, "in.wav", small_spec());
  const std::string out = dir.path("out.kevro").string();
  for (const char* option : {"-f", "-x", "-mt=abc", "-mt=", "fast", "-mt8"}) {
    const auto run = encode({in.string(), out, option});
    EXPECT_EQ(run.exit_status, 1) << option;
    EXPECT_EQ(run.output, "Parameter error!\n") << option;
    EXPECT_FALSE(fs::exists(out)) << option;
  }
}

TEST(EncoderProgram, FirstArgumentIsAlwaysAPath) {
  TempDir dir;
  const auto run = encode({"-h", dir.path("out.kevro").string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "WAV file could not read!\n");
}

// ---------------------------------------------------------------------------
// Refused inputs: one line, status 1, no output file
// ---------------------------------------------------------------------------

TEST(EncoderProgram, RefusedInputsCreateNoOutput) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;
  };
  WaveSpec mono = small_spec();
  mono.channels = 1;
  WaveSpec small_riff = small_spec();
  small_riff.riff_size = 1023;
  WaveSpec odd_data = small_spec();
  odd_data.pcm.resize(odd_data.pcm.size() - 2);
  WaveSpec placeholder = small_spec();
  placeholder.data_size = 0x7FFFFFFC;
  WaveSpec unset_size = small_spec();
  unset_size.data_size = 0xFFFFFFFF;
  WaveSpec extensible = small_spec();
  extensible.audio_format = 0xFFFE;
  extensible.fmt_size = 40;
  Bytes not_wave = test_support::make_wave_bytes(small_spec());
  std::memcpy(not_wave.data() + 8, "AVI ", 4);
  Bytes junk_first = test_support::make_wave_bytes(small_spec());
  std::memcpy(junk_first.data() + 12, "JUNK", 4);
  // A LIST chunk, then another one before "data".
  WaveSpec second_chunk = small_spec();
  second_chunk.extra_id = "LIST";
  second_chunk.extra.assign(8, 0x41);
  Bytes second = test_support::make_wave_bytes(second_chunk);
  std::memcpy(second.data() + 52, "JUNK", 4);
  WaveSpec large_chunk = small_spec();
  large_chunk.extra_id = "LIST";
  large_chunk.extra.assign(65538, 0x41);
  Bytes not_riff = test_support::make_wave_bytes(small_spec());
  not_riff[3] = 'X';
  // A 27-byte chunk before "data" whose padding would not come back: the
  // decoder writes a zero pad byte exactly when riff_size is even.
  auto odd_chunk = [](std::int16_t pad, std::uint32_t riff_size) {
    WaveSpec shape = small_spec();
    shape.extra_id = "LIST";
    shape.extra.assign(27, 0x6B);
    shape.extra_pad = pad;  // -1: none
    shape.riff_size = riff_size;
    return test_support::make_wave_bytes(shape);
  };
  // Chunks that would come back under another id, or not at all.
  auto extra_chunk = [](const char* id, Bytes content) {
    WaveSpec shape = small_spec();
    shape.extra_id = id;
    shape.extra = std::move(content);
    return test_support::make_wave_bytes(shape);
  };
  const std::string not_list = "Only a LIST chunk with content may stand between the fmt and data chunks!";
  const std::string odd_chunk_refused =
      "The odd-sized chunk before the data chunk must have a zero pad byte exactly when the RIFF size is even!";
  const std::vector<Case> cases = {
      {"not_riff", not_riff, "Only WAV file type is supported for input!"},
      {"small_riff", test_support::make_wave_bytes(small_riff), "Minimum file size must be largen than 1kb!"},
      {"ends_inside_riff_size", {'R', 'I', 'F', 'F', 0x00, 0x04}, "WAV file ends inside its header!"},
      {"odd_chunk_zero_pad_odd_riff", odd_chunk(0, 4097), odd_chunk_refused},
      {"odd_chunk_pad_0x20_even_riff", odd_chunk(0x20, 4096), odd_chunk_refused},
      {"odd_chunk_pad_0x20_odd_riff", odd_chunk(0x20, 4097), odd_chunk_refused},
      {"odd_chunk_no_pad_even_riff", odd_chunk(-1, 4096), odd_chunk_refused},
      {"fact_chunk", extra_chunk("fact", Bytes(4, 0x01)), not_list},
      {"bext_chunk", extra_chunk("bext", Bytes(602, 0x20)), not_list},
      {"junk_chunk", extra_chunk("JUNK", Bytes(28, 0x00)), not_list},
      {"empty_list_chunk", extra_chunk("LIST", {}), not_list},
      {"mono", test_support::make_wave_bytes(mono), "Only 16 bit, 2 channels .wav types are supported for input!"},
      {"extensible", test_support::make_wave_bytes(extensible),
       "WAVE_FORMAT_EXTENSIBLE .wav files are not supported for input!"},
      {"not_wave", not_wave, "Input has no WAVE fmt chunk!"},
      {"junk_first", junk_first, "The fmt chunk must be the first chunk of a .wav file!"},
      {"second_chunk", second, "Only one chunk may stand between the fmt and data chunks!"},
      {"large_chunk", test_support::make_wave_bytes(large_chunk),
       "The chunk before the data chunk is larger than 65536 bytes!"},
      {"unset_data_size", test_support::make_wave_bytes(unset_size),
       "The .wav file's data size was never filled in (0xFFFFFFFF)!"},
      {"odd_data", test_support::make_wave_bytes(odd_data), "Data chunk size is not a multiple of 4 bytes!"},
      {"placeholder", test_support::make_wave_bytes(placeholder), "Data chunk is larger than the file holds!"},
  };
  // A missing input, and a directory: its reads fail, but it is no failing disk.
  std::vector<std::pair<fs::path, std::string>> inputs = {
      {dir.path("missing.wav"), "WAV file could not read!"},
      {dir.dir(), "Only WAV file type is supported for input!"},
  };
  for (const Case& c : cases) {
    const fs::path in = dir.path(std::string(c.name) + ".wav");
    test_support::write_file(in, c.bytes);
    inputs.emplace_back(in, c.message);
  }
  const Bytes kept = {'k', 'e', 'p', 't'};
  for (const auto& [in, message] : inputs) {
    // No output made, and a file already at the output path left as it was.
    const fs::path out = dir.path("out.kevro");
    fs::remove(out);
    const auto run = encode({in.string(), out.string()});
    EXPECT_EQ(run.exit_status, 1) << in;
    EXPECT_EQ(run.output, message + "\n") << in;
    EXPECT_FALSE(fs::exists(out)) << in;
    test_support::write_file(out, kept);
    const auto again = encode({in.string(), out.string(), "-mt=4"});
    EXPECT_EQ(again.exit_status, 1) << in;
    EXPECT_EQ(again.output, message + "\n") << in;
    EXPECT_EQ(read_file(out), kept) << in;
  }
}

TEST(EncoderProgram, OutputNamingTheInputIsRefused) {
  TempDir dir;
  const fs::path in = write_wave(dir, "in.wav", small_spec());
  const Bytes before = read_file(in);
  fs::create_hard_link(in, dir.path("hard.wav"));
  fs::create_symlink(in, dir.path("soft.wav"));
  for (const fs::path& out : {in, dir.dir() / "." / "in.wav", dir.path("hard.wav"), dir.path("soft.wav")}) {
    const auto run = encode({in.string(), out.string(), "-mt=2"});
    EXPECT_EQ(run.exit_status, 1) << out;
    EXPECT_EQ(run.output, "Input and output must be different files!\n") << out;
    EXPECT_EQ(read_file(in), before) << out;
  }
}

// Standard output appended to the input or written over it, as a slip at a
// shell makes it: the line of the run never lands in the input, whether it
// is about the input's header or about the output.
TEST(EncoderProgram, LinesNeverLandInTheInput) {
  using Open = test_support::ChildSetup::Open;
  WaveSpec mono = small_spec();
  mono.channels = 1;
  const std::string same_file = "Input and output must be different files!\n";
  struct Case {
    const char* what;
    WaveSpec input;
    const char* output;  // in the test's directory unless absolute
    Open stdout_open;
    bool stderr_on_input;
    int status;
    std::string line;  // on standard error
  };
  const Case cases[] = {
      {"in.wav in.wav >> in.wav", small_spec(), "in.wav", Open::kAppend, false, 1, same_file},
      {"in.wav /dev/stdout 1<> in.wav", small_spec(), "/dev/stdout", Open::kReadWrite, false, 1, same_file},
      {"in.wav in.wav >> in.wav 2>> in.wav", small_spec(), "in.wav", Open::kAppend, true, 1, ""},
      {"mono.wav out.kevro >> mono.wav", mono, "out.kevro", Open::kAppend, false, 1,
       "Only 16 bit, 2 channels .wav types are supported for input!\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path in = write_wave(dir, "in.wav", c.input);
    const Bytes before = read_file(in);
    test_support::ChildSetup on_input;
    on_input.stdout_file = in.string();
    on_input.stdout_open = c.stdout_open;
    if (c.stderr_on_input) on_input.stderr_file = in.string();
    const std::string output = c.output[0] == '/' ? std::string(c.output) : dir.path(c.output).string();
    const auto run = run_program(KEVRO_ENCODER_PATH, {in.string(), output}, on_input);
    EXPECT_EQ(run.exit_status, c.status) << c.what;
    EXPECT_EQ(run.output, c.line) << c.what;
    EXPECT_EQ(read_file(in), before) << c.what;
    EXPECT_FALSE(fs::exists(dir.path("out.kevro"))) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Output failures: one line, status 1, no partial output left
// ---------------------------------------------------------------------------

TEST(EncoderProgram, OutputThatCannotBeCreated) {
  TempDir dir;
  const fs::path in = write_wave(dir, "in.wav", small_spec());
  const fs::path out = dir.path("no/such/dir/out.kevro");
  const auto run = encode({in.string(), out.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Output file could not be created!\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(EncoderProgram, FullDevice) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const fs::path in = write_wave(dir, "in.wav", small_spec());
  const auto run = encode({in.string(), "/dev/full"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Output file could not be written!\n");
  EXPECT_TRUE(fs::is_character_file("/dev/full"));  // a device is never removed
}

TEST(EncoderProgram, WriteFailureRemovesThePartialOutput) {
  TempDir dir;
  WaveSpec shape = small_spec(40000);  // 160 KB of PCM, far past the limit below
  const fs::path in = write_wave(dir, "in.wav", shape);
  const fs::path out = dir.path("out.kevro");
  // A file size limit of 8 blocks of 512 bytes makes writes fail (the signal
  // it would raise is ignored, so write reports the error instead).
  const std::string script = "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$1\" \"$2\"";
  const auto run = run_program("/bin/sh", {"-c", script, KEVRO_ENCODER_PATH, in.string(), out.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Output file could not be written!\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(EncoderProgram, InputEndingBeforeItsDataIsNotEncoded) {
  TempDir dir;
  const fs::path in = write_wave(dir, "in.wav", small_spec(20000));
  const fs::path out = dir.path("out.kevro");
  // Through a pipe the data size cannot be checked against the file's length
  // up front; the short frame read is caught instead.
  const std::string script = "head -c 50000 \"$1\" | exec \"$0\" /dev/stdin \"$2\"";
  const auto run = run_program("/bin/sh", {"-c", script, KEVRO_ENCODER_PATH, in.string(), out.string()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "WAV file could not be read to the end of its data!\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST(EncoderProgram, ManyThreadsOnAShortFileTakeLittleMemory) {
#ifdef KEVRO_TEST_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#else
  TempDir dir;
  WaveSpec shape;  // one whole frame, so that each slot needs megabytes
  shape.pcm = test_support::make_pcm(Signal::kSilence, kFrameBytes / 4);
  const fs::path in = write_wave(dir, "in.wav", shape);
  const fs::path out = dir.path("out.kevro");
  const fs::path reference = dir.path("reference.kevro");
  ASSERT_EQ(encode({in.string(), reference.string()}).exit_status, 0);
  // 1024 slots of full-size buffers would need gigabytes; one frame needs one slot.
  const std::string script = "ulimit -v 262144; exec \"$0\" \"$1\" \"$2\" -mt=1024";
  const auto run = run_program("/bin/sh", {"-c", script, KEVRO_ENCODER_PATH, in.string(), out.string()});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(read_file(out) == read_file(reference));
#endif
}

// ---------------------------------------------------------------------------
// What is written
// ---------------------------------------------------------------------------

TEST(EncoderProgram, ContainerHeaderAndModeByte) {
  TempDir dir;
  const WaveSpec shape = small_spec();
  const fs::path in = write_wave(dir, "in.wav", shape);
  const Bytes wave = read_file(in);
  for (const std::string mode : {"", "-fast", "-faster"}) {
    const fs::path out = dir.path("out" + mode + ".kevro");
    std::vector<std::string> args = {in.string(), out.string()};
    if (!mode.empty()) args.push_back(mode);
    const auto run = encode(args);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const Bytes kevro = read_file(out);
    ASSERT_GE(kevro.size(), 52u);
    EXPECT_EQ(std::string(kevro.begin(), kevro.begin() + 11), "KEVRO 0.2.5");
    EXPECT_EQ(kevro[11], mode.empty() ? 0 : 1);
    EXPECT_EQ(Bytes(kevro.begin() + 12, kevro.begin() + 44), Bytes(wave.begin() + 4, wave.begin() + 36));
    EXPECT_EQ(u32_at(kevro, 44), 0u);
    EXPECT_EQ(check_records(kevro, shape.pcm), kevro.size());  // no trailer
  }
}

TEST(EncoderProgram, EmptyDataChunk) {
  TempDir dir;
  WaveSpec shape = small_spec(0);
  const fs::path in = write_wave(dir, "in.wav", shape);
  // One frame of one block with n = 0: two records of 21 bytes (normal) or
  // 9 bytes (fast) behind the 8-byte record header.
  for (const auto& [mode, size] : {std::pair<std::string, std::size_t>{"", 52 + 8 + 2 * 21}, {"-fast", 52 + 8 + 2 * 9}}) {
    const fs::path out = dir.path("out" + mode + ".kevro");
    std::vector<std::string> args = {in.string(), out.string()};
    if (!mode.empty()) args.push_back(mode);
    ASSERT_EQ(encode(args).exit_status, 0);
    const Bytes kevro = read_file(out);
    EXPECT_EQ(kevro.size(), size) << mode;
    EXPECT_EQ(check_records(kevro, {}), kevro.size());
  }
}

TEST(EncoderProgram, OddExtraChunkAndLongTrailer) {
  TempDir dir;
  WaveSpec shape = small_spec(100);
  shape.extra_id = "LIST";
  for (int i = 0; i < 27; ++i) shape.extra.push_back(static_cast<std::uint8_t>('a' + i % 26));
  // Longer than one 65536-byte read: copied whole.
  shape.trailer.resize(70001);
  for (std::size_t i = 0; i < shape.trailer.size(); ++i) shape.trailer[i] = static_cast<std::uint8_t>(i % 251);
  const fs::path in = write_wave(dir, "in.wav", shape);
  const fs::path out = dir.path("out.kevro");
  const auto run = encode({in.string(), out.string(), "-mt=2"});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const Bytes kevro = read_file(out);
  EXPECT_EQ(u32_at(kevro, 44), 27u);
  EXPECT_EQ(Bytes(kevro.begin() + 48, kevro.begin() + 75), shape.extra);
  const std::size_t trailer_start = check_records(kevro, shape.pcm);
  EXPECT_EQ(Bytes(kevro.begin() + static_cast<std::ptrdiff_t>(trailer_start), kevro.end()), shape.trailer);
}

TEST(EncoderProgram, ShortTrailerIsCopied) {
  TempDir dir;
  WaveSpec shape = small_spec(100);
  shape.trailer = {'i', 'd', '3', ' ', 4, 0, 0, 0, 9, 8, 7, 6};
  const fs::path in = write_wave(dir, "in.wav", shape);
  const fs::path out = dir.path("out.kevro");
  ASSERT_EQ(encode({in.string(), out.string()}).exit_status, 0);
  const Bytes kevro = read_file(out);
  const std::size_t trailer_start = check_records(kevro, shape.pcm);
  EXPECT_EQ(Bytes(kevro.begin() + static_cast<std::ptrdiff_t>(trailer_start), kevro.end()), shape.trailer);
}

// Five frames (four of 1 MiB and one of 524292 bytes): a count that is not
// a multiple of 2 or 3, and below 1024.
TEST(EncoderProgram, SameBytesForEveryThreadCount) {
  TempDir dir;
  WaveSpec shape;
  const std::size_t pairs = (4 * kFrameBytes + 524292) / 4;
  shape.pcm = concat({test_support::make_pcm(Signal::kSines, 300000, 1), test_support::make_pcm(Signal::kNoise, 60000, 2),
                     test_support::make_pcm(Signal::kSquare, 200000), test_support::make_pcm(Signal::kSilence, 150000),
                     test_support::make_pcm(Signal::kRamp, 100000),
                     test_support::make_pcm(Signal::kSines, pairs - 810000, 3)});
  ASSERT_EQ(shape.pcm.size(), 4 * kFrameBytes + 524292);
  shape.trailer = {1, 2, 3};
  const fs::path in = write_wave(dir, "in.wav", shape);
  for (const std::string mode : {"", "-fast"}) {
    Bytes first;
    for (const std::string threads : {"-mt=1", "-mt=2", "-mt=3", "-mt=1024"}) {
      const fs::path out = dir.path("out" + mode + threads + ".kevro");
      std::vector<std::string> args = {in.string(), out.string(), threads};
      if (!mode.empty()) args.push_back(mode);
      const auto run = encode(args);
      ASSERT_EQ(run.exit_status, 0) << run.output;
      EXPECT_EQ(run.output, "");
      const Bytes kevro = read_file(out);
      if (first.empty()) {
        first = kevro;
        EXPECT_EQ(kevro[11], mode.empty() ? 0 : 1);
        const std::size_t trailer_start = check_records(kevro, shape.pcm);
        EXPECT_EQ(kevro.size() - trailer_start, 3u);
      } else {
        EXPECT_TRUE(kevro == first) << mode << " " << threads;
      }
    }
  }
}

}  // namespace
