// The prediction sum on every lane type of the build held to the grouping
// the format fixes, on data whose rounding tells groupings apart: two large
// taps that nearly cancel leave the small terms to round differently in
// every other grouping.
#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "coding/half16.h"
#include "format/container_format.h"
#include "format/prediction.h"

namespace {

constexpr std::uint32_t kOrder = kPredictorOrderNormal;

// The terms of Q for one sample: t[j] = c_(j+1) * x[i - j - 1], j = 1 .. 7.
using Terms = std::array<double, kOrder>;

// Q in the grouping the format fixes, written out as the test's own.
double fixed_q(const Terms& t) { return ((t[1] + t[2]) + (t[3] + t[4])) + ((t[5] + t[6]) + t[7]); }

// Other groupings of the same terms, each of which the data must tell apart.
struct Grouping {
  const char* name;
  double (*q)(const Terms& t);
};
const Grouping kOtherGroupings[] = {
    {"left to right", [](const Terms& t) { return (((((t[1] + t[2]) + t[3]) + t[4]) + t[5]) + t[6]) + t[7]; }},
    {"right to left", [](const Terms& t) { return t[1] + (t[2] + (t[3] + (t[4] + (t[5] + (t[6] + t[7]))))); }},
    {"second half nested", [](const Terms& t) { return (t[1] + t[2]) + ((t[3] + t[4]) + ((t[5] + t[6]) + t[7])); }},
    {"lag 8 with lag 7", [](const Terms& t) { return ((t[1] + t[2]) + (t[3] + t[4])) + (t[5] + (t[6] + t[7])); }},
    {"lag 8 added last", [](const Terms& t) { return (((t[1] + t[2]) + (t[3] + t[4])) + (t[5] + t[6])) + t[7]; }},
    {"pairs shifted by one", [](const Terms& t) { return (t[1] + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7])); }},
};

double half_value(float f) {
  Half16 h{};
  half_assign_from_float(h, f);
  return static_cast<double>(half_to_float(h));
}

// Channels of samples near 2^30 with two taps of +-65504, at places that
// differ from channel to channel, and small taps elsewhere.
struct Channel {
  std::vector<double> c;
  std::vector<std::int32_t> x;
};

std::vector<Channel> sensitive_channels() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> fraction(0.001f, 0.03f);
  std::vector<Channel> channels(14);
  for (std::uint32_t k = 0; k < channels.size(); ++k) {
    Channel& ch = channels[k];
    ch.c.assign(kOrder, 0.0);
    for (std::uint32_t j = 0; j < kOrder; ++j) ch.c[j] = half_value((j % 2 != 0 ? 1.0f : -1.0f) * fraction(rng));
    const std::uint32_t big = 1 + k % (kOrder - 1);
    const std::uint32_t other = 1 + (big + 1 + k / (kOrder - 1)) % (kOrder - 1);
    ch.c[big] = 65504.0;
    ch.c[other] = -65504.0;
    ch.x.resize(1500);
    for (auto& v : ch.x) v = (1 << 30) + static_cast<std::int32_t>(rng() % 2001) - 1000;
  }
  return channels;
}

Terms terms(const Channel& ch, std::size_t i) {
  Terms t{};
  for (std::uint32_t j = 1; j < kOrder; ++j) t[j] = ch.c[j] * static_cast<double>(ch.x[i - 1 - j]);
  return t;
}

double fixed_p(const Channel& ch, std::size_t i) {
  return (-ch.c[0]) * static_cast<double>(ch.x[i - 1]) - fixed_q(terms(ch, i));
}

TEST(PredictionSum, TheDataTellsEveryOtherGroupingApart) {
  const std::vector<Channel> channels = sensitive_channels();
  for (const Grouping& other : kOtherGroupings) {
    std::uint32_t differ = 0;
    for (const Channel& ch : channels) {
      for (std::size_t i = kOrder; i < ch.x.size(); ++i) {
        const double p = (-ch.c[0]) * static_cast<double>(ch.x[i - 1]) - other.q(terms(ch, i));
        if (p != fixed_p(ch, i)) ++differ;
      }
    }
    EXPECT_GT(differ, 0u) << other.name;
  }
}

TEST(PredictionSum, OneSampleKeepsTheFixedGrouping) {
  for (const Channel& ch : sensitive_channels()) {
    for (std::size_t i = kOrder; i < ch.x.size(); ++i) {
      ASSERT_EQ(predict_sample(ch.c.data(), kOrder, ch.x.data(), i), fixed_p(ch, i)) << i;
    }
  }
}

#if defined(__SSE2__)
TEST(PredictionSum, TwoLanesKeepTheFixedGrouping) {
  // Lane 0 and lane 1 from two channels with different taps.
  const std::vector<Channel> channels = sensitive_channels();
  for (std::size_t k = 0; k + 1 < channels.size(); k += 2) {
    const Channel& a = channels[k];
    const Channel& b = channels[k + 1];
    __m128d c[kOrder];
    for (std::uint32_t j = 0; j < kOrder; ++j) c[j] = _mm_set_pd(b.c[j], a.c[j]);
    const __m128d minus_c1 = _mm_set_pd(-b.c[0], -a.c[0]);
    for (std::size_t i = kOrder; i < a.x.size(); ++i) {
      const auto lag = [&](std::uint32_t j) { return _mm_cvtepi32_pd(_mm_set_epi32(0, 0, b.x[i - j], a.x[i - j])); };
      double p[2];
      _mm_storeu_pd(p, prediction_sum<kOrder>(minus_c1, c, lag));
      ASSERT_EQ(p[0], fixed_p(a, i)) << k << " " << i;
      ASSERT_EQ(p[1], fixed_p(b, i)) << k + 1 << " " << i;
    }
  }
  // Order 2: P = (-c_1) x[i - 1] - c_2 x[i - 2] in every lane.
  const __m128d c2[2] = {_mm_set_pd(0.0, 0.0), _mm_set_pd(-0.3330078125, 1.9990234375)};
  const __m128d minus_c1 = _mm_set_pd(0.6669921875, -1.0009765625);
  const auto lag = [](std::uint32_t j) {
    return j == 1 ? _mm_set_pd(-98765.0, 123457.0) : _mm_set_pd(4321.0, -77777.0);
  };
  double p[2];
  _mm_storeu_pd(p, prediction_sum<kPredictorOrderFast>(minus_c1, c2, lag));
  EXPECT_EQ(p[0], -1.0009765625 * 123457.0 - 1.9990234375 * -77777.0);
  EXPECT_EQ(p[1], 0.6669921875 * -98765.0 - -0.3330078125 * 4321.0);
}
#endif

}  // namespace
