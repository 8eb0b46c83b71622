/*
 * Passes the decoder's arguments to the shared command-line parser with the fast option switched
 * off, and prints the usage text before ending the program.
 */
#include "decoder/command_line.h"

#include <cstdlib>

#include "format/console.h"

namespace decoder {

CommandLine parse_decoder_command_line(int argc, const char* const* argv) {
  // With takes_fast false, the shared parser does not accept -fast.
  return parse_command_line(argc, argv, /*takes_fast=*/false);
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

void print_usage(int exit_status) {
  print_text(usage_text());
  // std::exit never returns, which print_usage's [[noreturn]] relies on.
  std::exit(exit_status);
}

}  // namespace decoder
