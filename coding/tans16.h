// tANS coder for 16-bit symbols 0..1024: the byte coder's table description,
// table-log choice and normalisation, with wider encoding-table builds, its
// own decoding cells and a single coder state. The stream starts from the
// fixed state 2^table_log and a valid stream ends, used up exactly, back in
// decoder state 0, so no symbol count is stored.
//
// Payload: the table description, then one bit stream holding, in write
// order, the bits of src[n-1] down to src[0], the state's low table_log bits
// and the end mark.
#pragma once

#include <cstdint>
#include <cstring>

#include "coding/entropy_common.h"
#include "coding/tans.h"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t kTans16MaxSymbolValue = 1024;
inline constexpr std::uint32_t kTans16DefaultTableLog = 12;
// Largest table log accepted as a parameter; the one-call compressor still
// chooses at most kTansMaxTableLog.
inline constexpr std::uint32_t kTans16MaxTableLog = 13;
// Spread workspace of the encoding build: one u16 per cell for table log 13.
inline constexpr std::uint64_t kTans16SpreadBytes = 16384;
// A decoding table for table log 13: one header word and 8192 cells.
inline constexpr std::uint64_t kTans16DecodeTableBytes = 32772;

// ---------------------------------------------------------------------------
// Decoding table
// ---------------------------------------------------------------------------

// Word array: u16 table_log, u16 unused, then 2^table_log cells of one word.
using Tans16DecodingTable = std::uint32_t;

// symbol_and_nb_bits: the symbol in the high 12 bits, nb_bits (0..13) in the
// low 4 bits.
struct Tans16DecodeCell {
  std::uint16_t new_state_base;
  std::uint16_t symbol_and_nb_bits;
};
static_assert(sizeof(Tans16DecodeCell) == 4);

inline constexpr std::uint32_t kTans16CellSymbolShift = 4;
inline constexpr std::uint32_t kTans16CellNbBitsMask = 15;

// The state of one decoding: a cell index and the table's first cell.
struct Tans16DecoderState {
  std::uint64_t state;
  const std::uint32_t* cells;
};

// ---------------------------------------------------------------------------
// Table builders
// ---------------------------------------------------------------------------

// Builds an encoding table in the byte coder's layout (TansEncodingTable),
// for symbols up to 1024.
// IN:  counts[0..max_symbol_value] a valid distribution for table_log 5..13,
//      max_symbol_value <= 1024 (not checked); table with room for
//      tans_encoding_table_words(table_log, max_symbol_value) words;
//      workspace of workspace_size bytes
// OUT: 0, or kErrorTableTooLarge (nothing written) when workspace_size is
//      below 2 * 2^table_log or table_log is 32 or more
SizeResult tans16_build_encoding_table_with_workspace(TansEncodingTable* table, const std::int16_t* counts,
                                                      std::uint32_t max_symbol_value, std::uint32_t table_log,
                                                      std::uint16_t* workspace, std::uint64_t workspace_size);

// The same with an internal spread workspace of kTans16SpreadBytes.
SizeResult tans16_build_encoding_table(TansEncodingTable* table, const std::int16_t* counts,
                                       std::uint32_t max_symbol_value, std::uint32_t table_log);

// Heap table of 4 + 4 * 2^min(table_log, 15) bytes, or null.
Tans16DecodingTable* tans16_create_decoding_table(std::uint32_t table_log);
void tans16_free_decoding_table(Tans16DecodingTable* table);

// IN:  counts[0..max_symbol_value]; table with room for 1 + 2^table_log
//      words
// OUT: 0; kErrorMaxSymbolTooLarge above 1024, kErrorTableTooLarge above
//      table log 13, or kErrorGeneric below table log 5 or for counts that
//      do not fill the table exactly; nothing is written on an error
SizeResult tans16_build_decoding_table(Tans16DecodingTable* table, const std::int16_t* counts,
                                       std::uint32_t max_symbol_value, std::uint32_t table_log);

// ---------------------------------------------------------------------------
// Counting, encoding and compression
// ---------------------------------------------------------------------------

// Counts src[0..n) into counts[0..*max_symbol_value].
// OUT: the largest count, *max_symbol_value lowered to the largest symbol
//      present (0 for n = 0); kErrorMaxSymbolTooSmall at the first symbol
//      above *max_symbol_value (counts then hold the symbols before it)
SizeResult tans16_count_symbols(std::uint32_t* counts, std::uint32_t* max_symbol_value, const std::uint16_t* src,
                                std::uint64_t n);

// Codes src[0..n) (symbols the table can code) from the state 2^table_log.
// OUT: bit-stream bytes written, or 0 when capacity <= 8 or the stream did
//      not fit
SizeResult tans16_encode_with_table(std::uint8_t* dst, std::uint64_t capacity, const std::uint16_t* src,
                                    std::uint64_t n, const TansEncodingTable* table);

// IN:  max_symbol_value 0 means 1024, table_log 0 means 12
// OUT: payload size; kResultIncompressible for n = 0, a stream that did not
//      fit or a payload of 2 * (n - 1) bytes or more; kResultAllEqual for
//      n = 1 or one repeated symbol (nothing written); or an error
SizeResult tans16_compress(std::uint8_t* dst, std::uint64_t capacity, const std::uint16_t* src, std::uint64_t n,
                           std::uint32_t max_symbol_value, std::uint32_t table_log);

// ---------------------------------------------------------------------------
// Decoding and decompression
// ---------------------------------------------------------------------------

// Emits the symbol of the state's cell and moves to the next state. A cell
// may read no bits, hence the masked read.
inline std::uint32_t tans16_decode_symbol(Tans16DecoderState* state, BitReader* reader) {
  Tans16DecodeCell cell;
  std::memcpy(&cell, state->cells + state->state, sizeof cell);
  const std::uint32_t nb_bits = cell.symbol_and_nb_bits & kTans16CellNbBitsMask;
  state->state = cell.new_state_base + bit_reader_read_bits(*reader, nb_bits);
  return static_cast<std::uint32_t>(cell.symbol_and_nb_bits) >> kTans16CellSymbolShift;
}

// Decodes a single-state stream of src[0..size) into dst[0..capacity).
// OUT: symbols decoded; bit_reader_init's errors; kErrorCorrupted when the
//      stream is not used up exactly in state 0 within capacity symbols
SizeResult tans16_decode_with_table(std::uint16_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                    std::uint64_t size, const Tans16DecodingTable* table);

// Reads the description, builds the table and decodes the rest of src.
// OUT: symbols decoded, or an error (kErrorInputSize for size < 2)
SizeResult tans16_decompress(std::uint16_t* dst, std::uint64_t capacity, const std::uint8_t* src, std::uint64_t size);
