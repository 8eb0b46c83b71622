#include "format/prediction.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Autocorrelation = std::array<double, kMaxPredictorOrder + 1>;

#if defined(__SSE2__)
// IN:  as autocorrelate, with the order fixed at compile time so that every
//      accumulator stays in a register; kSteps independent sums per lag
//      hide the latency of the additions.
template <std::uint32_t kOrder, std::uint32_t kSteps>
Autocorrelation autocorrelate_fixed(const double* xd, std::uint32_t n) {
  __m128d acc[kSteps][kOrder + 1];
  for (auto& step : acc) {
    for (auto& a : step) a = _mm_setzero_pd();
  }
  // Whole groups of 2 * kSteps samples; the zeros after the samples make the
  // last, partial group add nothing beyond them.
  for (std::uint32_t k = 0; k < n; k += 2 * kSteps) {
    for (std::uint32_t step = 0; step < kSteps; ++step) {
      const double* w = xd + k + 2 * step;
      const __m128d v = _mm_loadu_pd(w);
      for (std::uint32_t l = 0; l <= kOrder; ++l) {
        acc[step][l] = _mm_add_pd(acc[step][l], _mm_mul_pd(v, _mm_loadu_pd(w + l)));
      }
    }
  }
  Autocorrelation r{};
  for (std::uint32_t l = 0; l <= kOrder; ++l) {
    __m128d sum = acc[0][l];
    for (std::uint32_t step = 1; step < kSteps; ++step) sum = _mm_add_pd(sum, acc[step][l]);
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, sum);
    r[l] = lanes[0] + lanes[1];
  }
  return r;
}
#endif

// IN:  xd, n samples as doubles followed by kPredictionPadding zeros; order,
//      kPredictorOrderFast or kPredictorOrderNormal
// OUT: r[0 .. order], r[l] = sum of xd[k] * xd[k + l]. For |x| <= 131070
//      and n <= kMaxBlockSamples every term and partial sum is an integer
//      below 2^49, so any summation order gives the exact value.
Autocorrelation autocorrelate(const double* xd, std::uint32_t n, std::uint32_t order) {
#if defined(__SSE2__)
  if (order == kPredictorOrderFast) return autocorrelate_fixed<kPredictorOrderFast, 4>(xd, n);
  return autocorrelate_fixed<kPredictorOrderNormal, 1>(xd, n);
#else
  Autocorrelation r{};
  for (std::uint32_t l = 0; l <= order; ++l) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) sum += xd[k] * xd[k + l];
    r[l] = sum;
  }
  return r;
#endif
}

// IN:  m, the step 1 .. 8; r, the autocorrelation; a, a_1 .. a_(m-1) (a[0]
//      unused)
// OUT: the error sum S_m in the grouping the stored coefficients rest on
double error_sum(std::uint32_t m, const Autocorrelation& r, const std::array<double, kMaxPredictorOrder + 1>& a) {
  switch (m) {
    case 1:
      return r[1];
    case 2:
      return r[2] + r[1] * a[1];
    case 3:
      return (r[3] + r[2] * a[1]) + r[1] * a[2];
    case 4:
      return (r[2] * a[2] + r[1] * a[3]) + (r[4] + r[3] * a[1]);
    case 5:
      return (r[3] * a[2] + r[2] * a[3]) + ((r[5] + r[4] * a[1]) + r[1] * a[4]);
    case 6:
      return ((r[6] + r[5] * a[1]) + r[2] * a[4]) + ((r[4] * a[2] + r[3] * a[3]) + r[1] * a[5]);
    case 7:
      return r[7] + (((r[6] * a[1] + r[5] * a[2]) + r[2] * a[5]) + ((r[3] * a[4] + r[4] * a[3]) + r[1] * a[6]));
    default:
      return r[8] +
             (((r[5] * a[3] + r[4] * a[4]) + r[2] * a[6]) + (((r[7] * a[1] + r[6] * a[2]) + r[3] * a[5]) + r[1] * a[7]));
  }
}

// Double to single precision, to nearest; beyond the single range an
// infinity, a NaN stays a NaN.
float to_single(double v) {
#if defined(__SSE2__)
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v)));
#else
  return static_cast<float>(v);
#endif
}

}  // namespace

namespace {

#if defined(__SSE2__)
// The coefficients in every lane: -c_1, then c_(j+1) at j (c[0] unused).
struct LaneCoefficients {
  __m128d minus_c1;
  __m128d c[kPredictorOrderNormal];
};

LaneCoefficients lane_coefficients(const double* c, std::uint32_t order) {
  LaneCoefficients k{_mm_set1_pd(-c[0]), {}};
  for (std::uint32_t j = 1; j < order; ++j) k.c[j] = _mm_set1_pd(c[j]);
  return k;
}
#endif

// IN:  x, c and e as for predict_channel; order <= from
// OUT: e[from .. n - 1], one sample at a time through predict_sample: the
//      samples the lanes leave over
void residuals_one_by_one(const std::int32_t* x, std::uint32_t from, std::uint32_t n, const double* c,
                          std::uint32_t order, std::int32_t* e) {
  for (std::uint32_t i = from; i < n; ++i) {
    const std::uint32_t t = static_cast<std::uint32_t>(trunc_prediction(predict_sample(c, order, x, i)));
    e[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) - t);
  }
}

// IN:  x, xd (the same n samples as doubles), c, e as for predict_channel;
//      n > order
// OUT: e[order .. n - 1]. Lanes predict two samples at once through
//      prediction_sum; the odd sample left over goes through predict_sample.
void residuals_order8(const std::int32_t* x, const double* xd, std::uint32_t n, const double* c, std::int32_t* e) {
  constexpr std::uint32_t kOrder = kPredictorOrderNormal;
  std::uint32_t i = kOrder;
#if defined(__SSE2__)
  const LaneCoefficients k = lane_coefficients(c, kOrder);
  for (; i + 2 <= n; i += 2) {
    const double* w = xd + i;
    const __m128d p = prediction_sum<kOrder>(k.minus_c1, k.c, [w](std::uint32_t j) { return _mm_loadu_pd(w - j); });
    const __m128i t = _mm_cvttpd_epi32(p);
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e + i), _mm_sub_epi32(v, t));
  }
#else
  (void)xd;
#endif
  residuals_one_by_one(x, i, n, c, kOrder, e);
}

// The order-2 form of residuals_order8, four samples a pass.
void residuals_order2(const std::int32_t* x, const double* xd, std::uint32_t n, const double* c, std::int32_t* e) {
  constexpr std::uint32_t kOrder = kPredictorOrderFast;
  std::uint32_t i = kOrder;
#if defined(__SSE2__)
  const LaneCoefficients k = lane_coefficients(c, kOrder);
  for (; i + 4 <= n; i += 4) {
    const double* w = xd + i;
    const __m128d p0 = prediction_sum<kOrder>(k.minus_c1, k.c, [w](std::uint32_t j) { return _mm_loadu_pd(w - j); });
    const __m128d p1 =
        prediction_sum<kOrder>(k.minus_c1, k.c, [w](std::uint32_t j) { return _mm_loadu_pd(w + 2 - j); });
    const __m128i t = _mm_unpacklo_epi64(_mm_cvttpd_epi32(p0), _mm_cvttpd_epi32(p1));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e + i), _mm_sub_epi32(v, t));
  }
#else
  (void)xd;
#endif
  residuals_one_by_one(x, i, n, c, kOrder, e);
}

}  // namespace

namespace prediction_internal {

void compute_residuals(const std::int32_t* x, const double* xd, std::uint32_t n, std::uint32_t order, const double* c,
                       std::int32_t* e) {
  const std::uint32_t head = n < order ? n : order;
  for (std::uint32_t i = 0; i < head; ++i) e[i] = x[i];
  if (n <= order) return;
  if (order == kPredictorOrderFast) {
    residuals_order2(x, xd, n, c, e);
  } else {
    residuals_order8(x, xd, n, c, e);
  }
}

}  // namespace prediction_internal

void predict_channel(const std::int32_t* x, std::uint32_t n, std::uint32_t order, Half16* h, double* c,
                     std::int32_t* e) {
  PredictionWorkspace work;
  predict_channel(x, n, order, h, c, e, work);
}

void predict_channel(const std::int32_t* x, std::uint32_t n, std::uint32_t order, Half16* h, double* c,
                     std::int32_t* e, PredictionWorkspace& work) {
  // Exact copies of the samples; the padding keeps every lag in bounds.
  std::array<double, kMaxBlockSamples + kPredictionPadding>& xd = work.samples;
  for (std::uint32_t k = 0; k < n; ++k) xd[k] = x[k];
  for (std::uint32_t k = n; k < n + kPredictionPadding; ++k) xd[k] = 0.0;

  const Autocorrelation r = autocorrelate(xd.data(), n, order);

  // Levinson-Durbin recursion with the fixed error-sum groupings.
  std::array<double, kMaxPredictorOrder + 1> a{};
  double error = r[0] == 0.0 ? 1.0 : r[0];
  for (std::uint32_t m = 1; m <= order; ++m) {
    const double k = -(error_sum(m, r, a) / error);
    const std::array<double, kMaxPredictorOrder + 1> before = a;
    for (std::uint32_t i = 1; i < m; ++i) a[i] = before[i] + k * before[m - i];
    // From step 6 on a negative zero is stored as a positive one.
    a[m] = m <= 5 ? k : k + 0.0;
    error = (1.0 - k * k) * error;
  }

  for (std::uint32_t j = 0; j < order; ++j) {
    half_assign_from_float(h[j], to_single(a[j + 1]));
    c[j] = static_cast<double>(half_to_float(h[j]));
  }

  prediction_internal::compute_residuals(x, xd.data(), n, order, c, e);
}

void compute_lpc(double* destination, const std::int32_t* x, std::uint32_t n, std::uint8_t order) {
  constexpr std::uint32_t kMaxOrder = 255;
  std::array<double, kMaxOrder + 1> r{};
  for (std::uint32_t l = 0; l <= order && l < n; ++l) {
    double sum = 0.0;
    for (std::uint32_t k = 0; k + l < n; ++k) sum += static_cast<double>(x[k]) * static_cast<double>(x[k + l]);
    r[l] = sum;
  }
  double error = r[0] == 0.0 ? 1.0 : r[0];

  std::array<double, kMaxOrder + 1> a{};
  a[0] = 1.0;
  for (std::uint32_t m = 1; m <= order; ++m) {
    double sum = 0.0;
    for (std::uint32_t c = 0; c < m; ++c) sum -= a[c] * r[m - c];
    const double k = sum / error;
    for (std::uint32_t i = 0; i <= m / 2; ++i) {
      const double low = a[i];
      const double high = a[m - i];
      a[i] = low + k * high;
      a[m - i] = high + k * low;
    }
    error = (1.0 - k * k) * error;
  }
  for (std::uint32_t j = 0; j < order; ++j) destination[j] = a[j + 1];
}
