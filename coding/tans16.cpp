/*
 * Builds tANS encoding and decoding tables for 16-bit symbols up to 1024 and runs the one-state
 * coder over them. Compression counts the input, normalises the counts with the shared helpers and
 * writes the table description. It then writes the bit stream, coded from the last symbol back to
 * the first. Decompression reads the description, rebuilds the table from the same counts and
 * decodes forward. Both builders put the low-probability symbols in the top cells and spread the
 * rest with the same odd-step walk, and that identical cell order is what lets a decoding table
 * invert the encoding table. Tables and work arrays live on the stack, sized for table log 13.
 */
#include "coding/tans16.h"

#include <cstdlib>
#include <cstring>

#include "coding/tans_internal.h"

namespace {

// Entries of the per-symbol work arrays: symbols 0..1024.
constexpr std::uint32_t kSymbolEntries = kTans16MaxSymbolValue + 1;
// Room for a table-log-13 encoding table for 1025 symbols.
constexpr std::uint64_t kEncodeTableWords = tans_encoding_table_words(kTans16MaxTableLog, kTans16MaxSymbolValue);
// 16384 bytes give 8192 entries, one per cell at table log 13.
constexpr std::uint64_t kSpreadEntries = kTans16SpreadBytes / sizeof(std::uint16_t);
// 32772 bytes give 8193 words: the header word and 8192 cells.
constexpr std::uint64_t kDecodeTableWords = kTans16DecodeTableBytes / sizeof(std::uint32_t);
// A decoding table header is one word.
constexpr std::uint64_t kDecodeHeaderWords = 1;
// A bit stream is used up when the reader has consumed its whole container.
constexpr std::uint32_t kContainerBits = 64;
// Smallest payload: a description byte and a stream byte.
constexpr std::uint64_t kMinPayloadBytes = 2;

// Pins the size of the encoding table that the compressor keeps on the stack.
static_assert(kEncodeTableWords == 6147);
static_assert(kDecodeTableWords == tans_decoding_table_words(kTans16MaxTableLog));

// Low-probability symbols take one cell, from the top of the table.
constexpr std::int16_t kLowProbabilityCount = -1;

// Walk step of the cell spread, shared with the byte coder.
constexpr std::uint32_t spread_step(std::uint32_t table_size) { return table_size / 2 + table_size / 8 + 3; }

// Skips the header word and copies the cell out with memcpy, so the word array is read as two u16
// halves without casting the pointer.
inline Tans16DecodeCell load_cell(const Tans16DecodingTable* table, std::uint32_t u) {
  Tans16DecodeCell cell;
  std::memcpy(&cell, table + kDecodeHeaderWords + u, sizeof cell);
  return cell;
}

inline void store_cell(Tans16DecodingTable* table, std::uint32_t u, Tans16DecodeCell cell) {
  std::memcpy(table + kDecodeHeaderWords + u, &cell, sizeof cell);
}

// Writes symbol s (bits 4..15) into cell u; the final pass of the build
// reads it back from there.
inline void place_symbol(Tans16DecodingTable* table, std::uint32_t u, std::uint32_t s) {
  // nb_bits and new_state_base stay 0 for now. Symbol 1024 shifted by 4 is 16384, which still fits
  // in 16 bits.
  store_cell(table, u, Tans16DecodeCell{0, static_cast<std::uint16_t>(s << kTans16CellSymbolShift)});
}

// Next states are little-endian u16 slots at kTansNextStateByteOffset. At table log 13 the values
// reach at most 2 * 8192 - 1 = 16383, so the cast keeps them whole.
inline void store_next_state(TansEncodingTable* table, std::uint32_t index, std::uint32_t value) {
  entropy_store_le16(reinterpret_cast<std::uint8_t*>(table) + kTansNextStateByteOffset + 2 * std::size_t{index},
                     static_cast<std::uint16_t>(value));
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding table
// ---------------------------------------------------------------------------

SizeResult tans16_build_encoding_table_with_workspace(TansEncodingTable* table, const std::int16_t* counts,
                                                      std::uint32_t max_symbol_value, std::uint32_t table_log,
                                                      std::uint16_t* workspace, std::uint64_t workspace_size) {
  // Made in 64 bits so that no table_log shifts past a word's width; a
  // table of 2^32 cells or more has no 32-bit size and is refused the same way.
  constexpr std::uint32_t kTableLogLimit = 32;
  // The spread needs two bytes per cell, so table log 12 needs 8192 workspace bytes. The check
  // runs before the header is written, so a refusal leaves the table untouched.
  if (table_log >= kTableLogLimit || workspace_size < (std::uint64_t{2} << table_log))
    return entropy_error_result(kErrorTableTooLarge);
  const std::uint32_t table_size = std::uint32_t{1} << table_log;
  tans_set_table_header(table, table_log, max_symbol_value);

  std::uint16_t* const spread = workspace;
  // Holds one entry more than there are symbols: cumul[s] is the first next-state slot of s and
  // cumul[s + 1] is one past its last.
  std::uint32_t cumul[kSymbolEntries + 1];
  std::uint32_t high = table_size - 1;
  cumul[0] = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    // A low-probability symbol gets one slot and the topmost free cell. With table size 32 and
    // symbols 3 and 7 at -1, spread[31] = 3, spread[30] = 7 and high ends at 29.
    if (counts[s] == kLowProbabilityCount) {
      cumul[s + 1] = cumul[s] + 1;
      spread[high--] = static_cast<std::uint16_t>(s);
    } else {
      cumul[s + 1] = cumul[s] + static_cast<std::uint32_t>(counts[s]);
    }
  }

  const std::uint32_t step = spread_step(table_size);
  const std::uint32_t mask = table_size - 1;
  std::uint32_t position = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    // A count of -1 makes this loop empty, so low-probability symbols are not spread a second
    // time.
    for (std::int32_t i = 0; i < counts[s]; ++i) {
      spread[position] = static_cast<std::uint16_t>(s);
      // The walk skips cells above high, which hold the low-probability symbols. For table size 32
      // the step is 16 + 4 + 3 = 23, which is odd, so the walk 0, 23, 14, 5, ... reaches every
      // cell before it returns to 0.
      do position = (position + step) & mask;
      while (position > high);
    }
  }

  // Cells are visited in ascending order, so each symbol's slots receive its cells from lowest to
  // highest. For example, if a symbol's slots start at 10 and its cells are 4 and 17, slot 10 gets
  // table_size + 4 and slot 11 gets table_size + 17.
  for (std::uint32_t u = 0; u < table_size; ++u) {
    const std::uint32_t s = spread[u];
    store_next_state(table, cumul[s]++, table_size + u);
  }

  // Written only now: a table larger than its area may run into the spread.
  std::uint32_t* const transforms = table + tans_transform_word_offset(table_log);
  std::int32_t total = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    const std::int32_t count = counts[s];
    std::uint32_t* const t = transforms + 2 * std::size_t{s};
    // Only t[1] is set; t[0] of an absent symbol keeps whatever it held.
    if (count == 0) {
      // Never coded; the cost stays above table_log bits.
      t[1] = ((table_log + 1) << 16) - table_size;
    } else if (count == kLowProbabilityCount || count == 1) {
      // total is the number of slots taken by earlier symbols. It is computed signed and stored
      // modulo 2^32.
      t[0] = static_cast<std::uint32_t>(total - 1);
      // Adding any state in [table_size, 2 * table_size) to this value and shifting right by 16
      // yields exactly table_log.
      t[1] = (table_log << 16) - table_size;
      total += 1;
    } else {
      // For table log 5 and count 6, highest_bit(5) = 2, so max_bits_out is 3 and t[1] = (3 << 16)
      // - 48. Adding a state in [32, 64) and shifting right by 16 then gives 3 for states from 48
      // up and 2 below.
      const std::uint32_t max_bits_out = table_log - highest_bit(static_cast<std::uint32_t>(count - 1));
      t[0] = static_cast<std::uint32_t>(total - count);
      t[1] = (max_bits_out << 16) - (static_cast<std::uint32_t>(count) << max_bits_out);
      total += count;
    }
  }
  return 0;
}

SizeResult tans16_build_encoding_table(TansEncodingTable* table, const std::int16_t* counts,
                                       std::uint32_t max_symbol_value, std::uint32_t table_log) {
  // 8192 entries on the stack, enough for table log 13. Larger logs fail the workspace check.
  std::uint16_t spread[kSpreadEntries];
  return tans16_build_encoding_table_with_workspace(table, counts, max_symbol_value, table_log, spread, sizeof spread);
}

// ---------------------------------------------------------------------------
// Decoding table
// ---------------------------------------------------------------------------

Tans16DecodingTable* tans16_create_decoding_table(std::uint32_t table_log) {
  // Clamped so that the allocation never exceeds the size for kTansAbsoluteMaxTableLog. The caller
  // receives malloc's null on failure.
  if (table_log > kTansAbsoluteMaxTableLog) table_log = kTansAbsoluteMaxTableLog;
  return static_cast<Tans16DecodingTable*>(std::malloc(tans_decoding_table_words(table_log) * sizeof(std::uint32_t)));
}

void tans16_free_decoding_table(Tans16DecodingTable* table) { std::free(table); }

SizeResult tans16_build_decoding_table(Tans16DecodingTable* table, const std::int16_t* counts,
                                       std::uint32_t max_symbol_value, std::uint32_t table_log) {
  // Every check comes before the first write to the table.
  if (max_symbol_value > kTans16MaxSymbolValue) return entropy_error_result(kErrorMaxSymbolTooLarge);
  if (table_log > kTans16MaxTableLog) return entropy_error_result(kErrorTableTooLarge);

  // The spread step covers every cell only from table log 5 on.
  if (table_log < kTansMinTableLog) return entropy_error_result(kErrorGeneric);

  // Counts that do not fill the table exactly would leave cells unset or
  // index outside the table, so they are refused before anything is written.
  const std::uint32_t table_size = std::uint32_t{1} << table_log;
  std::int64_t sum = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    const std::int32_t count = counts[s];
    // -1 stands for one cell. For table log 5, the counts {-1, 20, 11} sum to 32 and pass.
    if (count < kLowProbabilityCount) return entropy_error_result(kErrorGeneric);
    sum += count == kLowProbabilityCount ? 1 : count;
  }
  if (sum != table_size) return entropy_error_result(kErrorGeneric);

  std::uint32_t high = table_size - 1;
  // next[s] starts at the symbol's count, with -1 taken as 1, and rises by one as each of the
  // symbol's cells is visited.
  std::uint16_t next[kSymbolEntries];
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    if (counts[s] == kLowProbabilityCount) {
      place_symbol(table, high--, s);
      next[s] = 1;
    } else {
      next[s] = static_cast<std::uint16_t>(counts[s]);
    }
  }
  // The header stores the table log with a zero in place of the maximum symbol.
  tans_set_table_header(table, table_log, 0);

  const std::uint32_t step = spread_step(table_size);
  const std::uint32_t mask = table_size - 1;
  std::uint32_t position = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    for (std::int32_t i = 0; i < counts[s]; ++i) {
      place_symbol(table, position, s);
      do position = (position + step) & mask;
      while (position > high);
    }
  }
  // The walk over the cells up to high is a cycle, so after exactly high + 1 placements it is back
  // at 0. Any other end position is refused.
  if (position != 0) return entropy_error_result(kErrorGeneric);

  // Cells are read in ascending order, which matches the encoder's next-state order. For table log
  // 5 and count 6, x runs from 6 to 11. x = 6 and 7 give nb_bits 3 with bases 16 and 24, and x = 8
  // to 11 give nb_bits 2 with bases 0, 4, 8 and 12, so the six cells cover states 0..31 exactly
  // once.
  for (std::uint32_t u = 0; u < table_size; ++u) {
    const std::uint32_t s = load_cell(table, u).symbol_and_nb_bits >> kTans16CellSymbolShift;
    const std::uint32_t x = next[s]++;
    // A -1 symbol has x = 1 and reads table_log bits from base 0. A symbol whose count is
    // table_size reads no bits and returns to state 0.
    const std::uint32_t nb_bits = table_log - highest_bit(x);
    store_cell(table, u,
               Tans16DecodeCell{static_cast<std::uint16_t>((x << nb_bits) - table_size),
                                static_cast<std::uint16_t>((s << kTans16CellSymbolShift) | nb_bits)});
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Counting, encoding and compression
// ---------------------------------------------------------------------------

SizeResult tans16_count_symbols(std::uint32_t* counts, std::uint32_t* max_symbol_value, const std::uint16_t* src,
                                std::uint64_t n) {
  std::uint32_t m = *max_symbol_value;
  // Counts 0..m are zeroed even when the input is empty.
  std::memset(counts, 0, (std::size_t{m} + 1) * sizeof *counts);
  if (n == 0) {
    *max_symbol_value = 0;
    return 0;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t s = src[i];
    // Counts of the symbols before the offending one stay as counted.
    if (s > m) return entropy_error_result(kErrorMaxSymbolTooSmall);
    counts[s] += 1;
  }
  while (counts[m] == 0) --m;  // n > 0, so some symbol is present
  std::uint32_t largest = 0;
  // The largest count lets the caller spot input made of one repeated symbol.
  for (std::uint32_t s = 0; s <= m; ++s) largest = counts[s] > largest ? counts[s] : largest;
  *max_symbol_value = m;
  return largest;
}

SizeResult tans16_encode_with_table(std::uint8_t* dst, std::uint64_t capacity, const std::uint16_t* src,
                                    std::uint64_t n, const TansEncodingTable* table) {
  BitWriter writer;
  // A failed writer init returns 0, the same result as a stream that did not fit.
  if (entropy_is_error(bit_writer_init(writer, dst, capacity))) return 0;
  TansEncoderState state;
  tans_start_encoder_state(state, table);

  // Backwards from the end, so that the decoder emits src[0] first. At most
  // four symbols of 13 bits join the 7 pending bits between two flushes.
  const std::uint16_t* ip = src + n;
  if (n & 1) {
    tans_encode_symbol(writer, state, *--ip);
    bit_writer_flush(writer);
  }
  if (n & 2) {
    tans_encode_symbol(writer, state, ip[-1]);
    tans_encode_symbol(writer, state, ip[-2]);
    ip -= 2;
    bit_writer_flush(writer);
  }
  // After the odd step and the pair step, the number of symbols left is a multiple of 4, so ip[-4]
  // never reads before src. For n = 7 the order is src[6], then src[5] and src[4], then src[3]
  // down to src[0].
  while (ip > src) {
    tans_encode_symbol(writer, state, ip[-1]);
    tans_encode_symbol(writer, state, ip[-2]);
    tans_encode_symbol(writer, state, ip[-3]);
    tans_encode_symbol(writer, state, ip[-4]);
    ip -= 4;
    bit_writer_flush(writer);
  }
  // The final state is written last so that the decoder reads it first.
  tans_flush_encoder_state(writer, state);
  bit_writer_flush(writer);
  return bit_writer_close(writer);
}

SizeResult tans16_compress(std::uint8_t* dst, std::uint64_t capacity, const std::uint16_t* src, std::uint64_t n,
                           std::uint32_t max_symbol_value, std::uint32_t table_log) {
  if (n < 2) return n;  // kResultIncompressible for none, kResultAllEqual for one
  if (max_symbol_value == 0) max_symbol_value = kTans16MaxSymbolValue;
  if (table_log == 0) table_log = kTans16DefaultTableLog;
  if (max_symbol_value > kTans16MaxSymbolValue) return entropy_error_result(kErrorMaxSymbolTooLarge);
  if (table_log > kTans16MaxTableLog) return entropy_error_result(kErrorTableTooLarge);

  std::uint32_t histogram[kSymbolEntries];
  const SizeResult largest = tans16_count_symbols(histogram, &max_symbol_value, src, n);
  if (entropy_is_error(largest)) return largest;
  // Every one of the n symbols is the same.
  if (largest == n) return kResultAllEqual;

  const std::uint32_t chosen_log = tans_choose_table_log(table_log, n, max_symbol_value);
  std::int16_t counts[kSymbolEntries];
  const SizeResult normalized = tans_normalize_counts(counts, chosen_log, histogram, n, max_symbol_value);
  if (entropy_is_error(normalized)) return normalized;

  // The description takes d bytes, and the bit stream follows at dst + d.
  const SizeResult d = tans_write_table_description(dst, capacity, counts, max_symbol_value, chosen_log);
  if (entropy_is_error(d)) return d;

  TansEncodingTable table[kEncodeTableWords];
  std::uint16_t spread[kSpreadEntries];
  const SizeResult built =
      tans16_build_encoding_table_with_workspace(table, counts, max_symbol_value, chosen_log, spread, sizeof spread);
  if (entropy_is_error(built)) return built;

  const SizeResult s = tans16_encode_with_table(dst + d, capacity - d, src, n, table);
  if (s == 0) return kResultIncompressible;
  const std::uint64_t total = d + s;
  // For n = 10, a payload of 18 bytes or more is refused.
  if (total >= 2 * (n - 1)) return kResultIncompressible;
  return total;
}

// ---------------------------------------------------------------------------
// Decoding and decompression
// ---------------------------------------------------------------------------

SizeResult tans16_decode_with_table(std::uint16_t* dst, std::uint64_t capacity, const std::uint8_t* src,
                                    std::uint64_t size, const Tans16DecodingTable* table) {
  BitReader reader;
  const SizeResult init = bit_reader_init(reader, src, size);
  if (entropy_is_error(init)) return init;

  Tans16DecoderState state;
  // Cells start after the header word, so the state indexes cells directly.
  state.cells = table + kDecodeHeaderWords;
  // The first table_log bits read become the start state, because the encoder wrote them last.
  if (tans_init_decoder_state(state.state, reader, tans_decoding_table_log(table)) == kReadOverrun)
    return entropy_error_result(kErrorCorrupted);

  std::uint64_t position = 0;
  // A full dst also ends this loop, and the check below then refuses a stream that is not yet used
  // up.
  while (bit_reader_reload(reader) != kReadDone && position < capacity) {
    dst[position++] = static_cast<std::uint16_t>(tans16_decode_symbol(&state, &reader));
    // Consuming more than 64 bits means that a cell read past the end of the stream.
    if (reader.bits_consumed > kContainerBits) return entropy_error_result(kErrorCorrupted);
  }
  // The stream is used up exactly when the cursor is back at the buffer start and all 64 bits of
  // the last container have been consumed.
  if (reader.cursor != reader.start || reader.bits_consumed != kContainerBits)
    return entropy_error_result(kErrorCorrupted);

  // The stream is used up; what is left are the symbols coded first, from
  // cells that read no bits, until the start state comes back. A cell that
  // reads a bit here reads past the stream.
  while (state.state != 0) {
    if (position == capacity) return entropy_error_result(kErrorCorrupted);
    dst[position++] = static_cast<std::uint16_t>(tans16_decode_symbol(&state, &reader));
    if (reader.bits_consumed > kContainerBits) return entropy_error_result(kErrorCorrupted);
  }
  // The count includes the trailing symbols that read no bits.
  return position;
}

SizeResult tans16_decompress(std::uint16_t* dst, std::uint64_t capacity, const std::uint8_t* src, std::uint64_t size) {
  if (size < kMinPayloadBytes) return entropy_error_result(kErrorInputSize);
  std::int16_t counts[kSymbolEntries];
  std::uint32_t max_symbol_value = kTans16MaxSymbolValue;
  std::uint32_t table_log = 0;
  const SizeResult d = tans_read_table_description(counts, &max_symbol_value, &table_log, src, size);
  if (entropy_is_error(d)) return d;

  // 8193 words on the stack, enough for table log 13. The build refuses any larger log that the
  // description may give.
  Tans16DecodingTable table[kDecodeTableWords];
  const SizeResult built = tans16_build_decoding_table(table, counts, max_symbol_value, table_log);
  if (entropy_is_error(built)) return built;
  // The d description bytes are skipped before decoding.
  return tans16_decode_with_table(dst, capacity, src + d, size - d, table);
}
