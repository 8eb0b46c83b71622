// The AVX2 body of the block synthesis: two blocks per 256-bit vector, lanes
// side a, mid a, side b, mid b, and up to four vectors, all eight blocks of
// a group, a pass. Both blocks' pairs are put out at once from one 128-bit
// vector, with the arithmetic of put_pair.
//
// This is the only file built for AVX2, and it runs only on processors that
// have it. So it calls nothing compiled from a shared header but intrinsics
// and prediction_sum on __m256d, which no other file instantiates: an
// out-of-line copy of any other inline function built here could be the one
// the linker keeps for the whole program, and would then run AVX2 code on a
// processor without it. Everything else it needs it defines itself, in its
// anonymous namespace. The test decoder_avx2_symbols fails when the object
// defines any symbol the linker sees besides synthesize_avx2.
#include <immintrin.h>

#include <cstring>

#include "decoder/block_synthesis.h"
#include "decoder/block_synthesis_bodies.h"
#include "format/prediction.h"

namespace decoder {

namespace {

// Two blocks: the four coefficient sets of prediction_sum, the channels,
// which lie kChannelStride apart so that one pointer reaches all four, and
// where the restore of each block stands.
struct WideChain {
  __m256d minus_c1;
  __m256d c[kPredictorOrderNormal];  // c[j] holds c_(j+1); c[0] unused
  std::int32_t* x;
  std::uint8_t* out[2];
  __m128i sums;  // running sums S a, M a, S b, M b
};

__m128i load_quad(const WideChain& w, std::uint32_t i) {
  const std::int32_t* x = w.x + i;
  const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(x[0]), _mm_cvtsi32_si128(x[kChannelStride]));
  const __m128i b =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(x[2 * kChannelStride]), _mm_cvtsi32_si128(x[3 * kChannelStride]));
  return _mm_unpacklo_epi64(a, b);
}

void store_quad(const WideChain& w, std::uint32_t i, __m128i v) {
  std::int32_t* x = w.x + i;
  x[0] = _mm_cvtsi128_si32(v);
  x[kChannelStride] = _mm_extract_epi32(v, 1);
  x[2 * kChannelStride] = _mm_extract_epi32(v, 2);
  x[3 * kChannelStride] = _mm_extract_epi32(v, 3);
}

// x86 stores little-endian.
void store_le32(std::uint8_t* out, std::uint32_t v) { std::memcpy(out, &v, sizeof v); }

// put_pair for both blocks of a vector at once.
void put_quad(WideChain& w, __m128i v) {
  const __m128i sums = _mm_add_epi32(w.sums, v);
  w.sums = sums;
  // trunc(S / 2) in the side lanes: add 1 to a negative S, then halve.
  const __m128i half = _mm_srai_epi32(_mm_add_epi32(sums, _mm_srli_epi32(sums, 31)), 1);
  const __m128i sr = _mm_sub_epi32(sums, _mm_slli_epi64(half, 32));  // S, R = M - trunc(S / 2)
  const __m128i lr = _mm_add_epi32(sr, _mm_srli_epi64(sr, 32));       // L = R + S, R
  // The low 16 bits of L a, R a, L b, R b.
  const __m128i packed = _mm_shuffle_epi8(lr, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
  store_le32(w.out[0], static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)));
  store_le32(w.out[1], static_cast<std::uint32_t>(_mm_extract_epi32(packed, 1)));
  w.out[0] += kSamplePairBytes;
  w.out[1] += kSamplePairBytes;
}

std::uint32_t smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

// Samples between two moves of the order-8 history window.
constexpr std::uint32_t kHistoryChunk = 64;
// Vectors of one pass: all kBlockGroup blocks.
constexpr std::uint32_t kVectorsPerPass = kBlockGroup / 2;

// IN:  c, o of 2 kVectors blocks; x, their 4 kVectors channels, one every
//      kChannelStride; order
// OUT: the vectors ready for the loop
template <std::uint32_t kVectors>
void wide_chains(WideChain* w, std::uint32_t order, const double* const* c, std::int32_t* x, const StereoRestore* o) {
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    const double* const* cv = c + 4 * v;
    w[v].minus_c1 = _mm256_setr_pd(-cv[0][0], -cv[1][0], -cv[2][0], -cv[3][0]);
    for (std::uint32_t j = 1; j < order; ++j) w[v].c[j] = _mm256_setr_pd(cv[0][j], cv[1][j], cv[2][j], cv[3][j]);
    w[v].x = x + 4 * v * kChannelStride;
    w[v].out[0] = o[2 * v].out;
    w[v].out[1] = o[2 * v + 1].out;
    w[v].sums = _mm_setr_epi32(static_cast<int>(o[2 * v].s), static_cast<int>(o[2 * v].m),
                               static_cast<int>(o[2 * v + 1].s), static_cast<int>(o[2 * v + 1].m));
  }
}

template <std::uint32_t kVectors>
void wide_finish(const WideChain* w, StereoRestore* o) {
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    o[2 * v].s = static_cast<std::uint32_t>(_mm_cvtsi128_si32(w[v].sums));
    o[2 * v].m = static_cast<std::uint32_t>(_mm_extract_epi32(w[v].sums, 1));
    o[2 * v].out = w[v].out[0];
    o[2 * v + 1].s = static_cast<std::uint32_t>(_mm_extract_epi32(w[v].sums, 2));
    o[2 * v + 1].m = static_cast<std::uint32_t>(_mm_extract_epi32(w[v].sums, 3));
    o[2 * v + 1].out = w[v].out[1];
  }
}

// The order-8 loop for 2 kVectors blocks, as synthesize_order8 of the SSE2
// body with four lanes to a vector.
template <std::uint32_t kVectors>
void wide_order8(const double* const* c, std::int32_t* x, std::uint32_t begin, std::uint32_t end, StereoRestore* o) {
  constexpr std::uint32_t kOrder = kPredictorOrderNormal;
  WideChain w[kVectors];
  wide_chains<kVectors>(w, kOrder, c, x, o);
  __m256d hist[kVectors][kOrder + kHistoryChunk];
  __m256d last[kVectors];
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    for (std::uint32_t l = 0; l < kOrder; ++l) hist[v][l] = _mm256_cvtepi32_pd(load_quad(w[v], begin - kOrder + l));
    last[v] = hist[v][kOrder - 1];
  }
  for (std::uint32_t base = begin; base < end;) {
    const std::uint32_t count = smaller(end - base, kHistoryChunk);
    for (std::uint32_t j = 0; j < count; ++j) {
#pragma GCC unroll 4
      for (std::uint32_t v = 0; v < kVectors; ++v) {
        const __m256d* h = hist[v] + kOrder + j;
        const __m256d newest = last[v];
        const auto lag = [h, newest](std::uint32_t j) { return j == 1 ? newest : *(h - j); };
        const __m256d p = prediction_sum<kOrder>(w[v].minus_c1, w[v].c, lag);
        const __m128i xv = _mm_add_epi32(load_quad(w[v], base + j), _mm256_cvttpd_epi32(p));
        last[v] = _mm256_cvtepi32_pd(xv);
        hist[v][kOrder + j] = last[v];
        put_quad(w[v], xv);
      }
    }
    for (std::uint32_t v = 0; v < kVectors; ++v) {
      for (std::uint32_t l = 0; l < kOrder; ++l) hist[v][l] = hist[v][count + l];
    }
    base += count;
  }
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    for (std::uint32_t l = 0; l < kOrder; ++l) store_quad(w[v], end - kOrder + l, _mm256_cvttpd_epi32(hist[v][l]));
  }
  wide_finish<kVectors>(w, o);
}

// The order-2 loop for 2 kVectors blocks.
template <std::uint32_t kVectors>
void wide_order2(const double* const* c, std::int32_t* x, std::uint32_t begin, std::uint32_t end, StereoRestore* o) {
  constexpr std::uint32_t kOrder = kPredictorOrderFast;
  WideChain w[kVectors];
  wide_chains<kVectors>(w, kOrder, c, x, o);
  __m256d x1[kVectors];
  __m256d x2[kVectors];
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    x1[v] = _mm256_cvtepi32_pd(load_quad(w[v], begin - 1));
    x2[v] = _mm256_cvtepi32_pd(load_quad(w[v], begin - 2));
  }
  for (std::uint32_t i = begin; i < end; ++i) {
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < kVectors; ++v) {
      const auto lag = [&, v](std::uint32_t j) { return j == 1 ? x1[v] : x2[v]; };
      const __m256d p = prediction_sum<kOrder>(w[v].minus_c1, w[v].c, lag);
      const __m128i xv = _mm_add_epi32(load_quad(w[v], i), _mm256_cvttpd_epi32(p));
      x2[v] = x1[v];
      x1[v] = _mm256_cvtepi32_pd(xv);
      put_quad(w[v], xv);
    }
  }
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    store_quad(w[v], end - 2, _mm256_cvttpd_epi32(x2[v]));
    store_quad(w[v], end - 1, _mm256_cvttpd_epi32(x1[v]));
  }
  wide_finish<kVectors>(w, o);
}

template <std::uint32_t kVectors>
void wide_pass(std::uint32_t order, const double* const* c, std::int32_t* x, std::uint32_t end, StereoRestore* o) {
  if (order == kPredictorOrderFast) {
    wide_order2<kVectors>(c, x, order, end, o);
  } else {
    wide_order8<kVectors>(c, x, order, end, o);
  }
}

}  // namespace

void synthesize_avx2(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                     StereoRestore* runs, std::uint32_t end) {
  switch (chains / 2) {
    case 1:
      wide_pass<1>(order, c, channels, end, runs);
      break;
    case 2:
      wide_pass<2>(order, c, channels, end, runs);
      break;
    case 3:
      wide_pass<3>(order, c, channels, end, runs);
      break;
    default:
      wide_pass<kVectorsPerPass>(order, c, channels, end, runs);
      break;
  }
}

}  // namespace decoder
