// The encoder's command line: paths, option prefixes, -mt clamping, usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/command_line.h"

using namespace encoder;

namespace {

// Builds an argv the way main receives it. The program name "encoder" is inserted first, so the
// test's own arguments start at argv[1]. The pointers are taken only after that insert, so no
// later change to args can move the strings under them. argc leaves out the terminating nullptr.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "encoder");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return parse_encoder_command_line(static_cast<int>(args.size()), argv.data());
}

// With fewer than two paths the result is kMissingPaths, and a lone path is still stored in
// input_path. The one exception is a first argument that starts with "-h" ("-hx" counts too),
// which gives kUsage. The prefix must be at the very start, so "x-h" is not help.
TEST(CommandLine, FewerThanTwoPathsShowUsage) {
  EXPECT_EQ(parse({}).action, CommandAction::kMissingPaths);
  EXPECT_EQ(parse({"in.wav"}).action, CommandAction::kMissingPaths);
  EXPECT_EQ(parse({"in.wav"}).input_path, "in.wav");
  EXPECT_EQ(parse({"-h"}).action, CommandAction::kUsage);
  EXPECT_EQ(parse({"-hx"}).action, CommandAction::kUsage);
  EXPECT_EQ(parse({"x-h"}).action, CommandAction::kMissingPaths);
}

TEST(CommandLine, TwoPathsEncodeWithDefaults) {
  const CommandLine line = parse({"in.wav", "out.kevro"});
  EXPECT_EQ(line.action, CommandAction::kRun);
  EXPECT_EQ(line.input_path, "in.wav");
  EXPECT_EQ(line.output_path, "out.kevro");
  EXPECT_EQ(line.fast_mode, 0);
  EXPECT_EQ(line.thread_count, 1);
}

// The first two arguments are always taken as paths, even when they start with a dash. Options are
// read only from the third argument on, so "-fast" here leaves fast_mode at 0.
TEST(CommandLine, PathsThatLookLikeOptionsArePaths) {
  const CommandLine line = parse({"-h", "-fast"});
  EXPECT_EQ(line.action, CommandAction::kRun);
  EXPECT_EQ(line.input_path, "-h");
  EXPECT_EQ(line.output_path, "-fast");
  EXPECT_EQ(line.fast_mode, 0);
}

// Each case puts its options after two paths. "-h" and "-fast" match by prefix, so "-help" and
// "-faster" work. Shorter forms, a different case, an empty string, "-mt" without "=", or a
// missing dash all give kParameterError.
TEST(CommandLine, OptionsByPrefix) {
  struct Case {
    std::vector<std::string> options;
    CommandAction action;
    std::uint8_t fast_mode;
    std::int32_t thread_count;
  };
  const CommandAction E = CommandAction::kRun;
  const CommandAction U = CommandAction::kUsage;
  const CommandAction P = CommandAction::kParameterError;
  const Case cases[] = {
      {{"-h"}, U, 0, 1},
      {{"-help"}, U, 0, 1},
      {{"-hx"}, U, 0, 1},
      {{"-mt=4", "-h"}, U, 0, 4},
      {{"-h", "-bogus"}, U, 0, 1},      // nothing after -h is looked at
      {{"-bogus", "-h"}, P, 0, 1},      // options are looked at in order
      {{"-fast"}, E, 1, 1},
      {{"-faster"}, E, 1, 1},
      {{"-f"}, P, 0, 1},
      {{"-fas"}, P, 0, 1},
      {{"-H"}, P, 0, 1},
      {{""}, P, 0, 1},
      {{"-mt"}, P, 0, 1},
      {{"mt=4"}, P, 0, 1},
      {{"-fast", "-mt=3"}, E, 1, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"in.wav", "out.kevro"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandLine line = parse(args);
    // The first option labels a failing case in the output; a case with no options gets an empty
    // label.
    const std::string label = c.options.empty() ? "" : c.options.front();
    EXPECT_EQ(line.action, c.action) << label;
    // fast_mode and thread_count are compared only for kRun rows.
    if (c.action == CommandAction::kRun) {
      EXPECT_EQ(line.fast_mode, c.fast_mode) << label;
      EXPECT_EQ(line.thread_count, c.thread_count) << label;
    }
  }
}

// The value after "-mt=" may have leading whitespace and one sign, and any text after the digits
// is ignored. The result is clamped to 1..1024, e.g. "-mt=1025" gives 1024 and "-mt=-0" gives 1.
// Values beyond 32 bits also clamp instead of wrapping. A later -mt replaces an earlier one.
TEST(CommandLine, ThreadCountClamps) {
  struct Case {
    std::vector<std::string> options;
    std::int32_t thread_count;
  };
  const Case cases[] = {
      {{"-mt=0"}, 1},
      {{"-mt=-5"}, 1},
      {{"-mt=1"}, 1},
      {{"-mt=2"}, 2},
      {{"-mt=1024"}, 1024},
      {{"-mt=1025"}, 1024},
      {{"-mt=5000"}, 1024},
      {{"-mt=70000"}, 1024},
      {{"-mt=8x"}, 8},
      {{"-mt= 8"}, 8},
      {{"-mt=\t+8"}, 8},
      {{"-mt=-0"}, 1},
      {{"-mt=0000000000000000000012"}, 12},
      {{"-mt=99999999999"}, 1024},       // beyond 32 bits: clamps like the others
      {{"-mt=-99999999999"}, 1},
      {{"-mt=4", "-mt=2"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"in.wav", "out.kevro"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandLine line = parse(args);
    // The last option labels the case, since it is the one that sets the final count.
    EXPECT_EQ(line.action, CommandAction::kRun) << c.options.back();
    EXPECT_EQ(line.thread_count, c.thread_count) << c.options.back();
  }
}

// If no digit follows the optional whitespace and single sign, the option is a parameter error,
// not a clamp to 1. "-mt=x8" shows the digits must come first; "--8" and "+-8" show that only one
// sign is accepted.
TEST(CommandLine, ThreadCountWithoutDigitsIsAParameterError) {
  for (const char* option : {"-mt=", "-mt=x", "-mt=-", "-mt=+", "-mt= ", "-mt=x8", "-mt=--8", "-mt=+-8"}) {
    EXPECT_EQ(parse({"in.wav", "out.kevro", option}).action, CommandAction::kParameterError) << option;
  }
}

// On failure the function returns false and leaves its output alone. On success it skips leading
// "\n\v\f\r " and ignores trailing text, so "16 threads" gives 16.
TEST(CommandLine, ParseThreadCountLeavesTheValueOnFailure) {
  std::int32_t threads = 7;
  EXPECT_FALSE(parse_thread_count("abc", threads));
  EXPECT_EQ(threads, 7);
  EXPECT_TRUE(parse_thread_count("\n\v\f\r 16 threads", threads));
  EXPECT_EQ(threads, 16);
}

// The usage text is compared byte for byte, so any change to its wording must be made here too.
TEST(Usage, ExactText) {
  const std::string expected =
      "KEVRO 0.2.5 Multithread Encoder (09 February 2024)\n"
      "Only 16 bit, 2 channels .wav types are supported for input!\n"
      "\n"
      "Please use this format: encoder input_file output_file [OPTIONS]\n"
      "\n"
      "OPTIONS:\n"
      "-h: \"Help\"\n"
      "-fast: \"Fast mode\"\n"
      "-mt=[thread count(1 - 1024)]: \"Multithread mode\"\n"
      "\n"
      "The default modes are \"Normal\" and \"Single Thread\".\n";
  EXPECT_EQ(std::string(kUsageText), expected);
  EXPECT_EQ(std::string(kMessageParameterError), "Parameter error!");
  // Only the first 11 characters of the banner are checked.
  EXPECT_EQ(kEncoderBanner.substr(0, 11), "KEVRO 0.2.5");
}

}  // namespace
