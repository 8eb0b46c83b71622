// The encoder's command line: "encoder input_file output_file [OPTIONS]"
// with -h, -fast and -mt=N, and its usage text.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/container_format.h"
#include "format/program_options.h"

namespace encoder {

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

// IN:  argc and argv of main
// OUT: what to do; for kRun the paths and settings (-fast taken)
CommandLine parse_encoder_command_line(int argc, const char* const* argv);

// Prints the usage text and ends the program with exit_status: 0 when -h
// asked for it, 1 when the command line lacks its paths.
[[noreturn]] void print_usage(int exit_status);

}  // namespace encoder
