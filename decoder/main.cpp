// decoder: turns a .kevro file back into the WAVE file it was made from.
#include "decoder/command_line.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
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
  const CommandLine line = decoder::parse_decoder_command_line(argc, argv);
  // Before any line: standard output may be a file the command line names.
  keep_lines_out_of(line.input_path, line.output_path);
  switch (line.action) {
    case CommandAction::kUsage:
      decoder::print_usage(kExitSuccess);
    case CommandAction::kMissingPaths:
      decoder::print_usage(kExitFailure);
    case CommandAction::kParameterError:
      print_line(kMessageParameterError);
      return kExitFailure;
    case CommandAction::kRun:
      break;
  }
  decoder::input_path = line.input_path;
  decoder::output_path = line.output_path;
  decoder::thread_count = line.thread_count;
  // Process-wide, so set here rather than inside decode_file.
  set_worker_stack_size();
  return decoder::decode_file();
}
