// Where the lines of both programs go when standard output (or error) is a
// file the command line names: never into it, also for the lines printed
// before that file is opened, or when it is never opened at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using test_support::Bytes;
using test_support::ChildSetup;
using test_support::read_file;
using test_support::run_program;
using test_support::TempDir;
using test_support::WaveSpec;

namespace fs = std::filesystem;
using Open = ChildSetup::Open;

const std::string kEncoder = KEVRO_ENCODER_PATH;
const std::string kDecoder = KEVRO_DECODER_PATH;

const std::string kUnsupported = "Only 16 bit, 2 channels .wav types are supported for input!\n";
const std::string kNotWav = "Only WAV file type is supported for input!\n";
const std::string kNotKevro = "Only KEVRO file type is supported for input!\n";
const std::string kParameterError = "Parameter error!\n";

// The files of one case, made fresh in its own directory.
struct Files {
  TempDir dir;
  std::string wav = dir.path("in.wav").string();
  std::string wav24 = dir.path("song24.wav").string();
  std::string kevro = dir.path("in.kevro").string();
  std::string junk = dir.path("junk.bin").string();
  std::string out = dir.path("OUT").string();

  Files() {
    WaveSpec shape;
    shape.pcm = test_support::make_pcm(test_support::Signal::kSines, 3000);
    test_support::write_file(wav, test_support::make_wave_bytes(shape));
    WaveSpec wide = shape;
    wide.bits_per_sample = 24;
    test_support::write_file(wav24, test_support::make_wave_bytes(wide));
    test_support::write_file(junk, Bytes(2000, 0x5A));
    test_support::write_file(out, {'k', 'e', 'e', 'p', '\n'});
    const auto encoded = run_program(kEncoder, {wav, kevro});
    EXPECT_EQ(encoded.exit_status, 0) << encoded.output;
  }

  // A name as a case gives it: one of the files above, or a path as it
  // stands.
  std::string resolve(const std::string& name) const {
    if (name == "in.wav") return wav;
    if (name == "song24.wav") return wav24;
    if (name == "in.kevro") return kevro;
    if (name == "junk.bin") return junk;
    if (name == "OUT") return out;
    if (name == "out.kevro" || name == "out.wav") return dir.path(name).string();
    return name;
  }
};

enum class Stdout { kFile, kPipe };

struct Case {
  const char* shell;  // the command as a user types it
  const std::string* program;
  std::vector<std::string> args;
  Stdout stdout_kind;
  const char* stdout_on;  // the file standard output is on, with kFile
  Open open;
  bool stderr_on_it;      // standard error appended to that file too
  std::string on_stderr;  // what reaches standard error (nothing when it is the file too)
};

TEST(Lines, NeverLandInAFileTheCommandLineNames) {
  const Case cases[] = {
      {"encoder song24.wav /dev/stdout > OUT", &kEncoder, {"song24.wav", "/dev/stdout"}, Stdout::kFile, "OUT",
       Open::kTruncate, false, kUnsupported},
      {"encoder song24.wav /proc/self/fd/1 > OUT", &kEncoder, {"song24.wav", "/proc/self/fd/1"}, Stdout::kFile,
       "OUT", Open::kTruncate, false, kUnsupported},
      {"decoder junk.bin /dev/stdout > OUT", &kDecoder, {"junk.bin", "/dev/stdout"}, Stdout::kFile, "OUT",
       Open::kTruncate, false, kNotKevro},
      {"encoder song24.wav /dev/stdout | ...", &kEncoder, {"song24.wav", "/dev/stdout"}, Stdout::kPipe, "", {}, false,
       kUnsupported},
      {"decoder junk.bin /dev/stdout | ...", &kDecoder, {"junk.bin", "/dev/stdout"}, Stdout::kPipe, "", {}, false,
       kNotKevro},
      {"encoder junk.bin OUT 1<>OUT", &kEncoder, {"junk.bin", "OUT"}, Stdout::kFile, "OUT", Open::kReadWrite, false,
       kNotWav},
      {"decoder junk.bin OUT 1<>OUT", &kDecoder, {"junk.bin", "OUT"}, Stdout::kFile, "OUT", Open::kReadWrite, false,
       kNotKevro},
      {"encoder in.wav out.kevro -x >> in.wav", &kEncoder, {"in.wav", "out.kevro", "-x"}, Stdout::kFile, "in.wav",
       Open::kAppend, false, kParameterError},
      {"decoder in.kevro out.wav -x >> in.kevro", &kDecoder, {"in.kevro", "out.wav", "-x"}, Stdout::kFile,
       "in.kevro", Open::kAppend, false, kParameterError},
      {"encoder in.wav OUT -x 1<>OUT", &kEncoder, {"in.wav", "OUT", "-x"}, Stdout::kFile, "OUT", Open::kReadWrite,
       false, kParameterError},
      {"encoder in.wav out.kevro -x >> in.wav 2>> in.wav", &kEncoder, {"in.wav", "out.kevro", "-x"}, Stdout::kFile,
       "in.wav", Open::kAppend, true, ""},
      {"decoder in.kevro OUT -mt=x 1<>OUT 2>>OUT", &kDecoder, {"in.kevro", "OUT", "-mt=x"}, Stdout::kFile, "OUT",
       Open::kReadWrite, true, ""},
  };
  for (const Case& c : cases) {
    const Files files;
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(files.resolve(a));
    ChildSetup setup;
    std::string target;
    if (c.stdout_kind == Stdout::kPipe) {
      setup.stdout_apart = true;
    } else {
      target = files.resolve(c.stdout_on);
      setup.stdout_file = target;
      setup.stdout_open = c.open;
      if (c.stderr_on_it) setup.stderr_file = target;
    }
    const Bytes before = target.empty() ? Bytes{} : read_file(target);
    const auto run = run_program(*c.program, args, setup);
    EXPECT_EQ(run.exit_status, 1) << c.shell;
    EXPECT_EQ(run.output, c.on_stderr) << c.shell;
    if (c.stdout_kind == Stdout::kPipe) {
      EXPECT_EQ(run.standard_output, "") << c.shell;
    } else if (c.open == Open::kTruncate) {
      EXPECT_EQ(fs::file_size(target), 0u) << c.shell;  // the shell emptied it; nothing came since
    } else {
      EXPECT_EQ(read_file(target), before) << c.shell;
    }
    EXPECT_FALSE(fs::exists(files.dir.path("out.kevro"))) << c.shell;
    EXPECT_FALSE(fs::exists(files.dir.path("out.wav"))) << c.shell;
  }
}

// The usage text asked for while standard output is a file the command line
// names goes to standard error, as every line does.
TEST(Lines, UsageTextStaysOutOfANamedFileToo) {
  const Files files;
  for (const std::string* program : {&kEncoder, &kDecoder}) {
    const std::string input = program == &kEncoder ? files.wav : files.kevro;
    const Bytes before = read_file(input);
    ChildSetup appended;
    appended.stdout_file = input;
    appended.stdout_open = Open::kAppend;
    const auto run = run_program(*program, {input, files.out, "-h"}, appended);
    EXPECT_EQ(run.exit_status, 0) << *program;
    EXPECT_NE(run.output.find("Please use this format: "), std::string::npos) << *program;  // standard error
    EXPECT_EQ(read_file(input), before) << *program;
  }
}

// A run whose standard output is a file the command line does not name
// prints there as ever.
TEST(Lines, OtherFilesStillGetTheLines) {
  const Files files;
  const std::string log = files.dir.path("log").string();
  ChildSetup to_log;
  to_log.stdout_file = log;
  const auto run = run_program(kEncoder, {files.wav24, files.dir.path("out.kevro").string()}, to_log);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "");
  const Bytes logged = read_file(log);
  EXPECT_EQ(std::string(logged.begin(), logged.end()), kUnsupported);
}

}  // namespace
