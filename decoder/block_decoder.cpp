#include "decoder/block_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "coding/entropy_common.h"
#include "coding/half16.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "decoder/block_synthesis.h"
#include "decoder/decoder_globals.h"
#include "format/container_format.h"

namespace decoder {

namespace {

constexpr std::uint32_t kPlaneBase = 256;  // v = high * 256 + low
constexpr std::uint32_t kChannelsPerBlock = 2;

using Coefficients = std::array<double, kPredictorOrderNormal>;

// Channel k of the workspace: the side channel of group member g is channel
// 2g, its mid channel 2g + 1.
std::int32_t* channel(BlockWorkspace& work, std::uint32_t k) { return work.channels.data() + k * kChannelStride; }

// True when `count` more bytes from pos lie inside the record.
bool fits(std::span<const std::uint8_t> record, std::uint32_t pos, std::uint64_t count) {
  return pos <= record.size() && count <= record.size() - pos;
}

// The inverse of the zigzag mapping: 0, 1, 2, 3, 4 give 0, -1, 1, -2, 2.
std::int32_t unzigzag(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (0u - (v & 1u))); }

bool read_stream(StreamCoder coder, std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                 std::uint32_t& record_pos) {
  return coder == StreamCoder::kTans ? read_tans_stream(destination, n, record, record_pos)
                                     : read_huffman_stream(destination, n, record, record_pos);
}

// Reads the size field of a StreamRecord and, for size 0, the n raw bytes.
// IN:  destination (n bytes); record; record_pos at the size field
// OUT: false when the record ends too early; else true, with size and
//      record_pos past the size field, and for size 0 the plane in
//      destination and record_pos past it
bool read_stream_head(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                      std::uint32_t& record_pos, std::uint32_t& size) {
  if (!fits(record, record_pos, kStreamSizeBytes)) return false;
  size = entropy_load_le32(record.data() + record_pos);
  record_pos += kStreamSizeBytes;
  const std::uint64_t payload = size == kStreamSizeRaw ? n : size;
  if (!fits(record, record_pos, payload)) return false;
  if (size == kStreamSizeRaw) {
    std::memcpy(destination, record.data() + record_pos, n);
    record_pos += n;
  }
  return true;
}

// IN:  record; n; order; record_pos at a ChannelRecord; c with room for
//      kPredictorOrderNormal values, e for n; high and low, scratch planes
//      of n bytes
// OUT: true with the coefficient values in c[0 .. order), the residuals in
//      e[0 .. n) and record_pos past the record; false when damaged
bool read_channel_record(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t order,
                         std::uint32_t& record_pos, double* c, std::int32_t* e, std::uint8_t* high,
                         std::uint8_t* low) {
  // Entry 0 is made from 0.0 like every coefficient array; the record
  // overwrites the first `order` entries.
  std::array<Half16, kPredictorOrderNormal> h{};
  half_init_from_float(h[0], 0.0f);
  if (!fits(record, record_pos, std::uint64_t{kCoefficientBytes} * order + kTagBytes)) return false;
  for (std::uint32_t j = 0; j < order; ++j) {
    h[j].bits = entropy_load_le16(record.data() + record_pos + kCoefficientBytes * j);
  }
  record_pos += kCoefficientBytes * order;
  for (std::uint32_t j = 0; j < order; ++j) c[j] = static_cast<double>(half_to_float(h[j]));
  const std::uint8_t tag = record[record_pos];
  record_pos += kTagBytes;

  if (tag < kTagTwoPlaneFirst) {
    if (!read_stream(choose_stream_coder(coding_mode, tag, StreamPlane::kLow), low, n, record, record_pos)) {
      return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) e[i] = unzigzag(low[i]);
    return true;
  }

  const std::uint8_t* escapes = nullptr;
  std::uint32_t escape_count = 0;
  if (tag_has_escapes(tag)) {
    if (!fits(record, record_pos, kEscapeCountBytes)) return false;
    escape_count = entropy_load_le16(record.data() + record_pos);
    record_pos += kEscapeCountBytes;
    if (!fits(record, record_pos, std::uint64_t{kEscapeEntryBytes} * escape_count)) return false;
    // Read in place: the list was bounded against the record just now.
    escapes = record.data() + record_pos;
    record_pos += kEscapeEntryBytes * escape_count;
  }
  if (!read_stream(choose_stream_coder(coding_mode, tag, StreamPlane::kHigh), high, n, record, record_pos) ||
      !read_stream(choose_stream_coder(coding_mode, tag, StreamPlane::kLow), low, n, record, record_pos)) {
    return false;
  }
  if (escapes == nullptr) {
    // Without escapes 0xFFFF is an ordinary value.
    for (std::uint32_t i = 0; i < n; ++i) e[i] = unzigzag(high[i] * kPlaneBase + low[i]);
    return true;
  }
  // The k-th marker, in sample order, takes the k-th escape.
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t v = high[i] * kPlaneBase + low[i];
    if (v == kEscapeMarker) {
      if (k == escape_count) return false;
      v = entropy_load_le32(escapes + kEscapeEntryBytes * k) + kEscapeMarker;  // modulo 2^32
      ++k;
    }
    e[i] = unzigzag(v);
  }
  return true;
}

}  // namespace

bool read_tans_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                      std::uint32_t& record_pos) {
  std::uint32_t size = 0;
  if (!read_stream_head(destination, n, record, record_pos, size)) return false;
  if (size == kStreamSizeRaw) return true;
  const std::uint8_t* payload = record.data() + record_pos;
  record_pos += size;
  if (size == kStreamSizeRepeated) {
    std::memset(destination, payload[0], n);
    return true;
  }
  // The payload lies inside the record and the decoder reads only its size
  // bytes, so it is decoded in place.
  const SizeResult result = tans_decompress(destination, n, payload, size);
  return !entropy_is_error(result) && result == n;
}

bool read_huffman_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                         std::uint32_t& record_pos) {
  std::uint32_t size = 0;
  if (!read_stream_head(destination, n, record, record_pos, size)) return false;
  if (size == kStreamSizeRaw) return true;
  const std::uint8_t* payload = record.data() + record_pos;
  record_pos += size;
  const SizeResult result = huffman_decompress(destination, n, payload, size);
  return !entropy_is_error(result) && result == n;
}

bool decode_block(std::span<const std::uint8_t> record, std::span<const std::uint32_t> n, std::uint32_t slot,
                  std::uint32_t& record_pos) {
  BlockWorkspace& work = *block_workspaces[slot];
  const std::uint32_t order = predictor_order_for_mode(coding_mode);
  const auto count = static_cast<std::uint32_t>(n.size());
  std::array<Coefficients, kChannelsPerBlock * kBlockGroup> c{};
  std::array<const double*, kChannelsPerBlock * kBlockGroup> c_of{};
  for (std::uint32_t k = 0; k < kChannelsPerBlock * count; ++k) {
    const std::uint32_t samples = n[k / kChannelsPerBlock];
    if (samples > kMaxBlockSamples) return false;
    c_of[k] = c[k].data();
    if (!read_channel_record(record, samples, order, record_pos, c[k].data(), channel(work, k), work.high.data(),
                             work.low.data())) {
      return false;
    }
  }
  // The blocks' PCM follows on from out_lengths[slot] in block order.
  std::array<std::uint8_t*, kBlockGroup> out{};
  std::uint8_t* next = out_buffers[slot] + out_lengths[slot];
  for (std::uint32_t g = 0; g < count; ++g) {
    out[g] = next;
    next += kSamplePairBytes * n[g];
  }
  synthesize_blocks(order, count, c_of.data(), work.channels.data(), n.data(), out.data(), fastest_synthesis_body());
  out_lengths[slot] = static_cast<std::uint32_t>(next - out_buffers[slot]);
  return true;
}

bool decode_blocks(std::span<const std::uint8_t> record, const BlockTable& blocks, std::uint32_t slot,
                   std::uint32_t& record_pos) {
  std::array<std::uint32_t, kBlockGroup> n{};
  for (std::uint32_t first = 0; first < blocks.count; first += kBlockGroup) {
    const std::uint32_t count = std::min(blocks.count - first, kBlockGroup);
    for (std::uint32_t g = 0; g < count; ++g) n[g] = blocks.sizes[first + g] / kSamplePairBytes;
    if (!decode_block(record, std::span<const std::uint32_t>(n.data(), count), slot, record_pos)) return false;
  }
  return true;
}

}  // namespace decoder
