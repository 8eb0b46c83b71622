// Huffman coder, decoding side: decoding tables built from a weight
// description (single-symbol cells, or double-symbol cells that yield two
// bytes per lookup), one- and four-stream decoders over both, and the
// decompression entry that picks the faster decoder for a payload.
//
// No global mutable state, no allocation: tables and workspaces are the
// caller's memory or fixed-size automatic storage of the one-call forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/entropy_common.h"
#include "coding/huffman.h"

// ---------------------------------------------------------------------------
// Decoding tables
// ---------------------------------------------------------------------------

// A decoding table is caller memory of (1 + 2^max_table_log) words: the
// header word, then the cell area of 2^(max_table_log + 2) bytes. Functions
// take a pointer to its first word.
using HuffmanDecodingTable = std::uint32_t;

// The four bytes of the first table word.
struct HuffmanTableHeader {
  std::uint8_t max_table_log;  // set by the owner; no build changes it
  std::uint8_t table_type;     // kHuffmanTableSingle or kHuffmanTableDouble
  std::uint8_t table_log;      // bits every lookup takes
  std::uint8_t reserved;       // kept as the owner set it
};
static_assert(sizeof(HuffmanTableHeader) == 4);

inline constexpr std::uint8_t kHuffmanTableSingle = 0;
inline constexpr std::uint8_t kHuffmanTableDouble = 1;

// The cells as stored. The decoders read them as little-endian words:
// symbol | nb_bits << 8, and sequence | nb_bits << 16 | length << 24.
struct HuffmanSingleCell {
  std::uint8_t symbol;   // the decoded byte
  std::uint8_t nb_bits;  // its code length, 1..table_log
};
struct HuffmanDoubleCell {
  std::uint16_t sequence;  // little-endian: the first byte, then the second or 0
  std::uint8_t nb_bits;    // bits consumed: one code length, or the sum of two
  std::uint8_t length;     // bytes decoded, 1 or 2
};
inline constexpr std::uint64_t kHuffmanSingleCellBytes = sizeof(HuffmanSingleCell);
inline constexpr std::uint64_t kHuffmanDoubleCellBytes = sizeof(HuffmanDoubleCell);
static_assert(kHuffmanSingleCellBytes == 2 && kHuffmanDoubleCellBytes == 4);

// Smallest workspaces of the two builds, and the workspace of every
// one-call form (enough for either build).
inline constexpr std::uint64_t kHuffmanSingleWorkspaceMin = 320;
inline constexpr std::uint64_t kHuffmanDoubleWorkspaceMin = 1500;
inline constexpr std::uint64_t kHuffmanDecodeWorkspaceBytes = 2048;

// Tables of the one-call forms: max_table_log 11 for single-symbol cells
// (table logs up to 12 fit, one more than max_table_log), 12 for
// double-symbol cells.
inline constexpr std::uint32_t kHuffmanSingleOneCallTableLog = 11;
inline constexpr std::uint32_t kHuffmanDoubleOneCallTableLog = kHuffmanMaxTableLog;
inline constexpr std::uint64_t kHuffmanSingleTableBytes = 4 * (1 + (std::uint64_t{1} << kHuffmanSingleOneCallTableLog));
inline constexpr std::uint64_t kHuffmanDoubleTableBytes = 4 * (1 + (std::uint64_t{1} << kHuffmanDoubleOneCallTableLog));
static_assert(kHuffmanSingleTableBytes == 8196);
static_assert(kHuffmanDoubleTableBytes == 16388);

// Words of a table with the given max_table_log.
constexpr std::uint64_t huffman_decoding_table_words(std::uint32_t max_table_log) {
  return 1 + (std::uint64_t{1} << max_table_log);
}

// The header word a table owner presets: max_table_log in bytes 0 and 3,
// zero in bytes 1 and 2 (0x0B00000B for 11). The value reads the same in
// either byte order.
constexpr std::uint32_t huffman_table_header_word(std::uint32_t max_table_log) {
  return (max_table_log << 24) + max_table_log;
}

inline HuffmanTableHeader huffman_table_header(const HuffmanDecodingTable* table) {
  HuffmanTableHeader header;
  std::memcpy(&header, table, sizeof header);
  return header;
}

inline void huffman_set_table_header(HuffmanDecodingTable* table, const HuffmanTableHeader& header) {
  std::memcpy(table, &header, sizeof header);
}

// Scratch memory of the double-symbol build, kHuffmanDoubleWorkspaceMin
// bytes, 4-byte aligned.
inline constexpr std::uint32_t kHuffmanCellStartRows = 12;
inline constexpr std::uint32_t kHuffmanWeightSlots = kHuffmanMaxTableLog + 1;
struct HuffmanDoubleWorkspace {
  // Row 0, entry w: first cell of the codes of weight w; row c: the same
  // inside the block of cells that follows a first code of c bits.
  std::uint32_t cell_start[kHuffmanCellStartRows][kHuffmanWeightSlots];
  std::uint32_t weight_counts[kHuffmanWeightSlots];
  std::uint32_t weight_first[kHuffmanWeightSlots + 1];
  // (symbol, weight) pairs sorted by weight, then symbol; weight 0 last.
  std::uint8_t sorted_symbols[kHuffmanAlphabetSize][2];
  std::uint8_t weights[kHuffmanAlphabetSize];
};
static_assert(sizeof(HuffmanDoubleWorkspace) == kHuffmanDoubleWorkspaceMin);

// ---------------------------------------------------------------------------
// Single-symbol tables and decoders
// ---------------------------------------------------------------------------

// Builds a single-symbol table from the weight description at src. The
// header's max_table_log must be set; table logs up to max_table_log + 1 fit.
// IN:  workspace of at least kHuffmanSingleWorkspaceMin bytes, 4-byte aligned
// OUT: bytes of src taken by the description, or an error (the table is
//      untouched on every error)
SizeResult huffman_read_single_table_with_workspace(HuffmanDecodingTable* table, const void* src,
                                                    std::uint64_t size, void* workspace,
                                                    std::uint64_t workspace_size);
SizeResult huffman_read_single_table(HuffmanDecodingTable* table, const void* src, std::uint64_t size);

// Decoders over a built single-symbol table. OUT: n, or an error. Every
// decoder of either kind refuses a table no build has filled (table_log 0)
// with kErrorGeneric before it reads the stream or writes any output.
SizeResult huffman_decode_one_stream_single_impl(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                 const HuffmanDecodingTable* table, int use_bmi2);
SizeResult huffman_decode_four_streams_single_impl(void* dst, std::uint64_t n, const void* src,
                                                   std::uint64_t size, const HuffmanDecodingTable* table,
                                                   int use_bmi2);
// The same bodies built for processors with BMI2.
SizeResult huffman_decode_one_stream_single_bmi2(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                 const HuffmanDecodingTable* table);
SizeResult huffman_decode_four_streams_single_bmi2(void* dst, std::uint64_t n, const void* src,
                                                   std::uint64_t size, const HuffmanDecodingTable* table);

// table_type other than single gives kErrorGeneric.
SizeResult huffman_decode_one_stream_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                            const HuffmanDecodingTable* table);
SizeResult huffman_decode_four_streams_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                              const HuffmanDecodingTable* table);

// Build into the caller's table, then decode the bytes after the weight
// description.
SizeResult huffman_decompress_one_stream_single_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                               std::uint64_t n, const void* src,
                                                               std::uint64_t size, void* workspace,
                                                               std::uint64_t workspace_size);
SizeResult huffman_decompress_one_stream_single_with_table(HuffmanDecodingTable* table, void* dst,
                                                           std::uint64_t n, const void* src, std::uint64_t size);
SizeResult huffman_decompress_one_stream_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size);
SizeResult huffman_decompress_four_streams_single_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                                 std::uint64_t n, const void* src,
                                                                 std::uint64_t size, void* workspace,
                                                                 std::uint64_t workspace_size);
SizeResult huffman_decompress_four_streams_single_with_table(HuffmanDecodingTable* table, void* dst,
                                                             std::uint64_t n, const void* src, std::uint64_t size);
SizeResult huffman_decompress_four_streams_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size);

// ---------------------------------------------------------------------------
// Double-symbol tables and decoders
// ---------------------------------------------------------------------------

// Builds a double-symbol table from the weight description at src. Every
// lookup takes the header's max_table_log bits (at most 12); table logs up
// to max_table_log fit.
// IN:  workspace of at least kHuffmanDoubleWorkspaceMin bytes, 4-byte aligned
// OUT: bytes of src taken by the description, or an error (the table is
//      untouched on every error)
SizeResult huffman_read_double_table_with_workspace(HuffmanDecodingTable* table, const void* src,
                                                    std::uint64_t size, void* workspace,
                                                    std::uint64_t workspace_size);
SizeResult huffman_read_double_table(HuffmanDecodingTable* table, const void* src, std::uint64_t size);

SizeResult huffman_decode_one_stream_double_impl(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                 const HuffmanDecodingTable* table, int use_bmi2);
SizeResult huffman_decode_four_streams_double_impl(void* dst, std::uint64_t n, const void* src,
                                                   std::uint64_t size, const HuffmanDecodingTable* table,
                                                   int use_bmi2);
SizeResult huffman_decode_one_stream_double_bmi2(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                 const HuffmanDecodingTable* table);
SizeResult huffman_decode_four_streams_double_bmi2(void* dst, std::uint64_t n, const void* src,
                                                   std::uint64_t size, const HuffmanDecodingTable* table);

// table_type other than double gives kErrorGeneric.
SizeResult huffman_decode_one_stream_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                            const HuffmanDecodingTable* table);
SizeResult huffman_decode_four_streams_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                              const HuffmanDecodingTable* table);

SizeResult huffman_decompress_one_stream_double_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                               std::uint64_t n, const void* src,
                                                               std::uint64_t size, void* workspace,
                                                               std::uint64_t workspace_size);
SizeResult huffman_decompress_one_stream_double_with_table(HuffmanDecodingTable* table, void* dst,
                                                           std::uint64_t n, const void* src, std::uint64_t size);
SizeResult huffman_decompress_one_stream_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size);
SizeResult huffman_decompress_four_streams_double_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                                 std::uint64_t n, const void* src,
                                                                 std::uint64_t size, void* workspace,
                                                                 std::uint64_t workspace_size);
SizeResult huffman_decompress_four_streams_double_with_table(HuffmanDecodingTable* table, void* dst,
                                                             std::uint64_t n, const void* src, std::uint64_t size);
SizeResult huffman_decompress_four_streams_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size);

// ---------------------------------------------------------------------------
// Decompression entry and decoder choice
// ---------------------------------------------------------------------------

// Cost model of one decoder: base + per_256 * (n / 256).
struct HuffmanDecoderCost {
  std::uint32_t base;
  std::uint32_t per_256;
};

inline constexpr std::uint32_t kHuffmanDecoderTimingRows = 16;

// Indexed by the quantised ratio 16 * size / n; entry 0 single-symbol,
// entry 1 double-symbol.
inline constexpr std::array<std::array<HuffmanDecoderCost, 2>, kHuffmanDecoderTimingRows> kHuffmanDecoderTiming = {{
    {{{0, 0}, {1, 1}}},
    {{{0, 0}, {1, 1}}},
    {{{38, 130}, {1313, 74}}},
    {{{448, 128}, {1353, 74}}},
    {{{556, 128}, {1353, 74}}},
    {{{714, 128}, {1418, 74}}},
    {{{883, 128}, {1437, 74}}},
    {{{897, 128}, {1515, 75}}},
    {{{926, 128}, {1613, 75}}},
    {{{947, 128}, {1729, 77}}},
    {{{1107, 128}, {2083, 81}}},
    {{{1177, 128}, {2379, 87}}},
    {{{1242, 128}, {2415, 93}}},
    {{{1349, 128}, {2644, 106}}},
    {{{1455, 128}, {2422, 124}}},
    {{{722, 128}, {1891, 145}}},
}};

using HuffmanDecompressFunction = SizeResult (*)(void* dst, std::uint64_t n, const void* src, std::uint64_t size);

// Indexed by huffman_choose_decoder.
inline constexpr std::array<HuffmanDecompressFunction, 2> kHuffmanDecoders = {
    &huffman_decompress_four_streams_single,
    &huffman_decompress_four_streams_double,
};

// Decodes a payload of huffman_compress: size = n is the raw bytes, size 1
// the one repeated byte, anything smaller a four-stream payload.
// OUT: n, or an error
SizeResult huffman_decompress(void* dst, std::uint64_t n, const void* src, std::uint64_t size);

// OUT: 0 for the single-symbol decoder, 1 for the double-symbol decoder
std::uint32_t huffman_choose_decoder(std::uint64_t n, std::uint64_t size);

// Decoding with a built table of either kind, chosen by its table_type.
SizeResult huffman_decode_one_stream(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                     const HuffmanDecodingTable* table);
SizeResult huffman_decode_four_streams(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                       const HuffmanDecodingTable* table);
SizeResult huffman_decode_one_stream_with_flags(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                const HuffmanDecodingTable* table, int use_bmi2);
SizeResult huffman_decode_four_streams_with_flags(void* dst, std::uint64_t n, const void* src,
                                                  std::uint64_t size, const HuffmanDecodingTable* table,
                                                  int use_bmi2);

// As huffman_decompress, building the chosen kind into the caller's table
// (its max_table_log set; room for (1 + 2^max_table_log) words).
SizeResult huffman_decompress_with_table(HuffmanDecodingTable* table, void* dst, std::uint64_t n, const void* src,
                                         std::uint64_t size);
SizeResult huffman_decompress_one_stream_with_workspace(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                                        const void* src, std::uint64_t size, void* workspace,
                                                        std::uint64_t workspace_size);
SizeResult huffman_decompress_one_stream_with_table(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                                    const void* src, std::uint64_t size);

// Always a coded four-stream payload: no raw or repeated-byte shortcuts.
SizeResult huffman_decompress_coded_with_workspace(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                                   const void* src, std::uint64_t size, void* workspace,
                                                   std::uint64_t workspace_size);
SizeResult huffman_decompress_coded_with_table(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                               const void* src, std::uint64_t size);
SizeResult huffman_decompress_coded_with_flags(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                               const void* src, std::uint64_t size, void* workspace,
                                               std::uint64_t workspace_size, int use_bmi2);

// Single-symbol build and one-stream decoding, no shortcuts, no choice.
SizeResult huffman_decompress_one_stream_single_with_flags(HuffmanDecodingTable* table, void* dst,
                                                           std::uint64_t n, const void* src, std::uint64_t size,
                                                           void* workspace, std::uint64_t workspace_size,
                                                           int use_bmi2);
