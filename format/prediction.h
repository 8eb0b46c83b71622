// Linear prediction of one difference channel: Levinson-Durbin coefficients
// quantised to Half16, and the one prediction sum that encoder and decoder
// both evaluate. The prediction reaches the file through every residual, so
// its terms, their grouping and the truncation rule are fixed: a change here
// changes the format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coding/exact_float.h"
#include "coding/half16.h"
#include "format/container_format.h"

// The largest prediction order predict_channel handles.
inline constexpr std::uint32_t kMaxPredictorOrder = kPredictorOrderNormal;

// Zeros after the last sample let the autocorrelation run over whole groups
// of lanes for every lag without a boundary test.
inline constexpr std::uint32_t kPredictionPadding = kMaxPredictorOrder + 8;

// Work area of predict_channel: the channel's samples as doubles, then
// kPredictionPadding zeros. Lent by the caller so that a worker thread
// started per frame reuses memory it has touched before.
struct PredictionWorkspace {
  alignas(16) std::array<double, kMaxBlockSamples + kPredictionPadding> samples;
};

// IN:  p, a prediction
// OUT: p rounded toward zero to a signed 32-bit integer; -2^31 when p is a
//      NaN or an infinity or its truncation lies outside the 32-bit range
inline std::int32_t trunc_prediction(double p) {
#if defined(__SSE2__)
  // cvttsd2si yields exactly -2^31 for every case the rule sends there.
  return _mm_cvttsd_si32(_mm_set_sd(p));
#else
  if (p > -2147483649.0 && p < 2147483648.0) return static_cast<std::int32_t>(p);
  return std::numeric_limits<std::int32_t>::min();
#endif
}

// The prediction sum, written once for every lane type: Lane is double for
// one prediction, or __m128d / __m256d for two / four independent ones side
// by side (GCC and Clang apply +, - and * to those lane by lane, each one
// rounded IEEE operation, exactly as the intrinsics do). Whatever the lane
// type, every lane forms P with the same products and the same grouping.
// IN:  minus_c1, -c_1; c, indexed with c[j] = c_(j+1) for 0 < j < kOrder
//      (c[0] is not read); x(j), x[i - j] as an exact double for 0 < j <=
//      kOrder; kOrder, kPredictorOrderFast or kPredictorOrderNormal
// OUT: the prediction P of x[i]. Every product of a Half16 value and a
//      sample is exact; only the sums and the final subtraction round.
// The named partial sums give the grouping of one written-out expression;
// in this order of evaluation the compiler keeps the history of the
// decoder's vector loops in registers.
template <std::uint32_t kOrder, class Lane, class Coefficients, class Lag>
inline Lane prediction_sum(Lane minus_c1, const Coefficients& c, Lag x) {
  static_assert(kOrder == kPredictorOrderFast || kOrder == kPredictorOrderNormal);
  if constexpr (kOrder == kPredictorOrderFast) {
    const Lane lag2 = c[1] * x(2);
    return minus_c1 * x(1) - lag2;
  } else {
    const Lane q23 = c[1] * x(2) + c[2] * x(3);
    const Lane q45 = c[3] * x(4) + c[4] * x(5);
    const Lane q67 = c[5] * x(6) + c[6] * x(7);
    const Lane q = (q23 + q45) + (q67 + c[7] * x(8));
    return minus_c1 * x(1) - q;
  }
}

// IN:  c, c_1 .. c_order (lag 1 first); order, kPredictorOrderFast or
//      kPredictorOrderNormal; x, the samples with x[i - order] .. x[i - 1]
//      already known; i >= order
// OUT: the prediction P of x[i], prediction_sum for one sample.
inline double predict_sample(const double* c, std::uint32_t order, const std::int32_t* x, std::size_t i) {
  const auto lag = [x, i](std::size_t j) { return static_cast<double>(x[i - j]); };
  if (order == kPredictorOrderFast) return prediction_sum<kPredictorOrderFast>(-c[0], c, lag);
  return prediction_sum<kPredictorOrderNormal>(-c[0], c, lag);
}

// IN:  x, n samples of one difference channel (|x| <= 131070, n <=
//      kMaxBlockSamples); order, kPredictorOrderFast or kPredictorOrderNormal
// OUT: h, the order quantised coefficients (lag 1 first) as stored; c, their
//      exact values, with which every sample is predicted; e, the n
//      residuals (the first min(n, order) samples pass unpredicted)
void predict_channel(const std::int32_t* x, std::uint32_t n, std::uint32_t order, Half16* h, double* c,
                     std::int32_t* e);

// The same, with the caller's work area (contents on entry do not matter).
void predict_channel(const std::int32_t* x, std::uint32_t n, std::uint32_t order, Half16* h, double* c,
                     std::int32_t* e, PredictionWorkspace& work);

// The autocorrelation method for any order, with a plain sequential error
// sum; its coefficients can differ from predict_channel's in the last bits.
// IN:  x, n samples; order, 1 to 255 (0 writes nothing)
// OUT: destination[0 .. order - 1] = a_1 .. a_order of the prediction-error
//      filter 1 + a_1 z^-1 + ... + a_order z^-order
void compute_lpc(double* destination, const std::int32_t* x, std::uint32_t n, std::uint8_t order);

namespace prediction_internal {

// Step 5 of predict_channel, exposed for tests of the lane-parallel loops.
// IN:  x and xd, the same n samples as int32 and as doubles; order; c, the
//      order coefficient values
// OUT: e[0 .. n - 1], identical to x[i] - trunc_prediction(predict_sample(c,
//      order, x, i)) modulo 2^32 for i >= order and to x[i] below
void compute_residuals(const std::int32_t* x, const double* xd, std::uint32_t n, std::uint32_t order, const double* c,
                       std::int32_t* e);

}  // namespace prediction_internal
