// Program globals of the encoder. Everything here is set on the main thread
// before the first frame is read and stays fixed while workers run, except
// the slot entries: slot j's buffers and out_lengths[j] belong to the worker
// coding in slot j between its start and its join.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "format/container_format.h"
#include "format/output_file.h"

namespace encoder {

struct FrameWorkspace;

// Command line.
extern std::string input_path;
extern std::string output_path;
extern std::uint8_t fast_mode;     // 1 after -fast; the container's mode byte
extern std::int32_t thread_count;  // 1 to kMaxThreads; below 2 = single thread

// The stored WAVE fields, filled once by read_wave_header. Workers read
// wave_info.channels and wave_info.bytes_per_sample.
extern WaveInfo wave_info;

// Worker slots. in_buffers[slot] holds one frame's PCM; out_buffers[slot]
// receives its FrameRecord, out_lengths[slot] bytes of it in use; every out
// buffer holds the largest record a frame of this input can give.
extern std::array<std::uint8_t*, kMaxThreads> in_buffers;
extern std::array<std::uint8_t*, kMaxThreads> out_buffers;
extern std::array<std::uint32_t, kMaxThreads> out_lengths;
// work_areas[slot]: the frame worker's work areas (FrameWorkspace), lent with
// the slot's buffers and, like them, touched only by the slot's worker.
extern std::array<FrameWorkspace*, kMaxThreads> work_areas;

// Files, touched by the main thread only.
extern std::FILE* input_file;
extern OutputFile output;

}  // namespace encoder
