// The tANS coder for 16-bit symbols: exact streams, table builders, the
// one-call forms, round trips over residual-like inputs and hostile payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coding/tans.h"
#include "coding/tans16.h"

namespace {

using Symbols = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kSentinel = 0xBEEF;

SizeResult error(EntropyError code) { return entropy_error_result(code); }

// Deterministic generator (splitmix64).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Encoding and decoding tables for counts (a valid distribution).
struct Tables {
  std::vector<std::uint32_t> enc;
  std::vector<std::uint32_t> dec;
};

Tables build_tables(const std::vector<std::int16_t>& counts, std::uint32_t table_log) {
  const auto max_symbol = static_cast<std::uint32_t>(counts.size() - 1);
  Tables t;
  t.enc.assign(tans_encoding_table_words(table_log, max_symbol), 0);
  t.dec.assign(tans_decoding_table_words(table_log), 0);
  EXPECT_EQ(tans16_build_encoding_table(t.enc.data(), counts.data(), max_symbol, table_log), 0u);
  EXPECT_EQ(tans16_build_decoding_table(t.dec.data(), counts.data(), max_symbol, table_log), 0u);
  return t;
}

// The normalised counts the one-call compressor would use for src.
std::vector<std::int16_t> normalize(const Symbols& src, std::uint32_t* table_log) {
  std::vector<std::uint32_t> histogram(kTans16MaxSymbolValue + 1);
  std::uint32_t max_symbol = kTans16MaxSymbolValue;
  EXPECT_FALSE(entropy_is_error(tans16_count_symbols(histogram.data(), &max_symbol, src.data(), src.size())));
  *table_log = tans_choose_table_log(kTans16DefaultTableLog, src.size(), max_symbol);
  std::vector<std::int16_t> counts(max_symbol + 1);
  EXPECT_EQ(tans_normalize_counts(counts.data(), *table_log, histogram.data(), src.size(), max_symbol), *table_log);
  return counts;
}

Bytes encode(const Symbols& src, const Tables& t, std::uint64_t capacity) {
  Bytes out(capacity);
  const SizeResult r = tans16_encode_with_table(out.data(), capacity, src.data(), src.size(), t.enc.data());
  EXPECT_FALSE(entropy_is_error(r));
  out.resize(r);
  return out;
}

// Decodes into a buffer of exactly `capacity` symbols so that the sanitizer
// build sees any write past it.
SizeResult decode(const Bytes& stream, const Tables& t, std::uint64_t capacity, Symbols* out) {
  out->assign(capacity, kSentinel);
  const Bytes copy = stream;
  return tans16_decode_with_table(out->data(), capacity, copy.data(), copy.size(), t.dec.data());
}

SizeResult decompress(const Bytes& payload, std::uint64_t capacity, Symbols* out) {
  out->assign(capacity, kSentinel);
  const Bytes copy = payload;
  return tans16_decompress(out->data(), capacity, copy.data(), copy.size());
}

// Payload capacity that always fits: the largest description plus the
// stream of symbols of 13 bits each, plus the writer's slack.
std::uint64_t ample_capacity(std::uint64_t n) {
  return tans_table_description_bound(kTans16MaxSymbolValue, kTansMaxTableLog) + 2 * n + 16;
}

Bytes compress_ok(const Symbols& src, SizeResult* result) {
  Bytes out(ample_capacity(src.size()));
  *result = tans16_compress(out.data(), out.size(), src.data(), src.size(), 0, 0);
  if (!entropy_is_error(*result) && *result > kResultAllEqual) {
    out.resize(*result);
  } else {
    out.clear();
  }
  return out;
}

// The 40 symbols of the byte coder's worked example, counts 24, 13, 2, 1.
const Symbols kExample40 = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1,
                            0, 1, 0, 0, 0, 3, 2, 1, 1, 0, 2, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// ---------------------------------------------------------------------------
// Counting
// ---------------------------------------------------------------------------

TEST(Tans16CountSymbols, EmptyInputClearsAndReportsSymbolZero) {
  std::vector<std::uint32_t> counts(11, 77);
  std::uint32_t max_symbol = 10;
  EXPECT_EQ(tans16_count_symbols(counts.data(), &max_symbol, nullptr, 0), 0u);
  EXPECT_EQ(max_symbol, 0u);
  EXPECT_EQ(counts, std::vector<std::uint32_t>(11, 0));
}

TEST(Tans16CountSymbols, CountsAndLowersMaxSymbol) {
  const Symbols src = {5, 3, 5};
  std::vector<std::uint32_t> counts(11, 77);
  std::uint32_t max_symbol = 10;
  EXPECT_EQ(tans16_count_symbols(counts.data(), &max_symbol, src.data(), src.size()), 2u);
  EXPECT_EQ(max_symbol, 5u);
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0}));
}

TEST(Tans16CountSymbols, SymbolAboveMaximumStopsAtOnce) {
  const Symbols src = {1, 2, 9, 1};
  std::vector<std::uint32_t> counts(6, 77);
  std::uint32_t max_symbol = 5;
  EXPECT_EQ(tans16_count_symbols(counts.data(), &max_symbol, src.data(), src.size()), error(kErrorMaxSymbolTooSmall));
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 1, 1, 0, 0, 0}));
}

TEST(Tans16CountSymbols, TopSymbol) {
  const Symbols src = {1024, 0, 1024};
  std::vector<std::uint32_t> counts(1025);
  std::uint32_t max_symbol = 1024;
  EXPECT_EQ(tans16_count_symbols(counts.data(), &max_symbol, src.data(), src.size()), 2u);
  EXPECT_EQ(max_symbol, 1024u);
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[1024], 2u);
}

// ---------------------------------------------------------------------------
// Exact streams
// ---------------------------------------------------------------------------

TEST(Tans16Stream, EmptyInputIsTheStartStateAndTheEndMark) {
  const Tables t = build_tables({4095, -1}, 12);
  for (std::uint64_t capacity : {10u, 11u, 64u}) {
    EXPECT_EQ(encode({}, t, capacity), (Bytes{0x00, 0x10})) << capacity;
  }
  // Capacity 9 leaves the writer one byte before its limit: overflow.
  EXPECT_EQ(encode({}, t, 9).size(), 0u);

  // Capacity 8 or less: nothing is written at all.
  Bytes out(8, 0xAA);
  EXPECT_EQ(tans16_encode_with_table(out.data(), out.size(), nullptr, 0, t.enc.data()), 0u);
  EXPECT_EQ(out, Bytes(8, 0xAA));

  Symbols decoded;
  EXPECT_EQ(decode({0x00, 0x10}, t, 0, &decoded), 0u);
  EXPECT_EQ(decode({0x00, 0x10}, t, 5, &decoded), 0u);
  EXPECT_EQ(decoded, Symbols(5, kSentinel));
}

// Worked out independently from the spread of counts 19, 10, 2, -1 (the
// same tables reproduce the byte coder's two-state stream for this input).
TEST(Tans16Stream, FortySymbolExample) {
  const Bytes expected_stream = {0xa9, 0x7b, 0x9c, 0x8a, 0x00, 0xa7, 0x55, 0x03};
  const Tables t = build_tables({19, 10, 2, -1}, 5);
  EXPECT_EQ(encode(kExample40, t, 64), expected_stream);

  Bytes payload(64);
  ASSERT_EQ(tans16_compress(payload.data(), payload.size(), kExample40.data(), kExample40.size(), 0, 0), 11u);
  payload.resize(11);
  EXPECT_EQ(payload, (Bytes{0x40, 0x79, 0x00, 0xa9, 0x7b, 0x9c, 0x8a, 0x00, 0xa7, 0x55, 0x03}));

  Symbols decoded;
  EXPECT_EQ(decompress(payload, 40, &decoded), 40u);
  EXPECT_EQ(decoded, kExample40);
  EXPECT_EQ(decompress(payload, 47, &decoded), 40u);
  EXPECT_TRUE(std::equal(kExample40.begin(), kExample40.end(), decoded.begin()));
  EXPECT_EQ(Symbols(decoded.begin() + 40, decoded.end()), Symbols(7, kSentinel));
  EXPECT_EQ(decompress(payload, 39, &decoded), error(kErrorCorrupted));
}

// Symbol 0 holds 24 of 32 cells, so coding it from the start state writes
// no bits: the stream of a lone 0 is as long as the empty stream, and the
// decoder finds its symbols only after the stream is used up.
TEST(Tans16Stream, DominantSymbolDecodesAfterTheStreamEnds) {
  const Tables t = build_tables({24, 8}, 5);
  EXPECT_EQ(encode({}, t, 16), (Bytes{0x20}));
  struct Case {
    Symbols src;
    Bytes stream;
  };
  const Case cases[] = {
      {{0}, {0x2b}}, {{0, 0}, {0x39}}, {{0, 0, 0}, {0x4b}}, {{1, 0, 0}, {0xed}}, {{1}, {0x90}}, {{0, 1}, {0xc0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.src, t, 16), c.stream);
    Symbols decoded;
    EXPECT_EQ(decode(c.stream, t, c.src.size(), &decoded), c.src.size());
    EXPECT_EQ(decoded, c.src);
    EXPECT_EQ(decode(c.stream, t, c.src.size() + 3, &decoded), c.src.size());
    EXPECT_EQ(decode(c.stream, t, c.src.size() - 1, &decoded), error(kErrorCorrupted));
  }
}

TEST(Tans16Stream, TrailingRunOfTheDominantSymbol) {
  Symbols src(300, 0);
  for (std::size_t i = 0; i < 40; ++i) src[i * 5] = static_cast<std::uint16_t>(1 + i % 3);
  SizeResult r;
  const Bytes payload = compress_ok(src, &r);
  ASSERT_GT(r, kResultAllEqual);
  Symbols decoded;
  EXPECT_EQ(decompress(payload, src.size(), &decoded), src.size());
  EXPECT_EQ(decoded, src);
  EXPECT_EQ(decompress(payload, src.size() - 1, &decoded), error(kErrorCorrupted));
}

// At table log 13 a one-cell symbol costs 13 bits from any state, the most a
// code can take, so five of them between two flushes would be 65 bits: more
// than the writer's container. Every symbol here is one of those, and each
// length puts a full group of them before the flush that closes it.
TEST(Tans16Stream, ThirteenBitCodesFillEveryFlushGroup) {
  constexpr std::uint32_t kLog = 13;
  constexpr std::uint32_t kRare = 8;
  // Symbols 1..8 take one cell each, from the top down: symbol s sits in
  // cell 2^13 - s. Symbol 0 fills the rest and is never coded.
  std::vector<std::int16_t> counts(kRare + 1, -1);
  counts[0] = static_cast<std::int16_t>((1u << kLog) - kRare);
  const Tables t = build_tables(counts, kLog);
  const auto cell_of = [](std::uint32_t s) { return (1u << kLog) - s; };

  struct Case {
    std::size_t n;
    const char* group;  // the group of 13-bit codes the first flush closes
  };
  const Case cases[] = {
      {5, "the odd symbol alone, then four"},
      {9, "the odd symbol alone, then two groups of four"},
      {6, "the pair, then four"},
      {7, "the odd symbol, the pair, then four"},
      {8, "four, then four"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + ": " + c.group);
    Symbols src(c.n);
    for (std::size_t i = 0; i < c.n; ++i) src[i] = static_cast<std::uint16_t>(1 + i % kRare);

    // A one-cell symbol writes the state's low 13 bits and moves to its
    // cell. So the stream holds, first bit lowest: the start state's low
    // bits (0), the cells of src[n-1] down to src[1], that of src[0] as the
    // final state, and the end mark.
    Bytes expected;
    std::uint64_t bits = 0;
    std::uint32_t pending = 0;
    const auto put = [&](std::uint32_t value, std::uint32_t nb_bits) {
      bits |= std::uint64_t{value} << pending;
      for (pending += nb_bits; pending >= 8; pending -= 8, bits >>= 8)
        expected.push_back(static_cast<std::uint8_t>(bits));
    };
    put(0, kLog);
    for (std::size_t i = c.n; i-- > 0;) put(cell_of(src[i]), kLog);
    put(1, 1);
    if (pending != 0) expected.push_back(static_cast<std::uint8_t>(bits));

    EXPECT_EQ(encode(src, t, 2 * c.n + 16), expected);
    Symbols decoded;
    EXPECT_EQ(decode(expected, t, c.n, &decoded), c.n);
    EXPECT_EQ(decoded, src);
  }
}

// ---------------------------------------------------------------------------
// Table builders
// ---------------------------------------------------------------------------

TEST(Tans16Tables, EncodingWorkspaceNeedsTwoBytesPerCell) {
  const std::vector<std::int16_t> counts = {24, 8};
  std::vector<std::uint32_t> table(tans_encoding_table_words(5, 1), 0x12345678);
  std::vector<std::uint16_t> spread(32);
  EXPECT_EQ(tans16_build_encoding_table_with_workspace(table.data(), counts.data(), 1, 5, spread.data(), 63),
            error(kErrorTableTooLarge));
  EXPECT_EQ(table, std::vector<std::uint32_t>(table.size(), 0x12345678));
  EXPECT_EQ(tans16_build_encoding_table_with_workspace(table.data(), counts.data(), 1, 5, spread.data(), 64), 0u);
  EXPECT_EQ(tans_encoding_table_log(table.data()), 5u);
  EXPECT_EQ(tans_encoding_table_max_symbol(table.data()), 1u);
}

TEST(Tans16Tables, EncodingBuildRefusesTableLogsPastAWord) {
  // Even a workspace claimed to be as large as can be: no table of 2^32
  // cells or more is built, and the test itself shifts nothing too far.
  const std::vector<std::int16_t> counts = {24, 8};
  std::vector<std::uint32_t> table(tans_encoding_table_words(5, 1), 0x12345678);
  std::vector<std::uint16_t> spread(32);
  for (const std::uint32_t log : {32u, 40u, 63u, 64u, 200u}) {
    EXPECT_EQ(tans16_build_encoding_table_with_workspace(table.data(), counts.data(), 1, log, spread.data(),
                                                         ~std::uint64_t{0}),
              error(kErrorTableTooLarge))
        << log;
  }
  EXPECT_EQ(table, std::vector<std::uint32_t>(table.size(), 0x12345678));
}

TEST(Tans16Tables, DecodingBuildRefusesBeforeWriting) {
  std::vector<std::int16_t> counts(1026, 0);
  counts[0] = 32;
  std::vector<std::uint32_t> table(tans_decoding_table_words(13), 0x12345678);
  const std::vector<std::uint32_t> untouched = table;
  EXPECT_EQ(tans16_build_decoding_table(table.data(), counts.data(), 1025, 5), error(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(tans16_build_decoding_table(table.data(), counts.data(), 1, 14), error(kErrorTableTooLarge));
  EXPECT_EQ(table, untouched);
}

TEST(Tans16Tables, DecodingBuildRefusesCountsThatDoNotFillTheTable) {
  std::vector<std::uint32_t> table(tans_decoding_table_words(13));
  const std::vector<std::int16_t> short_by_one = {20, 10, -1};     // 31 of 32 cells
  const std::vector<std::int16_t> one_too_many = {20, 10, 2, -1};  // 33 of 32 cells
  EXPECT_EQ(tans16_build_decoding_table(table.data(), short_by_one.data(), 2, 5), error(kErrorGeneric));
  EXPECT_EQ(tans16_build_decoding_table(table.data(), one_too_many.data(), 3, 5), error(kErrorGeneric));
  // More one-cell symbols than cells, besides an ordinary symbol.
  std::vector<std::int16_t> crowded(1025, -1);
  crowded[0] = 3;
  EXPECT_EQ(tans16_build_decoding_table(table.data(), crowded.data(), 1024, 5), error(kErrorGeneric));
}

// Counts the spread walk alone would let through, each leaving cells that no
// symbol was spread to or states outside the table: refused, nothing written.
TEST(Tans16Tables, DecodingBuildRefusesWhatTheWalkMisses) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> counts;
    std::uint32_t table_log;
  };
  const Case cases[] = {
      {"twice the cells: the walk goes round twice back to 0", {64}, 5},
      {"twice the cells over two symbols", {40, 24}, 5},
      {"one-cell symbols only, too few: the walk never moves", {-1, -1}, 5},
      {"a count below -1", {-2, 32}, 5},
      {"a count below -1 within a full sum", {-3, 33, 2}, 5},
      {"table log 4, whose walk step is not used", {16}, 4},
      {"table log 3, whose walk step covers one cell", {8}, 3},
      {"table log 0", {1}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> table(tans_decoding_table_words(13), 0x12345678);
    EXPECT_EQ(tans16_build_decoding_table(table.data(), c.counts.data(),
                                          static_cast<std::uint32_t>(c.counts.size() - 1), c.table_log),
              error(kErrorGeneric))
        << c.what;
    EXPECT_EQ(table, std::vector<std::uint32_t>(table.size(), 0x12345678)) << c.what;
  }
}

TEST(Tans16Tables, DecodingBuildChecksInOrder) {
  const std::vector<std::int16_t> bad(1026, 7);
  std::vector<std::uint32_t> table(tans_decoding_table_words(13), 0x12345678);
  // The alphabet first, then the table log, then the counts.
  EXPECT_EQ(tans16_build_decoding_table(table.data(), bad.data(), 1025, 14), error(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(tans16_build_decoding_table(table.data(), bad.data(), 1025, 3), error(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(tans16_build_decoding_table(table.data(), bad.data(), 1024, 14), error(kErrorTableTooLarge));
  EXPECT_EQ(tans16_build_decoding_table(table.data(), bad.data(), 1024, 13), error(kErrorGeneric));
  EXPECT_EQ(table, std::vector<std::uint32_t>(table.size(), 0x12345678));
}

TEST(Tans16Tables, LargestAlphabetAtTableLog13) {
  std::vector<std::int16_t> counts(1025, 8);
  counts[0] = 7;
  counts[1024] = -1;
  Tans16DecodingTable* table = tans16_create_decoding_table(13);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(tans16_build_decoding_table(table, counts.data(), 1024, 13), 0u);
  EXPECT_EQ(tans_decoding_table_log(table), 13u);

  std::vector<std::uint32_t> cells_of(1025, 0);
  for (std::uint32_t u = 0; u < 8192; ++u) {
    Tans16DecodeCell cell;
    std::memcpy(&cell, table + 1 + u, sizeof cell);
    const std::uint32_t symbol = cell.symbol_and_nb_bits >> 4;
    const std::uint32_t nb_bits = cell.symbol_and_nb_bits & 15;
    ASSERT_LE(symbol, 1024u);
    cells_of[symbol] += 1;
    // Every successor state is a cell of the table.
    ASSERT_LT(cell.new_state_base + ((1u << nb_bits) - 1), 8192u) << u;
  }
  Tans16DecodeCell top;
  std::memcpy(&top, table + 8192, sizeof top);
  EXPECT_EQ(top.symbol_and_nb_bits, (1024u << 4) | 13u);  // the one-cell symbol reads the whole state
  EXPECT_EQ(top.new_state_base, 0u);
  EXPECT_EQ(cells_of[0], 7u);
  EXPECT_EQ(cells_of[1], 8u);
  EXPECT_EQ(cells_of[1024], 1u);
  tans16_free_decoding_table(table);
}

// The sanitizer build checks the block sizes: 4 + 4 * 2^min(table_log, 15).
TEST(Tans16Tables, CreatedTablesHoldTheirCells) {
  Tans16DecodingTable* t13 = tans16_create_decoding_table(13);
  ASSERT_NE(t13, nullptr);
  std::memset(t13, 0, kTans16DecodeTableBytes);
  tans16_free_decoding_table(t13);
  Tans16DecodingTable* t20 = tans16_create_decoding_table(20);
  ASSERT_NE(t20, nullptr);
  std::memset(t20, 0, 4 + 4 * (std::size_t{1} << 15));
  tans16_free_decoding_table(t20);
}

// ---------------------------------------------------------------------------
// One-call compression
// ---------------------------------------------------------------------------

TEST(Tans16Compress, ReservedResultsWriteNothing) {
  Bytes out(64, 0xAA);
  const Symbols one = {7};
  const Symbols same(1000, 513);
  EXPECT_EQ(tans16_compress(out.data(), out.size(), nullptr, 0, 0, 0), kResultIncompressible);
  EXPECT_EQ(tans16_compress(out.data(), out.size(), one.data(), 1, 0, 0), kResultAllEqual);
  EXPECT_EQ(tans16_compress(out.data(), out.size(), same.data(), same.size(), 0, 0), kResultAllEqual);
  EXPECT_EQ(out, Bytes(64, 0xAA));
}

TEST(Tans16Compress, ParameterLimits) {
  const Symbols src = {1, 2, 1, 1, 3, 1, 1, 1024, 1, 1};
  Bytes out(ample_capacity(src.size()));
  EXPECT_EQ(tans16_compress(out.data(), out.size(), src.data(), src.size(), 1025, 0), error(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(tans16_compress(out.data(), out.size(), src.data(), src.size(), 0, 14), error(kErrorTableTooLarge));
  EXPECT_EQ(tans16_compress(out.data(), out.size(), src.data(), src.size(), 1023, 0), error(kErrorMaxSymbolTooSmall));
}

TEST(Tans16Compress, ChecksInOrder) {
  Bytes out(64, 0xAA);
  const Symbols mixed = {1, 2, 1, 1, 3, 1, 1, 1024, 1, 1};
  const Symbols same(10, 1024);
  // The size first, before any parameter.
  EXPECT_EQ(tans16_compress(out.data(), out.size(), nullptr, 0, 2000, 99), kResultIncompressible);
  EXPECT_EQ(tans16_compress(out.data(), out.size(), same.data(), 1, 2000, 99), kResultAllEqual);
  // Then the alphabet, then the table log, both before the symbols are read.
  EXPECT_EQ(tans16_compress(out.data(), out.size(), mixed.data(), mixed.size(), 1025, 14),
            error(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(tans16_compress(out.data(), out.size(), same.data(), same.size(), 1025, 0),
            error(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(tans16_compress(out.data(), out.size(), same.data(), same.size(), 0, 14), error(kErrorTableTooLarge));
  // The count's range check comes before the all-equal test.
  EXPECT_EQ(tans16_compress(out.data(), out.size(), same.data(), same.size(), 1023, 0),
            error(kErrorMaxSymbolTooSmall));
  EXPECT_EQ(tans16_compress(out.data(), out.size(), same.data(), same.size(), 1024, 0), kResultAllEqual);
  EXPECT_EQ(out, Bytes(64, 0xAA));
}

TEST(Tans16Compress, TopSymbolWithDefaultMaximum) {
  Symbols src(200, 0);
  for (std::size_t i = 0; i < src.size(); i += 3) src[i] = 1024;
  Bytes out(ample_capacity(src.size()));
  const SizeResult r = tans16_compress(out.data(), out.size(), src.data(), src.size(), 0, 0);
  ASSERT_GT(r, kResultAllEqual);
  ASSERT_FALSE(entropy_is_error(r));
  out.resize(r);
  Symbols decoded;
  EXPECT_EQ(decompress(out, src.size(), &decoded), src.size());
  EXPECT_EQ(decoded, src);
}

TEST(Tans16Compress, TableLog13IsAcceptedButNotUsed) {
  Rng rng{3};
  Symbols src(40000);
  for (auto& s : src) s = static_cast<std::uint16_t>(rng.below(1025));
  Bytes out(ample_capacity(src.size()));
  const SizeResult r = tans16_compress(out.data(), out.size(), src.data(), src.size(), 0, 13);
  ASSERT_GT(r, kResultAllEqual);
  ASSERT_FALSE(entropy_is_error(r));
  EXPECT_EQ((out[0] & 15u) + kTansMinTableLog, 12u);
  out.resize(r);
  Symbols decoded;
  EXPECT_EQ(decompress(out, src.size(), &decoded), src.size());
  EXPECT_EQ(decoded, src);
}

// The payload must come in under 2 * (n - 1) bytes, the input's own size
// less 2.
TEST(Tans16Compress, PayloadMustBeatTheInputSize) {
  const Symbols two = {0, 1};
  Bytes out(64);
  EXPECT_EQ(tans16_compress(out.data(), out.size(), two.data(), two.size(), 0, 0), kResultIncompressible);

  // Find inputs whose payload lands exactly on the limit and one byte below.
  Rng rng{11};
  bool at_limit = false;
  bool below_limit = false;
  for (int trial = 0; trial < 4000 && !(at_limit && below_limit); ++trial) {
    const std::size_t n = 3 + rng.below(12);
    const std::uint32_t alphabet = 2 + rng.below(6);
    Symbols src(n);
    for (auto& s : src) s = static_cast<std::uint16_t>(rng.below(alphabet) * 37);
    if (std::all_of(src.begin(), src.end(), [&](std::uint16_t s) { return s == src[0]; })) continue;
    std::uint32_t table_log;
    const std::vector<std::int16_t> counts = normalize(src, &table_log);
    Bytes description(64);
    const SizeResult d = tans_write_table_description(description.data(), description.size(), counts.data(),
                                                      static_cast<std::uint32_t>(counts.size() - 1), table_log);
    ASSERT_FALSE(entropy_is_error(d));
    const Bytes stream = encode(src, build_tables(counts, table_log), 64);
    const std::uint64_t payload = d + stream.size();
    const SizeResult r = tans16_compress(out.data(), out.size(), src.data(), n, 0, 0);
    if (payload == 2 * (n - 1)) {
      at_limit = true;
      EXPECT_EQ(r, kResultIncompressible);
    } else if (payload == 2 * (n - 1) - 1) {
      below_limit = true;
      EXPECT_EQ(r, payload);
    }
  }
  EXPECT_TRUE(at_limit);
  EXPECT_TRUE(below_limit);
}

TEST(Tans16Compress, CapacityForDescriptionButNotStream) {
  Rng rng{5};
  Symbols src(2000);
  for (auto& s : src) s = static_cast<std::uint16_t>(rng.below(300));
  SizeResult full;
  const Bytes payload = compress_ok(src, &full);
  ASSERT_GT(full, kResultAllEqual);
  std::uint32_t table_log;
  const std::vector<std::int16_t> counts = normalize(src, &table_log);
  Bytes description(ample_capacity(0));
  const SizeResult d = tans_write_table_description(description.data(), description.size(), counts.data(),
                                                    static_cast<std::uint32_t>(counts.size() - 1), table_log);
  ASSERT_FALSE(entropy_is_error(d));
  ASSERT_LT(d, full);

  // Exact-size outputs, so that the sanitizer build sees any overrun.
  for (std::uint64_t capacity : {d + 2, d + 9, d + 100, full + 7}) {
    Bytes out(capacity);
    EXPECT_EQ(tans16_compress(out.data(), capacity, src.data(), src.size(), 0, 0), kResultIncompressible) << capacity;
  }
  Bytes roomy(full + 9);
  EXPECT_EQ(tans16_compress(roomy.data(), roomy.size(), src.data(), src.size(), 0, 0), full);
  roomy.resize(full);
  EXPECT_EQ(roomy, payload);
  Bytes tiny(d / 2);
  EXPECT_EQ(tans16_compress(tiny.data(), tiny.size(), src.data(), src.size(), 0, 0), error(kErrorOutputTooSmall));
}

TEST(Tans16Encode, StreamThatDoesNotFitGivesZero) {
  Rng rng{9};
  Symbols src(500);
  for (auto& s : src) s = static_cast<std::uint16_t>(rng.below(40));
  std::uint32_t table_log;
  const std::vector<std::int16_t> counts = normalize(src, &table_log);
  const Tables t = build_tables(counts, table_log);
  const Bytes stream = encode(src, t, 4096);
  ASSERT_GT(stream.size(), 16u);
  // The writer keeps 8 bytes of slack, and one more when the end mark fills
  // its byte.
  const std::uint64_t needed = stream.size() + 8 + (stream.back() >= 0x80 ? 1 : 0);
  EXPECT_EQ(encode(src, t, needed), stream);
  EXPECT_EQ(encode(src, t, needed - 1).size(), 0u);
  EXPECT_EQ(encode(src, t, 20).size(), 0u);
}

// ---------------------------------------------------------------------------
// Decoding failures
// ---------------------------------------------------------------------------

TEST(Tans16Decode, StreamStartErrors) {
  const Tables t = build_tables({24, 8}, 5);
  Symbols out;
  EXPECT_EQ(decode({}, t, 10, &out), error(kErrorInputSize));
  EXPECT_EQ(decode({0x2b, 0x00}, t, 10, &out), error(kErrorCorrupted));
  EXPECT_EQ(decode(Bytes(7, 0x00), t, 10, &out), error(kErrorCorrupted));
  EXPECT_EQ(decode({1, 2, 3, 4, 5, 6, 7, 0}, t, 10, &out), error(kErrorGeneric));
  // The end mark alone: the start state reads past the stream.
  EXPECT_EQ(decode({0x01}, t, 10, &out), error(kErrorCorrupted));
}

TEST(Tans16Decode, SymbolReadingPastTheStream) {
  // State 4 holds symbol 1, whose cell reads 2 bits; only one is left.
  const Tables t = build_tables({24, 8}, 5);
  Symbols out;
  EXPECT_EQ(decode({0x48}, t, 10, &out), error(kErrorCorrupted));
  EXPECT_EQ(out[0], 1u);
  // Nothing left after the start state 4: its cell still wants 2 bits.
  EXPECT_EQ(decode({0x24}, t, 100, &out), error(kErrorCorrupted));
}

TEST(Tans16Decode, OutputFullBeforeTheStreamEnds) {
  Rng rng{21};
  Symbols src(1000);
  for (auto& s : src) s = static_cast<std::uint16_t>(rng.below(50));
  std::uint32_t table_log;
  const std::vector<std::int16_t> counts = normalize(src, &table_log);
  const Tables t = build_tables(counts, table_log);
  const Bytes stream = encode(src, t, 4096);
  Symbols out;
  for (std::uint64_t capacity : {0u, 1u, 500u, 999u}) {
    EXPECT_EQ(decode(stream, t, capacity, &out), error(kErrorCorrupted)) << capacity;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), src.begin()));
  }
  EXPECT_EQ(decode(stream, t, 1000, &out), 1000u);
  EXPECT_EQ(out, src);
}

TEST(Tans16Decompress, PayloadErrors) {
  Symbols out;
  EXPECT_EQ(decompress({}, 10, &out), error(kErrorInputSize));
  EXPECT_EQ(decompress({0x40}, 10, &out), error(kErrorInputSize));

  // The description of the 40-symbol example alone.
  EXPECT_EQ(decompress({0x40, 0x79, 0x00}, 40, &out), error(kErrorInputSize));
  // Its stream with the end-mark byte cleared: 8 stream bytes, then 7.
  EXPECT_EQ(decompress({0x40, 0x79, 0x00, 0xa9, 0x7b, 0x9c, 0x8a, 0x00, 0xa7, 0x55, 0x00}, 40, &out),
            error(kErrorGeneric));
  EXPECT_EQ(decompress({0x40, 0x79, 0x00, 0x7b, 0x9c, 0x8a, 0x00, 0xa7, 0x55, 0x00}, 40, &out), error(kErrorCorrupted));

  // Headers 11..15 are refused by the reader, 9 and 10 (table logs 14 and
  // 15) by the build.
  EXPECT_EQ(decompress({0x0B, 0xFF, 0xFF, 0xFF, 0x01}, 10, &out), error(kErrorTableTooLarge));
  for (std::uint32_t log : {14u, 15u}) {
    const std::vector<std::int16_t> counts = {static_cast<std::int16_t>((1 << log) - 1), -1};
    // Written by hand: header, the first count in log + 1 bits, then the
    // last count; both fit their fields as the writer would put them.
    Bytes payload(16, 0);
    std::uint64_t bits = log - kTansMinTableLog;
    std::uint32_t used = 4;
    // remaining 2^log + 1, count 2^log - 1 gives v = 2^log, coded in log + 1
    // bits as v + max with max = 2^(log+1) - 1 - (2^log + 1) = 2^log - 2.
    const std::uint64_t v = (std::uint64_t{1} << log) + ((std::uint64_t{1} << log) - 2);
    bits |= v << used;
    used += log + 1;
    // remaining 2: threshold 2, nb_bits 2; count -1 gives v = 0 in 1 bit.
    used += 1;
    for (std::uint32_t i = 0; i < 8; ++i) payload[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    payload.resize((used + 7) / 8 + 4);
    payload.back() = 0x01;
    std::int16_t read_counts[1025];
    std::uint32_t max_symbol = 1024;
    std::uint32_t read_log = 0;
    ASSERT_EQ(tans_read_table_description(read_counts, &max_symbol, &read_log, payload.data(), payload.size()),
              (used + 7) / 8);
    ASSERT_EQ(read_log, log);
    ASSERT_EQ(read_counts[0], counts[0]);
    EXPECT_EQ(decompress(payload, 10, &out), error(kErrorTableTooLarge)) << log;
  }
}

TEST(Tans16Decompress, SymbolAboveTheAlphabet) {
  // A description listing symbol 1100: the zero run passes 1024.
  std::vector<std::int16_t> counts(1101, 0);
  counts[0] = 4095;
  counts[1100] = -1;
  Bytes payload(2048);
  const SizeResult d = tans_write_table_description(payload.data(), payload.size(), counts.data(), 1100, 12);
  ASSERT_FALSE(entropy_is_error(d));
  payload.resize(d + 4, 0x01);
  Symbols out;
  EXPECT_EQ(decompress(payload, 10, &out), error(kErrorMaxSymbolTooSmall));
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

enum class Kind { kAllEqual, kTwoValues, kUniform17, kUniform256, kUniform1025, kGeometric, kLaplacian };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kAllEqual:
      return "all-equal";
    case Kind::kTwoValues:
      return "two-values";
    case Kind::kUniform17:
      return "uniform-17";
    case Kind::kUniform256:
      return "uniform-256";
    case Kind::kUniform1025:
      return "uniform-1025";
    case Kind::kGeometric:
      return "geometric";
    case Kind::kLaplacian:
      return "laplacian";
  }
  return "?";
}

Symbols make_input(Kind kind, std::size_t n, std::uint64_t seed) {
  Rng rng{seed};
  Symbols src(n);
  for (auto& s : src) {
    switch (kind) {
      case Kind::kAllEqual:
        s = 700;
        break;
      case Kind::kTwoValues:
        s = rng.below(4) == 0 ? 1024 : 3;
        break;
      case Kind::kUniform17:
        s = static_cast<std::uint16_t>(rng.below(17));
        break;
      case Kind::kUniform256:
        s = static_cast<std::uint16_t>(rng.below(256));
        break;
      case Kind::kUniform1025:
        s = static_cast<std::uint16_t>(rng.below(1025));
        break;
      case Kind::kGeometric: {
        // P(k) = (1 - q) q^k with mean about 20, capped at 1024.
        const double k = std::floor(std::log(1.0 - rng.unit()) / std::log(0.95));
        s = static_cast<std::uint16_t>(std::min(k, 1024.0));
        break;
      }
      case Kind::kLaplacian: {
        // A residual of scale 30 mapped to 0, 1, 2, ... by sign folding.
        const double u = rng.unit() - 0.5;
        const double r = std::clamp(-30.0 * (u < 0 ? -1.0 : 1.0) * std::log(1.0 - 2.0 * std::fabs(u)), -2000.0, 2000.0);
        const auto v = static_cast<long>(std::lround(r));
        const long folded = v >= 0 ? 2 * v : -2 * v - 1;
        s = static_cast<std::uint16_t>(std::min(folded, 1024L));
        break;
      }
    }
  }
  return src;
}

TEST(Tans16RoundTrip, TableOfInputs) {
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 4096, 16384, 24576};
  const Kind kinds[] = {Kind::kAllEqual,    Kind::kTwoValues, Kind::kUniform17, Kind::kUniform256,
                        Kind::kUniform1025, Kind::kGeometric, Kind::kLaplacian};
  std::uint64_t seed = 1;
  for (Kind kind : kinds) {
    for (std::size_t n : sizes) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " n=" + std::to_string(n));
      const Symbols src = make_input(kind, n, seed++);
      const bool all_equal = n > 0 && std::all_of(src.begin(), src.end(), [&](std::uint16_t s) { return s == src[0]; });

      // The coding loops on their own, whatever the size.
      if (n > 0 && !all_equal) {
        std::uint32_t table_log;
        const std::vector<std::int16_t> counts = normalize(src, &table_log);
        const Tables t = build_tables(counts, table_log);
        const Bytes stream = encode(src, t, 2 * n + 16);
        ASSERT_FALSE(stream.empty());
        Symbols decoded;
        EXPECT_EQ(decode(stream, t, n, &decoded), n);
        EXPECT_EQ(decoded, src);
        EXPECT_EQ(decode(stream, t, n - 1, &decoded), error(kErrorCorrupted));
      }

      SizeResult r;
      const Bytes payload = compress_ok(src, &r);
      ASSERT_FALSE(entropy_is_error(r));
      if (n < 2) {
        EXPECT_EQ(r, n);
        continue;
      }
      if (all_equal) {
        EXPECT_EQ(r, kResultAllEqual);
        continue;
      }
      if (n >= 100 && (kind == Kind::kTwoValues || kind == Kind::kGeometric || kind == Kind::kLaplacian ||
                       kind == Kind::kUniform17)) {
        EXPECT_GT(r, kResultAllEqual);
      }
      if (n >= 4096) {
        EXPECT_GT(r, kResultAllEqual);
      }
      if (r == kResultIncompressible) continue;
      EXPECT_LT(r, 2 * (n - 1));
      Symbols decoded;
      EXPECT_EQ(decompress(payload, n, &decoded), n);
      EXPECT_EQ(decoded, src);
      EXPECT_EQ(decompress(payload, n + 100, &decoded), n);
      EXPECT_TRUE(std::equal(src.begin(), src.end(), decoded.begin()));
      EXPECT_EQ(Symbols(decoded.begin() + n, decoded.end()), Symbols(100, kSentinel));
      EXPECT_EQ(decompress(payload, n - 1, &decoded), error(kErrorCorrupted));
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile payloads: an error or a count within capacity, no access outside
// the buffers (the sanitizer build checks), no endless loop.
// ---------------------------------------------------------------------------

void expect_contained(const Bytes& payload, std::uint64_t capacity) {
  Symbols out;
  const SizeResult r = decompress(payload, capacity, &out);
  EXPECT_TRUE(entropy_is_error(r) || r <= capacity) << r;
}

TEST(Tans16Hostile, TruncatedZeroEndedAndFlippedPayloads) {
  const Symbols inputs[] = {kExample40, make_input(Kind::kLaplacian, 4096, 77), make_input(Kind::kTwoValues, 300, 78)};
  for (const Symbols& src : inputs) {
    SizeResult r;
    const Bytes payload = compress_ok(src, &r);
    ASSERT_GT(r, kResultAllEqual);
    const std::size_t size = payload.size();
    for (std::size_t cut = 0; cut < size; cut += (cut < 24 || cut + 24 > size) ? 1 : 37) {
      const Bytes truncated(payload.begin(), payload.begin() + cut);
      expect_contained(truncated, src.size());
      expect_contained(truncated, 3);
    }
    Bytes zero_ended = payload;
    zero_ended.back() = 0;
    Symbols out;
    const SizeResult z = decompress(zero_ended, src.size(), &out);
    EXPECT_TRUE(z == error(kErrorGeneric) || z == error(kErrorCorrupted)) << z;

    Rng rng{size};
    for (int i = 0; i < 300; ++i) {
      Bytes flipped = payload;
      flipped[rng.below(static_cast<std::uint32_t>(size))] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      expect_contained(flipped, src.size());
    }
  }
}

TEST(Tans16Hostile, RandomPayloads) {
  Rng rng{1234};
  for (int i = 0; i < 3000; ++i) {
    const std::size_t size = i < 2900 ? rng.below(40) : 200 + rng.below(3000);
    Bytes payload(size);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng.next());
    // Mostly small headers, so that descriptions get read past their start.
    if (size > 0 && rng.below(2) == 0) payload[0] = static_cast<std::uint8_t>((payload[0] & 0xF0) | rng.below(8));
    expect_contained(payload, rng.below(3) == 0 ? 0 : 1 + rng.below(5000));
  }
}

TEST(Tans16Hostile, ValidDescriptionWithRandomStream) {
  Rng rng{99};
  const Symbols src = make_input(Kind::kGeometric, 2000, 5);
  SizeResult r;
  const Bytes payload = compress_ok(src, &r);
  ASSERT_GT(r, kResultAllEqual);
  std::uint32_t table_log;
  const std::vector<std::int16_t> counts = normalize(src, &table_log);
  Bytes description(ample_capacity(0));
  const SizeResult d = tans_write_table_description(description.data(), description.size(), counts.data(),
                                                    static_cast<std::uint32_t>(counts.size() - 1), table_log);
  ASSERT_FALSE(entropy_is_error(d));
  for (int i = 0; i < 500; ++i) {
    Bytes hostile(payload.begin(), payload.begin() + d);
    const std::size_t stream_size = 1 + rng.below(i < 400 ? 16 : 3000);
    for (std::size_t k = 0; k < stream_size; ++k) hostile.push_back(static_cast<std::uint8_t>(rng.next()));
    expect_contained(hostile, rng.below(2) == 0 ? 10 : 4000);
  }
}

}  // namespace
