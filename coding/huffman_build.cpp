// Length-limited canonical Huffman codes and their weight description.
//
// The code lengths come from a classic two-queue tree over the symbols
// sorted by decreasing count; a tree deeper than the limit is flattened by
// a height limiter that pays the Kraft excess back with the cheapest
// leaves. The description stores one weight per symbol but the last,
// tANS-coded when that is shorter, otherwise packed four bits a weight.
#include <cstring>

#include "coding/histogram.h"
#include "coding/huffman.h"
#include "coding/tans.h"

namespace {

// Every byte 0xF0: a last-position entry that holds no leaf.
constexpr std::uint32_t kRankUnset = 0xF0F0F0F0u;
// Entries k = 0..13 of the height limiter's last-position table.
constexpr std::uint32_t kRankLastCount = 14;
// Code lengths 0..kHuffmanMaxTableLog.
constexpr std::uint32_t kCodeLengthSlots = kHuffmanMaxTableLog + 1;
// First internal node, in sorted positions.
constexpr std::uint32_t kFirstInternalPosition = 256;
// Count of the sentinel once the first pair is merged, and of the internal
// nodes before they are made: above every real count.
constexpr std::uint32_t kSentinelCount = 1u << 31;
constexpr std::uint32_t kUnbuiltNodeCount = 1u << 30;
// The counts of one build must sum to less than this.
constexpr std::uint64_t kCountTotalLimit = std::uint64_t{1} << 30;
// Rank buckets are carried down from this one; bucket 31 stays alone.
constexpr std::uint32_t kTopCarriedBucket = 30;
// Sum of 2^(w - 1) over the listed weights must stay below this.
constexpr std::uint32_t kWeightSumLimit = 1u << kHuffmanMaxTableLog;
// Weight values of a description, 0..12, for counting the weights.
constexpr std::uint32_t kWeightMaxSymbol = kHuffmanMaxTableLog;
// Spread area of the weight coder's tANS table (2^6 cells).
constexpr std::uint64_t kWeightSpreadBytes = 64;
// Words of the weight coder's tANS tables: log 6, 13 symbols.
constexpr std::uint64_t kWeightEncodeTableWords =
    tans_encoding_table_words(kHuffmanWeightsMaxTableLog, kWeightMaxSymbol);
constexpr std::uint64_t kWeightDecodeTableWords = tans_decoding_table_words(kHuffmanWeightsMaxTableLog);
// Weights 0..15 fit one half byte.
constexpr std::uint32_t kNibbleBits = 4;
constexpr std::uint8_t kNibbleMask = 0x0F;

SizeResult error(EntropyError code) { return entropy_error_result(code); }

// IN:  nb_bits[0..symbol_count - 1] of table, L the longest length (<= 12),
//      length_counts[b] the number of codes of b bits, b = 1..L
// OUT: code of every entry 0..symbol_count - 1 by the canonical rule
void assign_canonical_codes(HuffmanEncodingTable& table, std::uint32_t symbol_count,
                            const std::uint16_t* length_counts, std::uint32_t longest) {
  std::uint16_t next_code[kCodeLengthSlots] = {};
  std::uint16_t value = 0;
  for (std::uint32_t b = longest; b >= 1; --b) {
    next_code[b] = value;
    value = static_cast<std::uint16_t>((value + length_counts[b]) >> 1);
  }
  for (std::uint32_t s = 0; s < symbol_count; ++s) {
    const std::uint32_t b = table[s].nb_bits;
    table[s].code = next_code[b]++;
  }
}

// Sorts symbols 0..max_symbol_value into leaf positions 0..max_symbol_value
// by decreasing count, equal counts in increasing symbol order.
// IN:  huff_node[-1..255] and buckets cleared
void sort_by_rank(HuffmanNode* huff_node, RankBucket* buckets, const std::uint32_t* counts,
                  std::uint32_t max_symbol_value) {
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) buckets[highest_bit(counts[s] + 1)].base += 1;
  for (std::uint32_t r = kTopCarriedBucket; r >= 1; --r) buckets[r - 1].base += buckets[r].base;
  for (std::uint32_t r = 0; r < kHuffmanRankBucketCount; ++r) buckets[r].current = buckets[r].base;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    const std::uint32_t count = counts[s];
    RankBucket& bucket = buckets[highest_bit(count + 1) + 1];
    std::uint32_t p = bucket.current++;
    while (p > bucket.base && count > huff_node[p - 1].count) {
      huff_node[p] = huff_node[p - 1];
      --p;
    }
    huff_node[p].count = count;
    huff_node[p].symbol = static_cast<std::uint8_t>(s);
  }
}

// Brings every leaf 0..last down to at most max_bits bits, keeping the code
// complete.
//
// Why: the decoders look codes up in tables of 2^table_log cells (at most
// 2^12) and the encoders flush four codes of at most 12 bits at a time, so
// no code may pass the limit; and the decoding tables need a complete code,
// every cell filled. Cutting the deep leaves to max_bits overfills the code
// space. The excess is paid back by lengthening the leaves whose extra bit
// costs least: the rarest leaf of a length, and a shorter code only while
// its leaf is at most twice as frequent as the rarest one a bit longer.
// What is paid back too much goes to max_bits leaves, one bit each. This
// gives near-optimal lengths cheaply with fixed scratch; and as the lengths
// reach every payload, the steps must stay exactly as they are.
// IN:  largest = the depth of leaf last, above max_bits; max_bits <= 12
// OUT: false when the tree is too deep to account for (counts beyond the
//      builder's preconditions)
bool limit_code_lengths(HuffmanNode* huff_node, int last, std::uint32_t largest, std::uint32_t max_bits) {
  const std::uint32_t shift = largest - max_bits;
  if (shift >= 62) return false;
  const std::int64_t base_cost = std::int64_t{1} << shift;
  std::int64_t cost = 0;
  int n = last;
  while (n >= 0 && huff_node[n].nb_bits > max_bits) {
    cost += base_cost - (std::int64_t{1} << (largest - huff_node[n].nb_bits));
    huff_node[n].nb_bits = static_cast<std::uint8_t>(max_bits);
    --n;
  }
  while (n >= 0 && huff_node[n].nb_bits == max_bits) --n;
  cost >>= shift;

  // rank_last[k]: the highest position among the leaves of max_bits - k bits.
  std::uint32_t rank_last[kRankLastCount];
  for (std::uint32_t& entry : rank_last) entry = kRankUnset;
  std::uint32_t current_bits = max_bits;
  for (int p = n; p >= 0; --p) {
    if (huff_node[p].nb_bits < current_bits) {
      current_bits = huff_node[p].nb_bits;
      rank_last[max_bits - current_bits] = static_cast<std::uint32_t>(p);
    }
  }

  while (cost > 0) {
    std::uint32_t k = highest_bit(static_cast<std::uint32_t>(cost)) + 1;
    while (k > 1) {
      const std::uint32_t hi = rank_last[k];
      const std::uint32_t lo = rank_last[k - 1];
      if (hi == kRankUnset) {
        --k;
        continue;
      }
      if (lo == kRankUnset) break;
      if (std::uint64_t{huff_node[hi].count} <= 2 * std::uint64_t{huff_node[lo].count}) break;
      --k;
    }
    while (k <= kHuffmanMaxTableLog && rank_last[k] == kRankUnset) ++k;
    if (rank_last[k] == kRankUnset) return false;
    cost -= std::int64_t{1} << (k - 1);
    if (rank_last[k - 1] == kRankUnset) rank_last[k - 1] = rank_last[k];
    huff_node[rank_last[k]].nb_bits += 1;
    if (rank_last[k] == 0) {
      rank_last[k] = kRankUnset;
    } else {
      rank_last[k] -= 1;
      if (huff_node[rank_last[k]].nb_bits != max_bits - k) rank_last[k] = kRankUnset;
    }
  }

  while (cost < 0) {
    if (rank_last[1] == kRankUnset) {
      while (n >= 0 && huff_node[n].nb_bits == max_bits) --n;
      huff_node[n + 1].nb_bits -= 1;
      rank_last[1] = static_cast<std::uint32_t>(n + 1);
    } else {
      huff_node[rank_last[1] + 1].nb_bits -= 1;
      rank_last[1] += 1;
    }
    ++cost;
  }
  return true;
}

// IN:  weights[0..count - 1], each 0..15
// OUT: dst[0..ceil(count / 2) - 1], two weights a byte, high half first
void pack_weights(std::uint8_t* dst, const std::uint8_t* weights, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; i += 2) {
    const std::uint32_t high = weights[i] & kNibbleMask;
    const std::uint32_t low = i + 1 < count ? (weights[i + 1] & kNibbleMask) : 0;
    dst[i / 2] = static_cast<std::uint8_t>((high << kNibbleBits) | low);
  }
}

// Tries the tANS-coded form of a description of count >= 2 weights.
// OUT: the description size (header byte included), 0 when the 4-bit form
//      is to be used, or an error
SizeResult write_coded_weights(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* weights,
                               std::uint32_t count) {
  std::uint32_t weight_counts[kWeightMaxSymbol + 1];
  std::uint32_t max_weight = kWeightMaxSymbol;
  const SizeResult largest = histogram_count_simple(weight_counts, max_weight, weights, count);
  if (entropy_is_error(largest)) return largest;
  if (largest == count || largest == 1) return 0;

  const std::uint32_t log = tans_choose_table_log(kHuffmanWeightsMaxTableLog, count, max_weight);
  std::int16_t normalized[kWeightMaxSymbol + 1];
  const SizeResult normalized_result = tans_normalize_counts(normalized, log, weight_counts, count, max_weight);
  if (entropy_is_error(normalized_result)) return normalized_result;

  // Not even the header byte fits: the description has no room at all.
  if (capacity == 0) return error(kErrorOutputTooSmall);
  const SizeResult description =
      tans_write_table_description(dst + 1, capacity - 1, normalized, max_weight, log);
  if (entropy_is_error(description)) return description;

  TansEncodingTable table[kWeightEncodeTableWords];
  std::uint8_t spread[kWeightSpreadBytes];
  const SizeResult built =
      tans_build_encoding_table_with_workspace(table, normalized, max_weight, log, spread, sizeof spread);
  if (entropy_is_error(built)) return built;

  const SizeResult stream =
      tans_encode_with_table(dst + 1 + description, capacity - 1 - description, weights, count, table);
  if (entropy_is_error(stream)) return stream;
  if (stream == 0) return 0;

  const SizeResult coded = description + stream;
  if (coded < 2 || coded >= count / 2) return 0;
  dst[0] = static_cast<std::uint8_t>(coded);
  return coded + 1;
}

}  // namespace

const char* huffman_error_name(SizeResult result) { return entropy_error_name(result); }

SizeResult huffman_build_code_lengths_with_workspace(HuffmanEncodingTable& table, const std::uint32_t* counts,
                                                     std::uint32_t max_symbol_value, std::uint32_t max_code_length,
                                                     void* workspace, std::uint64_t workspace_size) {
  if (!entropy_is_aligned(workspace, alignof(std::uint32_t))) return error(kErrorGeneric);
  if (workspace_size < kHuffmanBuildWorkspaceBytes) return error(kErrorWorkspaceTooSmall);
  if (max_code_length == 0) max_code_length = kHuffmanDefaultTableLog;
  if (max_symbol_value >= kHuffmanAlphabetSize) return error(kErrorMaxSymbolTooLarge);
  // Larger totals would overflow the node counts and the rank buckets.
  std::uint64_t total = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) total += counts[s];
  if (total >= kCountTotalLimit) return error(kErrorGeneric);
  std::memset(workspace, 0, kHuffmanBuildWorkspaceBytes);

  auto* ws = static_cast<HuffmanBuildWorkspace*>(workspace);
  // huff_node[-1] is the sentinel, huff_node[0..255] the sorted leaves and
  // huff_node[256..510] the internal nodes.
  HuffmanNode* const huff_node = ws->nodes + 1;
  sort_by_rank(huff_node, ws->buckets, counts, max_symbol_value);

  int last = static_cast<int>(max_symbol_value);
  while (last > 0 && huff_node[last].count == 0) --last;
  if (huff_node[last].count == 0) return error(kErrorGeneric);  // nothing to code

  // Two queues: leaves from position last down, internal nodes from 256 up.
  const int first_node = static_cast<int>(kFirstInternalPosition);
  huff_node[first_node].count = huff_node[last].count + huff_node[last - 1].count;
  huff_node[last].parent = static_cast<std::uint16_t>(first_node);
  huff_node[last - 1].parent = static_cast<std::uint16_t>(first_node);
  huff_node[-1].count = kSentinelCount;
  const int root = first_node - 1 + last;
  if (last >= 2) {
    for (int k = first_node + 1; k <= root; ++k) huff_node[k].count = kUnbuiltNodeCount;
    int leaf = last - 2;
    int node = first_node;
    for (int k = first_node + 1; k <= root; ++k) {
      const int a = huff_node[leaf].count < huff_node[node].count ? leaf-- : node++;
      const int b = huff_node[leaf].count < huff_node[node].count ? leaf-- : node++;
      huff_node[k].count = huff_node[a].count + huff_node[b].count;
      huff_node[a].parent = static_cast<std::uint16_t>(k);
      huff_node[b].parent = static_cast<std::uint16_t>(k);
    }
  }

  if (last >= 1) {
    huff_node[root].nb_bits = 0;
    for (int k = root - 1; k >= first_node; --k)
      huff_node[k].nb_bits = static_cast<std::uint8_t>(huff_node[huff_node[k].parent].nb_bits + 1);
  }
  for (int p = 0; p <= last; ++p)
    huff_node[p].nb_bits = static_cast<std::uint8_t>(huff_node[huff_node[p].parent].nb_bits + 1);

  const std::uint32_t largest = huff_node[last].nb_bits;
  std::uint32_t longest = largest;
  if (largest > max_code_length) {
    longest = max_code_length;
    if (max_code_length <= kHuffmanMaxTableLog &&
        !limit_code_lengths(huff_node, last, largest, max_code_length))
      return error(kErrorGeneric);
  }
  if (longest > kHuffmanMaxTableLog) return error(kErrorGeneric);

  std::uint16_t length_counts[kCodeLengthSlots] = {};
  for (int p = 0; p <= last; ++p) length_counts[huff_node[p].nb_bits] += 1;
  for (std::uint32_t p = 0; p <= max_symbol_value; ++p) {
    table[huff_node[p].symbol].nb_bits = huff_node[p].nb_bits;
  }
  assign_canonical_codes(table, max_symbol_value + 1, length_counts, longest);
  return longest;
}

SizeResult huffman_build_code_lengths(HuffmanEncodingTable& table, const std::uint32_t* counts,
                                      std::uint32_t max_symbol_value, std::uint32_t max_code_length) {
  HuffmanBuildWorkspace workspace;
  return huffman_build_code_lengths_with_workspace(table, counts, max_symbol_value, max_code_length, &workspace,
                                                   sizeof workspace);
}

SizeResult huffman_write_weights(void* dst, std::uint64_t capacity, const HuffmanEncodingTable& table,
                                 std::uint32_t max_symbol_value, std::uint32_t max_code_length) {
  if (max_symbol_value >= kHuffmanAlphabetSize) return error(kErrorMaxSymbolTooLarge);
  // Only symbol 0 has a code: such a table has no valid description.
  if (max_symbol_value == 0) return error(kErrorGeneric);
  auto* out = static_cast<std::uint8_t*>(dst);

  const std::uint32_t count = max_symbol_value;
  std::uint8_t weights[kHuffmanAlphabetSize];
  for (std::uint32_t s = 0; s < count; ++s) {
    const std::uint32_t nb_bits = table[s].nb_bits;
    weights[s] = static_cast<std::uint8_t>(nb_bits != 0 ? max_code_length + 1 - nb_bits : 0);
    // A limit of 12 can give a listed symbol a 1-bit code; its weight, 12,
    // would make a description no reader accepts.
    if (weights[s] > kHuffmanMaxWeight) return error(kErrorGeneric);
  }

  if (count >= 2) {
    const SizeResult coded = write_coded_weights(out, capacity, weights, count);
    if (coded != 0) return coded;
  }

  if (count > kHuffmanRawWeightsMax) return error(kErrorGeneric);
  const std::uint64_t packed = (count + 1) / 2;
  if (1 + packed > capacity) return error(kErrorOutputTooSmall);
  out[0] = static_cast<std::uint8_t>(kHuffmanRawWeightsHeader - 1 + count);
  pack_weights(out + 1, weights, count);
  return 1 + packed;
}

SizeResult huffman_read_weights(std::uint8_t* weights, std::uint64_t capacity, std::uint32_t* rank_counts,
                                std::uint32_t& symbol_count, std::uint32_t& table_log, const void* src,
                                std::uint64_t size) {
  if (size == 0) return error(kErrorInputSize);
  const auto* in = static_cast<const std::uint8_t*>(src);
  const std::uint32_t header = in[0];

  std::uint64_t listed;
  std::uint64_t consumed;
  if (header >= kHuffmanRawWeightsHeader) {
    listed = header - (kHuffmanRawWeightsHeader - 1);
    const std::uint64_t packed = (listed + 1) / 2;
    if (packed >= size) return error(kErrorInputSize);
    if (listed >= capacity) return error(kErrorCorrupted);
    for (std::uint64_t i = 0; i < packed; ++i) {
      weights[2 * i] = static_cast<std::uint8_t>(in[1 + i] >> kNibbleBits);
      weights[2 * i + 1] = static_cast<std::uint8_t>(in[1 + i] & kNibbleMask);
    }
    consumed = 1 + packed;
  } else {
    if (header >= size) return error(kErrorInputSize);
    // No room for even the implicit weight.
    if (capacity == 0) return error(kErrorOutputTooSmall);
    TansDecodingTable table[kWeightDecodeTableWords];
    const SizeResult decoded =
        tans_decompress_with_workspace(weights, capacity - 1, in + 1, header, table, kHuffmanWeightsMaxTableLog);
    if (entropy_is_error(decoded)) return decoded;
    listed = decoded;
    consumed = header + 1;
  }

  for (std::uint32_t w = 0; w <= kHuffmanMaxTableLog; ++w) rank_counts[w] = 0;
  if (listed == 0) return error(kErrorCorrupted);

  std::uint32_t weight_sum = 0;
  for (std::uint64_t s = 0; s < listed; ++s) {
    const std::uint32_t w = weights[s];
    if (w > kHuffmanMaxWeight) return error(kErrorCorrupted);
    rank_counts[w] += 1;
    if (w != 0) weight_sum += 1u << (w - 1);
  }
  if (weight_sum == 0 || weight_sum >= kWeightSumLimit) return error(kErrorCorrupted);

  const std::uint32_t longest = highest_bit(weight_sum) + 1;
  table_log = longest;
  const std::uint32_t rest = (1u << longest) - weight_sum;
  if ((rest & (rest - 1)) != 0) return error(kErrorCorrupted);
  const std::uint32_t last_weight = highest_bit(rest) + 1;
  weights[listed] = static_cast<std::uint8_t>(last_weight);
  rank_counts[last_weight] += 1;

  if (rank_counts[1] < 2 || (rank_counts[1] & 1) != 0) return error(kErrorCorrupted);
  symbol_count = static_cast<std::uint32_t>(listed + 1);
  return consumed;
}

SizeResult huffman_read_encoding_table(HuffmanEncodingTable& table, std::uint32_t& max_symbol_value,
                                       const void* src, std::uint64_t size, std::uint32_t& has_zero_weights) {
  std::uint8_t weights[kHuffmanAlphabetSize];
  std::uint32_t rank_counts[kCodeLengthSlots];
  std::uint32_t symbol_count = 0;
  std::uint32_t longest = 0;
  const SizeResult consumed =
      huffman_read_weights(weights, kHuffmanAlphabetSize, rank_counts, symbol_count, longest, src, size);
  if (entropy_is_error(consumed)) return consumed;
  if (symbol_count > max_symbol_value + std::uint64_t{1}) return error(kErrorMaxSymbolTooSmall);

  std::uint16_t length_counts[kCodeLengthSlots] = {};
  std::uint32_t zero_weights = 0;
  for (std::uint32_t s = 0; s < symbol_count; ++s) {
    const std::uint32_t w = weights[s];
    const std::uint32_t nb_bits = w != 0 ? longest + 1 - w : 0;
    table[s].nb_bits = static_cast<std::uint8_t>(nb_bits);
    length_counts[nb_bits] += 1;
    if (w == 0) zero_weights = 1;
  }
  assign_canonical_codes(table, symbol_count, length_counts, longest);
  has_zero_weights = zero_weights;
  max_symbol_value = symbol_count - 1;
  return consumed;
}

std::uint32_t huffman_symbol_code_length(const HuffmanEncodingTable& table, std::uint32_t symbol) {
  return symbol < kHuffmanAlphabetSize ? table[symbol].nb_bits : 0;
}

std::uint64_t huffman_estimate_size(const HuffmanEncodingTable& table, const std::uint32_t* counts,
                                    std::uint32_t max_symbol_value) {
  std::uint64_t bits = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) bits += std::uint64_t{counts[s]} * table[s].nb_bits;
  return bits >> 3;
}

bool huffman_table_covers_counts(const HuffmanEncodingTable& table, const std::uint32_t* counts,
                                 std::uint32_t max_symbol_value) {
  bool covered = true;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) covered &= !(counts[s] != 0 && table[s].nb_bits == 0);
  return covered;
}

std::uint32_t huffman_choose_table_log(std::uint32_t max_table_log, std::uint64_t n,
                                       std::uint32_t max_symbol_value) {
  return entropy_choose_table_log(max_table_log, n, max_symbol_value, 1);
}
