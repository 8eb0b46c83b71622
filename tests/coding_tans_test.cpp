// tANS encoding and decoding tables, the two-state coder, compression and
// decompression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coding/histogram.h"
#include "coding/tans.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Counts = std::vector<std::int16_t>;

// Wraps an EntropyError in the SizeResult form the coder functions return, so an expected failure
// can be compared with EXPECT_EQ against a call's result.
SizeResult error_of(EntropyError code) { return entropy_error_result(code); }

// Forty bytes, all between 0 and 3, used as the shared sample: KnownVector expects it to compress
// to kExamplePayload byte for byte and to normalise at table log 5 to the counts {19, 10, 2, -1}.
const Bytes kExampleInput = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                             0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x01,
                             0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
// The sample's eleven-byte compressed form: the first kExampleDescriptionBytes bytes are the table
// description and the other 8 the coded stream, as SpreadWorkspaceMustHoldEveryCell confirms by
// encoding the stream alone and comparing it with this tail.
const Bytes kExamplePayload = {0x40, 0x79, 0x00, 0xb6, 0xe9, 0x61, 0x83, 0x25, 0xb2, 0xa2, 0x31};
constexpr std::size_t kExampleDescriptionBytes = 3;

// Residual-like bytes: small values frequent, geometric with ratio q.
Bytes geometric_bytes(std::size_t n, double q, std::uint32_t seed) {
  // A fixed seed makes each generated input identical from run to run, so known sizes and payload
  // comparisons stay stable.
  std::mt19937 rng(seed);
  // std::geometric_distribution takes the success probability, so 1 - q gives P(k) = (1 - q) q^k;
  // with q 0.7 a zero appears about 30% of the time and each larger value 0.7 times as often as
  // the one before it.
  std::geometric_distribution<int> dist(1.0 - q);
  Bytes b(n);
  // Draws above 255 are clamped rather than wrapped, so the long tail piles onto byte 255 instead
  // of landing on small values.
  for (auto& v : b) v = static_cast<std::uint8_t>(std::min(dist(rng), 255));
  return b;
}

Bytes uniform_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Only the low 8 bits of each 32-bit draw survive the cast, giving roughly equal counts for all
  // 256 values.
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes two_value_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // About one byte in four is 0xFE and the rest 0x03: only two counts are nonzero, yet the largest
  // byte value is 0xFE, far above the smaller one.
  for (auto& v : b) v = rng() % 4 == 0 ? 0xFE : 0x03;
  return b;
}

// Normalised counts of src for the table log the compressor would choose.
struct Model {
  // Holds max_symbol_value + 1 entries whose cells sum to 2^table_log, a -1 entry taking one cell:
  // the sample's {19, 10, 2, -1} gives 19 + 10 + 2 + 1 = 32 = 2^5, and BuildFailures shows 31 or
  // 33 cells refused.
  Counts counts;
  // The largest byte value present, not 255: histogram_count lowers m to it, which is why the
  // sample's model has exactly four counts.
  std::uint32_t max_symbol_value;
  std::uint32_t table_log;
};

Model model_of(const Bytes& src) {
  std::uint32_t histogram[256];
  // m starts at 255, the widest byte alphabet, and comes back as the largest value seen; the
  // counts vector is sized from the returned value.
  std::uint32_t m = 255;
  EXPECT_FALSE(histogram_is_error(histogram_count(histogram, m, src.data(), src.size())));
  // The log is chosen as the compressor chooses it, from a request of 11, the input length and the
  // alphabet, so tables built from this model match the ones tans_compress builds internally.
  Model model{Counts(m + 1), m, tans_choose_table_log(11, src.size(), m)};
  // tans_normalize_counts returns the table log on success, so equality with model.table_log is
  // the success check; an error result would not match it.
  EXPECT_EQ(tans_normalize_counts(model.counts.data(), model.table_log, histogram, src.size(), m), model.table_log);
  return model;
}

std::vector<std::uint32_t> encoding_table_of(const Model& model) {
  // Tables are flat uint32_t arrays whose length comes from the sizing helper; the builder writes
  // into this caller-owned storage and returns 0 on success.
  std::vector<std::uint32_t> table(tans_encoding_table_words(model.table_log, model.max_symbol_value));
  EXPECT_EQ(tans_build_encoding_table(table.data(), model.counts.data(), model.max_symbol_value, model.table_log),
            0u);
  return table;
}

std::vector<std::uint32_t> decoding_table_of(const Model& model) {
  // The decoding table's size depends on the log alone, unlike the encoding table, which also
  // needs the max symbol.
  std::vector<std::uint32_t> table(tans_decoding_table_words(model.table_log));
  EXPECT_EQ(tans_build_decoding_table(table.data(), model.counts.data(), model.max_symbol_value, model.table_log),
            0u);
  return table;
}

Bytes compress(const Bytes& src) {
  // tans_compress_bound gives room for any input of this length, so a failure here points at the
  // coder, not at too small a buffer.
  Bytes dst(tans_compress_bound(src.size()));
  const SizeResult r = tans_compress(dst.data(), dst.size(), src.data(), src.size());
  EXPECT_FALSE(tans_is_error(r)) << tans_error_name(r);
  // Results below 2 are treated as carrying no payload, so the vector comes back empty and callers
  // test empty() before decoding; an error also yields an empty vector after the expectation has
  // recorded it.
  dst.resize(tans_is_error(r) || r < 2 ? 0 : r);
  return dst;
}

TEST(TansCompressBound, Values) {
  // The five values fit n + n / 128 + 524: 127 gains nothing from the division, 128 gains one
  // byte, 16384 gains 128 and 24576 gains 192.
  EXPECT_EQ(tans_compress_bound(0), 524u);
  EXPECT_EQ(tans_compress_bound(127), 651u);
  EXPECT_EQ(tans_compress_bound(128), 653u);
  EXPECT_EQ(tans_compress_bound(16384), 17036u);
  EXPECT_EQ(tans_compress_bound(24576), 25292u);
}

TEST(TansCompress, KnownVector) {
  Bytes dst(tans_compress_bound(kExampleInput.size()), 0);
  // The call returns the payload length, 11, and only those leading bytes are compared; the rest
  // of dst stays zero.
  ASSERT_EQ(tans_compress(dst.data(), dst.size(), kExampleInput.data(), kExampleInput.size()), 11u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 11), kExamplePayload);

  const Model model = model_of(kExampleInput);
  // The log is 5 because 19 + 10 + 2 plus one cell for the -1 entry fill 32 = 2^5 cells.
  EXPECT_EQ(model.table_log, 5u);
  EXPECT_EQ(model.counts, (Counts{19, 10, 2, -1}));
}

TEST(TansDecompress, KnownVector) {
  // Capacities equal to, just above and far above the 40 decoded bytes; the 0xEE fill shows the
  // decoder writes nothing past the decoded length even when given more room.
  for (const std::size_t capacity : {40u, 47u, 140u}) {
    Bytes out(capacity, 0xEE);
    ASSERT_EQ(tans_decompress(out.data(), capacity, kExamplePayload.data(), kExamplePayload.size()), 40u)
        << capacity;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 40), kExampleInput);
    EXPECT_TRUE(std::all_of(out.begin() + 40, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
  }
  // One byte short of the decoded length is refused with kErrorOutputTooSmall rather than
  // truncated.
  Bytes out(39);
  EXPECT_EQ(tans_decompress(out.data(), out.size(), kExamplePayload.data(), kExamplePayload.size()),
            error_of(kErrorOutputTooSmall));
}

TEST(TansCompress, EarlyResults) {
  Bytes dst(1024, 0xEE);
  const Bytes one = {7};
  // Lengths 0 and 1 report incompressible; the length-0 call still passes a valid pointer, so only
  // the size decides the outcome.
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), one.data(), 0), kResultIncompressible);
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), one.data(), 1), kResultIncompressible);
  const Bytes equal2 = {9, 9};
  // Two equal bytes already take the all-equal path, while two different bytes are incompressible.
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), equal2.data(), 2), kResultAllEqual);
  const Bytes differ2 = {9, 8};
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), differ2.data(), 2), kResultIncompressible);

  const Bytes same(1000, 0x41);
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), same.data(), same.size()), kResultAllEqual);
  // The all-equal result is reported without writing anything: every byte of dst still holds the
  // 0xEE fill.
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](std::uint8_t b) { return b == 0xEE; }));

  // Every byte value k times: the largest count is below n / 128.
  for (const std::size_t k : {1u, 2u, 3u}) {
    // n = 256 k, so each value's count is k, below n / 128 = 2 k; the flat plane is refused for
    // each k tried.
    Bytes flat;
    for (std::size_t i = 0; i < k; ++i) {
      for (int v = 0; v < 256; ++v) flat.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes out(tans_compress_bound(flat.size()));
    EXPECT_EQ(tans_compress(out.data(), out.size(), flat.data(), flat.size()), kResultIncompressible) << k;
  }
}

TEST(TansCompress, PayloadNotSmallerThanInputIsRefused) {
  // Eight bytes of seven values: the description and the two states alone
  // take more than n - 2 bytes.
  const Bytes src = {0, 1, 2, 3, 4, 5, 6, 0};
  // Repeats the compressor's steps by hand, model, encoding table, description and then the stream
  // right after it, to show the payload it would produce is too large before checking that
  // tans_compress refuses it.
  const Model model = model_of(src);
  const auto table = encoding_table_of(model);
  Bytes scratch(256);
  const SizeResult d = tans_write_table_description(scratch.data(), scratch.size(), model.counts.data(),
                                                    model.max_symbol_value, model.table_log);
  // The stream starts at offset d, directly after the description, where the compressor places it.
  const SizeResult s = tans_encode_with_table(scratch.data() + d, scratch.size() - d, src.data(), src.size(),
                                              table.data());
  ASSERT_GT(s, 0u);
  // d + s reaching n - 1 = 7 bytes is what makes the refusal below expected.
  ASSERT_GE(d + s, src.size() - 1);
  Bytes dst(tans_compress_bound(src.size()));
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), src.data(), src.size()), kResultIncompressible);
}

TEST(TansCompress, PayloadMustBeSmallerThanNMinusOne) {
  // Eight bytes each: one codes to 6 bytes (n - 2) and is kept, the other
  // to 7 (n - 1) and is refused.
  const Bytes kept = {0x00, 0x03, 0x03, 0x00, 0x00, 0x01, 0x00, 0x02};
  const Bytes refused = {0x02, 0x00, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02};
  Bytes dst(tans_compress_bound(8));
  // kept's payload is compared byte for byte and then decoded back to the input, so the 6-byte
  // size is a real round trip, not just a count.
  ASSERT_EQ(tans_compress(dst.data(), dst.size(), kept.data(), kept.size()), 6u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 6), (Bytes{0x10, 0xab, 0x1e, 0x93, 0x20, 0x11}));
  Bytes out(8);
  EXPECT_EQ(tans_decompress(out.data(), out.size(), dst.data(), 6), 8u);
  EXPECT_EQ(out, kept);

  const Model model = model_of(refused);
  const auto table = encoding_table_of(model);
  Bytes scratch(256);
  const SizeResult d = tans_write_table_description(scratch.data(), scratch.size(), model.counts.data(),
                                                    model.max_symbol_value, model.table_log);
  const SizeResult stream = tans_encode_with_table(scratch.data() + d, scratch.size() - d, refused.data(),
                                                   refused.size(), table.data());
  // The hand-built payload is exactly n - 1 = 7 bytes, the smallest size the compressor refuses.
  ASSERT_EQ(d + stream, 7u);
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), refused.data(), refused.size()), kResultIncompressible);
}

TEST(TansCompress, LargestCountLimitIsNOver128) {
  // 128 values 100 times each: the largest count is exactly n / 128 and the
  // plane compresses (7 bits a byte). With 99 each and two values filling
  // up to the same n the largest count falls below n / 128 and the plane is
  // refused, though it would code to about 11500 of its 12800 bytes.
  std::mt19937 rng(17);
  Bytes at_limit;
  for (int v = 0; v < 128; ++v) at_limit.insert(at_limit.end(), 100, static_cast<std::uint8_t>(v));
  // Shuffling changes only the order; the counts, and so the largest-count test, stay the same.
  std::shuffle(at_limit.begin(), at_limit.end(), rng);
  Bytes below;
  for (int v = 0; v < 128; ++v) below.insert(below.end(), 99, static_cast<std::uint8_t>(v));
  // Two extra values of 64 bytes each bring the length back to 12800 while every count stays at
  // most 99, below 12800 / 128 = 100.
  below.insert(below.end(), 64, 128);
  below.insert(below.end(), 64, 129);
  std::shuffle(below.begin(), below.end(), rng);
  ASSERT_EQ(at_limit.size(), 12800u);
  ASSERT_EQ(below.size(), 12800u);

  Bytes dst(tans_compress_bound(12800));
  const SizeResult r = tans_compress(dst.data(), dst.size(), at_limit.data(), at_limit.size());
  ASSERT_GE(r, 2u);
  // 12800 bytes at 7 bits each is 11200 bytes; the limit of 12000 leaves room for the description
  // while still demanding real compression.
  ASSERT_LT(r, 12000u);
  Bytes out(12800);
  EXPECT_EQ(tans_decompress(out.data(), out.size(), dst.data(), r), 12800u);
  EXPECT_EQ(out, at_limit);
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), below.data(), below.size()), kResultIncompressible);
}

TEST(TansCompress, CapacityFailures) {
  // The description's last unit is stored as two bytes, so 3 bytes do not
  // hold it.
  Bytes dst;
  // These capacities yield an error rather than the incompressible result, unlike the capacities
  // in the next loop.
  for (const std::size_t capacity : {2u, 3u}) {
    dst.assign(capacity, 0);
    EXPECT_EQ(tans_compress(dst.data(), dst.size(), kExampleInput.data(), kExampleInput.size()),
              error_of(kErrorOutputTooSmall))
        << capacity;
  }
  // Room for the description but not for the stream and the writer's slack.
  for (const std::size_t capacity : {4u, 11u, 18u}) {
    // From 4 bytes up the description fits, and a lack of room for the stream is reported as
    // incompressible, not as an error; 18 is one byte under the 19 that succeeds below.
    dst.assign(capacity, 0);
    EXPECT_EQ(tans_compress(dst.data(), dst.size(), kExampleInput.data(), kExampleInput.size()),
              kResultIncompressible)
        << capacity;
  }
  // The example's stream takes 8 bytes and needs 8 of slack.
  dst.assign(kExampleDescriptionBytes + 8 + 8, 0);
  // 3 + 8 + 8 = 19 bytes, the smallest capacity here that succeeds; the payload is still 11 bytes,
  // the slack only has to be available.
  EXPECT_EQ(tans_compress(dst.data(), dst.size(), kExampleInput.data(), kExampleInput.size()), 11u);
}

// The compressor may take its fast unchecked loop only when the stream
// cannot reach past the room left after the description: at every capacity
// up to the bound, nothing past it is touched and no result exceeds it.
TEST(TansCompress, NeverWritesPastItsCapacity) {
  // Fill value for the guard area; any other byte found after the capacity means a write past it.
  constexpr std::uint8_t kGuard = 0xA5;
  // The buffer holds capacity plus 64 guard bytes, so a short overrun lands inside the allocation,
  // where the check below can see it.
  constexpr std::size_t kGuardBytes = 64;
  // A short skewed input whose description is long next to its stream: at a
  // capacity of 40 a proof that forgets the description lets the loop run
  // four bytes past the end.
  const Bytes tight = {0x02, 0x0d, 0x0a, 0x01, 0x01, 0x0e, 0x02, 0x06, 0x00, 0x03, 0x00, 0x00, 0x09, 0x0a,
                       0x04, 0x04, 0x08, 0x02, 0x02, 0x19, 0x0d, 0x0c, 0x9c, 0x9a, 0x9c, 0x9a, 0x9a, 0x9c};
  struct Case {
    const char* name;
    Bytes src;
    std::uint32_t table_log;
  };
  // A table_log of 0 asks for the default log; the others request specific logs, so the sweep
  // covers several table sizes.
  const std::vector<Case> cases = {{"tight", tight, 8},
                                   {"example", kExampleInput, 0},
                                   {"geometric", geometric_bytes(700, 0.7, 5), 11},
                                   {"two values", two_value_bytes(300, 9), 6}};
  for (const Case& c : cases) {
    const std::uint64_t bound = tans_compress_bound(c.src.size());
    // Every capacity from 0 up to and including the bound is tried, so each point where the
    // compressor switches between refusal and success is crossed.
    for (std::uint64_t capacity = 0; capacity <= bound; ++capacity) {
      Bytes dst(capacity + kGuardBytes, kGuard);
      // The capacity passed excludes the guard bytes; dst.size() is only the allocation.
      const SizeResult r = tans_compress_with_params(dst.data(), capacity, c.src.data(), c.src.size(), 255, c.table_log);
      if (!tans_is_error(r)) {
        // A successful result must fit in the capacity given; error results carry no size and are
        // skipped.
        EXPECT_LE(r, capacity) << c.name << " at " << capacity;
      }
      EXPECT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(capacity), dst.end(),
                              [](std::uint8_t b) { return b == kGuard; }))
          << c.name << ": written past a capacity of " << capacity;
    }
  }
}

TEST(TansCompress, WorkspaceAndParameters) {
  const Bytes src = geometric_bytes(4096, 0.8, 3);
  // Reference payload from the one-call compressor; each workspace call below must reproduce it
  // byte for byte.
  const Bytes expected = compress(src);
  ASSERT_FALSE(expected.empty());
  Bytes dst(tans_compress_bound(src.size()));

  // 4096 words are 16384 bytes, more than the 10244 declared below, so the declared size, not the
  // real one, decides the outcome.
  std::vector<std::uint32_t> workspace(4096);
  void* ws = workspace.data();
  // A zero max_symbol_value or zero log is read as 255 or the default log: all four pairs give the
  // same payload as tans_compress.
  for (const auto& [m, log] : {std::pair{255u, 11u}, std::pair{0u, 0u}, std::pair{0u, 11u}, std::pair{255u, 0u}}) {
    // 10244 bytes is the exact need for these parameters: it succeeds, and one byte less is
    // refused with kErrorTableTooLarge.
    EXPECT_EQ(tans_compress_with_workspace(dst.data(), dst.size(), src.data(), src.size(), m, log, ws, 10244),
              expected.size());
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + expected.size()), expected);
    EXPECT_EQ(tans_compress_with_workspace(dst.data(), dst.size(), src.data(), src.size(), m, log, ws, 10243),
              error_of(kErrorTableTooLarge));
  }
  // Table log 13: a table for 2^13 cells plus 2^11 words.
  const std::uint64_t log13 = 4 * ((1u << 12) + 2 * 255 + 3 + (1u << 11));
  std::vector<std::uint32_t> big(log13 / 4);
  // The exact size succeeds and one byte fewer is refused, so the workspace check is exact at log
  // 13 as well.
  EXPECT_FALSE(tans_is_error(
      tans_compress_with_workspace(dst.data(), dst.size(), src.data(), src.size(), 255, 13, big.data(), log13)));
  EXPECT_EQ(tans_compress_with_workspace(dst.data(), dst.size(), src.data(), src.size(), 255, 13, big.data(),
                                         log13 - 1),
            error_of(kErrorTableTooLarge));

  // The workspace is tested before the input size.
  EXPECT_EQ(tans_compress_with_workspace(dst.data(), dst.size(), src.data(), 1, 255, 11, ws, 100),
            error_of(kErrorTableTooLarge));
  EXPECT_EQ(tans_compress_with_workspace(dst.data(), dst.size(), src.data(), 1, 255, 11, ws, 10244),
            kResultIncompressible);
  // Misaligned workspace: the histogram refuses it.
  void* odd = reinterpret_cast<std::uint8_t*>(workspace.data()) + 1;
  // Same declared size as the calls that succeeded above, so only the one-byte offset differs.
  EXPECT_EQ(tans_compress_with_workspace(dst.data(), dst.size(), src.data(), src.size(), 255, 11, odd, 10244),
            error_of(kErrorGeneric));

  // Without a caller workspace a requested log of 13 is refused, though the workspace form above
  // accepts it when given the room.
  EXPECT_EQ(tans_compress_with_params(dst.data(), dst.size(), src.data(), src.size(), 255, 13),
            error_of(kErrorTableTooLarge));
  // Zero for both parameters reproduces the default payload.
  EXPECT_EQ(tans_compress_with_params(dst.data(), dst.size(), src.data(), src.size(), 0, 0), expected.size());
  // A byte above max_symbol_value.
  EXPECT_EQ(tans_compress_with_params(dst.data(), dst.size(), kExampleInput.data(), kExampleInput.size(), 2, 0),
            error_of(kErrorMaxSymbolTooSmall));
  // Raising max_symbol_value to 3, the sample's largest byte, restores the 11-byte result.
  EXPECT_EQ(tans_compress_with_params(dst.data(), dst.size(), kExampleInput.data(), kExampleInput.size(), 3, 0),
            11u);
}

TEST(TansCompress, SmallTableLogStillCoversTheAlphabet) {
  // A requested table log of 5 is raised to fit 256 symbols; the table then
  // reaches past the area reserved for it.
  const Bytes src = uniform_bytes(2000, 5);
  // Zeroing every even position makes 0 at least half the bytes, so the data compresses although
  // it spans all 256 values.
  Bytes skewed = src;
  for (std::size_t i = 0; i < skewed.size(); i += 2) skewed[i] = 0;
  Bytes dst(tans_compress_bound(skewed.size()));
  // The round trip below shows the payload written with the raised log decodes correctly, so the
  // description records the log actually used.
  const SizeResult r = tans_compress_with_params(dst.data(), dst.size(), skewed.data(), skewed.size(), 255, 5);
  ASSERT_GE(r, 2u);
  ASSERT_FALSE(tans_is_error(r));
  Bytes out(skewed.size());
  EXPECT_EQ(tans_decompress(out.data(), out.size(), dst.data(), r), skewed.size());
  EXPECT_EQ(out, skewed);
}

// Half of the bytes 0, the rest drawn from 0..symbols - 1; the last byte is
// symbols - 1, so that max_symbol_value symbols - 1 is tight.
Bytes small_alphabet_bytes(std::size_t n, std::uint32_t symbols) {
  // The seed comes from n and symbols, so each size and alphabet pair gets its own repeatable
  // bytes.
  std::mt19937 rng(static_cast<std::uint32_t>(n + symbols));
  Bytes b(n);
  // Even positions hold 0, so 0 is at least half the input and the larger inputs compress.
  for (std::size_t i = 0; i < n; ++i) b[i] = i % 2 == 0 ? 0 : static_cast<std::uint8_t>(rng() % symbols);
  // Needs n of at least 1; writing symbols - 1 last makes the largest byte equal the callers' m =
  // symbols - 1.
  b[n - 1] = static_cast<std::uint8_t>(symbols - 1);
  return b;
}

TEST(TansCompress, EveryRequestedTableLogRoundTrips) {
  // The log used can exceed the one requested (always for a request below
  // 5). The caller's workspace is exactly what the requested log needs, on
  // the heap, so a layout for the wrong log shows as a payload that does not
  // decode or as a sanitizer report.
  struct Input {
    std::uint32_t symbols;
    std::size_t n;
    Bytes bytes;
  };
  std::vector<Input> inputs;
  // Four alphabets times five lengths give 20 inputs, plus the spaced one below.
  for (const std::uint32_t symbols : {2u, 3u, 7u, 256u}) {
    for (const std::size_t n : {3u, 40u, 300u, 1000u, 5000u}) {
      inputs.push_back({symbols, n, small_alphabet_bytes(n, symbols)});
    }
  }
  // 1000 bytes of 0 with a 1 at every fourth.
  Bytes spaced(1000, 0);
  // Exactly 250 ones among 1000 bytes, a fixed one-to-three split.
  for (std::size_t i = 0; i < spaced.size(); i += 4) spaced[i] = 1;
  inputs.push_back({2, spaced.size(), spaced});

  for (const Input& input : inputs) {
    SCOPED_TRACE(testing::Message() << input.symbols << " symbols, n " << input.n);
    // m is tight, since small_alphabet_bytes ends with symbols - 1.
    const std::uint32_t m = input.symbols - 1;
    const std::size_t n = input.n;
    std::vector<Bytes> payloads;
    // Requests run from 0, the default, through kTansMaxTableLog, and payloads is filled in this
    // order, so payloads[requested] holds that request's result.
    for (std::uint32_t requested = 0; requested <= kTansMaxTableLog; ++requested) {
      SCOPED_TRACE(testing::Message() << "requested log " << requested);
      Bytes dst(tans_compress_bound(n));
      const SizeResult r = tans_compress_with_params(dst.data(), dst.size(), input.bytes.data(), n, m, requested);
      ASSERT_FALSE(tans_is_error(r)) << tans_error_name(r);
      // Short inputs may return a status below 2 instead of a payload; from 1000 bytes on a
      // payload is required.
      if (n >= 1000) {
        ASSERT_GE(r, 2u);
      }
      // Resizing to r keeps just the payload; for a result below 2 dst becomes that short vector,
      // which is still compared with the workspace call's.
      dst.resize(r);
      if (r >= 2) {
        Bytes out(n);
        ASSERT_EQ(tans_decompress(out.data(), n, dst.data(), r), n);
        ASSERT_EQ(out, input.bytes);
      }

      // The workspace is sized for the requested log, or the default when 0, not for the larger
      // log the coder may use, so a layout computed from the wrong log overruns it.
      const std::uint32_t log = requested == 0 ? kTansDefaultTableLog : requested;
      // The encoding table's words plus 1024 more, converted to bytes.
      const std::uint64_t workspace_bytes = 4 * (tans_encoding_table_words(log, m) + 1024);
      std::vector<std::uint32_t> workspace(workspace_bytes / 4);
      Bytes same(tans_compress_bound(n));
      // The workspace call must return the same result as the call without one, and the same bytes
      // below.
      ASSERT_EQ(tans_compress_with_workspace(same.data(), same.size(), input.bytes.data(), n, m, requested,
                                             workspace.data(), workspace_bytes),
                r);
      same.resize(r);
      EXPECT_EQ(same, dst);
      payloads.push_back(dst);
    }
    // Every request below 5 uses the log a request of 5 uses.
    for (std::uint32_t requested = 1; requested < kTansMinTableLog; ++requested) {
      // Requests 1 through kTansMinTableLog - 1 must give byte-identical payloads to a request of
      // kTansMinTableLog itself.
      EXPECT_EQ(payloads[requested], payloads[kTansMinTableLog]) << "requested log " << requested;
    }
  }
}

struct RoundTripCase {
  // kind selects the generator in make_input; n is the input length.
  std::string kind;
  std::size_t n;
};

Bytes make_input(const RoundTripCase& c) {
  // The seed mixes n with the kind's length, so different kinds of the same length draw different
  // bytes.
  const auto seed = static_cast<std::uint32_t>(c.n * 31 + c.kind.size());
  if (c.kind == "equal") return Bytes(c.n, 0x80);
  if (c.kind == "two") return two_value_bytes(c.n, seed);
  if (c.kind == "uniform") return uniform_bytes(c.n, seed);
  if (c.kind == "laplace") return geometric_bytes(c.n, 0.92, seed);
  // Any kind not matched above, "narrow" in the table, gives geometric bytes with q 0.5, where 0
  // is about half the input.
  return geometric_bytes(c.n, 0.5, seed);  // "narrow"
}

TEST(TansRoundTrip, TableOfInputs) {
  // Lengths 0 through 8 cover the early results and tiny payloads; the larger ones reach the sizes
  // the bound test uses.
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 100, 4096, 16384, 24576};
  for (const std::string kind : {"equal", "two", "uniform", "laplace", "narrow"}) {
    for (const std::size_t n : sizes) {
      const RoundTripCase c{kind, n};
      const Bytes src = make_input(c);
      Bytes dst(tans_compress_bound(n));
      const SizeResult r = tans_compress(dst.data(), dst.size(), src.data(), n);
      ASSERT_FALSE(tans_is_error(r)) << kind << " " << n;
      // Each all-equal input of two or more bytes must take the all-equal path, never produce a
      // payload.
      if (kind == "equal" && n >= 2) {
        EXPECT_EQ(r, kResultAllEqual) << n;
      }
      // From 4096 bytes the skewed kinds must compress and uniform bytes must be refused.
      if (n >= 4096 && kind != "equal" && kind != "uniform") {
        EXPECT_GE(r, 2u) << kind << " " << n;
      }
      if (n >= 4096 && kind == "uniform") {
        EXPECT_EQ(r, kResultIncompressible) << n;
      }
      if (r < 2) continue;
      // A payload must be below n - 1 bytes, the limit PayloadMustBeSmallerThanNMinusOne pins
      // down.
      ASSERT_LT(r, n - 1);
      // 16 spare bytes let one buffer test an exact capacity and a roomy one.
      Bytes out(n + 16, 0xEE);
      ASSERT_EQ(tans_decompress(out.data(), n, dst.data(), r), n) << kind << " " << n;
      EXPECT_TRUE(std::equal(src.begin(), src.end(), out.begin())) << kind << " " << n;
      EXPECT_EQ(tans_decompress(out.data(), n + 16, dst.data(), r), n) << kind << " " << n;
      if (n >= 2) {
        // One byte short of n is refused for each kind and length that produced a payload.
        EXPECT_EQ(tans_decompress(out.data(), n - 1, dst.data(), r), error_of(kErrorOutputTooSmall));
      }
    }
  }
}

TEST(TansRoundTrip, LaplacianBytesCompressNearTheirEntropy) {
  // About 5 bits per byte of entropy: the payload stays within a few percent.
  const Bytes src = geometric_bytes(16384, 0.92, 99);
  // Accumulates n times the empirical entropy in bits: each present value with count c adds -c
  // log2(c / n).
  double entropy_bits = 0;
  std::uint32_t histogram[256] = {};
  for (const std::uint8_t b : src) ++histogram[b];
  for (const std::uint32_t c : histogram) {
    if (c != 0) entropy_bits -= c * std::log2(static_cast<double>(c) / src.size());
  }
  const Bytes payload = compress(src);
  ASSERT_FALSE(payload.empty());
  // The payload must lie between entropy / 8 bytes and 2% more than that plus 400 bytes.
  EXPECT_LT(static_cast<double>(payload.size()), entropy_bits / 8 * 1.02 + 400);
  EXPECT_GT(static_cast<double>(payload.size()), entropy_bits / 8);
}

TEST(TansCoder, EncodeDecodeWithTablesForSmallAndLargeN) {
  // Lengths 3 to 9 exercise the shortest streams the encoder accepts, since
  // EncoderRefusesTinyInputAndOutput shows 2 refused, and 16384 a long one.
  for (const std::size_t n : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 16384u}) {
    Bytes src = geometric_bytes(n, 0.7, static_cast<std::uint32_t>(n));
    src[0] = 0;
    // A 0 first and a 1 last guarantee two distinct symbols, so the model cannot reduce to a
    // single symbol.
    src[n - 1] = 1;  // at least two symbols
    const Model model = model_of(src);
    const auto enc = encoding_table_of(model);
    const auto dec = decoding_table_of(model);
    // 64 spare bytes beyond n give the writer room; the encoder returns 0 when it lacks room,
    // which the ASSERT_GT would catch.
    Bytes stream(n + 64);
    const SizeResult s = tans_encode_with_table(stream.data(), stream.size(), src.data(), n, enc.data());
    ASSERT_GT(s, 0u) << n;
    ASSERT_FALSE(tans_is_error(s));
    Bytes out(n);
    // The decoder is given the exact stream size s the encoder returned.
    ASSERT_EQ(tans_decode_with_table(out.data(), n, stream.data(), s, dec.data()), n) << n;
    EXPECT_EQ(out, src) << n;
  }
}

TEST(TansEncodingTable, SpreadWorkspaceMustHoldEveryCell) {
  // The sample's own normalised counts at log 5, so the result can be compared with
  // kExamplePayload.
  const Counts counts = {19, 10, 2, -1};
  std::vector<std::uint32_t> table(tans_encoding_table_words(5, 3));
  std::uint8_t spread[32];
  // Log 5 has 32 cells and the spread workspace needs one byte per cell, so 31 bytes are refused
  // and 32 accepted.
  EXPECT_EQ(tans_build_encoding_table_with_workspace(table.data(), counts.data(), 3, 5, spread, 31),
            error_of(kErrorTableTooLarge));
  EXPECT_EQ(tans_build_encoding_table_with_workspace(table.data(), counts.data(), 3, 5, spread, 32), 0u);
  // The built table records its log and max symbol, which these accessors read back.
  EXPECT_EQ(tans_encoding_table_log(table.data()), 5u);
  EXPECT_EQ(tans_encoding_table_max_symbol(table.data()), 3u);
  // The table codes the sample exactly as the one-call compressor does.
  Bytes stream(64);
  ASSERT_EQ(tans_encode_with_table(stream.data(), stream.size(), kExampleInput.data(), kExampleInput.size(),
                                   table.data()),
            kExamplePayload.size() - kExampleDescriptionBytes);
  // The stream equals the payload after its 3-byte description.
  EXPECT_TRUE(std::equal(kExamplePayload.begin() + kExampleDescriptionBytes, kExamplePayload.end(), stream.begin()));
}

TEST(TansEncodingTable, BuildRefusesTableLogsOutsideFiveToTwelve) {
  struct Row {
    std::uint32_t table_log;
    EntropyError error;
  };
  // The table and spread area are sized for the largest tested log, so no refused build can be
  // explained by lack of room.
  constexpr std::uint32_t kLargestLog = 15;
  const std::uint32_t kSentinel = 0xA5A5A5A5u;
  std::vector<std::uint8_t> spread(std::size_t{1} << kLargestLog);
  for (const Row row : {Row{0, kErrorGeneric}, Row{1, kErrorGeneric}, Row{3, kErrorGeneric}, Row{4, kErrorGeneric},
                        Row{13, kErrorTableTooLarge}, Row{15, kErrorTableTooLarge}}) {
    // A valid two-symbol distribution for the log, so only the log is wrong.
    const Counts counts = {static_cast<std::int16_t>((1 << row.table_log) - 1), 1};
    // The counts are {2^log - 1, 1}: {0, 1} for log 0 and {32767, 1} for log 15, each summing to
    // 2^log cells.
    std::vector<std::uint32_t> table(tans_encoding_table_words(kLargestLog, 1), kSentinel);
    EXPECT_EQ(tans_build_encoding_table_with_workspace(table.data(), counts.data(), 1, row.table_log, spread.data(),
                                                       spread.size()),
              error_of(row.error))
        << row.table_log;
    // A refused build leaves the table untouched: every word still holds the sentinel.
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [&](std::uint32_t w) { return w == kSentinel; }))
        << row.table_log;
  }
}

TEST(TansCoder, EncoderRefusesTinyInputAndOutput) {
  // A flat table at log 8 for all 256 values, kept in a byte buffer of the same word count.
  Bytes flat_table(tans_encoding_table_words(8, 255) * 4);
  auto* table = reinterpret_cast<std::uint32_t*>(flat_table.data());
  ASSERT_EQ(tans_build_flat_encoding_table(table, 8), 0u);
  Bytes dst(64);
  const Bytes src = {1, 2, 3, 4};
  // A two-symbol input returns 0, the encoder's refusal value, rather than an error.
  EXPECT_EQ(tans_encode_with_table(dst.data(), dst.size(), src.data(), 2, table), 0u);
  // With a capacity of 8 the four-symbol stream is refused as well.
  EXPECT_EQ(tans_encode_with_table(dst.data(), 8, src.data(), 4, table), 0u);
  // Four 8-bit values and the end mark take 5 bytes, at most capacity - 8.
  EXPECT_EQ(tans_encode_with_table(dst.data(), 12, src.data(), 4, table), 0u);
  EXPECT_EQ(tans_encode_with_table(dst.data(), 13, src.data(), 4, table), 5u);
}

TEST(TansCoder, FlatTablesCodeEveryPositionInEightBits) {
  std::vector<std::uint32_t> enc(tans_encoding_table_words(8, 255));
  std::vector<std::uint32_t> dec(tans_decoding_table_words(8));
  ASSERT_EQ(tans_build_flat_encoding_table(enc.data(), 8), 0u);
  ASSERT_EQ(tans_build_flat_decoding_table(dec.data(), 8), 0u);
  EXPECT_EQ(tans_encoding_table_log(enc.data()), 8u);
  EXPECT_EQ(tans_encoding_table_max_symbol(enc.data()), 255u);
  EXPECT_EQ(tans_decoding_table_fast(dec.data()), 1u);
  // Positions are coded from the end, the two states flushed last, so the
  // stream read forwards is the input backwards, then the end mark.
  for (std::size_t n = 3; n <= 12; ++n) {
    const Bytes src = uniform_bytes(n, static_cast<std::uint32_t>(n));
    Bytes stream(n + 32);
    // Each position takes exactly 8 bits, so n bytes code to n stream bytes plus the end-mark
    // byte.
    ASSERT_EQ(tans_encode_with_table(stream.data(), stream.size(), src.data(), n, enc.data()), n + 1);
    Bytes expected(src.rbegin(), src.rend());
    expected.push_back(0x01);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + n + 1), expected) << n;
    Bytes out(n);
    EXPECT_EQ(tans_decode_with_table(out.data(), n, stream.data(), n + 1, dec.data()), n);
    EXPECT_EQ(out, src);
  }
  // Log 0 is refused by both flat builders.
  EXPECT_EQ(tans_build_flat_encoding_table(enc.data(), 0), error_of(kErrorGeneric));
  EXPECT_EQ(tans_build_flat_decoding_table(dec.data(), 0), error_of(kErrorGeneric));
}

TEST(TansCoder, WideFlatTableNeverWritesPastTheOutput) {
  // A 12-bit flat table spends 12 bits on each byte, more than n + n / 128
  // bytes hold; the output must be refused, not overrun.
  std::vector<std::uint32_t> enc(tans_encoding_table_words(12, 4095));
  ASSERT_EQ(tans_build_flat_encoding_table(enc.data(), 12), 0u);
  const Bytes src = uniform_bytes(1000, 4);
  // 1000 + 7 + 12 = 1019 bytes, well below the 1501 the stream needs.
  Bytes exact(1000 + 1000 / 128 + 12);  // exact size for the sanitizer build
  EXPECT_EQ(tans_encode_with_table(exact.data(), exact.size(), src.data(), src.size(), enc.data()), 0u);
  Bytes roomy(1600);
  // 1000 bytes at 12 bits are 1500 bytes, plus one for the end mark.
  EXPECT_EQ(tans_encode_with_table(roomy.data(), roomy.size(), src.data(), src.size(), enc.data()), 1501u);
}

TEST(TansCoder, CheckedAndUncheckedLoopsAgree) {
  const Bytes src = geometric_bytes(16384, 0.92, 5);
  const Model model = model_of(src);
  const auto enc = encoding_table_of(model);
  Bytes a(tans_compress_bound(src.size()));
  Bytes b(a.size());
  // The last argument selects between the two encoding loops; for a large skewed input both must
  // give the same length and bytes.
  const SizeResult sa = tans_encode_with_table_impl(a.data(), a.size(), src.data(), src.size(), enc.data(), true);
  const SizeResult sb = tans_encode_with_table_impl(b.data(), b.size(), src.data(), src.size(), enc.data(), false);
  ASSERT_GT(sa, 0u);
  EXPECT_EQ(sa, sb);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + sa, b.begin()));
}

TEST(TansCoder, SingleSymbolTables) {
  // 2 * 200 + 4 words, the size used here for a max symbol of 200.
  std::vector<std::uint32_t> enc(2 * 200 + 4);
  ASSERT_EQ(tans_build_single_symbol_encoding_table(enc.data(), 200), 0u);
  EXPECT_EQ(tans_encoding_table_log(enc.data()), 0u);
  EXPECT_EQ(tans_encoding_table_max_symbol(enc.data()), 200u);
  const Bytes src(20, 200);
  Bytes stream(32);
  // No bits per symbol: only the end mark.
  ASSERT_EQ(tans_encode_with_table(stream.data(), stream.size(), src.data(), src.size(), enc.data()), 1u);
  EXPECT_EQ(stream[0], 0x01);

  std::vector<std::uint32_t> dec(tans_decoding_table_words(0));
  ASSERT_EQ(tans_build_single_symbol_decoding_table(dec.data(), 200), 0u);
  EXPECT_EQ(tans_decoding_table_fast(dec.data()), 0u);
  // The one-byte stream never reports its end, so decoding keeps emitting 200 until the 30-byte
  // capacity runs out and the call fails with kErrorOutputTooSmall.
  Bytes out(30, 0);
  // No read ever reaches the stream's end: the output fills up.
  EXPECT_EQ(tans_decode_with_table(out.data(), out.size(), stream.data(), 1, dec.data()),
            error_of(kErrorOutputTooSmall));
  // Only the first 28 bytes are checked to hold the symbol.
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 28, [](std::uint8_t v) { return v == 200; }));
}

TEST(TansDecodingTable, FastDecodeFlag) {
  std::vector<std::uint32_t> dec(tans_decoding_table_words(5));
  // 15 + 10 + 7 = 32 cells; the largest count, 15, is below half the table, 16, so the fast flag
  // is set.
  const Counts below_half = {15, 10, 7};
  ASSERT_EQ(tans_build_decoding_table(dec.data(), below_half.data(), 2, 5), 0u);
  EXPECT_EQ(tans_decoding_table_fast(dec.data()), 1u);
  // A count of exactly half, 16, clears the flag.
  const Counts half = {16, 9, 7};
  ASSERT_EQ(tans_build_decoding_table(dec.data(), half.data(), 2, 5), 0u);
  EXPECT_EQ(tans_decoding_table_fast(dec.data()), 0u);
  EXPECT_EQ(tans_decoding_table_log(dec.data()), 5u);
}

TEST(TansDecodingTable, CellsReadZeroBitsForALargeSymbol) {
  // One symbol with more than half the input: some of its cells read no
  // bits, so the masked reads are used; the round trip must still hold.
  Bytes src = geometric_bytes(5000, 0.15, 8);
  // q 0.15 makes byte 0 about 85% of the input.
  const Model model = model_of(src);
  // Byte 0 holds more than half the cells, the case where the fast flag is cleared.
  ASSERT_GT(model.counts[0], 1 << (model.table_log - 1));
  const auto dec = decoding_table_of(model);
  EXPECT_EQ(tans_decoding_table_fast(dec.data()), 0u);
  bool zero_bit_cell = false;
  // Scans all 2^table_log cells for one whose nb_bits is 0.
  for (std::uint32_t u = 0; u < (1u << model.table_log); ++u) {
    zero_bit_cell |= tans_decode_cell(dec.data(), u).nb_bits == 0;
  }
  EXPECT_TRUE(zero_bit_cell);
  const Bytes payload = compress(src);
  ASSERT_FALSE(payload.empty());
  Bytes out(src.size());
  EXPECT_EQ(tans_decompress(out.data(), out.size(), payload.data(), payload.size()), src.size());
  EXPECT_EQ(out, src);
}

// The two-state decoder step by step, with the cell read whole and the
// bit reader's own reads: the shifts and masks the library's decoder uses
// must give the same bytes and the same result on any stream.
SizeResult reference_decode(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src, std::uint64_t size,
                            const TansDecodingTable* table) {
  BitReader reader;
  // Initialisation errors are returned unchanged, the way the library's decoder is expected to
  // report them.
  const SizeResult started = bit_reader_init(reader, src, size);
  if (tans_is_error(started)) return started;
  // Without the flag a cell may read zero bits, so the general read is used; with it, the fast
  // read.
  const bool fast = tans_decoding_table_fast(table) != 0;
  auto step = [&](std::uint64_t& state) {
    const TansDecodeCell cell = tans_decode_cell(table, state);
    const std::uint64_t low =
        fast ? bit_reader_read_bits_fast(reader, cell.nb_bits) : bit_reader_read_bits(reader, cell.nb_bits);
    // The next state is the cell's base plus the bits just read.
    state = cell.new_state_base + low;
    return cell.symbol;
  };
  const std::uint32_t log = tans_decoding_table_log(table);
  // Both states start with table-log bits each, state1 first, each read followed by a reload.
  std::uint64_t state1 = bit_reader_read_bits(reader, log);
  bit_reader_reload(reader);
  std::uint64_t state2 = bit_reader_read_bits(reader, log);
  bit_reader_reload(reader);
  std::uint64_t pos = 0;
  // Four symbols per pass while the reader reports more input and four bytes of room remain; the
  // states alternate 1, 2, 1, 2.
  while (bit_reader_reload(reader) == kReadMore && pos + 4 <= capacity) {
    dst[pos++] = step(state1);
    dst[pos++] = step(state2);
    dst[pos++] = step(state1);
    dst[pos++] = step(state2);
  }
  for (;;) {
    // Two bytes of room are needed before each step: one for it and one for the other state's
    // final symbol that an overrun triggers.
    if (pos + 2 > capacity) return error_of(kErrorOutputTooSmall);
    dst[pos++] = step(state1);
    // When the reload after a step reports overrun, the other state's symbol is emitted from its
    // cell without reading bits, and decoding ends with that count.
    if (bit_reader_reload(reader) == kReadOverrun) {
      dst[pos++] = tans_decode_cell(table, state2).symbol;
      return pos;
    }
    if (pos + 2 > capacity) return error_of(kErrorOutputTooSmall);
    dst[pos++] = step(state2);
    if (bit_reader_reload(reader) == kReadOverrun) {
      dst[pos++] = tans_decode_cell(table, state1).symbol;
      return pos;
    }
  }
}

TEST(TansDecoder, MatchesTheBitReadersReadsOnAnyStream) {
  std::mt19937 rng(41);
  // q 0.15: one symbol holds most cells (fast_decode 0, zero-bit cells);
  // q 0.9: every cell of the larger tables reads bits (fast_decode 1).
  bool seen_fast[2] = {false, false};
  // q 0.15 gives models with the fast flag cleared and q 0.9 models with it set; seen_fast checks
  // that both occurred.
  for (const double q : {0.15, 0.9}) {
    for (const std::size_t n : {3u, 4u, 5u, 8u, 9u, 100u, 5000u}) {
      Bytes src = geometric_bytes(n, q, static_cast<std::uint32_t>(n));
      src[0] = 0;
      src[n - 1] = 1;
      const Model model = model_of(src);
      const auto enc = encoding_table_of(model);
      const auto dec = decoding_table_of(model);
      // Records which flag value this model's decoding table has.
      seen_fast[tans_decoding_table_fast(dec.data()) != 0] = true;
      Bytes stream(n + 64);
      const SizeResult s = tans_encode_with_table(stream.data(), stream.size(), src.data(), n, enc.data());
      ASSERT_GT(s, 0u);
      stream.resize(s);
      for (int round = 0; round < 40; ++round) {
        Bytes damaged = stream;
        // round % 4 picks the damage: 0 leaves the stream intact, 1 flips one bit, 2 truncates to
        // 1 to size bytes, 3 replaces every byte.
        if (round % 4 == 1) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        if (round % 4 == 2) damaged.resize(1 + rng() % damaged.size());
        if (round % 4 == 3) {
          for (auto& b : damaged) b = static_cast<std::uint8_t>(rng());
        }
        // Every third round the capacity is n; otherwise a random value from 0 to 2n + 7.
        const std::size_t capacity = round % 3 == 0 ? n : rng() % (2 * n + 8);
        // Both buffers are one byte longer than the capacity and filled alike, so any differing
        // write, including one just past the capacity, makes them unequal.
        Bytes got(capacity + 1, 0xEE);
        Bytes want(capacity + 1, 0xEE);
        const SizeResult r = tans_decode_with_table(got.data(), capacity, damaged.data(), damaged.size(), dec.data());
        const SizeResult e = reference_decode(want.data(), capacity, damaged.data(), damaged.size(), dec.data());
        ASSERT_EQ(r, e) << "q " << q << " n " << n << " round " << round;
        ASSERT_EQ(got, want) << "q " << q << " n " << n << " round " << round;
        // Round 0 is intact with capacity n, so it must also reproduce the original input.
        if (round == 0) {
          EXPECT_EQ(r, n);
          EXPECT_TRUE(std::equal(src.begin(), src.end(), got.begin()));
        }
      }
    }
  }
  EXPECT_TRUE(seen_fast[0]);
  EXPECT_TRUE(seen_fast[1]);
}

TEST(TansDecodingTable, BuildFailures) {
  std::vector<std::uint32_t> dec(tans_decoding_table_words(12));
  // 15 + 10 + 6 is 31 cells, one short of the 32 for log 5.
  const Counts one_short = {15, 10, 6};
  EXPECT_EQ(tans_build_decoding_table(dec.data(), one_short.data(), 2, 5), error_of(kErrorGeneric));
  // 15 + 10 + 8 is 33 cells, one over.
  const Counts one_over = {15, 10, 8};
  EXPECT_EQ(tans_build_decoding_table(dec.data(), one_over.data(), 2, 5), error_of(kErrorGeneric));
  // Twice the table: the spread walk ends at 0 again, but the cells would
  // read beyond the table.
  const Counts twice = {64};
  EXPECT_EQ(tans_build_decoding_table(dec.data(), twice.data(), 0, 5), error_of(kErrorGeneric));
  const Counts below_minus_one = {34, -2};
  // -1 is the only negative count accepted; -2 is refused even though 34 - 2 sums to 32.
  EXPECT_EQ(tans_build_decoding_table(dec.data(), below_minus_one.data(), 1, 5), error_of(kErrorGeneric));
  Counts wide(257, 0);
  wide[0] = 32;
  // A max symbol of 256 does not fit a byte alphabet.
  EXPECT_EQ(tans_build_decoding_table(dec.data(), wide.data(), 256, 5), error_of(kErrorMaxSymbolTooLarge));
  // Log 13 is too large and log 4 below the smallest accepted.
  EXPECT_EQ(tans_build_decoding_table(dec.data(), wide.data(), 0, 13), error_of(kErrorTableTooLarge));
  EXPECT_EQ(tans_build_decoding_table(dec.data(), wide.data(), 0, 4), error_of(kErrorGeneric));
}

TEST(TansTables, HeapTablesHoldTheLargestTables) {
  const Bytes src = geometric_bytes(24576, 0.97, 12);
  std::uint32_t histogram[256];
  std::uint32_t m = 255;
  histogram_count(histogram, m, src.data(), src.size());
  Counts counts(256);
  // Normalises directly at log 12, the largest log the table builders accept.
  ASSERT_EQ(tans_normalize_counts(counts.data(), 12, histogram, src.size(), m), 12u);
  // Sized for 256 symbols and table log 12; the sanitizer build checks it.
  TansEncodingTable* enc = tans_create_encoding_table(255, 12);
  TansDecodingTable* dec = tans_create_decoding_table(12);
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(dec, nullptr);
  // The tables are built for max symbol 255, so the counts are copied into 256 entries with zeros
  // above m.
  Counts all(256, 0);
  std::copy(counts.begin(), counts.begin() + m + 1, all.begin());
  ASSERT_EQ(tans_build_encoding_table(enc, all.data(), 255, 12), 0u);
  ASSERT_EQ(tans_build_decoding_table(dec, all.data(), 255, 12), 0u);
  Bytes stream(tans_compress_bound(src.size()));
  const SizeResult s = tans_encode_with_table(stream.data(), stream.size(), src.data(), src.size(), enc);
  ASSERT_GT(s, 0u);
  Bytes out(src.size());
  EXPECT_EQ(tans_decode_with_table(out.data(), out.size(), stream.data(), s, dec), src.size());
  EXPECT_EQ(out, src);
  tans_free_encoding_table(enc);
  tans_free_decoding_table(dec);
  // Larger logs are capped at 15.
  TansDecodingTable* capped = tans_create_decoding_table(20);
  ASSERT_NE(capped, nullptr);
  // Writes the last word of a log-15 table; under the sanitizer this confirms the allocation is at
  // least that large.
  capped[tans_decoding_table_words(15) - 1] = 0;
  tans_free_decoding_table(capped);
}

TEST(TansDecompress, DescriptionAndStreamFailures) {
  Bytes out(64);
  // The description takes every byte.
  EXPECT_EQ(tans_decompress(out.data(), out.size(), kExamplePayload.data(), kExampleDescriptionBytes),
            error_of(kErrorInputSize));
  // Last byte 0: 8 stream bytes, then a short stream.
  Bytes zero_end = kExamplePayload;
  zero_end.back() = 0;
  // With 8 stream bytes ending in 0 the result is kErrorGeneric.
  EXPECT_EQ(tans_decompress(out.data(), out.size(), zero_end.data(), zero_end.size()), error_of(kErrorGeneric));
  // The description followed by two stream bytes ending in 0 gives kErrorCorrupted instead, so
  // which error appears depends on the stream's length.
  Bytes short_zero(kExamplePayload.begin(), kExamplePayload.begin() + kExampleDescriptionBytes);
  short_zero.push_back(0x31);
  short_zero.push_back(0x00);
  EXPECT_EQ(tans_decompress(out.data(), out.size(), short_zero.data(), short_zero.size()), error_of(kErrorCorrupted));
  // Description errors pass through.
  const Bytes bad_header = {0x0B, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(tans_decompress(out.data(), out.size(), bad_header.data(), bad_header.size()),
            error_of(kErrorTableTooLarge));
  // Table log 13 with one symbol holding all 8192 cells (16383 in 14 bits).
  const Bytes log13 = {0xF8, 0xFF, 0x03, 0x01};
  EXPECT_EQ(tans_decompress(out.data(), out.size(), log13.data(), log13.size()), error_of(kErrorTableTooLarge));
  // A zero-length payload is reported as corrupted.
  EXPECT_EQ(tans_decompress(out.data(), out.size(), kExamplePayload.data(), 0), error_of(kErrorCorrupted));
}

TEST(TansDecompress, TableLogAboveTheCallersLimit) {
  const Bytes src = geometric_bytes(4096, 0.8, 21);
  Bytes dst(tans_compress_bound(src.size()));
  // Requests log 7 so the payload's description records a log above the limit tried below.
  const SizeResult r = tans_compress_with_params(dst.data(), dst.size(), src.data(), src.size(), 255, 7);
  ASSERT_GE(r, 2u);
  // The low four bits of the first byte hold the log minus 5, here 2.
  ASSERT_EQ(dst[0] & 0x0F, 7 - 5);
  std::vector<std::uint32_t> space(tans_decoding_table_words(7));
  Bytes out(src.size());
  // The last argument is a table-log limit: 6 is below the payload's 7 and refused, 7 succeeds
  // with a table sized for log 7.
  EXPECT_EQ(tans_decompress_with_workspace(out.data(), out.size(), dst.data(), r, space.data(), 6),
            error_of(kErrorTableTooLarge));
  EXPECT_EQ(tans_decompress_with_workspace(out.data(), out.size(), dst.data(), r, space.data(), 7), src.size());
  EXPECT_EQ(out, src);
}

// Decodes src into an exact-size output; every outcome but a stray access
// (which the sanitizer build reports) or a hang is acceptable.
void decode_hostile(const Bytes& payload, std::size_t capacity) {
  // A separate vector of exactly the payload's length makes any read past the payload leave the
  // allocation, where the sanitizer sees it.
  Bytes src = payload;  // exact size
  Bytes out(capacity);
  const SizeResult r = tans_decompress(out.data(), capacity, src.data(), src.size());
  if (!tans_is_error(r)) {
    EXPECT_LE(r, capacity);
  }
}

TEST(TansDecompress, HostilePayloads) {
  std::vector<Bytes> payloads;
  // Three real payloads of different sizes, plus the sample's.
  for (const std::size_t n : {300u, 2000u, 5000u}) payloads.push_back(compress(geometric_bytes(n, 0.9, 77)));
  payloads.push_back(kExamplePayload);
  std::mt19937 rng(1234);
  for (const Bytes& valid : payloads) {
    ASSERT_FALSE(valid.empty());
    // Every truncation, at both ends.
    for (std::size_t cut = 0; cut < valid.size(); cut += 1 + valid.size() / 200) {
      // The step of 1 + size / 200 keeps about 200 cuts per payload; each cut is tried as a prefix
      // and as a gap after the first 3 bytes.
      decode_hostile(Bytes(valid.begin(), valid.begin() + cut), 6000);
      Bytes tail(valid.begin(), valid.begin() + kExampleDescriptionBytes);
      // The first 3 bytes are kept as a description and stream bytes up to the cut are dropped; 3
      // is the sample's description length and need not match the other payloads'.
      tail.insert(tail.end(), valid.begin() + std::max<std::size_t>(cut, kExampleDescriptionBytes), valid.end());
      decode_hostile(tail, 6000);
    }
    // Zero-ended and bit-flipped copies, with tight and roomy capacities.
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = valid;
      damaged.pop_back();  // replace the last byte with 0
      damaged.push_back(0);
      // On even rounds the zero is dropped as well, so the payload instead ends one byte short.
      if (round % 2 == 0) damaged.pop_back();
      decode_hostile(damaged, 100);
      damaged = valid;
      // One to four bits are flipped, at random positions.
      for (int flips = 0; flips < 1 + round % 4; ++flips) damaged[rng() % damaged.size()] ^= 1 << (rng() % 8);
      decode_hostile(damaged, round % 3 == 0 ? 7 : 6000);
    }
  }
  // Random bytes, some behind a plausible description.
  for (int round = 0; round < 400; ++round) {
    // 3 to 302 random bytes.
    Bytes junk(3 + rng() % 300);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    // Even rounds begin with the sample's 3-byte description, so decoding gets past it into a
    // random stream.
    if (round % 2 == 0) std::copy(kExamplePayload.begin(), kExamplePayload.begin() + 3, junk.begin());
    decode_hostile(junk, rng() % 2 == 0 ? 50 : 2000);
  }
}

}  // namespace
