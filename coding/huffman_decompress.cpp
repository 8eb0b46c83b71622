// Huffman decompression entry points: the raw and repeated-byte shortcuts,
// the cost model that picks the single- or double-symbol decoder, and the
// forms over caller tables and workspaces.

#include <array>
#include <cstdint>
#include <cstring>

#include "coding/huffman_decode.h"

namespace {

// Index of the single-symbol decoder in each kHuffmanDecoderTiming row and in kHuffmanDecoders; it
// is also the value huffman_choose_decoder returns for that decoder.
constexpr std::uint32_t kDecoderSingle = 0;
// Index of the double-symbol decoder; build_and_decode reads a double table only for this value
// and a single table for any other.
constexpr std::uint32_t kDecoderDouble = 1;
// Ratios of coded size to n are quantised into 16ths; the last row also
// serves payloads no smaller than n.
constexpr std::uint64_t kRatioSteps = kHuffmanDecoderTimingRows;
// The per_256 cost term is charged once per whole block of this many output bytes, so any n below
// 256 pays only the base cost.
constexpr std::uint64_t kCostBlockBytes = 256;
// The double-symbol estimate carries a margin of one eighth.
constexpr std::uint32_t kDoubleMarginShift = 3;

// The payload forms that need no table: n raw bytes, or one repeated byte.
// OUT: true when the call is answered, with result set; false for a coded
//      payload
bool decompress_shortcut(void* dst, std::uint64_t n, const void* src, std::uint64_t size, SizeResult& result) {
  // No output room at all is an error even when size is also 0, and this test runs before the raw
  // case, so n = 0 never reaches memcpy.
  if (n == 0) {
    result = entropy_error_result(kErrorOutputTooSmall);
  } else if (size > n) {
    // A coded payload is always shorter than the n bytes it expands to, so a longer one is
    // rejected as corrupt.
    result = entropy_error_result(kErrorCorrupted);
  } else if (size == n) {
    // A payload exactly n bytes long is stored raw and copied unchanged.
    std::memcpy(dst, src, n);
    result = n;
  } else if (size == 1) {
    // A one-byte payload is that byte repeated n times, e.g. n = 5 with byte 'x' gives "xxxxx".
    std::memset(dst, *static_cast<const std::uint8_t*>(src), n);
    result = n;
  } else {
    // The sizes left over, 0 and 2..n-1, need a table; n > 0 and size < n hold from here on.
    return false;
  }
  return true;
}

// Builds the chosen kind into table and decodes the bit streams after the
// weight description.
// IN:  four_streams selects the payload form
SizeResult build_and_decode(std::uint32_t decoder, int four_streams, HuffmanDecodingTable* table, void* dst,
                            std::uint64_t n, const void* src, std::uint64_t size, void* workspace,
                            std::uint64_t workspace_size, int use_bmi2) {
  // Reads the weight description at the start of src and builds a table of the requested kind;
  // consumed is the description's length in bytes.
  const SizeResult consumed =
      decoder == kDecoderDouble ? huffman_read_double_table_with_workspace(table, src, size, workspace, workspace_size)
                                : huffman_read_single_table_with_workspace(table, src, size, workspace, workspace_size);
  if (entropy_is_error(consumed)) return consumed;
  // A description that fills all of src leaves no bit stream to decode.
  if (consumed >= size) return entropy_error_result(kErrorInputSize);
  const auto* streams = static_cast<const std::uint8_t*>(src) + consumed;
  const std::uint64_t streams_size = size - consumed;
  // The decode functions pick the single or double implementation from the table header, so they
  // match the kind just built.
  if (four_streams != 0) return huffman_decode_four_streams_with_flags(dst, n, streams, streams_size, table, use_bmi2);
  return huffman_decode_one_stream_with_flags(dst, n, streams, streams_size, table, use_bmi2);
}

}  // namespace

std::uint32_t huffman_choose_decoder(std::uint64_t n, std::uint64_t size) {
  // When size >= n the last row is used; otherwise size < n keeps the index below kRatioSteps. For
  // example, n = 1000 and size = 400 give 16 * 400 / 1000 = 6.
  const std::uint64_t ratio = size >= n ? kRatioSteps - 1 : (kRatioSteps * size) / n;
  // With n = 1000 this gives 3 blocks, so each estimate is base + 3 * per_256.
  const std::uint32_t blocks = static_cast<std::uint32_t>(n / kCostBlockBytes);
  const auto& row = kHuffmanDecoderTiming[ratio];
  const std::uint32_t t_single = row[kDecoderSingle].base + row[kDecoderSingle].per_256 * blocks;
  std::uint32_t t_double = row[kDecoderDouble].base + row[kDecoderDouble].per_256 * blocks;
  // Adds the one-eighth margin, so 800 becomes 900. The double decoder then wins only if 900 is
  // strictly below the single estimate, and ties go to the single decoder.
  t_double += t_double >> kDoubleMarginShift;
  return t_double < t_single ? kDecoderDouble : kDecoderSingle;
}

SizeResult huffman_decompress(void* dst, std::uint64_t n, const void* src, std::uint64_t size) {
  SizeResult result;
  if (decompress_shortcut(dst, n, src, size, result)) return result;
  // The shortcut has already ruled out n = 0, raw payloads and repeated bytes, so only coded
  // payloads reach the chosen decoder.
  return kHuffmanDecoders[huffman_choose_decoder(n, size)](dst, n, src, size);
}

SizeResult huffman_decode_one_stream_with_flags(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                                const HuffmanDecodingTable* table, int use_bmi2) {
  // The table type is the one recorded when the table was read; any type other than single is
  // decoded as double.
  if (huffman_table_header(table).table_type == kHuffmanTableSingle) {
    return huffman_decode_one_stream_single_impl(dst, n, src, size, table, use_bmi2);
  }
  return huffman_decode_one_stream_double_impl(dst, n, src, size, table, use_bmi2);
}

SizeResult huffman_decode_four_streams_with_flags(void* dst, std::uint64_t n, const void* src,
                                                  std::uint64_t size, const HuffmanDecodingTable* table,
                                                  int use_bmi2) {
  if (huffman_table_header(table).table_type == kHuffmanTableSingle) {
    return huffman_decode_four_streams_single_impl(dst, n, src, size, table, use_bmi2);
  }
  return huffman_decode_four_streams_double_impl(dst, n, src, size, table, use_bmi2);
}

SizeResult huffman_decode_one_stream(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                     const HuffmanDecodingTable* table) {
  // Decodes without the BMI2 path.
  return huffman_decode_one_stream_with_flags(dst, n, src, size, table, 0);
}

SizeResult huffman_decode_four_streams(void* dst, std::uint64_t n, const void* src, std::uint64_t size,
                                       const HuffmanDecodingTable* table) {
  // Decodes without the BMI2 path.
  return huffman_decode_four_streams_with_flags(dst, n, src, size, table, 0);
}

SizeResult huffman_decompress_with_table(HuffmanDecodingTable* table, void* dst, std::uint64_t n, const void* src,
                                         std::uint64_t size) {
  SizeResult result;
  // The shortcuts answer raw and repeated-byte payloads without touching table.
  if (decompress_shortcut(dst, n, src, size, result)) return result;
  // A uint32_t array keeps the stack workspace 4-byte aligned.
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  // Four-stream form, using the decoder the cost model picks and no BMI2.
  return build_and_decode(huffman_choose_decoder(n, size), 1, table, dst, n, src, size, workspace.data(),
                          kHuffmanDecodeWorkspaceBytes, 0);
}

SizeResult huffman_decompress_one_stream_with_workspace(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                                        const void* src, std::uint64_t size, void* workspace,
                                                        std::uint64_t workspace_size) {
  SizeResult result;
  if (decompress_shortcut(dst, n, src, size, result)) return result;
  // One-stream form built in the caller's workspace; the table kind still comes from the cost
  // model.
  return build_and_decode(huffman_choose_decoder(n, size), 0, table, dst, n, src, size, workspace, workspace_size,
                          0);
}

SizeResult huffman_decompress_one_stream_with_table(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                                    const void* src, std::uint64_t size) {
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_decompress_one_stream_with_workspace(table, dst, n, src, size, workspace.data(),
                                                      kHuffmanDecodeWorkspaceBytes);
}

SizeResult huffman_decompress_coded_with_flags(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                               const void* src, std::uint64_t size, void* workspace,
                                               std::uint64_t workspace_size, int use_bmi2) {
  // The coded forms skip the raw and repeated-byte shortcuts, so every payload goes through a
  // table. n = 0 and size = 0 must therefore be rejected here, and a payload of size n or 1 is
  // treated as coded.
  if (n == 0) return entropy_error_result(kErrorOutputTooSmall);
  if (size == 0) return entropy_error_result(kErrorCorrupted);
  // Always the four-stream form; use_bmi2 is passed through to the decoder.
  return build_and_decode(huffman_choose_decoder(n, size), 1, table, dst, n, src, size, workspace, workspace_size,
                          use_bmi2);
}

SizeResult huffman_decompress_coded_with_workspace(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                                   const void* src, std::uint64_t size, void* workspace,
                                                   std::uint64_t workspace_size) {
  // Uses the caller's workspace without BMI2.
  return huffman_decompress_coded_with_flags(table, dst, n, src, size, workspace, workspace_size, 0);
}

SizeResult huffman_decompress_coded_with_table(HuffmanDecodingTable* table, void* dst, std::uint64_t n,
                                               const void* src, std::uint64_t size) {
  // The stack workspace is sized and aligned as in huffman_decompress_with_table.
  std::array<std::uint32_t, kHuffmanDecodeWorkspaceBytes / 4> workspace;
  return huffman_decompress_coded_with_workspace(table, dst, n, src, size, workspace.data(),
                                                 kHuffmanDecodeWorkspaceBytes);
}

SizeResult huffman_decompress_one_stream_single_with_flags(HuffmanDecodingTable* table, void* dst,
                                                           std::uint64_t n, const void* src, std::uint64_t size,
                                                           void* workspace, std::uint64_t workspace_size,
                                                           int use_bmi2) {
  // Always builds a single-symbol table, whatever the cost model would choose, and applies no
  // shortcuts and no checks on n.
  const SizeResult consumed = huffman_read_single_table_with_workspace(table, src, size, workspace, workspace_size);
  if (entropy_is_error(consumed)) return consumed;
  // The stream must follow the description, so at least one byte has to remain after it.
  if (consumed >= size) return entropy_error_result(kErrorInputSize);
  return huffman_decode_one_stream_single_impl(dst, n, static_cast<const std::uint8_t*>(src) + consumed,
                                               size - consumed, table, use_bmi2);
}
