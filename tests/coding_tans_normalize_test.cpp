// Table-log choice, count normalisation and the table description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "coding/tans.h"

namespace {

using Counts = std::vector<std::int16_t>;
using Histogram = std::vector<std::uint32_t>;

SizeResult error_of(EntropyError code) { return entropy_error_result(code); }

std::int64_t cells_of(const Counts& counts) {
  std::int64_t sum = 0;
  for (const std::int16_t c : counts) sum += c == -1 ? 1 : c;
  return sum;
}

// A valid distribution: sums to 2^table_log and gives exactly the present
// symbols a cell.
void expect_valid_distribution(const Counts& counts, const Histogram& histogram, std::uint32_t table_log) {
  EXPECT_EQ(cells_of(counts), std::int64_t{1} << table_log);
  for (std::size_t s = 0; s < counts.size(); ++s) {
    EXPECT_GE(counts[s], -1) << "symbol " << s;
    EXPECT_EQ(counts[s] != 0, histogram[s] != 0) << "symbol " << s;
  }
}

Histogram geometric_histogram(std::uint64_t n, double q, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::geometric_distribution<int> dist(1.0 - q);
  Histogram h(256, 0);
  for (std::uint64_t i = 0; i < n; ++i) ++h[static_cast<std::size_t>(std::min(dist(rng), 255))];
  return h;
}

std::uint32_t last_present(const Histogram& h) {
  std::uint32_t m = 0;
  for (std::uint32_t s = 0; s < h.size(); ++s) {
    if (h[s] != 0) m = s;
  }
  return m;
}

TEST(TansErrorName, NamesResults) {
  EXPECT_STREQ(tans_error_name(0), "No error detected");
  EXPECT_STREQ(tans_error_name(1234), "No error detected");
  EXPECT_STREQ(tans_error_name(~SizeResult{0}), "Error (generic)");
  EXPECT_STREQ(tans_error_name(~SizeResult{0} - 7), "workspace buffer is too small");
  EXPECT_TRUE(tans_is_error(~SizeResult{0} - 7));
  EXPECT_FALSE(tans_is_error(~SizeResult{0} - 8));
}

TEST(TansChooseTableLog, FollowsSizeAndAlphabet) {
  struct Case {
    std::uint32_t max_table_log;
    std::uint64_t size;
    std::uint32_t max_symbol_value;
    std::uint32_t reduction;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {11, 16384, 255, 2, 11},  // cap 11, floor 9
      {11, 3, 2, 2, 11},        // highest_bit(2) - 2 wraps: no cap
      {11, 5, 2, 2, 5},         // cap 0, floor 3, clamped to 5
      {0, 16384, 255, 2, 11},   // 0 means 11
      {12, 1 << 20, 255, 2, 12},
      {15, 1 << 20, 255, 2, 12},  // clamped to 12
      {11, 40, 3, 2, 5},          // cap 3, floor 3
      {11, 300, 255, 2, 9},       // cap 6, floor min(9, 9)
      {11, 300, 255, 1, 9},
      {6, 100, 12, 2, 5},
      {6, 1000, 12, 2, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entropy_choose_table_log(c.max_table_log, c.size, c.max_symbol_value, c.reduction), c.expected)
        << c.max_table_log << " " << c.size << " " << c.max_symbol_value << " " << c.reduction;
    if (c.reduction == 2) {
      EXPECT_EQ(tans_choose_table_log(c.max_table_log, c.size, c.max_symbol_value), c.expected);
    }
  }
  // Reduction 1 keeps one more step of the cap than reduction 2.
  EXPECT_EQ(entropy_choose_table_log(11, 1000, 3, 1), 8u);
  EXPECT_EQ(entropy_choose_table_log(11, 1000, 3, 2), 7u);
}

TEST(TansNormalize, KnownVectorCounts) {
  const Histogram h = {24, 13, 2, 1};
  Counts counts(4);
  EXPECT_EQ(tans_normalize_counts(counts.data(), 5, h.data(), 40, 3), 5u);
  EXPECT_EQ(counts, (Counts{19, 10, 2, -1}));
}

TEST(TansNormalize, WholeTotalInOneSymbolReturnsZero) {
  const Histogram h = {0, 0, 50, 0, 0};
  Counts counts = {7, 7, 7, 7, 7};
  EXPECT_EQ(tans_normalize_counts(counts.data(), 5, h.data(), 50, 4), 0u);
  EXPECT_EQ(counts, (Counts{0, 0, 7, 7, 7}));
}

TEST(TansNormalize, TableLogLimits) {
  const Histogram h = geometric_histogram(1000, 0.8, 1);
  const std::uint32_t m = last_present(h);
  Counts counts(256);
  EXPECT_EQ(tans_normalize_counts(counts.data(), 0, h.data(), 1000, m), 11u);
  expect_valid_distribution(Counts(counts.begin(), counts.begin() + m + 1), Histogram(h.begin(), h.begin() + m + 1),
                            11);
  EXPECT_EQ(tans_normalize_counts(counts.data(), 4, h.data(), 1000, m), error_of(kErrorGeneric));
  EXPECT_EQ(tans_normalize_counts(counts.data(), 13, h.data(), 1000, m), error_of(kErrorTableTooLarge));
  // An empty histogram has nothing to scale.
  const Histogram empty(256, 0);
  EXPECT_EQ(tans_normalize_counts(counts.data(), 11, empty.data(), 0, 255), error_of(kErrorGeneric));

  Histogram wide(256, 0);
  wide[0] = 745;
  wide[255] = 255;
  EXPECT_EQ(tans_normalize_counts(counts.data(), 5, wide.data(), 1000, 255), error_of(kErrorGeneric));
  EXPECT_EQ(tans_normalize_counts(counts.data(), 9, wide.data(), 1000, 255), 9u);
}

TEST(TansNormalize, LowThresholdBoundary) {
  // total 2^30 with table log 10: the low threshold is 2^20.
  const std::uint64_t total = std::uint64_t{1} << 30;
  const std::uint32_t low = 1u << 20;
  Histogram h = {low, static_cast<std::uint32_t>(total - low)};
  Counts counts(2);
  ASSERT_EQ(tans_normalize_counts(counts.data(), 10, h.data(), total, 1), 10u);
  EXPECT_EQ(counts[0], -1);
  EXPECT_EQ(cells_of(counts), 1024);

  h = {low + 1, static_cast<std::uint32_t>(total - low - 1)};
  ASSERT_EQ(tans_normalize_counts(counts.data(), 10, h.data(), total, 1), 10u);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(cells_of(counts), 1024);
}

TEST(TansNormalize, RoundingThreshold) {
  // With total 2^30 and table log 10 a count c scales to c / 2^20 exactly,
  // so the fraction of the probability is c mod 2^20 in units of 2^-20.
  const std::uint64_t total = std::uint64_t{1} << 30;
  const std::uint32_t one = 1u << 20;
  Counts counts(2);
  for (const auto& [fraction, expected] : {std::pair{473195u, 1}, std::pair{473196u, 2}}) {
    const Histogram h = {one + fraction, static_cast<std::uint32_t>(total - one - fraction)};
    ASSERT_EQ(tans_normalize_counts(counts.data(), 10, h.data(), total, 1), 10u);
    EXPECT_EQ(counts[0], expected) << fraction;
    EXPECT_EQ(cells_of(counts), 1024);
  }
}

TEST(TansNormalize, FallbackWhenCorrectionTakesHalfTheLargest) {
  // Fifteen symbols at 3.51 cells round up to 4 and overshoot by 7; the
  // largest symbol (11 cells) cannot absorb that, so the counts are shared
  // out again in proportion.
  Histogram h(15, 351);
  h.push_back(1135);
  Counts counts(16);
  ASSERT_EQ(tans_normalize_counts(counts.data(), 6, h.data(), 6400, 15), 6u);
  EXPECT_EQ(counts, (Counts{4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 4, 3, 11}));
  expect_valid_distribution(counts, h, 6);
}

TEST(TansNormalize, FallbackBranches) {
  struct Case {
    const char* what;
    std::uint32_t table_log;
    Histogram histogram;
    Counts expected;
  };
  auto repeat = [](std::size_t k, auto v) { return std::vector<decltype(v)>(k, v); };
  auto join = [](auto a, const auto& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 22 single occurrences at table log 5: each rounds from 1.45 up to 2
  // cells, 12 too many, so every symbol gets one cell and the spare ten go
  // to the most frequent (the first on ties).
  const Case all_one{"all symbols one cell", 5, repeat(22, 1u), join(Counts{11}, repeat(21, std::int16_t{1}))};
  // The same with a gap: no mass is left, so the spare cells are handed out
  // one at a time in symbol order.
  const Case no_mass_left{"no mass left", 5, join(repeat(21, 1u), Histogram{0, 1}),
                          join(join(repeat(10, std::int16_t{2}), repeat(11, std::int16_t{1})), Counts{0, 1})};
  // 45 rare symbols take a third of the table, so the one-cell limit is
  // raised and the 30 gets one cell before the rest are shared out.
  const Case raised_limit{"raised one-cell limit", 7, join(join(repeat(45, 1u), repeat(18, 100u)), Histogram{30}),
                          join(repeat(45, std::int16_t{-1}),
                               Counts{5, 4, 5, 4, 5, 4, 5, 5, 4, 5, 4, 5, 5, 4, 5, 4, 5, 4, 1})};
  for (const Case& c : {all_one, no_mass_left, raised_limit}) {
    std::uint64_t total = 0;
    for (const std::uint32_t v : c.histogram) total += v;
    const auto m = static_cast<std::uint32_t>(c.histogram.size() - 1);
    Counts counts(m + 1, 99);
    ASSERT_EQ(tans_normalize_counts(counts.data(), c.table_log, c.histogram.data(), total, m), c.table_log) << c.what;
    EXPECT_EQ(counts, c.expected) << c.what;
    expect_valid_distribution(counts, c.histogram, c.table_log);
  }
}

TEST(TansNormalize, RandomHistogramsGiveValidDistributions) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t n = 2 + rng() % 20000;
    const double q = 0.3 + 0.69 * (rng() % 1000) / 1000.0;
    Histogram h = geometric_histogram(n, q, static_cast<std::uint32_t>(round));
    if (round % 3 == 0) {
      // Sparse alphabets with zero runs.
      for (std::size_t s = 0; s < h.size(); ++s) {
        if (rng() % 4 == 0) h[s] = 0;
      }
    }
    std::uint64_t total = 0;
    for (const std::uint32_t c : h) total += c;
    std::uint32_t largest = 0;
    for (const std::uint32_t c : h) largest = std::max(largest, c);
    if (total == 0 || largest == total) continue;
    const std::uint32_t m = last_present(h);
    const std::uint32_t log = tans_choose_table_log(11, total, m);
    Counts counts(m + 1);
    ASSERT_EQ(tans_normalize_counts(counts.data(), log, h.data(), total, m), log);
    expect_valid_distribution(counts, Histogram(h.begin(), h.begin() + m + 1), log);
  }
}

TEST(TansDescription, KnownVectorBytes) {
  const Counts counts = {20, -1, 0, 0, 11};
  std::vector<std::uint8_t> dst(16, 0xAA);
  ASSERT_EQ(tans_write_table_description(dst.data(), dst.size(), counts.data(), 4, 5), 3u);
  EXPECT_EQ(dst[0], 0x50);
  EXPECT_EQ(dst[1], 0x91);
  EXPECT_EQ(dst[2], 0x1E);

  Counts back(8, 99);
  std::uint32_t m = 7;
  std::uint32_t log = 0;
  ASSERT_EQ(tans_read_table_description(back.data(), &m, &log, dst.data(), 3), 3u);
  EXPECT_EQ(m, 4u);
  EXPECT_EQ(log, 5u);
  EXPECT_EQ(back, (Counts{20, -1, 0, 0, 11, 0, 0, 0}));
}

TEST(TansDescription, BoundValues) {
  EXPECT_EQ(tans_table_description_bound(0, 11), 512u);
  EXPECT_EQ(tans_table_description_bound(4, 5), 6u);
  EXPECT_EQ(tans_table_description_bound(255, 11), 355u);
  EXPECT_EQ(tans_table_description_bound(255, 12), 387u);
}

// Count 5, then `zeros` zero counts, then -1 and the rest of 2^table_log.
Counts run_counts(std::uint32_t zeros, std::uint32_t table_log) {
  Counts counts;
  counts.push_back(5);
  counts.insert(counts.end(), zeros, 0);
  counts.push_back(-1);
  counts.push_back(static_cast<std::int16_t>((1 << table_log) - 6));
  return counts;
}

TEST(TansDescription, RoundTripsZeroRuns) {
  for (const std::uint32_t zeros : {0u, 1u, 2u, 3u, 23u, 24u, 25u, 47u, 48u, 49u, 100u, 200u}) {
    for (const std::uint32_t log : {5u, 9u, 12u}) {
      const Counts counts = run_counts(zeros, log);
      const std::uint32_t m = static_cast<std::uint32_t>(counts.size() - 1);
      std::vector<std::uint8_t> dst(tans_table_description_bound(m, log));
      const SizeResult d = tans_write_table_description(dst.data(), dst.size(), counts.data(), m, log);
      ASSERT_FALSE(tans_is_error(d)) << zeros;
      // The reader takes the description followed by other bytes.
      dst.resize(d);
      dst.push_back(0x5A);
      dst.push_back(0xC3);
      Counts back(256, 99);
      std::uint32_t back_m = 255;
      std::uint32_t back_log = 0;
      ASSERT_EQ(tans_read_table_description(back.data(), &back_m, &back_log, dst.data(), dst.size()), d);
      EXPECT_EQ(back_m, m);
      EXPECT_EQ(back_log, log);
      EXPECT_EQ(Counts(back.begin(), back.begin() + m + 1), counts) << zeros << " zeros, log " << log;
      for (std::size_t s = m + 1; s < back.size(); ++s) EXPECT_EQ(back[s], 0);
    }
  }
}

TEST(TansDescription, TrailingZeroCountsAreNotListed) {
  Counts counts = {16, 16, 0, 0, 0};
  std::vector<std::uint8_t> dst(16);
  const SizeResult d = tans_write_table_description(dst.data(), dst.size(), counts.data(), 4, 5);
  ASSERT_FALSE(tans_is_error(d));
  Counts back(256);
  std::uint32_t m = 255;
  std::uint32_t log = 0;
  ASSERT_EQ(tans_read_table_description(back.data(), &m, &log, dst.data(), dst.size()), d);
  EXPECT_EQ(m, 1u);
}

TEST(TansDescription, CapacityOfTheLastUnit) {
  // 21 bits: the last unit holds 5 bits but is stored as two bytes.
  const Counts five_bits = {20, -1, 0, 0, 11};
  std::vector<std::uint8_t> three(3);
  EXPECT_EQ(tans_write_table_description_impl(three.data(), 3, five_bits.data(), 4, 5, false),
            error_of(kErrorOutputTooSmall));
  EXPECT_EQ(tans_write_table_description(three.data(), 3, five_bits.data(), 4, 5), error_of(kErrorOutputTooSmall));
  // 14 bits: header, 17 in 5 bits and 31 in 5 bits; one whole unit.
  const Counts fourteen_bits = {16, 16};
  std::vector<std::uint8_t> two(2);
  EXPECT_EQ(tans_write_table_description(two.data(), 2, fourteen_bits.data(), 1, 5), 2u);
  EXPECT_EQ(two[0], 0x10);
  EXPECT_EQ(two[1], 0x3F);
}

TEST(TansDescription, DescriptionAtItsBoundStaysInTheOutput) {
  // Alternating -1 and 0 counts need exactly the bound; the last unit holds
  // at most 8 bits, and its second byte must not be stored past the output.
  const std::uint32_t log = 7;
  const std::uint32_t m = 16;
  Counts counts(m + 1, 0);
  int left = 1 << log;
  for (std::uint32_t s = 0; s < m; ++s) {
    if (s % 2 == 0) {
      counts[s] = -1;
      --left;
    }
  }
  counts[m] = static_cast<std::int16_t>(left);
  const std::uint64_t bound = tans_table_description_bound(m, log);

  std::vector<std::uint8_t> roomy(64);
  const SizeResult expected = tans_write_table_description(roomy.data(), roomy.size(), counts.data(), m, log);
  ASSERT_EQ(expected, bound);

  std::vector<std::uint8_t> exact(bound);  // exact size: the sanitizer build catches a stray byte
  ASSERT_EQ(tans_write_table_description(exact.data(), exact.size(), counts.data(), m, log), expected);
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), roomy.begin()));
}

TEST(TansDescription, DescriptionAboveItsBoundIsRefused) {
  // From table log 9 on a list of zeros between small counts can take one
  // byte more than the bound (here 28 bytes against 27): writing into the
  // bound's worth of room must fail without a store past the output.
  const Counts counts = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 2, 0, 4, 0, 8, 0, 16, 0, 32, 0, 445};
  const std::uint32_t m = 21;
  const std::uint32_t log = 9;
  ASSERT_EQ(tans_table_description_bound(m, log), 27u);

  std::vector<std::uint8_t> roomy(64);
  ASSERT_EQ(tans_write_table_description(roomy.data(), roomy.size(), counts.data(), m, log), 28u);
  std::vector<std::uint8_t> bound(27);  // exact size: the sanitizer build catches a stray byte
  EXPECT_EQ(tans_write_table_description(bound.data(), bound.size(), counts.data(), m, log),
            error_of(kErrorOutputTooSmall));
  std::vector<std::uint8_t> fits(28);
  ASSERT_EQ(tans_write_table_description(fits.data(), fits.size(), counts.data(), m, log), 28u);
  EXPECT_TRUE(std::equal(fits.begin(), fits.end(), roomy.begin()));

  Counts back(256);
  std::uint32_t back_m = 255;
  std::uint32_t back_log = 0;
  roomy.resize(30);
  ASSERT_EQ(tans_read_table_description(back.data(), &back_m, &back_log, roomy.data(), roomy.size()), 28u);
  EXPECT_EQ(back_m, m);
  EXPECT_EQ(Counts(back.begin(), back.begin() + m + 1), counts);
}

TEST(TansDescription, WriterFailures) {
  std::vector<std::uint8_t> dst(64);
  const Counts valid = {20, -1, 0, 0, 11};
  EXPECT_EQ(tans_write_table_description(dst.data(), dst.size(), valid.data(), 4, 13), error_of(kErrorTableTooLarge));
  EXPECT_EQ(tans_write_table_description(dst.data(), dst.size(), valid.data(), 4, 4), error_of(kErrorGeneric));

  const Counts short_sum = {20, -1, 0, 0, 10};
  EXPECT_EQ(tans_write_table_description(dst.data(), dst.size(), short_sum.data(), 4, 5), error_of(kErrorGeneric));
  const Counts over = {40};
  EXPECT_EQ(tans_write_table_description(dst.data(), dst.size(), over.data(), 0, 5), error_of(kErrorGeneric));
  const Counts zero_tail = {16, 0, 0};
  EXPECT_EQ(tans_write_table_description(dst.data(), dst.size(), zero_tail.data(), 2, 5), error_of(kErrorGeneric));
  EXPECT_EQ(tans_write_table_description_impl(dst.data(), 1, valid.data(), 4, 5, false),
            error_of(kErrorOutputTooSmall));
}

TEST(TansDescription, ShortInputsAreReadPadded) {
  const std::uint8_t example[3] = {0x50, 0x91, 0x1E};
  Counts counts(256);
  std::uint32_t m = 255;
  std::uint32_t log = 0;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, example, 3), 3u);
  m = 255;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, example, 2), error_of(kErrorCorrupted));
  m = 255;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, example, 0), error_of(kErrorCorrupted));

  // Header 0, then the whole table for symbol 0 (33 + max 30 = 63 in 6
  // bits): 10 bits, two bytes.
  const std::uint8_t whole[2] = {0xF0, 0x03};
  m = 255;
  ASSERT_EQ(tans_read_table_description(counts.data(), &m, &log, whole, 2), 2u);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(counts[0], 32);
  // Its first byte alone needs bits of the padding.
  m = 255;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, whole, 1), error_of(kErrorCorrupted));
}

TEST(TansDescription, ReaderFailures) {
  Counts counts(256);
  std::uint32_t m = 255;
  std::uint32_t log = 0;
  for (std::uint8_t header = 11; header <= 15; ++header) {
    const std::uint8_t src[4] = {header, 0xFF, 0xFF, 0xFF};
    m = 255;
    EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, src, 4), error_of(kErrorTableTooLarge));
  }
  // Header 10 is read (table log 15), whatever follows.
  const std::uint8_t log15[4] = {0x0A, 0x00, 0x00, 0x00};
  m = 255;
  EXPECT_NE(tans_read_table_description(counts.data(), &m, &log, log15, 4), error_of(kErrorTableTooLarge));
  EXPECT_EQ(log, 15u);
  // At table log 15 one symbol can claim all 2^15 cells, a count no i16 holds.
  const std::uint8_t whole_log15[3] = {0xFA, 0xFF, 0x0F};
  m = 255;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, whole_log15, 3), error_of(kErrorCorrupted));

  // The example's zero run reaches symbol 4.
  const std::uint8_t example[5] = {0x50, 0x91, 0x1E, 0x00, 0x00};
  m = 3;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, example, 5), error_of(kErrorMaxSymbolTooSmall));
  EXPECT_EQ(m, 3u);

  // Symbols run out before the table is full.
  const Counts three = {20, 1, 11};
  std::vector<std::uint8_t> dst(16, 0);
  const SizeResult d = tans_write_table_description(dst.data(), dst.size(), three.data(), 2, 5);
  ASSERT_FALSE(tans_is_error(d));
  m = 1;
  EXPECT_EQ(tans_read_table_description(counts.data(), &m, &log, dst.data(), dst.size()), error_of(kErrorCorrupted));
}

TEST(TansDescription, TruncatedLongDescriptionIsCorrupted) {
  // 256 symbols of small counts, no zero runs: about 290 bytes.
  Counts counts(256, -1);
  counts[255] = static_cast<std::int16_t>(512 - 255);
  std::vector<std::uint8_t> dst(tans_table_description_bound(255, 9));
  const SizeResult d = tans_write_table_description(dst.data(), dst.size(), counts.data(), 255, 9);
  ASSERT_FALSE(tans_is_error(d));
  ASSERT_GT(d, 100u);
  Counts back(256);
  for (const std::uint64_t size : {4u, 10u, 100u, static_cast<unsigned>(d - 1)}) {
    std::vector<std::uint8_t> truncated(dst.begin(), dst.begin() + size);  // exact size
    std::uint32_t m = 255;
    std::uint32_t log = 0;
    EXPECT_EQ(tans_read_table_description(back.data(), &m, &log, truncated.data(), size), error_of(kErrorCorrupted))
        << size;
  }
  std::uint32_t m = 255;
  std::uint32_t log = 0;
  EXPECT_EQ(tans_read_table_description(back.data(), &m, &log, dst.data(), d), d);
  EXPECT_EQ(back, counts);
}

TEST(TansDescription, HostileInputNeverReadsOutside) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = rng() % 40;
    std::vector<std::uint8_t> src(size);  // exact size for the sanitizer build
    for (auto& b : src) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    if (size > 0 && round % 2 == 0) src[0] = static_cast<std::uint8_t>(src[0] % 11);
    const std::uint32_t accepted = round % 5 == 0 ? 20 : 255;
    Counts counts(accepted + 1, 99);
    std::uint32_t m = accepted;
    std::uint32_t log = 0;
    const SizeResult r = tans_read_table_description(counts.data(), &m, &log, src.data(), src.size());
    if (tans_is_error(r)) continue;
    ASSERT_LE(r, size);
    ASSERT_LE(m, accepted);
    // Table log 15 can state a count of 2^15, which no i16 holds; no table
    // is built for it.
    if (log == kTansAbsoluteMaxTableLog) continue;
    EXPECT_EQ(cells_of(Counts(counts.begin(), counts.begin() + m + 1)), std::int64_t{1} << log);
  }
}

}  // namespace
