// The command line of both programs: "<program> input_file output_file
// [OPTIONS]". Options are looked at only from argv[3] on, in order, and
// recognised by prefix: -h (usage, at once), -mt=N (a later one replaces an
// earlier one) and, for the encoder only, -fast. Any other argument is a
// parameter error. Fewer than two paths show the usage text too, yet as a
// failure: a script that forgot a path must not go on as if a file was made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/container_format.h"

inline constexpr std::string_view kOptionHelp = "-h";
inline constexpr std::string_view kOptionThreads = "-mt=";
inline constexpr const char* kMessageParameterError = "Parameter error!";

inline constexpr std::int32_t kMinThreadCount = 1;
inline constexpr std::int32_t kMaxThreadCount = static_cast<std::int32_t>(kMaxThreads);

// IN:  text, the characters after "-mt="
// OUT: true and thread_count = the decimal number at the start of text
//      (leading white space skipped, one sign, digits up to the first other
//      character, as the standard conversion reads it), clamped to 1..1024,
//      also beyond the 32-bit range; false when no digit follows the white
//      space and sign
bool parse_thread_count(std::string_view text, std::int32_t& thread_count);

inline constexpr std::string_view kOptionFast = "-fast";

enum class CommandAction {
  kRun,
  kUsage,           // asked for by an argument that begins with -h (status 0)
  kMissingPaths,    // fewer than two paths: the usage text, status 1
  kParameterError,  // status 1
};

struct CommandLine {
  CommandAction action = CommandAction::kMissingPaths;
  std::string input_path;   // argv[1] when there is one
  std::string output_path;  // argv[2] when there is one
  std::uint8_t fast_mode = 0;  // kModeFast after -fast
  std::int32_t thread_count = kMinThreadCount;
};

// IN:  argc and argv of main; takes_fast, whether -fast is an option
// OUT: what to do; for kRun the paths and settings
CommandLine parse_command_line(int argc, const char* const* argv, bool takes_fast);
