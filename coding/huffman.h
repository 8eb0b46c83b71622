// Huffman coder, encoding side and shared ground: length-limited canonical
// codes built from a byte histogram, the weight description that stores
// them, and the one- and four-stream compressors. The decoding tables and
// decoders live in coding/huffman_decode.h, which builds on this header.
//
// No global mutable state, no allocation: scratch memory is the caller's
// workspace or fixed-size automatic storage.
#pragma once

#include <array>
#include <cstdint>

#include "coding/entropy_common.h"

// ---------------------------------------------------------------------------
// Constants of the Huffman module
// ---------------------------------------------------------------------------

// Longest code the library builds, describes or accepts.
inline constexpr std::uint32_t kHuffmanMaxTableLog = 12;
// Length limit used when 0 is passed, and by huffman_compress.
inline constexpr std::uint32_t kHuffmanDefaultTableLog = 11;
// Largest weight a description may list (the implicit last one may be 12).
inline constexpr std::uint32_t kHuffmanMaxWeight = 11;
// Most weights the 4-bit form of a description can hold.
inline constexpr std::uint32_t kHuffmanRawWeightsMax = 128;
// Largest tANS table log of a tANS-coded description.
inline constexpr std::uint32_t kHuffmanWeightsMaxTableLog = 6;
// Byte alphabet.
inline constexpr std::uint32_t kHuffmanAlphabetSize = 256;
// Largest input of one compression call.
inline constexpr std::uint64_t kHuffmanMaxInputBytes = 131072;
// The three u16 stream sizes at the start of a four-stream payload.
inline constexpr std::uint64_t kHuffmanJumpTableBytes = 6;
// The four-stream encoder needs this much output and input at least.
inline constexpr std::uint64_t kHuffmanFourStreamsMinCapacity = 17;
inline constexpr std::uint64_t kHuffmanFourStreamsMinInput = 12;
// Caller workspaces.
inline constexpr std::uint64_t kHuffmanBuildWorkspaceBytes = 4352;
inline constexpr std::uint64_t kHuffmanCompressWorkspaceBytes = 6400;
// Header byte values: below this, the weights are tANS-coded; from it on,
// the header is 127 + the number of 4-bit weights.
inline constexpr std::uint32_t kHuffmanRawWeightsHeader = 128;

// Output bytes of each of the first three bit streams of a four-stream
// payload of n bytes.
constexpr std::uint64_t quarter_size(std::uint64_t n) { return (n + 3) / 4; }

inline bool huffman_is_error(SizeResult result) { return entropy_is_error(result); }

// The text of an error result's code; "No error detected" for any other.
const char* huffman_error_name(SizeResult result);

// ---------------------------------------------------------------------------
// Code tables
// ---------------------------------------------------------------------------

// The code of one symbol: its nb_bits low bits of code, read most
// significant bit first; nb_bits 0 means the symbol has no code.
struct HuffmanCodeEntry {
  std::uint16_t code;
  std::uint8_t nb_bits;
};
static_assert(sizeof(HuffmanCodeEntry) == 4);

// Indexed by byte value.
using HuffmanEncodingTable = std::array<HuffmanCodeEntry, kHuffmanAlphabetSize>;

// State of a caller's table kept from an earlier compression call.
enum HuffmanReuse : std::uint32_t {
  kReuseNone = 0,     // the table holds nothing usable
  kReuseVerify = 1,   // usable once shown to cover every byte value of the input
  kReuseTrusted = 2,  // covers every byte value the caller will pass
};

// ---------------------------------------------------------------------------
// Workspaces
// ---------------------------------------------------------------------------

// One node of the code tree: a leaf (sorted by decreasing count) or an
// internal node.
struct HuffmanNode {
  std::uint32_t count;
  std::uint16_t parent;
  std::uint8_t symbol;
  std::uint8_t nb_bits;
};

// One bucket of the rank sort: the first position of the bucket and the
// next free one.
struct RankBucket {
  std::uint32_t base;
  std::uint32_t current;
};

// Node 0 is a sentinel before the 256 leaves; nodes 257..511 are the
// internal nodes.
inline constexpr std::uint32_t kHuffmanNodeCount = 512;
inline constexpr std::uint32_t kHuffmanRankBucketCount = 32;

struct HuffmanBuildWorkspace {
  HuffmanNode nodes[kHuffmanNodeCount];
  RankBucket buckets[kHuffmanRankBucketCount];
};
static_assert(sizeof(HuffmanBuildWorkspace) == kHuffmanBuildWorkspaceBytes);

// The histogram counts into the start of the same memory before the
// counters hold their final values.
struct HuffmanCompressWorkspace {
  std::uint32_t counters[kHuffmanAlphabetSize];
  HuffmanEncodingTable table;
  HuffmanBuildWorkspace build;
};
static_assert(sizeof(HuffmanCompressWorkspace) == kHuffmanCompressWorkspaceBytes);

// ---------------------------------------------------------------------------
// Code lengths and weight description
// ---------------------------------------------------------------------------

// Builds a canonical code of at most max_code_length bits (0 means
// kHuffmanDefaultTableLog) for symbols 0..max_symbol_value into entries
// 0..max_symbol_value of table.
// IN:  counts[0..max_symbol_value], at least one non-zero, summing below
//      2^30; 2^max_code_length at least the number of non-zero counts;
//      workspace of kHuffmanBuildWorkspaceBytes, 4-byte aligned
// OUT: L, the longest code length; or an error
SizeResult huffman_build_code_lengths_with_workspace(HuffmanEncodingTable& table, const std::uint32_t* counts,
                                                     std::uint32_t max_symbol_value, std::uint32_t max_code_length,
                                                     void* workspace, std::uint64_t workspace_size);

// The same with a workspace of automatic storage.
SizeResult huffman_build_code_lengths(HuffmanEncodingTable& table, const std::uint32_t* counts,
                                      std::uint32_t max_symbol_value, std::uint32_t max_code_length);

// Writes the weight description of symbols 0..max_symbol_value - 1 (the
// weight of max_symbol_value, the largest symbol with a code, is implied).
// max_code_length is the table's L.
// OUT: bytes written, or an error
SizeResult huffman_write_weights(void* dst, std::uint64_t capacity, const HuffmanEncodingTable& table,
                                 std::uint32_t max_symbol_value, std::uint32_t max_code_length);

// Reads a weight description.
// IN:  weights with room for capacity entries (callers pass 256);
//      rank_counts with 13 entries
// OUT: bytes consumed, or an error. On success weights[0..symbol_count - 1]
//      hold every weight, the implicit last one included; rank_counts[w] is
//      the number of those symbols with weight w; table_log is L.
//      symbol_count is written only on success.
SizeResult huffman_read_weights(std::uint8_t* weights, std::uint64_t capacity, std::uint32_t* rank_counts,
                                std::uint32_t& symbol_count, std::uint32_t& table_log, const void* src,
                                std::uint64_t size);

// Reads a weight description into entries 0..symbol_count - 1 of table.
// IN:  max_symbol_value, the largest symbol the caller accepts
// OUT: bytes consumed, or an error; on success max_symbol_value becomes
//      symbol_count - 1 and has_zero_weights tells whether some listed
//      symbol has no code
SizeResult huffman_read_encoding_table(HuffmanEncodingTable& table, std::uint32_t& max_symbol_value,
                                       const void* src, std::uint64_t size, std::uint32_t& has_zero_weights);

// The code length of symbol (0 for a symbol outside the table).
std::uint32_t huffman_symbol_code_length(const HuffmanEncodingTable& table, std::uint32_t symbol);

// Coded bytes of counts[0..max_symbol_value] under table, rounded down.
std::uint64_t huffman_estimate_size(const HuffmanEncodingTable& table, const std::uint32_t* counts,
                                    std::uint32_t max_symbol_value);

// False when some symbol 0..max_symbol_value occurs but has no code.
bool huffman_table_covers_counts(const HuffmanEncodingTable& table, const std::uint32_t* counts,
                                 std::uint32_t max_symbol_value);

// The length limit the compressor would choose: entropy_choose_table_log
// with reduction 1.
std::uint32_t huffman_choose_table_log(std::uint32_t max_table_log, std::uint64_t n,
                                       std::uint32_t max_symbol_value);

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------

// Output area that never makes a payload fail for lack of room.
constexpr std::uint64_t huffman_compress_bound(std::uint64_t n) { return n + n / 256 + 137; }

// Four bit streams, max_symbol_value 255, table log 11, internal workspace.
// OUT: kResultIncompressible, kResultAllEqual (dst[0] = the byte), the
//      payload size, or an error
SizeResult huffman_compress(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n);

// The compressor behind every entry point. max_symbol_value 0 means 255,
// table_log 0 means kHuffmanDefaultTableLog. reuse_table and reuse_state
// may be null.
SizeResult huffman_compress_impl(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                 std::uint32_t max_symbol_value, std::uint32_t table_log, int four_streams,
                                 void* workspace, std::uint64_t workspace_size, HuffmanEncodingTable* reuse_table,
                                 HuffmanReuse* reuse_state, int prefer_reuse, int use_bmi2);

// Codes the bit streams at cursor (the weight description, if any, lies
// between dst and cursor) up to end.
// OUT: the payload size counted from dst, or 0 when the streams do not fit,
//      the payload would not be smaller than n - 1, or it would be one byte
//      (a result of 1 would mean that every byte equals dst[0])
SizeResult huffman_emit_streams(std::uint8_t* dst, std::uint8_t* cursor, std::uint8_t* end, const void* src,
                                std::uint64_t n, int four_streams, const HuffmanEncodingTable& table,
                                int use_bmi2);

SizeResult huffman_compress_four_streams_with_params(void* dst, std::uint64_t capacity, const void* src,
                                                     std::uint64_t n, std::uint32_t max_symbol_value,
                                                     std::uint32_t table_log);
SizeResult huffman_compress_four_streams_with_workspace(void* dst, std::uint64_t capacity, const void* src,
                                                        std::uint64_t n, std::uint32_t max_symbol_value,
                                                        std::uint32_t table_log, void* workspace,
                                                        std::uint64_t workspace_size);
SizeResult huffman_compress_four_streams_with_reuse(void* dst, std::uint64_t capacity, const void* src,
                                                    std::uint64_t n, std::uint32_t max_symbol_value,
                                                    std::uint32_t table_log, void* workspace,
                                                    std::uint64_t workspace_size, HuffmanEncodingTable* reuse_table,
                                                    HuffmanReuse* reuse_state, int prefer_reuse, int use_bmi2);
SizeResult huffman_compress_one_stream_with_params(void* dst, std::uint64_t capacity, const void* src,
                                                   std::uint64_t n, std::uint32_t max_symbol_value,
                                                   std::uint32_t table_log);
SizeResult huffman_compress_one_stream_with_workspace(void* dst, std::uint64_t capacity, const void* src,
                                                      std::uint64_t n, std::uint32_t max_symbol_value,
                                                      std::uint32_t table_log, void* workspace,
                                                      std::uint64_t workspace_size);
SizeResult huffman_compress_one_stream_with_reuse(void* dst, std::uint64_t capacity, const void* src,
                                                  std::uint64_t n, std::uint32_t max_symbol_value,
                                                  std::uint32_t table_log, void* workspace,
                                                  std::uint64_t workspace_size, HuffmanEncodingTable* reuse_table,
                                                  HuffmanReuse* reuse_state, int prefer_reuse, int use_bmi2);

// Jump table and four bit streams with a prepared table that has a code for
// every byte value of src.
// OUT: bytes written, or 0 when the streams do not fit (or a stream would
//      not fit its 16-bit size field)
SizeResult huffman_encode_four_streams_impl(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                            const HuffmanEncodingTable& table, int use_bmi2);

// One bit stream with a prepared table.
// OUT: the stream size, or 0 when it does not fit
SizeResult huffman_encode_one_stream_impl(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                          const HuffmanEncodingTable& table, int use_bmi2);

// The one-stream body built for processors with BMI2; same bytes.
SizeResult huffman_encode_one_stream_bmi2(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                          const HuffmanEncodingTable& table);

SizeResult huffman_encode_four_streams(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                       const HuffmanEncodingTable& table);
SizeResult huffman_encode_one_stream(void* dst, std::uint64_t capacity, const void* src, std::uint64_t n,
                                     const HuffmanEncodingTable& table);
