/*
 * Builds the .kevro container header from the WAVE fields and the mode byte, as little-endian
 * fields at fixed offsets, and writes it first into a newly created output, before any frame
 * record.
 */
#include "encoder/container_writer.h"

#include <array>
#include <cstring>

#include "coding/entropy_common.h"
#include "encoder/encoder_globals.h"
#include "format/output_file.h"

namespace encoder {

std::uint32_t build_container_header(const WaveInfo& info, std::uint8_t mode,
                                     std::span<std::uint8_t, kContainerHeaderMaxBytes> out) {
  std::uint8_t* p = out.data();
  std::memcpy(p, kSignature.data(), kSignatureLength);
  p[kHeaderModeOffset] = mode;
  entropy_store_le32(p + kHeaderRiffSizeOffset, info.riff_size);
  std::memcpy(p + kHeaderFmtHeadOffset, info.fmt_head.data(), kFmtHeadBytes);
  entropy_store_le16(p + kHeaderChannelsOffset, info.channels);
  entropy_store_le32(p + kHeaderSampleRateOffset, info.sample_rate);
  std::memcpy(p + kHeaderRateAlignOffset, info.rate_align.data(), kRateAlignBytes);
  entropy_store_le16(p + kHeaderBitsPerSampleOffset, info.bits_per_sample);
  // An extra chunk larger than kExtraChunkCapacity is stored with size 0 and no data, so the copy
  // below stays within the buffer's capacity.
  const std::uint32_t extra_size = info.extra_chunk_size <= kExtraChunkCapacity ? info.extra_chunk_size : 0;
  entropy_store_le32(p + kHeaderExtraChunkSizeOffset, extra_size);
  std::memcpy(p + kHeaderExtraChunkDataOffset, info.extra_chunk_data.data(), extra_size);
  // data_size follows the extra data, so its offset moves with extra_size: with 10 extra bytes it
  // sits 10 bytes later.
  entropy_store_le32(p + kHeaderExtraChunkDataOffset + extra_size, info.data_size);
  return kContainerHeaderBaseBytes + extra_size;
}

RunStatus write_container_header() {
  const RunStatus created = create_output(output, input_file, output_path);
  // If the output cannot be created, no header bytes are built or written.
  if (created.finished) return created;
  std::array<std::uint8_t, kContainerHeaderMaxBytes> header;
  const std::uint32_t size = build_container_header(wave_info, fast_mode, header);
  return write_output(output, header.data(), size);
}

}  // namespace encoder
