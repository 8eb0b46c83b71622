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

// Prints the usage text and ends the program with status 0.
[[noreturn]] void print_usage();

}  // namespace decoder
