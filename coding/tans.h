// tANS coder for byte symbols: table-log choice, count normalisation and the
// table description that opens every payload; encoding tables and the
// two-state encoder; decoding tables and the two-state decoder; and the
// one-call compressor and decompressor built on them.
//
// Tables are arrays of 32-bit words in caller storage (or from the create
// functions, the only ones that allocate). Their u16 and byte fields are
// reached through memcpy, so any 4-byte aligned word array serves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/entropy_common.h"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t kTansMinTableLog = 5;
inline constexpr std::uint32_t kTansMaxTableLog = 12;
inline constexpr std::uint32_t kTansDefaultTableLog = 11;
// Largest table log a description can state (header field 10).
inline constexpr std::uint32_t kTansAbsoluteMaxTableLog = 15;
inline constexpr std::uint32_t kTansMaxSymbolValue = 255;

// Fractions in units of 2^-20 above which a scaled probability 0..7 is
// rounded up; larger probabilities are truncated.
inline constexpr std::array<std::uint32_t, 8> kTansRoundingThresholds = {
    0, 473195, 504333, 520860, 550000, 700000, 750000, 830000};

// Internal workspace of tans_compress: a table-log-12 encoding table for 256
// symbols (10244 bytes) and 4096 bytes for the histogram and the spread.
inline constexpr std::uint64_t kTansCompressWorkspaceBytes = 14340;
// Internal spread buffer of tans_build_encoding_table: one byte per cell.
inline constexpr std::uint64_t kTansSpreadBytes = 4096;
// A decoding table for table log 12.
inline constexpr std::uint64_t kTansDecodeTableBytes = 16388;

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

inline bool tans_is_error(SizeResult result) { return entropy_is_error(result); }

// The text of an error result's code; "No error detected" for any other.
const char* tans_error_name(SizeResult result);

// ---------------------------------------------------------------------------
// Table-log choice, normalisation and table description
// ---------------------------------------------------------------------------

// IN:  max_table_log (0 = 11), size of the input (non-zero), its largest
//      symbol, reduction (2 for tANS, 1 for Huffman)
// OUT: a table log 5..12
std::uint32_t entropy_choose_table_log(std::uint32_t max_table_log, std::uint64_t size,
                                       std::uint32_t max_symbol_value, std::uint32_t reduction);

// entropy_choose_table_log with reduction 2.
std::uint32_t tans_choose_table_log(std::uint32_t max_table_log, std::uint64_t size,
                                    std::uint32_t max_symbol_value);

// Scales histogram[0..max_symbol_value] (summing to total) to counts summing
// to 2^table_log, -1 counted as 1; every present symbol keeps a cell.
// IN:  table_log 0 means 11
// OUT: the table log used; 0 when one symbol holds the whole total (counts
//      after it are then untouched); or an error
SizeResult tans_normalize_counts(std::int16_t* counts, std::uint32_t table_log, const std::uint32_t* histogram,
                                 std::uint64_t total, std::uint32_t max_symbol_value);

// Largest description for these parameters; 512 for max_symbol_value 0.
std::uint64_t tans_table_description_bound(std::uint32_t max_symbol_value, std::uint32_t table_log);

// Writes the description of counts[0..max_symbol_value] (a valid
// distribution for table_log 5..12).
// OUT: bytes written, or an error
SizeResult tans_write_table_description(std::uint8_t* dst, std::uint64_t capacity, const std::int16_t* counts,
                                        std::uint32_t max_symbol_value, std::uint32_t table_log);

// As tans_write_table_description for a table_log already checked;
// capacity_proven: the caller found tans_table_description_bound <= capacity.
SizeResult tans_write_table_description_impl(std::uint8_t* dst, std::uint64_t capacity,
                                             const std::int16_t* counts, std::uint32_t max_symbol_value,
                                             std::uint32_t table_log, bool capacity_proven);

// Reads a description from src[0..size).
// IN:  *max_symbol_value: largest symbol accepted; counts has room for
//      *max_symbol_value + 1 entries, all of which are written
// OUT: bytes consumed, *table_log, and *max_symbol_value = the last symbol
//      listed; or an error
SizeResult tans_read_table_description(std::int16_t* counts, std::uint32_t* max_symbol_value,
                                       std::uint32_t* table_log, const std::uint8_t* src, std::uint64_t size);

// ---------------------------------------------------------------------------
// Encoding tables
// ---------------------------------------------------------------------------

// Word array: u16 table_log, u16 max_symbol_value, 2^table_log u16
// next-state entries, then one TansSymbolTransform per symbol.
using TansEncodingTable = std::uint32_t;

struct TansSymbolTransform {
  std::int32_t delta_find_state;  // added to state >> nb_bits to index next_state
  std::uint32_t delta_nb_bits;    // nb_bits out = (state + delta_nb_bits) >> 16
};

// Words of an encoding table.
constexpr std::uint64_t tans_encoding_table_words(std::uint32_t table_log, std::uint32_t max_symbol_value) {
  return (table_log >= 1 ? std::uint64_t{1} << (table_log - 1) : 1) + 2 * std::uint64_t{max_symbol_value} + 3;
}

// Word index of the first symbol transform.
constexpr std::uint64_t tans_transform_word_offset(std::uint32_t table_log) {
  return 1 + (table_log >= 1 ? std::uint64_t{1} << (table_log - 1) : 1);
}

// Byte offset of the first next-state entry.
inline constexpr std::uint64_t kTansNextStateByteOffset = 4;

inline std::uint32_t tans_encoding_table_log(const TansEncodingTable* table) {
  std::uint16_t v;
  std::memcpy(&v, table, sizeof v);
  return v;
}

inline std::uint32_t tans_encoding_table_max_symbol(const TansEncodingTable* table) {
  std::uint16_t v;
  std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(table) + 2, sizeof v);
  return v;
}

// IN:  workspace of at least 2^table_log bytes (spread buffer); counts a
//      valid distribution for table_log 5..12; max_symbol_value <= 255;
//      table with room for tans_encoding_table_words words
// OUT: 0; kErrorGeneric for a table_log below 5, kErrorTableTooLarge for one
//      above 12 or when the workspace is too small (nothing written then)
SizeResult tans_build_encoding_table_with_workspace(TansEncodingTable* table, const std::int16_t* counts,
                                                    std::uint32_t max_symbol_value, std::uint32_t table_log,
                                                    std::uint8_t* workspace, std::uint64_t workspace_size);

// The same with an internal kTansSpreadBytes spread buffer.
SizeResult tans_build_encoding_table(TansEncodingTable* table, const std::int16_t* counts,
                                     std::uint32_t max_symbol_value, std::uint32_t table_log);

// Heap table of 4 * (2^(min(table_log, 15) - 1) + 2 * max_symbol_value + 3)
// bytes, or null.
TansEncodingTable* tans_create_encoding_table(std::uint32_t max_symbol_value, std::uint32_t table_log);
void tans_free_encoding_table(TansEncodingTable* table);

// Every symbol below 2^nb_bits coded in nb_bits bits (nb_bits 1..12).
// OUT: 0; kErrorGeneric for nb_bits 0
SizeResult tans_build_flat_encoding_table(TansEncodingTable* table, std::uint32_t nb_bits);

// Only `symbol` may be coded, in 0 bits; the table needs 2 * symbol + 4 words.
SizeResult tans_build_single_symbol_encoding_table(TansEncodingTable* table, std::uint32_t symbol);

// ---------------------------------------------------------------------------
// Encoder state steps (also used by the 16-bit variant)
// ---------------------------------------------------------------------------

struct TansEncoderState {
  std::uint64_t value;              // table_size .. 2 * table_size - 1
  const std::uint8_t* next_state;   // the table's u16 next-state entries
  const std::uint32_t* transforms;  // two words per symbol
  std::uint32_t table_log;
};

inline TansSymbolTransform tans_symbol_transform(const TansEncoderState& state, std::uint32_t symbol) {
  return TansSymbolTransform{static_cast<std::int32_t>(state.transforms[2 * symbol]),
                             state.transforms[2 * symbol + 1]};
}

inline std::uint64_t tans_next_state(const TansEncoderState& state, std::uint64_t index) {
  std::uint16_t v;
  std::memcpy(&v, state.next_state + 2 * index, sizeof v);
  return v;
}

// State 2^table_log, the start state of a single-state coder.
inline void tans_start_encoder_state(TansEncoderState& state, const TansEncodingTable* table) {
  state.table_log = tans_encoding_table_log(table);
  state.next_state = reinterpret_cast<const std::uint8_t*>(table) + kTansNextStateByteOffset;
  state.transforms = table + tans_transform_word_offset(state.table_log);
  state.value = std::uint64_t{1} << state.table_log;
}

// The state of a coder whose first symbol is `symbol`; writes no bits.
inline void tans_init_encoder_state(TansEncoderState& state, const TansEncodingTable* table,
                                    std::uint32_t symbol) {
  tans_start_encoder_state(state, table);
  const TansSymbolTransform t = tans_symbol_transform(state, symbol);
  const std::uint32_t nb_bits = (t.delta_nb_bits + (1u << 15)) >> 16;
  const std::uint32_t value = ((nb_bits << 16) - t.delta_nb_bits) >> nb_bits;
  state.value = tans_next_state(state, static_cast<std::uint32_t>(static_cast<std::int32_t>(value) +
                                                                  t.delta_find_state));
}

// Appends the state's low bits for `symbol` and moves to the next state.
// At most table_log bits are appended; the caller flushes.
inline void tans_encode_symbol(BitWriter& writer, TansEncoderState& state, std::uint32_t symbol) {
  const TansSymbolTransform t = tans_symbol_transform(state, symbol);
  const std::uint32_t nb_bits = static_cast<std::uint32_t>((state.value + t.delta_nb_bits) >> 16);
  bit_writer_add_bits(writer, state.value, nb_bits);
  state.value = tans_next_state(
      state, static_cast<std::uint64_t>(static_cast<std::int64_t>(state.value >> nb_bits) + t.delta_find_state));
}

// Appends the state's low table_log bits.
inline void tans_flush_encoder_state(BitWriter& writer, const TansEncoderState& state) {
  bit_writer_add_bits(writer, state.value, state.table_log);
}

// ---------------------------------------------------------------------------
// Encoding and compression
// ---------------------------------------------------------------------------

// Codes src[0..n) (symbols the table can code) with two interleaved states.
// OUT: bit-stream bytes written, or 0 when n <= 2, capacity <= 8 or the
//      stream did not fit
SizeResult tans_encode_with_table(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                  std::uint64_t n, const TansEncodingTable* table);

// unchecked: the caller has proven the stream cannot pass dst + capacity - 8,
// so the coding loop neither tests nor clamps the cursor.
SizeResult tans_encode_with_table_impl(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                       std::uint64_t n, const TansEncodingTable* table, bool unchecked);

// A capacity with which tans_compress never fails for lack of room.
constexpr std::uint64_t tans_compress_bound(std::uint64_t n) { return n + (n >> 7) + 524; }

// OUT: payload size >= 2, kResultIncompressible, kResultAllEqual (nothing
//      written), or an error. max_symbol_value 0 means 255, table_log 0
//      means 11; workspace 4-byte aligned.
SizeResult tans_compress_with_workspace(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                        std::uint64_t n, std::uint32_t max_symbol_value, std::uint32_t table_log,
                                        void* workspace, std::uint64_t workspace_size);

SizeResult tans_compress_with_params(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                     std::uint64_t n, std::uint32_t max_symbol_value, std::uint32_t table_log);

SizeResult tans_compress(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src, std::uint64_t n);

// ---------------------------------------------------------------------------
// Decoding tables
// ---------------------------------------------------------------------------

// Word array: u16 table_log, u16 fast_decode, then 2^table_log cells.
using TansDecodingTable = std::uint32_t;

struct TansDecodeCell {
  std::uint16_t new_state_base;
  std::uint8_t symbol;
  std::uint8_t nb_bits;
};
static_assert(sizeof(TansDecodeCell) == 4);

constexpr std::uint64_t tans_decoding_table_words(std::uint32_t table_log) {
  return 1 + (std::uint64_t{1} << table_log);
}

inline TansDecodeCell tans_decode_cell(const TansDecodingTable* table, std::uint64_t state) {
  TansDecodeCell cell;
  std::memcpy(&cell, table + 1 + state, sizeof cell);
  return cell;
}

inline std::uint32_t tans_decoding_table_log(const TansDecodingTable* table) {
  return tans_encoding_table_log(table);
}

// The header's u16 fast_decode (bytes 2-3): 1 when every cell reads at
// least one bit.
inline std::uint32_t tans_decoding_table_fast(const TansDecodingTable* table) {
  std::uint16_t v;
  std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(table) + 2, sizeof v);
  return v;
}

// Heap table of 4 + 4 * 2^min(table_log, 15) bytes, or null.
TansDecodingTable* tans_create_decoding_table(std::uint32_t table_log);
void tans_free_decoding_table(TansDecodingTable* table);

// IN:  counts[0..max_symbol_value] a valid distribution for table_log 5..12;
//      table with room for tans_decoding_table_words words
// OUT: 0; kErrorMaxSymbolTooLarge, kErrorTableTooLarge, or kErrorGeneric
//      for counts that do not fill the table exactly
SizeResult tans_build_decoding_table(TansDecodingTable* table, const std::int16_t* counts,
                                     std::uint32_t max_symbol_value, std::uint32_t table_log);

SizeResult tans_build_single_symbol_decoding_table(TansDecodingTable* table, std::uint8_t symbol);

// OUT: 0; kErrorGeneric for nb_bits 0
SizeResult tans_build_flat_decoding_table(TansDecodingTable* table, std::uint32_t nb_bits);

// ---------------------------------------------------------------------------
// Decoder state steps
// ---------------------------------------------------------------------------

// Reads a start state of table_log bits, then reloads.
inline BitReaderStatus tans_init_decoder_state(std::uint64_t& state, BitReader& reader, std::uint32_t table_log) {
  state = bit_reader_read_bits(reader, table_log);
  return bit_reader_reload(reader);
}

// Emits the symbol of the state's cell and moves to the next state; with
// kFast every cell must read at least one bit (cells read at most 31).
// The path from one state to the next limits the decoder's speed, so the
// bit count is loaded on its own rather than unpacked from the cell word,
// and the slow form computes its mask instead of looking it up; the values
// are those of bit_reader_read_bits_fast and bit_reader_read_bits.
template <bool kFast>
inline std::uint8_t tans_decode_symbol(std::uint64_t& state, BitReader& reader, const TansDecodingTable* table) {
  const auto* cell = reinterpret_cast<const std::uint8_t*>(table + 1 + state);
  const std::uint32_t nb_bits = cell[offsetof(TansDecodeCell, nb_bits)];
  const std::uint8_t symbol = cell[offsetof(TansDecodeCell, symbol)];
  std::uint16_t base;
  std::memcpy(&base, cell + offsetof(TansDecodeCell, new_state_base), sizeof base);
  std::uint64_t low;
  if constexpr (kFast) {
    low = bit_reader_read_bits_fast(reader, nb_bits);
  } else {
    low = (reader.container >> ((64 - reader.bits_consumed - nb_bits) & 63)) & ((std::uint64_t{1} << nb_bits) - 1);
    bit_reader_skip_bits(reader, nb_bits);
  }
  state = base + low;
  return symbol;
}

// ---------------------------------------------------------------------------
// Decoding and decompression
// ---------------------------------------------------------------------------

// Decodes a two-state bit stream until it is used up.
// OUT: bytes decoded (at most capacity), or an error
SizeResult tans_decode_with_table(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                  std::uint64_t size, const TansDecodingTable* table);

// Reads the description, builds the table into table_space (room for
// 1 + 2^max_table_log words) and decodes the rest of src.
SizeResult tans_decompress_with_workspace(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                          std::uint64_t size, TansDecodingTable* table_space,
                                          std::uint32_t max_table_log);

SizeResult tans_decompress(std::uint8_t* dst, std::uint64_t capacity, const std::uint8_t* src, std::uint64_t size);
