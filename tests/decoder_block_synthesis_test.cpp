// The prediction synthesis of several blocks at once: every body (the scalar
// one, on x86-64 the SSE2 one and, where the processor has it, the AVX2 one)
// against predict_sample and the stereo restore on every lane, with any
// coefficients, any lengths and predictions whose rounding depends on the
// grouping of the sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "coding/half16.h"
#include "decoder/block_decoder.h"
#include "decoder/block_synthesis.h"
#include "decoder/decoder_globals.h"
#include "decoder/stereo_restore.h"
#include "format/container_format.h"
#include "format/prediction.h"
#include "tests/support/byte_append.h"

using namespace decoder;

namespace {

using Bytes = std::vector<std::uint8_t>;

using test_support::put_u16;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// x = e + trunc(predict_sample) sample by sample, written out from the rule.
std::vector<std::int32_t> reference_differences(const std::vector<double>& c, std::uint32_t order,
                                                std::vector<std::int32_t> x) {
  for (std::size_t i = order; i < x.size(); ++i) {
    const auto t = static_cast<std::uint32_t>(trunc_prediction(predict_sample(c.data(), order, x.data(), i)));
    x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) + t);
  }
  return x;
}

// The stereo restore of side and mid first differences, written out from
// the rule.
Bytes reference_restore(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& xm) {
  Bytes out;
  std::uint32_t s = 0;
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    s += static_cast<std::uint32_t>(xs[i]);
    m += static_cast<std::uint32_t>(xm[i]);
    const std::int32_t half = static_cast<std::int32_t>(s) / 2;
    const std::uint32_t right = m - static_cast<std::uint32_t>(half);
    put_u16(out, (right + s) & 0xFFFF);
    put_u16(out, right & 0xFFFF);
  }
  return out;
}

// What one block must give: both channels rebuilt, then the stereo restore.
Bytes reference_pcm(const std::vector<double>& cs, const std::vector<double>& cm, std::uint32_t order,
                    const std::vector<std::int32_t>& es, const std::vector<std::int32_t>& em) {
  return reference_restore(reference_differences(cs, order, es), reference_differences(cm, order, em));
}

// Every body this build and processor run, narrowest first.
std::vector<SynthesisBody> runnable_bodies() {
  std::vector<SynthesisBody> bodies;
  for (auto b = SynthesisBody::kScalar; b <= fastest_synthesis_body();
       b = static_cast<SynthesisBody>(static_cast<int>(b) + 1)) {
    bodies.push_back(b);
  }
  return bodies;
}

const char* body_name(SynthesisBody body) {
  switch (body) {
    case SynthesisBody::kScalar: return " scalar";
    case SynthesisBody::kSse2: return " sse2";
    case SynthesisBody::kAvx2: return " avx2";
  }
  return " ?";
}

// restore_stereo_block of one block into a buffer of its own.
Bytes restored(const std::vector<std::int32_t>& xs, const std::vector<std::int32_t>& xm) {
  Bytes out(4 * xs.size() + 1, 0xEE);
  out_buffers[0] = out.data();
  out_lengths[0] = 0;
  restore_stereo_block(xs.data(), xm.data(), static_cast<std::uint32_t>(xs.size()), 0);
  EXPECT_EQ(out_lengths[0], 4 * xs.size());
  EXPECT_EQ(out.back(), 0xEE);
  out_buffers[0] = nullptr;
  out.pop_back();
  return out;
}

TEST(BlockSynthesis, EveryBodyMatchesPredictSampleOnEveryLane) {
  std::mt19937 rng(20240209);
  auto workspace = std::make_unique<BlockWorkspace>();
  const std::vector<SynthesisBody> bodies = runnable_bodies();
  // Coefficients of real blocks, and any Half16 at all: NaN, infinities,
  // huge values and subnormals make predictions out of range.
  std::uniform_int_distribution<int> any_bits(0, 0xFFFF);
  std::normal_distribution<float> small(0.0f, 0.6f);
  auto coefficient = [&](int kind) {
    Half16 h{};
    if (kind == 0) {
      half_assign_from_float(h, small(rng));
    } else {
      h.bits = static_cast<std::uint16_t>(any_bits(rng));
    }
    return static_cast<double>(half_to_float(h));
  };
  std::uniform_int_distribution<std::int32_t> small_residual(-300, 300);
  std::uniform_int_distribution<std::uint32_t> any_residual;
  for (std::uint32_t order : {kPredictorOrderFast, kPredictorOrderNormal}) {
    for (std::uint32_t chains = 1; chains <= kBlockGroup; ++chains) {
      for (int round = 0; round < 6; ++round) {
        // Equal lengths mostly; now and then one longer or shorter block,
        // or one that is all unpredicted head. Lengths cross the window
        // moves of the history.
        std::vector<std::uint32_t> n(chains, 150 + 37 * static_cast<std::uint32_t>(round));
        if (round % 3 == 1) n[rng() % chains] += 1 + rng() % 90;
        if (round == 5) n[rng() % chains] = rng() % (order + 1);
        std::vector<std::vector<double>> c(2 * chains, std::vector<double>(kPredictorOrderNormal, 0.0));
        std::vector<std::vector<std::int32_t>> e(2 * chains);
        for (std::uint32_t k = 0; k < 2 * chains; ++k) {
          const int kind = (round + static_cast<int>(k)) % 4 == 3 ? 1 : 0;
          for (std::uint32_t j = 0; j < order; ++j) c[k][j] = coefficient(kind);
          e[k].resize(n[k / 2]);
          for (auto& v : e[k]) {
            v = rng() % 50 == 0 ? static_cast<std::int32_t>(any_residual(rng)) : small_residual(rng);
          }
        }
        Bytes expected;
        std::vector<std::uint32_t> offsets;
        for (std::uint32_t g = 0; g < chains; ++g) {
          offsets.push_back(static_cast<std::uint32_t>(expected.size()));
          append(expected, reference_pcm(c[2 * g], c[2 * g + 1], order, e[2 * g], e[2 * g + 1]));
          // The whole-block restore is the form every path is held to.
          EXPECT_TRUE(restored(reference_differences(c[2 * g], order, e[2 * g]),
                               reference_differences(c[2 * g + 1], order, e[2 * g + 1])) ==
                      Bytes(expected.begin() + offsets[g], expected.end()))
              << "order " << order << " chains " << chains << " round " << round << " block " << g;
        }
        for (SynthesisBody body : bodies) {
          std::vector<const double*> c_of;
          for (const auto& ck : c) c_of.push_back(ck.data());
          for (std::uint32_t k = 0; k < 2 * chains; ++k) {
            std::copy(e[k].begin(), e[k].end(), workspace->channels.begin() + k * kChannelStride);
          }
          Bytes out(expected.size() + 1, 0xEE);
          std::vector<std::uint8_t*> out_of;
          for (std::uint32_t g = 0; g < chains; ++g) out_of.push_back(out.data() + offsets[g]);
          synthesize_blocks(order, chains, c_of.data(), workspace->channels.data(), n.data(), out_of.data(), body);
          EXPECT_EQ(out.back(), 0xEE);
          out.pop_back();
          EXPECT_TRUE(out == expected) << "order " << order << " chains " << chains << " round " << round
                                       << body_name(body);
        }
      }
    }
  }
}

// Samples near 2^30 against coefficients of +-65504 make two terms of Q of
// about 2^46 that nearly cancel, so adding the small terms rounds, and a
// prediction summed in any other grouping truncates differently now and
// then. The residuals are made for chosen samples with predict_sample; every
// body must give those samples back.
TEST(BlockSynthesis, RoundingSensitivePredictionsKeepTheGrouping) {
  std::mt19937 rng(7);
  auto workspace = std::make_unique<BlockWorkspace>();
  constexpr std::uint32_t kOrder = kPredictorOrderNormal;
  constexpr std::uint32_t kN = 2000;
  std::uniform_real_distribution<float> fraction(0.001f, 0.03f);
  auto half_value = [](float f) {
    Half16 h{};
    half_assign_from_float(h, f);
    return static_cast<double>(half_to_float(h));
  };
  std::vector<std::vector<double>> c(2 * kBlockGroup);
  std::vector<std::vector<std::int32_t>> x(2 * kBlockGroup);
  std::vector<std::vector<std::int32_t>> e(2 * kBlockGroup);
  std::uint32_t sensitive = 0;
  for (std::uint32_t k = 0; k < 2 * kBlockGroup; ++k) {
    // The two large taps differ from channel to channel, so that every
    // pair of the grouping meets a rounding somewhere.
    c[k].assign(kOrder, 0.0);
    const std::uint32_t big = 1 + k % (kOrder - 1);
    const std::uint32_t other = 1 + (k / (kOrder - 1) + k + 1) % (kOrder - 1);
    for (std::uint32_t j = 1; j < kOrder; ++j) c[k][j] = half_value((j % 2 != 0 ? 1.0f : -1.0f) * fraction(rng));
    c[k][big] = 65504.0;
    c[k][other == big ? 1 + big % (kOrder - 1) : other] = -65504.0;
    x[k].resize(kN);
    for (auto& v : x[k]) v = (1 << 30) + static_cast<std::int32_t>(rng() % 2001) - 1000;
    e[k] = x[k];
    for (std::uint32_t i = kOrder; i < kN; ++i) {
      const std::int32_t t = trunc_prediction(predict_sample(c[k].data(), kOrder, x[k].data(), i));
      e[k][i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[k][i]) - static_cast<std::uint32_t>(t));
      // The same terms added one after the other.
      double q = 0.0;
      for (std::uint32_t j = 1; j < kOrder; ++j) q += c[k][j] * static_cast<double>(x[k][i - 1 - j]);
      if (trunc_prediction(-c[k][0] * static_cast<double>(x[k][i - 1]) - q) != t) ++sensitive;
    }
  }
  ASSERT_GT(sensitive, 20u);  // the data does tell groupings apart
  for (SynthesisBody body : runnable_bodies()) {
    for (std::uint32_t chains : {1u, 3u, kBlockGroup}) {
      std::vector<const double*> c_of;
      for (const auto& ck : c) c_of.push_back(ck.data());
      for (std::uint32_t k = 0; k < 2 * chains; ++k) {
        std::copy(e[k].begin(), e[k].end(), workspace->channels.begin() + k * kChannelStride);
      }
      const std::vector<std::uint32_t> n(chains, kN);
      Bytes out(4 * kN * chains);
      std::vector<std::uint8_t*> out_of;
      for (std::uint32_t g = 0; g < chains; ++g) out_of.push_back(out.data() + 4 * kN * g);
      synthesize_blocks(kOrder, chains, c_of.data(), workspace->channels.data(), n.data(), out_of.data(), body);
      Bytes expected;
      for (std::uint32_t g = 0; g < chains; ++g) {
        // x as chosen, so predicting nothing from it gives its PCM.
        append(expected, reference_pcm(std::vector<double>(8, 0.0), std::vector<double>(8, 0.0), kOrder,
                                       x[2 * g], x[2 * g + 1]));
      }
      EXPECT_TRUE(out == expected) << "chains " << chains << body_name(body);
    }
  }
}

// The decoder runs the widest body the processor has.
TEST(BlockSynthesis, DecoderRunsTheWidestBody) {
#if defined(__x86_64__)
  const SynthesisBody widest = __builtin_cpu_supports("avx2") ? SynthesisBody::kAvx2 : SynthesisBody::kSse2;
#else
  const SynthesisBody widest = SynthesisBody::kScalar;
#endif
  EXPECT_EQ(fastest_synthesis_body(), widest) << body_name(fastest_synthesis_body());
}

}  // namespace
