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

template <typename T>
std::vector<T> repeated(std::size_t k, T v) {
  return std::vector<T>(k, v);
}

template <typename T>
std::vector<T> joined(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A histogram, the table log to normalise it with, and the counts it must
// give (worked out from the rules, not taken from a run).
struct NormalizeCase {
  const char* what;
  std::uint32_t table_log;
  Histogram histogram;
  Counts expected;
};

void expect_normalized(const NormalizeCase& c) {
  SCOPED_TRACE(c.what);
  std::uint64_t total = 0;
  for (const std::uint32_t v : c.histogram) total += v;
  const auto m = static_cast<std::uint32_t>(c.histogram.size() - 1);
  Counts counts(m + 1, 99);
  ASSERT_EQ(tans_normalize_counts(counts.data(), c.table_log, c.histogram.data(), total, m), c.table_log);
  EXPECT_EQ(counts, c.expected);
  expect_valid_distribution(counts, c.histogram, c.table_log);
}

// With a total of 2^(table_log + 20) a count c is exactly c / 2^20 cells of
// the table, so the cells a count is worth, and its fraction, can be read off
// in units of kCell.
constexpr std::uint32_t kCell = 1u << 20;
constexpr std::uint32_t kHalfCell = kCell / 2;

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
  // Table log 10 over 2^30: the low threshold 2^30 >> 10 is one cell. The
  // other symbol holds the rest, 1023 cells give or take a sliver, which
  // truncates and then takes whatever the first left over.
  const std::uint64_t total = std::uint64_t{1} << 30;
  auto pair = [&](std::uint32_t c) { return Histogram{c, static_cast<std::uint32_t>(total - c)}; };
  const NormalizeCase cases[] = {
      // Below and at the threshold: one low cell, -1; the rest 1023.
      {"one below", 10, pair(kCell - 1), {-1, 1023}},
      {"at", 10, pair(kCell), {-1, 1023}},
      // Above: 1 cell and a fraction of 2^-20, not rounded up; the rest
      // truncates to 1022 and takes the cell left over.
      {"one above", 10, pair(kCell + 1), {1, 1023}},
  };
  for (const NormalizeCase& c : cases) expect_normalized(c);
}

TEST(TansNormalize, RoundingThreshold) {
  // With total 2^30 and table log 10 a count c scales to c / 2^20 exactly,
  // so the fraction of the probability is c mod 2^20 in units of 2^-20.
  // Integer part p (1..7) goes up by one only for a fraction strictly above
  // its threshold; the other symbol (over 1000 cells, truncated) takes the
  // difference, so it ends at 1024 minus the first count.
  const std::uint32_t thresholds[] = {473195, 504333, 520860, 550000, 700000, 750000, 830000};
  const std::uint64_t total = std::uint64_t{1} << 30;
  for (std::uint32_t p = 1; p <= 7; ++p) {
    for (const int delta : {-1, 0, 1}) {
      const std::uint32_t c = p * kCell + static_cast<std::uint32_t>(static_cast<int>(thresholds[p - 1]) + delta);
      const auto expected = static_cast<std::int16_t>(delta > 0 ? p + 1 : p);
      const NormalizeCase one{"fraction at its threshold + delta", 10,
                              Histogram{c, static_cast<std::uint32_t>(total - c)},
                              Counts{expected, static_cast<std::int16_t>(1024 - expected)}};
      SCOPED_TRACE(testing::Message() << "p " << p << " delta " << delta);
      expect_normalized(one);
    }
  }
  // From 8 cells on the probability is truncated whatever its fraction.
  const std::uint32_t almost_nine = 9 * kCell - 1;
  const std::uint32_t almost_ten = 10 * kCell - 1;
  expect_normalized({"8 and a fraction of 1 - 2^-20", 10,
                     Histogram{almost_nine, static_cast<std::uint32_t>(total - almost_nine)}, Counts{8, 1016}});
  expect_normalized({"9 and a fraction of 1 - 2^-20", 10,
                     Histogram{almost_ten, static_cast<std::uint32_t>(total - almost_ten)}, Counts{9, 1015}});
}

TEST(TansNormalize, CorrectionGoesToTheFirstLargest) {
  // Table log 10 over 2^30: 400.5 and 400.5 cells truncate to 400 each and
  // 223 is exact, one cell short; it goes to the largest probability, the
  // first of equal ones.
  const std::uint32_t first = 400 * kCell + kHalfCell;
  auto triple = [&](std::uint32_t second) {
    return Histogram{first, second, static_cast<std::uint32_t>((std::uint64_t{1} << 30) - first - second)};
  };
  const NormalizeCase cases[] = {
      {"second one cell below", 10, triple(399 * kCell + kHalfCell), {401, 399, 224}},
      {"equal", 10, triple(400 * kCell + kHalfCell), {401, 400, 223}},
      {"second one cell above", 10, triple(401 * kCell + kHalfCell), {400, 402, 222}},
  };
  for (const NormalizeCase& c : cases) expect_normalized(c);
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
  // 22 single occurrences at table log 5: each rounds from 1.45 up to 2
  // cells, 12 too many, so every symbol gets one cell and the spare ten go
  // to the most frequent (the first on ties).
  const NormalizeCase all_one{"all symbols one cell", 5, repeated(22, 1u),
                              joined(Counts{11}, repeated<std::int16_t>(21, 1))};
  // The same with a gap: no mass is left, so the spare cells are handed out
  // one at a time in symbol order.
  const NormalizeCase no_mass_left{
      "no mass left", 5, joined(repeated(21, 1u), Histogram{0, 1}),
      joined(joined(repeated<std::int16_t>(10, 2), repeated<std::int16_t>(11, 1)), Counts{0, 1})};
  // 45 rare symbols take a third of the table, so the one-cell limit is
  // raised and the 30 gets one cell before the rest are shared out.
  const NormalizeCase raised_limit{
      "raised one-cell limit", 7, joined(joined(repeated(45, 1u), repeated(18, 100u)), Histogram{30}),
      joined(repeated<std::int16_t>(45, -1), Counts{5, 4, 5, 4, 5, 4, 5, 5, 4, 5, 4, 5, 5, 4, 5, 4, 5, 4, 1})};
  for (const NormalizeCase& c : {all_one, no_mass_left, raised_limit}) expect_normalized(c);
}

// Symbols left after the fallback's one-cell passes share the D cells left in
// proportion through a running sum over their remaining total R: the boundary
// after a running count C lands at floor(D C / R + (1 + C / R) / 2), so its
// rounding offset grows from half a cell to one across the symbols.

TEST(TansNormalize, CorrectionThreshold) {
  // Table log 6 over 2^26: 24 symbols of 1.5 cells round up to 2 (fraction
  // 0.5 above 0.451), 12 cells too many; j symbols of exactly one cell are at
  // the low threshold (-1), and the largest, L cells, is exact. The fallback
  // runs when L >> 1 <= 12. There the one-cell limit 3 * 2^26 >> 7 is 1.5
  // cells, so the 24 get 1, the j get -1, and L, the only symbol left,
  // takes the 40 - j cells that remain.
  auto shape = [](std::uint32_t cells, std::uint32_t j) {
    return joined(joined(Histogram{cells * kCell}, repeated(24, kCell + kHalfCell)), repeated(j, kCell));
  };
  const Counts ones = repeated<std::int16_t>(24, 1);
  const Counts twos = repeated<std::int16_t>(24, 2);
  const NormalizeCase cases[] = {
      // 23 >> 1 = 11, one below 12: fallback, 40 - 5 cells.
      {"largest half one below", 6, shape(23, 5), joined(joined(Counts{35}, ones), repeated<std::int16_t>(5, -1))},
      // 24 >> 1 = 12: fallback, 40 - 4.
      {"largest half at", 6, shape(24, 4), joined(joined(Counts{36}, ones), repeated<std::int16_t>(4, -1))},
      // 25 >> 1 = 12, the shift drops the odd cell: fallback, 40 - 3.
      {"odd largest half at", 6, shape(25, 3), joined(joined(Counts{37}, ones), repeated<std::int16_t>(3, -1))},
      // 26 >> 1 = 13: the largest gives up the 12 cells, 26 - 12.
      {"largest half one above", 6, shape(26, 2), joined(joined(Counts{14}, twos), repeated<std::int16_t>(2, -1))},
  };
  for (const NormalizeCase& c : cases) expect_normalized(c);
}

TEST(TansNormalize, FallbackOneCellThresholds) {
  // Table log 6 over 2^26: the largest symbol, 24 symbols of 1.5 cells, three
  // of exactly one cell and a probe; the largest holds 25 cells less the
  // probe. The 24 overshoot by 12 (as in CorrectionThreshold) and the
  // largest truncates to 24 or 23 cells, at most twice the overshoot, so
  // every case takes the fallback. There the low threshold is one cell and
  // the one-cell limit 1.5 cells: the 24 get 1, the three -1, and the
  // largest takes what is left.
  auto shape = [](std::uint32_t probe) {
    return joined(joined(Histogram{25 * kCell - probe}, repeated(24, kCell + kHalfCell)),
                  joined(repeated(3, kCell), Histogram{probe}));
  };
  auto counts = [](std::int16_t largest, std::int16_t probe) {
    return joined(joined(Counts{largest}, repeated<std::int16_t>(24, 1)),
                  joined(repeated<std::int16_t>(3, -1), Counts{probe}));
  };
  const NormalizeCase cases[] = {
      // At or below the low threshold: -1; the largest gets 64 - 28 cells.
      {"probe one below the low threshold", 6, shape(kCell - 1), counts(36, -1)},
      {"probe at the low threshold", 6, shape(kCell), counts(36, -1)},
      // Above it: 1. (Main path: the probe stays 1 and the largest truncates
      // to 23 for an overshoot of 11, still at the threshold.)
      {"probe one above the low threshold", 6, shape(kCell + 1), counts(36, 1)},
      // Up to the one-cell limit: 1.
      {"probe one below the one-cell limit", 6, shape(kCell + kHalfCell - 1), counts(36, 1)},
      {"probe at the one-cell limit", 6, shape(kCell + kHalfCell), counts(36, 1)},
      // Above it the probe is shared out with the largest: 37 cells over 25
      // cells of count, the boundary after the largest (23.5 cells less one
      // count) at floor(37 * 0.94 + 0.97) = 35, so the probe gets 2.
      {"probe one above the one-cell limit", 6, shape(kCell + kHalfCell + 1), counts(35, 2)},
  };
  for (const NormalizeCase& c : cases) expect_normalized(c);
}

TEST(TansNormalize, FallbackRaisedOneCellLimit) {
  // Table log 7 over 2^27: a probe P, two large symbols A and B, then 43
  // symbols of x (well below a cell: -1 each, 43 cells for half a cell of the
  // total). P, about 2.25 cells, rounds to 2, A and B, about 62.6 cells,
  // truncate to 62: 41 cells too many, and 62 >> 1 <= 41, so the fallback.
  // Its one-cell limit is 1.5 cells, 1572864; the 43 take their cells and
  // leave R = 2^27 - 43 x for D = 85 cells. When R / 85 passes the limit,
  // the limit becomes 3 R / 170 and P, below it, takes one cell.
  const std::uint32_t a = 65667088;
  auto shape = [&](std::uint32_t x, std::uint32_t p) {
    const auto b = static_cast<std::uint32_t>((std::uint64_t{1} << 27) - 43 * x - p - a);
    return joined(Histogram{p, a, b}, repeated(43, x));
  };
  const Counts low = repeated<std::int16_t>(43, -1);
  // Not raised: P, A and B share the 85 cells, P being 1.5 of them: the
  // boundaries land at floor(1.5 + 0.51) = 2 and floor(43.25 + 0.75) = 44.
  const Counts shared = joined(Counts{2, 42, 41}, low);
  // Raised: P has one cell and A, half of the rest less a few counts, ends
  // at floor(42 + 0.75) = 42 of the 84.
  const Counts one_cell = joined(Counts{1, 42, 42}, low);
  const std::uint32_t p = 9 * kCell / 4;
  const NormalizeCase cases[] = {
      // x = 12194: R / 85 = 1572863, one below the limit.
      {"R / 85 one below the limit", 7, shape(12194, p), shared},
      // x = 12192: R / 85 = 1572864 (and 0.38), at the limit: not raised.
      {"R / 85 at the limit", 7, shape(12192, p), shared},
      // x = 12190: R = 133693558, R / 85 = 1572865: raised to 2359298.
      {"R / 85 one above the limit", 7, shape(12190, p), one_cell},
      // The raised limit itself, with x = 12190: at or below it one cell.
      {"P one below the raised limit", 7, shape(12190, 2359297), one_cell},
      {"P at the raised limit", 7, shape(12190, 2359298), one_cell},
      {"P one above the raised limit", 7, shape(12190, 2359299), shared},
  };
  for (const NormalizeCase& c : cases) expect_normalized(c);
}

TEST(TansNormalize, FallbackLowThresholdFixesTheDescriptionBytes) {
  // Table log 5 over 2^25: a probe near one cell, 8 symbols of count 1 and
  // two halves A and B of the rest (15.5 cells less a few counts, truncated
  // to 15): 39 cells against 32, and 15 >> 1 = 7, so the fallback. The probe
  // and the eight take a cell each; A and B share the 23 cells left,
  // boundary floor(11.5 + 0.75) = 12, so 12 and 11. The probe's count, -1 at
  // or below the low threshold and 1 above, decides the description.
  //
  // Description: header 0 in 4 bits; then nine one-cell fields of count + 1,
  // 0 for -1 (2 for a count of 1). Remaining starts at 33 with threshold 32:
  // the first two fields take the short 5 bits (max 30, 31); at 31 the
  // threshold halves to 16 and max is 0, so the third takes the long 5 bits;
  // the other six 4 bits (max 1..6). That is bits 4..42; A's 13 in 5 bits
  // (max 7) fills 43..47, and B's 12 + max 3 = 15 in 4 bits 48..51: 52 bits,
  // 7 bytes.
  struct Case {
    const char* what;
    std::uint32_t probe;
    std::int16_t probe_count;
    std::vector<std::uint8_t> description;
  };
  const std::vector<std::uint8_t> with_low = {0x00, 0x00, 0x00, 0x00, 0x00, 0x68, 0x0F};
  // The probe's field 2 at bits 4..8.
  const std::vector<std::uint8_t> with_one = {0x20, 0x00, 0x00, 0x00, 0x00, 0x68, 0x0F};
  const Case cases[] = {
      {"one below", kCell - 1, -1, with_low},
      {"at", kCell, -1, with_low},
      {"one above", kCell + 1, 1, with_one},
  };
  for (const Case& c : cases) {
    const std::uint32_t rest = (1u << 25) - 8 - c.probe;
    const Histogram h =
        joined(joined(Histogram{c.probe}, repeated(8, 1u)), Histogram{rest - rest / 2, rest / 2});
    Counts counts(11, 99);
    ASSERT_EQ(tans_normalize_counts(counts.data(), 5, h.data(), 1u << 25, 10), 5u) << c.what;
    EXPECT_EQ(counts, joined(joined(Counts{c.probe_count}, repeated<std::int16_t>(8, -1)), Counts{12, 11})) << c.what;
    std::vector<std::uint8_t> dst(16, 0xAA);
    const SizeResult d = tans_write_table_description(dst.data(), dst.size(), counts.data(), 10, 5);
    ASSERT_EQ(d, 7u) << c.what;
    EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + 7), c.description) << c.what;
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
