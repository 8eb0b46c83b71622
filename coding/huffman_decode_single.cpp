// Huffman decoding with single-symbol tables: every cell yields one byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "coding/huffman_decode.h"
#include "coding/huffman_decode_internal.h"

namespace {

using huffman_internal::huffman_quick_reload;
using huffman_internal::huffman_reader_done;
using huffman_internal::huffman_start_four_streams;
using huffman_internal::huffman_table_unbuilt;

// Workspace of the single-symbol build.
constexpr std::uint64_t kRankCountsOffset = 0;
// Rank counts take the first 64 bytes, room for 16 four-byte counters indexed by weight, and the
// weights follow at one byte per symbol; the assert ties this layout to
// kHuffmanSingleWorkspaceMin, so a workspace passing the size check at the start of the build
// holds both areas.
constexpr std::uint64_t kWeightsOffset = 64;
static_assert(kWeightsOffset + kHuffmanAlphabetSize == kHuffmanSingleWorkspaceMin);

// Symbols decoded per reload; 4 codes of at most 12 bits fit the 57 bits a
// reload leaves.
constexpr std::uint64_t kSymbolsPerReload = 4;

// The cell area starts right after the header word.
inline std::uint8_t* single_cells(HuffmanDecodingTable* table) { return reinterpret_cast<std::uint8_t*>(table + 1); }
inline const std::uint8_t* single_cells(const HuffmanDecodingTable* table) {
  return reinterpret_cast<const std::uint8_t*>(table + 1);
}

// One lookup: decodes the next symbol of reader into *out.
// IN:  cells of a built table whose lookups take table_log bits
__attribute__((always_inline)) inline void decode_symbol(BitReader& reader, std::uint8_t* out,
                                                         const std::uint8_t* cells, std::uint32_t table_log) {
  // The next table_log bits are peeked without being consumed. Every index sharing a code's
  // leading bits holds that code's cell, so the bits of the following code do not change the
  // lookup.
  const std::uint64_t index = bit_reader_peek_bits_fast(reader, table_log);
  // A cell holds the symbol in its low byte and the code length in its high byte. For example,
  // 0x0341 decodes to byte 0x41 and uses 3 bits.
  const std::uint32_t cell = entropy_load_le16(cells + kHuffmanSingleCellBytes * index);
  *out = static_cast<std::uint8_t>(cell);
  // Only the code's own length is skipped, which is usually fewer than table_log bits, so the next
  // peek starts exactly at the next code.
  bit_reader_skip_bits(reader, cell >> 8);
}

// Decodes the output bytes [p, end) from a started reader: four symbols per
// reload while the stream lasts, then the rest from the container.
__attribute__((always_inline)) inline void decode_range_single(BitReader& reader, std::uint8_t* p,
                                                               std::uint8_t* end, const std::uint8_t* cells,
                                                               std::uint32_t table_log) {
  // The reload is tried before the room test, so the reader is refilled even when fewer than four
  // bytes remain. The final loop decodes without reloading, one symbol per byte of output, from
  // whatever the container still holds.
  while (bit_reader_reload(reader) == kReadMore && static_cast<std::uint64_t>(end - p) >= kSymbolsPerReload) {
    decode_symbol(reader, p + 0, cells, table_log);
    decode_symbol(reader, p + 1, cells, table_log);
    decode_symbol(reader, p + 2, cells, table_log);
    decode_symbol(reader, p + 3, cells, table_log);
    p += kSymbolsPerReload;
  }
  while (p < end) decode_symbol(reader, p++, cells, table_log);
}

// The unbuilt-table test comes before the reader is started, so a table whose build failed is
// reported as a generic error without the input being read. On success the result is n.
__attribute__((always_inline)) inline SizeResult decode_one_stream_body(void* dst, std::uint64_t n,
                                                                        const void* src, std::uint64_t size,
                                                                        const HuffmanDecodingTable* table) {
  if (huffman_table_unbuilt(table)) return entropy_error_result(kErrorGeneric);
  BitReader reader;
  const SizeResult started = bit_reader_init(reader, src, size);
  if (entropy_is_error(started)) return started;
  const std::uint32_t table_log = huffman_table_header(table).table_log;
  auto* out = static_cast<std::uint8_t*>(dst);
  decode_range_single(reader, out, out + n, single_cells(table), table_log);
  // The stream must be used up to its last bit. A payload longer or shorter than n symbols needs
  // is reported as corrupted, even though dst already holds the decoded bytes.
  return huffman_reader_done(reader) ? n : entropy_error_result(kErrorCorrupted);
}

// Streams 1 to 3 each fill q = quarter_size(n) bytes, and stream 4 fills the remaining n - 3q.
// huffman_start_four_streams rejects any n where 3q > n, so end3 never passes end4.
__attribute__((always_inline)) inline SizeResult decode_four_streams_body(void* dst, std::uint64_t n,
                                                                          const void* src, std::uint64_t size,
                                                                          const HuffmanDecodingTable* table) {
  if (huffman_table_unbuilt(table)) return entropy_error_result(kErrorGeneric);
  BitReader r[4];
  const SizeResult started = huffman_start_four_streams(r, n, static_cast<const std::uint8_t*>(src), size);
  if (entropy_is_error(started)) return started;

  const std::uint32_t table_log = huffman_table_header(table).table_log;
  const std::uint8_t* cells = single_cells(table);
  const std::uint64_t q = quarter_size(n);
  auto* out = static_cast<std::uint8_t*>(dst);
  std::uint8_t* const end1 = out + q;
  std::uint8_t* const end2 = end1 + q;
  std::uint8_t* const end3 = end2 + q;
  std::uint8_t* const end4 = out + n;
  std::uint8_t* p1 = out;
  std::uint8_t* p2 = end1;
  std::uint8_t* p3 = end2;
  std::uint8_t* p4 = end3;

  // Stream 4 has the shortest range, so its room bounds all four.
  if (static_cast<std::uint64_t>(end4 - p4) >= kSymbolsPerReload) {
    // Each pass decodes four symbols from every stream, 16 in all, interleaving the four
    // independent readers. Each reader still decodes only kSymbolsPerReload symbols between
    // reloads, which keeps it inside the bit budget of one reload.
    for (;;) {
      for (std::uint64_t k = 0; k < kSymbolsPerReload; ++k) {
        decode_symbol(r[0], p1 + k, cells, table_log);
        decode_symbol(r[1], p2 + k, cells, table_log);
        decode_symbol(r[2], p3 + k, cells, table_log);
        decode_symbol(r[3], p4 + k, cells, table_log);
      }
      p1 += kSymbolsPerReload;
      p2 += kSymbolsPerReload;
      p3 += kSymbolsPerReload;
      p4 += kSymbolsPerReload;
      // Every reader takes its reload; the passes go on only if all did.
      const bool reloaded1 = huffman_quick_reload(r[0]);
      const bool reloaded2 = huffman_quick_reload(r[1]);
      const bool reloaded3 = huffman_quick_reload(r[2]);
      const bool reloaded4 = huffman_quick_reload(r[3]);
      if (!(reloaded1 && reloaded2 && reloaded3 && reloaded4)) break;
      // After the reload, stream 4 must still have room for a full pass. Its range is the
      // shortest, so the other streams then have room too.
      if (static_cast<std::uint64_t>(end4 - p4) < kSymbolsPerReload) break;
    }
  }

  // The tails use the full reload path, which can handle the last bytes of each stream. Each
  // reader finishes exactly its own quarter.
  decode_range_single(r[0], p1, end1, cells, table_log);
  decode_range_single(r[1], p2, end2, cells, table_log);
  decode_range_single(r[2], p3, end3, cells, table_log);
  decode_range_single(r[3], p4, end4, cells, table_log);

  // All four readers must have consumed their streams exactly, or else the whole result is
  // reported as corrupted.
  const bool done =
      huffman_reader_done(r[0]) && huffman_reader_done(r[1]) && huffman_reader_done(r[2]) && huffman_reader_done(r[3]);
  return done ? n : entropy_error_result(kErrorCorrupted);
}

// Because the bodies are always_inline, this wrapper and the bmi2 one each get their own copy of
// the decoder, compiled for their own target.
SizeResult decode_one_stream_plain(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                   const HuffmanDecodingTable* table) {
  return decode_one_stream_body(dst, n, src, size, table);
}

SizeResult decode_four_streams_plain(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                     const HuffmanDecodingTable* table) {
  return decode_four_streams_body(dst, n, src, size, table);
}

// IN:  a table of kHuffmanSingleTableBytes
// OUT: the table cleared, its header preset for the one-call forms
void preset_one_call_table(std::array<std::uint32_t, kHuffmanSingleTableBytes / 4>& table) {
  // The table is zeroed, and the header word is then stored in the first four bytes, where
  // huffman_table_header reads it. The build checks the incoming table_log against this header's
  // max_table_log.
  table.fill(0);
  table[0] = huffman_table_header_word(kHuffmanSingleOneCallTableLog);
}

}  // namespace

// The build runs in this order: alignment and size checks on the workspace, weight parsing, the
// size check against the header, the header write, and then the cell fill. Every failure before
// the header write leaves the caller's header as it was, which is what huffman_table_unbuilt
// relies on. The result is the number of src bytes the weight description used.
SizeResult huffman_read_single_table_with_workspace(HuffmanDecodingTable* table, const void* src,
                                                    std::uint64_t size, void* workspace,
                                                    std::uint64_t workspace_size) {
  // The rank counts are read as four-byte integers from the start of the workspace, hence the
  // alignment requirement.
  if (!entropy_is_aligned(workspace, 4)) return entropy_error_result(kErrorGeneric);
  if (workspace_size < kHuffmanSingleWorkspaceMin) return entropy_error_result(kErrorTableTooLarge);

  auto* ws = static_cast<std::uint8_t*>(workspace);
  auto* rank_counts = reinterpret_cast<std::uint32_t*>(ws + kRankCountsOffset);
  std::uint8_t* weights = ws + kWeightsOffset;
  std::uint32_t symbol_count = 0;
  std::uint32_t table_log = 0;
  const SizeResult consumed =
      huffman_read_weights(weights, kHuffmanAlphabetSize, rank_counts, symbol_count, table_log, src, size);
  if (entropy_is_error(consumed)) return consumed;

  HuffmanTableHeader header = huffman_table_header(table);
  // A table_log of up to max_table_log + 1 is accepted. With a max_table_log of 11, for example,
  // 12 passes and 13 is rejected.
  if (table_log > static_cast<std::uint32_t>(header.max_table_log) + 1) {
    return entropy_error_result(kErrorTableTooLarge);
  }
  header.table_type = kHuffmanTableSingle;
  header.table_log = static_cast<std::uint8_t>(table_log);
  huffman_set_table_header(table, header);

  // Turn the rank counts into the first free cell of each weight: the
  // longest codes (weight 1) take the lowest cells.
  std::uint32_t next = 0;
  // A symbol of weight w takes 2^(w-1) cells. For example, with table_log 3 and counts of 2, 1 and
  // 1 for weights 1, 2 and 3, the starts become 0, 2 and 4, and next ends at 8 = 2^3.
  for (std::uint32_t w = 1; w <= table_log; ++w) {
    const std::uint32_t count = rank_counts[w];
    rank_counts[w] = next;
    next += count << (w - 1);
  }

  std::uint8_t* cells = single_cells(table);
  for (std::uint32_t s = 0; s < symbol_count; ++s) {
    const std::uint32_t w = weights[s];
    // A symbol of weight 0 does not occur in the payload and takes no cell.
    if (w == 0) continue;
    const std::uint32_t length = std::uint32_t{1} << (w - 1);
    // The code length is table_log + 1 - w. In the example above, weight 1 gives a 3-bit code in
    // one cell, and weight 3 gives a 1-bit code filling four cells.
    const auto cell = static_cast<std::uint16_t>(s | ((table_log + 1 - w) << 8));
    std::uint8_t* first = cells + kHuffmanSingleCellBytes * rank_counts[w];
    // The code's cells are contiguous, so every index beginning with the code's bits decodes it.
    // Bumping rank_counts[w] afterwards hands the next symbol of the same weight the following
    // run.
    for (std::uint32_t i = 0; i < length; ++i) entropy_store_le16(first + kHuffmanSingleCellBytes * i, cell);
    rank_counts[w] += length;
  }
  return consumed;
}

SizeResult huffman_read_single_table(HuffmanDecodingTable* table, const void* src, std::uint64_t size) {
  // The workspace is a std::array of four-byte words, so it meets the alignment check in the
  // build.
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_read_single_table_with_workspace(table, src, size, workspace.data(), kHuffmanDecodeWorkspaceBytes);
}

// Compiled with BMI2 enabled, this copy may use those instructions, so it is only to be called on
// a CPU that has them.
__attribute__((target("bmi2"))) SizeResult huffman_decode_one_stream_single_bmi2(void* dst, std::uint64_t n,
                                                                                 const void* src,
                                                                                 std::uint64_t size,
                                                                                 const HuffmanDecodingTable* table) {
  return decode_one_stream_body(dst, n, src, size, table);
}

__attribute__((target("bmi2"))) SizeResult huffman_decode_four_streams_single_bmi2(
    void* dst, std::uint64_t n, const void* src, std::uint64_t size, const HuffmanDecodingTable* table) {
  return decode_four_streams_body(dst, n, src, size, table);
}

SizeResult huffman_decode_one_stream_single_impl(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                 const HuffmanDecodingTable* table, int use_bmi2) {
  // The entry points in this file all pass 0, so they take the plain path.
  if (use_bmi2 != 0) return huffman_decode_one_stream_single_bmi2(dst, n, src, size, table);
  return decode_one_stream_plain(dst, n, src, size, table);
}

SizeResult huffman_decode_four_streams_single_impl(void* dst, std::uint64_t n, const void* src,
                                                   std::uint64_t size, const HuffmanDecodingTable* table,
                                                   int use_bmi2) {
  if (use_bmi2 != 0) return huffman_decode_four_streams_single_bmi2(dst, n, src, size, table);
  return decode_four_streams_plain(dst, n, src, size, table);
}

SizeResult huffman_decode_one_stream_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                            const HuffmanDecodingTable* table) {
  // A table built for another table type is rejected here. An unbuilt single table passes this
  // check and is caught inside the body.
  if (huffman_table_header(table).table_type != kHuffmanTableSingle) return entropy_error_result(kErrorGeneric);
  return huffman_decode_one_stream_single_impl(dst, n, src, size, table, 0);
}

SizeResult huffman_decode_four_streams_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                              const HuffmanDecodingTable* table) {
  if (huffman_table_header(table).table_type != kHuffmanTableSingle) return entropy_error_result(kErrorGeneric);
  return huffman_decode_four_streams_single_impl(dst, n, src, size, table, 0);
}

SizeResult huffman_decompress_one_stream_single_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                               std::uint64_t n, const void* src,
                                                               std::uint64_t size, void* workspace,
                                                               std::uint64_t workspace_size) {
  const SizeResult consumed = huffman_read_single_table_with_workspace(table, src, size, workspace, workspace_size);
  if (entropy_is_error(consumed)) return consumed;
  // If the table description used all of src, no payload is left, and size - consumed would be
  // zero.
  if (consumed >= size) return entropy_error_result(kErrorInputSize);
  return huffman_decode_one_stream_single_impl(dst, n, static_cast<const std::uint8_t*>(src) + consumed,
                                               size - consumed, table, 0);
}

SizeResult huffman_decompress_one_stream_single_with_table(HuffmanDecodingTable* table, void* dst,
                                                           std::uint64_t n, const void* src, std::uint64_t size) {
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_decompress_one_stream_single_with_workspace(table, dst, n, src, size, workspace.data(),
                                                             kHuffmanDecodeWorkspaceBytes);
}

// The table lives on the stack for this call only. It is preset first, so that the build finds a
// header to check against and to overwrite.
SizeResult huffman_decompress_one_stream_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size) {
  std::array<std::uint32_t, kHuffmanSingleTableBytes / 4> table;
  preset_one_call_table(table);
  return huffman_decompress_one_stream_single_with_table(table.data(), dst, n, src, size);
}

SizeResult huffman_decompress_four_streams_single_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                                 std::uint64_t n, const void* src,
                                                                 std::uint64_t size, void* workspace,
                                                                 std::uint64_t workspace_size) {
  // The build overwrites the caller's table, so a table passed in here ends up holding this
  // input's codes.
  const SizeResult consumed = huffman_read_single_table_with_workspace(table, src, size, workspace, workspace_size);
  if (entropy_is_error(consumed)) return consumed;
  if (consumed >= size) return entropy_error_result(kErrorInputSize);
  return huffman_decode_four_streams_single_impl(dst, n, static_cast<const std::uint8_t*>(src) + consumed,
                                                 size - consumed, table, 0);
}

SizeResult huffman_decompress_four_streams_single_with_table(HuffmanDecodingTable* table, void* dst,
                                                             std::uint64_t n, const void* src, std::uint64_t size) {
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_decompress_four_streams_single_with_workspace(table, dst, n, src, size, workspace.data(),
                                                               kHuffmanDecodeWorkspaceBytes);
}

// This works like the one-stream form, but the payload after the table is split into four streams.
SizeResult huffman_decompress_four_streams_single(void* dst, std::uint64_t n, const void* src, std::uint64_t size) {
  std::array<std::uint32_t, kHuffmanSingleTableBytes / 4> table;
  preset_one_call_table(table);
  return huffman_decompress_four_streams_single_with_table(table.data(), dst, n, src, size);
}
