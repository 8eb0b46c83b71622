// The vector bodies of synthesize_blocks, each in a file of its own built
// for its instruction set: block_synthesis_sse2.cpp for SSE2 (the x86-64
// baseline) and block_synthesis_avx2.cpp, the only file built for AVX2 and
// called only once the processor has been asked. Both are built on x86-64
// only, where the build defines KEVRO_VECTOR_BODIES.
#pragma once

#include <cstdint>

#include "decoder/stereo_restore.h"

namespace decoder {

// IN:  order, c and channels as for synthesize_blocks, for chains blocks (1
//      to kBlockGroup); runs[g], where block g's restore stands after its
//      first `order` pairs; end, order < end <= every block's n
// OUT: samples order .. end - 1 rebuilt and put out in every block, each
//      with exactly the operations of predict_sample and trunc_prediction,
//      and runs advanced; of the rebuilt differences only x[end - order ..
//      end) are stored back, for the scalar path to go on from
void synthesize_sse2(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                     StereoRestore* runs, std::uint32_t end);

// The same for an even number of chains (2 to kBlockGroup); only where
// fastest_synthesis_body is kAvx2.
void synthesize_avx2(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                     StereoRestore* runs, std::uint32_t end);

}  // namespace decoder
