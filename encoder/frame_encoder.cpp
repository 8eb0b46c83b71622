#include "encoder/frame_encoder.h"

#include <xxhash.h>

#include <array>
#include <bit>
#include <cstring>

#include "coding/entropy_common.h"
#include "encoder/channel_coder.h"
#include "format/container_format.h"
#include "encoder/encoder_globals.h"

namespace encoder {

// The block copy takes the data chunk's little-endian samples as they are.
static_assert(std::endian::native == std::endian::little);

void encode_block(const std::int16_t* block, std::uint32_t count, std::uint32_t slot) {
  const std::uint32_t n = count / wave_info.channels;
  FrameWorkspace& work = *work_areas[slot];
  std::array<std::int32_t, kMaxBlockSamples>& side = work.side;
  std::array<std::int32_t, kMaxBlockSamples>& mid = work.mid;
  // S = L - R and M = R + trunc(S / 2) (C++ division truncates), passed on
  // as first differences. Each difference recomputes the pair before it, so
  // the loop carries nothing from one sample to the next and vectorises
  // (with a size_t index: a wrapping u32 2 * k would keep it scalar).
  if (n > 0) {
    const std::int32_t s = block[0] - block[1];
    side[0] = s;
    mid[0] = block[1] + s / 2;
  }
  for (std::size_t k = 1; k < n; ++k) {
    const std::int32_t left = block[2 * k];
    const std::int32_t right = block[2 * k + 1];
    const std::int32_t left_before = block[2 * k - 2];
    const std::int32_t right_before = block[2 * k - 1];
    const std::int32_t s = left - right;
    const std::int32_t s_before = left_before - right_before;
    side[k] = s - s_before;
    mid[k] = (right + s / 2) - (right_before + s_before / 2);
  }
  encode_channel(side.data(), n, slot);
  encode_channel(mid.data(), n, slot);
}

void encode_frame(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t slot) {
  std::uint8_t* const out = out_buffers[slot];
  const XXH64_hash_t hash = XXH3_64bits(pcm, bytes);
  entropy_store_le32(out + out_lengths[slot], static_cast<std::uint32_t>(hash));
  out_lengths[slot] += kFrameChecksumBytes;

  const BlockTable blocks = build_block_table(bytes, block_bytes_for_mode(fast_mode));
  std::array<std::int16_t, kMaxBlockBytesFast / sizeof(std::int16_t)>& block_copy = work_areas[slot]->block_copy;
  std::uint32_t offset = 0;
  for (std::uint32_t b = 0; b < blocks.count; ++b) {
    const std::uint32_t count = blocks.sizes[b] / wave_info.bytes_per_sample;
    const std::uint32_t copy_bytes = count * static_cast<std::uint32_t>(sizeof(std::int16_t));
    std::memcpy(block_copy.data(), pcm + offset, copy_bytes);
    offset += copy_bytes;
    encode_block(block_copy.data(), count, slot);
  }
  entropy_store_le32(out, out_lengths[slot]);
}

}  // namespace encoder
