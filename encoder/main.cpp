#include "encoder/command_line.h"
#include "encoder/encode_file.h"
#include "encoder/encoder_globals.h"
#include "format/console.h"
#include "format/run_status.h"
#include "format/worker_memory.h"
#include "format/write_signals.h"

int main(int argc, char** argv) {
  ignore_write_signals();
  const CommandLine line = parse_encoder_command_line(argc, argv);
  switch (line.action) {
    case CommandAction::kUsage:
      print_usage();
    case CommandAction::kParameterError:
      print_line(kMessageParameterError);
      return kExitOrderly;
    case CommandAction::kRun:
      break;
  }
  input_path = line.input_path;
  output_path = line.output_path;
  fast_mode = line.fast_mode;
  thread_count = line.thread_count;
  // Process-wide, so set here rather than inside encode_file.
  set_worker_stack_size();
  return encode_file();
}
