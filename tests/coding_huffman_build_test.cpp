// Code construction, canonical codes and the weight description.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coding/huffman.h"
#include "coding/tans.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every entry gets the sentinel code 0xABCD and length 0xEE. A build never produces these values,
// so a test can tell which entries a call wrote and which it left alone.
HuffmanEncodingTable blank_table() {
  HuffmanEncodingTable table;
  table.fill(HuffmanCodeEntry{0xABCD, 0xEE});
  return table;
}

// Collects nb_bits of symbols 0 to symbol_count - 1, in the same form as the expected length
// vectors.
std::vector<std::uint32_t> lengths_of(const HuffmanEncodingTable& table, std::uint32_t symbol_count) {
  std::vector<std::uint32_t> lengths;
  for (std::uint32_t s = 0; s < symbol_count; ++s) lengths.push_back(table[s].nb_bits);
  return lengths;
}

// The code of symbol s as a string of '0' and '1', most significant first.
std::string code_text(const HuffmanEncodingTable& table, std::uint32_t s) {
  // Reads the code from bit nb_bits - 1 down to bit 0, so code 1 with nb_bits 4 gives "0001". An
  // entry with nb_bits 0 gives an empty string.
  std::string text;
  for (int b = table[s].nb_bits - 1; b >= 0; --b) text += ((table[s].code >> b) & 1) != 0 ? '1' : '0';
  return text;
}

// Kraft sum in units of 2^-longest, and the prefix property.
void expect_complete_prefix_code(const HuffmanEncodingTable& table, std::uint32_t symbol_count,
                                 std::uint32_t longest) {
  // A code of length l adds 2^(longest - l), so a complete code sums to exactly 2^longest. For
  // example, lengths 1, 2, 2 under longest 2 give 2 + 1 + 1 = 4.
  std::uint64_t kraft = 0;
  std::vector<std::string> codes;
  for (std::uint32_t s = 0; s < symbol_count; ++s) {
    // Length 0 marks an absent symbol, which has no code to weigh or compare.
    if (table[s].nb_bits == 0) continue;
    // On failure the assert returns from the helper before the shift below could take a negative
    // amount.
    ASSERT_LE(table[s].nb_bits, longest);
    kraft += std::uint64_t{1} << (longest - table[s].nb_bits);
    codes.push_back(code_text(table, s));
  }
  // A lone symbol still gets a 1-bit code (see OneAndTwoSymbols), which fills only half the code
  // space. Completeness is therefore checked only when there are two or more codes.
  if (codes.size() > 1) {
    EXPECT_EQ(kraft, std::uint64_t{1} << longest);
  }
  for (std::size_t i = 0; i < codes.size(); ++i)
    for (std::size_t j = 0; j < codes.size(); ++j)
      if (i != j) {
        // rfind at position 0 returns 0 exactly when codes[j] starts with codes[i]. Every ordered
        // pair is checked, so two equal codes also fail.
        EXPECT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
      }
}

// Each count is the sum of the two before it, so every Huffman merge joins the newest node with
// the next count and the tree grows one level per symbol. Fourteen symbols therefore give depth
// 13, one more than the 12 that TreeDeeperThanTwelveWithoutLimitIsRejected allows.
const std::vector<std::uint32_t> kFibonacci = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377};

TEST(HuffmanBuild, SmallExampleLengthsCodesAndDescription) {
  const std::uint32_t counts[] = {5, 1, 1, 2, 0, 7};
  HuffmanEncodingTable table = blank_table();
  // The merges are 1+1, then 2+2, then 4+5, then 7+9. They put symbol 5 at depth 1, symbol 0 at 2,
  // symbol 3 at 3 and symbols 1 and 2 at 4; the return value is that longest length, 4.
  ASSERT_EQ(huffman_build_code_lengths(table, counts, 5, 11), 4u);
  EXPECT_EQ(lengths_of(table, 6), (std::vector<std::uint32_t>{2, 4, 4, 3, 0, 1}));
  // Canonical order gives the longest codes the smallest values, in symbol order. Each shorter
  // length continues from where the longer ones stop, shifted right: after 0000 and 0001 comes
  // 001, then 01, and symbol 5 alone gets 1.
  EXPECT_EQ(code_text(table, 0), "01");
  EXPECT_EQ(code_text(table, 1), "0000");
  EXPECT_EQ(code_text(table, 2), "0001");
  EXPECT_EQ(code_text(table, 3), "001");
  EXPECT_EQ(code_text(table, 5), "1");
  // Entries above max_symbol_value are left alone.
  EXPECT_EQ(table[6].code, 0xABCD);
  EXPECT_EQ(table[6].nb_bits, 0xEE);

  std::uint8_t description[16] = {};
  // Only the weights of symbols 0 to 4 (3, 1, 1, 2, 0) are listed, two per byte after the header;
  // the last symbol's weight is implied. FormChoice gets the same four bytes straight from those
  // weights.
  ASSERT_EQ(huffman_write_weights(description, sizeof description, table, 5, 4), 4u);
  EXPECT_EQ(Bytes(description, description + 4), (Bytes{0x84, 0x31, 0x12, 0x00}));

  std::uint8_t weights[256] = {};
  std::uint32_t rank_counts[13] = {};
  std::uint32_t symbol_count = 0;
  std::uint32_t table_log = 0;
  // Besides filling the weights, the read counts symbols per weight in rank_counts and reports the
  // symbol total and the table log. It returns the number of bytes consumed.
  ASSERT_EQ(huffman_read_weights(weights, 256, rank_counts, symbol_count, table_log, description, 4), 4u);
  // The implied weight completes a power of two. Listed weights add 2^(w-1): 4 + 1 + 1 + 2 = 8.
  // The next power of two above 8 is 16, giving table log 4, and 16 - 8 = 8 = 2^(4-1) gives symbol
  // 5 weight 4.
  EXPECT_EQ(Bytes(weights, weights + 6), (Bytes{3, 1, 1, 2, 0, 4}));
  EXPECT_EQ(std::vector<std::uint32_t>(rank_counts, rank_counts + 5),
            (std::vector<std::uint32_t>{1, 2, 1, 1, 1}));
  // rank_counts has one slot for each weight from 0 to 12; weights above the table log stay at
  // zero.
  for (int w = 5; w <= 12; ++w) EXPECT_EQ(rank_counts[w], 0u);
  EXPECT_EQ(symbol_count, 6u);
  EXPECT_EQ(table_log, 4u);

  // max_symbol_value is read and written. On entry it is the largest symbol the table may hold; on
  // success it is the largest symbol described. has_zero_weights starts at 7 to show that the call
  // overwrites it.
  HuffmanEncodingTable read = blank_table();
  std::uint32_t max_symbol_value = 255;
  std::uint32_t has_zero_weights = 7;
  ASSERT_EQ(huffman_read_encoding_table(read, max_symbol_value, description, 4, has_zero_weights), 4u);
  EXPECT_EQ(max_symbol_value, 5u);
  // Symbol 4 has weight 0.
  EXPECT_EQ(has_zero_weights, 1u);
  for (std::uint32_t s = 0; s < 6; ++s) {
    EXPECT_EQ(read[s].nb_bits, table[s].nb_bits) << s;
    // Codes of absent symbols are not part of the result, so for those only the zero lengths are
    // compared.
    if (table[s].nb_bits != 0) {
      EXPECT_EQ(read[s].code, table[s].code) << s;
    }
  }
  // Entries past the described symbols keep the sentinel.
  EXPECT_EQ(read[6].nb_bits, 0xEE);
}

TEST(HuffmanBuild, FibonacciCountsAreLimited) {
  struct Case {
    std::uint32_t limit;
    std::vector<std::uint32_t> lengths;
  };
  // Unlimited, the depths would run 13, 13, 12, 11, 10, 9, 8 and so on. Under limit 11, the three
  // deepest move up to 11, which costs 2 units of 2^-11 in Kraft space. Lengthening symbol 5 from
  // 9 to 10 pays those 2 units back.
  const Case cases[] = {
      {11, {11, 11, 11, 11, 10, 10, 8, 7, 6, 5, 4, 3, 2, 1}},
      {6, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 5, 4, 2, 1}},
  };
  for (const Case& c : cases) {
    HuffmanEncodingTable table = blank_table();
    // The return value equals the limit, which is the longest length after limiting. The Kraft
    // check then shows that the limited code is still complete and prefix-free.
    ASSERT_EQ(huffman_build_code_lengths(table, kFibonacci.data(), 13, c.limit), c.limit);
    EXPECT_EQ(lengths_of(table, 14), c.lengths) << "limit " << c.limit;
    expect_complete_prefix_code(table, 14, c.limit);
  }
  HuffmanEncodingTable table = blank_table();
  ASSERT_EQ(huffman_build_code_lengths(table, kFibonacci.data(), 13, 6), 6u);
  // Under limit 6, the ten 6-bit codes run from 000000 to 001001. The next value, 001010, shifted
  // right gives the 5-bit 00101; 0011, 01 and 1 follow the same way.
  const char* expected[] = {"000000", "000001", "000010", "000011", "000100", "000101", "000110",
                            "000111", "001000", "001001", "00101",  "0011",   "01",     "1"};
  for (std::uint32_t s = 0; s < 14; ++s) EXPECT_EQ(code_text(table, s), expected[s]) << s;
}

TEST(HuffmanBuild, TreeDeeperThanTwelveWithoutLimitIsRejected) {
  // The Fibonacci tree is 13 levels deep; a limit of 13 is not applied.
  HuffmanEncodingTable table = blank_table();
  // The build fails before writing anything: every entry of the table still holds the sentinel.
  EXPECT_EQ(huffman_build_code_lengths(table, kFibonacci.data(), 13, 13), entropy_error_result(kErrorGeneric));
  for (const HuffmanCodeEntry& entry : table) {
    EXPECT_EQ(entry.code, 0xABCD);
    EXPECT_EQ(entry.nb_bits, 0xEE);
  }
  // A limit of 0 means 11.
  ASSERT_EQ(huffman_build_code_lengths(table, kFibonacci.data(), 13, 0), 11u);
  // The rarest symbol sits at the limit.
  EXPECT_EQ(table[0].nb_bits, 11);
}

TEST(HuffmanBuild, OneAndTwoSymbols) {
  const std::uint32_t one[] = {0, 0, 9, 0};
  HuffmanEncodingTable table = blank_table();
  // A single present symbol still gets a 1-bit code with value 0, and the build returns 1 as the
  // longest length.
  ASSERT_EQ(huffman_build_code_lengths(table, one, 3, 11), 1u);
  EXPECT_EQ(lengths_of(table, 4), (std::vector<std::uint32_t>{0, 0, 1, 0}));
  EXPECT_EQ(table[2].code, 0);

  const std::uint32_t two[] = {0, 3, 0, 100};
  // The table is reused. The second build sets symbol 2's entry back to length 0, so each build
  // sets every entry up to max_symbol_value.
  ASSERT_EQ(huffman_build_code_lengths(table, two, 3, 11), 1u);
  EXPECT_EQ(lengths_of(table, 4), (std::vector<std::uint32_t>{0, 1, 0, 1}));
  // Between codes of equal length, the lower symbol takes the lower value.
  EXPECT_EQ(table[1].code, 0);
  EXPECT_EQ(table[3].code, 1);
}

TEST(HuffmanBuild, ArgumentChecks) {
  const std::uint32_t counts[256] = {3, 1};
  HuffmanEncodingTable table = blank_table();
  // The 8 spare bytes let the test offset the pointer while the stated size stays inside the
  // array.
  alignas(8) std::uint8_t workspace[kHuffmanBuildWorkspaceBytes + 8];
  // A pointer one byte off gives kErrorGeneric even with only 100 bytes, so alignment is checked
  // before size.
  EXPECT_EQ(huffman_build_code_lengths_with_workspace(table, counts, 1, 11, workspace + 1, 100),
            entropy_error_result(kErrorGeneric));
  // 4351 bytes is one short of the 4352 the build needs.
  EXPECT_EQ(huffman_build_code_lengths_with_workspace(table, counts, 1, 11, workspace, 4351),
            entropy_error_result(kErrorWorkspaceTooSmall));
  // Symbol values run from 0 to 255, so 256 is refused.
  EXPECT_EQ(huffman_build_code_lengths_with_workspace(table, counts, 256, 11, workspace, 4352),
            entropy_error_result(kErrorMaxSymbolTooLarge));
  // An offset of 4 bytes is accepted, so 4-byte alignment is enough.
  EXPECT_EQ(huffman_build_code_lengths_with_workspace(table, counts, 1, 11, workspace + 4, 4352), 1u);
}

TEST(HuffmanBuild, CountsSummingTo2Pow30OrMoreAreRefused) {
  // Such totals would overflow the node counts and the rank buckets; the
  // table is left alone.
  struct Case {
    std::vector<std::uint32_t> counts;
    SizeResult result;
  };
  // The total must stay below 2^30: (2^30 - 2) + 1 is accepted and (2^30 - 1) + 1 is refused. The
  // last two cases have 32-bit sums that wrap around to 7 and to 0, and they must still be
  // refused.
  const Case cases[] = {
      {{(1u << 30) - 2, 1}, 1},
      {{(1u << 30) - 1, 1}, entropy_error_result(kErrorGeneric)},
      {{1u << 29, 1u << 29}, entropy_error_result(kErrorGeneric)},
      {{0xFFFFFFFFu, 3, 5}, entropy_error_result(kErrorGeneric)},
      {{1u << 31, 0, 0, 1u << 31}, entropy_error_result(kErrorGeneric)},
  };
  for (const Case& c : cases) {
    HuffmanEncodingTable table = blank_table();
    // Each count vector covers symbols 0 up to its last entry.
    const auto max_symbol_value = static_cast<std::uint32_t>(c.counts.size() - 1);
    EXPECT_EQ(huffman_build_code_lengths(table, c.counts.data(), max_symbol_value, 11), c.result)
        << c.counts[0] << " " << c.counts[1];
    // On refusal the sentinel survives. The one accepted case has two symbols of length 1.
    if (huffman_is_error(c.result)) {
      EXPECT_EQ(table[0].nb_bits, 0xEE);
      EXPECT_EQ(table[1].code, 0xABCD);
    } else {
      EXPECT_EQ(lengths_of(table, 2), (std::vector<std::uint32_t>{1, 1}));
    }
  }
}

// Counts of several shapes; every built code is complete, prefix-free,
// within its limit, and survives its description.
TEST(HuffmanBuild, RandomHistogramsGiveValidLimitedCodesThatRoundTrip) {
  // A fixed seed makes the histograms the same on every run.
  std::mt19937 rng(12345);
  int coded_forms = 0;
  for (int trial = 0; trial < 200; ++trial) {
    // max_symbol_value runs from 1 to 255, so there are always at least two symbol slots.
    const std::uint32_t max_symbol_value = 1 + rng() % 255;
    std::vector<std::uint32_t> counts(max_symbol_value + 1);
    const int shape = trial % 4;
    for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
      switch (shape) {
        case 0: counts[s] = rng() % 1000; break;                                         // flat-ish
        // 60000 / (1 + s*s) drops to 0 from symbol 245 on, where s*s first exceeds 59999. Long
        // alphabets of this shape therefore end in absent symbols.
        case 1: counts[s] = static_cast<std::uint32_t>(60000.0 / (1 + s * s)); break;  // steep
        // Shape 2 is zero one time in four. Otherwise it is 1 plus a value below 2^k, for a random
        // k from 0 to 15, so counts range from 1 to 32768.
        case 2: counts[s] = (rng() % 4 == 0) ? 0 : 1 + (rng() % (1u << (rng() % 16))); break;
        // Shape 3 halves the count at each symbol, from 65536 at symbol 0 down to 1 at symbol 16,
        // and stays at 1 after that.
        default: counts[s] = static_cast<std::uint32_t>(1 << (16 - std::min<std::uint32_t>(s, 16))); break;
      }
    }
    // Forcing the last and first counts above zero keeps max_symbol_value the largest present
    // symbol, which the read below must report. It also guarantees at least two present symbols.
    counts[max_symbol_value] = std::max<std::uint32_t>(counts[max_symbol_value], 1);
    counts[0] = std::max<std::uint32_t>(counts[0], 1);
    // Any limit from the smallest that holds every present symbol up to 12.
    const auto present = static_cast<std::uint32_t>(counts.size() - std::count(counts.begin(), counts.end(), 0u));
    // needed ends as the smallest n with 2^n >= present. For example, 200 present symbols give 8,
    // since 2^7 = 128 is too few.
    std::uint32_t needed = 1;
    while ((1u << needed) < present) ++needed;
    // The random part runs from 1 to 12, and needed never exceeds 8 for at most 256 symbols, so
    // the limit lies between needed and 12.
    const std::uint32_t limit = std::max(needed, 1 + static_cast<std::uint32_t>(rng() % 12));
    HuffmanEncodingTable table = blank_table();
    const SizeResult longest = huffman_build_code_lengths(table, counts.data(), max_symbol_value, limit);
    ASSERT_FALSE(huffman_is_error(longest)) << huffman_error_name(longest);
    ASSERT_LE(longest, limit);
    // A symbol gets a code exactly when its count is nonzero.
    for (std::uint32_t s = 0; s <= max_symbol_value; ++s) EXPECT_EQ(table[s].nb_bits == 0, counts[s] == 0) << s;
    expect_complete_prefix_code(table, max_symbol_value + 1, static_cast<std::uint32_t>(longest));

    // Listed weights of 12 are refused by the writer; skip such tables.
    bool has_weight_12 = false;
    // The last symbol is left out because its weight is implied, not listed. A listed 1-bit code
    // under longest 12 has weight 12 + 1 - 1 = 12.
    for (std::uint32_t s = 0; s < max_symbol_value; ++s)
      has_weight_12 |= table[s].nb_bits == 1 && longest == 12;
    std::uint8_t description[300];
    const SizeResult written =
        huffman_write_weights(description, sizeof description, table, max_symbol_value,
                              static_cast<std::uint32_t>(longest));
    if (has_weight_12) {
      EXPECT_EQ(written, entropy_error_result(kErrorGeneric));
      continue;
    }
    // The 4-bit form holds 128 listed weights but not 192 (see FormChoice). Above 128, only a tANS
    // description can succeed, and when it cannot the writer reports kErrorGeneric.
    if (max_symbol_value > 128 && huffman_is_error(written)) {
      EXPECT_EQ(written, entropy_error_result(kErrorGeneric));
      continue;
    }
    ASSERT_FALSE(huffman_is_error(written)) << huffman_error_name(written);
    // A first byte below 128 marks a tANS-coded description. Requiring more than 20 of them keeps
    // that path exercised.
    if (description[0] < 128) ++coded_forms;

    HuffmanEncodingTable read = blank_table();
    std::uint32_t read_max = 255;
    std::uint32_t has_zero_weights = 9;
    // The reader must consume exactly the bytes that were written.
    ASSERT_EQ(huffman_read_encoding_table(read, read_max, description, written, has_zero_weights), written);
    EXPECT_EQ(read_max, max_symbol_value);
    // Only listed weights count here, and the last symbol's count is forced nonzero anyway.
    EXPECT_EQ(has_zero_weights,
              std::count(counts.begin(), counts.end() - 1, 0u) > 0 ? 1u : 0u);
    for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
      EXPECT_EQ(read[s].nb_bits, table[s].nb_bits) << s;
      if (table[s].nb_bits != 0) {
        EXPECT_EQ(read[s].code, table[s].code) << s;
      }
    }
  }
  EXPECT_GT(coded_forms, 20);
}

// One reader case: the raw bytes, what the read should return, and the lengths it should produce.
struct DescriptionCase {
  Bytes bytes;
  SizeResult result;                    // consumed bytes, or an error
  std::vector<std::uint32_t> lengths;  // code lengths on success
};

TEST(HuffmanReadWeights, AcceptedAndRejectedDescriptions) {
  // In these 4-bit cases the header byte minus 127 is the number of listed weights, and the
  // implied weight fills up to the next power of two. 80 10 lists weight 1, leaving 2 - 1 = 1 for
  // a second weight 1. 81 11 lists 1, 1, totalling 2 under table log 2, leaving 2, which is weight
  // 2. Lengths are table log + 1 - weight. An odd count leaves the low half of the last byte
  // unread.
  const DescriptionCase cases[] = {
      {{0x80, 0x10}, 2, {1, 1}},
      {{0x81, 0x11}, 2, {2, 2, 1}},
      {{0x81, 0x21}, 2, {1, 2, 2}},
      {{0x81, 0x31}, entropy_error_result(kErrorCorrupted), {}},  // 2^L - T = 3
      {{0x80, 0x30}, entropy_error_result(kErrorCorrupted), {}},  // no pair of weight-1 symbols
      {{0x80, 0xC0}, entropy_error_result(kErrorCorrupted), {}},  // weight 12 listed
      {{0x80}, entropy_error_result(kErrorInputSize), {}},
      {{}, entropy_error_result(kErrorInputSize), {}},
      {{0x05, 0x00}, entropy_error_result(kErrorInputSize), {}},  // coded weights past the end
      {{0x82, 0x11, 0x10}, 3, {2, 2, 2, 2}},
      {{0x82, 0x11, 0x1F}, 3, {2, 2, 2, 2}},  // the extra low half is not a weight
  };
  for (const DescriptionCase& c : cases) {
    // Empty input is passed as a null pointer with size 0.
    const std::uint8_t* data = c.bytes.empty() ? nullptr : c.bytes.data();
    HuffmanEncodingTable table = blank_table();
    std::uint32_t max_symbol_value = 255;
    std::uint32_t has_zero_weights = 0;
    const SizeResult result =
        huffman_read_encoding_table(table, max_symbol_value, data, c.bytes.size(), has_zero_weights);
    EXPECT_EQ(result, c.result) << huffman_error_name(result) << " for " << c.bytes.size() << " bytes";
    if (!huffman_is_error(c.result)) {
      EXPECT_EQ(lengths_of(table, static_cast<std::uint32_t>(c.lengths.size())), c.lengths);
      // max_symbol_value becomes the last described symbol.
      EXPECT_EQ(max_symbol_value, c.lengths.size() - 1);
      EXPECT_EQ(has_zero_weights, 0u);
    } else {
      // A failed read leaves max_symbol_value as it was.
      EXPECT_EQ(max_symbol_value, 255u);
    }
  }
  // 80 10: symbol 0 gets code 0, symbol 1 code 1.
  HuffmanEncodingTable table = blank_table();
  // Here 1 is a capacity, just enough for the two described symbols.
  std::uint32_t max_symbol_value = 1;
  std::uint32_t has_zero_weights = 0;
  const std::uint8_t two[] = {0x80, 0x10};
  ASSERT_EQ(huffman_read_encoding_table(table, max_symbol_value, two, 2, has_zero_weights), 2u);
  EXPECT_EQ(table[0].code, 0);
  EXPECT_EQ(table[1].code, 1);
  // Three symbols do not fit a max_symbol_value of 1.
  const std::uint8_t three[] = {0x81, 0x11};
  max_symbol_value = 1;
  // Three described symbols need a capacity of 2, and the value stays 1 on the error.
  EXPECT_EQ(huffman_read_encoding_table(table, max_symbol_value, three, 2, has_zero_weights),
            entropy_error_result(kErrorMaxSymbolTooSmall));
  EXPECT_EQ(max_symbol_value, 1u);
}

TEST(HuffmanReadWeights, FourBitFormNeedsRoomForTheImplicitWeight) {
  const std::uint8_t description[] = {0x81, 0x11};  // three symbols
  std::uint8_t weights[4];
  std::uint32_t rank_counts[13];
  std::uint32_t symbol_count = 77;
  std::uint32_t table_log = 0;
  // There is room for only 2 weights, but the two listed weights plus the implied third need 3.
  // This is reported as corruption, and symbol_count keeps its 77.
  EXPECT_EQ(huffman_read_weights(weights, 2, rank_counts, symbol_count, table_log, description, 2),
            entropy_error_result(kErrorCorrupted));
  EXPECT_EQ(symbol_count, 77u);
  // With room for 3 the read succeeds: weights 1 and 1 total 2, so the table log is 2.
  EXPECT_EQ(huffman_read_weights(weights, 3, rank_counts, symbol_count, table_log, description, 2), 2u);
  EXPECT_EQ(symbol_count, 3u);
  EXPECT_EQ(table_log, 2u);
}

TEST(HuffmanReadWeights, CodedWeightsWithTableLogSevenAreTooLarge) {
  // A valid tANS table description of table log 7 (two symbols, 64 cells
  // each), followed by a one-byte stream.
  const std::int16_t counts[] = {64, 64};
  // payload[0] is the header byte, and the tANS description starts at payload + 1.
  std::uint8_t payload[64] = {};
  // Counts 64 + 64 fill the 2^7 = 128 cells of table log 7 for symbols 0 and 1.
  const SizeResult d = tans_write_table_description(payload + 1, sizeof payload - 1, counts, 1, 7);
  ASSERT_FALSE(huffman_is_error(d));
  payload[1 + d] = 0x01;
  // A header byte below 128 gives the size of the coded part: the description plus the one stream
  // byte.
  payload[0] = static_cast<std::uint8_t>(d + 1);
  std::uint8_t weights[256];
  std::uint32_t rank_counts[13];
  std::uint32_t symbol_count = 0;
  std::uint32_t table_log = 0;
  // Table log 7 for coded weights is refused with kErrorTableTooLarge, while FormChoice reads
  // coded weights of table log 6.
  EXPECT_EQ(huffman_read_weights(weights, 256, rank_counts, symbol_count, table_log, payload, d + 2),
            entropy_error_result(kErrorTableTooLarge));
}

// Code lengths giving the weights w (for one longest length L).
HuffmanEncodingTable table_with_weights(const std::vector<std::uint32_t>& weights, std::uint32_t longest) {
  // Inverts weight = longest + 1 - length: with longest 4, weight 4 becomes a 1-bit code and
  // weight 1 a 4-bit one. Codes stay 0. In FormChoice's first case this still yields the same
  // bytes as the built table.
  HuffmanEncodingTable table = blank_table();
  for (std::size_t s = 0; s < weights.size(); ++s)
    table[s] = HuffmanCodeEntry{0, static_cast<std::uint8_t>(weights[s] != 0 ? longest + 1 - weights[s] : 0)};
  return table;
}

TEST(HuffmanReadWeights, NoRoomForAnyWeight) {
  // A tANS-coded description of 42 listed weights, and a 4-bit one of two.
  std::vector<std::uint32_t> mixed(43, 1);
  // Symbols 0, 2, ..., 40 get weight 2 and the other 22 symbols weight 1. Under longest 6, the sum
  // 21 * 2 + 22 * 1 = 64 = 2^6 makes the code complete, and symbol 42's weight 1 is implied.
  for (int s = 0; s < 21; ++s) mixed[2 * s] = 2;
  std::uint8_t coded[64];
  const SizeResult coded_size = huffman_write_weights(coded, sizeof coded, table_with_weights(mixed, 6), 42, 6);
  // The writer chose the tANS form, whose total size is the header byte plus one.
  ASSERT_LT(coded[0], 128u);
  ASSERT_EQ(coded_size, coded[0] + 1u);
  const std::uint8_t four_bit[] = {0x81, 0x11};
  struct Case {
    const std::uint8_t* description;
    std::uint64_t size;
    std::uint64_t capacity;
    SizeResult result;
  };
  // Room for 43 weights succeeds. With no room, the tANS form gives kErrorOutputTooSmall, but the
  // 4-bit form gives kErrorCorrupted, as in FourBitFormNeedsRoomForTheImplicitWeight.
  const Case cases[] = {
      {coded, coded_size, 43, coded_size},
      {coded, coded_size, 0, entropy_error_result(kErrorOutputTooSmall)},
      {four_bit, 2, 0, entropy_error_result(kErrorCorrupted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", header " << int{c.description[0]});
    // The 0xEE sentinel shows whether anything was written.
    std::array<std::uint8_t, 256> weights;
    weights.fill(0xEE);
    std::uint32_t rank_counts[13];
    std::uint32_t symbol_count = 77;
    std::uint32_t table_log = 0;
    EXPECT_EQ(huffman_read_weights(weights.data(), c.capacity, rank_counts, symbol_count, table_log, c.description,
                                   c.size),
              c.result);
    if (huffman_is_error(c.result)) {
      EXPECT_EQ(symbol_count, 77u);
      EXPECT_EQ(weights[0], 0xEE);  // nothing decoded into no room
    } else {
      // 42 listed weights plus the implied one.
      EXPECT_EQ(symbol_count, 43u);
    }
  }
}

TEST(HuffmanWriteWeights, FormChoice) {
  std::uint8_t out[300];
  // Fewer than six listed weights: always the 4-bit form.
  {
    const HuffmanEncodingTable table = table_with_weights({3, 1, 1, 2, 0, 4}, 4);
    ASSERT_EQ(huffman_write_weights(out, sizeof out, table, 5, 4), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x84, 0x31, 0x12, 0x00}));
  }
  // 21 weights of 2 and 21 of 1 listed (5- and 6-bit codes, the implicit
  // last weight 1): the tANS form pays.
  {
    std::vector<std::uint32_t> weights(43, 1);
    for (int s = 0; s < 21; ++s) weights[2 * s] = 2;
    const HuffmanEncodingTable table = table_with_weights(weights, 6);
    const SizeResult h = huffman_write_weights(out, sizeof out, table, 42, 6);
    ASSERT_FALSE(huffman_is_error(h));
    // Half of 42 is the number of bytes the 42 weights take in 4-bit halves, so the tANS form must
    // beat it.
    EXPECT_LT(out[0], 42u / 2);
    EXPECT_GE(out[0], 2u);
    // The description is the header byte plus the out[0] bytes it announces.
    EXPECT_EQ(h, out[0] + 1u);
    std::uint8_t read[256];
    std::uint32_t rank_counts[13];
    std::uint32_t symbol_count = 0;
    std::uint32_t table_log = 0;
    ASSERT_EQ(huffman_read_weights(read, 256, rank_counts, symbol_count, table_log, out, h), h);
    EXPECT_EQ(symbol_count, 43u);
    EXPECT_EQ(table_log, 6u);
    // 22 weights of 1, counting the implied one, and 21 of 2.
    EXPECT_EQ(rank_counts[1], 22u);
    EXPECT_EQ(rank_counts[2], 21u);
    for (std::uint32_t s = 0; s < 43; ++s) EXPECT_EQ(read[s], weights[s]) << s;
  }
  // Six listed weights that tANS cannot shorten below three bytes.
  {
    // The listed weights 1, 1, 2, 2, 3, 3 sum to 1 + 1 + 2 + 2 + 4 + 4 = 14. Table log 4 then
    // leaves 16 - 14 = 2, an implied weight of 2. The 4-bit form takes 1 + 3 = 4 bytes.
    const HuffmanEncodingTable table = table_with_weights({1, 1, 2, 2, 3, 3, 2}, 4);
    const SizeResult h = huffman_write_weights(out, sizeof out, table, 6, 4);
    ASSERT_EQ(h, 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x85, 0x11, 0x22, 0x33}));
  }
  // 192 equal listed weights: no tANS form, too many for 4 bits.
  {
    std::vector<std::uint32_t> weights(193, 1);
    // 192 weights of 1 sum to 192. Under table log 8 the implied weight fills 256 - 192 = 64 =
    // 2^(7-1), so it is weight 7.
    weights[192] = 7;
    const HuffmanEncodingTable table = table_with_weights(weights, 8);
    EXPECT_EQ(huffman_write_weights(out, sizeof out, table, 192, 8), entropy_error_result(kErrorGeneric));
    // 128 of them still fit the 4-bit form.
    EXPECT_EQ(huffman_write_weights(out, sizeof out, table, 128, 8), 65u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0x11);
  }
  // Capacity checks of the 4-bit form, and the symbol limit.
  {
    // Two symbols under longest 1 have one listed weight, so the 4-bit form needs a header byte
    // and one weight byte.
    const HuffmanEncodingTable two = table_with_weights({1, 1}, 1);
    EXPECT_EQ(huffman_write_weights(out, 1, two, 1, 1), entropy_error_result(kErrorOutputTooSmall));
    EXPECT_EQ(huffman_write_weights(out, 2, two, 1, 1), 2u);
    EXPECT_EQ(huffman_write_weights(out, 0, two, 1, 1), entropy_error_result(kErrorOutputTooSmall));
    // With no room at all, the tANS attempt reports the lack of room, and
    // too many equal weights are still a generic error.
    const HuffmanEncodingTable mixed = table_with_weights({3, 1, 1, 2, 0, 4}, 4);
    EXPECT_EQ(huffman_write_weights(out, 0, mixed, 5, 4), entropy_error_result(kErrorOutputTooSmall));
    std::vector<std::uint32_t> equal(193, 1);
    equal[192] = 7;
    EXPECT_EQ(huffman_write_weights(out, 0, table_with_weights(equal, 8), 192, 8),
              entropy_error_result(kErrorGeneric));
    // The tANS attempt comes first and its errors are final: its
    // description does not fit 3 bytes, although the 4-bit form would.
    const HuffmanEncodingTable table = table_with_weights({3, 1, 1, 2, 0, 4}, 4);
    EXPECT_EQ(huffman_write_weights(out, 4, table, 5, 4), entropy_error_result(kErrorOutputTooSmall));
    // Symbol values end at 255.
    EXPECT_EQ(huffman_write_weights(out, sizeof out, table, 256, 4), entropy_error_result(kErrorMaxSymbolTooLarge));
  }
  // A listed 1-bit code under a longest length of 12 has weight 12, which no
  // reader accepts: refused.
  {
    // Reversed, symbol 0 has the largest count and gets the 1-bit code. Since symbol 13 is the
    // last one, symbol 0's weight of 12 is listed rather than implied.
    std::vector<std::uint32_t> reversed(kFibonacci.rbegin(), kFibonacci.rend());
    HuffmanEncodingTable table = blank_table();
    ASSERT_EQ(huffman_build_code_lengths(table, reversed.data(), 13, 12), 12u);
    EXPECT_EQ(table[0].nb_bits, 1);
    EXPECT_EQ(huffman_write_weights(out, sizeof out, table, 13, 12), entropy_error_result(kErrorGeneric));
  }
}

TEST(HuffmanSmallOperations, EstimateCoverageAndLengths) {
  const std::uint32_t counts[] = {5, 1, 1, 2, 0, 7};
  HuffmanEncodingTable table = blank_table();
  ASSERT_EQ(huffman_build_code_lengths(table, counts, 5, 11), 4u);
  // 5*2 + 1*4 + 1*4 + 2*3 + 7*1 = 31 bits.
  EXPECT_EQ(huffman_estimate_size(table, counts, 5), 3u);
  // Coverage holds when every counted symbol has a code. Symbol 4, with a count of 1 but no code,
  // breaks it unless the check stops at symbol 3.
  EXPECT_TRUE(huffman_table_covers_counts(table, counts, 5));
  const std::uint32_t with_four[] = {5, 1, 1, 2, 1, 7};
  EXPECT_FALSE(huffman_table_covers_counts(table, with_four, 5));
  EXPECT_TRUE(huffman_table_covers_counts(table, with_four, 3));
  EXPECT_EQ(huffman_symbol_code_length(table, 1), 4u);
  EXPECT_EQ(huffman_symbol_code_length(table, 4), 0u);
  // Symbols beyond the table report length 0, like absent ones.
  EXPECT_EQ(huffman_symbol_code_length(table, 300), 0u);
  // A requested log of 0 gives the same 11 as a request of 11 with the same other arguments. The
  // other cases pin results lowered below the request.
  EXPECT_EQ(huffman_choose_table_log(11, 100, 1), 5u);
  EXPECT_EQ(huffman_choose_table_log(11, 16384, 255), 11u);
  EXPECT_EQ(huffman_choose_table_log(0, 16384, 255), 11u);
  EXPECT_EQ(huffman_choose_table_log(12, 300, 255), 9u);
}

TEST(HuffmanErrors, NamesAndTest) {
  // The value one below kErrorWorkspaceTooSmall's result is not an error, so that code marks the
  // edge of the error range.
  EXPECT_TRUE(huffman_is_error(entropy_error_result(kErrorWorkspaceTooSmall)));
  EXPECT_FALSE(huffman_is_error(entropy_error_result(kErrorWorkspaceTooSmall) - 1));
  EXPECT_STREQ(huffman_error_name(entropy_error_result(kErrorGeneric)), "Error (generic)");
  // A non-error value maps to the no-error name.
  EXPECT_STREQ(huffman_error_name(1234), "No error detected");
}

}  // namespace
