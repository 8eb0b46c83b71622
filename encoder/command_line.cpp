/*
 * Encoder entry points: the shared command-line parser with -fast accepted, and a usage printer
 * that ends the program.
 */
#include "encoder/command_line.h"

#include <cstdlib>

#include "format/console.h"

namespace encoder {

CommandLine parse_encoder_command_line(int argc, const char* const* argv) {
  return parse_command_line(argc, argv, /*takes_fast=*/true);
}

void print_usage(int exit_status) {
  print_text(kUsageText);
  std::exit(exit_status);
}

}  // namespace encoder
