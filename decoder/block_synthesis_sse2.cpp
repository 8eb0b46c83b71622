// The SSE2 body of the block synthesis: one block per 128-bit vector, lane 0
// its side channel, lane 1 its mid channel, and up to four blocks a pass so
// that four independent chains are in flight. Each pair is put out through
// put_pair as soon as it is rebuilt.
#include <emmintrin.h>

#include <algorithm>

#include "decoder/block_synthesis.h"
#include "decoder/block_synthesis_bodies.h"
#include "decoder/stereo_restore.h"
#include "format/prediction.h"

namespace decoder {

namespace {

// The coefficients of one chain, lane 0 side, lane 1 mid: -c_1, then c_(j+1)
// at j (c[0] unused), as prediction_sum takes them.
struct ChainCoefficients {
  __m128d minus_c1;
  __m128d c[kPredictorOrderNormal];
};

ChainCoefficients chain_coefficients(const double* side, const double* mid, std::uint32_t order) {
  ChainCoefficients k{};
  k.minus_c1 = _mm_set_pd(-mid[0], -side[0]);
  for (std::uint32_t j = 1; j < order; ++j) k.c[j] = _mm_set_pd(mid[j], side[j]);
  return k;
}

__m128i load_pair(const std::int32_t* side, const std::int32_t* mid, std::uint32_t i) {
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(side[i]), _mm_cvtsi32_si128(mid[i]));
}

void store_pair(std::int32_t* side, std::int32_t* mid, std::uint32_t i, __m128i v) {
  side[i] = _mm_cvtsi128_si32(v);
  mid[i] = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
}

void put_lanes(StereoRestore& run, __m128i v) {
  put_pair(run, static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)),
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4))));
}

// Samples between two moves of the order-8 history window. Small, so that
// the window costs a fresh worker thread few stack pages.
constexpr std::uint32_t kHistoryChunk = 64;
// Blocks of one pass.
constexpr std::uint32_t kChainsPerPass = 4;

// IN:  chain, the chains' coefficients; channel, side and mid of each chain,
//      with x[begin - 8 .. begin) rebuilt and the residuals from begin on;
//      8 <= begin < end <= every chain's n; output, each chain's restore
// OUT: samples begin .. end - 1 rebuilt and put out in every chain; of the
//      rebuilt differences only x[end - 8 .. end) are stored back
template <std::uint32_t kChains>
void synthesize_order8(const ChainCoefficients* chain, std::int32_t* const* channel, std::uint32_t begin,
                       std::uint32_t end, StereoRestore* output) {
  constexpr std::uint32_t kOrder = kPredictorOrderNormal;
  // Local copies: the PCM stores could alias anything behind a pointer,
  // which would reload every one of these each sample.
  ChainCoefficients k[kChains];
  std::int32_t* x[2 * kChains];
  StereoRestore o[kChains];
  for (std::uint32_t g = 0; g < kChains; ++g) {
    k[g] = chain[g];
    x[2 * g] = channel[2 * g];
    x[2 * g + 1] = channel[2 * g + 1];
    o[g] = output[g];
  }
  // hist[g][kOrder + j] holds the samples at chunk position j as doubles,
  // hist[g][0 .. kOrder) the kOrder samples before the chunk; the newest
  // sample also stays in last[g], off the path through memory.
  __m128d hist[kChains][kOrder + kHistoryChunk];
  __m128d last[kChains];
  for (std::uint32_t g = 0; g < kChains; ++g) {
    for (std::uint32_t l = 0; l < kOrder; ++l) {
      hist[g][l] = _mm_cvtepi32_pd(load_pair(x[2 * g], x[2 * g + 1], begin - kOrder + l));
    }
    last[g] = hist[g][kOrder - 1];
  }
  for (std::uint32_t base = begin; base < end;) {
    const std::uint32_t count = std::min(end - base, kHistoryChunk);
    for (std::uint32_t j = 0; j < count; ++j) {
#pragma GCC unroll 4
      for (std::uint32_t g = 0; g < kChains; ++g) {
        const __m128d* h = hist[g] + kOrder + j;
        const __m128d newest = last[g];
        const auto lag = [h, newest](std::uint32_t j) { return j == 1 ? newest : *(h - j); };
        const __m128d p = prediction_sum<kOrder>(k[g].minus_c1, k[g].c, lag);
        // cvttpd2dq gives -2^31 for a NaN, an infinity and every value out
        // of range, as the truncation rule asks.
        const __m128i v = _mm_add_epi32(load_pair(x[2 * g], x[2 * g + 1], base + j), _mm_cvttpd_epi32(p));
        last[g] = _mm_cvtepi32_pd(v);
        hist[g][kOrder + j] = last[g];
        put_lanes(o[g], v);
      }
    }
    for (std::uint32_t g = 0; g < kChains; ++g) {
      for (std::uint32_t l = 0; l < kOrder; ++l) hist[g][l] = hist[g][count + l];
    }
    base += count;
  }
  // The samples a longer block's remainder is predicted from; the doubles
  // hold integers, so the conversion back is exact.
  for (std::uint32_t g = 0; g < kChains; ++g) {
    for (std::uint32_t l = 0; l < kOrder; ++l) {
      store_pair(x[2 * g], x[2 * g + 1], end - kOrder + l, _mm_cvttpd_epi32(hist[g][l]));
    }
    output[g] = o[g];
  }
}

// The order-2 form: the two samples before each one stay in registers.
template <std::uint32_t kChains>
void synthesize_order2(const ChainCoefficients* chain, std::int32_t* const* channel, std::uint32_t begin,
                       std::uint32_t end, StereoRestore* output) {
  constexpr std::uint32_t kOrder = kPredictorOrderFast;
  ChainCoefficients k[kChains];
  std::int32_t* x[2 * kChains];
  StereoRestore o[kChains];
  for (std::uint32_t g = 0; g < kChains; ++g) {
    k[g] = chain[g];
    x[2 * g] = channel[2 * g];
    x[2 * g + 1] = channel[2 * g + 1];
    o[g] = output[g];
  }
  __m128d x1[kChains];
  __m128d x2[kChains];
  for (std::uint32_t g = 0; g < kChains; ++g) {
    x1[g] = _mm_cvtepi32_pd(load_pair(x[2 * g], x[2 * g + 1], begin - 1));
    x2[g] = _mm_cvtepi32_pd(load_pair(x[2 * g], x[2 * g + 1], begin - 2));
  }
  for (std::uint32_t i = begin; i < end; ++i) {
#pragma GCC unroll 4
    for (std::uint32_t g = 0; g < kChains; ++g) {
      const auto lag = [&, g](std::uint32_t j) { return j == 1 ? x1[g] : x2[g]; };
      const __m128d p = prediction_sum<kOrder>(k[g].minus_c1, k[g].c, lag);
      const __m128i v = _mm_add_epi32(load_pair(x[2 * g], x[2 * g + 1], i), _mm_cvttpd_epi32(p));
      x2[g] = x1[g];
      x1[g] = _mm_cvtepi32_pd(v);
      put_lanes(o[g], v);
    }
  }
  for (std::uint32_t g = 0; g < kChains; ++g) {
    store_pair(x[2 * g], x[2 * g + 1], end - 2, _mm_cvttpd_epi32(x2[g]));
    store_pair(x[2 * g], x[2 * g + 1], end - 1, _mm_cvttpd_epi32(x1[g]));
    output[g] = o[g];
  }
}

template <std::uint32_t kChains>
void synthesize_pass(std::uint32_t order, const ChainCoefficients* k, std::int32_t* const* x, std::uint32_t end,
                     StereoRestore* o) {
  if (order == kPredictorOrderFast) {
    synthesize_order2<kChains>(k, x, order, end, o);
  } else {
    synthesize_order8<kChains>(k, x, order, end, o);
  }
}

}  // namespace

void synthesize_sse2(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                     StereoRestore* runs, std::uint32_t end) {
  for (std::uint32_t g = 0; g < chains;) {
    const std::uint32_t take = std::min(chains - g, kChainsPerPass);
    ChainCoefficients k[kChainsPerPass];
    std::int32_t* x[2 * kChainsPerPass];
    for (std::uint32_t b = 0; b < take; ++b) {
      k[b] = chain_coefficients(c[2 * (g + b)], c[2 * (g + b) + 1], order);
      x[2 * b] = channels + 2 * (g + b) * kChannelStride;
      x[2 * b + 1] = x[2 * b] + kChannelStride;
    }
    StereoRestore* o = runs + g;
    switch (take) {
      case 1:
        synthesize_pass<1>(order, k, x, end, o);
        break;
      case 2:
        synthesize_pass<2>(order, k, x, end, o);
        break;
      case 3:
        synthesize_pass<3>(order, k, x, end, o);
        break;
      default:
        synthesize_pass<kChainsPerPass>(order, k, x, end, o);
        break;
    }
    g += take;
  }
}

}  // namespace decoder
