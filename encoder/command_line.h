// The encoder's command line: "encoder input_file output_file [OPTIONS]".
// Options are looked at only from argv[3] on, in order, and recognised by
// prefix: -h (usage), -fast, -mt=N.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/container_format.h"

inline constexpr std::string_view kEncoderBanner = "KEVRO 0.2.5 Multithread Encoder (09 February 2024)";
static_assert(kEncoderBanner.substr(0, kSignatureLength) == kSignature);

inline constexpr std::string_view kUsageText =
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

inline constexpr const char* kMessageParameterError = "Parameter error!";

inline constexpr std::string_view kOptionHelp = "-h";
inline constexpr std::string_view kOptionFast = "-fast";
inline constexpr std::string_view kOptionThreads = "-mt=";

inline constexpr std::int32_t kMinThreadCount = 1;
inline constexpr std::int32_t kMaxThreadCount = static_cast<std::int32_t>(kMaxThreads);

enum class CommandAction { kEncode, kUsage, kParameterError };

struct CommandLine {
  CommandAction action = CommandAction::kUsage;
  std::string input_path;
  std::string output_path;
  std::uint8_t fast_mode = 0;
  std::int32_t thread_count = 1;
};

// IN:  text, the characters after "-mt="
// OUT: true and thread_count = the decimal number at the start of text
//      (leading white space skipped, one sign, digits up to the first other
//      character), clamped to 1..1024, also beyond the 32-bit range;
//      false when no digit follows the white space and sign
bool parse_thread_count(std::string_view text, std::int32_t& thread_count);

// IN:  argc and argv of main
// OUT: what to do; for kEncode the paths and settings
CommandLine parse_command_line(int argc, const char* const* argv);

// Prints the usage text and ends the program with status 0.
[[noreturn]] void print_usage();

// Prints "Parameter error!".
void print_parameter_error();
