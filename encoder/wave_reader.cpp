#include "encoder/wave_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "coding/entropy_common.h"
#include "encoder/encoder_globals.h"
#include "format/console.h"
#include "format/input_read_error.h"

namespace encoder {

namespace {

constexpr std::size_t kChunkIdBytes = 4;
constexpr std::size_t kChunkHeaderBytes = 8;  // id and u32 size
// fmt_head, channels, sample_rate, rate_align, bits_per_sample.
constexpr std::size_t kFmtFieldsBytes = kFmtHeadBytes + 2 + 4 + kRateAlignBytes + 2;
constexpr std::size_t kFmtSizeOffset = 8;      // within fmt_head
constexpr std::size_t kAudioFormatOffset = 12;  // within fmt_head

bool read_exact(std::FILE* file, void* destination, std::size_t size) {
  return std::fread(destination, 1, size, file) == size;
}

bool id_is(const std::uint8_t* bytes, const char* id) { return std::memcmp(bytes, id, kChunkIdBytes) == 0; }

// IN:  file standing at the first PCM byte
// OUT: the bytes from there to the end of the file; -1 when the file cannot
//      be measured (not seekable), with the position unchanged
off_t bytes_remaining(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

}  // namespace

const char* parse_wave_header(std::FILE* file, WaveInfo& info) {
  std::array<std::uint8_t, kChunkHeaderBytes> chunk{};
  if (!read_exact(file, chunk.data(), kChunkIdBytes) || !id_is(chunk.data(), "RIFF")) return kMessageNotRiff;
  // A file ending here has no size and so is smaller than the minimum; one
  // ending inside the size is cut short.
  const std::size_t size_bytes = std::fread(chunk.data(), 1, 4, file);
  if (size_bytes != 0 && size_bytes != 4) return kMessageHeaderTruncated;
  info.riff_size = size_bytes == 4 ? entropy_load_le32(chunk.data()) : 0;
  if (info.riff_size < kMinRiffSize) return kMessageRiffTooSmall;

  std::array<std::uint8_t, kFmtFieldsBytes> fmt{};
  if (!read_exact(file, fmt.data(), fmt.size())) return kMessageHeaderTruncated;
  const std::uint8_t* p = fmt.data();
  std::memcpy(info.fmt_head.data(), p, kFmtHeadBytes);
  p += kFmtHeadBytes;
  info.channels = entropy_load_le16(p);
  p += 2;
  info.sample_rate = entropy_load_le32(p);
  p += 4;
  std::memcpy(info.rate_align.data(), p, kRateAlignBytes);
  p += kRateAlignBytes;
  info.bits_per_sample = entropy_load_le16(p);
  info.bytes_per_sample = static_cast<std::uint16_t>(info.bits_per_sample >> 3);
  info.extra_chunk_size = 0;

  if (!id_is(info.fmt_head.data(), "WAVE")) return kMessageNotWave;
  // The container keeps no chunk before fmt (a JUNK chunk some writers put
  // there for a later switch to a 64-bit header).
  if (!id_is(info.fmt_head.data() + 4, "fmt ")) return kMessageFmtNotFirst;
  // Anything but plain 16-bit stereo PCM would not come back from the
  // container; the extensible tag gets its own line, since its 16-bit stereo
  // files are refused too.
  const std::uint16_t audio_format = entropy_load_le16(info.fmt_head.data() + kAudioFormatOffset);
  if (audio_format == kExtensibleAudioFormat) return kMessageExtensible;
  if (entropy_load_le32(info.fmt_head.data() + kFmtSizeOffset) != kPcmFmtChunkSize || audio_format != kPcmAudioFormat ||
      info.channels != kRequiredChannels || info.bits_per_sample != kRequiredBitsPerSample) {
    return kMessageUnsupportedFormat;
  }

  if (!read_exact(file, chunk.data(), kChunkHeaderBytes)) return kMessageHeaderTruncated;
  if (!id_is(chunk.data(), "data")) {
    const std::uint32_t extra_size = entropy_load_le32(chunk.data() + kChunkIdBytes);
    // The container keeps no chunk id and the decoder writes "LIST", and an
    // empty chunk is not stored at all: anything else would come back changed.
    if (!id_is(chunk.data(), "LIST") || extra_size == 0) return kMessageExtraChunkNotList;
    if (extra_size > kExtraChunkCapacity) return kMessageExtraChunkTooLarge;
    if (!read_exact(file, info.extra_chunk_data.data(), extra_size)) return kMessageHeaderTruncated;
    info.extra_chunk_size = extra_size;
    if (!read_exact(file, chunk.data(), kChunkHeaderBytes)) return kMessageHeaderTruncated;
    // RIFF pads a chunk of odd size with one byte, yet some writers leave it
    // out: "data" right after the content means there is none.
    bool padded = false;
    std::uint8_t pad = kRiffPadByte;
    if (is_odd(extra_size) && !id_is(chunk.data(), "data")) {
      padded = true;
      pad = chunk[0];
      std::copy(chunk.begin() + 1, chunk.end(), chunk.begin());
      if (!read_exact(file, &chunk.back(), 1)) return kMessageHeaderTruncated;
    }
    if (!id_is(chunk.data(), "data")) return kMessageSecondChunk;
    // The container keeps no pad byte: the decoder writes a zero one exactly
    // when riff_size is even, so any other shape would not come back.
    if (padded != extra_chunk_has_pad_byte(info.riff_size, extra_size) || pad != kRiffPadByte) {
      return kMessageOddChunkPadding;
    }
  }
  info.data_size = entropy_load_le32(chunk.data() + kChunkIdBytes);

  if (info.data_size == kUnsetDataSize) return kMessageDataSizeUnset;
  if (info.data_size % kSamplePairBytes != 0) return kMessageDataNotPairs;
  const off_t remaining = bytes_remaining(file);
  if (remaining >= 0 && static_cast<std::uint64_t>(remaining) < info.data_size) return kMessageDataTruncated;
  return nullptr;
}

RunStatus read_wave_header() {
  input_file = std::fopen(input_path.c_str(), "rb");
  // From here on for the whole run, no line lands in the input.
  route_lines_around(input_file, -1);
  if (input_file == nullptr) {
    print_line(kMessageInputCannotOpen);
    return finish_run(kExitFailure);
  }
  const char* refusal = parse_wave_header(input_file, wave_info);
  if (refusal == nullptr) return kCarryOn;
  // A read that failed is no verdict on the file: it is reported as one.
  print_line(input_read_failed(input_file) ? kMessageInputCannotRead : refusal);
  return finish_run(kExitFailure);
}

}  // namespace encoder
