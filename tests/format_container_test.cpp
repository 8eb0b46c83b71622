// Frame and block division, the coder choice and record bounds.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "format/container_format.h"

namespace {

std::vector<std::uint32_t> frames_of(std::uint32_t data_size) {
  const FrameTable table = build_frame_table(data_size);
  return {table.sizes.begin(), table.sizes.begin() + table.count};
}

std::vector<std::uint32_t> blocks_of(std::uint32_t frame_bytes, std::uint32_t block_bytes) {
  const BlockTable table = build_block_table(frame_bytes, block_bytes);
  return {table.sizes.begin(), table.sizes.begin() + table.count};
}

using Sizes = std::vector<std::uint32_t>;

// Each case shows the frame rule: frames of 1048576 bytes, with a remainder of up to half a frame
// (524288) joined to the last frame and a larger one kept as its own frame. For example, 1048576 +
// 524289 leaves 524289, which is over the half, so it becomes a second frame. A size of zero still
// gives one empty frame.
TEST(FrameDivision, WorkedExamples) {
  struct Case {
    std::uint32_t data_size;
    Sizes frames;
  };
  const Case cases[] = {
      {0, {0}},
      {4, {4}},
      {1048575, {1048575}},
      {1048576, {1048576}},
      {1048576 + 524288, {1572864}},
      {1048576 + 524289, {1048576, 524289}},
      {1572868, {1048576, 524292}},
      {3 * 1048576, {1048576, 1048576, 1048576}},
      {2 * 1048576 + 524288, {1048576, 1572864}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames_of(c.data_size), c.frames) << c.data_size;
}

// 0xFFFFFFFF is 4095 * 1048576 + 1048575, so it gives 4095 full frames and a remainder over half a
// frame as its own frame: 4096 frames in all.
TEST(FrameDivision, LargestDataSizeGives4096Frames) {
  const FrameTable table = build_frame_table(0xFFFFFFFFu);
  ASSERT_EQ(table.count, kMaxFrames);
  EXPECT_EQ(table.sizes[0], kFrameBytes);
  EXPECT_EQ(table.sizes[4094], kFrameBytes);
  EXPECT_EQ(table.sizes[4095], 1048575u);
}

TEST(FrameDivision, FramesCoverTheDataAndStayWithinTheLimit) {
  for (std::uint32_t data_size : {1u, 524288u, 1048577u, 1600000u, 2621440u, 2621441u, 10000000u, 0xFFFFFFFCu}) {
    const Sizes frames = frames_of(data_size);
    // The sum is taken in 64 bits so that adding frames near the 32-bit limit cannot wrap.
    EXPECT_EQ(std::accumulate(frames.begin(), frames.end(), std::uint64_t{0}), data_size);
    for (std::uint32_t s : frames) EXPECT_LE(s, kMaxFrameBytes);
  }
}

// Blocks follow the same rule with 16384 bytes in normal mode and 65536 in fast mode. For example,
// 24577 is 16384 + 8193, and 8193 is over the half block of 8192, so it stays separate, while
// 32768 + 8192 folds its 8192 into the second block.
TEST(BlockDivision, WorkedExamples) {
  struct Case {
    std::uint32_t frame_bytes;
    std::uint32_t block_bytes;
    Sizes blocks;
  };
  const Case cases[] = {
      {0, kBlockBytesNormal, {0}},
      {4, kBlockBytesNormal, {4}},
      {16383, kBlockBytesNormal, {16383}},
      {16384, kBlockBytesNormal, {16384}},
      {24576, kBlockBytesNormal, {24576}},
      {24577, kBlockBytesNormal, {16384, 8193}},
      {24580, kBlockBytesNormal, {16384, 8196}},
      {32768 + 8192, kBlockBytesNormal, {16384, 24576}},
      {0, kBlockBytesFast, {0}},
      {65535, kBlockBytesFast, {65535}},
      {65536, kBlockBytesFast, {65536}},
      {24580, kBlockBytesFast, {24580}},
      {98304, kBlockBytesFast, {98304}},
      {98305, kBlockBytesFast, {65536, 32769}},
  };
  for (const Case& c : cases) EXPECT_EQ(blocks_of(c.frame_bytes, c.block_bytes), c.blocks) << c.frame_bytes;
}

TEST(BlockDivision, WholeFrames) {
  EXPECT_EQ(blocks_of(1048576, kBlockBytesNormal), Sizes(64, 16384));
  EXPECT_EQ(blocks_of(1048576, kBlockBytesFast), Sizes(16, 65536));
  // 1572864 / 16384 is exactly 96 blocks, the most a frame can have in normal mode.
  EXPECT_EQ(blocks_of(1572864, kBlockBytesNormal), Sizes(96, 16384));
  EXPECT_EQ(blocks_of(1572864, kBlockBytesFast), Sizes(24, 65536));
  Sizes remainder_frame(32, 16384);
  remainder_frame.back() += 4;  // 524292 bytes: 4 bytes join the last block
  EXPECT_EQ(blocks_of(524292, kBlockBytesNormal), remainder_frame);
}

// A frame over kMaxFrameBytes or a block size that is neither mode's gives an empty table. A mode
// byte that is not fast falls back to normal's block size.
TEST(BlockDivision, ArgumentsOutsideTheFormatGiveNoTable) {
  EXPECT_EQ(build_block_table(kMaxFrameBytes + 1, kBlockBytesNormal).count, 0u);
  EXPECT_EQ(build_block_table(1000, 1000).count, 0u);
  EXPECT_EQ(block_bytes_for_mode(kModeNormal), kBlockBytesNormal);
  EXPECT_EQ(block_bytes_for_mode(kModeFast), kBlockBytesFast);
  EXPECT_EQ(block_bytes_for_mode(7), kBlockBytesNormal);
  EXPECT_EQ(predictor_order_for_mode(kModeNormal), 8u);
  EXPECT_EQ(predictor_order_for_mode(kModeFast), 2u);
}

// In the listed cases fast mode always gives Huffman. In normal mode the high plane gives tANS,
// while the low plane depends on the tag: 18, 32, 34 and 64 give Huffman, and 2, 16, 19 and 33
// give tANS.
TEST(CoderChoice, Table) {
  constexpr StreamCoder T = StreamCoder::kTans;
  constexpr StreamCoder H = StreamCoder::kHuffman;
  constexpr StreamPlane low = StreamPlane::kLow;
  constexpr StreamPlane high = StreamPlane::kHigh;
  struct Case {
    std::uint8_t mode;
    std::uint8_t tag;
    StreamPlane plane;
    StreamCoder coder;
  };
  const Case cases[] = {
      {kModeNormal, 2, low, T},   {kModeNormal, 16, low, T},  {kModeNormal, 18, high, T},
      {kModeNormal, 18, low, H},  {kModeNormal, 19, low, T},  {kModeNormal, 32, low, H},
      {kModeNormal, 33, low, T},  {kModeNormal, 33, high, T}, {kModeNormal, 34, high, T},
      {kModeNormal, 34, low, H},  {kModeNormal, 64, low, H},  {kModeFast, 2, low, H},
      {kModeFast, 16, low, H},    {kModeFast, 18, high, H},   {kModeFast, 19, low, H},
      {kModeFast, 19, high, H},   {kModeFast, 34, high, H},   {kModeFast, 64, low, H},
      {2, 19, low, T},            {2, 34, high, T},  // any other mode byte reads as normal
  };
  for (const Case& c : cases) {
    // The casts to int make the uint8_t fields print as numbers rather than characters.
    EXPECT_EQ(choose_stream_coder(c.mode, c.tag, c.plane), c.coder)
        << int(c.mode) << " " << int(c.tag) << " " << int(c.plane);
  }
}

// Going by these cases, tags below 18 carry one plane, tags from 18 on carry two, and escapes
// start at tag 34.
TEST(CoderChoice, TagClasses) {
  EXPECT_EQ(tag_plane_count(2), 1u);
  EXPECT_EQ(tag_plane_count(17), 1u);
  EXPECT_EQ(tag_plane_count(18), 2u);
  EXPECT_EQ(tag_plane_count(64), 2u);
  EXPECT_FALSE(tag_has_escapes(33));
  EXPECT_TRUE(tag_has_escapes(34));
}

TEST(RecordBounds, EveryEscapedSampleFits) {
  // n = 0: coefficients, tag, escape count and two empty raw streams.
  EXPECT_EQ(max_channel_record_bytes(0, 8), 16u + 1 + 2 + 4 + 4);
  // n = 4096, order 8: 16 + 1 + 2 + 4 * 4096 escapes + 2 * (4 + 4096) planes.
  EXPECT_EQ(max_channel_record_bytes(4096, 8), 24603u);
  // A 16384-byte block holds 4096 samples per channel, and the frame bound is an 8-byte header
  // plus two channel records.
  EXPECT_EQ(max_frame_record_bytes(16384, kModeNormal), 8u + 2 * 24603);
  // Fast mode, one 65536-byte block: n = 16384, order 2.
  EXPECT_EQ(max_frame_record_bytes(65536, kModeFast), 8u + 2 * (4 + 1 + 2 + 4 * 16384 + 2 * (4 + 16384)));
  // 96 blocks of 4096 pairs: beyond 2 MiB, so no fixed buffer of that size
  // holds every record.
  EXPECT_EQ(kMaxFrameRecordBytes, 8u + 96 * 2 * 24603);
  // 8 + 96 * 2 * 24603 is 4723784 bytes, which is more than 2097152.
  EXPECT_GT(kMaxFrameRecordBytes, std::uint64_t{2 * 1024 * 1024});
  // As with the block table, a frame size beyond the format gives a bound of zero.
  EXPECT_EQ(max_frame_record_bytes(kMaxFrameBytes + 1, kModeNormal), 0u);
}

TEST(RecordBounds, EscapeListHoldsTheLargestBlock) {
  // The largest fast block, 65536 + 32768 = 98304 bytes, holds 24576 samples per channel. The
  // escape list must hold every one of them.
  EXPECT_EQ(kEscapeCapacity, 24576u);
  EXPECT_EQ(kMaxBlockSamples, 24576u);
  EXPECT_LE(kEscapeCapacity, 65535u);  // the u16 escape_count admits it
}

}  // namespace
