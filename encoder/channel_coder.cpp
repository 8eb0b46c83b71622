#include "encoder/channel_coder.h"

#include <array>
#include <bit>
#include <cstring>

#include "coding/entropy_common.h"
#include "coding/exact_float.h"
#include "coding/half16.h"
#include "encoder/encoder_globals.h"
#include "encoder/frame_encoder.h"

namespace encoder {

namespace {

// The escape count is a u16 field and every sample of a block may escape.
static_assert(kEscapeCapacity >= kMaxBlockSamples && kEscapeCapacity <= 0xFFFF);

constexpr std::uint32_t kPlaneByteMask = 0xFF;
constexpr std::uint32_t kBitsPerByte = 8;

// Stand-ins for log2 in estimate_entropy: 1/3 and -2/3 rounded to doubles.
constexpr double kEntropyQuadratic = 1.0 / 3.0;
constexpr double kEntropyOffset = -2.0 / 3.0;
constexpr std::uint64_t kDoubleExponentMask = 0x7FF0000000000000ULL;
constexpr std::uint32_t kDoubleFractionBits = 52;
constexpr std::uint64_t kDoubleExponentOne = 1023;
constexpr std::int32_t kEntropyExponentBias = 1024;

// IN:  the stored size of a StreamRecord and its payload bytes
// OUT: the record appended to the slot's output
void append_stream(std::uint32_t slot, std::uint32_t size, const std::uint8_t* payload, std::uint32_t payload_bytes) {
  std::uint8_t* out = out_buffers[slot] + out_lengths[slot];
  entropy_store_le32(out, size);
  // An empty plane may come without storage.
  if (payload_bytes != 0) std::memcpy(out + kStreamSizeBytes, payload, payload_bytes);
  out_lengths[slot] += kStreamSizeBytes + payload_bytes;
}

// Writes one plane with the coder the format names for it.
void write_plane(StreamCoder coder, const std::uint8_t* plane, std::uint32_t n, std::uint32_t slot) {
  if (coder == StreamCoder::kTans) {
    write_tans_stream(plane, n, slot);
  } else {
    write_huffman_stream(plane, n, slot);
  }
}

// Zigzag in place: signed residuals become the coded values. The OR of all
// coded values has the same highest bit as their maximum, so it gives the
// same width.
// OUT: the residual width of the n coded values
std::uint32_t zigzag_in_place(std::int32_t* residuals, std::uint32_t n) {
  auto* const z = reinterpret_cast<std::uint32_t*>(residuals);
  std::uint32_t all_bits = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t u = z[i];
    const std::uint32_t v = (u << 1) ^ (0U - (u >> 31));
    z[i] = v;
    all_bits |= v;
  }
  return bit_length(all_bits);
}

// The three record layouts. Each fills the planes its tag names from the n
// coded values z and writes the record's head (tag, and for the escape form
// the count and the list) at head, the first byte after the coefficients.
// OUT: the tag

// Width up to 8: the tag, then one plane.
std::uint8_t put_one_plane_head(const std::uint32_t* z, std::uint32_t n, std::uint32_t width, ChannelWorkspace& work,
                                std::uint8_t* head) {
  for (std::uint32_t i = 0; i < n; ++i) work.low[i] = static_cast<std::uint8_t>(z[i]);
  const auto tag = static_cast<std::uint8_t>(2 * width);
  head[0] = tag;
  return tag;
}

// Width 9 to 16: the tag with the low-entropy flag, then two planes.
std::uint8_t put_two_plane_head(const std::uint32_t* z, std::uint32_t n, std::uint32_t width, ChannelWorkspace& work,
                                std::uint8_t* head) {
  for (std::uint32_t i = 0; i < n; ++i) {
    work.high[i] = static_cast<std::uint8_t>((z[i] >> kBitsPerByte) & kPlaneByteMask);
    work.low[i] = static_cast<std::uint8_t>(z[i] & kPlaneByteMask);
  }
  // The estimate reads only the first n / 4 bytes of the low plane: enough to
  // tell a plane tANS codes well from one for Huffman, at a quarter of the
  // cost. The flag it sets is stored and picks the low plane's coder, so the
  // quarter (and the estimate's arithmetic) is part of the format.
  const double entropy = estimate_entropy(work.low.data(), n / 4);
  auto tag = static_cast<std::uint8_t>(2 * width);
  // A NaN estimate (fewer than four samples) sets the flag too.
  if (!(entropy >= kLowPlaneEntropyThreshold)) tag |= kTagLowEntropyFlag;
  head[0] = tag;
  return tag;
}

// Width above 16: the tag, the escape count and list, then two planes in
// which every escaped value stands as the marker.
std::uint8_t put_escape_head(const std::uint32_t* z, std::uint32_t n, std::uint32_t width, ChannelWorkspace& work,
                             std::uint8_t* head) {
  // Escapes go straight to their place in the record. Every sample stores its
  // entry; only escaped ones advance the list, and the room is that of a
  // record whose every sample escapes.
  std::uint8_t* const escapes = head + kTagBytes + kEscapeCountBytes;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t v = z[i];
    const bool escaped = v >= kEscapeMarker;
    entropy_store_le32(escapes + kEscapeEntryBytes * count, v - kEscapeMarker);
    count += escaped ? 1 : 0;
    const std::uint32_t planes = escaped ? kEscapeMarker : v;
    work.high[i] = static_cast<std::uint8_t>((planes >> kBitsPerByte) & kPlaneByteMask);
    work.low[i] = static_cast<std::uint8_t>(planes & kPlaneByteMask);
  }
  const auto tag = static_cast<std::uint8_t>(2 * width);
  head[0] = tag;
  entropy_store_le16(head + kTagBytes, static_cast<std::uint16_t>(count));
  return tag;
}

// OUT: the bytes of the head that put_*_head wrote at head
std::uint32_t record_head_bytes(const std::uint8_t* head) {
  if (!tag_has_escapes(head[0])) return kTagBytes;
  return kTagBytes + kEscapeCountBytes + kEscapeEntryBytes * entropy_load_le16(head + kTagBytes);
}

// The shared tail: the high plane (two-plane forms), then the low plane, each
// with the coder the format names for it.
void write_planes(std::uint8_t mode, std::uint8_t tag, const ChannelWorkspace& work, std::uint32_t n,
                  std::uint32_t slot) {
  if (tag_plane_count(tag) == 2) {
    write_plane(choose_stream_coder(mode, tag, StreamPlane::kHigh), work.high.data(), n, slot);
  }
  write_plane(choose_stream_coder(mode, tag, StreamPlane::kLow), work.low.data(), n, slot);
}

}  // namespace

std::uint32_t bit_length(std::uint32_t v) { return v <= 1 ? 1 : static_cast<std::uint32_t>(std::bit_width(v)); }

double estimate_entropy(const std::uint8_t* bytes, std::uint32_t len) {
  // Four interleaved tables keep consecutive equal bytes off one counter.
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  std::uint32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    ++tables[0][bytes[i]];
    ++tables[1][bytes[i + 1]];
    ++tables[2][bytes[i + 2]];
    ++tables[3][bytes[i + 3]];
  }
  for (; i < len; ++i) ++tables[0][bytes[i]];

  const double inv = 1.0 / static_cast<double>(len);
  std::array<double, 8> sums{};
  for (std::uint32_t s = 0; s < 256; ++s) {
    const std::uint32_t count = tables[0][s] + tables[1][s] + tables[2][s] + tables[3][s];
    const double p = static_cast<double>(count) * inv;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(p);
    const std::int32_t exponent = static_cast<std::int32_t>((bits & kDoubleExponentMask) >> kDoubleFractionBits);
    const double m =
        std::bit_cast<double>((bits & ~kDoubleExponentMask) | (kDoubleExponentOne << kDoubleFractionBits));
    const double t =
        ((kEntropyQuadratic * m) - 2.0) * m - (kEntropyOffset + static_cast<double>(exponent - kEntropyExponentBias));
    sums[s % 8] += p * t;
  }
  const double l0 = sums[0] + sums[4];
  const double l1 = sums[1] + sums[5];
  const double l2 = sums[2] + sums[6];
  const double l3 = sums[3] + sums[7];
  return (l0 + l2) + (l1 + l3);
}

void write_tans_stream(const std::uint8_t* plane, std::uint32_t n, std::uint32_t slot) {
  const auto cap = static_cast<std::uint32_t>(tans_compress_bound(n));
  std::array<std::uint8_t, kStreamWorkBytes>& work = work_areas[slot]->channel.stream;
  const SizeResult r = cap <= work.size() ? tans_compress(work.data(), cap, plane, n) : kResultIncompressible;
  // A payload is stored only when shorter than the plane: the slot's
  // output buffer is sized on that.
  if (!entropy_is_error(r) && r >= 2 && r < n) {
    append_stream(slot, static_cast<std::uint32_t>(r), work.data(), static_cast<std::uint32_t>(r));
  } else if (r == kResultAllEqual && n > 0) {
    append_stream(slot, kStreamSizeRepeated, plane, 1);
  } else {
    append_stream(slot, kStreamSizeRaw, plane, n);
  }
}

void write_huffman_stream(const std::uint8_t* plane, std::uint32_t n, std::uint32_t slot) {
  const auto cap = static_cast<std::uint32_t>(huffman_compress_bound(n));
  std::array<std::uint8_t, kStreamWorkBytes>& work = work_areas[slot]->channel.stream;
  const SizeResult r = cap <= work.size() ? huffman_compress(work.data(), cap, plane, n) : kResultIncompressible;
  // As for tANS, a payload must be shorter than the plane; the one-byte form
  // (r = 1) needs a plane of at least one byte.
  if (!entropy_is_error(r) && r >= 1 && (r < n || (r == 1 && n == 1))) {
    append_stream(slot, static_cast<std::uint32_t>(r), work.data(), static_cast<std::uint32_t>(r));
  } else {
    append_stream(slot, kStreamSizeRaw, plane, n);
  }
}

void encode_channel(const std::int32_t* x, std::uint32_t n, std::uint32_t slot) {
  const std::uint8_t mode = fast_mode;
  const std::uint32_t order = predictor_order_for_mode(mode);
  ChannelWorkspace& work = work_areas[slot]->channel;
  std::array<Half16, kMaxPredictorOrder> h;
  std::array<double, kMaxPredictorOrder> c;
  predict_channel(x, n, order, h.data(), c.data(), work.residuals.data(), work.prediction);

  std::uint8_t* const base = out_buffers[slot];
  std::uint32_t pos = out_lengths[slot];
  for (std::uint32_t j = 0; j < order; ++j) {
    entropy_store_le16(base + pos, h[j].bits);
    pos += kCoefficientBytes;
  }

  const std::uint32_t width = zigzag_in_place(work.residuals.data(), n);
  const auto* const z = reinterpret_cast<const std::uint32_t*>(work.residuals.data());
  std::uint8_t* const head = base + pos;
  std::uint8_t tag = 0;
  if (width <= kOnePlaneMaxWidth) {
    tag = put_one_plane_head(z, n, width, work, head);
  } else if (width <= kTwoPlaneMaxWidth) {
    tag = put_two_plane_head(z, n, width, work, head);
  } else {
    tag = put_escape_head(z, n, width, work, head);
  }
  out_lengths[slot] = pos + record_head_bytes(head);
  write_planes(mode, tag, work, n, slot);
}

}  // namespace encoder
