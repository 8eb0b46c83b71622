// Huffman compression: counting, code construction and the weight
// description (huffman_build.cpp), then one bit stream, or a jump table and
// four bit streams, written forwards through a 64-bit container.
#include "coding/histogram.h"
#include "coding/huffman.h"
#include "coding/tans.h"

namespace {

// A new description pays only for input longer than the description plus
// this many bytes.
constexpr std::uint64_t kMinStreamBytes = 12;
// Input whose largest count is at most n / kFlatDivisor + kFlatSlack is too
// flat to pay.
constexpr std::uint64_t kFlatDivisor = 128;
constexpr std::uint64_t kFlatSlack = 4;
// Largest stream size a jump-table field holds.
constexpr std::uint64_t kJumpFieldMax = 0xFFFF;
// Bytes of one jump-table field.
constexpr std::uint64_t kJumpFieldBytes = 2;
constexpr int kStreamCount = 4;

SizeResult error(EntropyError code) { return entropy_error_result(code); }

// The code table split into one array per field, so that each field of a
// code is one load with no unpacking.
struct SplitCodes {
  std::array<std::uint64_t, kHuffmanAlphabetSize> code;
  std::array<std::uint8_t, kHuffmanAlphabetSize> nb_bits;
  std::uint32_t longest;
};
// Bits a flush can leave pending, and codes appended between flushes.
constexpr std::uint32_t kPendingBitsMax = 7;
constexpr int kCodesPerFlush = 4;

// OUT: codes with both fields of every entry of table and the longest length
void split_codes(SplitCodes& codes, const HuffmanEncodingTable& table) {
  std::uint32_t longest = 0;
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) {
    codes.code[s] = table[s].code;
    codes.nb_bits[s] = table[s].nb_bits;
  }
  for (const std::uint8_t nb_bits : codes.nb_bits) longest = nb_bits > longest ? nb_bits : longest;
  codes.longest = longest;
}

// Appends the code of one byte.
[[gnu::always_inline]] inline void put_code(BitWriter& writer, const SplitCodes& codes, std::uint8_t symbol) {
  bit_writer_add_bits_unmasked(writer, codes.code[symbol], codes.nb_bits[symbol]);
}

// Codes of p[3], p[2], p[1], p[0], in that order, appended as one value of
// at most 48 bits: the same bits as four appends, with one shift by the
// pending bits instead of four.
[[gnu::always_inline]] inline void put_code_quad(BitWriter& writer, const SplitCodes& codes,
                                                 const std::uint8_t* p) {
  const std::uint32_t a_bits = codes.nb_bits[p[3]];
  const std::uint32_t c_bits = codes.nb_bits[p[1]];
  const std::uint32_t ab_bits = a_bits + codes.nb_bits[p[2]];
  const std::uint32_t cd_bits = c_bits + codes.nb_bits[p[0]];
  const std::uint64_t ab = codes.code[p[3]] | (codes.code[p[2]] << a_bits);
  const std::uint64_t cd = codes.code[p[1]] | (codes.code[p[0]] << c_bits);
  bit_writer_add_bits_unmasked(writer, ab | (cd << ab_bits), ab_bits + cd_bits);
}

// One bit stream of src[0..n - 1], last byte first, so that a backward
// reader meets the first byte first. The n mod 4 tail goes first; the rest
// is coded four codes per flush (4 x 12 + 7 bits never pass 64). While the
// room left holds the worst case of a whole run of flushes, they skip the
// clamp at limit: it could not bite, so the bytes are the same.
// OUT: the stream size, or 0 when capacity <= 8 or the stream does not fit
[[gnu::always_inline]] inline SizeResult encode_one_stream_body(void* dst, std::uint64_t capacity,
                                                                const std::uint8_t* src, std::uint64_t n,
                                                                const SplitCodes& codes) {
  BitWriter writer;
  if (entropy_is_error(bit_writer_init(writer, dst, capacity))) return kResultIncompressible;
  std::uint64_t i = n;
  switch (n & 3) {
    case 3:
      put_code(writer, codes, src[--i]);
      [[fallthrough]];
    case 2:
      put_code(writer, codes, src[--i]);
      [[fallthrough]];
    case 1:
      put_code(writer, codes, src[--i]);
      bit_writer_flush(writer);
      break;
    default:
      break;
  }
  if (codes.longest <= kHuffmanMaxTableLog) {
    // The most bytes one flush can move the cursor, plus one so that it is
    // never 0.
    const std::uint64_t step = (kPendingBitsMax + kCodesPerFlush * codes.longest) / 8 + 1;
    while (i > 0) {
      const std::uint64_t room = static_cast<std::uint64_t>(writer.limit - writer.cursor);
      std::uint64_t quads = room / step;
      if (quads == 0) break;
      if (quads > i / 4) quads = i / 4;
      for (; quads > 0; --quads) {
        i -= 4;
        put_code_quad(writer, codes, src + i);
        bit_writer_flush_unchecked(writer);
      }
    }
  }
  for (; i > 0; i -= 4) {
    put_code_quad(writer, codes, src + i - 4);
    bit_writer_flush(writer);
  }
  return bit_writer_close(writer);
}

// A jump table of the first three stream sizes, then the four streams of
// the quarters of src[0..n - 1].
[[gnu::always_inline]] inline SizeResult encode_four_streams_body(void* dst, std::uint64_t capacity,
                                                                  const std::uint8_t* in, std::uint64_t n,
                                                                  const SplitCodes& codes) {
  auto* const start = static_cast<std::uint8_t*>(dst);
  std::uint8_t* const end = start + capacity;
  const std::uint64_t quarter = quarter_size(n);

  std::uint8_t* cursor = start + kHuffmanJumpTableBytes;
  for (int stream = 0; stream < kStreamCount; ++stream) {
    const bool last = stream == kStreamCount - 1;
    const std::uint64_t length = last ? n - (kStreamCount - 1) * quarter : quarter;
    const SizeResult size =
        encode_one_stream_body(cursor, static_cast<std::uint64_t>(end - cursor), in, length, codes);
    if (size == 0) return kResultIncompressible;
    if (!last) {
      // Only inputs beyond the compressor's limit can get here.
      if (size > kJumpFieldMax) return kResultIncompressible;
      entropy_store_le16(start + kJumpFieldBytes * stream, static_cast<std::uint16_t>(size));
    }
    cursor += size;
    in += length;
  }
  return static_cast<SizeResult>(cursor - start);
}

__attribute__((target("bmi2"))) SizeResult encode_four_streams_bmi2(void* dst, std::uint64_t capacity,
                                                                    const std::uint8_t* in, std::uint64_t n,
                                                                    const SplitCodes& codes) {
  return encode_four_streams_body(dst, capacity, in, n, codes);
}

SizeResult encode_four_streams_generic(void* dst, std::uint64_t capacity, const std::uint8_t* in,
                                       std::uint64_t n, const SplitCodes& codes) {
  return encode_four_streams_body(dst, capacity, in, n, codes);
}

}  // namespace

__attribute__((target("bmi2"))) SizeResult huffman_encode_one_stream_bmi2(void* dst, std::uint64_t capacity,
                                                                          const void* src, std::uint64_t n,
                                                                          const HuffmanEncodingTable& table) {
  SplitCodes codes;
  split_codes(codes, table);
  return encode_one_stream_body(dst, capacity, static_cast<const std::uint8_t*>(src), n, codes);
}

SizeResult huffman_encode_one_stream_impl(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                          const HuffmanEncodingTable& table, int use_bmi2) {
  if (use_bmi2 != 0) return huffman_encode_one_stream_bmi2(dst, capacity, src, n, table);
  SplitCodes codes;
  split_codes(codes, table);
  return encode_one_stream_body(dst, capacity, static_cast<const std::uint8_t*>(src), n, codes);
}

SizeResult huffman_encode_four_streams_impl(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                            const HuffmanEncodingTable& table, int use_bmi2) {
  if (capacity < kHuffmanFourStreamsMinCapacity || n < kHuffmanFourStreamsMinInput) return kResultIncompressible;
  SplitCodes codes;
  split_codes(codes, table);
  const auto* in = static_cast<const std::uint8_t*>(src);
  if (use_bmi2 != 0) return encode_four_streams_bmi2(dst, capacity, in, n, codes);
  return encode_four_streams_generic(dst, capacity, in, n, codes);
}

SizeResult huffman_encode_four_streams(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                       const HuffmanEncodingTable& table) {
  return huffman_encode_four_streams_impl(dst, capacity, src, n, table, 0);
}

SizeResult huffman_encode_one_stream(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                     const HuffmanEncodingTable& table) {
  return huffman_encode_one_stream_impl(dst, capacity, src, n, table, 0);
}

SizeResult huffman_emit_streams(std::uint8_t* dst, std::uint8_t* cursor, std::uint8_t* end, const void* src,
                                std::uint64_t n, int four_streams, const HuffmanEncodingTable& table,
                                int use_bmi2) {
  const std::uint64_t room = static_cast<std::uint64_t>(end - cursor);
  const SizeResult size = four_streams != 0 ? huffman_encode_four_streams_impl(cursor, room, src, n, table, use_bmi2)
                                            : huffman_encode_one_stream_impl(cursor, room, src, n, table, use_bmi2);
  if (entropy_is_error(size)) return size;
  if (size == 0) return kResultIncompressible;
  const std::uint64_t total = static_cast<std::uint64_t>(cursor - dst) + size;
  // total < n - 1, without wrapping for n = 0. A payload of one byte (a
  // reused table writes no description) would read as kResultAllEqual.
  return total + 1 < n && total > kResultAllEqual ? total : kResultIncompressible;
}

SizeResult huffman_compress_impl(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                 std::uint32_t max_symbol_value, std::uint32_t table_log, int four_streams,
                                 void* workspace, std::uint64_t workspace_size, HuffmanEncodingTable* reuse_table,
                                 HuffmanReuse* reuse_state, int prefer_reuse, int use_bmi2) {
  if (!entropy_is_aligned(workspace, alignof(std::uint32_t))) return error(kErrorGeneric);
  if (workspace_size < kHuffmanCompressWorkspaceBytes) return error(kErrorWorkspaceTooSmall);
  if (capacity == 0 || n == 0) return kResultIncompressible;
  if (n > kHuffmanMaxInputBytes) return error(kErrorInputSize);
  if (table_log > kHuffmanMaxTableLog) return error(kErrorTableTooLarge);
  if (max_symbol_value >= kHuffmanAlphabetSize) return error(kErrorMaxSymbolTooLarge);
  if (max_symbol_value == 0) max_symbol_value = kHuffmanAlphabetSize - 1;
  if (table_log == 0) table_log = kHuffmanDefaultTableLog;

  auto* const out = static_cast<std::uint8_t*>(dst);
  std::uint8_t* const out_end = out + capacity;
  const auto* in = static_cast<const std::uint8_t*>(src);

  // A trusted table is used without looking at the input.
  if (prefer_reuse != 0 && reuse_state != nullptr && *reuse_state == kReuseTrusted && reuse_table != nullptr)
    return huffman_emit_streams(out, out, out_end, src, n, four_streams, *reuse_table, use_bmi2);

  auto* ws = static_cast<HuffmanCompressWorkspace*>(workspace);
  const SizeResult largest =
      histogram_count_with_workspace(ws->counters, max_symbol_value, src, n, workspace, workspace_size);
  if (entropy_is_error(largest)) return largest;
  if (largest == n) {
    out[0] = in[0];
    return kResultAllEqual;
  }
  if (largest <= n / kFlatDivisor + kFlatSlack) return kResultIncompressible;

  if (reuse_state != nullptr && *reuse_state == kReuseVerify &&
      (reuse_table == nullptr || !huffman_table_covers_counts(*reuse_table, ws->counters, max_symbol_value)))
    *reuse_state = kReuseNone;
  const bool reuse_usable = reuse_state != nullptr && *reuse_state != kReuseNone && reuse_table != nullptr;
  if (prefer_reuse != 0 && reuse_usable)
    return huffman_emit_streams(out, out, out_end, src, n, four_streams, *reuse_table, use_bmi2);

  const std::uint32_t limit = entropy_choose_table_log(table_log, n, max_symbol_value, 1);
  const SizeResult longest = huffman_build_code_lengths_with_workspace(ws->table, ws->counters, max_symbol_value,
                                                                       limit, &ws->build, sizeof ws->build);
  if (entropy_is_error(longest)) return longest;
  for (std::uint32_t s = max_symbol_value + 1; s < kHuffmanAlphabetSize; ++s) ws->table[s] = HuffmanCodeEntry{};

  const SizeResult header = huffman_write_weights(out, capacity, ws->table, max_symbol_value,
                                                  static_cast<std::uint32_t>(longest));
  if (entropy_is_error(header)) return header;

  if (!reuse_usable) {
    if (header + kMinStreamBytes >= n) return kResultIncompressible;
  } else {
    const std::uint64_t old_size = huffman_estimate_size(*reuse_table, ws->counters, max_symbol_value);
    const std::uint64_t new_size = huffman_estimate_size(ws->table, ws->counters, max_symbol_value);
    // The description just written is overwritten.
    if (header + kMinStreamBytes >= n || old_size <= new_size + header)
      return huffman_emit_streams(out, out, out_end, src, n, four_streams, *reuse_table, use_bmi2);
  }

  if (reuse_state != nullptr) *reuse_state = kReuseNone;
  if (reuse_table != nullptr) *reuse_table = ws->table;
  return huffman_emit_streams(out, out + header, out_end, src, n, four_streams, ws->table, use_bmi2);
}

SizeResult huffman_compress_four_streams_with_reuse(void* dst, std::uint64_t capacity, const void* src,
                                                    std::uint64_t n, std::uint32_t max_symbol_value,
                                                    std::uint32_t table_log, void* workspace,
                                                    std::uint64_t workspace_size, HuffmanEncodingTable* reuse_table,
                                                    HuffmanReuse* reuse_state, int prefer_reuse, int use_bmi2) {
  return huffman_compress_impl(dst, capacity, src, n, max_symbol_value, table_log, 1, workspace, workspace_size,
                               reuse_table, reuse_state, prefer_reuse, use_bmi2);
}

SizeResult huffman_compress_four_streams_with_workspace(void* dst, std::uint64_t capacity, const void* src,
                                                        std::uint64_t n, std::uint32_t max_symbol_value,
                                                        std::uint32_t table_log, void* workspace,
                                                        std::uint64_t workspace_size) {
  return huffman_compress_impl(dst, capacity, src, n, max_symbol_value, table_log, 1, workspace, workspace_size,
                               nullptr, nullptr, 0, 0);
}

SizeResult huffman_compress_four_streams_with_params(void* dst, std::uint64_t capacity, const void* src,
                                                     std::uint64_t n, std::uint32_t max_symbol_value,
                                                     std::uint32_t table_log) {
  HuffmanCompressWorkspace workspace;
  return huffman_compress_impl(dst, capacity, src, n, max_symbol_value, table_log, 1, &workspace,
                               sizeof workspace, nullptr, nullptr, 0, 0);
}

SizeResult huffman_compress_one_stream_with_reuse(void* dst, std::uint64_t capacity, const void* src,
                                                  std::uint64_t n, std::uint32_t max_symbol_value,
                                                  std::uint32_t table_log, void* workspace,
                                                  std::uint64_t workspace_size, HuffmanEncodingTable* reuse_table,
                                                  HuffmanReuse* reuse_state, int prefer_reuse, int use_bmi2) {
  return huffman_compress_impl(dst, capacity, src, n, max_symbol_value, table_log, 0, workspace, workspace_size,
                               reuse_table, reuse_state, prefer_reuse, use_bmi2);
}

SizeResult huffman_compress_one_stream_with_workspace(void* dst, std::uint64_t capacity, const void* src,
                                                      std::uint64_t n, std::uint32_t max_symbol_value,
                                                      std::uint32_t table_log, void* workspace,
                                                      std::uint64_t workspace_size) {
  return huffman_compress_impl(dst, capacity, src, n, max_symbol_value, table_log, 0, workspace, workspace_size,
                               nullptr, nullptr, 0, 0);
}

SizeResult huffman_compress_one_stream_with_params(void* dst, std::uint64_t capacity, const void* src,
                                                   std::uint64_t n, std::uint32_t max_symbol_value,
                                                   std::uint32_t table_log) {
  HuffmanCompressWorkspace workspace;
  return huffman_compress_impl(dst, capacity, src, n, max_symbol_value, table_log, 0, &workspace,
                               sizeof workspace, nullptr, nullptr, 0, 0);
}

SizeResult huffman_compress(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n) {
  HuffmanCompressWorkspace workspace;
  return huffman_compress_impl(dst, capacity, src, n, kHuffmanAlphabetSize - 1, kHuffmanDefaultTableLog, 1,
                               &workspace, sizeof workspace, nullptr, nullptr, 0, 0);
}
