// The trailer of either program: every byte after the last PCM byte (the
// encoder) or the last FrameRecord (the decoder), copied as it stands.
#pragma once

#include <cstdio>

#include "format/output_file.h"
#include "format/run_status.h"

// IN:  input standing at the trailer's first byte; out open for writing;
//      on_read_error, the program's rule for an input that cannot be read
// OUT: kCarryOn once every byte up to the end of input is written; after a
//      read error, what on_read_error returns (the bytes read before it are
//      written); after a failed write, the end of the run (out abandoned)
RunStatus copy_trailer(std::FILE* input, OutputFile& out, RunStatus (*on_read_error)());
