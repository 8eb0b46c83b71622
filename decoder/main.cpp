// decoder: turns a .kevro file back into the WAVE file it was made from.
#include "decoder/command_line.h"
#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "format/worker_memory.h"

int main(int argc, char** argv) {
  switch (parse_command_line(argc, argv)) {
    case CommandLineAction::kUsage:
      print_usage();
    case CommandLineAction::kParameterError:
      print_line(kParameterErrorText);
      return kExitOrderly;
    case CommandLineAction::kDecode:
      break;
  }
  // Process-wide, so set here rather than inside decode_file.
  set_worker_stack_size();
  return decode_file();
}
