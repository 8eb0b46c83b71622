// Prediction synthesis, the inverse of the encoder's residuals, with the
// stereo restore folded in: the residuals of a group of blocks back into
// their first differences, x[i] = e[i] + trunc(P) with P from the samples
// rebuilt before it, each sample pair put out as PCM as soon as it is
// rebuilt (stereo_restore.h says why).
//
// Each block's two channels form one dependency chain, a sample at a time,
// so several blocks are rebuilt together and their chains run side by side
// in vector lanes: the SSE2 body (one block per 128-bit vector), or where
// the processor has AVX2 the AVX2 body (two blocks per 256-bit vector),
// chosen once at run time.
#pragma once

#include <cstdint>

#include "format/container_format.h"

namespace decoder {

// Blocks whose predictions are rebuilt together: enough independent chains
// to keep the processor busy while each waits for its last sample.
inline constexpr std::uint32_t kBlockGroup = 8;

// Distance between two channels of a group, in samples: one cache line more
// than a channel holds, so that the channels read side by side fall into
// different cache sets (a multiple of 4 KiB would put them all into one).
inline constexpr std::uint32_t kChannelStride = kMaxBlockSamples + 16;

// The bodies of synthesize_blocks, narrowest first: a sample at a time, the
// SSE2 one, the AVX2 one. All give the same bytes.
enum class SynthesisBody : std::uint8_t { kScalar, kSse2, kAvx2 };

// IN:  order, kPredictorOrderFast or kPredictorOrderNormal; chains, 1 to
//      kBlockGroup blocks; for block g: c[2g] and c[2g + 1], the side and mid
//      coefficient values (order each, lag 1 first), the channels x[2g] and
//      x[2g + 1] at channels + k * kChannelStride holding the side and mid
//      residuals e of n[g] samples, and out[g] with room for 4 n[g] bytes;
//      body, at most fastest_synthesis_body() (the decoder passes that one,
//      tests each in turn)
// OUT: out[g] holds what restore_stereo_block makes of the block's first
//      differences, x[i] = e[i] for i < order and e[i] +
//      trunc(predict_sample(c[k], order, x[k], i)) modulo 2^32 after, in
//      increasing i; the channels are used as scratch
void synthesize_blocks(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                       const std::uint32_t* n, std::uint8_t* const* out, SynthesisBody body);

// The widest body this build has and the processor runs, asked on the first
// call and kept for the run; every narrower body runs as well.
SynthesisBody fastest_synthesis_body();

}  // namespace decoder
