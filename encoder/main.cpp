#include "encoder/command_line.h"
#include "encoder/encode_file.h"
#include "encoder/encoder_globals.h"

int main(int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandAction::kUsage:
      print_usage();
    case CommandAction::kParameterError:
      print_parameter_error();
      return 0;
    case CommandAction::kEncode:
      break;
  }
  input_path = line.input_path;
  output_path = line.output_path;
  fast_mode = line.fast_mode;
  thread_count = line.thread_count;
  return encode_file();
}
