#include "decoder/block_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// A second body of the synthesis for processors with AVX2, selected at run
// time; it performs the same IEEE operations, so the results are identical.
#define KEVRO_WIDE_SYNTHESIS 1
#define KEVRO_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#include "coding/entropy_common.h"
#include "coding/half16.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "decoder/decoder_globals.h"
#include "format/container_format.h"
#include "format/prediction.h"

namespace {

constexpr std::uint32_t kPlaneBase = 256;  // v = high * 256 + low
constexpr std::uint32_t kChannelsPerBlock = 2;

using Coefficients = std::array<double, kPredictorOrderNormal>;

// True when `count` more bytes from pos lie inside the record.
bool fits(std::span<const std::uint8_t> record, std::uint32_t pos, std::uint64_t count) {
  return pos <= record.size() && count <= record.size() - pos;
}

// The inverse of the zigzag mapping: 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2.
std::int32_t unzigzag(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (0u - (v & 1u))); }

// The PCM of one block as its first differences come: the running sums of
// side and mid, and where the next sample pair goes.
struct StereoOutput {
  std::uint32_t s = 0;
  std::uint32_t m = 0;
  std::uint8_t* out = nullptr;
};

// IN:  side and mid, the next first differences
// OUT: R = M - trunc(S / 2) and L = R + S of the new running sums written
//      as the next little-endian 16-bit pair (low 16 bits of each)
inline void put_pair(StereoOutput& o, std::uint32_t side, std::uint32_t mid) {
  o.s += side;
  o.m += mid;
  const auto half = static_cast<std::uint32_t>(static_cast<std::int32_t>(o.s) / 2);  // toward zero
  const std::uint32_t right = o.m - half;
  const std::uint32_t left = right + o.s;
  entropy_store_le32(o.out, (left & 0xFFFFu) | (right << 16));  // left first, then right
  o.out += kSamplePairBytes;
}

bool read_stream(StreamCoder coder, std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                 std::uint32_t& record_pos) {
  return coder == StreamCoder::kTans ? read_tans_stream(destination, n, record, record_pos)
                                     : read_huffman_stream(destination, n, record, record_pos);
}

// Reads the size field of a StreamRecord and, for size 0, the n raw bytes.
// IN:  destination (n bytes); record; record_pos at the size field
// OUT: false when the record ends too early; else true, with size and
//      record_pos past the size field, and for size 0 the plane in
//      destination and record_pos past it
bool read_stream_head(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                      std::uint32_t& record_pos, std::uint32_t& size) {
  if (!fits(record, record_pos, kStreamSizeBytes)) return false;
  size = entropy_load_le32(record.data() + record_pos);
  record_pos += kStreamSizeBytes;
  const std::uint64_t payload = size == kStreamSizeRaw ? n : size;
  if (!fits(record, record_pos, payload)) return false;
  if (size == kStreamSizeRaw) {
    std::memcpy(destination, record.data() + record_pos, n);
    record_pos += n;
  }
  return true;
}

// IN:  record; n; order; record_pos at a ChannelRecord; c with room for
//      kPredictorOrderNormal values, e for n; high and low, scratch planes
//      of n bytes
// OUT: true with the coefficient values in c[0 .. order), the residuals in
//      e[0 .. n) and record_pos past the record; false when damaged
bool read_channel_record(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t order,
                         std::uint32_t& record_pos, double* c, std::int32_t* e, std::uint8_t* high,
                         std::uint8_t* low) {
  // Entry 0 is made from 0.0 like every coefficient array; the record
  // overwrites the first `order` entries.
  std::array<Half16, kPredictorOrderNormal> h{};
  half_init_from_float(h[0], 0.0f);
  if (!fits(record, record_pos, std::uint64_t{kCoefficientBytes} * order + kTagBytes)) return false;
  for (std::uint32_t j = 0; j < order; ++j) {
    h[j].bits = entropy_load_le16(record.data() + record_pos + kCoefficientBytes * j);
  }
  record_pos += kCoefficientBytes * order;
  for (std::uint32_t j = 0; j < order; ++j) c[j] = static_cast<double>(half_to_float(h[j]));
  const std::uint8_t tag = record[record_pos];
  record_pos += kTagBytes;

  if (tag < kTagTwoPlaneFirst) {
    if (!read_stream(choose_stream_coder(coding_mode, tag, StreamPlane::kLow), low, n, record, record_pos)) {
      return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) e[i] = unzigzag(low[i]);
    return true;
  }

  const std::uint8_t* escapes = nullptr;
  std::uint32_t escape_count = 0;
  if (tag_has_escapes(tag)) {
    if (!fits(record, record_pos, kEscapeCountBytes)) return false;
    escape_count = entropy_load_le16(record.data() + record_pos);
    record_pos += kEscapeCountBytes;
    if (!fits(record, record_pos, std::uint64_t{kEscapeEntryBytes} * escape_count)) return false;
    // Read in place: the list was bounded against the record just now.
    escapes = record.data() + record_pos;
    record_pos += kEscapeEntryBytes * escape_count;
  }
  if (!read_stream(choose_stream_coder(coding_mode, tag, StreamPlane::kHigh), high, n, record, record_pos) ||
      !read_stream(choose_stream_coder(coding_mode, tag, StreamPlane::kLow), low, n, record, record_pos)) {
    return false;
  }
  if (escapes == nullptr) {
    // Without escapes 0xFFFF is an ordinary value.
    for (std::uint32_t i = 0; i < n; ++i) e[i] = unzigzag(high[i] * kPlaneBase + low[i]);
    return true;
  }
  // The k-th marker, in sample order, takes the k-th escape.
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t v = high[i] * kPlaneBase + low[i];
    if (v == kEscapeMarker) {
      if (k == escape_count) return false;
      v = entropy_load_le32(escapes + kEscapeEntryBytes * k) + kEscapeMarker;  // modulo 2^32
      ++k;
    }
    e[i] = unzigzag(v);
  }
  return true;
}

// x[i] = e[i] + trunc(P) from the already rebuilt samples, a sample at a
// time through predict_sample itself.
void synthesize_scalar(const double* c, std::uint32_t order, std::int32_t* x, std::uint32_t begin,
                       std::uint32_t end) {
  for (std::uint32_t i = begin; i < end; ++i) {
    const auto t = static_cast<std::uint32_t>(trunc_prediction(predict_sample(c, order, x, i)));
    x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) + t);
  }
}

#if defined(__SSE2__)
// A chain is one block: lane 0 its side channel, lane 1 its mid channel.
// Each lane forms P with exactly the operations of predict_sample: the
// same products, the same grouping of Q, the same final subtraction.
struct ChainCoefficients {
  __m128d minus_c1;
  __m128d c[kPredictorOrderNormal];  // c[j] holds c_(j+1); c[0] unused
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

void put_lanes(StereoOutput& o, __m128i v) {
  put_pair(o, static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)),
           static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4))));
}

// Samples between two moves of the order-8 history window.
// Small, so that the window costs a fresh worker thread few stack pages.
constexpr std::uint32_t kHistoryChunk = 64;
// Blocks of one pass of the 128-bit body.
constexpr std::uint32_t kNarrowChains = 4;

// IN:  k, the chains' coefficients; x, side and mid of each chain, with
//      x[begin - 8 .. begin) rebuilt and the residuals from begin on; begin
//      >= 8; end <= every chain's n; o, each chain's output
// OUT: samples begin .. end - 1 rebuilt and put out in every chain; of the
//      rebuilt differences only x[end - 8 .. end) are stored back
template <std::uint32_t kChains>
void synthesize_order8(const ChainCoefficients* chain, std::int32_t* const* channel, std::uint32_t begin,
                       std::uint32_t end, StereoOutput* output) {
  constexpr std::uint32_t kOrder = kPredictorOrderNormal;
  // Local copies: the PCM stores could alias anything behind a pointer,
  // which would reload every one of these each sample.
  ChainCoefficients k[kChains];
  std::int32_t* x[2 * kChains];
  StereoOutput o[kChains];
  for (std::uint32_t g = 0; g < kChains; ++g) {
    k[g] = chain[g];
    x[2 * g] = channel[2 * g];
    x[2 * g + 1] = channel[2 * g + 1];
    o[g] = output[g];
  }
  // hist[g][kOrder + j] holds the samples at chunk position j as doubles,
  // hist[g][0 .. kOrder) the kOrder samples before the chunk.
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
        const __m128d* w = hist[g] + kOrder + j;
        const ChainCoefficients& c = k[g];
        const __m128d q23 = _mm_add_pd(_mm_mul_pd(c.c[1], w[-2]), _mm_mul_pd(c.c[2], w[-3]));
        const __m128d q45 = _mm_add_pd(_mm_mul_pd(c.c[3], w[-4]), _mm_mul_pd(c.c[4], w[-5]));
        const __m128d q67 = _mm_add_pd(_mm_mul_pd(c.c[5], w[-6]), _mm_mul_pd(c.c[6], w[-7]));
        const __m128d q678 = _mm_add_pd(q67, _mm_mul_pd(c.c[7], w[-8]));
        const __m128d q = _mm_add_pd(_mm_add_pd(q23, q45), q678);
        const __m128d p = _mm_sub_pd(_mm_mul_pd(c.minus_c1, last[g]), q);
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
                       std::uint32_t end, StereoOutput* output) {
  ChainCoefficients k[kChains];
  std::int32_t* x[2 * kChains];
  StereoOutput o[kChains];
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
      const ChainCoefficients& c = k[g];
      const __m128d p = _mm_sub_pd(_mm_mul_pd(c.minus_c1, x1[g]), _mm_mul_pd(c.c[1], x2[g]));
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
void synthesize_chains(std::uint32_t order, const ChainCoefficients* k, std::int32_t* const* x,
                       std::uint32_t begin, std::uint32_t end, StereoOutput* o) {
  if (order == kPredictorOrderFast) {
    synthesize_order2<kChains>(k, x, begin, end, o);
  } else {
    synthesize_order8<kChains>(k, x, begin, end, o);
  }
}
#endif

#if defined(KEVRO_WIDE_SYNTHESIS)
// Two blocks per 256-bit vector: lanes side a, mid a, side b, mid b. Each
// lane forms P with exactly the operations of predict_sample.
// The channels of a chain lie kChannelStride apart (BlockWorkspace), so
// one pointer reaches all four.
struct WideChain {
  __m256d minus_c1;
  __m256d c[kPredictorOrderNormal];  // c[j] holds c_(j+1); c[0] unused
  std::int32_t* x;
  std::uint8_t* out[kChannelsPerBlock];
  __m128i sums;  // running sums S a, M a, S b, M b
};

KEVRO_TARGET_AVX2 inline __m128i load_quad(const WideChain& w, std::uint32_t i) {
  const std::int32_t* x = w.x + i;
  const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(x[0]), _mm_cvtsi32_si128(x[kChannelStride]));
  const __m128i b =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(x[2 * kChannelStride]), _mm_cvtsi32_si128(x[3 * kChannelStride]));
  return _mm_unpacklo_epi64(a, b);
}

KEVRO_TARGET_AVX2 inline void store_quad(const WideChain& w, std::uint32_t i, __m128i v) {
  std::int32_t* x = w.x + i;
  x[0] = _mm_cvtsi128_si32(v);
  x[kChannelStride] = _mm_extract_epi32(v, 1);
  x[2 * kChannelStride] = _mm_extract_epi32(v, 2);
  x[3 * kChannelStride] = _mm_extract_epi32(v, 3);
}

// put_pair for both blocks of a chain at once.
KEVRO_TARGET_AVX2 inline void put_quad(WideChain& w, __m128i v) {
  const __m128i sums = _mm_add_epi32(w.sums, v);
  w.sums = sums;
  // trunc(S / 2) in the side lanes: add 1 to a negative S, then halve.
  const __m128i half = _mm_srai_epi32(_mm_add_epi32(sums, _mm_srli_epi32(sums, 31)), 1);
  const __m128i sr = _mm_sub_epi32(sums, _mm_slli_epi64(half, 32));  // S, R = M - trunc(S / 2)
  const __m128i lr = _mm_add_epi32(sr, _mm_srli_epi64(sr, 32));       // L = R + S, R
  // The low 16 bits of L a, R a, L b, R b.
  const __m128i packed = _mm_shuffle_epi8(lr, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
  entropy_store_le32(w.out[0], static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed)));
  entropy_store_le32(w.out[1], static_cast<std::uint32_t>(_mm_extract_epi32(packed, 1)));
  w.out[0] += kSamplePairBytes;
  w.out[1] += kSamplePairBytes;
}

// IN:  c, o of 2 kChains blocks; x, their 4 kChains channels, one every
//      kChannelStride; order
// OUT: the chains ready for the loop
template <std::uint32_t kChains>
KEVRO_TARGET_AVX2 __attribute__((always_inline)) inline void wide_chains(WideChain* w, std::uint32_t order,
                                                                         const double* const* c, std::int32_t* x,
                                                                         const StereoOutput* o) {
  for (std::uint32_t v = 0; v < kChains; ++v) {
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

template <std::uint32_t kChains>
KEVRO_TARGET_AVX2 __attribute__((always_inline)) inline void wide_finish(const WideChain* w, StereoOutput* o) {
  for (std::uint32_t v = 0; v < kChains; ++v) {
    o[2 * v] = {static_cast<std::uint32_t>(_mm_cvtsi128_si32(w[v].sums)),
                static_cast<std::uint32_t>(_mm_extract_epi32(w[v].sums, 1)), w[v].out[0]};
    o[2 * v + 1] = {static_cast<std::uint32_t>(_mm_extract_epi32(w[v].sums, 2)),
                    static_cast<std::uint32_t>(_mm_extract_epi32(w[v].sums, 3)), w[v].out[1]};
  }
}

// synthesize_order8 for 2 kChains blocks, kChains vectors.
template <std::uint32_t kChains>
KEVRO_TARGET_AVX2 void wide_order8(const double* const* c, std::int32_t* x, std::uint32_t begin,
                                   std::uint32_t end, StereoOutput* o) {
  constexpr std::uint32_t kOrder = kPredictorOrderNormal;
  WideChain w[kChains];
  wide_chains<kChains>(w, kOrder, c, x, o);
  __m256d hist[kChains][kOrder + kHistoryChunk];
  __m256d last[kChains];
  for (std::uint32_t v = 0; v < kChains; ++v) {
    for (std::uint32_t l = 0; l < kOrder; ++l) hist[v][l] = _mm256_cvtepi32_pd(load_quad(w[v], begin - kOrder + l));
    last[v] = hist[v][kOrder - 1];
  }
  for (std::uint32_t base = begin; base < end;) {
    const std::uint32_t count = std::min(end - base, kHistoryChunk);
    for (std::uint32_t j = 0; j < count; ++j) {
#pragma GCC unroll 4
      for (std::uint32_t v = 0; v < kChains; ++v) {
        const __m256d* h = hist[v] + kOrder + j;
        const WideChain& k = w[v];
        const __m256d q23 = _mm256_add_pd(_mm256_mul_pd(k.c[1], h[-2]), _mm256_mul_pd(k.c[2], h[-3]));
        const __m256d q45 = _mm256_add_pd(_mm256_mul_pd(k.c[3], h[-4]), _mm256_mul_pd(k.c[4], h[-5]));
        const __m256d q67 = _mm256_add_pd(_mm256_mul_pd(k.c[5], h[-6]), _mm256_mul_pd(k.c[6], h[-7]));
        const __m256d q678 = _mm256_add_pd(q67, _mm256_mul_pd(k.c[7], h[-8]));
        const __m256d q = _mm256_add_pd(_mm256_add_pd(q23, q45), q678);
        const __m256d p = _mm256_sub_pd(_mm256_mul_pd(k.minus_c1, last[v]), q);
        const __m128i xv = _mm_add_epi32(load_quad(k, base + j), _mm256_cvttpd_epi32(p));
        last[v] = _mm256_cvtepi32_pd(xv);
        hist[v][kOrder + j] = last[v];
        put_quad(w[v], xv);
      }
    }
    for (std::uint32_t v = 0; v < kChains; ++v) {
      for (std::uint32_t l = 0; l < kOrder; ++l) hist[v][l] = hist[v][count + l];
    }
    base += count;
  }
  for (std::uint32_t v = 0; v < kChains; ++v) {
    for (std::uint32_t l = 0; l < kOrder; ++l) store_quad(w[v], end - kOrder + l, _mm256_cvttpd_epi32(hist[v][l]));
  }
  wide_finish<kChains>(w, o);
}

// synthesize_order2 for 2 kChains blocks, kChains vectors.
template <std::uint32_t kChains>
KEVRO_TARGET_AVX2 void wide_order2(const double* const* c, std::int32_t* x, std::uint32_t begin,
                                   std::uint32_t end, StereoOutput* o) {
  WideChain w[kChains];
  wide_chains<kChains>(w, kPredictorOrderFast, c, x, o);
  __m256d x1[kChains];
  __m256d x2[kChains];
  for (std::uint32_t v = 0; v < kChains; ++v) {
    x1[v] = _mm256_cvtepi32_pd(load_quad(w[v], begin - 1));
    x2[v] = _mm256_cvtepi32_pd(load_quad(w[v], begin - 2));
  }
  for (std::uint32_t i = begin; i < end; ++i) {
#pragma GCC unroll 4
    for (std::uint32_t v = 0; v < kChains; ++v) {
      const WideChain& k = w[v];
      const __m256d p = _mm256_sub_pd(_mm256_mul_pd(k.minus_c1, x1[v]), _mm256_mul_pd(k.c[1], x2[v]));
      const __m128i xv = _mm_add_epi32(load_quad(k, i), _mm256_cvttpd_epi32(p));
      x2[v] = x1[v];
      x1[v] = _mm256_cvtepi32_pd(xv);
      put_quad(w[v], xv);
    }
  }
  for (std::uint32_t v = 0; v < kChains; ++v) {
    store_quad(w[v], end - 2, _mm256_cvttpd_epi32(x2[v]));
    store_quad(w[v], end - 1, _mm256_cvttpd_epi32(x1[v]));
  }
  wide_finish<kChains>(w, o);
}

template <std::uint32_t kChains>
void wide_synthesize(std::uint32_t order, const double* const* c, std::int32_t* x, std::uint32_t begin,
                     std::uint32_t end, StereoOutput* o) {
  if (order == kPredictorOrderFast) {
    wide_order2<kChains>(c, x, begin, end, o);
  } else {
    wide_order8<kChains>(c, x, begin, end, o);
  }
}
#endif

// IN:  record; n[0 .. count), samples per channel of `count` consecutive
//      blocks (1 to kBlockGroup); slot; record_pos at the first block's side
//      ChannelRecord
// OUT: as decode_block, for all of them in order
bool decode_group(std::span<const std::uint8_t> record, const std::uint32_t* n, std::uint32_t count,
                  std::uint32_t slot, std::uint32_t& record_pos) {
  BlockWorkspace& work = *block_workspaces[slot];
  const std::uint32_t order = predictor_order_for_mode(coding_mode);
  std::array<Coefficients, kChannelsPerBlock * kBlockGroup> c{};
  std::array<const double*, kChannelsPerBlock * kBlockGroup> c_of{};
  std::array<std::int32_t*, kChannelsPerBlock * kBlockGroup> x_of{};
  for (std::uint32_t k = 0; k < kChannelsPerBlock * count; ++k) {
    const std::uint32_t samples = n[k / kChannelsPerBlock];
    if (samples > kMaxBlockSamples) return false;
    c_of[k] = c[k].data();
    x_of[k] = work.channels.data() + k * kChannelStride;
    if (!read_channel_record(record, samples, order, record_pos, c[k].data(), x_of[k], work.high.data(),
                             work.low.data())) {
      return false;
    }
  }
  // The blocks' PCM follows on from out_lengths[slot] in block order.
  std::array<std::uint8_t*, kBlockGroup> out{};
  std::uint8_t* next = out_buffers[slot] + out_lengths[slot];
  for (std::uint32_t g = 0; g < count; ++g) {
    out[g] = next;
    next += kSamplePairBytes * n[g];
  }
  block_decoder_internal::synthesize(order, count, c_of.data(), work.channels.data(), n, out.data(),
                                     block_decoder_internal::wide_synthesis_available());
  out_lengths[slot] = static_cast<std::uint32_t>(next - out_buffers[slot]);
  return true;
}

}  // namespace

namespace block_decoder_internal {

bool wide_synthesis_available() {
#if defined(KEVRO_WIDE_SYNTHESIS)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void synthesize(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                const std::uint32_t* n, std::uint8_t* const* out, bool wide) {
  std::array<std::int32_t*, kChannelsPerBlock * kBlockGroup> x{};
  for (std::uint32_t k = 0; k < kChannelsPerBlock * chains; ++k) x[k] = channels + k * kChannelStride;
  std::array<StereoOutput, kBlockGroup> o{};
  std::uint32_t common = n[0];
  for (std::uint32_t g = 0; g < chains; ++g) {
    common = std::min(common, n[g]);
    o[g].out = out[g];
    // The first `order` samples passed unpredicted: x = e.
    const std::int32_t* side = x[2 * g];
    const std::int32_t* mid = x[2 * g + 1];
    for (std::uint32_t i = 0; i < std::min(order, n[g]); ++i) {
      put_pair(o[g], static_cast<std::uint32_t>(side[i]), static_cast<std::uint32_t>(mid[i]));
    }
  }
  std::uint32_t done = order;
#if defined(__SSE2__)
  if (common > order) {
    std::uint32_t g = 0;
#if defined(KEVRO_WIDE_SYNTHESIS)
    if (wide) {
      switch (chains / 2) {
        case 0:
          break;
        case 1:
          wide_synthesize<1>(order, c, channels, order, common, o.data());
          break;
        case 2:
          wide_synthesize<2>(order, c, channels, order, common, o.data());
          break;
        case 3:
          wide_synthesize<3>(order, c, channels, order, common, o.data());
          break;
        default:
          wide_synthesize<4>(order, c, channels, order, common, o.data());
          break;
      }
      g = chains / 2 * 2;
    }
#else
    (void)wide;
#endif
    // Up to four blocks a pass, two channels per 128-bit vector.
    while (g < chains) {
      const std::uint32_t take = std::min(chains - g, kNarrowChains);
      std::array<ChainCoefficients, kNarrowChains> k;
      for (std::uint32_t b = 0; b < take; ++b) k[b] = chain_coefficients(c[2 * (g + b)], c[2 * (g + b) + 1], order);
      std::int32_t* const* xg = x.data() + 2 * g;
      StereoOutput* og = o.data() + g;
      switch (take) {
        case 1:
          synthesize_chains<1>(order, k.data(), xg, order, common, og);
          break;
        case 2:
          synthesize_chains<2>(order, k.data(), xg, order, common, og);
          break;
        case 3:
          synthesize_chains<3>(order, k.data(), xg, order, common, og);
          break;
        default:
          synthesize_chains<kNarrowChains>(order, k.data(), xg, order, common, og);
          break;
      }
      g += take;
    }
    done = common;
  }
#else
  (void)wide;
#endif
  // Whatever a block has beyond the shortest one of its group, a sample at
  // a time.
  for (std::uint32_t g = 0; g < chains; ++g) {
    std::int32_t* side = x[2 * g];
    std::int32_t* mid = x[2 * g + 1];
    for (std::uint32_t i = done; i < n[g]; ++i) {
      synthesize_scalar(c[2 * g], order, side, i, i + 1);
      synthesize_scalar(c[2 * g + 1], order, mid, i, i + 1);
      put_pair(o[g], static_cast<std::uint32_t>(side[i]), static_cast<std::uint32_t>(mid[i]));
    }
  }
}

}  // namespace block_decoder_internal

bool read_tans_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                      std::uint32_t& record_pos) {
  std::uint32_t size = 0;
  if (!read_stream_head(destination, n, record, record_pos, size)) return false;
  if (size == kStreamSizeRaw) return true;
  const std::uint8_t* payload = record.data() + record_pos;
  record_pos += size;
  if (size == kStreamSizeRepeated) {
    std::memset(destination, payload[0], n);
    return true;
  }
  // The payload lies inside the record and the decoder reads only its size
  // bytes, so it is decoded in place.
  const SizeResult result = tans_decompress(destination, n, payload, size);
  return !entropy_is_error(result) && result == n;
}

bool read_huffman_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                         std::uint32_t& record_pos) {
  std::uint32_t size = 0;
  if (!read_stream_head(destination, n, record, record_pos, size)) return false;
  if (size == kStreamSizeRaw) return true;
  const std::uint8_t* payload = record.data() + record_pos;
  record_pos += size;
  const SizeResult result = huffman_decompress(destination, n, payload, size);
  return !entropy_is_error(result) && result == n;
}

void restore_stereo_block(const std::int32_t* side, const std::int32_t* mid, std::uint32_t n, std::uint32_t slot) {
  StereoOutput o;
  o.out = out_buffers[slot] + out_lengths[slot];
  for (std::uint32_t i = 0; i < n; ++i) {
    put_pair(o, static_cast<std::uint32_t>(side[i]), static_cast<std::uint32_t>(mid[i]));
  }
  out_lengths[slot] += kSamplePairBytes * n;
}

bool decode_block(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t slot,
                  std::uint32_t& record_pos) {
  return decode_group(record, &n, 1, slot, record_pos);
}

bool decode_blocks(std::span<const std::uint8_t> record, const BlockTable& blocks, std::uint32_t slot,
                   std::uint32_t& record_pos) {
  std::array<std::uint32_t, kBlockGroup> n{};
  for (std::uint32_t first = 0; first < blocks.count; first += kBlockGroup) {
    const std::uint32_t count = std::min(blocks.count - first, kBlockGroup);
    for (std::uint32_t g = 0; g < count; ++g) n[g] = blocks.sizes[first + g] / kSamplePairBytes;
    if (!decode_group(record, n.data(), count, slot, record_pos)) return false;
  }
  return true;
}
