// The encoder's WAVE reader: the header of a RIFF/WAVE file up to its first
// PCM byte. It takes
// - "RIFF", a riff_size of at least 1024, then "WAVE" and, as the first
//   chunk, a 16-byte "fmt " chunk of plain PCM (format 1, not
//   WAVE_FORMAT_EXTENSIBLE) with 2 channels of 16 bits;
// - at most one other chunk before "data": a "LIST" chunk of 1 to 65536
//   bytes (the only one that comes back as it was); after one of odd size, a
//   zero pad byte exactly when riff_size is even, since that is what the
//   decoder writes back;
// - a data size that was filled in (not 0xFFFFFFFF), is a multiple of 4 and
//   that the file holds.
// Everything after the data chunk is the trailer, copied as it stands.
#pragma once

#include <cstdint>
#include <cstdio>

#include "format/container_format.h"
#include "format/run_status.h"

namespace encoder {

// Smallest RIFF chunk size taken as input.
inline constexpr std::uint32_t kMinRiffSize = 1024;

// What the reader requires of the fmt chunk: plain 16-bit stereo PCM.
inline constexpr std::uint32_t kPcmFmtChunkSize = 16;
inline constexpr std::uint16_t kPcmAudioFormat = 1;
// The format tag of WAVE_FORMAT_EXTENSIBLE, whose longer fmt chunk the
// container cannot give back.
inline constexpr std::uint16_t kExtensibleAudioFormat = 0xFFFE;
// The data size a writer to a pipe leaves, unable to seek back to it.
inline constexpr std::uint32_t kUnsetDataSize = 0xFFFFFFFF;
inline constexpr std::uint16_t kRequiredChannels = 2;
inline constexpr std::uint16_t kRequiredBitsPerSample = 16;

// Input refusals, printed before any output exists (exit status 1).
inline constexpr const char* kMessageInputCannotOpen = "WAV file could not read!";
inline constexpr const char* kMessageNotRiff = "Only WAV file type is supported for input!";
inline constexpr const char* kMessageRiffTooSmall = "Minimum file size must be largen than 1kb!";
inline constexpr const char* kMessageUnsupportedFormat =
    "Only 16 bit, 2 channels .wav types are supported for input!";
inline constexpr const char* kMessageNotWave = "Input has no WAVE fmt chunk!";
inline constexpr const char* kMessageFmtNotFirst = "The fmt chunk must be the first chunk of a .wav file!";
inline constexpr const char* kMessageExtensible = "WAVE_FORMAT_EXTENSIBLE .wav files are not supported for input!";
inline constexpr const char* kMessageHeaderTruncated = "WAV file ends inside its header!";
inline constexpr const char* kMessageExtraChunkNotList =
    "Only a LIST chunk with content may stand between the fmt and data chunks!";
inline constexpr const char* kMessageSecondChunk = "Only one chunk may stand between the fmt and data chunks!";
inline constexpr const char* kMessageExtraChunkTooLarge = "The chunk before the data chunk is larger than 65536 bytes!";
inline constexpr const char* kMessageOddChunkPadding =
    "The odd-sized chunk before the data chunk must have a zero pad byte exactly when the RIFF size is even!";
inline constexpr const char* kMessageDataSizeUnset = "The .wav file's data size was never filled in (0xFFFFFFFF)!";
inline constexpr const char* kMessageDataNotPairs = "Data chunk size is not a multiple of 4 bytes!";
inline constexpr const char* kMessageDataTruncated = "Data chunk is larger than the file holds!";

// The input cannot be read, in its header (exit status 1, no output created)
// or later, or ends while its frames or trailer are read (exit status 1, the
// partial output removed).
inline constexpr const char* kMessageInputCannotRead = "WAV file could not be read to the end of its data!";

// IN:  file at byte 0 of a candidate WAVE file
// OUT: nullptr, with info filled and file standing at the first PCM byte;
//      or the line to print for a refused input (info then partly filled)
const char* parse_wave_header(std::FILE* file, WaveInfo& info);

// Opens input_path as input_file and reads wave_info.
// OUT: kCarryOn; or, after the line of a refused input or kMessageInputCannotRead
//      for a read error in the header, the end of the run with status 1
RunStatus read_wave_header();

}  // namespace encoder
