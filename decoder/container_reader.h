// The decoder's container reader: the .kevro header up to its first
// FrameRecord, and the refusals of headers that cannot be given back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format/container_format.h"
#include "format/run_status.h"

namespace decoder {

// The only sample format a container can give back.
inline constexpr std::uint16_t kRequiredChannels = 2;
inline constexpr std::uint16_t kRequiredBitsPerSample = 16;

// Lines the decoder prints about its input.
inline constexpr const char* kMessageInputCannotOpen = "KEVRO file could not read!";
inline constexpr const char* kMessageNotKevro = "Only KEVRO file type is supported for input!";
inline constexpr const char* kMessageHeaderTruncated = "KEVRO file ends inside its header!";
inline constexpr const char* kMessageUnsupportedFormat = "Only 16 bit, 2 channels KEVRO files can be decoded!";
inline constexpr const char* kMessageUnknownMode = "Unknown KEVRO coding mode!";
inline constexpr const char* kMessageExtraChunkTooLarge = "KEVRO file header holds a chunk larger than 65536 bytes!";
inline constexpr const char* kMessageInputCannotRead = "KEVRO file could not be read to its end!";

// IN:  file at byte 0 of a candidate .kevro file
// OUT: nullptr with info and mode filled and file standing at the first
//      FrameRecord; or the line to print for a refused header
const char* parse_container_header(std::FILE* file, std::uint8_t& mode, WaveInfo& info);

// Opens input_path as input_file and reads the ContainerHeader into the
// globals. OUT: kCarryOn; or, after the line of a refusal (input closed),
// the end of the run with status 1; a read error in the header is
// kMessageInputCannotRead.
RunStatus read_container_header();

// Closes input_file if it is open.
void close_input();

}  // namespace decoder
