/*
 * Turns main's argc and argv into a CommandLine: argv[1] and argv[2] become the paths, each later
 * argument is matched by prefix, and -h ends the loop at once. Each -mt= value goes through
 * parse_thread_count, which overwrites thread_count, so the last one wins. The action becomes kRun
 * only after every option was accepted.
 */
#include "format/program_options.h"

namespace {

// The same six characters as isspace in the C locale: space, and tab through carriage return.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool parse_thread_count(std::string_view text, std::int32_t& thread_count) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
  // Every value past the clamp gives the same result, so the magnitude
  // stops growing there and cannot overflow.
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once magnitude passes kMaxThreadCount it stops growing. For example, "-mt=-7" and "-mt=0"
    // both give 1, while "-mt=8x" gives 8.
    if (magnitude <= kMaxThreadCount) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative || magnitude < kMinThreadCount) {
    thread_count = kMinThreadCount;
  } else if (magnitude > kMaxThreadCount) {
    thread_count = kMaxThreadCount;
  } else {
    thread_count = static_cast<std::int32_t>(magnitude);
  }
  return true;
}

CommandLine parse_command_line(int argc, const char* const* argv, bool takes_fast) {
  CommandLine line;
  if (argc >= 2) line.input_path = argv[1];
  if (argc <= 2) {
    // "encoder -h" asks for the text; "encoder song.wav" forgot a path.
    if (argc == 2 && line.input_path.starts_with(kOptionHelp)) line.action = CommandAction::kUsage;
    return line;
  }
  line.output_path = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(kOptionHelp)) {
      line.action = CommandAction::kUsage;
      return line;
    }
    // Without takes_fast, "-fast" fails the -mt= test below and is a parameter error.
    if (takes_fast && argument.starts_with(kOptionFast)) {
      line.fast_mode = kModeFast;
    } else if (!argument.starts_with(kOptionThreads) ||
               !parse_thread_count(argument.substr(kOptionThreads.size()), line.thread_count)) {
      line.action = CommandAction::kParameterError;
      return line;
    }
  }
  line.action = CommandAction::kRun;
  return line;
}
