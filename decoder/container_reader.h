// The container reader and the WAVE header writer of the decoder, the
// handling of the output file, and the decoder's line output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "format/container_format.h"

// Program globals filled once by read_container_header and read-only for the
// rest of the run; workers read coding_mode and wave_info.
extern std::FILE* input_file;
extern std::FILE* output_file;
extern std::uint8_t coding_mode;
extern WaveInfo wave_info;

// The only sample format a container can give back.
inline constexpr std::uint16_t kRequiredChannels = 2;
inline constexpr std::uint16_t kRequiredBitsPerSample = 16;

// A step of the run returns kRunOn to let it go on, or the program's exit
// status after it printed its line.
inline constexpr int kRunOn = -1;
inline constexpr int kExitOrderly = 0;
// Damaged or truncated input, and output that could not be completed.
inline constexpr int kExitFailure = 1;

// Lines the decoder prints.
inline constexpr const char* kMessageInputCannotOpen = "KEVRO file could not read!";
inline constexpr const char* kMessageNotKevro = "Only KEVRO file type is supported for input!";
inline constexpr const char* kMessageHeaderTruncated = "KEVRO file ends inside its header!";
inline constexpr const char* kMessageUnsupportedFormat = "Only 16 bit, 2 channels KEVRO files can be decoded!";
inline constexpr const char* kMessageUnknownMode = "Unknown KEVRO coding mode!";
inline constexpr const char* kMessageExtraChunkTooLarge = "KEVRO file header holds a chunk larger than 65536 bytes!";
inline constexpr const char* kMessageSameFile = "Input and output must be different files!";
inline constexpr const char* kMessageOutputCannotCreate = "Output file could not be created!";
inline constexpr const char* kMessageOutputCannotWrite = "Output file could not be written!";
inline constexpr const char* kMessageInputCannotRead = "KEVRO file could not be read to its end!";
inline constexpr const char* kMessageOutOfMemory = "Not enough memory for the worker buffers!";

// Prints text and a line end on standard output in one write, under the lock
// that keeps lines of several threads whole, and flushes.
void print_line(std::string_view text);

// IN:  file at byte 0 of a candidate .kevro file
// OUT: nullptr with info and mode filled and file standing at the first
//      FrameRecord; or the line to print for a refused header
//      (exit_status says how the program then ends)
const char* parse_container_header(std::FILE* file, std::uint8_t& mode, WaveInfo& info, int& exit_status);

// Opens input_path as input_file and reads the ContainerHeader into the
// globals. OUT: kRunOn, or the exit status after a refusal (input closed).
int read_container_header();

// Size of the WAVE header write_wave_header writes for info: 44 bytes, or
// 52 + X with an extra chunk of X bytes (+ 1 pad byte for an odd X when
// riff_size is even).
std::uint32_t wave_header_bytes(const WaveInfo& info);

// IN:  info as parse_container_header fills it; out with room for
//      wave_header_bytes(info) bytes
// OUT: out holds the RIFF/WAVE header, fields as stored; result its size
std::uint32_t build_wave_header(const WaveInfo& info, std::uint8_t* out);

// Refuses an output_path naming the input, creates output_file and writes
// the WAVE header. OUT: kRunOn, or kExitFailure after its line (partial
// output removed, both files closed).
int write_wave_header();

// Writes size bytes to output_file. OUT: kRunOn, or kExitFailure after
// abandon_output.
int write_output(const std::uint8_t* bytes, std::size_t size);

// Closes output_file, checking that everything reached the file. OUT: kRunOn,
// or kExitFailure after abandon_output.
int close_output();

// Prints message, closes and removes the partial output (only the regular
// file this run created) and closes the input. OUT: kExitFailure.
int abandon_output(const char* message);

// Closes input_file if it is open.
void close_input();
