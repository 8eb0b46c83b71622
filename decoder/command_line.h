// The decoder's command line: "decoder input_file output_file [OPTIONS]"
// with -h and -mt=N, and its usage text.
#pragma once

#include <string>

#include "format/program_options.h"

namespace decoder {

// IN:  argc, argv as main receives them
// OUT: what to do; for kRun the paths and the thread count (-fast is no
//      option here)
CommandLine parse_decoder_command_line(int argc, const char* const* argv);

// The usage text, every line ended.
std::string usage_text();

// Prints the usage text and ends the program with exit_status: 0 when -h
// asked for it, 1 when the command line lacks its paths.
[[noreturn]] void print_usage(int exit_status);

}  // namespace decoder
