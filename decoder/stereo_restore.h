// The stereo restore, the last step of the block decoder: a block's rebuilt
// side and mid first differences back into interleaved 16-bit stereo PCM.
//
// At run time the restore is folded into the prediction synthesis
// (block_synthesis.h): each sample pair is put out the moment it is
// rebuilt, in the idle time of the synthesis's dependency chain, while a
// pass of its own over the rebuilt samples would cost time of its own. The
// scalar path and the SSE2 body put every pair out through put_pair below;
// the AVX2 body does the same for two blocks at once in one 128-bit vector.
// restore_stereo_block is the whole-block form, and the tests hold every
// path of the synthesis to it.
#pragma once

#include <cstdint>

#include "coding/entropy_common.h"
#include "format/container_format.h"

namespace decoder {

// Where the restore of one block stands: the running sums of its side and
// mid so far, and where its next sample pair goes.
struct StereoRestore {
  std::uint32_t s = 0;
  std::uint32_t m = 0;
  std::uint8_t* out = nullptr;
};

// IN:  side and mid, the block's next first differences
// OUT: R = M - trunc(S / 2) and L = R + S of the new running sums written
//      at run.out as the next little-endian 16-bit pair (left, right; low
//      16 bits of each); run advanced
inline void put_pair(StereoRestore& run, std::uint32_t side, std::uint32_t mid) {
  run.s += side;
  run.m += mid;
  const auto half = static_cast<std::uint32_t>(static_cast<std::int32_t>(run.s) / 2);  // toward zero
  const std::uint32_t right = run.m - half;
  const std::uint32_t left = right + run.s;
  entropy_store_le32(run.out, (left & 0xFFFFu) | (right << 16));  // left first, then right
  run.out += kSamplePairBytes;
}

// IN:  side and mid, n rebuilt first differences each
// OUT: the running sums undone, R = M - trunc(S / 2) and L = R + S, written
//      as n little-endian 16-bit pairs (left, right; each value's low 16 bits)
//      at out_buffers[slot] + out_lengths[slot]; out_lengths[slot] += 4n
void restore_stereo_block(const std::int32_t* side, const std::int32_t* mid, std::uint32_t n, std::uint32_t slot);

}  // namespace decoder
