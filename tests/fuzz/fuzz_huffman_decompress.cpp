// Fuzz target of huffman_decompress and of the decoders behind it.
//
// Input: selector (u8), table selector (u8), n (a size up to 131072, see
// InputReader::take_size), corruption position (u16) and xor value (u8),
// then the payload.
//   1. The payload as it is: huffman_decompress into exactly n bytes gives n
//      or an error. The same bytes also go through the table builds and both
//      decoder kinds (single- and double-symbol cells, one and four bit
//      streams, with and without the BMI2 bodies) on caller tables: the BMI2
//      body must give the same result and bytes as the plain one, and when
//      both kinds decode, they decode the same bytes.
//   2. Round trip: the payload bytes, cycled to n bytes (at most 131072) and
//      narrowed to the alphabet the selector picks, are compressed into four
//      bit streams (and, when the selector asks, one bit stream); every
//      decoder must give the n bytes back exactly. Then one byte of the
//      payload is corrupted and everything is decoded again: no crash, no
//      result but n or an error.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/huffman.h"
#include "coding/huffman_decode.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

// Sizes reach kHuffmanMaxInputBytes, the largest input of one compression.
constexpr std::uint32_t kLargeSizeStep = 8;

enum class Streams { kOne, kFour };

// A caller table of exactly (1 + 2^max_table_log) words, header preset.
struct CallerTable {
  explicit CallerTable(std::uint32_t max_table_log) : words(huffman_decoding_table_words(max_table_log)) {
    words.fill(0);
    words[0] = huffman_table_header_word(max_table_log);
  }
  ExactBuffer<std::uint32_t> words;
};

// Decodes with one built table through the plain body and, where the
// processor has it, the BMI2 body; both must agree on everything.
// OUT: the plain result; out holds its bytes
SizeResult decode_both_bodies(ExactBuffer<std::uint8_t>& out, const std::uint8_t* src, std::uint64_t size,
                              const HuffmanDecodingTable* table, bool single, Streams streams) {
  const std::uint64_t n = out.size();
  auto run = [&](std::uint8_t* dst, int use_bmi2) {
    if (single) {
      return streams == Streams::kFour ? huffman_decode_four_streams_single_impl(dst, n, src, size, table, use_bmi2)
                                       : huffman_decode_one_stream_single_impl(dst, n, src, size, table, use_bmi2);
    }
    return streams == Streams::kFour ? huffman_decode_four_streams_double_impl(dst, n, src, size, table, use_bmi2)
                                     : huffman_decode_one_stream_double_impl(dst, n, src, size, table, use_bmi2);
  };
  const SizeResult plain = run(out.data(), 0);
  FUZZ_CHECK(huffman_is_error(plain) || plain == n);
  if (fuzz_support::cpu_has_bmi2()) {
    ExactBuffer<std::uint8_t> out_bmi2(n);
    const SizeResult bmi2 = run(out_bmi2.data(), 1);
    FUZZ_CHECK(bmi2 == plain);
    if (!huffman_is_error(plain)) FUZZ_CHECK(n == 0 || std::memcmp(out_bmi2.data(), out.data(), n) == 0);
  }
  return plain;
}

// Builds both table kinds from the weight description at the start of src
// and decodes the rest with each.
// IN:  double_log_seed picks the double table's max_table_log, from the
//      description's table log up to 12; expected, when given, the n bytes
//      every decoding must give back
void decode_all_kinds(std::span<const std::uint8_t> payload, std::uint64_t n, Streams streams,
                      std::uint32_t double_log_seed, const std::uint8_t* expected) {
  const ExactBuffer<std::uint8_t> src{payload};

  std::array<std::uint8_t, kHuffmanAlphabetSize> weights{};
  std::array<std::uint32_t, kHuffmanMaxTableLog + 1> rank_counts{};
  std::uint32_t symbol_count = 0;
  std::uint32_t description_log = 0;
  const SizeResult description = huffman_read_weights(weights.data(), weights.size(), rank_counts.data(),
                                                      symbol_count, description_log, src.data(), src.size());

  CallerTable single(kHuffmanSingleOneCallTableLog);
  const SizeResult single_read = huffman_read_single_table(single.words.data(), src.data(), src.size());
  const std::uint32_t double_log =
      huffman_is_error(description)
          ? kHuffmanMaxTableLog
          : description_log + double_log_seed % (kHuffmanMaxTableLog + 1 - description_log);
  CallerTable dual(double_log);
  const SizeResult double_read = huffman_read_double_table(dual.words.data(), src.data(), src.size());

  // Both builds read the same description: they succeed and fail with it.
  FUZZ_CHECK(huffman_is_error(single_read) == huffman_is_error(description));
  FUZZ_CHECK(huffman_is_error(double_read) == huffman_is_error(description));
  // A payload of the compressor always opens with a readable description
  // and has bit streams after it.
  if (expected != nullptr) FUZZ_CHECK(!huffman_is_error(description) && description < src.size());
  if (huffman_is_error(description)) return;
  FUZZ_CHECK(single_read == description && double_read == description);
  FUZZ_CHECK(description <= src.size());
  if (description >= src.size()) return;

  const std::uint8_t* streams_start = src.data() + description;
  const std::uint64_t streams_size = src.size() - description;
  ExactBuffer<std::uint8_t> out_single(n);
  ExactBuffer<std::uint8_t> out_double(n);
  const bool single_ok = !huffman_is_error(
      decode_both_bodies(out_single, streams_start, streams_size, single.words.data(), true, streams));
  const bool double_ok = !huffman_is_error(
      decode_both_bodies(out_double, streams_start, streams_size, dual.words.data(), false, streams));
  if (expected != nullptr) {
    FUZZ_CHECK(single_ok && double_ok);
    FUZZ_CHECK(n == 0 || std::memcmp(out_single.data(), expected, n) == 0);
  }
  // One prefix code, one bit stream used up exactly: one sequence of bytes.
  if (single_ok && double_ok) FUZZ_CHECK(n == 0 || std::memcmp(out_single.data(), out_double.data(), n) == 0);
}

// huffman_decompress into exactly n bytes.
SizeResult decompress_checked(ExactBuffer<std::uint8_t>& out, std::span<const std::uint8_t> payload) {
  const ExactBuffer<std::uint8_t> src{payload};
  const SizeResult result = huffman_decompress(out.data(), out.size(), src.data(), src.size());
  FUZZ_CHECK(huffman_is_error(result) || result == out.size());
  return result;
}

void check_payload(std::span<const std::uint8_t> payload, std::uint64_t n, Streams streams,
                   std::uint32_t double_log_seed, const std::uint8_t* expected, std::uint32_t corruption_seed,
                   std::uint8_t flip_seed) {
  decode_all_kinds(payload, n, streams, double_log_seed, expected);
  ExactBuffer<std::uint8_t> out(n);
  if (streams == Streams::kFour) {
    FUZZ_CHECK(decompress_checked(out, payload) == n);
  } else {
    const ExactBuffer<std::uint8_t> src{payload};
    FUZZ_CHECK(huffman_decompress_one_stream_single(out.data(), n, src.data(), src.size()) == n);
    FUZZ_CHECK(std::memcmp(out.data(), expected, n) == 0);
    FUZZ_CHECK(huffman_decompress_one_stream_double(out.data(), n, src.data(), src.size()) == n);
  }
  FUZZ_CHECK(std::memcmp(out.data(), expected, n) == 0);

  std::vector<std::uint8_t> damaged(payload.begin(), payload.end());
  const fuzz_support::Corruption c = fuzz_support::choose_corruption(corruption_seed, flip_seed, damaged.size());
  damaged[c.position] ^= c.flip;
  decode_all_kinds(damaged, n, streams, double_log_seed, nullptr);
  if (streams == Streams::kFour) decompress_checked(out, damaged);
}

void round_trip(std::span<const std::uint8_t> source, std::uint64_t n, std::uint8_t selector,
                std::uint8_t table_selector, std::uint32_t corruption_seed, std::uint8_t flip_seed) {
  const std::uint32_t alphabet_bits = 1 + (selector & 7);
  const std::vector<std::uint8_t> data = fuzz_support::shape_bytes(source, n, alphabet_bits);
  const ExactBuffer<std::uint8_t> input{std::span<const std::uint8_t>(data)};

  // Selector bits 4..7: length limit 0..15 (0: the default); bit 3: also
  // the one-stream form. Table selector bits 1..3: capacity cut to eighths
  // of the bound (0: the bound itself).
  const std::uint32_t table_log = selector >> 4;
  const bool one_stream = (selector & 8) != 0;
  const std::uint32_t eighths = (table_selector >> 1) & 7;
  const std::uint64_t bound = huffman_compress_bound(n);
  const std::uint64_t capacity = eighths == 0 ? bound : bound * eighths / 8;
  const std::uint32_t double_log_seed = table_selector >> 4;

  ExactBuffer<std::uint8_t> area(capacity);
  const SizeResult size =
      table_log == 0 ? huffman_compress(area.data(), capacity, input.data(), n)
                     : huffman_compress_four_streams_with_params(area.data(), capacity, input.data(), n, 0, table_log);
  if (huffman_is_error(size)) {
    // With the bound, only a description of more than 128 4-bit weights
    // can fail.
    if (table_log == 0 && eighths == 0) FUZZ_CHECK(entropy_error_code(size) == kErrorGeneric);
  } else if (size == kResultAllEqual) {
    FUZZ_CHECK(area.size() >= 1 && area[0] == data[0]);
    FUZZ_CHECK(std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; }));
  } else if (size != kResultIncompressible) {
    FUZZ_CHECK(size <= capacity && size < n);
    check_payload(std::span<const std::uint8_t>(area.data(), size), n, Streams::kFour, double_log_seed,
                  input.data(), corruption_seed, flip_seed);
  }

  if (!one_stream) return;
  const SizeResult one = huffman_compress_one_stream_with_params(area.data(), capacity, input.data(), n, 0, table_log);
  if (huffman_is_error(one) || one == kResultIncompressible || one == kResultAllEqual) return;
  FUZZ_CHECK(one <= capacity && one < n);
  check_payload(std::span<const std::uint8_t>(area.data(), one), n, Streams::kOne, double_log_seed, input.data(),
                corruption_seed, flip_seed);
}

}  // namespace

KEVRO_FUZZ_TARGET(huffman_decompress) {
  fuzz_support::InputReader reader(data, size);
  const std::uint8_t selector = reader.take_u8();
  const std::uint8_t table_selector = reader.take_u8();
  const std::uint64_t n = reader.take_size(kLargeSizeStep);
  const std::uint32_t corruption_seed = reader.take_u16();
  const std::uint8_t flip_seed = reader.take_u8();
  const std::span<const std::uint8_t> rest = reader.rest();

  ExactBuffer<std::uint8_t> out(n);
  decompress_checked(out, rest);
  decode_all_kinds(rest, n, (selector & 8) != 0 ? Streams::kOne : Streams::kFour, table_selector >> 4, nullptr);

  const std::uint64_t round_trip_n = std::min<std::uint64_t>(n, kHuffmanMaxInputBytes);
  if (!rest.empty() && round_trip_n >= 1) {
    round_trip(rest, round_trip_n, selector, table_selector, corruption_seed, flip_seed);
  }
  return 0;
}
