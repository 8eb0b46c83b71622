// Program globals of the decoder. The command line and the header fields are
// set on the main thread before the first frame is read and stay fixed while
// workers run; workers read coding_mode and wave_info. Slot j's entries
// belong to the worker decoding in slot j between its start and its join.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "format/container_format.h"
#include "format/output_file.h"

namespace decoder {

struct BlockWorkspace;

// Command line.
extern std::string input_path;
extern std::string output_path;
extern std::int32_t thread_count;  // 1 to kMaxThreads; below 2 = single thread

// The stored header fields, filled once by read_container_header.
extern std::uint8_t coding_mode;
extern WaveInfo wave_info;

// Worker slots. in_buffers[slot] holds one FrameRecord without its length
// field; out_buffers[slot] receives the frame's PCM, out_lengths[slot] bytes
// of it; block_workspaces[slot] holds the block decoder's work areas.
extern std::array<std::uint8_t*, kMaxThreads> in_buffers;
extern std::array<std::uint8_t*, kMaxThreads> out_buffers;
extern std::array<std::uint32_t, kMaxThreads> out_lengths;
extern std::array<BlockWorkspace*, kMaxThreads> block_workspaces;

// Files, touched by the main thread only.
extern std::FILE* input_file;
extern OutputFile output;

}  // namespace decoder
