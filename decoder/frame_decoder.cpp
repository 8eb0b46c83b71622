#include "decoder/frame_decoder.h"

#include <xxhash.h>

#include <cstring>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/decoder_globals.h"
#include "format/console.h"
#include "format/container_format.h"

namespace decoder {

std::string corruption_report(std::uint32_t frame_index) {
  const std::uint64_t around = std::uint64_t{frame_index} * kFrameBytes;
  std::string line = "The decoded file has a corruption in the frame ";
  line += std::to_string(frame_index);
  line += "! (around byte ";
  line += std::to_string(around);
  line += ")";
  return line;
}

FrameOutcome decode_frame(std::span<const std::uint8_t> record, std::uint32_t frame_bytes, std::uint32_t slot,
                          std::uint32_t frame_index) {
  const BlockTable blocks = build_block_table(frame_bytes, block_bytes_for_mode(coding_mode));
  // The header admits only 16-bit stereo, so a block holds bytes / 4 samples
  // per channel.
  bool parsed = blocks.count != 0 && record.size() >= kFrameChecksumBytes;
  std::uint32_t record_pos = kFrameChecksumBytes;
  parsed = parsed && decode_blocks(record, blocks, slot, record_pos);

  FrameOutcome outcome = FrameOutcome::kIntact;
  if (parsed) {
    const std::uint32_t stored = entropy_load_le32(record.data());
    const auto check = static_cast<std::uint32_t>(XXH3_64bits(out_buffers[slot], out_lengths[slot]));
    // Bytes after the last block are never read: a matching check value
    // vouches for the frame all the same. Without it they mean the record
    // is not what it claims to be.
    if (check != stored) outcome = record_pos == record.size() ? FrameOutcome::kCheckMismatch : FrameOutcome::kDamaged;
  } else {
    outcome = FrameOutcome::kDamaged;
  }
  if (outcome == FrameOutcome::kDamaged) {
    // Silence of the frame's full size keeps the WAVE file's length.
    out_lengths[slot] = frame_bytes - frame_bytes % kSamplePairBytes;
    std::memset(out_buffers[slot], 0, out_lengths[slot]);
  }
  if (outcome != FrameOutcome::kIntact) print_line(corruption_report(frame_index));
  return outcome;
}

}  // namespace decoder
