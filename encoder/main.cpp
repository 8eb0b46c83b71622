// encoder: turns a 16-bit stereo WAVE file into a .kevro file.
#include "encoder/command_line.h"
#include "encoder/encode_file.h"
#include "encoder/encoder_globals.h"
#include "format/console.h"
#include "format/interrupt_signals.h"
#include "format/run_status.h"
#include "format/standard_descriptors.h"
#include "format/worker_memory.h"
#include "format/write_signals.h"

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  ignore_write_signals();
  catch_interrupt_signals();
  const CommandLine line = encoder::parse_encoder_command_line(argc, argv);
  // Before any line: standard output may be a file the command line names.
  keep_lines_out_of(line.input_path, line.output_path);
  switch (line.action) {
    case CommandAction::kUsage:
      encoder::print_usage(kExitSuccess);
    case CommandAction::kMissingPaths:
      encoder::print_usage(kExitFailure);
    case CommandAction::kParameterError:
      print_line(kMessageParameterError);
      return kExitFailure;
    case CommandAction::kRun:
      break;
  }
  encoder::input_path = line.input_path;
  encoder::output_path = line.output_path;
  encoder::fast_mode = line.fast_mode;
  encoder::thread_count = line.thread_count;
  // Process-wide, so set here rather than inside encode_file.
  set_worker_stack_size();
  return encoder::encode_file();
}
