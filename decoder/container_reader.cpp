/*
 * Reads and checks the container header in order: the signature, then the fixed fields at their
 * offsets, then the extra chunk and the data size. parse_container_header only returns a refusal
 * line or nullptr and never prints. read_container_header opens the input, calls it, prints any
 * refusal and closes the input on failure. On success the input stays open at the first record for
 * the frame reader.
 */
#include "decoder/container_reader.h"

#include <array>
#include <cstring>

#include "coding/entropy_common.h"
#include "decoder/decoder_globals.h"
#include "format/console.h"
#include "format/input_read_error.h"

namespace decoder {

namespace {

// The ContainerHeader fields from mode to extra_chunk_size.
constexpr std::uint32_t kFixedFieldsBytes = kHeaderExtraChunkDataOffset - kSignatureLength;
// Width of the little-endian data size that follows the extra chunk.
constexpr std::uint32_t kDataSizeBytes = 4;

bool read_exact(std::FILE* file, void* destination, std::size_t size) {
  return std::fread(destination, 1, size, file) == size;
}

}  // namespace

const char* parse_container_header(std::FILE* file, std::uint8_t& mode, WaveInfo& info) {
  // The fields up to extra_chunk_size, read at their header offsets.
  std::array<std::uint8_t, kHeaderExtraChunkDataOffset> head{};
  // Only the signature is read first, so a file shorter than the compared prefix is refused as not
  // a container, not as truncated.
  const std::size_t got = std::fread(head.data(), 1, kSignatureLength, file);
  if (got < kSignatureCompareLength || std::memcmp(head.data(), kSignature.data(), kSignatureCompareLength) != 0) {
    return kMessageNotKevro;
  }
  // A matching prefix followed by a short signature or short fixed fields counts as truncated.
  if (got < kSignatureLength || !read_exact(file, head.data() + kSignatureLength, kFixedFieldsBytes)) {
    return kMessageHeaderTruncated;
  }
  const std::uint8_t* p = head.data();
  mode = p[kHeaderModeOffset];
  info.riff_size = entropy_load_le32(p + kHeaderRiffSizeOffset);
  std::memcpy(info.fmt_head.data(), p + kHeaderFmtHeadOffset, kFmtHeadBytes);
  info.channels = entropy_load_le16(p + kHeaderChannelsOffset);
  info.sample_rate = entropy_load_le32(p + kHeaderSampleRateOffset);
  std::memcpy(info.rate_align.data(), p + kHeaderRateAlignOffset, kRateAlignBytes);
  info.bits_per_sample = entropy_load_le16(p + kHeaderBitsPerSampleOffset);
  // The bit count divided by 8, so 16 bits give 2 bytes.
  info.bytes_per_sample = static_cast<std::uint16_t>(info.bits_per_sample >> 3);
  info.extra_chunk_size = entropy_load_le32(p + kHeaderExtraChunkSizeOffset);

  if (mode != kModeNormal && mode != kModeFast) return kMessageUnknownMode;
  // The block decoder rebuilds two 16-bit channels and nothing else.
  if (info.channels != kRequiredChannels || info.bits_per_sample != kRequiredBitsPerSample) {
    return kMessageUnsupportedFormat;
  }
  // The size is checked against the capacity before the read, so the read cannot run past
  // extra_chunk_data.
  if (info.extra_chunk_size > kExtraChunkCapacity) return kMessageExtraChunkTooLarge;
  if (!read_exact(file, info.extra_chunk_data.data(), info.extra_chunk_size)) return kMessageHeaderTruncated;
  std::array<std::uint8_t, kDataSizeBytes> data_size{};
  if (!read_exact(file, data_size.data(), data_size.size())) return kMessageHeaderTruncated;
  info.data_size = entropy_load_le32(data_size.data());
  return nullptr;
}

RunStatus read_container_header() {
  input_file = std::fopen(input_path.c_str(), "rb");
  // From here on for the whole run, no line lands in the input.
  route_lines_around(input_file, -1);
  if (input_file == nullptr) {
    print_line(kMessageInputCannotOpen);
    return finish_run(kExitFailure);
  }
  const char* refusal = parse_container_header(input_file, coding_mode, wave_info);
  if (refusal == nullptr) return kCarryOn;
  // A read that failed is no verdict on the file: it is reported as one.
  print_line(input_read_failed(input_file) ? kMessageInputCannotRead : refusal);
  // The input is closed before finish_run, so a refused file is not left open.
  close_input();
  return finish_run(kExitFailure);
}

void close_input() {
  if (input_file != nullptr) {
    std::fclose(input_file);
    input_file = nullptr;
  }
}

}  // namespace decoder
