#include "decoder/block_decoder.h"

#include <array>
#include <cstring>

#include "coding/entropy_common.h"
#include "coding/half16.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "encoder/container_format.h"
#include "encoder/prediction.h"

namespace {

constexpr std::uint32_t kPlaneBase = 256;  // v = high * 256 + low

using Coefficients = std::array<double, kPredictorOrderNormal>;

// Work areas of one channel, automatic storage of the worker.
struct ChannelWork {
  Coefficients c;
  std::array<std::int32_t, kMaxBlockSamples> x;  // residuals, then in place the differences
};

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

// IN:  record; n; order; record_pos at a ChannelRecord
// OUT: true with the coefficient values in work.c, the residuals in
//      work.x[0 .. n) and record_pos past the record; false when damaged.
//      high and low are scratch planes of n bytes.
bool read_channel_record(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t order,
                         std::uint32_t& record_pos, ChannelWork& work, std::uint8_t* high, std::uint8_t* low) {
  // Entry 0 is made from 0.0 like every coefficient array; the record
  // overwrites the first `order` entries.
  std::array<Half16, kPredictorOrderNormal> h{};
  half_init_from_float(h[0], 0.0f);
  if (!fits(record, record_pos, std::uint64_t{kCoefficientBytes} * order + kTagBytes)) return false;
  for (std::uint32_t j = 0; j < order; ++j) {
    h[j].bits = entropy_load_le16(record.data() + record_pos + kCoefficientBytes * j);
  }
  record_pos += kCoefficientBytes * order;
  for (std::uint32_t j = 0; j < order; ++j) work.c[j] = static_cast<double>(half_to_float(h[j]));
  const std::uint8_t tag = record[record_pos];
  record_pos += kTagBytes;
  std::int32_t* e = work.x.data();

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

// Rebuilds the first differences of both channels in place from their
// residuals: x[i] = e[i] + trunc(P) from the already rebuilt samples. The
// two channels are independent, so one loop runs both dependency chains.
template <std::uint32_t kOrder>
void synthesize(ChannelWork& side, ChannelWork& mid, std::uint32_t n) {
  std::int32_t* xs = side.x.data();
  std::int32_t* xm = mid.x.data();
  const double* cs = side.c.data();
  const double* cm = mid.c.data();
  for (std::uint32_t i = kOrder; i < n; ++i) {
    const auto ts = static_cast<std::uint32_t>(trunc_prediction(predict_sample(cs, kOrder, xs, i)));
    const auto tm = static_cast<std::uint32_t>(trunc_prediction(predict_sample(cm, kOrder, xm, i)));
    xs[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(xs[i]) + ts);
    xm[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(xm[i]) + tm);
  }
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

void restore_stereo_block(const std::int32_t* side, const std::int32_t* mid, std::uint32_t n, std::uint32_t slot) {
  std::uint8_t* out = out_buffers[slot] + out_lengths[slot];
  std::uint32_t s = 0;
  std::uint32_t m = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    s += static_cast<std::uint32_t>(side[i]);
    m += static_cast<std::uint32_t>(mid[i]);
    const auto half = static_cast<std::uint32_t>(static_cast<std::int32_t>(s) / 2);  // toward zero
    const std::uint32_t right = m - half;
    const std::uint32_t left = right + s;
    entropy_store_le16(out + kSamplePairBytes * i, static_cast<std::uint16_t>(left));
    entropy_store_le16(out + kSamplePairBytes * i + 2, static_cast<std::uint16_t>(right));
  }
  out_lengths[slot] += kSamplePairBytes * n;
}

bool decode_block(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t slot,
                  std::uint32_t& record_pos) {
  if (n > kMaxBlockSamples) return false;
  const std::uint32_t order = predictor_order_for_mode(coding_mode);
  ChannelWork side;
  ChannelWork mid;
  std::array<std::uint8_t, kMaxBlockSamples> high;
  std::array<std::uint8_t, kMaxBlockSamples> low;
  if (!read_channel_record(record, n, order, record_pos, side, high.data(), low.data()) ||
      !read_channel_record(record, n, order, record_pos, mid, high.data(), low.data())) {
    return false;
  }
  // The first `order` samples passed unpredicted: x = e there.
  if (order == kPredictorOrderFast) {
    synthesize<kPredictorOrderFast>(side, mid, n);
  } else {
    synthesize<kPredictorOrderNormal>(side, mid, n);
  }
  restore_stereo_block(side.x.data(), mid.x.data(), n, slot);
  return true;
}
