// The encoder's frame worker: one frame's PCM bytes become one FrameRecord
// (length, check value, then per block the side and the mid ChannelRecord).
#pragma once

#include <array>
#include <cstdint>

#include "encoder/channel_coder.h"
#include "format/container_format.h"

namespace encoder {

// Work areas of one frame worker, one per slot (work_areas[slot]): the driver
// allocates them with the slot buffers, once per run, so that a thread
// started per frame touches no fresh memory for them. Contents on entry do
// not matter.
struct FrameWorkspace {
  std::array<std::int16_t, kMaxBlockBytesFast / sizeof(std::int16_t)> block_copy;  // room for either mode
  std::array<std::int32_t, kMaxBlockSamples> side;  // side differences
  std::array<std::int32_t, kMaxBlockSamples> mid;   // mid differences
  ChannelWorkspace channel;
};

// IN:  pcm, the frame's bytes as read from the data chunk (in_buffers[slot]);
//      bytes, the frame's size from the frame table (at most kMaxFrameBytes);
//      slot, the worker slot, whose out_lengths entry is 4 on entry and
//      whose work_areas entry is set (pcm not inside it). Reads
//      fast_mode and wave_info (two channels of 16 bits).
// OUT: out_buffers[slot] holds the whole FrameRecord, out_lengths[slot] its
//      length. Touches nothing of other slots.
void encode_frame(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t slot);

// IN:  block, count interleaved 16-bit samples (left, right, ...), at most
//      one block of the mode; slot, with work_areas[slot] set (block may be
//      its block_copy)
// OUT: the side ChannelRecord, then the mid ChannelRecord, appended to the
//      slot's output
void encode_block(const std::int16_t* block, std::uint32_t count, std::uint32_t slot);

}  // namespace encoder
