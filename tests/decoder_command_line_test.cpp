// The decoder's command line: paths, option prefixes, -mt clamping and the
// usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/command_line.h"

using namespace decoder;

namespace {

struct Parsed {
  CommandAction action;
  std::int32_t threads;
  std::string input_path;
  std::string output_path;
};

Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "decoder");
  const CommandLine line = parse_decoder_command_line(static_cast<int>(args.size()), args.data());
  return {line.action, line.thread_count, line.input_path, line.output_path};
}

// With no arguments or a single path the action is kMissingPaths, and that single path is still
// kept as the input path; a lone -help is taken as a request for usage rather than as a path.
TEST(DecoderCommandLine, FewerThanTwoPathsShowUsage) {
  EXPECT_EQ(parse({}).action, CommandAction::kMissingPaths);
  EXPECT_EQ(parse({"in.kevro"}).action, CommandAction::kMissingPaths);
  EXPECT_EQ(parse({"in.kevro"}).input_path, "in.kevro");
  EXPECT_EQ(parse({"-help"}).action, CommandAction::kUsage);
}

// Without any -mt option the thread count stays at its default of 1.
TEST(DecoderCommandLine, TwoPathsDecodeWithoutThreadOption) {
  const Parsed parsed = parse({"in.kevro", "out.wav"});
  EXPECT_EQ(parsed.action, CommandAction::kRun);
  EXPECT_EQ(parsed.threads, 1);
  EXPECT_EQ(parsed.input_path, "in.kevro");
  EXPECT_EQ(parsed.output_path, "out.wav");
}

// The first two arguments are always the two paths, whatever they look like, so -mt=4 here sets no
// thread count.
TEST(DecoderCommandLine, OptionLookingPathsAreTakenAsPaths) {
  const Parsed parsed = parse({"-h", "-mt=4"});
  EXPECT_EQ(parsed.action, CommandAction::kRun);
  EXPECT_EQ(parsed.input_path, "-h");
  EXPECT_EQ(parsed.output_path, "-mt=4");
  EXPECT_EQ(parsed.threads, 1);
}

// Options after the paths are matched by prefix: anything starting with -h asks for usage, -mt
// must carry its equals sign, and any other text, even an empty string, is a parameter error. They
// are taken in order and the first one that decides wins, so -h before -fast gives usage while
// -fast before -h gives an error.
TEST(DecoderCommandLine, OptionsByPrefix) {
  struct Case {
    std::vector<const char*> options;
    CommandAction action;
  };
  const std::vector<Case> cases = {
      {{"-h"}, CommandAction::kUsage},
      {{"-help"}, CommandAction::kUsage},
      {{"-hx"}, CommandAction::kUsage},
      {{"-mt=4", "-h"}, CommandAction::kUsage},
      {{"-h", "-fast"}, CommandAction::kUsage},
      {{"-fast"}, CommandAction::kParameterError},
      {{"-mt=2", "-fast"}, CommandAction::kParameterError},
      {{"-fast", "-h"}, CommandAction::kParameterError},
      {{"-m"}, CommandAction::kParameterError},
      {{"-mt"}, CommandAction::kParameterError},
      {{"mt=4"}, CommandAction::kParameterError},
      {{""}, CommandAction::kParameterError},
      {{"-mt=4"}, CommandAction::kRun},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = {"in.kevro", "out.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Every case has at least one option, so front() is valid; it names the failing case in the
    // message.
    EXPECT_EQ(parse(args).action, c.action) << c.options.front();
  }
}

// The text after -mt= is read as a leading integer: a leading space, a plus sign and leading zeros
// are accepted and trailing text is ignored, so -mt=8x gives 8. The result is clamped to 1..1024,
// even for values past 64 bits, and a later -mt replaces an earlier one.
TEST(DecoderCommandLine, ThreadCountClampsAndLaterOptionWins) {
  struct Case {
    std::vector<const char*> options;
    std::int32_t threads;
  };
  const std::vector<Case> cases = {
      {{"-mt=0"}, 1},          {{"-mt=-5"}, 1},          {{"-mt=1"}, 1},
      {{"-mt=2"}, 2},          {{"-mt=256"}, 256},       {{"-mt=1024"}, 1024},
      {{"-mt=1025"}, 1024},    {{"-mt=5000"}, 1024},     {{"-mt=8x"}, 8},
      {{"-mt= 3"}, 3},         {{"-mt=+7"}, 7},          {{"-mt=4", "-mt=2"}, 2},
      {{"-mt=99999999999999999999"}, 1024},              {{"-mt=-99999999999999999999"}, 1},
      {{"-mt=0007"}, 7},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = {"in.kevro", "out.wav"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Parsed parsed = parse(args);
    EXPECT_EQ(parsed.action, CommandAction::kRun) << c.options.back();
    EXPECT_EQ(parsed.threads, c.threads) << c.options.back();
  }
}

// At least one digit must follow -mt=, so a bare sign, a lone space or a doubled sign is an error
// and not a count of 1.
TEST(DecoderCommandLine, ThreadCountWithoutDigitsIsAParameterError) {
  for (const char* option : {"-mt=", "-mt=x", "-mt=-", "-mt=+", "-mt= ", "-mt=--1"}) {
    EXPECT_EQ(parse({"in.kevro", "out.wav", option}).action, CommandAction::kParameterError) << option;
  }
}

// The whole usage text is compared byte for byte, so a change of wording, a blank line or the
// final newline fails here.
TEST(DecoderCommandLine, UsageTextLines) {
  EXPECT_EQ(usage_text(),
            "KEVRO 0.2.5 Multithread Decoder (09 February 2024)\n"
            "Only .kevro types are supported for input!\n"
            "\n"
            "Please use this format: decoder input_file output_file [OPTIONS]\n"
            "\n"
            "OPTIONS:\n"
            "-h: \"Help\"\n"
            "-mt=[thread count(1 - 1024)]: \"Multithread mode\"\n"
            "\n"
            "The default mode is \"Single Thread\".\n");
}

// print_usage ends the process with the status it is given; EXPECT_EXIT runs it in a child
// process, and the empty pattern accepts any output on stderr.
TEST(DecoderCommandLine, PrintUsageEndsWithTheStatusItIsGiven) {
  EXPECT_EXIT(print_usage(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(print_usage(1), ::testing::ExitedWithCode(1), "");
}

}  // namespace
