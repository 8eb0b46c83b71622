// The WAVE reader and the container header writer of the encoder, and the
// handling of the output file when it cannot be completed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "format/container_format.h"

// Smallest RIFF chunk size taken as input.
inline constexpr std::uint32_t kMinRiffSize = 1024;

// What the reader requires of the fmt chunk: plain 16-bit stereo PCM.
inline constexpr std::uint32_t kPcmFmtChunkSize = 16;
inline constexpr std::uint16_t kPcmAudioFormat = 1;
inline constexpr std::uint16_t kRequiredChannels = 2;
inline constexpr std::uint16_t kRequiredBitsPerSample = 16;

// Input refusals, printed before any output exists (exit status 0).
inline constexpr const char* kMessageInputCannotOpen = "WAV file could not read!";
inline constexpr const char* kMessageNotRiff = "Only WAV file type is supported for input!";
inline constexpr const char* kMessageRiffTooSmall = "Minimum file size must be largen than 1kb!";
inline constexpr const char* kMessageUnsupportedFormat =
    "Only 16 bit, 2 channels .wav types are supported for input!";
inline constexpr const char* kMessageNotWave = "Input has no WAVE fmt chunk!";
inline constexpr const char* kMessageHeaderTruncated = "WAV file ends inside its header!";
inline constexpr const char* kMessageSecondChunk = "Only one chunk may stand between the fmt and data chunks!";
inline constexpr const char* kMessageExtraChunkTooLarge = "The chunk before the data chunk is larger than 65536 bytes!";
inline constexpr const char* kMessageOddChunkPadding =
    "The odd-sized chunk before the data chunk must have a zero pad byte exactly when the RIFF size is even!";
inline constexpr const char* kMessageDataNotPairs = "Data chunk size is not a multiple of 4 bytes!";
inline constexpr const char* kMessageDataTruncated = "Data chunk is larger than the file holds!";

// Output failures (exit status 1): no usable output was written. After the
// output exists the partial file is removed as well.
inline constexpr const char* kMessageSameFile = "Input and output must be different files!";
inline constexpr const char* kMessageOutputCannotCreate = "Output file could not be created!";
inline constexpr const char* kMessageOutputCannotWrite = "Output file could not be written!";
inline constexpr const char* kMessageInputCannotRead = "WAV file could not be read to the end of its data!";
inline constexpr const char* kMessageOutOfMemory = "Not enough memory for the worker buffers!";

// Exit status after an output failure.
inline constexpr int kExitOutputFailure = 1;

// IN:  file at byte 0 of a candidate WAVE file
// OUT: nullptr, with info filled and file standing at the first PCM byte;
//      or the line to print for a refused input (info then partly filled)
const char* parse_wave_header(std::FILE* file, WaveInfo& info);

// IN:  info as parse_wave_header fills it; mode, kModeNormal or kModeFast
// OUT: out[0 .. result) holds the ContainerHeader; result is 52 + extra_chunk_size
std::uint32_t build_container_header(const WaveInfo& info, std::uint8_t mode,
                                     std::span<std::uint8_t, kContainerHeaderMaxBytes> out);

// True when path names the file open as `file` (the same inode, also
// through a hard or symbolic link).
bool names_same_file(std::FILE* file, const std::string& path);

// Opens input_path as input_file and reads wave_info; on a refused input
// prints its line and ends the program with status 0.
void read_wave_header();

// Refuses an output_path naming the input (nothing opened for writing),
// then creates output_file and writes the ContainerHeader; on a failure
// prints its line, removes what was created and exits with status 1.
void write_container_header();

// Writes bytes to output_file; on a failure abandons the output.
void write_output(const std::uint8_t* bytes, std::size_t size);

// Closes output_file, checking that everything reached the file; on a
// failure abandons the output.
void close_output();

// Prints message, closes and removes the partial output (only a regular
// file this run created) and exits with status 1.
[[noreturn]] void abandon_output(const char* message);
