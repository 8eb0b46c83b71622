// The encoder's slot sizing: how many slots a run takes and how large each output buffer is.
#include <gtest/gtest.h>

#include "encoder/encode_file.h"
#include "format/container_format.h"

namespace {

TEST(Slots, OnlyAsManyAsFrames) {
  EXPECT_EQ(slot_count(1, 10), 1u);
  EXPECT_EQ(slot_count(0, 10), 1u);
  EXPECT_EQ(slot_count(4, 10), 4u);
  EXPECT_EQ(slot_count(1024, 1), 1u);
  EXPECT_EQ(slot_count(1024, 5), 5u);
  EXPECT_EQ(slot_count(3, 3), 3u);
}

TEST(Slots, OutputBuffersFitTheLargestFrame) {
  const FrameTable two = build_frame_table(1572868);
  EXPECT_EQ(largest_record_bytes(two, kModeNormal), max_frame_record_bytes(kFrameBytes, kModeNormal));
  const FrameTable one = build_frame_table(1572864);
  EXPECT_EQ(largest_record_bytes(one, kModeNormal), kMaxFrameRecordBytes);
  const FrameTable empty = build_frame_table(0);
  EXPECT_EQ(largest_record_bytes(empty, kModeFast), max_frame_record_bytes(0, kModeFast));
}

}  // namespace
