// tANS encoding side: encoding tables built from normalised counts, the
// two-state encoder and the one-call compressor.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coding/histogram.h"
#include "coding/tans.h"
#include "coding/tans_internal.h"

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i16 = std::int16_t;
using i32 = std::int32_t;

// Slack of the coding bound n + n / 128 + 12 that allows the unchecked loop.
constexpr u64 kUncheckedSlack = 12;
// The compressor rejects inputs whose largest count is below n >> this.
constexpr u32 kFlatInputShift = 7;
// The compressor's workspace holds the table and a rest area of 1024 words,
// or of 2^(table_log - 2) words from this table log on.
constexpr u32 kWorkspaceLargeLog = 13;
constexpr u64 kWorkspaceRestWords = 1024;
// Above this table log the workspace size no longer fits a u64.
constexpr u32 kWorkspaceLogLimit = 60;

void store_next_state(TansEncodingTable* table, u64 index, u32 value) {
  const u16 v = static_cast<u16>(value);
  std::memcpy(reinterpret_cast<u8*>(table) + kTansNextStateByteOffset + 2 * index, &v, sizeof v);
}

void store_transform(TansEncodingTable* table, u32 table_log, u32 symbol, i32 delta_find_state,
                     u32 delta_nb_bits) {
  u32* t = table + tans_transform_word_offset(table_log) + 2 * u64{symbol};
  t[0] = static_cast<u32>(delta_find_state);
  t[1] = delta_nb_bits;
}

// Largest number of bits one symbol of count c can append.
u32 max_symbol_bits(i16 count, u32 table_log) {
  if (count == -1 || count == 1) return table_log;
  return table_log - highest_bit(static_cast<u32>(count - 1));
}

// The two-state coding loop.
// IN:  n >= 3; writer started on the output; kUnchecked only when the stream
//      provably stays below the writer's limit
// OUT: the stream size from bit_writer_close, 0 on overflow
template <bool kUnchecked>
u64 encode_two_states(BitWriter& writer, const u8* src, u64 n, const TansEncodingTable* table) {
  auto flush = [&writer] {
    if constexpr (kUnchecked) {
      bit_writer_flush_unchecked(writer);
    } else {
      bit_writer_flush(writer);
    }
  };
  TansEncoderState even;
  TansEncoderState odd;
  // left: the positions still to code, src[0..left)
  u64 left;
  if (n & 1) {
    tans_init_encoder_state(even, table, src[n - 1]);
    tans_init_encoder_state(odd, table, src[n - 2]);
    tans_encode_symbol(writer, even, src[n - 3]);
    flush();
    left = n - 3;
  } else {
    tans_init_encoder_state(odd, table, src[n - 1]);
    tans_init_encoder_state(even, table, src[n - 2]);
    left = n - 2;
  }
  // left is even now; take two so that the rest goes by four.
  if ((n & 2) == 0) {
    tans_encode_symbol(writer, odd, src[left - 1]);
    tans_encode_symbol(writer, even, src[left - 2]);
    flush();
    left -= 2;
  }
  // Four symbols of at most 12 bits plus 7 pending bits fit the container.
  while (left > 0) {
    tans_encode_symbol(writer, odd, src[left - 1]);
    tans_encode_symbol(writer, even, src[left - 2]);
    tans_encode_symbol(writer, odd, src[left - 3]);
    tans_encode_symbol(writer, even, src[left - 4]);
    flush();
    left -= 4;
  }
  tans_flush_encoder_state(writer, odd);
  bit_writer_flush(writer);
  tans_flush_encoder_state(writer, even);
  bit_writer_flush(writer);
  return bit_writer_close(writer);
}

// True when a stream of at most max_bits coded bits can be written without
// clamping: every store of the coding loop then ends inside the output.
bool stream_fits_unclamped(u64 max_bits, u64 capacity) { return max_bits / 8 + kBitContainerBytes <= capacity; }

bool within_coding_bound(u64 n, u64 capacity) { return n + (n >> kFlatInputShift) + kUncheckedSlack <= capacity; }

}  // namespace

SizeResult tans_build_encoding_table_with_workspace(TansEncodingTable* table, const i16* counts,
                                                    u32 max_symbol_value, u32 table_log, u8* workspace,
                                                    u64 workspace_size) {
  // The same range the decoding builder takes: the spread step covers every
  // cell only from table log 5 on.
  if (table_log > kTansMaxTableLog) return entropy_error_result(kErrorTableTooLarge);
  if (table_log < kTansMinTableLog) return entropy_error_result(kErrorGeneric);
  const u32 table_size = u32{1} << table_log;
  if (workspace_size < table_size) return entropy_error_result(kErrorTableTooLarge);
  tans_set_table_header(table, table_log, max_symbol_value);

  u8* spread = workspace;
  u32 cumul[kTansMaxSymbolValue + 2];
  u32 high = table_size - 1;
  cumul[0] = 0;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    if (counts[s] == -1) {
      cumul[s + 1] = cumul[s] + 1;
      spread[high--] = static_cast<u8>(s);
    } else {
      cumul[s + 1] = cumul[s] + static_cast<u32>(counts[s]);
    }
  }

  const u32 step = (table_size >> 1) + (table_size >> 3) + 3;
  const u32 mask = table_size - 1;
  u32 position = 0;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    for (i32 i = 0; i < counts[s]; ++i) {
      spread[position] = static_cast<u8>(s);
      do {
        position = (position + step) & mask;
      } while (position > high);
    }
  }

  for (u32 u = 0; u < table_size; ++u) {
    const u8 s = spread[u];
    store_next_state(table, cumul[s]++, table_size + u);
  }

  // The symbol transforms, with a running total of the cells before each.
  i32 total = 0;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    const i32 c = counts[s];
    if (c == 0) {
      u32* t = table + tans_transform_word_offset(table_log) + 2 * u64{s};
      t[1] = ((table_log + 1) << 16) - table_size;
    } else if (c == -1 || c == 1) {
      store_transform(table, table_log, s, total - 1, (table_log << 16) - table_size);
      total += 1;
    } else {
      const u32 max_bits_out = table_log - highest_bit(static_cast<u32>(c - 1));
      const u32 min_state_plus = static_cast<u32>(c) << max_bits_out;
      store_transform(table, table_log, s, total - c, (max_bits_out << 16) - min_state_plus);
      total += c;
    }
  }
  return 0;
}

SizeResult tans_build_encoding_table(TansEncodingTable* table, const i16* counts, u32 max_symbol_value,
                                     u32 table_log) {
  u8 spread[kTansSpreadBytes];
  return tans_build_encoding_table_with_workspace(table, counts, max_symbol_value, table_log, spread,
                                                  sizeof spread);
}

TansEncodingTable* tans_create_encoding_table(u32 max_symbol_value, u32 table_log) {
  if (table_log > kTansAbsoluteMaxTableLog) table_log = kTansAbsoluteMaxTableLog;
  const u64 words = tans_encoding_table_words(table_log, max_symbol_value);
  return static_cast<TansEncodingTable*>(std::malloc(words * sizeof(u32)));
}

void tans_free_encoding_table(TansEncodingTable* table) { std::free(table); }

SizeResult tans_build_flat_encoding_table(TansEncodingTable* table, u32 nb_bits) {
  if (nb_bits == 0) return entropy_error_result(kErrorGeneric);
  const u32 size = u32{1} << nb_bits;
  tans_set_table_header(table, nb_bits, size - 1);
  for (u32 s = 0; s < size; ++s) store_next_state(table, s, size + s);
  for (u32 s = 0; s < size; ++s) {
    store_transform(table, nb_bits, s, static_cast<i32>(s) - 1, (nb_bits << 16) - size);
  }
  return 0;
}

SizeResult tans_build_single_symbol_encoding_table(TansEncodingTable* table, u32 symbol) {
  tans_set_table_header(table, 0, symbol);
  table[1] = 0;
  store_transform(table, 0, symbol, 0, 0);
  return 0;
}

SizeResult tans_encode_with_table_impl(u8* dst, u64 capacity, const u8* src, u64 n,
                                       const TansEncodingTable* table, bool unchecked) {
  if (n <= 2 || capacity <= kBitContainerBytes) return 0;
  BitWriter writer;
  if (tans_is_error(bit_writer_init(writer, dst, capacity))) return 0;
  return unchecked ? encode_two_states<true>(writer, src, n, table)
                   : encode_two_states<false>(writer, src, n, table);
}

SizeResult tans_encode_with_table(u8* dst, u64 capacity, const u8* src, u64 n, const TansEncodingTable* table) {
  // A table not made for this input can spend table_log bits on every
  // symbol; the unchecked loop is only safe when even that fits.
  const u64 table_log = tans_encoding_table_log(table);
  const bool unchecked = within_coding_bound(n, capacity) && n <= (UINT64_MAX >> 5) &&
                         stream_fits_unclamped(n * table_log, capacity);
  return tans_encode_with_table_impl(dst, capacity, src, n, table, unchecked);
}

SizeResult tans_compress_with_workspace(u8* dst, u64 capacity, const u8* src, u64 n, u32 max_symbol_value,
                                        u32 table_log, void* workspace, u64 workspace_size) {
  if (max_symbol_value == 0) max_symbol_value = kTansMaxSymbolValue;
  if (table_log == 0) table_log = kTansDefaultTableLog;
  if (table_log > kWorkspaceLogLimit) return entropy_error_result(kErrorTableTooLarge);

  const u64 reserved_words = tans_encoding_table_words(table_log, max_symbol_value);
  const u64 rest_words = table_log >= kWorkspaceLargeLog ? u64{1} << (table_log - 2) : kWorkspaceRestWords;
  if (workspace_size < 4 * (reserved_words + rest_words)) return entropy_error_result(kErrorTableTooLarge);
  if (n < 2) return kResultIncompressible;

  // No table exists yet: the area after the one reserved serves the count.
  const u64 reserved_bytes = 4 * reserved_words;
  u32 histogram[kTansMaxSymbolValue + 1];
  const SizeResult largest = histogram_count_with_workspace(histogram, max_symbol_value, src, n,
                                                            static_cast<u8*>(workspace) + reserved_bytes,
                                                            workspace_size - reserved_bytes);
  if (tans_is_error(largest)) return largest;
  if (largest == n) return kResultAllEqual;
  if (largest == 1) return kResultIncompressible;
  if (largest < (n >> kFlatInputShift)) return kResultIncompressible;

  const u32 log = tans_choose_table_log(table_log, n, max_symbol_value);
  // The table is laid out for the log it is built with, not the requested
  // one: the choice raises a request below 5, and one too small for the
  // alphabet, so the table can outgrow the area reserved above. The spread
  // buffer follows it. The workspace test covers this: a table of log L and
  // its spread take 3 * 2^L + 8 * max_symbol_value + 12 bytes, where L is at
  // most 12 and at most the larger of the request and 9.
  const u64 table_bytes = 4 * tans_encoding_table_words(log, max_symbol_value);
  auto* table = static_cast<TansEncodingTable*>(workspace);
  u8* spread = static_cast<u8*>(workspace) + table_bytes;
  const u64 spread_size = workspace_size - table_bytes;

  i16 counts[kTansMaxSymbolValue + 1];
  const SizeResult normalized = tans_normalize_counts(counts, log, histogram, n, max_symbol_value);
  if (tans_is_error(normalized)) return normalized;

  const bool proven = tans_table_description_bound(max_symbol_value, log) <= capacity;
  const SizeResult d = tans_write_table_description_impl(dst, capacity, counts, max_symbol_value, log, proven);
  if (tans_is_error(d)) return d;

  const SizeResult built =
      tans_build_encoding_table_with_workspace(table, counts, max_symbol_value, log, spread, spread_size);
  if (tans_is_error(built)) return built;

  // The unchecked loop needs a proof that the stream stays in the output:
  // the most bits each symbol can cost, summed over the input.
  u64 max_bits = 0;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    if (histogram[s] != 0) max_bits += u64{histogram[s]} * max_symbol_bits(counts[s], log);
  }
  const u64 stream_capacity = capacity - d;
  const bool unchecked = within_coding_bound(n, stream_capacity) && stream_fits_unclamped(max_bits, stream_capacity);
  const SizeResult s = tans_encode_with_table_impl(dst + d, stream_capacity, src, n, table, unchecked);
  if (s == 0) return kResultIncompressible;
  const u64 total = d + s;
  return total < n - 1 ? total : kResultIncompressible;
}

SizeResult tans_compress_with_params(u8* dst, u64 capacity, const u8* src, u64 n, u32 max_symbol_value,
                                     u32 table_log) {
  if (table_log > kTansMaxTableLog) return entropy_error_result(kErrorTableTooLarge);
  alignas(4) u8 workspace[kTansCompressWorkspaceBytes];
  return tans_compress_with_workspace(dst, capacity, src, n, max_symbol_value, table_log, workspace,
                                      sizeof workspace);
}

SizeResult tans_compress(u8* dst, u64 capacity, const u8* src, u64 n) {
  return tans_compress_with_params(dst, capacity, src, n, kTansMaxSymbolValue, kTansDefaultTableLog);
}
