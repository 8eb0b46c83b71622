// Huffman decoding with double-symbol tables: every lookup takes
// max_table_log bits and yields one byte, or two when both codes fit.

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

// Lookups per reload (4 codes of at most 12 bits), and the output room they
// need (each yields at most 2 bytes).
constexpr std::uint64_t kLookupsPerReload = 4;
// Each of the four lookups of a pass stores 2 bytes but may advance p by only 1, so a pass touches
// at most p + 8. Checking for 8 bytes of room before a pass keeps every store of that pass below
// end.
constexpr std::uint64_t kRoomPerReload = 2 * kLookupsPerReload;
// Every lookup stores both bytes of its cell's sequence.
constexpr std::uint64_t kRoomPerLookup = 2;

// The cell area starts right after the 4-byte header word, so table + 1 is the first cell.
inline std::uint8_t* double_cells(HuffmanDecodingTable* table) { return reinterpret_cast<std::uint8_t*>(table + 1); }
inline const std::uint8_t* double_cells(const HuffmanDecodingTable* table) {
  return reinterpret_cast<const std::uint8_t*>(table + 1);
}

// Packs a cell in the little-endian word layout the decoders read. Example: make_cell(0x41, 5, 1)
// is 0x01050041. A second symbol is ORed into bits 8..15 by the caller.
constexpr std::uint32_t make_cell(std::uint32_t sequence, std::uint32_t nb_bits, std::uint32_t length) {
  return sequence | (nb_bits << 16) | (length << 24);
}

// Writes count copies of cell from first on; two cells per store where the
// count is even.
inline void fill_cells(std::uint8_t* first, std::uint32_t count, std::uint32_t cell) {
  // A run of one cell gets a single 4-byte store, because a pair store would also write the cell
  // after the run.
  if (count == 1) {
    entropy_store_le32(first, cell);
    return;
  }
  // Multiplying by 0x100000001 copies the 32-bit cell into both halves. So 0x01050041 becomes
  // 0x0105004101050041, which is two identical cells once stored little-endian.
  const std::uint64_t pair = cell * std::uint64_t{0x100000001};
  for (std::uint32_t i = 0; i < count; i += 2) entropy_store_le64(first + kHuffmanDoubleCellBytes * i, pair);
}

// One double lookup: stores both sequence bytes at p, consumes the cell's
// bits and returns p advanced by the bytes decoded.
// IN:  at least 2 bytes of room at p; cells of a built table whose lookups
//      take table_log bits
__attribute__((always_inline)) inline std::uint8_t* decode_double(BitReader& reader, std::uint8_t* p,
                                                                  const std::uint8_t* cells,
                                                                  std::uint32_t table_log) {
  // The index is the next table_log bits, and every index has a cell in a table built with that
  // table_log. The cell, not table_log, decides how many bits the lookup uses.
  const std::uint64_t index = bit_reader_peek_bits_fast(reader, table_log);
  const std::uint32_t cell = entropy_load_le32(cells + kHuffmanDoubleCellBytes * index);
  // Both sequence bytes are written even for a one-byte cell, where the second is 0. The next
  // lookup overwrites that spare byte because p advances only by the cell's length. This is why
  // every lookup needs 2 bytes of room.
  entropy_store_le16(p, static_cast<std::uint16_t>(cell));
  bit_reader_skip_bits(reader, (cell >> 16) & 0xFF);
  // The length byte is 1 or 2.
  return p + (cell >> 24);
}

// Decodes the output bytes [p, end) from a started reader.
__attribute__((always_inline)) inline void huffman_decode_range_double(BitReader& reader, std::uint8_t* p,
                                                                       std::uint8_t* end,
                                                                       const std::uint8_t* cells,
                                                                       std::uint32_t table_log) {
  // The fast loop runs while the reader reports more input after a reload and a full pass of four
  // lookups fits before end.
  while (bit_reader_reload(reader) == kReadMore && static_cast<std::uint64_t>(end - p) >= kRoomPerReload) {
    p = decode_double(reader, p, cells, table_log);
    p = decode_double(reader, p, cells, table_log);
    p = decode_double(reader, p, cells, table_log);
    p = decode_double(reader, p, cells, table_log);
  }
  // Near the start of the stream, or when fewer than 8 bytes remain, the reader reloads before
  // every single lookup, and each lookup needs only 2 bytes of room.
  while (bit_reader_reload(reader) == kReadMore && static_cast<std::uint64_t>(end - p) >= kRoomPerLookup) {
    p = decode_double(reader, p, cells, table_log);
  }
  // No more reloads: the rest comes from the bits already in the container.
  while (static_cast<std::uint64_t>(end - p) >= kRoomPerLookup) p = decode_double(reader, p, cells, table_log);
  // The loops above stop only when fewer than 2 bytes remain, so here exactly one byte is left. A
  // 2-byte store would write past end, so this lookup is done by hand.
  if (p < end) {
    // One byte left: only the cell's first symbol is stored. A cell of two
    // symbols may count bits the stream does not have; the count then stops
    // at the stream's first bit.
    const std::uint64_t index = bit_reader_peek_bits_fast(reader, table_log);
    const std::uint32_t cell = entropy_load_le32(cells + kHuffmanDoubleCellBytes * index);
    *p = static_cast<std::uint8_t>(cell);
    const std::uint32_t nb_bits = (cell >> 16) & 0xFF;
    // A one-symbol cell counts just its own code, so skipping all of its bits is exact.
    if ((cell >> 24) == 1) {
      bit_reader_skip_bits(reader, nb_bits);
    } else if (reader.bits_consumed < 64) {
      // The skip is done only while bits_consumed is below 64.
      bit_reader_skip_bits(reader, nb_bits);
      // After the skip, bits_consumed is capped at 64, so the unused second code never lifts the
      // count past that value.
      if (reader.bits_consumed > 64) reader.bits_consumed = 64;
    }
  }
}

// Fails fast on an unbuilt table, then returns bit_reader_init errors unchanged. Otherwise it
// decodes exactly n bytes into dst and reports success only if the reader has used up its stream
// exactly.
__attribute__((always_inline)) inline SizeResult decode_one_stream_body(void* dst, std::uint64_t n,
                                                                        const void* src, std::uint64_t size,
                                                                        const HuffmanDecodingTable* table) {
  // This check comes before the reader is started, so a refused table costs no stream read and no
  // output write.
  if (huffman_table_unbuilt(table)) return entropy_error_result(kErrorGeneric);
  BitReader reader;
  const SizeResult started = bit_reader_init(reader, src, size);
  if (entropy_is_error(started)) return started;
  // For a double table, table_log equals the header's max_table_log, as set by the build.
  const std::uint32_t table_log = huffman_table_header(table).table_log;
  auto* out = static_cast<std::uint8_t*>(dst);
  huffman_decode_range_double(reader, out, out + n, double_cells(table), table_log);
  // Corruption is found only at the end, after dst may already have been written.
  return huffman_reader_done(reader) ? n : entropy_error_result(kErrorCorrupted);
}

// IN:  readers started on the four streams; table_log of the table
__attribute__((always_inline)) inline SizeResult decode_four_streams_loops(BitReader (&r)[4], void* dst,
                                                                           std::uint64_t n,
                                                                           const HuffmanDecodingTable* table,
                                                                           std::uint32_t table_log) {
  // A single cells pointer serves all four streams. Each stream writes its own range of dst.
  const std::uint8_t* cells = double_cells(table);
  // Streams 1 to 3 each get q bytes and stream 4 gets the rest, n - 3q, since end4 is out + n.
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

  // Stream 4 has the shortest range. Streams 1 to 3 are not bounded here: a
  // corrupt one may run into the next range, but never past dst + n (each
  // advances at most twice as fast as stream 4, whose range is at most a
  // quarter), and the check after the passes catches it.
  if (static_cast<std::uint64_t>(end4 - p4) >= kRoomPerReload) {
    // Each pass makes four lookups per stream, interleaved two streams at a time so independent
    // lookups can overlap. Streams 1 and 2 are reloaded before streams 3 and 4 do their lookups.
    for (;;) {
      for (std::uint64_t k = 0; k < kLookupsPerReload; ++k) {
        p1 = decode_double(r[0], p1, cells, table_log);
        p2 = decode_double(r[1], p2, cells, table_log);
      }
      const bool reloaded1 = huffman_quick_reload(r[0]);
      const bool reloaded2 = huffman_quick_reload(r[1]);
      for (std::uint64_t k = 0; k < kLookupsPerReload; ++k) {
        p3 = decode_double(r[2], p3, cells, table_log);
        p4 = decode_double(r[3], p4, cells, table_log);
      }
      const bool reloaded3 = huffman_quick_reload(r[2]);
      const bool reloaded4 = huffman_quick_reload(r[3]);
      // All four reloads run before this test, so every stream is refilled. Once any stream can no
      // longer quick-reload, the checked tail loops take over.
      if (!(reloaded1 && reloaded2 && reloaded3 && reloaded4)) break;
      // Only stream 4's room is tested, as explained above.
      if (static_cast<std::uint64_t>(end4 - p4) < kRoomPerReload) break;
    }
  }
  // This test must come before the tail decoding. There, end - p is cast to unsigned, so a stream
  // already past its end would wrap to a huge room and keep storing.
  if (p1 > end1 || p2 > end2 || p3 > end3) return entropy_error_result(kErrorCorrupted);

  // Each stream finishes its own range with the bounded one-stream tail, which never stores past
  // that range's end.
  huffman_decode_range_double(r[0], p1, end1, cells, table_log);
  huffman_decode_range_double(r[1], p2, end2, cells, table_log);
  huffman_decode_range_double(r[2], p3, end3, cells, table_log);
  huffman_decode_range_double(r[3], p4, end4, cells, table_log);

  // Every one of the four streams must be consumed exactly. A single leftover or overrun stream
  // makes the whole result kErrorCorrupted.
  const bool done =
      huffman_reader_done(r[0]) && huffman_reader_done(r[1]) && huffman_reader_done(r[2]) && huffman_reader_done(r[3]);
  return done ? n : entropy_error_result(kErrorCorrupted);
}

__attribute__((always_inline)) inline SizeResult decode_four_streams_body(void* dst, std::uint64_t n,
                                                                          const void* src, std::uint64_t size,
                                                                          const HuffmanDecodingTable* table) {
  if (huffman_table_unbuilt(table)) return entropy_error_result(kErrorGeneric);
  BitReader r[4];
  // Starts one reader per stream. Any error from splitting src is returned as is.
  const SizeResult started = huffman_start_four_streams(r, n, static_cast<const std::uint8_t*>(src), size);
  if (entropy_is_error(started)) return started;
  const std::uint32_t table_log = huffman_table_header(table).table_log;
  // The one-call tables always look up 12 bits; a constant shift count
  // saves a register move per lookup on processors without BMI2.
  if (table_log == kHuffmanDoubleOneCallTableLog) {
    // Passing the constant lets the inlined loops use a fixed peek width.
    return decode_four_streams_loops(r, dst, n, table, kHuffmanDoubleOneCallTableLog);
  }
  // Any other table_log, for tables whose owner chose a smaller max_table_log, takes the general
  // path.
  return decode_four_streams_loops(r, dst, n, table, table_log);
}

// The same inlined body, compiled without the BMI2 target.
SizeResult decode_one_stream_plain(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                   const HuffmanDecodingTable* table) {
  return decode_one_stream_body(dst, n, src, size, table);
}

SizeResult decode_four_streams_plain(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                     const HuffmanDecodingTable* table) {
  return decode_four_streams_body(dst, n, src, size, table);
}

// Zero-filling leaves table_type 0 and table_log 0 until a build succeeds. The header word then
// sets max_table_log to 12 in bytes 0 and 3.
void preset_one_call_table(std::array<std::uint32_t, kHuffmanDoubleTableBytes / 4>& table) {
  table.fill(0);
  table[0] = huffman_table_header_word(kHuffmanDoubleOneCallTableLog);
}

}  // namespace

SizeResult huffman_read_double_table_with_workspace(HuffmanDecodingTable* table, const void* src,
                                                    std::uint64_t size, void* workspace,
                                                    std::uint64_t workspace_size) {
  // The workspace arrays are accessed as 32-bit words, hence the 4-byte alignment test. Both tests
  // return before the table is touched.
  if (!entropy_is_aligned(workspace, 4)) return entropy_error_result(kErrorGeneric);
  if (workspace_size < kHuffmanDoubleWorkspaceMin) return entropy_error_result(kErrorTableTooLarge);

  auto* ws = static_cast<std::uint8_t*>(workspace);
  // The arrays are carved out by their offsets in HuffmanDoubleWorkspace, so the caller's bytes
  // follow the struct layout whose size the static_assert fixes at 1500.
  auto* cell_start = reinterpret_cast<std::uint32_t*>(ws + offsetof(HuffmanDoubleWorkspace, cell_start));
  auto* weight_counts = reinterpret_cast<std::uint32_t*>(ws + offsetof(HuffmanDoubleWorkspace, weight_counts));
  auto* weight_first = reinterpret_cast<std::uint32_t*>(ws + offsetof(HuffmanDoubleWorkspace, weight_first));
  std::uint8_t* sorted_symbols = ws + offsetof(HuffmanDoubleWorkspace, sorted_symbols);
  std::uint8_t* weights = ws + offsetof(HuffmanDoubleWorkspace, weights);
  // Returns row c of cell_start, which is kHuffmanWeightSlots entries wide.
  auto row = [cell_start](std::uint32_t c) { return cell_start + kHuffmanWeightSlots * c; };

  // Only the counts and starts are zeroed. The cell_start rows read later are exactly those
  // written below, and sorted_symbols is read only up to sorted_count.
  std::memset(weight_counts, 0, sizeof(HuffmanDoubleWorkspace::weight_counts));
  std::memset(weight_first, 0, sizeof(HuffmanDoubleWorkspace::weight_first));

  HuffmanTableHeader header = huffman_table_header(table);
  const std::uint32_t lookup_log = header.max_table_log;  // T: bits of every lookup
  // Cells hold 16-bit lookups of at most kHuffmanMaxTableLog bits. A larger preset is refused
  // before any table write.
  if (lookup_log > kHuffmanMaxTableLog) return entropy_error_result(kErrorTableTooLarge);

  std::uint32_t symbol_count = 0;
  std::uint32_t code_log = 0;  // t: the longest code
  const SizeResult consumed =
      huffman_read_weights(weights, kHuffmanAlphabetSize, weight_counts, symbol_count, code_log, src, size);
  // On a bad description the error returns before the table is touched.
  if (entropy_is_error(consumed)) return consumed;
  // A code longer than T bits could not be resolved by a single lookup.
  if (code_log > lookup_log) return entropy_error_result(kErrorTableTooLarge);

  std::uint32_t max_weight = code_log;
  while (weight_counts[max_weight] == 0) --max_weight;
  // A symbol of weight w has a code of code_log + 1 - w bits, so min_bits is the shortest code.
  // Example: code_log 11 and max_weight 9 give min_bits 3.
  const std::uint32_t min_bits = code_log + 1 - max_weight;

  // Stable counting sort by weight, weight 0 after all others.
  std::uint32_t next_index[kHuffmanWeightSlots] = {};
  // Example: counts of 2 for weight 1 and 1 for weight 2 give weight_first[1] = 0, weight_first[2]
  // = 2 and sorted_count 3. Weight-0 symbols then go from index 3 on, past every index the fill
  // loop reads.
  std::uint32_t sorted_count = 0;
  for (std::uint32_t w = 1; w <= max_weight; ++w) {
    weight_first[w] = sorted_count;
    next_index[w] = sorted_count;
    sorted_count += weight_counts[w];
  }
  next_index[0] = sorted_count;
  // Symbols are visited in ascending order, so each weight group stays sorted by symbol.
  for (std::uint32_t s = 0; s < symbol_count; ++s) {
    const std::uint32_t w = weights[s];
    std::uint8_t* entry = sorted_symbols + 2 * next_index[w]++;
    entry[0] = static_cast<std::uint8_t>(s);
    entry[1] = static_cast<std::uint8_t>(w);
  }

  // Row 0: a symbol of weight w owns 2^(w + T - t - 1) cells.
  std::uint32_t* row0 = row(0);
  // row0[w] counts the cells of all lighter weights, so the longest codes sit first. With T = 12
  // and t = 11, each weight-1 symbol, with an 11-bit code, owns 2^(1 + 12 - 11 - 1) = 2 cells.
  row0[1] = 0;
  for (std::uint32_t w = 1; w < max_weight; ++w) {
    row0[w + 1] = row0[w] + (weight_counts[w] << (w + lookup_log - code_log - 1));
  }
  // Behind a first code of c bits, the remaining T - c bits index a block of 2^(T - c) cells. So
  // each weight's start in that block is row0 shifted right by c: row0[w] = 2048 with c = 3 gives
  // 256. Rows are built only where the room after c bits still fits the shortest code.
  for (std::uint32_t c = min_bits; c + min_bits <= lookup_log; ++c) {
    std::uint32_t* rc = row(c);
    for (std::uint32_t w = 1; w <= max_weight; ++w) rc[w] = row0[w] >> c;
  }

  std::uint8_t* cells = double_cells(table);
  std::uint32_t next[kHuffmanWeightSlots] = {};
  // next[w] is the first free cell for the next symbol of weight w. Sorted order matches cell
  // order, so each symbol's cells form one contiguous block.
  for (std::uint32_t w = 1; w <= max_weight; ++w) next[w] = row0[w];
  for (std::uint32_t i = 0; i < sorted_count; ++i) {
    const std::uint32_t s1 = sorted_symbols[2 * i];
    const std::uint32_t w1 = sorted_symbols[2 * i + 1];
    const std::uint32_t length1 = code_log + 1 - w1;
    // room is the bits left in a T-bit lookup after the first code. That symbol's block holds
    // 2^room cells.
    const std::uint32_t room = lookup_log - length1;
    std::uint8_t* block = cells + kHuffmanDoubleCellBytes * next[w1];
    // When no code is as short as room, every cell of the block decodes just s1. Example: T 12,
    // length1 11 and min_bits 3 give two cells (s1, 11, 1).
    if (room < min_bits) {
      fill_cells(block, std::uint32_t{1} << room, make_cell(s1, length1, 1));
    } else {
      // Smallest weight whose code fits the room behind the first one.
      const std::uint32_t min_weight =
          length1 + code_log + 1 > lookup_log + 1 ? length1 + code_log + 1 - lookup_log : 1;
      // The too-long codes take the first cells of the block; the fitting
      // second codes follow in sorted order, which is the order of their
      // cells, so one running position serves every weight.
      const std::uint32_t* first_cells = row(length1);
      // Second codes too long for room come from the lightest weights, which lead the block. Their
      // cells decode only s1 and consume length1 bits.
      if (min_weight > 1) fill_cells(block, first_cells[min_weight], make_cell(s1, length1, 1));
      // Example: T 12, t 11 and length1 3 give min_weight 3, so second codes of weight 3 and up,
      // at most 9 bits, follow from here.
      std::uint8_t* p = block + kHuffmanDoubleCellBytes * first_cells[min_weight];
      for (std::uint32_t w2 = min_weight; w2 <= max_weight; ++w2) {
        const std::uint32_t length2 = code_log + 1 - w2;
        // Bits beyond the second code are free, so each second symbol repeats over 2^(room -
        // length2) cells.
        const std::uint32_t count = std::uint32_t{1} << (room - length2);
        // The pair consumes both code lengths. The second symbol goes into sequence byte 1 through
        // the shift by 8.
        const std::uint32_t base = make_cell(s1, length1 + length2, 2);
        const std::uint8_t* second = sorted_symbols + 2 * weight_first[w2];
        const std::uint8_t* const second_end = second + 2 * weight_counts[w2];
        if (count == 1) {
          for (; second < second_end; second += 2, p += kHuffmanDoubleCellBytes) {
            entropy_store_le32(p, base | (std::uint32_t{second[0]} << 8));
          }
        } else {
          for (; second < second_end; second += 2, p += kHuffmanDoubleCellBytes * count) {
            fill_cells(p, count, base | (std::uint32_t{second[0]} << 8));
          }
        }
      }
    }
    // The cursor advances by the block size 2^(T - length1), which matches row0's spacing for this
    // weight.
    next[w1] += std::uint32_t{1} << room;
  }

  // The header is written only after every cell, and only on success. max_table_log and reserved
  // keep the values read in.
  header.table_type = kHuffmanTableDouble;
  header.table_log = static_cast<std::uint8_t>(lookup_log);
  huffman_set_table_header(table, header);
  return consumed;
}

SizeResult huffman_read_double_table(HuffmanDecodingTable* table, const void* src, std::uint64_t size) {
  // The 2048-byte workspace is automatic storage. Its 32-bit elements give the alignment the build
  // requires.
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_read_double_table_with_workspace(table, src, size, workspace.data(), kHuffmanDecodeWorkspaceBytes);
}

// The same inlined body, compiled for BMI2. It is for processors that have BMI2.
__attribute__((target("bmi2"))) SizeResult huffman_decode_one_stream_double_bmi2(void* dst, std::uint64_t n,
                                                                                 const void* src,
                                                                                 std::uint64_t size,
                                                                                 const HuffmanDecodingTable* table) {
  return decode_one_stream_body(dst, n, src, size, table);
}

__attribute__((target("bmi2"))) SizeResult huffman_decode_four_streams_double_bmi2(
    void* dst, std::uint64_t n, const void* src, std::uint64_t size, const HuffmanDecodingTable* table) {
  return decode_four_streams_body(dst, n, src, size, table);
}

// The choice depends only on use_bmi2. table_type is not tested here, only the unbuilt check
// inside the body.
SizeResult huffman_decode_one_stream_double_impl(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                 const HuffmanDecodingTable* table, int use_bmi2) {
  if (use_bmi2 != 0) return huffman_decode_one_stream_double_bmi2(dst, n, src, size, table);
  return decode_one_stream_plain(dst, n, src, size, table);
}

SizeResult huffman_decode_four_streams_double_impl(void* dst, std::uint64_t n, const void* src,
                                                   std::uint64_t size, const HuffmanDecodingTable* table,
                                                   int use_bmi2) {
  if (use_bmi2 != 0) return huffman_decode_four_streams_double_bmi2(dst, n, src, size, table);
  return decode_four_streams_plain(dst, n, src, size, table);
}

// Uses the plain build (use_bmi2 0) after confirming a double table.
SizeResult huffman_decode_one_stream_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                            const HuffmanDecodingTable* table) {
  if (huffman_table_header(table).table_type != kHuffmanTableDouble) return entropy_error_result(kErrorGeneric);
  return huffman_decode_one_stream_double_impl(dst, n, src, size, table, 0);
}

SizeResult huffman_decode_four_streams_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                              const HuffmanDecodingTable* table) {
  if (huffman_table_header(table).table_type != kHuffmanTableDouble) return entropy_error_result(kErrorGeneric);
  return huffman_decode_four_streams_double_impl(dst, n, src, size, table, 0);
}

SizeResult huffman_decompress_one_stream_double_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                               std::uint64_t n, const void* src,
                                                               std::uint64_t size, void* workspace,
                                                               std::uint64_t workspace_size) {
  const SizeResult consumed = huffman_read_double_table_with_workspace(table, src, size, workspace, workspace_size);
  if (entropy_is_error(consumed)) return consumed;
  // A description that fills all of src leaves no stream to decode.
  if (consumed >= size) return entropy_error_result(kErrorInputSize);
  // Decoding starts right after the description, on the table just built.
  return huffman_decode_one_stream_double_impl(dst, n, static_cast<const std::uint8_t*>(src) + consumed,
                                               size - consumed, table, 0);
}

SizeResult huffman_decompress_one_stream_double_with_table(HuffmanDecodingTable* table, void* dst,
                                                           std::uint64_t n, const void* src, std::uint64_t size) {
  // The workspace is used only during the build.
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_decompress_one_stream_double_with_workspace(table, dst, n, src, size, workspace.data(),
                                                             kHuffmanDecodeWorkspaceBytes);
}

SizeResult huffman_decompress_one_stream_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size) {
  // The 16388-byte table lives on the stack for this one call and is preset to max_table_log 12.
  std::array<std::uint32_t, kHuffmanDoubleTableBytes / 4> table;
  preset_one_call_table(table);
  return huffman_decompress_one_stream_double_with_table(table.data(), dst, n, src, size);
}

SizeResult huffman_decompress_four_streams_double_with_workspace(HuffmanDecodingTable* table, void* dst,
                                                                 std::uint64_t n, const void* src,
                                                                 std::uint64_t size, void* workspace,
                                                                 std::uint64_t workspace_size) {
  // Same as the one-stream form, but the rest of src is split into four streams.
  const SizeResult consumed = huffman_read_double_table_with_workspace(table, src, size, workspace, workspace_size);
  if (entropy_is_error(consumed)) return consumed;
  if (consumed >= size) return entropy_error_result(kErrorInputSize);
  return huffman_decode_four_streams_double_impl(dst, n, static_cast<const std::uint8_t*>(src) + consumed,
                                                 size - consumed, table, 0);
}

SizeResult huffman_decompress_four_streams_double_with_table(HuffmanDecodingTable* table, void* dst,
                                                             std::uint64_t n, const void* src, std::uint64_t size) {
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_decompress_four_streams_double_with_workspace(table, dst, n, src, size, workspace.data(),
                                                               kHuffmanDecodeWorkspaceBytes);
}

SizeResult huffman_decompress_four_streams_double(void* dst, std::uint64_t n, const void* src, std::uint64_t size) {
  // As the one-stream one-call form, with the table preset to 12-bit lookups.
  std::array<std::uint32_t, kHuffmanDoubleTableBytes / 4> table;
  preset_one_call_table(table);
  return huffman_decompress_four_streams_double_with_table(table.data(), dst, n, src, size);
}
