// The encoder's driver: WAVE header in, container header out, every frame
// coded into a FrameRecord (on the main thread or in batches of worker
// threads), the records written in frame order, then the trailer.
#pragma once

#include <cstdint>

#include "format/container_format.h"

namespace encoder {

// IN:  the frame table; mode, the mode byte
// OUT: the largest FrameRecord any of its frames can give, the size of each
//      slot's output buffer
std::uint64_t largest_record_bytes(const FrameTable& frames, std::uint8_t mode);

// Codes input_path into output_path with the settings of the globals.
// OUT: the program's exit status: 0 after success; 1 after a refused input,
//      a header that cannot be read or worker memory that cannot be had (its
//      line printed, no output created, a file at the output path
//      untouched), and after an output failure or an input that ends early
//      or cannot be read (its line printed, the partial output emptied and
//      removed). Both files are closed and the slots released on return.
int encode_file();

}  // namespace encoder
