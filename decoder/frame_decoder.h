// The decoder's frame worker: one FrameRecord back into the frame's PCM
// bytes, checked against the stored check value.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace decoder {

// What became of one frame.
enum class FrameOutcome : std::uint8_t {
  kIntact,         // decoded, check value matches
  kCheckMismatch,  // decoded as stored, but the check value differs: reported
  kDamaged,        // the record does not parse, or runs past its last block and
                   // the check value differs: reported, written as silence
};

// The corruption report line (without its line end) for frame_index. Its
// "around byte" is the frame's first PCM byte within the data chunk: every
// frame before it holds kFrameBytes, whatever size the last frame has.
std::string corruption_report(std::uint32_t frame_index);

// IN:  record, the FrameRecord without its length field (it begins with the
//      check value; at least 4 bytes); frame_bytes, the frame's entry of the
//      frame table; slot, whose out_buffers entry has room for frame_bytes
//      and whose out_lengths entry is 0; frame_index, 0-based
// OUT: out_buffers[slot] holds the frame's PCM, out_lengths[slot] its size
//      (frame_bytes rounded down to whole sample pairs). A record that does
//      not parse, or whose check value fails and that does not end exactly
//      at its last block, gives that many zero bytes instead. Every outcome
//      but kIntact prints the corruption report.
FrameOutcome decode_frame(std::span<const std::uint8_t> record, std::uint32_t frame_bytes, std::uint32_t slot,
                          std::uint32_t frame_index);

}  // namespace decoder
