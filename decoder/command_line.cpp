#include "decoder/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/container_format.h"

std::string input_path;
std::string output_path;
std::int32_t thread_count = 0;

namespace {

constexpr const char* kHelpOption = "-h";
constexpr const char* kThreadsOption = "-mt=";

bool has_prefix(const char* argument, const char* prefix) {
  return std::strncmp(argument, prefix, std::strlen(prefix)) == 0;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool parse_thread_count(const char* text, std::int32_t& count) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  if (*text < '0' || *text > '9') return false;
  // Saturate early: anything beyond kMaxThreads clamps to it anyway.
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value <= kMaxThreads) value = value * 10 + (*text - '0');
  }
  if (negative || value < kMinThreadCount) {
    count = kMinThreadCount;
  } else {
    count = value > kMaxThreads ? static_cast<std::int32_t>(kMaxThreads) : static_cast<std::int32_t>(value);
  }
  return true;
}

CommandLineAction parse_command_line(int argc, const char* const* argv) {
  if (argc <= 2) return CommandLineAction::kUsage;
  input_path = argv[1];
  output_path = argv[2];
  for (int i = 3; i < argc; ++i) {
    const char* argument = argv[i];
    if (has_prefix(argument, kHelpOption)) return CommandLineAction::kUsage;
    if (!has_prefix(argument, kThreadsOption)) return CommandLineAction::kParameterError;
    if (!parse_thread_count(argument + std::strlen(kThreadsOption), thread_count)) {
      return CommandLineAction::kParameterError;
    }
  }
  return CommandLineAction::kDecode;
}

std::string usage_text() {
  return "KEVRO 0.2.5 Multithread Decoder (09 February 2024)\n"
         "Only .kevro types are supported for input!\n"
         "\n"
         "Please use this format: decoder input_file output_file [OPTIONS]\n"
         "\n"
         "OPTIONS:\n"
         "-h: \"Help\"\n"
         "-mt=[thread count(1 - 1024)]: \"Multithread mode\"\n"
         "\n"
         "The default mode is \"Single Thread\".\n";
}

void print_usage() {
  const std::string text = usage_text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}
