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

// A scalar model of the coefficient steps, written from the format's rules
// alone: exact autocorrelation, the recursion with its error sums, rounding
// to single precision and the truncating conversion to Half16 bits.
namespace model {

// How an error sum S_m adds its terms R_m, R_(m-1) a_1, ..., R_1 a_(m-1):
// as stored, or regrouped the ways a careless rewrite might.
enum class Grouping { kStored, kInLagOrder, kFromLastTerm, kPairwise, kProductsFirst };
constexpr Grouping kRegroupings[] = {Grouping::kInLagOrder, Grouping::kFromLastTerm, Grouping::kPairwise,
                                     Grouping::kProductsFirst};

using Values = std::array<double, 9>;  // index 1 .. 8 (R also uses 0)

double stored_sum(std::uint32_t m, const Values& r, const Values& a) {
  switch (m) {
    case 1: return r[1];
    case 2: return r[2] + r[1] * a[1];
    case 3: return (r[3] + r[2] * a[1]) + r[1] * a[2];
    case 4: return (r[2] * a[2] + r[1] * a[3]) + (r[4] + r[3] * a[1]);
    case 5: return (r[3] * a[2] + r[2] * a[3]) + ((r[5] + r[4] * a[1]) + r[1] * a[4]);
    case 6: return ((r[6] + r[5] * a[1]) + r[2] * a[4]) + ((r[4] * a[2] + r[3] * a[3]) + r[1] * a[5]);
    case 7: return r[7] + (((r[6] * a[1] + r[5] * a[2]) + r[2] * a[5]) + ((r[3] * a[4] + r[4] * a[3]) + r[1] * a[6]));
    default:
      return r[8] + (((r[5] * a[3] + r[4] * a[4]) + r[2] * a[6]) + (((r[7] * a[1] + r[6] * a[2]) + r[3] * a[5]) + r[1] * a[7]));
  }
}

double error_sum(std::uint32_t m, const Values& r, const Values& a, Grouping g) {
  if (g == Grouping::kStored) return stored_sum(m, r, a);
  std::array<double, 8> t{};  // t[0] = R_m, t[i] = R_(m-i) a_i
  t[0] = r[m];
  for (std::uint32_t i = 1; i < m; ++i) t[i] = r[m - i] * a[i];
  double sum = 0;
  switch (g) {
    case Grouping::kInLagOrder:
      sum = t[0];
      for (std::uint32_t i = 1; i < m; ++i) sum += t[i];
      break;
    case Grouping::kFromLastTerm:
      sum = t[m - 1];
      for (std::uint32_t i = m - 1; i-- > 0;) sum += t[i];
      break;
    case Grouping::kPairwise:
      for (std::uint32_t count = m; count > 1;) {
        std::uint32_t next = 0;
        for (std::uint32_t i = 0; i + 1 < count; i += 2) t[next++] = t[i] + t[i + 1];
        if (count % 2 != 0) t[next++] = t[count - 1];
        count = next;
      }
      sum = t[0];
      break;
    default:  // kProductsFirst
      sum = t[1];
      for (std::uint32_t i = 2; i < m; ++i) sum += t[i];
      sum += t[0];
      break;
  }
  return sum;
}

// Single precision to Half16, truncating toward zero.
std::uint16_t half_bits(float f) {
  const std::uint32_t b = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = (b >> 16) & 0x8000;
  const std::uint32_t e = (b >> 23) & 0xFF;
  const std::uint32_t m = b & 0x7FFFFF;
  std::uint32_t rest = 0;
  if (e == 255) {
    rest = 0x7C00 | (m == 0 ? 0 : m < 0x2000 ? 0x200 : m >> 13);
  } else if (e >= 143) {
    rest = 0x7C00;
  } else if (e >= 113) {
    rest = ((e - 112) << 10) | (m >> 13);
  } else if (e >= 103) {
    rest = (0x800000 | m) >> (126 - e);
  }
  return static_cast<std::uint16_t>(sign | rest);
}

// IN:  x; order 2 or 8; the step whose error sum takes grouping g (0: none)
// OUT: the stored bits h_1 .. h_order
std::array<std::uint16_t, 8> coefficient_bits(const std::vector<std::int32_t>& x, std::uint32_t order,
                                              std::uint32_t regrouped_step = 0, Grouping g = Grouping::kStored) {
  Values r{};
  for (std::uint32_t l = 0; l <= order; ++l) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k + l < x.size(); ++k) sum += std::int64_t{x[k]} * x[k + l];
    r[l] = static_cast<double>(sum);
  }
  Values a{};
  double error = r[0] == 0.0 ? 1.0 : r[0];
  for (std::uint32_t m = 1; m <= order; ++m) {
    const double k = -(error_sum(m, r, a, m == regrouped_step ? g : Grouping::kStored) / error);
    const Values before = a;
    for (std::uint32_t i = 1; i < m; ++i) a[i] = before[i] + k * before[m - i];
    a[m] = m <= 5 ? k : k + 0.0;
    error = (1.0 - k * k) * error;
  }
  std::array<std::uint16_t, 8> bits{};
  for (std::uint32_t j = 0; j < order; ++j) bits[j] = half_bits(static_cast<float>(a[j + 1]));
  return bits;
}

}  // namespace model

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

TEST(PredictChannel, CoefficientBitsRestOnTheErrorSumGrouping) {
  // Short signals whose exact coefficients sit on Half16 steps or at zero,
  // so that the last bit of an error sum decides a stored bit or the sign
  // of a zero. The bits come from the model above.
  struct Case {
    std::vector<std::int32_t> x;
    std::array<std::uint16_t, 8> bits;
  };
  const Case cases[] = {
      {{-1, -1, -1, -1, -1, -1, -1, -1, 0}, {0xBB1C, 0x0000, 0x8000, 0x0000, 0x8000, 0x8000, 0x8000, 0x2F1C}},
      {{1, 0, -1, 0, 1, 0, -1, -1, 0, 0, -1}, {0xB555, 0x3800, 0xB555, 0xB155, 0xB155, 0x3155, 0x8000, 0x3155}},
      {{1, 1, 0, 0, 1, 1, -1, -1, 0, 0, -1, -1}, {0xB990, 0x3955, 0xB76B, 0xB2F4, 0x2F6B, 0x327E, 0x8000, 0x34DE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.x.size() << ", x[0] " << c.x[0]);
    ASSERT_EQ(model::coefficient_bits(c.x, 8), c.bits);
    const auto n = static_cast<std::uint32_t>(c.x.size());
    Half16 h[8];
    double coefficients[8];
    std::vector<std::int32_t> e(n);
    predict_channel(c.x.data(), n, kPredictorOrderNormal, h, coefficients, e.data());
    EXPECT_EQ(bits_of(h, 8), c.bits);
    for (std::uint32_t i = 8; i < n; ++i) {
      EXPECT_EQ(e[i], c.x[i] - reference_trunc(reference_prediction(coefficients, 8, c.x, i))) << i;
    }
  }
  // The fixture is worth keeping only while every regrouping of every error
  // sum S_3 .. S_8 changes the bits of some case. Pairwise is the stored
  // grouping of S_3 and S_4, and so is lag order for S_3.
  for (std::uint32_t m = 3; m <= 8; ++m) {
    for (model::Grouping g : model::kRegroupings) {
      if ((m <= 4 && g == model::Grouping::kPairwise) || (m == 3 && g == model::Grouping::kInLagOrder)) continue;
      bool changed = false;
      for (const Case& c : cases) changed = changed || model::coefficient_bits(c.x, 8, m, g) != c.bits;
      EXPECT_TRUE(changed) << "S_" << m << ", grouping " << static_cast<int>(g);
    }
  }
}

TEST(PredictChannel, NormalModeBitsOfASmoothChannel) {
  const std::vector<std::int32_t> x = {3000,  5400,  6100,  4800,  1900,  -1500, -4200, -5300, -4400, -1800,
                                       1500,  4300,  5600,  4900,  2300,  -1100, -3900, -5200, -4700, -2400};
  const std::array<std::uint16_t, 8> bits = {0xBF40, 0x3D39, 0xB476, 0x2EA8, 0xAC62, 0xA482, 0x26FE, 0x220E};
  const std::vector<std::int32_t> residuals = {3000, 5400, 6100, 4800, 1900, -1500, -4200, -5300, 85,   285,
                                               331,  330,  228,  22,   -306, -239,  -110,  -139,  -121, 262};
  ASSERT_EQ(model::coefficient_bits(x, 8), bits);
  Half16 h[8];
  double c[8];
  std::vector<std::int32_t> e(x.size());
  predict_channel(x.data(), static_cast<std::uint32_t>(x.size()), kPredictorOrderNormal, h, c, e.data());
  EXPECT_EQ(bits_of(h, 8), bits);
  EXPECT_EQ(e, residuals);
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
