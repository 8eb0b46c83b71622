#include "decoder/block_synthesis.h"

#include <algorithm>
#include <array>

#include "decoder/block_synthesis_bodies.h"
#include "decoder/stereo_restore.h"
#include "format/prediction.h"

namespace decoder {

namespace {

// x[i] = e[i] + trunc(P) from the already rebuilt samples through
// predict_sample itself; i >= order.
void synthesize_sample(const double* c, std::uint32_t order, std::int32_t* x, std::uint32_t i) {
  const auto t = static_cast<std::uint32_t>(trunc_prediction(predict_sample(c, order, x, i)));
  x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) + t);
}

}  // namespace

SynthesisBody fastest_synthesis_body() {
#if defined(KEVRO_VECTOR_BODIES)
  static const SynthesisBody body = __builtin_cpu_supports("avx2") ? SynthesisBody::kAvx2 : SynthesisBody::kSse2;
  return body;
#else
  return SynthesisBody::kScalar;
#endif
}

void synthesize_blocks(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                       const std::uint32_t* n, std::uint8_t* const* out, SynthesisBody body) {
  std::array<StereoRestore, kBlockGroup> runs{};
  for (std::uint32_t g = 0; g < chains; ++g) {
    runs[g].out = out[g];
    // The first `order` samples pass unpredicted: x = e.
    const std::int32_t* side = channels + 2 * g * kChannelStride;
    const std::int32_t* mid = side + kChannelStride;
    for (std::uint32_t i = 0; i < std::min(order, n[g]); ++i) {
      put_pair(runs[g], static_cast<std::uint32_t>(side[i]), static_cast<std::uint32_t>(mid[i]));
    }
  }
  std::uint32_t done = order;
#if defined(KEVRO_VECTOR_BODIES)
  // The vector bodies take every block up to the shortest one's length:
  // pairs of blocks in the AVX2 body, what is left in the SSE2 body.
  const std::uint32_t common = *std::min_element(n, n + chains);
  if (body != SynthesisBody::kScalar && common > order) {
    const std::uint32_t paired = body == SynthesisBody::kAvx2 ? chains / 2 * 2 : 0;
    if (paired != 0) synthesize_avx2(order, paired, c, channels, runs.data(), common);
    if (paired != chains) {
      synthesize_sse2(order, chains - paired, c + 2 * paired, channels + 2 * paired * kChannelStride,
                      runs.data() + paired, common);
    }
    done = common;
  }
#else
  (void)body;
#endif
  // Whatever a block has beyond that (in the scalar body, all of it), a
  // sample at a time.
  for (std::uint32_t g = 0; g < chains; ++g) {
    std::int32_t* side = channels + 2 * g * kChannelStride;
    std::int32_t* mid = side + kChannelStride;
    for (std::uint32_t i = done; i < n[g]; ++i) {
      synthesize_sample(c[2 * g], order, side, i);
      synthesize_sample(c[2 * g + 1], order, mid, i);
      put_pair(runs[g], static_cast<std::uint32_t>(side[i]), static_cast<std::uint32_t>(mid[i]));
    }
  }
}

}  // namespace decoder
