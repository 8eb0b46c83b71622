// Linear prediction: the truncation rule, the fixed grouping of the
// prediction sum, the quantised coefficients of known inputs, and the
// lane-parallel residual loops against a plain reference.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "coding/half16.h"
#include "format/container_format.h"
#include "format/prediction.h"

namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::array<std::uint16_t, 8> bits_of(const Half16* h, std::uint32_t order) {
  std::array<std::uint16_t, 8> out{};
  for (std::uint32_t j = 0; j < order; ++j) out[j] = h[j].bits;
  return out;
}

// The prediction sums written out term by term, as the test's own reference.
double reference_prediction(const double* c, std::uint32_t order, const std::vector<std::int32_t>& x, std::size_t i) {
  auto s = [&](std::size_t lag) { return static_cast<double>(x[i - lag]); };
  if (order == 2) return (-c[0]) * s(1) - c[1] * s(2);
  const double q = ((c[1] * s(2) + c[2] * s(3)) + (c[3] * s(4) + c[4] * s(5))) + ((c[5] * s(6) + c[6] * s(7)) + c[7] * s(8));
  return (-c[0]) * s(1) - q;
}

std::int32_t reference_trunc(double p) {
  if (std::isnan(p) || p >= 2147483648.0 || p <= -2147483649.0) return kMin32;
  return static_cast<std::int32_t>(p);
}

TEST(TruncPrediction, RoundsTowardZeroAndSendsEverythingElseToMin) {
  struct Case {
    double p;
    std::int32_t expected;
  };
  const Case cases[] = {
      {2147483648.0, kMin32}, {2147483647.9, 2147483647}, {-2147483648.9, kMin32}, {-3.7, -3},
      {3.7, 3},               {-0.5, 0},                  {-2147483649.0, kMin32}, {kNaN, kMin32},
      {kInf, kMin32},         {-kInf, kMin32},            {1e300, kMin32},         {-0.0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(trunc_prediction(c.p), c.expected) << c.p;
}

TEST(PredictSample, OrderTwoNegatesTheLagOneTerm) {
  const double c[] = {0.5, 0.25};
  const std::int32_t x[] = {4, 8, 0};
  EXPECT_EQ(predict_sample(c, 2, x, 2), -5.0);  // (-0.5)*8 - 0.25*4
}

TEST(PredictSample, OrderEightKeepsItsGrouping) {
  // c2*x2 = 2^45 and c4*x4 = -2^45 cancel inside their own pair sums, where
  // the tiny terms c3*x3 and c5*x5 (2^-24 each) are lost to rounding; a
  // left-to-right sum would keep one of them.
  const double c[] = {0.0, 32768.0, 0x1p-24, -32768.0, 0x1p-24, 0.0, 0.0, 0.0};
  const std::int32_t x[] = {0, 0, 0, 1, 1073741824, 1, 1073741824, 5, 0};  // x[8] is predicted
  const double p = predict_sample(c, 8, x, 8);
  EXPECT_EQ(p, 0.0);
  const double sequential = ((((32768.0 * 1073741824.0 + 0x1p-24) - 32768.0 * 1073741824.0) + 0x1p-24));
  EXPECT_NE(p, -sequential);
}

TEST(PredictSample, OrderEightMatchesAHandSum) {
  const double c[] = {-1.5, 0.25, -0.125, 2.0, 0.5, -0.75, 1.0, -0.0625};
  const std::int32_t x[] = {16, -8, 4, 100, -2, 6, -10, 20, 0};
  // x[i-1] = 20, x[i-2] = -10, ..., x[i-8] = 16
  const double q = ((0.25 * -10 + -0.125 * 6) + (2.0 * -2 + 0.5 * 100)) + ((-0.75 * 4 + 1.0 * -8) + -0.0625 * 16);
  EXPECT_EQ(q, 30.75);
  EXPECT_EQ(predict_sample(c, 8, x, 8), -0.75);  // 1.5 * 20 - 30.75
}

TEST(PredictChannel, SilentChannelCoefficients) {
  // A channel of zeros and an empty channel give the same coefficients;
  // the one negative zero is stored as 0x8000.
  const std::vector<std::int32_t> zeros(100, 0);
  for (std::uint32_t n : {0U, 100U}) {
    Half16 h[8];
    double c[8];
    std::vector<std::int32_t> e(100, 7);
    predict_channel(zeros.data(), n, kPredictorOrderNormal, h, c, e.data());
    const std::array<std::uint16_t, 8> normal = {0x0000, 0x0000, 0x0000, 0x0000, 0x8000, 0x0000, 0x0000, 0x0000};
    EXPECT_EQ(bits_of(h, 8), normal) << n;
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(e[i], 0);
    if (n == 0) {
      EXPECT_EQ(e[0], 7);  // nothing written
    }

    predict_channel(zeros.data(), n, kPredictorOrderFast, h, c, e.data());
    EXPECT_EQ(h[0].bits, 0x0000) << n;
    EXPECT_EQ(h[1].bits, 0x8000) << n;
    EXPECT_TRUE(std::signbit(c[1]));
    EXPECT_FALSE(std::signbit(c[0]));
  }
}

TEST(PredictChannel, PointOneIsTruncatedToItsHalf) {
  // R0 = 300000, R1 = 0, R2 = -30000: k1 = -0 and a2 = k2 = 0.1, which
  // quantises to 0x2E66 = 0.0999755859375; a1 = -0 + 0.1 * -0 = -0.
  const std::vector<std::int32_t> x = {-500, 0, 100, 0, 200};
  Half16 h[2];
  double c[2];
  std::vector<std::int32_t> e(x.size());
  predict_channel(x.data(), 5, kPredictorOrderFast, h, c, e.data());
  EXPECT_EQ(h[0].bits, 0x8000);
  EXPECT_EQ(h[1].bits, 0x2E66);
  EXPECT_EQ(c[1], 0.0999755859375);
  // With 0.1 itself the predictions would be 50 and -10, giving 50 and 210.
  const std::vector<std::int32_t> expected = {-500, 0, 100 - 49, 0, 200 + 9};
  EXPECT_EQ(e, expected);
}

TEST(PredictChannel, ShortChannelsPassUnpredicted) {
  // n <= order: every residual is its sample, the coefficients are still
  // computed (lags at and above n see no terms).
  const std::vector<std::int32_t> x = {1, 2, -3, 4, -5, 6, -7, 8};
  for (std::uint32_t n = 1; n <= 8; ++n) {
    Half16 h[8];
    double c[8];
    std::vector<std::int32_t> e(8, 99);
    predict_channel(x.data(), n, kPredictorOrderNormal, h, c, e.data());
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(e[i], x[i]) << n;
  }
  // x = {1, 2} in fast mode: R0 = 5, R1 = 2, R2 = 0, so k1 = -0.4 and
  // a2 = 0.8 / 4.2; a1 = -0.4 - 0.4 * a2, near -10/21, truncates to 0xB79E.
  Half16 h[2];
  double c[2];
  std::int32_t e[2];
  predict_channel(x.data(), 2, kPredictorOrderFast, h, c, e);
  EXPECT_EQ(h[0].bits, 0xB79E);  // -1.904296875 * 2^-2
  EXPECT_EQ(c[0], -0.47607421875);
  EXPECT_EQ(h[1].bits, 0x3218);  // 0.19047619 -> 1.5234375 * 2^-3
  EXPECT_EQ(c[1], 0.1904296875);
  EXPECT_EQ(e[0], 1);
  EXPECT_EQ(e[1], 2);
}

TEST(PredictChannel, OrderPlusOneSamplesPredictOnlyTheLast) {
  const std::vector<std::int32_t> x = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  Half16 h[8];
  double c[8];
  std::vector<std::int32_t> e(9);
  predict_channel(x.data(), 9, kPredictorOrderNormal, h, c, e.data());
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(e[i], x[i]);
  EXPECT_EQ(e[8], 90 - reference_trunc(reference_prediction(c, 8, x, 8)));
  for (std::uint32_t j = 0; j < 8; ++j) EXPECT_EQ(c[j], static_cast<double>(half_to_float(h[j])));
}

TEST(PredictChannel, PredictsASmoothSignalWell) {
  std::vector<std::int32_t> x(4096);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int32_t>(std::lround(3000.0 * std::sin(0.01 * i)));
  for (std::uint32_t order : {kPredictorOrderFast, kPredictorOrderNormal}) {
    Half16 h[8];
    double c[8];
    std::vector<std::int32_t> e(x.size());
    predict_channel(x.data(), static_cast<std::uint32_t>(x.size()), order, h, c, e.data());
    std::int64_t worst = 0;
    for (std::size_t i = order; i < x.size(); ++i) {
      ASSERT_EQ(e[i], static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) -
                                                static_cast<std::uint32_t>(reference_trunc(reference_prediction(c, order, x, i)))));
      worst = std::max<std::int64_t>(worst, std::abs(static_cast<std::int64_t>(e[i])));
    }
    EXPECT_LT(worst, 30) << order;
  }
}

// Every lane of the parallel loops, the samples after them, odd and even
// lengths, and coefficients that are infinite, NaN or huge.
TEST(ComputeResiduals, LanesAgreeWithThePlainSum) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> sample(-131070, 131070);
  std::uniform_int_distribution<std::uint32_t> pattern(0, 0xFFFF);
  for (std::uint32_t order : {kPredictorOrderFast, kPredictorOrderNormal}) {
    for (std::uint32_t n : {0U, 1U, 2U, 3U, 5U, 8U, 9U, 10U, 11U, 12U, 13U, 64U, 255U, 1000U}) {
      for (int round = 0; round < 6; ++round) {
        std::vector<std::int32_t> x(n);
        for (auto& v : x) v = sample(rng);
        std::vector<double> xd(x.begin(), x.end());
        double c[8];
        for (std::uint32_t j = 0; j < order; ++j) {
          Half16 h{static_cast<std::uint16_t>(pattern(rng))};
          // Mostly small, ordinary coefficients, with some specials.
          if (round < 4) {
            h.bits &= 0xBFFF;
          }
          c[j] = half_to_float(h);
        }
        std::vector<std::int32_t> e(n, 0x5A5A5A5A);
        prediction_internal::compute_residuals(x.data(), xd.data(), n, order, c, e.data());
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::int32_t expected =
              i < order ? x[i]
                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) -
                                                    static_cast<std::uint32_t>(reference_trunc(reference_prediction(c, order, x, i))));
          ASSERT_EQ(e[i], expected) << "order " << order << " n " << n << " i " << i;
        }
      }
    }
  }
}

TEST(ComputeResiduals, NaNCoefficientSendsEveryPredictionToMin) {
  // x = 100 with P a NaN: e = 100 + 2^31 mod 2^32 = -2147483548, and the
  // decoder's e + trunc(P) gives 100 back.
  for (std::uint32_t order : {kPredictorOrderFast, kPredictorOrderNormal}) {
    std::vector<std::int32_t> x(21, 100);
    std::vector<double> xd(x.begin(), x.end());
    double c[8] = {kNaN, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::int32_t> e(x.size());
    prediction_internal::compute_residuals(x.data(), xd.data(), 21, order, c, e.data());
    for (std::uint32_t i = order; i < 21; ++i) {
      ASSERT_EQ(e[i], -2147483548);
      EXPECT_EQ(static_cast<std::int32_t>(static_cast<std::uint32_t>(e[i]) +
                                          static_cast<std::uint32_t>(trunc_prediction(predict_sample(c, order, x.data(), i)))),
                100);
    }
  }
}

TEST(ComputeLpc, SilentChannelGivesPositiveZeros) {
  const std::vector<std::int32_t> zeros(16, 0);
  double a[12];
  for (double& v : a) v = 1.0;
  compute_lpc(a, zeros.data(), 16, 10);
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(a[j], 0.0) << j;
    EXPECT_FALSE(std::signbit(a[j])) << j;
  }
  EXPECT_EQ(a[10], 1.0);
}

TEST(ComputeLpc, SolvesSmallSystems) {
  const std::vector<std::int32_t> x = {1, 2};
  double a[3] = {9, 9, 9};
  compute_lpc(a, x.data(), 2, 1);
  EXPECT_EQ(a[0], -0.4);
  EXPECT_EQ(a[1], 9);  // only order values are written
  compute_lpc(a, x.data(), 2, 2);
  EXPECT_DOUBLE_EQ(a[0], -10.0 / 21.0);
  EXPECT_DOUBLE_EQ(a[1], 4.0 / 21.0);
  double untouched = 5;
  compute_lpc(&untouched, x.data(), 2, 0);
  EXPECT_EQ(untouched, 5);
}

TEST(ComputeLpc, AgreesWithTheFixedOrderFormsUpToRounding) {
  std::vector<std::int32_t> x(2000);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 50);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<std::int32_t>(std::lround(2000.0 * std::sin(0.03 * i) + 800.0 * std::sin(0.17 * i) + noise(rng)));
  }
  // Quantise compute_lpc's coefficients the same way: they must land on the
  // same Half16 or a neighbour of it.
  double a[8];
  compute_lpc(a, x.data(), 2000, 8);
  Half16 h[8];
  double c[8];
  std::vector<std::int32_t> e(x.size());
  predict_channel(x.data(), 2000, kPredictorOrderNormal, h, c, e.data());
  for (int j = 0; j < 8; ++j) {
    Half16 q;
    half_assign_from_float(q, static_cast<float>(a[j]));
    EXPECT_LE(std::abs(static_cast<int>(q.bits) - static_cast<int>(h[j].bits)), 1) << j;
  }
}

}  // namespace
