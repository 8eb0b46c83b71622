// The decoder's driver: container header in, WAVE header out, every
// FrameRecord decoded (on the main thread, or in batches of worker threads)
// and written in frame order, then the trailer.
#pragma once

#include <cstdint>
#include <string>

#include "format/container_format.h"

namespace decoder {

// Message for a record whose length is out of range or that the file cuts
// short, at frame_index; the frames before it have been written.
std::string truncated_frame_message(std::uint32_t frame_index);

// The whole decoding run from input_path to output_path.
// OUT: the program's exit status: 0 only when the output was written whole
//      and every frame passed its check; 1 otherwise: after a frame that was
//      reported (decoding goes on and the whole output is written; only the
//      status tells), when the input cannot be opened or its header is
//      refused, cannot be read or given back, or worker memory cannot be had
//      (no output created, a file at the output path untouched), for input
//      that ends, breaks off in a frame's length or cannot be read (the
//      frames written so far kept), and for output that could not be
//      completed (emptied and removed). Both files are closed and the slots
//      released on return.
int decode_file();

}  // namespace decoder
