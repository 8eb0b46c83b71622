// The block decoder: the side and the mid ChannelRecord of each block back
// into interleaved 16-bit stereo PCM, and the readers of one StreamRecord.
//
// The path a frame takes at run time: decode_frame calls decode_blocks,
// which hands decode_block up to kBlockGroup blocks at a time. decode_block
// reads their records into residuals (read_tans_stream,
// read_huffman_stream), then synthesize_blocks (block_synthesis.h) rebuilds
// every block's first differences at once and puts each sample pair out as
// PCM as soon as it is rebuilt: the stereo restore runs folded into the
// synthesis, through put_pair (stereo_restore.h), because a pass of its own
// would cost time. restore_stereo_block is the same restore for a whole
// block, the form the tests hold every path to.
//
// Every reader is handed the whole record it reads from and tests each field
// against the record's end, so no bytes of a damaged record are read outside
// it; a false result means the record is damaged and the frame must not be
// trusted.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "decoder/block_synthesis.h"
#include "decoder/stereo_restore.h"
#include "format/container_format.h"

namespace decoder {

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
//      per channel of 1 to kBlockGroup consecutive blocks; slot, whose
//      out_buffers entry has room for 4 n[g] more bytes per block after
//      out_lengths[slot] and whose block_workspaces entry is set; record_pos,
//      the position of the first block's side ChannelRecord
// OUT: true with each block's 4 n[g] PCM bytes appended to out_buffers[slot]
//      in order, out_lengths[slot] advanced and record_pos just past the
//      last mid ChannelRecord; false when an n exceeds kMaxBlockSamples, a
//      field reaches past the record, the planes hold more escape markers
//      than escapes listed, or a payload does not decode to exactly its n
//      bytes (nothing is appended then, and record_pos is unspecified)
bool decode_block(std::span<const std::uint8_t> record, std::span<const std::uint32_t> n, std::uint32_t slot,
                  std::uint32_t& record_pos);

// decode_block for every block of a frame's block table in order (n of a
// block = its bytes / 4), kBlockGroup blocks at a time.
// OUT: true with every block appended; false as for decode_block (then
//      out_lengths[slot] may have grown by blocks before the damaged one)
bool decode_blocks(std::span<const std::uint8_t> record, const BlockTable& blocks, std::uint32_t slot,
                   std::uint32_t& record_pos);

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

}  // namespace decoder
