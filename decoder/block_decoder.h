// The block decoder: the side and the mid ChannelRecord of one block back
// into interleaved 16-bit stereo PCM, and the readers of one StreamRecord.
//
// Every reader is handed the whole record it reads from and tests each field
// against the record's end, so no bytes of a damaged record are read outside
// it; a false result means the record is damaged and the frame must not be
// trusted.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "format/container_format.h"

// Blocks whose predictions are rebuilt together: each block's two channels
// form one dependency chain, a sample at a time, and several independent
// chains keep the processor busy while each waits for its last sample.
inline constexpr std::uint32_t kBlockGroup = 8;

// Distance between two channels of BlockWorkspace, in samples: one cache
// line more than a channel holds, so that the channels read side by side
// fall into different cache sets (a multiple of 4 KiB would put them all
// into one).
inline constexpr std::uint32_t kChannelStride = kMaxBlockSamples + 16;

// Work areas of one worker slot, allocated once per run with the slot's
// buffers: on a fresh thread per frame they would otherwise cost new stack
// pages every time.
struct BlockWorkspace {
  // Channel k at k * kChannelStride: the side channel of group member g is
  // channel 2g, its mid channel 2g + 1; the residuals, then (in part) the
  // rebuilt first differences.
  std::array<std::int32_t, 2 * kBlockGroup * kChannelStride> channels;
  std::array<std::uint8_t, kMaxBlockSamples> high;
  std::array<std::uint8_t, kMaxBlockSamples> low;
};

// IN:  record, the slot's FrameRecord (without its length field); n, samples
//      per channel of the block; slot, whose out_buffers entry has room for
//      4n more bytes after out_lengths[slot] and whose block_workspaces entry
//      is set; record_pos, the position of the block's side ChannelRecord
// OUT: true with the block's 4n PCM bytes appended to out_buffers[slot],
//      out_lengths[slot] advanced and record_pos just past the mid
//      ChannelRecord; false when n exceeds kMaxBlockSamples, a field reaches
//      past the record, the planes hold more escape markers than escapes
//      listed, or a payload does not decode to exactly its n bytes (nothing
//      is appended then, and record_pos is unspecified)
bool decode_block(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t slot,
                  std::uint32_t& record_pos);

// decode_block for every block of a frame's block table in order (n of a
// block = its bytes / 4), up to kBlockGroup blocks rebuilt at once.
// OUT: true with every block appended; false as for decode_block (then
//      out_lengths[slot] may have grown by blocks before the damaged one)
bool decode_blocks(std::span<const std::uint8_t> record, const BlockTable& blocks, std::uint32_t slot,
                   std::uint32_t& record_pos);

// IN:  side and mid, n rebuilt first differences each
// OUT: the running sums undone, R = M - trunc(S / 2) and L = R + S, written
//      as n little-endian 16-bit pairs (left, right; each value's low 16 bits)
//      at out_buffers[slot] + out_lengths[slot]; out_lengths[slot] += 4n
void restore_stereo_block(const std::int32_t* side, const std::int32_t* mid, std::uint32_t n, std::uint32_t slot);

// Reads one StreamRecord of a tANS-coded plane.
// IN:  destination with room for n bytes; record; record_pos at the size field
// OUT: true with the n plane bytes in destination and record_pos past the
//      payload; false when the payload reaches past the record or does not
//      decode to exactly n bytes
bool read_tans_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                      std::uint32_t& record_pos);

// The same for a Huffman-coded plane.
bool read_huffman_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                         std::uint32_t& record_pos);

namespace block_decoder_internal {

// The prediction synthesis and stereo restore of up to kBlockGroup blocks
// at once, exposed for the tests that hold it against predict_sample.
// IN:  order, kPredictorOrderFast or kPredictorOrderNormal; chains, 1 to
//      kBlockGroup blocks; for block g: c[2g] and c[2g + 1], the side and mid
//      coefficient values (order each, lag 1 first), x[2g] and x[2g + 1]
//      (x[k] = channels + k * kChannelStride, the layout of
//      BlockWorkspace::channels), side and mid residuals of n[g] samples,
//      out[g] room for 4 n[g] bytes
// OUT: out[g] holds what restore_stereo_block makes of the first
//      differences x[k][i] = e[i] for i < order and e[i] +
//      trunc(predict_sample(c[k], order, x[k], i)) modulo 2^32 after, in
//      increasing i; x is used as scratch. wide selects the AVX2 body
//      (only where wide_synthesis_available), else the 128-bit one.
void synthesize(std::uint32_t order, std::uint32_t chains, const double* const* c, std::int32_t* channels,
                const std::uint32_t* n, std::uint8_t* const* out, bool wide);

// True when the processor runs the AVX2 body of synthesize.
bool wide_synthesis_available();

}  // namespace block_decoder_internal
