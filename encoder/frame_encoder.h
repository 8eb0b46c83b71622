// The encoder's frame worker: one frame's PCM bytes become one FrameRecord
// (length, check value, then per block the side and the mid ChannelRecord).
#pragma once

#include <cstdint>

// IN:  pcm, the frame's bytes as read from the data chunk (in_buffers[slot]);
//      bytes, the frame's size from the frame table (at most kMaxFrameBytes);
//      slot, the worker slot, whose out_lengths entry is 4 on entry. Reads
//      fast_mode and wave_info (two channels of 16 bits).
// OUT: out_buffers[slot] holds the whole FrameRecord, out_lengths[slot] its
//      length. Touches nothing of other slots.
void encode_frame(const std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t slot);

// IN:  block, count interleaved 16-bit samples (left, right, ...); slot
// OUT: the side ChannelRecord, then the mid ChannelRecord, appended to the
//      slot's output
void encode_block(const std::int16_t* block, std::uint32_t count, std::uint32_t slot);
