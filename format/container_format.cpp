/*
 * Splits a data chunk's PCM byte count into frame sizes, merging a remainder of at most
 * kFrameMergeLimit into the last whole frame.
 */
#include "container_format.h"

FrameTable build_frame_table(std::uint32_t data_size) {
  FrameTable table;
  if (data_size < kFrameBytes) {
    table.sizes[0] = data_size;
    table.count = 1;
    return table;
  }
  const std::uint32_t whole = data_size / kFrameBytes;
  const std::uint32_t rest = data_size % kFrameBytes;
  for (std::uint32_t i = 0; i < whole; ++i) table.sizes[i] = kFrameBytes;
  table.count = whole;
  if (rest <= kFrameMergeLimit) {
    // Example: 1572864 bytes gives whole 1 and rest 524288, which is within the limit, so one
    // frame of 1572864 bytes.
    table.sizes[whole - 1] += rest;
  } else {
    table.sizes[whole] = rest;
    table.count = whole + 1;
  }
  return table;
}
