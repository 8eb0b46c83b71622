// The channel coder: one difference channel of one block becomes one
// ChannelRecord (coefficients, tag, optional escapes, one or two byte-plane
// streams) appended to a worker slot's output.
#pragma once

#include <array>
#include <cstdint>

#include "coding/huffman.h"
#include "coding/tans.h"
#include "format/container_format.h"
#include "format/prediction.h"

namespace encoder {

// Work buffer of one stream writer: the larger compressor bound of the
// largest plane.
inline constexpr std::uint64_t kStreamWorkBytes =
    tans_compress_bound(kMaxBlockSamples) > huffman_compress_bound(kMaxBlockSamples)
        ? tans_compress_bound(kMaxBlockSamples)
        : huffman_compress_bound(kMaxBlockSamples);

// Work areas of encode_channel and of the stream writers, one set per worker
// slot (FrameWorkspace::channel, lent by the driver). Contents on entry do
// not matter; nothing in them outlives a call.
struct ChannelWorkspace {
  PredictionWorkspace prediction;
  std::array<std::int32_t, kMaxBlockSamples> residuals;  // then, in place, the coded values
  std::array<std::uint8_t, kMaxBlockSamples> low;
  std::array<std::uint8_t, kMaxBlockSamples> high;
  alignas(8) std::array<std::uint8_t, kStreamWorkBytes> stream;
};

// An entropy estimate of the low plane below this (or not a number) sets the
// low_entropy_flag of a two-plane record.
inline constexpr double kLowPlaneEntropyThreshold = 2.0;

// IN:  x, n samples of one difference channel (n <= kMaxBlockSamples,
//      |x| <= 131070); slot, the worker slot, with work_areas[slot] set and
//      x not inside work_areas[slot]->channel; reads fast_mode
// OUT: one ChannelRecord appended at out_buffers[slot] + out_lengths[slot];
//      out_lengths[slot] grows by its size. The slot's buffer must have room
//      for max_channel_record_bytes(n, order) more bytes.
void encode_channel(const std::int32_t* x, std::uint32_t n, std::uint32_t slot);

// IN:  plane, n bytes (n <= kMaxBlockSamples); slot, with work_areas[slot]
//      set (its stream buffer is used)
// OUT: one StreamRecord appended to the slot's output: the tANS payload, the
//      repeated byte (size 1), or the raw plane (size 0) when coding does not
//      pay or fails
void write_tans_stream(const std::uint8_t* plane, std::uint32_t n, std::uint32_t slot);

// As write_tans_stream, with the Huffman coder; its size-1 form carries the
// repeated byte that the compressor wrote.
void write_huffman_stream(const std::uint8_t* plane, std::uint32_t n, std::uint32_t slot);

// IN:  bytes, len bytes
// OUT: an approximate order-0 entropy in bits per byte, from a quadratic
//      stand-in for log2 with a fixed summation order; NaN for len = 0
double estimate_entropy(const std::uint8_t* bytes, std::uint32_t len);

// OUT: the number of significant bits of v; 1 for v = 0 and v = 1
std::uint32_t bit_length(std::uint32_t v);

}  // namespace encoder
