// The decoder's command line: "decoder input_file output_file [OPTIONS]",
// options -h and -mt=N, recognised by their prefix from argv[3] on.
#pragma once

#include <cstdint>
#include <string>

// Settings taken from the command line, fixed once parse_command_line has
// run. thread_count stays 0 without an -mt option; every value below 2
// selects the single-thread path.
extern std::string input_path;
extern std::string output_path;
extern std::int32_t thread_count;

// What main does after the command line was read.
enum class CommandLineAction : std::uint8_t {
  kDecode,          // the paths and options were taken: run decode_file
  kUsage,           // fewer than two paths, or an option beginning with -h
  kParameterError,  // an argument from argv[3] on that is no option
};

inline constexpr std::int32_t kMinThreadCount = 1;

// IN:  argc, argv as main receives them
// OUT: the action; for kDecode (and for options read before a stop)
//      input_path, output_path and thread_count are set
CommandLineAction parse_command_line(int argc, const char* const* argv);

// IN:  text, the characters after "-mt="
// OUT: true and the count clamped to 1..kMaxThreads when text holds a
//      decimal number after optional white space and one sign (trailing
//      characters are ignored, as the standard conversion does; values beyond
//      32 bits clamp like the others); false when no digit follows
bool parse_thread_count(const char* text, std::int32_t& count);

// The usage text, every line ended.
std::string usage_text();

// Prints the usage text and ends the program with status 0.
[[noreturn]] void print_usage();

// The line printed for an argument that is no option.
inline constexpr const char* kParameterErrorText = "Parameter error!";
