// Huffman compression: payload layout, results, the BMI2 body and table
// reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

#include "coding/huffman.h"
#include "coding/huffman_decode.h"
#include "tests/support/huffman_reference_stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Residual-like bytes: a two-sided geometric variable of scale `scale`,
// folded to unsigned (0, -1, 1, -2, ...), about 5 bits a byte for scale 6.
Bytes laplacian_bytes(std::size_t n, double scale, std::uint32_t seed) {
  // One Mersenne Twister per call, seeded by the caller, so each seed always gives the same bytes
  // and the expected sizes and payloads below stay stable.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Centring the uniform draw on zero gives the sign of the sample; which side it falls on picks
    // the sign of the result.
    const double u = uniform(rng) - 0.5;
    // Inverse-transform sampling: the magnitude grows as |u| nears 0.5. For scale 6 and u = 0.25,
    // x = -6 * ln(0.5) ≈ 4.16.
    const double x = -scale * (u < 0 ? -1.0 : 1.0) * std::log(1.0 - 2.0 * std::fabs(u));
    // That 4.16 rounds to 4. A draw of u = -0.25 gives -4.16, which rounds to -4.
    const long v = std::lround(x);
    // Folding keeps small magnitudes small: 4 becomes 8 and -4 becomes 7, while 0, -1, 1 become 0,
    // 1, 2.
    const long folded = v >= 0 ? 2 * v : -2 * v - 1;
    // Magnitudes past the byte range all land on 255, so a wide scale puts extra weight on that
    // one symbol.
    out[i] = static_cast<std::uint8_t>(folded > 255 ? 255 : folded);
  }
  return out;
}

// 90 zeros and 10 ones: src[i] = 1 when i mod 10 = 9.
Bytes tenth_ones() {
  // The ones fall at indices 9, 19, ..., 99, so each 25-byte quarter of the 100 bytes holds two or
  // three of them.
  Bytes src(100, 0);
  for (std::size_t i = 9; i < 100; i += 10) src[i] = 1;
  return src;
}

// Builds code lengths for exactly the histogram of `src`, with `limit` as the longest code
// allowed. The default of 11 matches the compressor's own limit.
HuffmanEncodingTable table_for(const Bytes& src, std::uint32_t limit = 11) {
  std::uint32_t counts[256] = {};
  // The counts are 32-bit, which is ample for the inputs here; the largest holds 131073 bytes.
  for (std::uint8_t b : src) counts[b] += 1;
  // The scan downward stops at the highest byte that occurs. `src` must hold at least one byte,
  // because the loop only ends on a nonzero count.
  std::uint32_t max_symbol_value = 255;
  while (counts[max_symbol_value] == 0) --max_symbol_value;
  HuffmanEncodingTable table{};
  // The result is the longest code length built, or an error code. The table is returned even on
  // error, and only the expectation records the failure.
  const SizeResult longest = huffman_build_code_lengths(table, counts, max_symbol_value, limit);
  EXPECT_FALSE(huffman_is_error(longest));
  return table;
}

// GCC/Clang builtin that queries the running processor. The BMI2 paths below are only called where
// it reports support.
bool cpu_has_bmi2() { return __builtin_cpu_supports("bmi2") != 0; }

TEST(HuffmanCompress, WorkedExampleFourStreams) {
  const Bytes src = tenth_ones();
  Bytes dst(huffman_compress_bound(100));
  // The bound for 100 input bytes is pinned at 237, and the fixed-size buffers further down rely
  // on that number.
  ASSERT_EQ(dst.size(), 237u);
  // The 24 bytes are a 2-byte description, a 6-byte jump table, then four streams of 4 bytes. Each
  // 25-byte quarter takes 25 one-bit codes plus the end mark, which is 26 bits and rounds up to 4
  // bytes.
  ASSERT_EQ(huffman_compress(dst.data(), dst.size(), src.data(), src.size()), 24u);
  // The three 16-bit little-endian fields 0x04 0x00 give the sizes of the first three streams. The
  // fourth stream's size is whatever remains.
  const Bytes expected = {0x80, 0x10, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0x20, 0x80, 0x00, 0x02,
                          0x01, 0x04, 0x10, 0x02, 0x20, 0x80, 0x00, 0x02, 0x01, 0x04, 0x10, 0x02};
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 24), expected);
}

TEST(HuffmanCompress, WorkedExampleOneStream) {
  const Bytes src = tenth_ones();
  Bytes dst(237);
  // 2 description bytes plus one stream: 100 one-bit codes and the end mark make 101 bits, which
  // rounds up to 13 bytes.
  ASSERT_EQ(huffman_compress_one_stream_with_params(dst.data(), dst.size(), src.data(), 100, 255, 11), 15u);
  const Bytes expected = {0x80, 0x10, 0x01, 0x04, 0x10, 0x40, 0x00, 0x01,
                          0x04, 0x10, 0x40, 0x00, 0x01, 0x04, 0x10};
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 15), expected);
}

TEST(HuffmanCompress, WorkedExampleThroughEveryEntryPoint) {
  const Bytes src = tenth_ones();
  const Bytes four = {0x80, 0x10, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0x20, 0x80, 0x00, 0x02,
                      0x01, 0x04, 0x10, 0x02, 0x20, 0x80, 0x00, 0x02, 0x01, 0x04, 0x10, 0x02};
  const Bytes one = {0x80, 0x10, 0x01, 0x04, 0x10, 0x40, 0x00, 0x01, 0x04, 0x10, 0x40, 0x00, 0x01, 0x04, 0x10};
  // The workspace is 4-byte aligned, because the workspace entries reject a misaligned pointer
  // with a generic error.
  alignas(4) std::uint8_t workspace[kHuffmanCompressWorkspaceBytes];
  // Each call writes into a fresh buffer, so every byte is its own.
  auto payload = [&](auto&& compress) {
    // Filling with 0xEE means stale bytes from an earlier call cannot make a payload look right.
    Bytes dst(237, 0xEE);
    const SizeResult size = compress(dst.data());
    EXPECT_FALSE(huffman_is_error(size)) << huffman_error_name(size);
    // On error the lambda returns an empty vector, so the comparison fails alongside the
    // expectation above it.
    dst.resize(huffman_is_error(size) ? 0 : size);
    return dst;
  };
  // Passing 0 for both max_symbol_value and table_log must give the same bytes as 255 and 11.
  EXPECT_EQ(payload([&](std::uint8_t* d) { return huffman_compress_four_streams_with_params(d, 237, src.data(), 100, 0, 0); }),
            four);
  EXPECT_EQ(payload([&](std::uint8_t* d) {
              // A max_symbol_value of 1, exactly the largest byte present, still gives the same
              // description and streams.
              return huffman_compress_four_streams_with_workspace(d, 237, src.data(), 100, 1, 11, workspace,
                                                                  sizeof workspace);
            }),
            four);
  EXPECT_EQ(payload([&](std::uint8_t* d) { return huffman_compress_one_stream_with_params(d, 237, src.data(), 100, 1, 0); }),
            one);
  EXPECT_EQ(payload([&](std::uint8_t* d) {
              return huffman_compress_one_stream_with_workspace(d, 237, src.data(), 100, 255, 11, workspace,
                                                                sizeof workspace);
            }),
            one);
  // The loop runs once with the plain body, and a second time with use_bmi2 = 1 only when the
  // processor has BMI2.
  for (int use_bmi2 = 0; use_bmi2 <= (cpu_has_bmi2() ? 1 : 0); ++use_bmi2) {
    SCOPED_TRACE(use_bmi2);
    EXPECT_EQ(payload([&](std::uint8_t* d) {
                // Null table and state pointers mean no reuse, so the reuse entries must match the
                // plain ones byte for byte.
                return huffman_compress_four_streams_with_reuse(d, 237, src.data(), 100, 255, 11, workspace,
                                                                sizeof workspace, nullptr, nullptr, 0, use_bmi2);
              }),
              four);
    EXPECT_EQ(payload([&](std::uint8_t* d) {
                return huffman_compress_one_stream_with_reuse(d, 237, src.data(), 100, 255, 11, workspace,
                                                              sizeof workspace, nullptr, nullptr, 0, use_bmi2);
              }),
              one);
    EXPECT_EQ(payload([&](std::uint8_t* d) {
                // With the four-streams argument at 1, the shared implementation must produce the
                // four-stream payload.
                return huffman_compress_impl(d, 237, src.data(), 100, 255, 11, 1, workspace, sizeof workspace,
                                             nullptr, nullptr, 0, use_bmi2);
              }),
              four);
  }
  // The streams alone, from the prepared table.
  const HuffmanEncodingTable table = table_for(src);
  // The encode-only calls write no description. Their output is the payload minus its first 2
  // bytes, and the four-stream call still includes the jump table.
  EXPECT_EQ(payload([&](std::uint8_t* d) { return huffman_encode_four_streams(d, 237, src.data(), 100, table); }),
            Bytes(four.begin() + 2, four.end()));
  EXPECT_EQ(payload([&](std::uint8_t* d) { return huffman_encode_one_stream(d, 237, src.data(), 100, table); }),
            Bytes(one.begin() + 2, one.end()));
}

TEST(HuffmanCompress, TooManyEqualWeightsGiveGenericError) {
  Bytes src;
  // 192 byte values appear 64 times each, 12288 bytes in all. The 4096 copies of value 192 then
  // bring the total to 16384.
  for (int v = 0; v < 192; ++v) src.insert(src.end(), 64, static_cast<std::uint8_t>(v));
  src.insert(src.end(), 4096, 192);
  ASSERT_EQ(src.size(), 16384u);
  Bytes dst(huffman_compress_bound(src.size()));
  // This histogram must fail with the generic error and not be stored as a payload.
  EXPECT_EQ(huffman_compress(dst.data(), dst.size(), src.data(), src.size()), entropy_error_result(kErrorGeneric));
}

TEST(HuffmanCompress, TrivialResults) {
  // The buffer is sized for the largest input tried here, plus 16 bytes of margin.
  Bytes dst(huffman_compress_bound(131073) + 16, 0xEE);
  const std::uint8_t one = 0x5A;
  // A single byte counts as all-equal: the result is 1, and the byte itself goes to dst[0].
  EXPECT_EQ(huffman_compress(dst.data(), dst.size(), &one, 1), kResultAllEqual);
  EXPECT_EQ(dst[0], 0x5A);
  const Bytes same(1000, 0x33);
  EXPECT_EQ(huffman_compress(dst.data(), dst.size(), same.data(), same.size()), kResultAllEqual);
  EXPECT_EQ(dst[0], 0x33);
  // An empty input and a zero-capacity output both return 0 (store raw) and not an error.
  EXPECT_EQ(huffman_compress(dst.data(), dst.size(), same.data(), 0), kResultIncompressible);
  EXPECT_EQ(huffman_compress(dst.data(), 0, same.data(), same.size()), kResultIncompressible);

  // Every byte value equally often is too flat to pay.
  Bytes flat(256 * 8);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(huffman_compress(dst.data(), dst.size(), flat.data(), flat.size()), kResultIncompressible);

  const Bytes big = laplacian_bytes(131073, 6.0, 7);
  // One byte over the 131072 limit is an input-size error, while exactly 131072 is accepted.
  EXPECT_EQ(huffman_compress(dst.data(), dst.size(), big.data(), big.size()), entropy_error_result(kErrorInputSize));
  const SizeResult largest = huffman_compress(dst.data(), dst.size(), big.data(), 131072);
  ASSERT_FALSE(huffman_is_error(largest)) << huffman_error_name(largest);
  // At scale 6, about 5 bits a byte gives roughly 82000 bytes, so the bounds only check that the
  // result is coded and smaller than the input.
  EXPECT_GT(largest, 60000u);
  EXPECT_LT(largest, 131071u);
}

TEST(HuffmanCompress, ArgumentChecks) {
  const Bytes src = tenth_ones();
  Bytes dst(237);
  alignas(4) std::uint8_t workspace[kHuffmanCompressWorkspaceBytes + 4];
  // The argument order is reshuffled so that each check below varies just one value from the
  // passing case: 6400 workspace bytes, 255, 11, 237 and 100.
  auto call = [&](void* ws, std::uint64_t ws_size, std::uint32_t max_symbol_value, std::uint32_t table_log,
                  std::uint64_t capacity, std::uint64_t n) {
    return huffman_compress_four_streams_with_workspace(dst.data(), capacity, src.data(), n, max_symbol_value,
                                                        table_log, ws, ws_size);
  };
  // An offset of 2 breaks the 4-byte alignment and yields the generic error, even though the size
  // would fit.
  EXPECT_EQ(call(workspace + 2, 6400, 255, 11, 237, 100), entropy_error_result(kErrorGeneric));
  // 6399 is one byte short, which shows that 6400 is the exact minimum workspace size.
  EXPECT_EQ(call(workspace, 6399, 255, 11, 237, 100), entropy_error_result(kErrorWorkspaceTooSmall));
  // A table_log of 13 is too large while 12 is accepted below. The result stays 24 because the
  // built lengths are the same.
  EXPECT_EQ(call(workspace, 6400, 255, 13, 237, 100), entropy_error_result(kErrorTableTooLarge));
  EXPECT_EQ(call(workspace, 6400, 256, 11, 237, 100), entropy_error_result(kErrorMaxSymbolTooLarge));
  EXPECT_EQ(call(workspace, 6400, 255, 12, 237, 100), 24u);
  // An offset of 4 keeps the alignment. The array has 4 spare bytes, so 6400 bytes still fit after
  // the offset.
  EXPECT_EQ(call(workspace + 4, 6400, 255, 11, 237, 100), 24u);
  // A byte above the caller's max_symbol_value.
  Bytes with_two = src;
  with_two[50] = 2;
  // Byte value 2 with max_symbol_value 1 must fail and must not be silently dropped.
  EXPECT_EQ(huffman_compress_four_streams_with_workspace(dst.data(), 237, with_two.data(), 100, 1, 11, workspace,
                                                         sizeof workspace),
            entropy_error_result(kErrorMaxSymbolTooSmall));
  // No room for the description, then no room for the streams.
  EXPECT_EQ(call(workspace, 6400, 255, 11, 1, 100), entropy_error_result(kErrorOutputTooSmall));
  EXPECT_EQ(call(workspace, 6400, 255, 11, 20, 100), kResultIncompressible);
}

TEST(HuffmanCompress, ShortInputsWithoutReuseNeverPay) {
  Bytes dst(64);
  // With a 2-byte description, a payload only pays when h + 12 < n. For n = 14, 2 + 12 = 14, which
  // is not less, so every n here returns 0.
  for (std::uint64_t n = 12; n <= 14; ++n) {
    Bytes src(n, 0);
    src[n - 1] = 1;
    EXPECT_EQ(huffman_compress(dst.data(), dst.size(), src.data(), n), kResultIncompressible) << n;
  }
}

TEST(HuffmanCompress, ListedWeightOfTwelveIsRefused) {
  // Counts whose tree is 13 deep, largest count on symbol 0: with a limit of
  // 12, symbol 0 gets a 1-bit code under L = 12, a weight the reader refuses.
  const std::uint32_t fibonacci[] = {377, 233, 144, 89, 55, 34, 21, 13, 8, 5, 3, 2, 1, 1};
  Bytes src;
  // 9 times the counts gives 8874 bytes, with the largest count on symbol 0.
  for (std::uint32_t s = 0; s < 14; ++s) src.insert(src.end(), 9 * fibonacci[s], static_cast<std::uint8_t>(s));
  Bytes dst(huffman_compress_bound(src.size()));
  // With limit 12, the listed weight for symbol 0 is refused, and the whole call fails with the
  // generic error.
  EXPECT_EQ(huffman_compress_four_streams_with_params(dst.data(), dst.size(), src.data(), src.size(), 255, 12),
            entropy_error_result(kErrorGeneric));
  // The default entry uses limit 11, so the same input does code.
  const SizeResult with_11 = huffman_compress(dst.data(), dst.size(), src.data(), src.size());
  EXPECT_FALSE(huffman_is_error(with_11));
  EXPECT_GT(with_11, 1u);
}

TEST(HuffmanEncode, OneStreamLimits) {
  HuffmanEncodingTable table = table_for(tenth_ones());
  std::uint8_t dst[32] = {};
  // An empty input writes only the end mark, 0x01. That needs capacity 9: the one byte plus 8
  // bytes of slack, and capacity 8 returns 0.
  EXPECT_EQ(huffman_encode_one_stream(dst, 9, nullptr, 0, table), 1u);
  EXPECT_EQ(dst[0], 0x01);
  EXPECT_EQ(huffman_encode_one_stream(dst, 8, nullptr, 0, table), 0u);
  // 64 one-bit codes and the end mark take 9 bytes; the writer keeps 8 of
  // slack, so 17 bytes are needed.
  const Bytes ones(64, 1);
  // 16 bytes is one short of 9 bytes plus 8 of slack, so the call returns 0.
  EXPECT_EQ(huffman_encode_one_stream(dst, 16, ones.data(), 64, table), 0u);
  EXPECT_EQ(huffman_encode_one_stream(dst, 17, ones.data(), 64, table), 9u);
  EXPECT_EQ(Bytes(dst, dst + 9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  // Tails of 1..3 bytes are coded first, from the last byte.
  const Bytes five = {1, 0, 0, 1, 1};
  // Capacity 16 covers the one output byte plus slack. The 1-byte tail (5 mod 4) is coded first.
  EXPECT_EQ(huffman_encode_one_stream(dst, 16, five.data(), 5, table), 1u);
  EXPECT_EQ(dst[0], 0x33);  // bits 1, 1, 0, 0, 1, then the end mark
}

TEST(HuffmanEncode, FourStreamSplit) {
  const Bytes src = laplacian_bytes(40, 2.0, 3);
  HuffmanEncodingTable table = table_for(src);
  struct Case {
    std::uint64_t n;
    std::array<std::size_t, 4> lengths;  // bytes of each stream's range
  };
  // Each of the first three streams takes ceil(n / 4) bytes and the last takes the rest. For
  // example, 13 gives 4, 4, 4, 1 and 17 gives 5, 5, 5, 2.
  const Case cases[] = {
      {12, {3, 3, 3, 3}}, {13, {4, 4, 4, 1}}, {14, {4, 4, 4, 2}},     {15, {4, 4, 4, 3}},
      {16, {4, 4, 4, 4}}, {17, {5, 5, 5, 2}}, {40, {10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Bytes four(256);
    const SizeResult total = huffman_encode_four_streams(four.data(), four.size(), src.data(), c.n, table);
    // The payload is more than the 6-byte jump table alone.
    ASSERT_GT(total, 6u);
    Bytes expected(6);
    std::size_t start = 0;
    for (int stream = 0; stream < 4; ++stream) {
      const Bytes one = test_support::reference_huffman_stream(src, start, c.lengths[stream], table);
      // Only the first three stream sizes are stored, as little-endian 16-bit values, and the
      // fourth is implied by the total.
      if (stream < 3) entropy_store_le16(expected.data() + 2 * stream, static_cast<std::uint16_t>(one.size()));
      expected.insert(expected.end(), one.begin(), one.end());
      start += c.lengths[stream];
    }
    // Checks that the case's lengths cover exactly n bytes, so the table of cases stays
    // consistent.
    ASSERT_EQ(start, c.n);
    EXPECT_EQ(Bytes(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(total)), expected);
  }
  Bytes small(64);
  // Capacity 16 cannot fit 40 coded bytes plus the writer's slack, so the result is 0.
  EXPECT_EQ(huffman_encode_four_streams(small.data(), 16, src.data(), 40, table), 0u);
  // 11 bytes is below the 12 needed for four streams, and the result is 0 despite the room.
  EXPECT_EQ(huffman_encode_four_streams(small.data(), 64, src.data(), 11, table), 0u);
}

TEST(HuffmanEncode, EmitStreamsRejectsPayloadsOfNMinusOne) {
  // 16 one-bit codes take a stream of 3 bytes.
  const Bytes src(16, 1);
  HuffmanEncodingTable table = table_for(tenth_ones());
  std::uint8_t dst[64];
  // The result counts from dst, so it includes the 11 bytes before the streams: 11 + 3 = 14, which
  // is below n - 1 = 15.
  EXPECT_EQ(huffman_emit_streams(dst, dst + 11, dst + sizeof dst, src.data(), 16, 0, table, 0), 14u);
  // Starting at 12 gives a total of 15 = n - 1, which is refused with 0.
  EXPECT_EQ(huffman_emit_streams(dst, dst + 12, dst + sizeof dst, src.data(), 16, 0, table, 0), 0u);
  // Zero input bytes returns 0, not a 1-byte end-mark-only payload.
  EXPECT_EQ(huffman_emit_streams(dst, dst, dst + sizeof dst, src.data(), 0, 0, table, 0), 0u);
  // Seven codes and the end mark fill one byte, which result 1 would misname.
  EXPECT_EQ(huffman_emit_streams(dst, dst, dst + sizeof dst, src.data(), 7, 0, table, 0), 0u);
}

TEST(HuffmanEncode, Bmi2BodyWritesTheSameBytes) {
  if (!cpu_has_bmi2()) GTEST_SKIP() << "no BMI2 on this processor";
  std::mt19937 rng(99);
  for (std::uint64_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 12u, 13u, 31u, 100u, 1000u, 4097u, 65536u}) {
    for (double scale : {0.7, 6.0, 40.0}) {
      // One extra byte beyond n keeps the histogram non-empty for n = 0, which table_for needs.
      const Bytes src = laplacian_bytes(n + 1, scale, static_cast<std::uint32_t>(rng()));
      // The limit alternates between 11 and 9 at random, so both short and long code sets are
      // compared.
      HuffmanEncodingTable table = table_for(src, rng() % 2 == 0 ? 11 : 9);
      // The second capacity, n / 2 + 9, is often too small. That makes the two bodies also agree
      // on where they run out of room.
      for (std::uint64_t capacity : {n * 2 + 64, n / 2 + 9}) {
        // Both buffers start with the same 0xA5 fill, so bytes past the result are compared too.
        Bytes plain(capacity, 0xA5);
        Bytes fast(capacity, 0xA5);
        EXPECT_EQ(huffman_encode_one_stream_impl(plain.data(), capacity, src.data(), n, table, 0),
                  huffman_encode_one_stream_impl(fast.data(), capacity, src.data(), n, table, 1));
        EXPECT_EQ(plain, fast) << n;
        EXPECT_EQ(huffman_encode_one_stream_bmi2(fast.data(), capacity, src.data(), n, table),
                  huffman_encode_one_stream(plain.data(), capacity, src.data(), n, table));
        EXPECT_EQ(plain, fast) << n;
        // Both buffers are reset together, so the four-stream comparison does not inherit bytes
        // from the one-stream runs.
        std::fill(plain.begin(), plain.end(), 0);
        std::fill(fast.begin(), fast.end(), 0);
        EXPECT_EQ(huffman_encode_four_streams_impl(plain.data(), capacity, src.data(), n, table, 0),
                  huffman_encode_four_streams_impl(fast.data(), capacity, src.data(), n, table, 1));
        EXPECT_EQ(plain, fast) << n;
      }
    }
  }
}

// Compression then decompression gives the bytes back, through the four-
// stream entry and both one-stream decoders.
TEST(HuffmanCompress, RoundTrips) {
  struct Case {
    std::size_t n;
    double scale;  // 0: two values
  };
  const Case cases[] = {{13, 1.0}, {100, 0.0}, {257, 3.0}, {1000, 0.5}, {4096, 6.0},
                        {16384, 6.0}, {16384, 30.0}, {65536, 6.0}, {131072, 2.0}};
  int coded = 0;
  for (const Case& c : cases) {
    // Scale 0 means two values: 7 everywhere, then 200 at every third index.
    Bytes src = c.scale > 0 ? laplacian_bytes(c.n, c.scale, static_cast<std::uint32_t>(c.n)) : Bytes(c.n, 7);
    if (c.scale == 0)
      for (std::size_t i = 0; i < c.n; i += 3) src[i] = 200;
    for (int four_streams = 0; four_streams <= 1; ++four_streams) {
      Bytes payload(huffman_compress_bound(c.n));
      alignas(4) std::uint8_t workspace[kHuffmanCompressWorkspaceBytes];
      const SizeResult size =
          four_streams != 0
              ? huffman_compress(payload.data(), payload.size(), src.data(), c.n)
              : huffman_compress_one_stream_with_workspace(payload.data(), payload.size(), src.data(), c.n, 255,
                                                           11, workspace, sizeof workspace);
      ASSERT_FALSE(huffman_is_error(size)) << huffman_error_name(size);
      // Results 0 and 1 (store raw, all-equal) carry no coded payload to decode.
      if (size <= kResultAllEqual) continue;
      ++coded;
      // A coded payload is always shorter than n - 1. A result of n - 1 or more would have been
      // refused as not paying.
      ASSERT_LT(size, c.n - 1);
      Bytes back(c.n, 0);
      if (four_streams != 0) {
        EXPECT_EQ(huffman_decompress(back.data(), c.n, payload.data(), size), c.n);
        EXPECT_EQ(back, src) << c.n;
      } else {
        EXPECT_EQ(huffman_decompress_one_stream_single(back.data(), c.n, payload.data(), size), c.n);
        EXPECT_EQ(back, src) << c.n;
        std::fill(back.begin(), back.end(), 0);
        EXPECT_EQ(huffman_decompress_one_stream_double(back.data(), c.n, payload.data(), size), c.n);
        EXPECT_EQ(back, src) << c.n;
      }
    }
  }
  // At least 14 of the 18 compressions must produce a coded payload.
  EXPECT_GE(coded, 14);
}

TEST(HuffmanCompress, ReusedTableNeverAnswersACodedPayloadWithOne) {
  // A reused table writes no description, so a few one-bit codes fit a
  // one-byte stream; 1 means "every byte equals dst[0]", so such a payload
  // must give 0 (store raw) instead.
  HuffmanEncodingTable table{};
  // Symbol 0 gets the one-bit code 0, and symbol 1 gets the one-bit code 1.
  table[0] = HuffmanCodeEntry{0, 1};
  table[1] = HuffmanCodeEntry{1, 1};
  struct Row {
    Bytes src;
    HuffmanReuse state;
    SizeResult expected;
  };
  const Row rows[] = {
      {{0, 1, 1}, kReuseTrusted, kResultIncompressible},
      {{0, 0, 0, 0, 0, 1, 1}, kReuseTrusted, kResultIncompressible},  // 7 codes and the end mark
      {{0, 0, 0, 0, 0, 1, 1}, kReuseVerify, kResultIncompressible},   // counted, then the same stream
      {{0, 0, 0, 0, 0, 0, 1, 1}, kReuseTrusted, 2},                   // 9 bits: two bytes pay
  };
  alignas(4) std::uint8_t workspace[kHuffmanCompressWorkspaceBytes];
  std::vector<std::uint32_t> decoding(huffman_decoding_table_words(11));
  // The header word must be set before the table is read. The read fills the rest of the table
  // from the description.
  decoding[0] = huffman_table_header_word(11);
  const Bytes two_one_bit_codes = {0x80, 0x10};
  // The two description bytes give the decoder the same pair of one-bit codes, and the read
  // consumes exactly those 2 bytes.
  ASSERT_EQ(huffman_read_single_table(decoding.data(), two_one_bit_codes.data(), 2), 2u);
  for (const Row& row : rows) {
    Bytes dst(64, 0xEE);
    HuffmanReuse state = row.state;
    const SizeResult r = huffman_compress_one_stream_with_reuse(dst.data(), dst.size(), row.src.data(),
                                                                row.src.size(), 255, 11, workspace, sizeof workspace,
                                                                &table, &state, 1, 0);
    EXPECT_EQ(r, row.expected) << row.src.size();
    // The reuse state must be left as given in every row.
    EXPECT_EQ(state, row.state);
    if (r < 2) continue;
    Bytes out(row.src.size());
    // The payload holds only the stream, since a reused table writes no description, so it is
    // decoded straight with the prepared table.
    EXPECT_EQ(huffman_decode_one_stream_single(out.data(), out.size(), dst.data(), r, decoding.data()), out.size());
    EXPECT_EQ(out, row.src);
  }
  // The example: 00 01 01 codes to the single byte 0x0b.
  Bytes stream(16);
  const Bytes example = {0, 1, 1};
  ASSERT_EQ(huffman_encode_one_stream(stream.data(), stream.size(), example.data(), 3, table), 1u);
  EXPECT_EQ(stream[0], 0x0b);
}

// ---------------------------------------------------------------------------
// Table reuse
// ---------------------------------------------------------------------------

struct ReuseFixture : ::testing::Test {
  alignas(4) std::uint8_t workspace[kHuffmanCompressWorkspaceBytes];
  // The buffer is sized for inputs of up to 4096 bytes, the largest the fixture compresses.
  Bytes dst = Bytes(huffman_compress_bound(4096));

  // use_bmi2 is fixed at 0, so each test sees only the plain body.
  SizeResult compress(const Bytes& src, HuffmanEncodingTable* table, HuffmanReuse* state, int prefer) {
    return huffman_compress_four_streams_with_reuse(dst.data(), dst.size(), src.data(), src.size(), 255, 11,
                                                    workspace, sizeof workspace, table, state, prefer, 0);
  }
  // The payload without a description: the four streams of `table`.
  Bytes streams_of(const Bytes& src, const HuffmanEncodingTable& table) {
    Bytes out(huffman_compress_bound(src.size()));
    const SizeResult size = huffman_encode_four_streams(out.data(), out.size(), src.data(), src.size(), table);
    EXPECT_FALSE(huffman_is_error(size));
    out.resize(size);
    return out;
  }
  // Returns the first `size` bytes of the last payload. It is only meaningful for results of 2 or
  // more.
  Bytes head(SizeResult size) { return Bytes(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(size)); }
};

TEST_F(ReuseFixture, TrustedAndPreferredCodesEvenOneValue) {
  HuffmanEncodingTable table = table_for(laplacian_bytes(4096, 6.0, 1));
  const HuffmanEncodingTable before = table;
  HuffmanReuse state = kReuseTrusted;
  const Bytes same(300, 0);
  const SizeResult size = compress(same, &table, &state, 1);
  // Trusted and preferred means the all-zero input is coded with the table and not answered with
  // 1.
  ASSERT_GT(size, 1u);
  EXPECT_EQ(head(size), streams_of(same, table));
  EXPECT_EQ(state, kReuseTrusted);
  // The caller's table is left bit for bit unchanged.
  EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0);
  // Not preferred: the input is counted and answered with 1.
  EXPECT_EQ(compress(same, &table, &state, 0), kResultAllEqual);
}

TEST_F(ReuseFixture, VerifyWithUncoveredByteBuildsAndCopiesNewTable) {
  const Bytes src = laplacian_bytes(4096, 6.0, 2);
  HuffmanEncodingTable table = table_for(Bytes{0, 1, 1, 2, 2, 2});  // codes for 0..2 only
  HuffmanReuse state = kReuseVerify;
  // The table has no code for bytes above 2, so verification fails and a fresh table is built.
  const SizeResult size = compress(src, &table, &state, 1);
  ASSERT_GT(size, 1u);
  // The state drops to none once a new table has been emitted.
  EXPECT_EQ(state, kReuseNone);
  const SizeResult fresh = compress(src, nullptr, nullptr, 0);
  // The payload matches a compression without reuse exactly.
  EXPECT_EQ(size, fresh);
  // The payload's description is the table now held by the caller.
  HuffmanEncodingTable read{};
  std::uint32_t max_symbol_value = 255;
  std::uint32_t has_zero_weights = 0;
  // Reading the description back and comparing it shows that the new table was copied into the
  // caller's table.
  const SizeResult h = huffman_read_encoding_table(read, max_symbol_value, dst.data(), size, has_zero_weights);
  ASSERT_FALSE(huffman_is_error(h));
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    EXPECT_EQ(table[s].nb_bits, read[s].nb_bits) << s;
    // Codes are compared only where the length is nonzero, since unused entries carry no
    // meaningful code.
    if (read[s].nb_bits != 0) {
      EXPECT_EQ(table[s].code, read[s].code) << s;
    }
  }
  EXPECT_EQ(Bytes(dst.begin() + static_cast<std::ptrdiff_t>(h), dst.begin() + static_cast<std::ptrdiff_t>(size)),
            streams_of(src, table));
}

TEST_F(ReuseFixture, VerifiedTableIsUsedWhenPreferred) {
  const Bytes src = laplacian_bytes(4096, 6.0, 3);
  // Another sample of the same source, with every byte value added so that
  // the table covers src.
  Bytes sample = laplacian_bytes(4096, 6.0, 4);
  // Adding every byte value once guarantees that verification finds a code for any byte of src.
  for (int v = 0; v < 256; ++v) sample.push_back(static_cast<std::uint8_t>(v));
  HuffmanEncodingTable table = table_for(sample);
  HuffmanReuse state = kReuseVerify;
  const SizeResult size = compress(src, &table, &state, 1);
  ASSERT_GT(size, 1u);
  // The table passed verification and is kept, so the state stays verify and no new table is
  // built.
  EXPECT_EQ(state, kReuseVerify);
  EXPECT_EQ(head(size), streams_of(src, table));
}

TEST_F(ReuseFixture, EqualTableIsKeptWithoutPreference) {
  // The old table is the one the input itself gives: no gain from a new one.
  const Bytes src = laplacian_bytes(4096, 6.0, 5);
  HuffmanEncodingTable table{};
  // State none with a table pointer: the built table is written back into `table` for the next
  // call.
  HuffmanReuse state = kReuseNone;
  const SizeResult first = compress(src, &table, &state, 0);
  ASSERT_GT(first, 1u);
  EXPECT_EQ(state, kReuseNone);
  state = kReuseTrusted;
  const SizeResult second = compress(src, &table, &state, 0);
  ASSERT_GT(second, 1u);
  // The second call writes no description, which is all that makes it shorter.
  EXPECT_LT(second, first);  // no description this time
  EXPECT_EQ(head(second), streams_of(src, table));
  EXPECT_EQ(state, kReuseTrusted);
}

TEST_F(ReuseFixture, MuchWorseTableIsReplaced) {
  // A flat 8-bit code covers everything but costs far more than a fitted one.
  HuffmanEncodingTable table{};
  // Every byte gets an 8-bit code equal to its own value, so the table covers all input.
  for (int s = 0; s < 256; ++s) table[s] = HuffmanCodeEntry{static_cast<std::uint16_t>(s), 8};
  const Bytes src = laplacian_bytes(4096, 2.0, 6);
  HuffmanReuse state = kReuseVerify;
  const SizeResult size = compress(src, &table, &state, 0);
  ASSERT_GT(size, 1u);
  // The replacement payload is identical to a fresh compression.
  EXPECT_EQ(size, compress(src, nullptr, nullptr, 0));
  EXPECT_EQ(state, kReuseNone);
  // Symbol 0's code length has changed, which shows the caller's table was overwritten.
  EXPECT_NE(table[0].nb_bits, 8);
}

TEST_F(ReuseFixture, StateWithoutTableIsIgnored) {
  // A reuse state but no table: compressed as without reuse, and the state
  // drops to none as it does whenever a new table is emitted.
  const Bytes src = laplacian_bytes(4096, 6.0, 7);
  const SizeResult fresh = compress(src, nullptr, nullptr, 0);
  ASSERT_GT(fresh, 1u);
  const Bytes expected = head(fresh);
  struct Case {
    HuffmanReuse state;
    int prefer;
  };
  // All four combinations of state and preference must behave as no reuse.
  const Case cases[] = {{kReuseTrusted, 1}, {kReuseTrusted, 0}, {kReuseVerify, 1}, {kReuseVerify, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " prefer " << c.prefer);
    HuffmanReuse state = c.state;
    // Refilling with 0xEE before each call ensures the comparison reads bytes written by this
    // call.
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(compress(src, nullptr, &state, c.prefer), fresh);
    EXPECT_EQ(head(fresh), expected);
    EXPECT_EQ(state, kReuseNone);
  }
}

TEST_F(ReuseFixture, ShortInputFallsBackToUsableTable) {
  // 14 bytes: a description of 2 bytes leaves no gain (h + 12 >= n), so a
  // usable table is taken instead.
  Bytes src(14, 0);
  // The ones fall in the first and third quarters of 4, 4, 4, 2 bytes.
  src[3] = 1;
  src[9] = 1;
  HuffmanEncodingTable table = table_for(tenth_ones());
  HuffmanReuse state = kReuseVerify;
  const SizeResult size = compress(src, &table, &state, 0);
  // Each quarter of up to 4 one-bit codes plus the end mark fits one byte.
  EXPECT_EQ(size, 10u);  // jump table and four one-byte streams
  EXPECT_EQ(head(size), streams_of(src, table));
  EXPECT_EQ(state, kReuseVerify);
  HuffmanReuse none = kReuseNone;
  // With state none the old table is not usable, and a fresh one does not pay, so the result is 0.
  EXPECT_EQ(compress(src, &table, &none, 0), kResultIncompressible);
}

}  // namespace
