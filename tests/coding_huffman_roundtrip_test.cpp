// Huffman compression followed by decompression, across input kinds and
// sizes, every decoder against every other, and damaged payloads.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coding/huffman_decode.h"
#include "tests/support/huffman_reference_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { kAllEqual, kTwoValues, kUniform, kLaplacian, kSkewed };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kAllEqual: return "all-equal";
    case Kind::kTwoValues: return "two-values";
    case Kind::kUniform: return "uniform";
    case Kind::kLaplacian: return "laplacian";
    case Kind::kSkewed: return "skewed";
  }
  return "?";
}

// Residual-like bytes: the low byte of zigzag-mapped Laplacian values of
// the given scale (about 5 bits a byte for scale 6).
Bytes laplacian_bytes(std::size_t n, double scale, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::exponential_distribution<double> magnitude(1.0 / scale);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto m = static_cast<std::uint32_t>(magnitude(rng));
    const std::uint32_t zigzag = (rng() & 1) != 0 ? 2 * m + 1 : 2 * m;
    out[i] = static_cast<std::uint8_t>(zigzag);
  }
  return out;
}

Bytes make_input(Kind kind, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  switch (kind) {
    case Kind::kAllEqual:
      std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(0x5C));
      break;
    case Kind::kTwoValues:
      for (auto& b : out) b = (rng() % 5 == 0) ? 0xF0 : 0x03;
      break;
    case Kind::kUniform:
      for (auto& b : out) b = static_cast<std::uint8_t>(rng());
      break;
    case Kind::kLaplacian:
      out = laplacian_bytes(n, 6.0, seed);
      break;
    case Kind::kSkewed:
      // Long codes: a geometric spread over many symbols.
      out = laplacian_bytes(n, 40.0, seed);
      break;
  }
  return out;
}

struct Compressed {
  SizeResult result;
  Bytes payload;
};

Compressed compress(const Bytes& src, bool four_streams) {
  Bytes dst(huffman_compress_bound(src.size()));
  const SizeResult r = four_streams ? huffman_compress(dst.data(), dst.size(), src.data(), src.size())
                                    : huffman_compress_one_stream_with_params(dst.data(), dst.size(), src.data(),
                                                                              src.size(), 255, 11);
  if (!entropy_is_error(r)) dst.resize(r);
  return {r, dst};
}

// The payload the encoder stores: raw bytes, one repeated byte, or the
// coded form.
Bytes stored_payload(const Bytes& src, const Compressed& c) {
  if (c.result == kResultIncompressible || entropy_is_error(c.result)) return src;
  return c.payload;
}

using OneCall = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t);

// The BMI2 bodies fault on a processor without BMI2, so they run only where
// it is present.
int max_use_bmi2() { return __builtin_cpu_supports("bmi2") != 0 ? 1 : 0; }

struct NamedDecoder {
  const char* name;
  OneCall decode;
};

std::vector<std::uint32_t> make_table(std::uint32_t max_table_log) {
  std::vector<std::uint32_t> table(huffman_decoding_table_words(max_table_log), 0);
  table[0] = huffman_table_header_word(max_table_log);
  return table;
}

// Every way to decode a coded four-stream payload, each giving (result, bytes).
std::vector<std::pair<std::string, std::pair<SizeResult, Bytes>>> decode_four_every_way(const Bytes& payload,
                                                                                       std::uint64_t n) {
  std::vector<std::pair<std::string, std::pair<SizeResult, Bytes>>> out;
  auto run = [&](const std::string& name, auto&& f) {
    Bytes dst(n);
    const SizeResult r = f(dst.data());
    out.push_back({name, {r, dst}});
  };
  run("decompress", [&](void* d) { return huffman_decompress(d, n, payload.data(), payload.size()); });
  run("single", [&](void* d) { return huffman_decompress_four_streams_single(d, n, payload.data(), payload.size()); });
  run("double", [&](void* d) { return huffman_decompress_four_streams_double(d, n, payload.data(), payload.size()); });
  alignas(4) std::array<std::uint8_t, kHuffmanDecodeWorkspaceBytes> workspace;
  for (int use_bmi2 = 0; use_bmi2 <= max_use_bmi2(); ++use_bmi2) {
    run("coded-flags" + std::to_string(use_bmi2), [&](void* d) {
      auto table = make_table(12);
      return huffman_decompress_coded_with_flags(table.data(), d, n, payload.data(), payload.size(), workspace.data(),
                                                 workspace.size(), use_bmi2);
    });
    for (bool dbl : {false, true}) {
      run(std::string(dbl ? "double" : "single") + "-impl" + std::to_string(use_bmi2), [&](void* d) -> SizeResult {
        auto table = make_table(dbl ? 12 : 11);
        const SizeResult h = dbl ? huffman_read_double_table(table.data(), payload.data(), payload.size())
                                 : huffman_read_single_table(table.data(), payload.data(), payload.size());
        if (entropy_is_error(h)) return h;
        if (h >= payload.size()) return entropy_error_result(kErrorInputSize);
        return huffman_decode_four_streams_with_flags(d, n, payload.data() + h, payload.size() - h, table.data(),
                                                      use_bmi2);
      });
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::pair<SizeResult, Bytes>>> decode_one_every_way(const Bytes& payload,
                                                                                      std::uint64_t n) {
  std::vector<std::pair<std::string, std::pair<SizeResult, Bytes>>> out;
  auto run = [&](const std::string& name, auto&& f) {
    Bytes dst(n);
    const SizeResult r = f(dst.data());
    out.push_back({name, {r, dst}});
  };
  run("single", [&](void* d) { return huffman_decompress_one_stream_single(d, n, payload.data(), payload.size()); });
  run("double", [&](void* d) { return huffman_decompress_one_stream_double(d, n, payload.data(), payload.size()); });
  for (int use_bmi2 = 0; use_bmi2 <= max_use_bmi2(); ++use_bmi2) {
    for (bool dbl : {false, true}) {
      run(std::string(dbl ? "double" : "single") + "-impl" + std::to_string(use_bmi2), [&](void* d) -> SizeResult {
        auto table = make_table(dbl ? 12 : 11);
        const SizeResult h = dbl ? huffman_read_double_table(table.data(), payload.data(), payload.size())
                                 : huffman_read_single_table(table.data(), payload.data(), payload.size());
        if (entropy_is_error(h)) return h;
        if (h >= payload.size()) return entropy_error_result(kErrorInputSize);
        return huffman_decode_one_stream_with_flags(d, n, payload.data() + h, payload.size() - h, table.data(),
                                                    use_bmi2);
      });
    }
  }
  return out;
}

const std::size_t kSizes[] = {0, 1, 2, 3, 11, 12, 13, 14, 15, 31, 32, 33, 100, 255, 1000, 4351, 4352, 16384, 65536, 131072};
const Kind kKindsAll[] = {Kind::kAllEqual, Kind::kTwoValues, Kind::kUniform, Kind::kLaplacian, Kind::kSkewed};

TEST(HuffmanRoundTrip, CompressThenDecompressGivesTheBytesBack) {
  int coded = 0;
  for (Kind kind : kKindsAll) {
    for (std::size_t n : kSizes) {
      SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n);
      const Bytes src = make_input(kind, n, static_cast<std::uint32_t>(n) + 7);
      const Compressed c = compress(src, true);
      ASSERT_FALSE(entropy_is_error(c.result)) << huffman_error_name(c.result);
      if (n == 0) continue;  // nothing is stored for an empty plane
      const Bytes stored = stored_payload(src, c);
      Bytes dst(n, 0xEE);
      ASSERT_EQ(huffman_decompress(dst.data(), n, stored.data(), stored.size()), n);
      ASSERT_EQ(dst, src);
      if (c.result > kResultAllEqual) {
        ++coded;
        ASSERT_LT(c.result, n);
      }
    }
  }
  EXPECT_GT(coded, 20);
}

TEST(HuffmanRoundTrip, EveryFourStreamDecoderAgrees) {
  for (Kind kind : {Kind::kTwoValues, Kind::kLaplacian, Kind::kSkewed}) {
    for (std::size_t n : kSizes) {
      const Bytes src = make_input(kind, n, 99 + static_cast<std::uint32_t>(n));
      const Compressed c = compress(src, true);
      if (entropy_is_error(c.result) || c.result <= kResultAllEqual) continue;
      SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n << " size=" << c.result);
      for (const auto& [name, outcome] : decode_four_every_way(c.payload, n)) {
        EXPECT_EQ(outcome.first, n) << name << " " << huffman_error_name(outcome.first);
        EXPECT_TRUE(outcome.second == src) << name;
      }
    }
  }
}

TEST(HuffmanRoundTrip, OneStreamFormsRoundTrip) {
  int coded = 0;
  for (Kind kind : {Kind::kTwoValues, Kind::kLaplacian, Kind::kSkewed}) {
    for (std::size_t n : kSizes) {
      const Bytes src = make_input(kind, n, 5 + static_cast<std::uint32_t>(n));
      const Compressed c = compress(src, false);
      if (entropy_is_error(c.result) || c.result <= kResultAllEqual) continue;
      ++coded;
      SCOPED_TRACE(testing::Message() << kind_name(kind) << " n=" << n << " size=" << c.result);
      for (const auto& [name, outcome] : decode_one_every_way(c.payload, n)) {
        EXPECT_EQ(outcome.first, n) << name << " " << huffman_error_name(outcome.first);
        EXPECT_TRUE(outcome.second == src) << name;
      }
      auto table = make_table(12);
      Bytes dst(n);
      EXPECT_EQ(huffman_decompress_one_stream_with_table(table.data(), dst.data(), n, c.payload.data(),
                                                         c.payload.size()),
                n);
      EXPECT_EQ(dst, src);
    }
  }
  EXPECT_GT(coded, 10);
}

TEST(HuffmanRoundTrip, PlanesOfTheBenchmarkPickTheDoubleSymbolDecoder) {
  // Laplacian planes at about 5 bits a byte.
  for (std::size_t n : {16384, 65536}) {
    const Bytes src = laplacian_bytes(n, 6.0, 3);
    const Compressed c = compress(src, true);
    ASSERT_GT(c.result, kResultAllEqual);
    EXPECT_NEAR(8.0 * static_cast<double>(c.result) / static_cast<double>(n), 5.0, 0.6);
    EXPECT_EQ(huffman_choose_decoder(n, c.result), 1u);
  }
}

// ---------------------------------------------------------------------------
// Longest codes at the edges of streams of every length mod 4
// ---------------------------------------------------------------------------

// Sixteen times the Fibonacci numbers 144, 89, ..., 2, 1, 1 on symbols 0..11,
// 6016 in all. Each merge takes the next leaf with the node of all smaller
// ones (16 (F(k+2) - 1) lies between 16 F(k+1) and 16 F(k+2)), so the tree is
// a chain: symbol s gets s + 1 bits, and symbols 10 and 11 get 11, the
// longest the compressor's limit of 11 allows, with no limiting needed.
constexpr std::array<std::uint32_t, 12> kChainCounts = {2304, 1424, 880, 544, 336, 208, 128, 80, 48, 32, 16, 16};
constexpr std::array<std::uint8_t, 12> kChainLengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11};
// Sum of count x length: the bits of one stream of the 6016 bytes.
constexpr std::uint64_t kChainBits = 15536;

// Canonical codes of the chain: two codes of 11 bits, 0 and 1, and one of
// each shorter length, whose first code is (1 + 1) >> 1 = 1 every time. So
// symbol 10 has code 0 and every other symbol code 1.
HuffmanEncodingTable chain_codes() {
  HuffmanEncodingTable table{};
  for (std::uint32_t s = 0; s < kChainLengths.size(); ++s) {
    table[s] = HuffmanCodeEntry{static_cast<std::uint16_t>(s == 10 ? 0 : 1), kChainLengths[s]};
  }
  return table;
}

// Weights 12 - length, 11 down to 1, listed for symbols 0..10: no weight
// repeats, so the 4-bit form, header 127 + 11, then the weights in pairs.
const Bytes kChainDescription = {0x8A, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// Sixteen times 377, 233, ..., 1, 1 on symbols 0..13: a chain 13 deep, which
// the height limiter has to bring down to 11.
constexpr std::array<std::uint32_t, 14> kDeepCounts = {6032, 3728, 2304, 1424, 880, 544, 336,
                                                       208,  128,  80,   48,   32,  16,  16};

struct Range {
  std::size_t begin;
  std::size_t size;
};

// The byte ranges the encoder codes as streams of n bytes.
std::vector<Range> stream_ranges(std::size_t n, bool four_streams) {
  if (!four_streams) return {{0, n}};
  const std::size_t q = quarter_size(n);
  return {{0, q}, {q, q}, {2 * q, q}, {3 * q, n - 3 * q}};
}

enum class Place { kStart, kMiddle, kEnd };

const char* place_name(Place place) {
  switch (place) {
    case Place::kStart: return "start";
    case Place::kMiddle: return "middle";
    case Place::kEnd: return "end";
  }
  return "?";
}

// Bytes with histogram `counts`, where each range holds its share of the
// occurrences of the symbols whose code in `table` has `longest` bits as one
// run at `place`, the other symbols around it in a fixed shuffled order.
Bytes edge_input(const std::vector<std::uint32_t>& counts, const HuffmanEncodingTable& table, std::uint32_t longest,
                 const std::vector<Range>& ranges, Place place) {
  Bytes rare;
  Bytes filler;
  for (std::uint32_t s = 0; s < counts.size(); ++s) {
    Bytes& to = table[s].nb_bits == longest ? rare : filler;
    to.insert(to.end(), counts[s], static_cast<std::uint8_t>(s));
  }
  std::mt19937 rng(5);
  for (std::size_t i = filler.size(); i > 1; --i) std::swap(filler[i - 1], filler[rng() % i]);
  Bytes out;
  std::size_t r = 0;
  std::size_t f = 0;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const std::size_t share = k + 1 == ranges.size() ? rare.size() - r : rare.size() / ranges.size();
    const std::size_t size = ranges[k].size;
    const std::size_t at = place == Place::kStart ? 0 : place == Place::kMiddle ? (size - share) / 2 : size - share;
    for (std::size_t i = 0; i < size; ++i) out.push_back(i >= at && i < at + share ? rare[r++] : filler[f++]);
  }
  return out;
}

TEST(HuffmanRoundTrip, LongestCodesAtTheEdgesOfStreamsOfEveryLength) {
  struct Distribution {
    const char* name;
    std::vector<std::uint32_t> counts;
    bool chain;  // code lengths, codes and description known by hand
    std::uint32_t depth_under_12;  // L with a limit of 12: the tree's own depth, or 12 when it is deeper
  };
  const Distribution distributions[] = {
      {"chain", {kChainCounts.begin(), kChainCounts.end()}, true, 11},
      {"deep", {kDeepCounts.begin(), kDeepCounts.end()}, false, 12},
  };
  const HuffmanEncodingTable by_hand = chain_codes();
  for (const Distribution& d : distributions) {
    std::uint64_t base = 0;
    for (const std::uint32_t c : d.counts) base += c;
    const auto max_symbol = static_cast<std::uint32_t>(d.counts.size() - 1);
    for (const bool four_streams : {false, true}) {
      // One stream: n = base + a, so n mod 4 = a. Four streams: n = base +
      // 4a - b gives quarters of base / 4 + a and a last stream b shorter,
      // every pair of lengths mod 4.
      for (std::uint32_t a = 0; a < 4; ++a) {
        for (std::uint32_t b = 0; b < (four_streams ? 4u : 1u); ++b) {
          const std::uint64_t n = four_streams ? base + 4 * a - b : base + a;
          std::vector<std::uint32_t> counts = d.counts;
          counts[0] = static_cast<std::uint32_t>(counts[0] + n - base);  // the largest takes the difference
          const std::vector<Range> ranges = stream_ranges(n, four_streams);
          SCOPED_TRACE(testing::Message() << d.name << ", streams of " << ranges.front().size << " (last "
                                          << ranges.back().size << ")");
          // The compressor's limit is 11, and the longest codes reach it.
          ASSERT_EQ(huffman_choose_table_log(kHuffmanDefaultTableLog, n, max_symbol), 11u);
          HuffmanEncodingTable table{};
          ASSERT_EQ(huffman_build_code_lengths(table, counts.data(), max_symbol, 12), d.depth_under_12);
          ASSERT_EQ(huffman_build_code_lengths(table, counts.data(), max_symbol, 11), 11u);
          if (d.chain) {
            for (std::uint32_t s = 0; s <= max_symbol; ++s) {
              EXPECT_EQ(table[s].nb_bits, by_hand[s].nb_bits) << s;
              EXPECT_EQ(table[s].code, by_hand[s].code) << s;
            }
          }
          for (const Place place : {Place::kStart, Place::kMiddle, Place::kEnd}) {
            SCOPED_TRACE(place_name(place));
            const Bytes src = edge_input(counts, table, 11, ranges, place);
            ASSERT_EQ(src.size(), n);
            const Compressed c = compress(src, four_streams);
            ASSERT_GT(c.result, kResultAllEqual) << huffman_error_name(c.result);

            // The payload ends with the jump table and the streams as the
            // format writes them.
            Bytes streams(four_streams ? kHuffmanJumpTableBytes : 0);
            for (std::size_t k = 0; k < ranges.size(); ++k) {
              const Bytes one = test_support::reference_huffman_stream(src, ranges[k].begin, ranges[k].size,
                                                                       d.chain ? by_hand : table);
              if (four_streams && k + 1 < ranges.size())
                entropy_store_le16(streams.data() + 2 * k, static_cast<std::uint16_t>(one.size()));
              streams.insert(streams.end(), one.begin(), one.end());
            }
            ASSERT_GT(c.payload.size(), streams.size());
            EXPECT_TRUE(std::equal(streams.rbegin(), streams.rend(), c.payload.rbegin()));
            if (d.chain) {
              EXPECT_EQ(Bytes(c.payload.begin(), c.payload.begin() + 7), kChainDescription);
              EXPECT_EQ(c.payload.size(), kChainDescription.size() + streams.size());
              // One stream: the chain's bits, one more per extra byte of
              // symbol 0, and the end mark, in whole bytes.
              if (!four_streams) {
                EXPECT_EQ(c.payload.size(), 7 + (kChainBits + (n - base) + 1 + 7) / 8);
              }
            }

            const auto outcomes =
                four_streams ? decode_four_every_way(c.payload, n) : decode_one_every_way(c.payload, n);
            for (const auto& [name, outcome] : outcomes) {
              EXPECT_EQ(outcome.first, n) << name << " " << huffman_error_name(outcome.first);
              EXPECT_TRUE(outcome.second == src) << name;
            }
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged payloads
// ---------------------------------------------------------------------------

// Decodes a damaged payload every way into exactly-sized heap buffers (so a
// stray store is caught by the sanitizers); plain and BMI2 bodies must agree
// on result and bytes.
void check_damaged(const Bytes& payload, std::uint64_t n, bool four_streams) {
  const auto outcomes = four_streams ? decode_four_every_way(payload, n) : decode_one_every_way(payload, n);
  for (const auto& [name, outcome] : outcomes) {
    EXPECT_TRUE(outcome.first == n || entropy_is_error(outcome.first)) << name;
  }
  // Pairs (plain, bmi2) of the same decoder.
  for (const char* base : {"single-impl", "double-impl", "coded-flags"}) {
    const std::pair<SizeResult, Bytes>* plain = nullptr;
    const std::pair<SizeResult, Bytes>* bmi2 = nullptr;
    for (const auto& [name, outcome] : outcomes) {
      if (name == std::string(base) + "0") plain = &outcome;
      if (name == std::string(base) + "1") bmi2 = &outcome;
    }
    if (plain == nullptr || bmi2 == nullptr) continue;
    EXPECT_EQ(plain->first, bmi2->first) << base;
    EXPECT_TRUE(plain->second == bmi2->second) << base;
  }
}

TEST(HuffmanDamaged, TruncatedFlippedAndRandomPayloads) {
  std::mt19937 rng(2024);
  for (bool four_streams : {true, false}) {
    for (std::size_t n : {32, 40, 333, 5000}) {
      const Bytes src = make_input(n < 100 ? Kind::kTwoValues : Kind::kLaplacian, n, 11);
      const Compressed c = compress(src, four_streams);
      ASSERT_GT(c.result, kResultAllEqual);
      SCOPED_TRACE(testing::Message() << "four=" << four_streams << " n=" << n);
      // Truncations at both ends.
      for (std::size_t cut = 1; cut < c.payload.size(); cut += 1 + c.payload.size() / 23) {
        check_damaged(Bytes(c.payload.begin(), c.payload.end() - cut), n, four_streams);
        check_damaged(Bytes(c.payload.begin() + cut, c.payload.end()), n, four_streams);
      }
      // A zero last byte.
      Bytes zero_ended = c.payload;
      zero_ended.back() = 0;
      check_damaged(zero_ended, n, four_streams);
      // Flipped bits anywhere.
      for (int round = 0; round < 40; ++round) {
        Bytes damaged = c.payload;
        damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        check_damaged(damaged, n, four_streams);
      }
      // Random bytes after a valid description.
      for (int round = 0; round < 10; ++round) {
        Bytes damaged = c.payload;
        for (std::size_t i = damaged.size() / 2; i < damaged.size(); ++i) damaged[i] = static_cast<std::uint8_t>(rng());
        check_damaged(damaged, n, four_streams);
      }
      // Wrong output sizes for the same payload.
      for (std::uint64_t other : {n - 1, n + 1, n / 2, 2 * n}) check_damaged(c.payload, other, four_streams);
    }
  }
}

TEST(HuffmanDamaged, WrongJumpTables) {
  const std::size_t n = 3000;
  const Bytes src = make_input(Kind::kLaplacian, n, 17);
  const Compressed c = compress(src, true);
  ASSERT_GT(c.result, kResultAllEqual);
  // Find the jump table: the single-symbol build tells the description size.
  auto table = make_table(11);
  const SizeResult h = huffman_read_single_table(table.data(), c.payload.data(), c.payload.size());
  ASSERT_FALSE(entropy_is_error(h));
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    Bytes damaged = c.payload;
    const std::size_t field = h + 2 * (rng() % 3);
    const std::uint16_t old = entropy_load_le16(damaged.data() + field);
    const int delta_choices[] = {-9, -8, -1, 1, 8, 9, 700};
    std::uint16_t value = static_cast<std::uint16_t>(old + delta_choices[rng() % 7]);
    if (round % 10 == 0) value = static_cast<std::uint16_t>(rng());
    if (round % 10 == 1) value = 0;
    entropy_store_le16(damaged.data() + field, value);
    check_damaged(damaged, n, true);
  }
}

TEST(HuffmanDamaged, RandomBytesOfEverySize) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t n = 1 + rng() % 300;
    Bytes payload(rng() % (n + 8));
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    if (payload.size() >= 3) {
      // A 4-bit description of a few symbols makes the streams reachable.
      payload[0] = static_cast<std::uint8_t>(0x80 + rng() % 3);
      payload[1] = 0x11 * static_cast<std::uint8_t>(1 + rng() % 2);
    }
    check_damaged(payload, n, round % 2 == 0);
  }
}

}  // namespace
