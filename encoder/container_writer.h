// The encoder's container header writer: the .kevro header from the WAVE
// fields, and the output file it opens.
#pragma once

#include <cstdint>
#include <span>

#include "format/container_format.h"
#include "format/run_status.h"

namespace encoder {

// IN:  info as parse_wave_header fills it; mode, kModeNormal or kModeFast
// OUT: out[0 .. result) holds the ContainerHeader; result is 52 + extra_chunk_size
std::uint32_t build_container_header(const WaveInfo& info, std::uint8_t mode,
                                     std::span<std::uint8_t, kContainerHeaderMaxBytes> out);

// Creates output (refusing an output_path that names the input) and writes
// the ContainerHeader of wave_info and fast_mode.
// OUT: kCarryOn; or, after its line, the end of the run with status 1 (what
//      was created removed)
RunStatus write_container_header();

}  // namespace encoder
