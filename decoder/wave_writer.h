// The decoder's WAVE header writer: the RIFF/WAVE header from the stored
// fields, and the output file it opens.
#pragma once

#include <cstdint>

#include "format/container_format.h"
#include "format/run_status.h"

namespace decoder {

// Size of the WAVE header write_wave_header writes for info: 44 bytes, or
// 52 + X with an extra chunk of X bytes (+ 1 pad byte for an odd X when
// riff_size is even).
std::uint32_t wave_header_bytes(const WaveInfo& info);

// IN:  info as parse_container_header fills it; out with room for
//      wave_header_bytes(info) bytes
// OUT: out holds the RIFF/WAVE header, fields as stored; result its size
std::uint32_t build_wave_header(const WaveInfo& info, std::uint8_t* out);

// Creates output (refusing an output_path that names the input) and writes
// the WAVE header of wave_info.
// OUT: kCarryOn; or, after its line, the end of the run with status 1 (what
//      was created removed)
RunStatus write_wave_header();

}  // namespace decoder
