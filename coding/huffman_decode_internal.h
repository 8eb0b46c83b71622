// What the Huffman decoders of both table kinds share: the start of the four
// bit streams, the quick reload between interleaved passes, the end test of
// a stream, and the test for a table no build has filled. The library's own;
// callers use coding/kevro_coding.h.
#pragma once

#include <cstdint>

#include "coding/entropy_common.h"
#include "coding/huffman.h"
#include "coding/huffman_decode.h"

namespace huffman_internal {

// The four bit streams of a four-stream payload, started in stream order.
// IN:  dst of n bytes; payload of size bytes at src
// OUT: readers[0..3] started; 0, or an error (nothing is written to dst
//      on any error)
inline SizeResult huffman_start_four_streams(BitReader (&readers)[4], std::uint64_t n, const std::uint8_t* src,
                                             std::uint64_t size) {
  if (size < kHuffmanJumpTableBytes + 4) return entropy_error_result(kErrorCorrupted);
  const std::uint64_t s1 = entropy_load_le16(src);
  const std::uint64_t s2 = entropy_load_le16(src + 2);
  const std::uint64_t s3 = entropy_load_le16(src + 4);
  if (kHuffmanJumpTableBytes + s1 + s2 + s3 > size) return entropy_error_result(kErrorCorrupted);
  const std::uint64_t s4 = size - kHuffmanJumpTableBytes - s1 - s2 - s3;
  const std::uint8_t* p = src + kHuffmanJumpTableBytes;
  const std::uint64_t sizes[4] = {s1, s2, s3, s4};
  for (int k = 0; k < 4; ++k) {
    const SizeResult r = bit_reader_init(readers[k], p, sizes[k]);
    if (entropy_is_error(r)) return r;
    p += sizes[k];
  }
  // The quarters must lie inside the output, which fails only for n = 1, 2
  // and 5; tested after the framing, whose errors come first.
  if (3 * quarter_size(n) > n) return entropy_error_result(kErrorGeneric);
  return 0;
}

// Reload used between interleaved passes: only where a full 8-byte load
// stays inside the stream; otherwise the reader is left as it is.
// OUT: true when the reader was reloaded
inline bool huffman_quick_reload(BitReader& reader) {
  if (static_cast<std::uint64_t>(reader.cursor - reader.start) < kBitContainerBytes) return false;
  reader.cursor -= reader.bits_consumed >> 3;
  reader.bits_consumed &= 7;
  reader.container = entropy_load_le64(reader.cursor);
  return true;
}

// True when the reader has consumed its stream exactly.
inline bool huffman_reader_done(const BitReader& reader) {
  return reader.cursor == reader.start && reader.bits_consumed == 64;
}

// True for a table no build has filled: the owner's preset header, which a
// failed build leaves as it was, has table_log 0, while every build writes
// at least 1 (the longest code, or a lookup width no shorter than it).
inline bool huffman_table_unbuilt(const HuffmanDecodingTable* table) {
  return huffman_table_header(table).table_log == 0;
}

}  // namespace huffman_internal
