// Huffman decoding tables, decoders and the decoder choice, on hand-made
// descriptions and bit streams.

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "coding/huffman_decode.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Shorthand for the error result of a code.
SizeResult err(EntropyError code) { return entropy_error_result(code); }

// A table of (1 + 2^max_table_log) words with its header preset.
std::vector<std::uint32_t> make_table(std::uint32_t max_table_log) {
  // All words start at zero. Word 0 is the header, and the cells follow from word 1.
  std::vector<std::uint32_t> table(huffman_decoding_table_words(max_table_log), 0);
  table[0] = huffman_table_header_word(max_table_log);
  return table;
}

// One double-symbol cell. sequence holds up to two decoded bytes, the first in the low byte;
// nb_bits is the number of bits the lookup consumes; length is the number of bytes it yields, 1 or
// 2.
struct DoubleCell {
  std::uint32_t sequence;
  std::uint32_t nb_bits;
  std::uint32_t length;
  // Defaulted equality lets EXPECT_EQ compare whole cells.
  bool operator==(const DoubleCell&) const = default;
};

// Cell i of a built table, read byte by byte as stored.
DoubleCell double_cell(const std::vector<std::uint32_t>& table, std::uint32_t i) {
  // Cells start after the header word, sizeof(HuffmanDoubleCell) apart. Bytes 0 and 1 form the
  // sequence, little-endian; byte 2 is nb_bits and byte 3 the length.
  const auto* cell = reinterpret_cast<const std::uint8_t*>(table.data() + 1) + sizeof(HuffmanDoubleCell) * i;
  return {static_cast<std::uint32_t>(cell[0] | (cell[1] << 8)), cell[2], cell[3]};
}

std::pair<std::uint32_t, std::uint32_t> single_cell(const std::vector<std::uint32_t>& table, std::uint32_t i) {
  HuffmanSingleCell cell;
  // memcpy reads the cell without casting a pointer into the word array.
  std::memcpy(&cell, reinterpret_cast<const std::uint8_t*>(table.data() + 1) + sizeof cell * i, sizeof cell);
  return {cell.symbol, cell.nb_bits};
}

// A bit stream holding the given codes (value, length) in decoding order.
Bytes stream_of(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& codes) {
  // Two bytes per code covers every code used here (none is longer than 12 bits), plus 16 bytes of
  // slack.
  Bytes out(codes.size() * 2 + 16);
  BitWriter writer;
  EXPECT_FALSE(entropy_is_error(bit_writer_init(writer, out.data(), out.size())));
  // Codes are added last first, because the decoders yield codes in the reverse of the order they
  // were written; the list therefore decodes in its own order.
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    bit_writer_add_bits(writer, it->first, it->second);
    bit_writer_flush(writer);
  }
  // A size of 0 fails this expectation.
  const std::uint64_t size = bit_writer_close(writer);
  EXPECT_GT(size, 0u);
  out.resize(size);
  return out;
}

// Jump table and four streams.
Bytes four_streams_of(const std::array<Bytes, 4>& streams) {
  // The first 6 bytes hold the sizes of streams 1 to 3 as little-endian 16-bit values. Stream 4
  // gets whatever remains after them.
  Bytes out(6);
  for (int k = 0; k < 3; ++k) entropy_store_le16(out.data() + 2 * k, static_cast<std::uint16_t>(streams[k].size()));
  for (const Bytes& s : streams) out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Symbols 0, 1, 2 with code lengths 1, 2, 2: codes 1, 00, 01.
const Bytes kThreeSymbols = {0x81, 0x21};
// Two symbols of one bit: codes 0 and 1.
const Bytes kTwoSymbols = {0x80, 0x10};
// (value, length) pairs matching kThreeSymbols: symbol 0 is the 1-bit 1, symbol 1 the 2-bit 00,
// and symbol 2 the 2-bit 01.
constexpr std::pair<std::uint32_t, std::uint32_t> kCode0{1, 1}, kCode1{0, 2}, kCode2{1, 2};

// The 100-byte input (a 1 at every tenth byte) and its payloads.
Bytes tenth_ones() {
  // Bytes 9, 19, ..., 99 are 1; all others are 0.
  Bytes src(100, 0);
  for (std::size_t i = 9; i < src.size(); i += 10) src[i] = 1;
  return src;
}
// The first two bytes are kTwoSymbols' description; the four-stream decoders take the rest.
const Bytes kTenthOnesFour = {0x80, 0x10, 0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0x20, 0x80, 0x00, 0x02,
                              0x01, 0x04, 0x10, 0x02, 0x20, 0x80, 0x00, 0x02, 0x01, 0x04, 0x10, 0x02};
// The same layout for a single stream.
const Bytes kTenthOnesOne = {0x80, 0x10, 0x01, 0x04, 0x10, 0x40, 0x00, 0x01,
                             0x04, 0x10, 0x40, 0x00, 0x01, 0x04, 0x10};

// ---------------------------------------------------------------------------
// Double-symbol tables
// ---------------------------------------------------------------------------

TEST(HuffmanDoubleTable, CellsForThreeSymbolsWithMaxTableLog3) {
  // Byte 3 of the header word is the reserved field. Setting it to 0x5A shows that the build keeps
  // it.
  auto table = make_table(3);
  reinterpret_cast<std::uint8_t*>(table.data())[3] = 0x5A;
  ASSERT_EQ(huffman_read_double_table(table.data(), kThreeSymbols.data(), kThreeSymbols.size()), 2u);
  // With 3-bit lookups, a cell holds a second symbol only when that symbol's whole code fits after
  // the first. 000 is 00 followed by a lone 0, so only symbol 1 in 2 bits. 001 is symbol 1 then
  // symbol 0. 100 is symbol 0 then 00, sequence 0 + 1 * 256. 11x is symbol 0 twice in 2 bits.
  const std::vector<DoubleCell> expected = {{1, 2, 1},   {1, 3, 2},   {2, 2, 1}, {2, 3, 2},
                                            {256, 3, 2}, {512, 3, 2}, {0, 2, 2}, {0, 2, 2}};
  for (std::uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(double_cell(table, i), expected[i]) << i;
  const HuffmanTableHeader header = huffman_table_header(table.data());
  EXPECT_EQ(header.max_table_log, 3);
  EXPECT_EQ(header.table_type, kHuffmanTableDouble);
  // The table log becomes max_table_log 3, not the description's 2: double-symbol lookups use
  // every bit the table allows.
  EXPECT_EQ(header.table_log, 3);
  EXPECT_EQ(header.reserved, 0x5A);
}

TEST(HuffmanDoubleTable, CellsForThreeSymbolsWithMaxTableLog2) {
  auto table = make_table(2);
  ASSERT_EQ(huffman_read_double_table(table.data(), kThreeSymbols.data(), kThreeSymbols.size()), 2u);
  // With 2-bit lookups, 10 is symbol 0 followed by a lone 0, so it yields one byte from 1 bit; 11
  // yields symbol 0 twice.
  const std::vector<DoubleCell> expected = {{1, 2, 1}, {2, 2, 1}, {0, 1, 1}, {0, 2, 2}};
  for (std::uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(double_cell(table, i), expected[i]) << i;
  EXPECT_EQ(huffman_table_header(table.data()).table_log, 2);
}

TEST(HuffmanDoubleTable, LookupTakesMaxTableLogBitsWhateverTheCode) {
  // The header read back shows that kHuffmanMaxTableLog is 12.
  auto table = make_table(kHuffmanMaxTableLog);
  ASSERT_EQ(huffman_read_double_table(table.data(), kTwoSymbols.data(), kTwoSymbols.size()), 2u);
  const HuffmanTableHeader header = huffman_table_header(table.data());
  EXPECT_EQ(header.max_table_log, 12);
  EXPECT_EQ(header.table_type, kHuffmanTableDouble);
  EXPECT_EQ(header.table_log, 12);
  // make_table's header word sets reserved equal to max_table_log, and the build leaves it as it
  // is.
  EXPECT_EQ(header.reserved, 12);
  // Cell i starts with the two one-bit codes of its top bits.
  for (std::uint32_t i = 0; i < 4096; i += 511) {
    // The top bit of the 12-bit index is the first one-bit symbol, and the next bit is the second
    // symbol, which lands at sequence bit 8. A step of 511 samples nine cells.
    EXPECT_EQ(double_cell(table, i), (DoubleCell{(i >> 11) + 256 * ((i >> 10) & 1), 2, 2})) << i;
  }
}

TEST(HuffmanDoubleTable, WorkspaceAndTableLogLimits) {
  // 2048 zeroed bytes, aligned to 4, more than either build needs.
  alignas(4) std::array<std::uint8_t, 2048> workspace{};
  auto table = make_table(3);
  const auto before = table;
  // 1499 bytes is one short for the double build, and the shortage is reported as
  // kErrorTableTooLarge.
  EXPECT_EQ(huffman_read_double_table_with_workspace(table.data(), kThreeSymbols.data(), 2, workspace.data(), 1499),
            err(kErrorTableTooLarge));
  // A pointer one byte off is refused as kErrorGeneric, even with 1600 bytes.
  EXPECT_EQ(huffman_read_double_table_with_workspace(table.data(), kThreeSymbols.data(), 2, workspace.data() + 1,
                                                     1600),
            err(kErrorGeneric));
  // Neither failure changed the table.
  EXPECT_EQ(table, before);
  EXPECT_EQ(huffman_read_double_table_with_workspace(table.data(), kThreeSymbols.data(), 2, workspace.data(), 1500),
            2u);

  // Table log 2 fits max_table_log 2, not 1 (the single-symbol build takes it).
  auto small = make_table(1);
  const auto small_before = small;
  // A description of table log 2 does not fit max_table_log 1 for the double build, and the
  // failure leaves the table unchanged.
  EXPECT_EQ(huffman_read_double_table(small.data(), kThreeSymbols.data(), 2), err(kErrorTableTooLarge));
  EXPECT_EQ(small, small_before);
  // The single-symbol build accepts the same description in the same table.
  EXPECT_EQ(huffman_read_single_table(small.data(), kThreeSymbols.data(), 2), 2u);

  // Eight words are far fewer than a table of max_table_log 13 needs, so the refusal must come
  // before any cell is written.
  std::vector<std::uint32_t> big(8, 0);
  big[0] = huffman_table_header_word(13);
  EXPECT_EQ(huffman_read_double_table(big.data(), kThreeSymbols.data(), 2), err(kErrorTableTooLarge));
  // Checked before the description is read.
  EXPECT_EQ(huffman_read_double_table(big.data(), nullptr, 0), err(kErrorTableTooLarge));
  // The header word stays as it was set.
  EXPECT_EQ(big[0], huffman_table_header_word(13));
}

TEST(HuffmanDoubleTable, DescriptionErrorsPassThrough) {
  auto table = make_table(12);
  const auto before = table;
  // The reader's kErrorInputSize for an empty description is returned unchanged.
  EXPECT_EQ(huffman_read_double_table(table.data(), nullptr, 0), err(kErrorInputSize));
  const Bytes no_pair = {0x80, 0x30};
  EXPECT_EQ(huffman_read_double_table(table.data(), no_pair.data(), no_pair.size()), err(kErrorCorrupted));
  // Failed reads leave every word of the table as it was.
  EXPECT_EQ(table, before);
}

// ---------------------------------------------------------------------------
// Single-symbol tables
// ---------------------------------------------------------------------------

TEST(HuffmanSingleTable, CellsFollowTheCanonicalCodes) {
  auto table = make_table(11);
  ASSERT_EQ(huffman_read_single_table(table.data(), kThreeSymbols.data(), 2), 2u);
  const HuffmanTableHeader header = huffman_table_header(table.data());
  EXPECT_EQ(header.table_type, kHuffmanTableSingle);
  // Unlike the double build, the table log stays at the description's 2 rather than max_table_log
  // 11.
  EXPECT_EQ(header.table_log, 2);
  EXPECT_EQ(header.max_table_log, 11);
  EXPECT_EQ(header.reserved, 11);
  // 00 -> 1, 01 -> 2, 1x -> 0.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{1, 2}, {2, 2}, {0, 1}, {0, 1}};
  // Each cell is a pair (symbol, nb_bits).
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(single_cell(table, i), expected[i]) << i;
}

TEST(HuffmanSingleTable, WeightRunsFillAdjacentCells) {
  // Weights 3, 1, 1, 2, 0 and the implicit 4: table log 4.
  const Bytes description = {0x84, 0x31, 0x12, 0x00};
  auto table = make_table(11);
  // Lengths are 4 + 1 - weight: 4 bits for symbols 1 and 2, 3 for symbol 3, 2 for symbol 0 and 1
  // for symbol 5. Each symbol fills 2^(4 - length) adjacent cells in code order: 1, 1, 2, 4 and 8
  // cells.
  ASSERT_EQ(huffman_read_single_table(table.data(), description.data(), description.size()), 4u);
  ASSERT_EQ(huffman_table_header(table.data()).table_log, 4);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {1, 4}, {2, 4}, {3, 3}, {3, 3}, {0, 2}, {0, 2}, {0, 2}, {0, 2},
      {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}, {5, 1}};
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(single_cell(table, i), expected[i]) << i;
}

TEST(HuffmanSingleTable, WorkspaceAndTableLogLimits) {
  alignas(4) std::array<std::uint8_t, 400> workspace{};
  auto table = make_table(3);
  const auto before = table;
  // The single build needs 320 bytes of workspace; 319 is reported as kErrorTableTooLarge.
  EXPECT_EQ(huffman_read_single_table_with_workspace(table.data(), kThreeSymbols.data(), 2, workspace.data(), 319),
            err(kErrorTableTooLarge));
  // A pointer two bytes off is still refused as misaligned.
  EXPECT_EQ(huffman_read_single_table_with_workspace(table.data(), kThreeSymbols.data(), 2, workspace.data() + 2,
                                                     390),
            err(kErrorGeneric));
  EXPECT_EQ(table, before);
  EXPECT_EQ(huffman_read_single_table_with_workspace(table.data(), kThreeSymbols.data(), 2, workspace.data(), 320),
            2u);

  // Table log 2: max_table_log 1 takes it, 0 does not.
  auto tiny = make_table(0);
  const auto tiny_before = tiny;
  // max_table_log 0 cannot hold table log 2, and the table is left as it was.
  EXPECT_EQ(huffman_read_single_table(tiny.data(), kThreeSymbols.data(), 2), err(kErrorTableTooLarge));
  EXPECT_EQ(tiny, tiny_before);
  auto one = make_table(1);
  // The single-symbol build takes table log 2 into max_table_log 1, one above.
  EXPECT_EQ(huffman_read_single_table(one.data(), kThreeSymbols.data(), 2), 2u);
  EXPECT_EQ(huffman_table_header(one.data()).table_log, 2);
}

// ---------------------------------------------------------------------------
// Stream decoding
// ---------------------------------------------------------------------------

// Which decoder body a case runs.
struct DecoderKind {
  // Label printed by SCOPED_TRACE.
  const char* name;
  bool double_symbol;
  // Passed to the *_impl decoders as their flag; 1 selects the BMI2 body.
  int use_bmi2;
};
// Every pairing of table type and decoder body.
constexpr std::array<DecoderKind, 4> kKinds = {{
    {"single", false, 0},
    {"single-bmi2", false, 1},
    {"double", true, 0},
    {"double-bmi2", true, 1},
}};

// The BMI2 bodies fault on a processor without BMI2, so they run only where
// it is present.
int max_use_bmi2() { return __builtin_cpu_supports("bmi2") != 0 ? 1 : 0; }

// Keeps the BMI2 kinds only where max_use_bmi2 reports support.
std::vector<DecoderKind> kinds_here() {
  std::vector<DecoderKind> kinds;
  for (const DecoderKind& kind : kKinds) {
    if (kind.use_bmi2 <= max_use_bmi2()) kinds.push_back(kind);
  }
  return kinds;
}

std::vector<std::uint32_t> build(const DecoderKind& kind, const Bytes& description) {
  // Tables are sized for the one-call table logs, and the build must consume the whole
  // description.
  auto table = make_table(kind.double_symbol ? kHuffmanDoubleOneCallTableLog : kHuffmanSingleOneCallTableLog);
  const SizeResult r = kind.double_symbol ? huffman_read_double_table(table.data(), description.data(), description.size())
                                          : huffman_read_single_table(table.data(), description.data(), description.size());
  EXPECT_EQ(r, description.size());
  return table;
}

SizeResult decode_one(const DecoderKind& kind, Bytes& dst, std::uint64_t n, const Bytes& src,
                      const std::vector<std::uint32_t>& table) {
  // Runs the chosen one-stream body on the stream bytes alone, with a table built beforehand.
  return kind.double_symbol ? huffman_decode_one_stream_double_impl(dst.data(), n, src.data(), src.size(),
                                                                    table.data(), kind.use_bmi2)
                            : huffman_decode_one_stream_single_impl(dst.data(), n, src.data(), src.size(),
                                                                    table.data(), kind.use_bmi2);
}

SizeResult decode_four(const DecoderKind& kind, Bytes& dst, std::uint64_t n, const Bytes& src,
                       const std::vector<std::uint32_t>& table) {
  return kind.double_symbol ? huffman_decode_four_streams_double_impl(dst.data(), n, src.data(), src.size(),
                                                                      table.data(), kind.use_bmi2)
                            : huffman_decode_four_streams_single_impl(dst.data(), n, src.data(), src.size(),
                                                                      table.data(), kind.use_bmi2);
}

TEST(HuffmanDecode, WorkedExampleFourStreams) {
  const Bytes expected = tenth_ones();
  // The stream part only, without the 2-byte description.
  const Bytes streams(kTenthOnesFour.begin() + 2, kTenthOnesFour.end());
  for (const DecoderKind& kind : kinds_here()) {
    SCOPED_TRACE(kind.name);
    const auto table = build(kind, kTwoSymbols);
    // The 0xEE prefill shows that each decoded byte was written.
    Bytes dst(100, 0xEE);
    EXPECT_EQ(decode_four(kind, dst, 100, streams, table), 100u);
    EXPECT_EQ(dst, expected);
  }
  using OneCall = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t);
  // These forms read the description and the streams from one buffer and build their own table;
  // huffman_decompress also picks the decoder.
  for (OneCall decoder : {OneCall{&huffman_decompress_four_streams_single}, OneCall{&huffman_decompress_four_streams_double},
                          OneCall{&huffman_decompress}}) {
    Bytes dst(100, 0xEE);
    EXPECT_EQ(decoder(dst.data(), 100, kTenthOnesFour.data(), kTenthOnesFour.size()), 100u);
    EXPECT_EQ(dst, expected);
  }
}

TEST(HuffmanDecode, WorkedExampleOneStream) {
  const Bytes expected = tenth_ones();
  const Bytes stream(kTenthOnesOne.begin() + 2, kTenthOnesOne.end());
  for (const DecoderKind& kind : kinds_here()) {
    SCOPED_TRACE(kind.name);
    const auto table = build(kind, kTwoSymbols);
    Bytes dst(100, 0xEE);
    EXPECT_EQ(decode_one(kind, dst, 100, stream, table), 100u);
    EXPECT_EQ(dst, expected);
  }
  using OneCall = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t);
  for (OneCall decoder :
       {OneCall{&huffman_decompress_one_stream_single}, OneCall{&huffman_decompress_one_stream_double}}) {
    Bytes dst(100, 0xEE);
    EXPECT_EQ(decoder(dst.data(), 100, kTenthOnesOne.data(), kTenthOnesOne.size()), 100u);
    EXPECT_EQ(dst, expected);
  }
}

TEST(HuffmanDecode, ExactEndOfStream) {
  // Symbols 0, 2, 1, 0, 0, 1, 2 in 11 bits.
  const Bytes expected = {0, 2, 1, 0, 0, 1, 2};
  // Code lengths 1 + 2 + 2 + 1 + 1 + 2 + 2 give the 11 bits.
  const Bytes stream = stream_of({kCode0, kCode2, kCode1, kCode0, kCode0, kCode1, kCode2});
  Bytes longer = stream;
  longer.insert(longer.begin(), 0x00);  // one byte more than the codes need
  const Bytes shorter = stream_of({kCode0, kCode2, kCode1, kCode0, kCode0});
  for (const DecoderKind& kind : kinds_here()) {
    SCOPED_TRACE(kind.name);
    const auto table = build(kind, kThreeSymbols);
    Bytes dst(7);
    EXPECT_EQ(decode_one(kind, dst, 7, stream, table), 7u);
    EXPECT_EQ(dst, expected);
    // The extra byte before the codes is never reached, and the decoder reports corruption instead
    // of returning 7.
    EXPECT_EQ(decode_one(kind, dst, 7, longer, table), err(kErrorCorrupted));
    EXPECT_EQ(decode_one(kind, dst, 6, stream, table), err(kErrorCorrupted));  // bits left over
    EXPECT_EQ(decode_one(kind, dst, 7, shorter, table), err(kErrorCorrupted));  // bits missing
    // An empty stream is an input-size error, not corruption.
    EXPECT_EQ(decode_one(kind, dst, 7, Bytes{}, table), err(kErrorInputSize));
    // Data ending in a zero byte is refused, like zero_ended in FramingErrors.
    EXPECT_EQ(decode_one(kind, dst, 7, Bytes{0x12, 0x00}, table), err(kErrorCorrupted));
    // Eight zero bytes give kErrorGeneric rather than kErrorCorrupted.
    EXPECT_EQ(decode_one(kind, dst, 7, Bytes(8, 0x00), table), err(kErrorGeneric));
  }
}

TEST(HuffmanDecode, EmptyStreamWithSingleSymbolTable) {
  const auto table = build(kKinds[0], kThreeSymbols);
  // The single byte 0x01 holds no codes.
  const Bytes empty = {0x01};
  Bytes dst(4, 0xEE);
  // Asking for 0 bytes from it succeeds; asking for any more is corruption.
  EXPECT_EQ(huffman_decode_one_stream_single(dst.data(), 0, empty.data(), 1, table.data()), 0u);
  EXPECT_EQ(huffman_decode_one_stream_single(dst.data(), 1, empty.data(), 1, table.data()), err(kErrorCorrupted));
  EXPECT_EQ(huffman_decode_one_stream_single(dst.data(), 3, empty.data(), 1, table.data()), err(kErrorCorrupted));
}

TEST(HuffmanDecode, EmptyStreamWithDoubleSymbolTable) {
  const Bytes empty = {0x01};
  // Two one-bit codes and lookups of 2 bits: cell 0 decodes 0, 0.
  auto two_cells = make_table(2);
  ASSERT_EQ(huffman_read_double_table(two_cells.data(), kTwoSymbols.data(), 2), 2u);
  // Cell 0 decodes symbol 0 twice from its 2 bits.
  ASSERT_EQ(double_cell(two_cells, 0).length, 2u);
  // Lookups of 1 bit: cell 0 decodes one byte.
  auto one_cell = make_table(1);
  ASSERT_EQ(huffman_read_double_table(one_cell.data(), kTwoSymbols.data(), 2), 2u);
  ASSERT_EQ(double_cell(one_cell, 0).length, 1u);
  for (const auto* table : {&two_cells, &one_cell}) {
    Bytes dst(4, 0xEE);
    EXPECT_EQ(huffman_decode_one_stream_double(dst.data(), 0, empty.data(), 1, table->data()), 0u);
    EXPECT_EQ(dst[0], 0xEE);
    // Two bytes from an empty stream are corruption with either table.
    EXPECT_EQ(huffman_decode_one_stream_double(dst.data(), 2, empty.data(), 1, table->data()), err(kErrorCorrupted));
  }
  Bytes dst(4, 0xEE);
  EXPECT_EQ(huffman_decode_one_stream_double(dst.data(), 1, empty.data(), 1, two_cells.data()), 1u);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(huffman_decode_one_stream_double(dst.data(), 1, empty.data(), 1, one_cell.data()), err(kErrorCorrupted));
}

TEST(HuffmanDecode, LastByteOfARangeGetsOnlyTheFirstSymbol) {
  // 0, 0, 0 with lookups of 2 bits: the third byte comes from a cell of
  // two symbols and its second byte must not be stored.
  auto table = make_table(2);
  ASSERT_EQ(huffman_read_double_table(table.data(), kTwoSymbols.data(), 2), 2u);
  // Three one-bit codes of value 0, each one symbol 0.
  const Bytes stream = stream_of({{0, 1}, {0, 1}, {0, 1}});
  Bytes dst(4, 0xEE);
  EXPECT_EQ(huffman_decode_one_stream_double(dst.data(), 3, stream.data(), stream.size(), table.data()), 3u);
  // The last lookup's cell holds two 0s, but only one byte is stored, so dst[3] keeps 0xEE.
  EXPECT_EQ(dst, (Bytes{0, 0, 0, 0xEE}));
}

TEST(HuffmanDecode, PublicDecodersCheckTheTableType) {
  const auto single = build(kKinds[0], kTwoSymbols);
  const auto dbl = build(kKinds[2], kTwoSymbols);
  const Bytes streams(kTenthOnesFour.begin() + 2, kTenthOnesFour.end());
  const Bytes stream(kTenthOnesOne.begin() + 2, kTenthOnesOne.end());
  Bytes dst(100, 0xEE);
  // A double table given to a single-symbol decoder, or the reverse, gives kErrorGeneric.
  EXPECT_EQ(huffman_decode_one_stream_single(dst.data(), 100, stream.data(), stream.size(), dbl.data()),
            err(kErrorGeneric));
  EXPECT_EQ(huffman_decode_four_streams_single(dst.data(), 100, streams.data(), streams.size(), dbl.data()),
            err(kErrorGeneric));
  EXPECT_EQ(huffman_decode_one_stream_double(dst.data(), 100, stream.data(), stream.size(), single.data()),
            err(kErrorGeneric));
  EXPECT_EQ(huffman_decode_four_streams_double(dst.data(), 100, streams.data(), streams.size(), single.data()),
            err(kErrorGeneric));
  // None of the mismatched calls wrote anything.
  EXPECT_EQ(dst, Bytes(100, 0xEE));
  // The dispatching decoders follow the table's type.
  for (const auto* table : {&single, &dbl}) {
    // huffman_decode_four_streams picks its body from the header's table type, so both tables
    // decode the same 100 bytes.
    EXPECT_EQ(huffman_decode_four_streams(dst.data(), 100, streams.data(), streams.size(), table->data()), 100u);
    EXPECT_EQ(dst, tenth_ones());
    // The refill makes the next call's output a fresh check.
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(huffman_decode_one_stream_with_flags(dst.data(), 100, stream.data(), stream.size(), table->data(),
                                                   max_use_bmi2()),
              100u);
    EXPECT_EQ(dst, tenth_ones());
  }
}

TEST(HuffmanDecode, EveryDecoderRefusesATableNoBuildHasFilled) {
  // A preset header, the same left by a failed build, and one marked double
  // by hand: each has table_log 0 and must be refused before the stream is
  // read (an empty one would give kErrorInputSize) or any output written.
  using Decoder = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t, const HuffmanDecodingTable*);
  // A decoder under test: its label, the call, and whether it takes the four-stream layout.
  struct Entry {
    const char* name;
    Decoder decode;
    bool four_streams;
  };
  // The *_impl bodies get flag 0 and the with_flags forms get 1. The bmi2 entry points are listed
  // without the max_use_bmi2 check used elsewhere; each must refuse the table before decoding.
  const Entry entries[] = {
      {"one single", &huffman_decode_one_stream_single, false},
      {"four single", &huffman_decode_four_streams_single, true},
      {"one double", &huffman_decode_one_stream_double, false},
      {"four double", &huffman_decode_four_streams_double, true},
      {"one", &huffman_decode_one_stream, false},
      {"four", &huffman_decode_four_streams, true},
      {"one with flags",
       [](void* d, std::uint64_t n, const void* s, std::uint64_t z, const HuffmanDecodingTable* t) {
         return huffman_decode_one_stream_with_flags(d, n, s, z, t, 1);
       },
       false},
      {"four with flags",
       [](void* d, std::uint64_t n, const void* s, std::uint64_t z, const HuffmanDecodingTable* t) {
         return huffman_decode_four_streams_with_flags(d, n, s, z, t, 1);
       },
       true},
      {"one single impl",
       [](void* d, std::uint64_t n, const void* s, std::uint64_t z, const HuffmanDecodingTable* t) {
         return huffman_decode_one_stream_single_impl(d, n, s, z, t, 0);
       },
       false},
      {"four single impl",
       [](void* d, std::uint64_t n, const void* s, std::uint64_t z, const HuffmanDecodingTable* t) {
         return huffman_decode_four_streams_single_impl(d, n, s, z, t, 0);
       },
       true},
      {"one double impl",
       [](void* d, std::uint64_t n, const void* s, std::uint64_t z, const HuffmanDecodingTable* t) {
         return huffman_decode_one_stream_double_impl(d, n, s, z, t, 0);
       },
       false},
      {"four double impl",
       [](void* d, std::uint64_t n, const void* s, std::uint64_t z, const HuffmanDecodingTable* t) {
         return huffman_decode_four_streams_double_impl(d, n, s, z, t, 0);
       },
       true},
      {"one single bmi2", &huffman_decode_one_stream_single_bmi2, false},
      {"four single bmi2", &huffman_decode_four_streams_single_bmi2, true},
      {"one double bmi2", &huffman_decode_one_stream_double_bmi2, false},
      {"four double bmi2", &huffman_decode_four_streams_double_bmi2, true},
  };
  // Sized like build()'s tables, but only the header is set.
  const auto preset_single = make_table(kHuffmanSingleOneCallTableLog);
  const auto preset_double = make_table(kHuffmanDoubleOneCallTableLog);
  auto failed_single = make_table(kHuffmanSingleOneCallTableLog);
  auto failed_double = make_table(kHuffmanDoubleOneCallTableLog);
  const Bytes rejected = {0x81, 0x31};
  // The same rejected description makes both builds fail.
  ASSERT_TRUE(entropy_is_error(huffman_read_single_table(failed_single.data(), rejected.data(), rejected.size())));
  ASSERT_TRUE(entropy_is_error(huffman_read_double_table(failed_double.data(), rejected.data(), rejected.size())));
  auto marked_double = make_table(kHuffmanDoubleOneCallTableLog);
  // Byte 1 of the header word is the table type, and only that byte is set.
  reinterpret_cast<std::uint8_t*>(marked_double.data())[1] = kHuffmanTableDouble;
  const std::vector<std::uint32_t>* tables[] = {&preset_single, &preset_double, &failed_single, &failed_double,
                                                &marked_double};

  // The stream parts of the worked examples, valid data for a two-symbol table.
  const Bytes four(kTenthOnesFour.begin() + 2, kTenthOnesFour.end());
  const Bytes one(kTenthOnesOne.begin() + 2, kTenthOnesOne.end());
  for (const Entry& entry : entries) {
    const Bytes& stream = entry.four_streams ? four : one;
    for (std::size_t k = 0; k < std::size(tables); ++k) {
      for (const std::uint64_t size : {std::uint64_t{stream.size()}, std::uint64_t{0}}) {
        Bytes dst(100, 0xEE);
        EXPECT_EQ(entry.decode(dst.data(), 100, stream.data(), size, tables[k]->data()), err(kErrorGeneric))
            << entry.name << ", table " << k << ", size " << size;
        EXPECT_EQ(dst, Bytes(100, 0xEE)) << entry.name << ", table " << k;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Four-stream framing
// ---------------------------------------------------------------------------

// n bytes of symbols 0..2 coded as four streams of their quarters.
Bytes four_stream_payload(const Bytes& symbols) {
  // The same codes as kThreeSymbols.
  const std::pair<std::uint32_t, std::uint32_t> codes[3] = {kCode0, kCode1, kCode2};
  // Streams 1 to 3 take quarter_size(n) symbols each, and stream 4 takes the rest. The min keeps
  // each range inside the input when n is small.
  const std::size_t q = quarter_size(symbols.size());
  std::array<Bytes, 4> streams;
  for (std::size_t k = 0; k < 4; ++k) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
    for (std::size_t i = k * q; i < std::min(symbols.size(), (k + 1) * q); ++i) list.push_back(codes[symbols[i]]);
    streams[k] = stream_of(list);
  }
  return four_streams_of(streams);
}

Bytes cycle_symbols(std::size_t n) {
  Bytes s(n);
  // Mixing i*7 and i/5 modulo 3 gives all three symbols in an uneven order.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>((i * 7 + i / 5) % 3);
  return s;
}

TEST(HuffmanFourStreams, RangesAroundTheInterleavedPasses) {
  // Sizes sit at and around 4, 16, 32 and 64, plus 0, 100 and 1001, so the ranges end just before,
  // at and just after those sizes.
  for (std::size_t n : {0, 3, 4, 12, 13, 15, 16, 31, 32, 33, 63, 64, 100, 1001}) {
    const Bytes symbols = cycle_symbols(n);
    const Bytes payload = four_stream_payload(symbols);
    for (const DecoderKind& kind : kinds_here()) {
      SCOPED_TRACE(testing::Message() << kind.name << " n=" << n);
      const auto table = build(kind, kThreeSymbols);
      // Two spare bytes; dst[n] must keep 0xEE.
      Bytes dst(n + 2, 0xEE);
      EXPECT_EQ(decode_four(kind, dst, n, payload, table), n);
      EXPECT_EQ(Bytes(dst.begin(), dst.begin() + n), symbols);
      EXPECT_EQ(dst[n], 0xEE);
    }
  }
}

TEST(HuffmanFourStreams, FramingErrors) {
  const Bytes symbols = cycle_symbols(40);
  const Bytes payload = four_stream_payload(symbols);
  // Nine bytes: the 6-byte jump table and 3 more.
  const Bytes nine(payload.begin(), payload.begin() + 9);
  // Sizes 1, 1, 2 use all 4 bytes after the jump table, leaving stream 4 empty.
  Bytes empty_fourth(10, 0x01);
  entropy_store_le16(empty_fourth.data(), 1);
  entropy_store_le16(empty_fourth.data() + 2, 1);
  entropy_store_le16(empty_fourth.data() + 4, 2);
  Bytes past_end = payload;
  // The third size now reaches past the end of the payload.
  entropy_store_le16(past_end.data() + 4, static_cast<std::uint16_t>(payload[4] + payload.size()));
  Bytes zero_ended = payload;
  // The final byte is set to zero.
  zero_ended.back() = 0;
  for (const DecoderKind& kind : kinds_here()) {
    SCOPED_TRACE(kind.name);
    const auto table = build(kind, kThreeSymbols);
    Bytes dst(40, 0xEE);
    EXPECT_EQ(decode_four(kind, dst, 40, nine, table), err(kErrorCorrupted));
    EXPECT_EQ(decode_four(kind, dst, 40, empty_fourth, table), err(kErrorInputSize));
    EXPECT_EQ(decode_four(kind, dst, 40, past_end, table), err(kErrorCorrupted));
    EXPECT_EQ(decode_four(kind, dst, 40, zero_ended, table), err(kErrorCorrupted));
    EXPECT_EQ(dst, Bytes(40, 0xEE));  // nothing written on framing errors
  }
}

TEST(HuffmanFourStreams, StreamRunningIntoTheNextRangeIsCorrupted) {
  // Counts 1000, 64, 32, 16, 8, 4, 2, 1 give symbol 0 the code 1 and symbol
  // 7 the code 0000001: weights 7, 6, 5, 4, 3, 2, 1, the last one implicit.
  const Bytes description = {0x86, 0x76, 0x54, 0x32, 0x10};
  // Quarters of 2000 bytes. Streams 1 to 3 hold 32000 one-bit codes each,
  // two bytes per double lookup; stream 4 holds 4000 seven-bit codes, one
  // byte per lookup. The double-symbol passes, bounded by stream 4 alone,
  // carry streams 1 to 3 far past the ends of their ranges; every stream
  // holds more codes than its range, so only the bound on stream 4 keeps the
  // single-symbol passes inside the output.
  constexpr std::uint64_t n = 8000;
  // Value 1 in 1 bit is symbol 0.
  const Bytes ones = stream_of(std::vector<std::pair<std::uint32_t, std::uint32_t>>(32000, {1, 1}));
  // Value 1 in 7 bits, 0000001, is symbol 7.
  const Bytes sevens = stream_of(std::vector<std::pair<std::uint32_t, std::uint32_t>>(4000, {1, 7}));
  // Each size must fit a 16-bit jump-table field; 32000 one-bit codes take about 4000 bytes.
  const Bytes payload = four_streams_of({ones, ones, ones, sevens});
  // The one-call forms, with their tables on the stack, into exactly n bytes.
  const Bytes full = concat(description, payload);
  using OneCall = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t);
  for (OneCall decoder :
       {OneCall{&huffman_decompress_four_streams_single}, OneCall{&huffman_decompress_four_streams_double}}) {
    // The heap buffer holds exactly n bytes, with nothing spare.
    std::vector<std::uint8_t> dst(n);
    // The one-call forms must report corruption too.
    EXPECT_EQ(decoder(dst.data(), n, full.data(), full.size()), err(kErrorCorrupted));
  }
  // Each body, with bytes after the output that must stay untouched.
  constexpr std::size_t kGuard = 64;
  for (const DecoderKind& kind : kinds_here()) {
    SCOPED_TRACE(kind.name);
    // A single or double table from the same description.
    const auto table = build(kind, description);
    Bytes dst(n + kGuard, 0xEE);
    // Each body must report corruption and leave the 64 guard bytes after dst + n as they were.
    EXPECT_EQ(decode_four(kind, dst, n, payload, table), err(kErrorCorrupted));
    EXPECT_EQ(Bytes(dst.begin() + n, dst.end()), Bytes(kGuard, 0xEE));
  }
}

TEST(HuffmanFourStreams, QuartersPastTheOutputAreRejected) {
  // For n = 1, 2, 5 a quarter would start past dst + n.
  const Bytes payload = four_stream_payload(cycle_symbols(12));
  for (std::uint64_t n : {1, 2, 5}) {
    for (const DecoderKind& kind : kinds_here()) {
      SCOPED_TRACE(testing::Message() << kind.name << " n=" << n);
      const auto table = build(kind, kThreeSymbols);
      Bytes dst(n, 0xEE);
      // Any error is accepted here, as long as dst stays unchanged.
      EXPECT_TRUE(entropy_is_error(decode_four(kind, dst, n, payload, table)));
      EXPECT_EQ(dst, Bytes(n, 0xEE));
    }
    std::vector<std::uint8_t> dst(n, 0xEE);
    // The one-call forms get the description in front of the streams.
    const Bytes full = concat(kThreeSymbols, payload);
    EXPECT_TRUE(entropy_is_error(huffman_decompress_four_streams_single(dst.data(), n, full.data(), full.size())));
    EXPECT_TRUE(entropy_is_error(huffman_decompress_four_streams_double(dst.data(), n, full.data(), full.size())));
    EXPECT_EQ(dst, Bytes(n, 0xEE));
  }
}

TEST(HuffmanFourStreams, FramingIsCheckedBeforeTheOutputSize) {
  // n = 5 cannot hold the quarters, but a payload too short for the jump
  // table and four streams is reported as such first.
  const Bytes nine = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01};
  // The third size, 9, runs past the 10-byte payload.
  const Bytes past_end = {0x01, 0x00, 0x01, 0x00, 0x09, 0x00, 0x01, 0x01, 0x01, 0x01};
  // Sizes 1, 1, 2 leave stream 4 empty.
  const Bytes empty_fourth = {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x01, 0x01, 0x01};
  for (const DecoderKind& kind : kinds_here()) {
    SCOPED_TRACE(kind.name);
    const auto table = build(kind, kTwoSymbols);
    Bytes dst(5, 0xEE);
    EXPECT_EQ(decode_four(kind, dst, 5, nine, table), err(kErrorCorrupted));
    EXPECT_EQ(decode_four(kind, dst, 5, past_end, table), err(kErrorCorrupted));
    EXPECT_EQ(decode_four(kind, dst, 5, empty_fourth, table), err(kErrorInputSize));
    EXPECT_EQ(dst, Bytes(5, 0xEE));
  }
  // Through the entry point: a 2-byte description and 2 bytes of streams.
  const Bytes payload = {0x80, 0x10, 0x01, 0x01};
  Bytes dst(5, 0xEE);
  // Four bytes: the 2-byte description and 2 stream bytes, too short even for the jump table.
  EXPECT_EQ(huffman_decompress(dst.data(), 5, payload.data(), payload.size()), err(kErrorCorrupted));
  EXPECT_EQ(dst, Bytes(5, 0xEE));
}

TEST(HuffmanFourStreams, OneCallFormsNeedStreamsAfterTheDescription) {
  Bytes dst(16, 0xEE);
  // A description alone has no streams after it. The result is kErrorInputSize, and nothing is
  // written.
  EXPECT_EQ(huffman_decompress_four_streams_single(dst.data(), 16, kThreeSymbols.data(), 2), err(kErrorInputSize));
  EXPECT_EQ(huffman_decompress_four_streams_double(dst.data(), 16, kThreeSymbols.data(), 2), err(kErrorInputSize));
  EXPECT_EQ(huffman_decompress_one_stream_single(dst.data(), 16, kThreeSymbols.data(), 2), err(kErrorInputSize));
  EXPECT_EQ(huffman_decompress_one_stream_double(dst.data(), 16, kThreeSymbols.data(), 2), err(kErrorInputSize));
  EXPECT_EQ(dst, Bytes(16, 0xEE));
}

// ---------------------------------------------------------------------------
// Decompression entry and decoder choice
// ---------------------------------------------------------------------------

TEST(HuffmanChooseDecoder, CostModelExamples) {
  struct Case {
    std::uint64_t n, size;
    std::uint32_t expected;
  };
  // A result of 1 picks the double-symbol decoder and 0 the single, as the table type in
  // CallerTableLimitsFollowTheChoice shows. The pairs pin where the choice flips: output sizes
  // 4352 against 4351 with a 1700-byte payload, and 7936 against 7935 with 992. A payload as long
  // as the output, and an empty output, give 0.
  const Case cases[] = {
      {4352, 1700, 1}, {4351, 1700, 0},                                                 // row 6 threshold
      {16384, 2000, 0}, {16384, 4096, 1}, {16384, 6000, 1}, {16384, 8192, 1}, {16384, 16383, 0},
      {65536, 30000, 1}, {65536, 54000, 1}, {65536, 60000, 0},
      {7936, 992, 1}, {7935, 992, 0},                                                   // row 2 threshold
      {1u << 20, 1u << 20, 0}, {0, 0, 0}, {1u << 30, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(huffman_choose_decoder(c.n, c.size), c.expected) << c.n << " " << c.size;
  }
}

TEST(HuffmanDecompress, Shortcuts) {
  const Bytes src = {7, 8, 9, 10};
  Bytes dst(1000, 0xEE);
  // An empty output is refused whatever the input.
  EXPECT_EQ(huffman_decompress(dst.data(), 0, src.data(), 0), err(kErrorOutputTooSmall));
  EXPECT_EQ(huffman_decompress(dst.data(), 0, src.data(), 4), err(kErrorOutputTooSmall));
  // A payload longer than the output is corruption.
  EXPECT_EQ(huffman_decompress(dst.data(), 3, src.data(), 4), err(kErrorCorrupted));
  // An empty payload with room to fill is an input-size error.
  EXPECT_EQ(huffman_decompress(dst.data(), 100, src.data(), 0), err(kErrorInputSize));
  // A payload as long as the output is copied as it is.
  EXPECT_EQ(huffman_decompress(dst.data(), 4, src.data(), 4), 4u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4), src);
  // A one-byte payload fills the whole output with that byte.
  EXPECT_EQ(huffman_decompress(dst.data(), 1000, src.data(), 1), 1000u);
  EXPECT_EQ(dst, Bytes(1000, 7));

  auto table = make_table(12);
  // The table forms keep the same shortcuts, and the one-stream form copies and fills too.
  EXPECT_EQ(huffman_decompress_with_table(table.data(), dst.data(), 0, src.data(), 0), err(kErrorOutputTooSmall));
  EXPECT_EQ(huffman_decompress_with_table(table.data(), dst.data(), 3, src.data(), 4), err(kErrorCorrupted));
  EXPECT_EQ(huffman_decompress_one_stream_with_table(table.data(), dst.data(), 3, src.data(), 3), 3u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 3), (Bytes{7, 8, 9}));
  EXPECT_EQ(huffman_decompress_one_stream_with_table(table.data(), dst.data(), 5, src.data() + 3, 1), 5u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 5), Bytes(5, 10));
}

TEST(HuffmanDecompress, CodedFormsTakeNoShortcut) {
  auto table = make_table(12);
  Bytes dst(16, 0xEE);
  // The coded forms keep the empty-output check but refuse an empty payload as corruption.
  EXPECT_EQ(huffman_decompress_coded_with_table(table.data(), dst.data(), 0, kThreeSymbols.data(), 2),
            err(kErrorOutputTooSmall));
  EXPECT_EQ(huffman_decompress_coded_with_table(table.data(), dst.data(), 16, kThreeSymbols.data(), 0),
            err(kErrorCorrupted));
  // A payload exactly n bytes long is decoded, not copied: 12 one-bit codes
  // in four one-byte streams behind a 2-byte description.
  Bytes symbols(12);
  // Symbols alternate 0 and 1, three per stream.
  for (std::size_t i = 0; i < 12; ++i) symbols[i] = static_cast<std::uint8_t>(i % 2);
  std::array<Bytes, 4> streams;
  for (std::size_t k = 0; k < 4; ++k) {
    streams[k] = stream_of({{symbols[3 * k], 1}, {symbols[3 * k + 1], 1}, {symbols[3 * k + 2], 1}});
  }
  const Bytes payload = concat(kTwoSymbols, four_streams_of(streams));
  // 2 description bytes, 6 jump-table bytes and four 1-byte streams make 12, equal to n.
  ASSERT_EQ(payload.size(), 12u);
  EXPECT_EQ(huffman_decompress_coded_with_table(table.data(), dst.data(), 12, payload.data(), 12), 12u);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 12), symbols);
  // 2048 bytes covers the 320 and 1500 bytes the two builds need.
  alignas(4) std::array<std::uint8_t, 2048> workspace;
  for (int use_bmi2 = 0; use_bmi2 <= max_use_bmi2(); ++use_bmi2) {
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(huffman_decompress_coded_with_flags(table.data(), dst.data(), 12, payload.data(), 12,
                                                  workspace.data(), workspace.size(), use_bmi2),
              12u);
    EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 12), symbols);
  }
  // The shortcut forms copy the same bytes instead.
  EXPECT_EQ(huffman_decompress_with_table(table.data(), dst.data(), 12, payload.data(), 12), 12u);
  // The shortcut copies the 12 payload bytes instead of decoding them.
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 12), payload);
}

// Weights 11, 10, ..., 1, 1 for symbols 0..11 and the implicit 12 for
// symbol 12: the longest codes have 12 bits.
const Bytes kTableLog12 = {0x8B, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x11};

TEST(HuffmanDecompress, CallerTableLimitsFollowTheChoice) {
  // Symbol 12 has the 1-bit code 1: a stream of n ones.
  auto one_bits = [](std::size_t count) {
    // Repeats symbol 12's 1-bit code 1.
    return stream_of(std::vector<std::pair<std::uint32_t, std::uint32_t>>(count, {1, 1}));
  };
  const std::uint64_t n = 400;  // single-symbol choice for payloads of this size
  // Streams 1 to 3 each hold q codes.
  const std::uint64_t q = quarter_size(n);
  // Stream 4 holds the remaining n - 3q.
  const Bytes payload = concat(kTableLog12, four_streams_of({one_bits(q), one_bits(q), one_bits(q), one_bits(n - 3 * q)}));
  ASSERT_EQ(huffman_choose_decoder(n, payload.size()), 0u);
  // max_table_log 11 holds the single-symbol table of log 12, since the single build accepts a
  // table log one above max_table_log.
  auto table = make_table(11);
  Bytes dst(n, 0xEE);
  EXPECT_EQ(huffman_decompress_with_table(table.data(), dst.data(), n, payload.data(), payload.size()), n);
  EXPECT_EQ(dst, Bytes(n, 12));
  // The chosen build set the header's type.
  EXPECT_EQ(huffman_table_header(table.data()).table_type, kHuffmanTableSingle);

  // n = 16384 with a payload of 4096 bytes picks the double-symbol build,
  // which cannot hold table log 12 in a table of max_table_log 11.
  Bytes big_payload = kTableLog12;
  // The 0x01 filler only sets the payload size for the choice; the build fails first.
  big_payload.resize(4096, 0x01);
  ASSERT_EQ(huffman_choose_decoder(16384, big_payload.size()), 1u);
  Bytes big_dst(16384);
  // Both the shortcut form and the coded form report the failed double build rather than decoding.
  EXPECT_EQ(huffman_decompress_with_table(table.data(), big_dst.data(), 16384, big_payload.data(), big_payload.size()),
            err(kErrorTableTooLarge));
  EXPECT_EQ(huffman_decompress_coded_with_table(table.data(), big_dst.data(), 16384, big_payload.data(),
                                                big_payload.size()),
            err(kErrorTableTooLarge));
}

TEST(HuffmanDecompress, CallerWorkspaceLimitsFollowTheChoice) {
  const std::uint64_t n = 100;
  // n = 100 with the 24-byte four-stream example picks the single-symbol decoder.
  ASSERT_EQ(huffman_choose_decoder(n, kTenthOnesFour.size()), 0u);
  alignas(4) std::array<std::uint8_t, 1500> workspace;
  auto table = make_table(12);
  // 320 bytes is exactly the single build's need, and 1499 is more than enough for it.
  for (std::uint64_t ws : {320, 1499}) {
    Bytes dst(n, 0xEE);
    EXPECT_EQ(huffman_decompress_coded_with_workspace(table.data(), dst.data(), n, kTenthOnesFour.data(),
                                                      kTenthOnesFour.size(), workspace.data(), ws),
              n);
    EXPECT_EQ(dst, tenth_ones());
    std::fill(dst.begin(), dst.end(), 0xEE);
    EXPECT_EQ(huffman_decompress_one_stream_with_workspace(table.data(), dst.data(), n, kTenthOnesOne.data(),
                                                           kTenthOnesOne.size(), workspace.data(), ws),
              n);
    EXPECT_EQ(dst, tenth_ones());
    // With 319 bytes the single build fails with kErrorTableTooLarge.
    EXPECT_EQ(huffman_decompress_coded_with_workspace(table.data(), dst.data(), n, kTenthOnesFour.data(),
                                                      kTenthOnesFour.size(), workspace.data(), 319),
              err(kErrorTableTooLarge));
  }
  // A double-symbol choice needs 1500 bytes.
  Bytes payload = kTwoSymbols;
  // Filler up to 4096 bytes, again only to steer the choice.
  payload.resize(4096, 0x01);
  ASSERT_EQ(huffman_choose_decoder(16384, payload.size()), 1u);
  Bytes dst(16384);
  // The double build is one byte short.
  EXPECT_EQ(huffman_decompress_coded_with_workspace(table.data(), dst.data(), 16384, payload.data(), payload.size(),
                                                    workspace.data(), 1499),
            err(kErrorTableTooLarge));
  EXPECT_EQ(huffman_decompress_one_stream_with_workspace(table.data(), dst.data(), 16384, payload.data(),
                                                         payload.size(), workspace.data(), 1499),
            err(kErrorTableTooLarge));
  // With enough workspace the build succeeds and the filler streams are
  // rejected as data.
  EXPECT_EQ(huffman_decompress_coded_with_workspace(table.data(), dst.data(), 16384, payload.data(), payload.size(),
                                                    workspace.data(), 1500),
            err(kErrorCorrupted));
  // The header shows that the double build ran, even though decoding failed.
  EXPECT_EQ(huffman_table_header(table.data()).table_type, kHuffmanTableDouble);
}

TEST(HuffmanDecompress, OneStreamSingleWithFlags) {
  // max_table_log 11, with exactly the 320 bytes the single build needs.
  auto table = make_table(11);
  alignas(4) std::array<std::uint8_t, 320> workspace;
  for (int use_bmi2 = 0; use_bmi2 <= max_use_bmi2(); ++use_bmi2) {
    Bytes dst(100, 0xEE);
    EXPECT_EQ(huffman_decompress_one_stream_single_with_flags(table.data(), dst.data(), 100, kTenthOnesOne.data(),
                                                              kTenthOnesOne.size(), workspace.data(),
                                                              workspace.size(), use_bmi2),
              100u);
    EXPECT_EQ(dst, tenth_ones());
  }
  Bytes dst(100);
  // A description with no stream after it is an input-size error.
  EXPECT_EQ(huffman_decompress_one_stream_single_with_flags(table.data(), dst.data(), 100, kTwoSymbols.data(), 2,
                                                            workspace.data(), workspace.size(), 0),
            err(kErrorInputSize));
}

// ---------------------------------------------------------------------------
// Hostile payloads
// ---------------------------------------------------------------------------

TEST(HuffmanHostile, RandomPayloadsStayInsideTheOutput) {
  // A fixed seed makes the payloads the same on every run.
  std::mt19937 rng(12345);
  using OneCall = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t);
  // The five one-call entry points, each building its own table.
  const OneCall decoders[] = {&huffman_decompress,
                              &huffman_decompress_four_streams_single,
                              &huffman_decompress_four_streams_double,
                              &huffman_decompress_one_stream_single,
                              &huffman_decompress_one_stream_double};
  for (int round = 0; round < 300; ++round) {
    // n runs from 1 to 600, and the payload is never longer than n, so the copy, fill and coded
    // paths can all be reached.
    const std::uint64_t n = 1 + rng() % 600;
    const std::uint64_t size = rng() % (n + 1);
    Bytes src(size);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    // A valid-looking description often lets the streams be read.
    if (size >= 2 && round % 2 == 0) {
      // kThreeSymbols' two description bytes.
      src[0] = 0x81;
      src[1] = 0x21;
    }
    for (OneCall decoder : decoders) {
      // Exactly n bytes on the heap, so a stray store is caught.
      std::vector<std::uint8_t> dst(n);
      const SizeResult r = decoder(dst.data(), n, src.data(), src.size());
      // Every decoder either decodes exactly n bytes or reports an error.
      EXPECT_TRUE(r == n || entropy_is_error(r));
    }
  }
}

}  // namespace
