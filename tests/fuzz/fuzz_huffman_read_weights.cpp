// Fuzz target of huffman_read_weights (and huffman_read_encoding_table on
// top of it).
//
// Input: capacity - 1 (u8), largest symbol for the table reader (u8), length
// limit and histogram scale (u8), description capacity (u8), corruption
// position (u16) and xor value (u8), then the payload.
//   1. The payload read as a weight description into exactly `capacity`
//      weights: on success every promise of the result holds (weights and
//      their ranks agree, the weights fill 2^table_log exactly, an even
//      number of at least two weight-1 symbols, no listed weight above 11).
//      The table reader gives a complete canonical prefix code of the same
//      symbols.
//   2. Round trip: the payload bytes are a histogram; its length-limited
//      code is built, checked, described by huffman_write_weights and read
//      back, which must give every weight, the symbol count and the table log
//      exactly. Then one byte of the description is corrupted and read again
//      with the checks of 1.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/huffman.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

constexpr std::uint32_t kRankCount = kHuffmanMaxTableLog + 1;

struct Weights {
  SizeResult consumed;
  std::uint32_t symbol_count = 0;
  std::uint32_t table_log = 0;
  std::vector<std::uint8_t> weights;  // the symbol_count weights on success
};

// Reads a description into exact buffers and checks every promise of a
// successful result.
Weights read_checked(std::span<const std::uint8_t> description, std::uint32_t capacity) {
  const ExactBuffer<std::uint8_t> src{description};
  ExactBuffer<std::uint8_t> weights(capacity);
  ExactBuffer<std::uint32_t> rank_counts(kRankCount);
  Weights result;
  result.consumed = huffman_read_weights(weights.data(), capacity, rank_counts.data(), result.symbol_count,
                                         result.table_log, src.data(), src.size());
  if (huffman_is_error(result.consumed)) return result;

  FUZZ_CHECK(result.consumed >= 1 && result.consumed <= src.size());
  FUZZ_CHECK(result.symbol_count >= 2 && result.symbol_count <= capacity);
  FUZZ_CHECK(result.table_log >= 1 && result.table_log <= kHuffmanMaxTableLog);
  std::array<std::uint32_t, kRankCount> ranks{};
  std::uint64_t total = 0;
  for (std::uint32_t s = 0; s < result.symbol_count; ++s) {
    const std::uint32_t w = weights[s];
    // Listed weights stop at 11; the implicit last one may reach table_log.
    FUZZ_CHECK(w <= (s + 1 < result.symbol_count ? kHuffmanMaxWeight : result.table_log));
    ++ranks[w];
    if (w != 0) total += std::uint64_t{1} << (w - 1);
  }
  FUZZ_CHECK(weights[result.symbol_count - 1] != 0);
  FUZZ_CHECK(total == std::uint64_t{1} << result.table_log);
  for (std::uint32_t w = 0; w < kRankCount; ++w) FUZZ_CHECK(rank_counts[w] == ranks[w]);
  FUZZ_CHECK(ranks[1] >= 2 && ranks[1] % 2 == 0);
  result.weights.assign(weights.data(), weights.data() + result.symbol_count);
  return result;
}

// Checks a table whose entries 0..max_symbol_value hold a canonical code of
// longest length L: codes fit their lengths, no two coincide, and they fill
// the code space exactly (Kraft sum 2^L), so the code is a complete prefix
// code.
void check_code(const HuffmanEncodingTable& table, std::uint32_t max_symbol_value, std::uint32_t L) {
  std::uint64_t kraft = 0;
  std::vector<std::uint64_t> seen;  // each code as a number in the 2^L space
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    const std::uint32_t bits = table[s].nb_bits;
    if (bits == 0) continue;
    FUZZ_CHECK(bits <= L);
    FUZZ_CHECK(table[s].code < (1u << bits));
    kraft += std::uint64_t{1} << (L - bits);
    seen.push_back(std::uint64_t{table[s].code} << (L - bits));
  }
  FUZZ_CHECK(kraft == std::uint64_t{1} << L);
  // With the Kraft sum exact, distinct starts of the code intervals mean the
  // intervals do not overlap.
  std::sort(seen.begin(), seen.end());
  FUZZ_CHECK(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
}

// The table reader over the same bytes must agree with the weight reader.
void check_table_reader(std::span<const std::uint8_t> description, std::uint32_t max_symbol_value_in) {
  const Weights weights = read_checked(description, kHuffmanAlphabetSize);
  const ExactBuffer<std::uint8_t> src{description};
  HuffmanEncodingTable table{};
  std::uint32_t max_symbol_value = max_symbol_value_in;
  std::uint32_t has_zero_weights = 7;
  const SizeResult consumed =
      huffman_read_encoding_table(table, max_symbol_value, src.data(), src.size(), has_zero_weights);
  if (huffman_is_error(weights.consumed)) {
    FUZZ_CHECK(huffman_is_error(consumed));
    FUZZ_CHECK(max_symbol_value == max_symbol_value_in);
    return;
  }
  if (weights.symbol_count > max_symbol_value_in + 1) {
    FUZZ_CHECK(entropy_error_code(consumed) == kErrorMaxSymbolTooSmall);
    return;
  }
  FUZZ_CHECK(consumed == weights.consumed);
  FUZZ_CHECK(max_symbol_value == weights.symbol_count - 1);
  bool zero = false;
  for (std::uint32_t s = 0; s < weights.symbol_count; ++s) {
    const std::uint32_t w = weights.weights[s];
    zero = zero || w == 0;
    FUZZ_CHECK(table[s].nb_bits == (w == 0 ? 0 : weights.table_log + 1 - w));
  }
  FUZZ_CHECK(has_zero_weights == (zero ? 1u : 0u));
  check_code(table, max_symbol_value, weights.table_log);
}

void round_trip(std::span<const std::uint8_t> source, std::uint8_t limit_selector, std::uint8_t capacity_selector,
                std::uint32_t corruption_seed, std::uint8_t flip_seed) {
  // Limit selector bits 0..3: length limit 0..12 (0: default 11, above 12
  // taken as 12); bits 4..7: histogram scale 2^0..2^13, so that counts can be
  // large without the sum reaching 2^30.
  const std::uint32_t limit = std::min<std::uint32_t>(limit_selector & 15, kHuffmanMaxTableLog);
  const std::uint32_t scale = std::min<std::uint32_t>(limit_selector >> 4, 13);
  const std::uint32_t max_symbol_value = static_cast<std::uint32_t>(std::min<std::size_t>(source.size(), 256)) - 1;
  std::array<std::uint32_t, kHuffmanAlphabetSize> counts{};
  std::uint32_t present = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    counts[s] = std::uint32_t{source[s]} << scale;
    if (counts[s] != 0) ++present;
  }
  const std::uint32_t effective_limit = limit == 0 ? kHuffmanDefaultTableLog : limit;
  // The builder's preconditions: something to code, room for every symbol.
  if (present == 0 || (std::uint64_t{1} << effective_limit) < present) return;

  HuffmanEncodingTable table{};
  const SizeResult L = huffman_build_code_lengths(table, counts.data(), max_symbol_value, limit);
  FUZZ_CHECK(!huffman_is_error(L));
  FUZZ_CHECK(L >= 1 && L <= effective_limit);
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) FUZZ_CHECK((table[s].nb_bits != 0) == (counts[s] != 0));
  std::uint32_t last = 0;  // the largest symbol with a code
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    if (table[s].nb_bits != 0) last = s;
  }
  // A lone symbol has a 1-bit code and no valid description.
  if (present == 1) return;
  check_code(table, max_symbol_value, static_cast<std::uint32_t>(L));

  // A 1-bit code on a symbol other than the last, possible only with a limit
  // of 12, has a weight of 12, which no description can list: the writer or
  // else the reader must refuse it.
  bool listed_weight_12 = false;
  for (std::uint32_t s = 0; s < last; ++s) {
    if (table[s].nb_bits != 0 && L + 1 - table[s].nb_bits > kHuffmanMaxWeight) listed_weight_12 = true;
  }

  // Capacity selector 0: room for any description; otherwise that many bytes.
  const std::uint64_t capacity = capacity_selector == 0 ? 1 + kHuffmanRawWeightsMax : capacity_selector;
  ExactBuffer<std::uint8_t> area(capacity);
  const SizeResult written = huffman_write_weights(area.data(), capacity, table, last, static_cast<std::uint32_t>(L));
  if (huffman_is_error(written)) {
    // Too little room, too many weights for the 4-bit form, or a weight of 12.
    const EntropyError code = entropy_error_code(written);
    FUZZ_CHECK(code == kErrorGeneric || (code == kErrorOutputTooSmall && capacity_selector != 0));
    if (code == kErrorGeneric) FUZZ_CHECK(last > kHuffmanRawWeightsMax || listed_weight_12);
    return;
  }
  FUZZ_CHECK(written >= 1 && written <= capacity);
  const std::span<const std::uint8_t> description(area.data(), written);

  const Weights back = read_checked(description, kHuffmanAlphabetSize);
  if (listed_weight_12) {
    FUZZ_CHECK(huffman_is_error(back.consumed));
    return;
  }
  FUZZ_CHECK(back.consumed == written);
  FUZZ_CHECK(back.symbol_count == last + 1);
  FUZZ_CHECK(back.table_log == L);
  for (std::uint32_t s = 0; s <= last; ++s) {
    const std::uint32_t expected = table[s].nb_bits == 0 ? 0 : static_cast<std::uint32_t>(L) + 1 - table[s].nb_bits;
    FUZZ_CHECK(back.weights[s] == expected);
  }
  check_table_reader(description, last);

  std::vector<std::uint8_t> damaged(description.begin(), description.end());
  const fuzz_support::Corruption c = fuzz_support::choose_corruption(corruption_seed, flip_seed, damaged.size());
  damaged[c.position] ^= c.flip;
  read_checked(damaged, kHuffmanAlphabetSize);
  check_table_reader(damaged, kHuffmanAlphabetSize - 1);
}

}  // namespace

KEVRO_FUZZ_TARGET(huffman_read_weights) {
  fuzz_support::InputReader reader(data, size);
  const std::uint32_t capacity = std::uint32_t{reader.take_u8()} + 1;
  const std::uint8_t table_max_symbol = reader.take_u8();
  const std::uint8_t limit_selector = reader.take_u8();
  const std::uint8_t capacity_selector = reader.take_u8();
  const std::uint32_t corruption_seed = reader.take_u16();
  const std::uint8_t flip_seed = reader.take_u8();
  const std::span<const std::uint8_t> rest = reader.rest();

  read_checked(rest, capacity);
  check_table_reader(rest, table_max_symbol);
  if (!rest.empty()) round_trip(rest, limit_selector, capacity_selector, corruption_seed, flip_seed);
  return 0;
}
