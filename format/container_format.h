// The .kevro container: every size, limit and code the file fixes, the WAVE
// fields it stores, and the rules by which writer and reader both derive what
// the file does not store (frame table, block table, coder of each stream).
// Shared by the encoder and the decoder.
//
// Layout of a file: ContainerHeader (52 + X bytes), one FrameRecord per frame
// of the frame table, then the trailer up to the end of the file. All
// multi-byte numbers are little-endian (entropy_load_le16/32 and
// entropy_store_le16/32 of coding/entropy_common.h read and write them),
// nothing is aligned or padded.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// ---------------------------------------------------------------------------
// Container header
// ---------------------------------------------------------------------------

// The signature is the first 11 characters of the encoder's banner line.
inline constexpr std::string_view kSignature = "KEVRO 0.2.5";
inline constexpr std::uint32_t kSignatureLength = 11;
static_assert(kSignature.size() == kSignatureLength);
// A reader compares only "KEVRO", so any version text is accepted.
inline constexpr std::uint32_t kSignatureCompareLength = 5;

inline constexpr std::uint8_t kModeNormal = 0;
inline constexpr std::uint8_t kModeFast = 1;

// Opaque byte groups of the WAVE header, stored as read.
inline constexpr std::uint32_t kFmtHeadBytes = 14;    // "WAVE", "fmt ", fmt size, audio format
inline constexpr std::uint32_t kRateAlignBytes = 6;   // byte rate, block align

// Offsets of the ContainerHeader fields (those after the extra chunk move by X).
inline constexpr std::uint32_t kHeaderModeOffset = 11;
inline constexpr std::uint32_t kHeaderRiffSizeOffset = 12;
inline constexpr std::uint32_t kHeaderFmtHeadOffset = 16;
inline constexpr std::uint32_t kHeaderChannelsOffset = 30;
inline constexpr std::uint32_t kHeaderSampleRateOffset = 32;
inline constexpr std::uint32_t kHeaderRateAlignOffset = 36;
inline constexpr std::uint32_t kHeaderBitsPerSampleOffset = 42;
inline constexpr std::uint32_t kHeaderExtraChunkSizeOffset = 44;
inline constexpr std::uint32_t kHeaderExtraChunkDataOffset = 48;
// Header size without an extra chunk; with one of X bytes it is 52 + X and
// data_size stands at 48 + X.
inline constexpr std::uint32_t kContainerHeaderBaseBytes = 52;

// Room for extra_chunk_data in each program; larger chunks are not stored.
inline constexpr std::uint32_t kExtraChunkCapacity = 65536;
inline constexpr std::uint32_t kContainerHeaderMaxBytes = kContainerHeaderBaseBytes + kExtraChunkCapacity;

// The WAVE header fields the encoder reads and stores and the decoder writes
// back. Numbers are kept as numbers, the opaque groups as bytes.
struct WaveInfo {
  std::uint32_t riff_size = 0;
  std::array<std::uint8_t, kFmtHeadBytes> fmt_head{};
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::array<std::uint8_t, kRateAlignBytes> rate_align{};
  std::uint16_t bits_per_sample = 0;
  std::uint16_t bytes_per_sample = 0;  // bits_per_sample >> 3
  std::uint32_t extra_chunk_size = 0;  // 0: no chunk between "fmt " and "data"
  std::array<std::uint8_t, kExtraChunkCapacity> extra_chunk_data{};
  std::uint32_t data_size = 0;
};

// A RIFF file follows a chunk of odd size with one zero pad byte, but not
// every writer does, and the container keeps neither the pad nor its absence.
// The stored riff_size tells them apart: with the pad a file of such a chunk
// and even-sized trailing chunks has an even riff_size, without it an odd
// one. The encoder takes only input that this rule gives back.
inline constexpr std::uint8_t kRiffPadByte = 0;
constexpr bool is_odd(std::uint32_t size) { return (size & 1) != 0; }
constexpr bool extra_chunk_has_pad_byte(std::uint32_t riff_size, std::uint32_t extra_chunk_size) {
  return is_odd(extra_chunk_size) && !is_odd(riff_size);
}

// ---------------------------------------------------------------------------
// Frames and blocks
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t kFrameBytes = 1048576;
inline constexpr std::uint32_t kFrameMergeLimit = 524288;  // inclusive
inline constexpr std::uint32_t kBlockBytesNormal = 16384;
inline constexpr std::uint32_t kBlockBytesFast = 65536;

inline constexpr std::uint32_t kMaxFrameBytes = kFrameBytes + kFrameMergeLimit;       // 1572864
inline constexpr std::uint32_t kMaxFrames = 4096;                                     // for a u32 data_size
inline constexpr std::uint32_t kMaxBlockBytesNormal = kBlockBytesNormal + kBlockBytesNormal / 2;  // 24576
inline constexpr std::uint32_t kMaxBlockBytesFast = kBlockBytesFast + kBlockBytesFast / 2;        // 98304
// The most blocks any frame has: a 1572864-byte frame in normal mode.
inline constexpr std::uint32_t kMaxBlocksPerFrame = kMaxFrameBytes / kBlockBytesNormal;  // 96

// Bytes of one sample pair of 16-bit stereo, the only input the encoder takes.
inline constexpr std::uint32_t kSamplePairBytes = 4;
// Samples per channel of the largest block (fast mode).
inline constexpr std::uint32_t kMaxBlockSamples = kMaxBlockBytesFast / kSamplePairBytes;  // 24576

// Worker slots shared by both drivers: one per thread, at most 1024.
inline constexpr std::uint32_t kMaxThreads = 1024;

inline constexpr std::uint32_t kTrailerReadBytes = 65536;

// A frame table: one PCM byte count per frame, in file order.
struct FrameTable {
  std::uint32_t count = 0;
  std::array<std::uint32_t, kMaxFrames> sizes{};
};

// A block table of one frame.
struct BlockTable {
  std::uint32_t count = 0;
  std::array<std::uint32_t, kMaxBlocksPerFrame> sizes{};
};

// IN:  data_size, the PCM byte count of the data chunk
// OUT: the frame table: whole frames of kFrameBytes, a remainder of at most
//      kFrameMergeLimit joining the last one and a larger remainder a frame
//      of its own; one frame of data_size bytes below kFrameBytes (also 0)
FrameTable build_frame_table(std::uint32_t data_size);

// IN:  frame_bytes, at most kMaxFrameBytes (any frame of a frame table);
//      block_bytes, kBlockBytesNormal or kBlockBytesFast
// OUT: the block table: whole blocks, a remainder of at most half a block
//      joining the last one and a larger remainder a block of its own; one
//      block of frame_bytes below block_bytes (also 0). A count of 0 means
//      the arguments are outside those ranges and no table was made.
constexpr BlockTable build_block_table(std::uint32_t frame_bytes, std::uint32_t block_bytes) {
  BlockTable table;
  if (frame_bytes > kMaxFrameBytes || (block_bytes != kBlockBytesNormal && block_bytes != kBlockBytesFast)) {
    return table;
  }
  if (frame_bytes < block_bytes) {
    table.sizes[0] = frame_bytes;
    table.count = 1;
    return table;
  }
  const std::uint32_t whole = frame_bytes / block_bytes;
  const std::uint32_t rest = frame_bytes % block_bytes;
  for (std::uint32_t i = 0; i < whole; ++i) table.sizes[i] = block_bytes;
  table.count = whole;
  if (rest <= block_bytes / 2) {
    table.sizes[whole - 1] += rest;
  } else {
    table.sizes[whole] = rest;
    table.count = whole + 1;
  }
  return table;
}

// Mode 1 is fast; every other mode byte reads as normal.
constexpr std::uint32_t block_bytes_for_mode(std::uint8_t mode) {
  return mode == kModeFast ? kBlockBytesFast : kBlockBytesNormal;
}

// ---------------------------------------------------------------------------
// Channel and stream records
// ---------------------------------------------------------------------------

inline constexpr std::uint32_t kPredictorOrderNormal = 8;
inline constexpr std::uint32_t kPredictorOrderFast = 2;

constexpr std::uint32_t predictor_order_for_mode(std::uint8_t mode) {
  return mode == kModeFast ? kPredictorOrderFast : kPredictorOrderNormal;
}

inline constexpr std::uint32_t kOnePlaneMaxWidth = 8;
inline constexpr std::uint32_t kTwoPlaneMaxWidth = 16;
// In records of width 17 and more every coded value from here up is escaped.
inline constexpr std::uint32_t kEscapeMarker = 0xFFFF;
// Room for escapes per ChannelRecord: every sample of the largest block,
// which the u16 escape_count admits.
inline constexpr std::uint32_t kEscapeCapacity = kMaxBlockSamples;  // 24576

// Tag classes: tag = 2 * residual_width + low_entropy_flag.
inline constexpr std::uint8_t kTagTwoPlaneFirst = 2 * kOnePlaneMaxWidth + 2;  // 18
inline constexpr std::uint8_t kTagEscapeFirst = 2 * kTwoPlaneMaxWidth + 2;    // 34
inline constexpr std::uint8_t kTagLowEntropyFlag = 1;

constexpr std::uint32_t tag_plane_count(std::uint8_t tag) { return tag < kTagTwoPlaneFirst ? 1 : 2; }
constexpr bool tag_has_escapes(std::uint8_t tag) { return tag >= kTagEscapeFirst; }

// Field sizes of the records.
inline constexpr std::uint32_t kFrameLengthBytes = 4;
inline constexpr std::uint32_t kFrameChecksumBytes = 4;
inline constexpr std::uint32_t kFrameHeaderBytes = kFrameLengthBytes + kFrameChecksumBytes;
inline constexpr std::uint32_t kCoefficientBytes = 2;
inline constexpr std::uint32_t kTagBytes = 1;
inline constexpr std::uint32_t kEscapeCountBytes = 2;
inline constexpr std::uint32_t kEscapeEntryBytes = 4;
inline constexpr std::uint32_t kStreamSizeBytes = 4;

// Stored sizes of a StreamRecord with a special meaning.
inline constexpr std::uint32_t kStreamSizeRaw = 0;       // n raw bytes follow
inline constexpr std::uint32_t kStreamSizeRepeated = 1;  // one byte, repeated n times

enum class StreamCoder : std::uint8_t { kTans, kHuffman };
enum class StreamPlane : std::uint8_t { kLow, kHigh };

// IN:  mode, the container's mode byte (1 fast, anything else normal); tag of
//      the ChannelRecord; plane, which of its planes
// OUT: the coder that made the stream. Records of tag <= 17 have no high
//      plane; for them the answer for kHigh is that of the low plane.
constexpr StreamCoder choose_stream_coder(std::uint8_t mode, std::uint8_t tag, StreamPlane plane) {
  if (mode == kModeFast) return StreamCoder::kHuffman;
  if (tag < kTagTwoPlaneFirst || plane == StreamPlane::kHigh) return StreamCoder::kTans;
  if (tag >= kTagEscapeFirst) return StreamCoder::kHuffman;
  return (tag & kTagLowEntropyFlag) != 0 ? StreamCoder::kTans : StreamCoder::kHuffman;
}

// Largest ChannelRecord of n samples per channel with `order` coefficients:
// the escape form with every sample escaped and both planes stored raw (a
// coded payload is always shorter than its n plane bytes).
constexpr std::uint64_t max_channel_record_bytes(std::uint32_t n, std::uint32_t order) {
  return std::uint64_t{kCoefficientBytes} * order + kTagBytes + kEscapeCountBytes +
         std::uint64_t{kEscapeEntryBytes} * n + 2 * (std::uint64_t{kStreamSizeBytes} + n);
}

// IN:  frame_bytes, at most kMaxFrameBytes; mode, the mode byte
// OUT: the largest FrameRecord (length field included) that a frame of
//      frame_bytes bytes of 16-bit stereo can give; 0 for arguments out of range
constexpr std::uint64_t max_frame_record_bytes(std::uint32_t frame_bytes, std::uint8_t mode) {
  const BlockTable blocks = build_block_table(frame_bytes, block_bytes_for_mode(mode));
  if (blocks.count == 0) return 0;
  const std::uint32_t order = predictor_order_for_mode(mode);
  std::uint64_t total = kFrameHeaderBytes;
  for (std::uint32_t b = 0; b < blocks.count; ++b) {
    total += 2 * max_channel_record_bytes(blocks.sizes[b] / kSamplePairBytes, order);
  }
  return total;
}

// The largest FrameRecord of any frame in either mode (about 4.5 MiB): the
// full-size frame in normal mode, which has the most blocks.
inline constexpr std::uint64_t kMaxFrameRecordBytes = max_frame_record_bytes(kMaxFrameBytes, kModeNormal);
static_assert(kMaxFrameRecordBytes >= max_frame_record_bytes(kMaxFrameBytes, kModeFast));
