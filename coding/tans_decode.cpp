// tANS decoding side: decoding tables with the encoder's cell spread, the
// two-state decoder that runs backwards from the end mark, and the one-call
// decompressor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coding/tans.h"
#include "coding/tans_internal.h"

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i16 = std::int16_t;
using i32 = std::int32_t;

// Symbols decoded per bulk round: four cells read at most 48 bits, and a
// reload that returns kReadMore leaves at least 57.
constexpr u64 kBulkSymbols = 4;

void store_cell(TansDecodingTable* table, u64 index, TansDecodeCell cell) {
  std::memcpy(table + 1 + index, &cell, sizeof cell);
}

// Only the symbol byte is set during the spread; the final pass fills the rest.
void store_cell_symbol(TansDecodingTable* table, u64 index, u8 symbol) {
  std::memcpy(reinterpret_cast<u8*>(table + 1 + index) + offsetof(TansDecodeCell, symbol), &symbol, 1);
}

u8 cell_symbol(const TansDecodingTable* table, u64 index) {
  u8 symbol;
  std::memcpy(&symbol, reinterpret_cast<const u8*>(table + 1 + index) + offsetof(TansDecodeCell, symbol), 1);
  return symbol;
}

// IN:  reader started on the bit stream, table built for it
// OUT: bytes decoded, or kErrorOutputTooSmall
template <bool kFast>
SizeResult decode_two_states(u8* dst, u64 capacity, BitReader& reader, const TansDecodingTable* table) {
  const u32 table_log = tans_decoding_table_log(table);
  // State 1 is the encoder's even-position state, flushed last.
  u64 state1;
  u64 state2;
  tans_init_decoder_state(state1, reader, table_log);
  tans_init_decoder_state(state2, reader, table_log);

  u64 pos = 0;
  while (bit_reader_reload(reader) == kReadMore && pos + kBulkSymbols <= capacity) {
    dst[pos + 0] = tans_decode_symbol<kFast>(state1, reader, table);
    dst[pos + 1] = tans_decode_symbol<kFast>(state2, reader, table);
    dst[pos + 2] = tans_decode_symbol<kFast>(state1, reader, table);
    dst[pos + 3] = tans_decode_symbol<kFast>(state2, reader, table);
    pos += kBulkSymbols;
  }

  // The read after the second-to-last symbol runs past the stream's first
  // bit; the last symbol is then the other state's, read without bits.
  // Every round writes a byte, so the loop ends by the capacity at latest.
  for (;;) {
    if (pos + 2 > capacity) return entropy_error_result(kErrorOutputTooSmall);
    dst[pos++] = tans_decode_symbol<kFast>(state1, reader, table);
    if (bit_reader_reload(reader) == kReadOverrun) {
      dst[pos++] = cell_symbol(table, state2);
      return pos;
    }
    if (pos + 2 > capacity) return entropy_error_result(kErrorOutputTooSmall);
    dst[pos++] = tans_decode_symbol<kFast>(state2, reader, table);
    if (bit_reader_reload(reader) == kReadOverrun) {
      dst[pos++] = cell_symbol(table, state1);
      return pos;
    }
  }
}

}  // namespace

TansDecodingTable* tans_create_decoding_table(u32 table_log) {
  if (table_log > kTansAbsoluteMaxTableLog) table_log = kTansAbsoluteMaxTableLog;
  return static_cast<TansDecodingTable*>(std::malloc(tans_decoding_table_words(table_log) * sizeof(u32)));
}

void tans_free_decoding_table(TansDecodingTable* table) { std::free(table); }

SizeResult tans_build_decoding_table(TansDecodingTable* table, const i16* counts, u32 max_symbol_value,
                                     u32 table_log) {
  if (max_symbol_value > kTansMaxSymbolValue) return entropy_error_result(kErrorMaxSymbolTooLarge);
  if (table_log > kTansMaxTableLog) return entropy_error_result(kErrorTableTooLarge);
  // The spread step covers every cell only from table log 5 on.
  if (table_log < kTansMinTableLog) return entropy_error_result(kErrorGeneric);

  const u32 table_size = u32{1} << table_log;
  const i32 large_limit = static_cast<i32>(table_size >> 1);

  // Counts that do not fill the table exactly would index outside it, so
  // they are refused before anything is written.
  i32 sum = 0;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    const i32 c = counts[s];
    if (c < -1) return entropy_error_result(kErrorGeneric);
    sum += c == -1 ? 1 : c;
  }
  if (sum != static_cast<i32>(table_size)) return entropy_error_result(kErrorGeneric);

  u16 next[kTansMaxSymbolValue + 1];
  u32 high = table_size - 1;
  u16 fast_decode = 1;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    const i32 c = counts[s];
    if (c == -1) {
      store_cell_symbol(table, high, static_cast<u8>(s));
      --high;
      next[s] = 1;
    } else {
      next[s] = static_cast<u16>(c);
      if (c >= large_limit) fast_decode = 0;
    }
  }
  tans_set_table_header(table, table_log, fast_decode);

  const u32 step = (table_size >> 1) + (table_size >> 3) + 3;
  const u32 mask = table_size - 1;
  u32 position = 0;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    for (i32 i = 0; i < counts[s]; ++i) {
      store_cell_symbol(table, position, static_cast<u8>(s));
      do {
        position = (position + step) & mask;
      } while (position > high);
    }
  }
  if (position != 0) return entropy_error_result(kErrorGeneric);

  for (u32 u = 0; u < table_size; ++u) {
    const u8 s = cell_symbol(table, u);
    const u32 x = next[s]++;
    const u32 nb_bits = table_log - highest_bit(x);
    TansDecodeCell cell;
    cell.new_state_base = static_cast<u16>((x << nb_bits) - table_size);
    cell.symbol = s;
    cell.nb_bits = static_cast<u8>(nb_bits);
    store_cell(table, u, cell);
  }
  return 0;
}

SizeResult tans_build_single_symbol_decoding_table(TansDecodingTable* table, u8 symbol) {
  tans_set_table_header(table, 0, 0);
  store_cell(table, 0, TansDecodeCell{0, symbol, 0});
  return 0;
}

SizeResult tans_build_flat_decoding_table(TansDecodingTable* table, u32 nb_bits) {
  if (nb_bits == 0) return entropy_error_result(kErrorGeneric);
  const u32 size = u32{1} << nb_bits;
  tans_set_table_header(table, nb_bits, 1);
  for (u32 s = 0; s < size; ++s) {
    store_cell(table, s, TansDecodeCell{0, static_cast<u8>(s), static_cast<u8>(nb_bits)});
  }
  return 0;
}

SizeResult tans_decode_with_table(u8* dst, u64 capacity, const u8* src, u64 size, const TansDecodingTable* table) {
  BitReader reader;
  const SizeResult started = bit_reader_init(reader, src, size);
  if (tans_is_error(started)) return started;
  return tans_decoding_table_fast(table) ? decode_two_states<true>(dst, capacity, reader, table)
                                         : decode_two_states<false>(dst, capacity, reader, table);
}

SizeResult tans_decompress_with_workspace(u8* dst, u64 capacity, const u8* src, u64 size,
                                          TansDecodingTable* table_space, u32 max_table_log) {
  i16 counts[kTansMaxSymbolValue + 1];
  u32 max_symbol_value = kTansMaxSymbolValue;
  u32 table_log = 0;
  const SizeResult d = tans_read_table_description(counts, &max_symbol_value, &table_log, src, size);
  if (tans_is_error(d)) return d;
  if (table_log > max_table_log) return entropy_error_result(kErrorTableTooLarge);
  const SizeResult built = tans_build_decoding_table(table_space, counts, max_symbol_value, table_log);
  if (tans_is_error(built)) return built;
  return tans_decode_with_table(dst, capacity, src + d, size - d, table_space);
}

SizeResult tans_decompress(u8* dst, u64 capacity, const u8* src, u64 size) {
  TansDecodingTable table[kTansDecodeTableBytes / sizeof(TansDecodingTable)];
  return tans_decompress_with_workspace(dst, capacity, src, size, table, kTansMaxTableLog);
}
