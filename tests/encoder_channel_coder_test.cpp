// The channel coder: zigzag values, widths and tags, the escape form, the
// entropy estimate behind the low-entropy flag, the stream writers and the
// records they make, read back with the library's decompressors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <random>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/huffman.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "encoder/channel_coder.h"
#include "format/container_format.h"
#include "encoder/encoder_globals.h"
#include "encoder/frame_encoder.h"
#include "format/prediction.h"

using namespace encoder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Reading records back
// ---------------------------------------------------------------------------

enum class Coder { kTans, kHuffman };

// The coder of each stream, written out here once more from the format's
// table so that a wrong choice in the writer fails to decode.
Coder expected_coder(bool fast, std::uint8_t tag, bool high_plane) {
  if (fast) return Coder::kHuffman;
  if (tag <= 17) return Coder::kTans;
  if (high_plane) return Coder::kTans;
  if (tag >= 34) return Coder::kHuffman;
  return (tag & 1) != 0 ? Coder::kTans : Coder::kHuffman;
}

struct Stream {
  std::uint32_t size = 0;
  Bytes plane;
};

// IN:  p, bytes from a StreamRecord on; n; coder
// OUT: the stream with its decoded plane; pos advanced past it
Stream read_stream(const Bytes& record, std::size_t& pos, std::uint32_t n, Coder coder) {
  Stream s;
  s.size = entropy_load_le32(record.data() + pos);
  pos += 4;
  s.plane.assign(n, 0);
  if (s.size == 0) {
    std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(pos), n, s.plane.begin());
    pos += n;
  } else if (s.size == 1) {
    std::fill(s.plane.begin(), s.plane.end(), record[pos]);
    pos += 1;
  } else {
    const SizeResult r = coder == Coder::kTans ? tans_decompress(s.plane.data(), n, record.data() + pos, s.size)
                                               : huffman_decompress(s.plane.data(), n, record.data() + pos, s.size);
    EXPECT_EQ(r, n) << "stream of size " << s.size << " does not decode with the coder the format names";
    pos += s.size;
  }
  return s;
}

struct Record {
  std::vector<std::uint16_t> coefficients;
  std::uint8_t tag = 0;
  std::vector<std::uint32_t> escapes;
  Stream high;
  Stream low;
  std::vector<std::uint32_t> values;  // coded values z
  std::size_t bytes = 0;              // size of the record
};

Record read_record(const Bytes& buffer, std::size_t pos, std::uint32_t n, bool fast) {
  Record r;
  const std::size_t start = pos;
  const std::uint32_t order = fast ? 2 : 8;
  for (std::uint32_t j = 0; j < order; ++j, pos += 2) r.coefficients.push_back(entropy_load_le16(buffer.data() + pos));
  r.tag = buffer[pos++];
  if (r.tag >= 34) {
    const std::uint32_t count = entropy_load_le16(buffer.data() + pos);
    pos += 2;
    for (std::uint32_t k = 0; k < count; ++k, pos += 4) r.escapes.push_back(entropy_load_le32(buffer.data() + pos));
  }
  if (r.tag >= 18) r.high = read_stream(buffer, pos, n, expected_coder(fast, r.tag, true));
  r.low = read_stream(buffer, pos, n, expected_coder(fast, r.tag, false));
  std::size_t next_escape = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t v = r.low.plane[i];
    if (r.tag >= 18) v |= static_cast<std::uint32_t>(r.high.plane[i]) << 8;
    if (r.tag >= 34 && v == 0xFFFF) {
      EXPECT_LT(next_escape, r.escapes.size());
      if (next_escape < r.escapes.size()) v = r.escapes[next_escape++] + 0xFFFF;
    }
    r.values.push_back(v);
  }
  if (r.tag >= 34) {
    EXPECT_EQ(next_escape, r.escapes.size());
  }
  r.bytes = pos - start;
  return r;
}

std::uint32_t zigzag(std::int32_t e) {
  const auto u = static_cast<std::uint32_t>(e);
  return (u << 1) ^ (e < 0 ? 0xFFFFFFFFU : 0U);
}

std::int32_t unzigzag(std::uint32_t z) { return static_cast<std::int32_t>((z >> 1) ^ (0U - (z & 1))); }

// ---------------------------------------------------------------------------
// A slot of the test's own
// ---------------------------------------------------------------------------

class ChannelCoderTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kSlot = 3;

  void SetUp() override {
    buffer_.assign(max_channel_record_bytes(kMaxBlockSamples, kPredictorOrderNormal) + 64, 0xCC);
    out_buffers[kSlot] = buffer_.data();
    out_lengths[kSlot] = 0;
    // Work areas as a driver lends them: left over from earlier use.
    std::memset(static_cast<void*>(work_.get()), 0xA5, sizeof(FrameWorkspace));
    work_areas[kSlot] = work_.get();
    fast_mode = 0;
  }
  void TearDown() override {
    out_buffers[kSlot] = nullptr;
    out_lengths[kSlot] = 0;
    work_areas[kSlot] = nullptr;
    fast_mode = 0;
  }

  // Codes x as one channel and reads the record back.
  Record code(const std::vector<std::int32_t>& x, bool fast) {
    fast_mode = fast ? 1 : 0;
    out_lengths[kSlot] = 0;
    encode_channel(x.data(), static_cast<std::uint32_t>(x.size()), kSlot);
    Record r = read_record(buffer_, 0, static_cast<std::uint32_t>(x.size()), fast);
    EXPECT_EQ(r.bytes, out_lengths[kSlot]);
    return r;
  }

  Bytes written() const { return Bytes(buffer_.begin(), buffer_.begin() + out_lengths[kSlot]); }

  Bytes buffer_;
  std::unique_ptr<FrameWorkspace> work_ = std::make_unique<FrameWorkspace>();
};

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

TEST(BitLength, CountsSignificantBits) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {128, 8}, {255, 8}, {256, 9}, {65535, 16}, {65536, 17},
      {0x7FFFFFFF, 31}, {0x80000000, 32}, {0xFFFFFFFF, 32},
  };
  for (const auto& [v, bits] : cases) EXPECT_EQ(bit_length(v), bits) << v;
}

TEST(EstimateEntropy, WorkedValues) {
  Bytes four(1024), one(1024, 0x42), two(1024), all(1024);
  for (std::size_t i = 0; i < 1024; ++i) {
    four[i] = static_cast<std::uint8_t>(i % 4 * 37);
    two[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 3 : 250);
    all[i] = static_cast<std::uint8_t>(i * 7 % 256);
  }
  EXPECT_EQ(estimate_entropy(four.data(), 1024), 1.9999999999999998);
  EXPECT_EQ(estimate_entropy(one.data(), 1024), -2.220446049250313e-16);
  EXPECT_EQ(estimate_entropy(two.data(), 1024), 0.9999999999999998);
  EXPECT_EQ(estimate_entropy(all.data(), 1024), 7.999999999999999);
  EXPECT_LT(estimate_entropy(four.data(), 1024), kLowPlaneEntropyThreshold);
  EXPECT_TRUE(std::isnan(estimate_entropy(four.data(), 0)));
  // The order of the bytes does not matter, only their counts.
  std::mt19937 rng(1);
  std::shuffle(four.begin(), four.end(), rng);
  EXPECT_EQ(estimate_entropy(four.data(), 1024), 1.9999999999999998);
}

// First-quarter bytes of one value half the time, one a quarter and four a
// sixteenth each: 2 bits of entropy, which the estimate gives as 2.0 or as
// just below by the order of its sums, and so the flag clear or set.
// The first two give exactly 2.0, where a sum in symbol order gives
// 1.9999999999999998; only the second also tells the stored
// (L0 + L2) + (L1 + L3) from ((L0 + L1) + L2) + L3.
Bytes entropy_boundary_bytes(std::uint8_t half, std::uint8_t quarter, const std::array<std::uint8_t, 4>& sixteenths) {
  Bytes out(512, half);
  out.insert(out.end(), 256, quarter);
  for (std::uint8_t b : sixteenths) out.insert(out.end(), 64, b);
  return out;
}
const Bytes kExactlyTwo = entropy_boundary_bytes(152, 218, {11, 186, 242, 249});
const Bytes kExactlyTwoByGrouping = entropy_boundary_bytes(9, 24, {51, 85, 91, 115});
// Symbols 0, 4 and 8 share a lane when the sums are kept in four lanes, not
// in eight. Their contributions are 0.5 - 2^-54, 0.25 and 0.5 - 2^-53: in
// eight lanes (0 + 8) + 4 rounds to 1.25 - 2^-52 and the estimate to
// 1.9999999999999998, in four (0 + 4) + 8 rounds to 1.25 and it is 2.0.
const Bytes kJustBelowTwoByLanes = entropy_boundary_bytes(8, 0, {1, 2, 3, 4});

// The estimates by an independent replay of the arithmetic (in Python's
// doubles), and the tag a 16-bit wide record of them gets.
struct BoundaryCase {
  const Bytes* bytes;
  double estimate;
  std::uint8_t tag;
};
const BoundaryCase kBoundaryCases[] = {
    {&kExactlyTwo, 2.0, 32},
    {&kExactlyTwoByGrouping, 2.0, 32},
    {&kJustBelowTwoByLanes, 1.9999999999999998, 33},
};

TEST(EstimateEntropy, ValuesAtTheBoundary) {
  for (const BoundaryCase& c : kBoundaryCases) {
    Bytes shuffled = *c.bytes;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(4));
    for (const Bytes* order : {c.bytes, static_cast<const Bytes*>(&shuffled)}) {
      const double estimate = estimate_entropy(order->data(), 1024);
      EXPECT_EQ(estimate, c.estimate) << std::setprecision(17) << estimate << ", first byte " << int{c.bytes->front()};
    }
  }
}

TEST_F(ChannelCoderTest, ZigzagValues) {
  // n <= order: the residuals are the samples themselves.
  Record r = code({0, -1, 1, -2, 2}, false);
  EXPECT_EQ(r.values, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(r.tag, 6);

  r = code({2147483647, -2147483647 - 1}, false);
  EXPECT_EQ(r.values, (std::vector<std::uint32_t>{4294967294U, 4294967295U}));
  EXPECT_EQ(r.tag, 64);
  EXPECT_EQ(r.escapes, (std::vector<std::uint32_t>{4294901759U, 4294901760U}));
}

TEST_F(ChannelCoderTest, WidthsAndTags) {
  struct Case {
    std::uint32_t zmax;
    std::uint8_t tag;  // two samples: the estimate covers no byte, so 9..16 set the flag
  };
  const Case cases[] = {{0, 2},       {1, 2},      {2, 4},         {3, 4},           {255, 16},        {256, 19},
                        {65535, 33},  {65536, 34}, {131071, 34},   {131072, 36},     {0x7FFFFFFFU, 62}, {0x80000000U, 64}};
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      // Two samples pass unpredicted in both modes.
      const Record r = code({unzigzag(c.zmax), 0}, fast);
      EXPECT_EQ(r.tag, c.tag) << "zmax " << c.zmax << " fast " << fast;
      EXPECT_EQ(r.values, (std::vector<std::uint32_t>{c.zmax, 0}));
      EXPECT_EQ(r.escapes.size(), c.zmax >= 65536 ? 1U : 0U);
    }
  }
}

TEST_F(ChannelCoderTest, WidthSixteenKeepsFFFFAsAnOrdinaryValue) {
  const Record r = code({unzigzag(65535), unzigzag(65534), 0}, false);
  EXPECT_EQ(r.tag, 33);
  EXPECT_TRUE(r.escapes.empty());
  EXPECT_EQ(r.high.plane, (Bytes{0xFF, 0xFF, 0x00}));
  EXPECT_EQ(r.low.plane, (Bytes{0xFF, 0xFE, 0x00}));
  EXPECT_EQ(r.values, (std::vector<std::uint32_t>{65535, 65534, 0}));
}

TEST_F(ChannelCoderTest, EscapesInSampleOrder) {
  const std::vector<std::uint32_t> z = {0xFFFF, 0xFFFE, 0x10000, 4294967295U, 5};
  std::vector<std::int32_t> x;
  for (std::uint32_t v : z) x.push_back(unzigzag(v));
  const Record r = code(x, false);
  EXPECT_EQ(r.tag, 64);
  EXPECT_EQ(r.escapes, (std::vector<std::uint32_t>{0, 1, 4294901760U}));
  EXPECT_EQ(r.high.plane, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(r.low.plane, (Bytes{0xFF, 0xFE, 0xFF, 0xFF, 0x05}));
  EXPECT_EQ(r.values, z);
}

TEST_F(ChannelCoderTest, EveryFastModeSampleMayEscape) {
  // White noise of large differences has a predictor near zero, so nearly
  // all of the 24576 residuals escape: far more than 16384, and a record
  // close to the largest the format allows, written into a buffer of
  // exactly that size.
  std::vector<std::int32_t> x(kMaxBlockSamples);
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int32_t> magnitude(70000, 131070);
  for (auto& v : x) v = magnitude(rng) * (rng() % 2 == 0 ? 1 : -1);
  const std::uint64_t largest = max_channel_record_bytes(kMaxBlockSamples, kPredictorOrderFast);
  Bytes exact(largest);
  out_buffers[kSlot] = exact.data();
  fast_mode = 1;
  out_lengths[kSlot] = 0;
  encode_channel(x.data(), kMaxBlockSamples, kSlot);
  ASSERT_LE(out_lengths[kSlot], largest);
  exact.resize(out_lengths[kSlot]);
  const Record r = read_record(exact, 0, kMaxBlockSamples, true);
  EXPECT_GE(r.tag, 34);
  EXPECT_GT(r.escapes.size(), 24000U);
  Half16 h[2];
  double c[2];
  std::vector<std::int32_t> e(x.size());
  predict_channel(x.data(), kMaxBlockSamples, kPredictorOrderFast, h, c, e.data());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(r.values[i], zigzag(e[i])) << i;
}

TEST_F(ChannelCoderTest, EmptyChannelRecords) {
  code({}, false);
  EXPECT_EQ(written(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0,  // coefficients
                              2,                                                   // tag
                              0, 0, 0, 0}));                                       // size 0
  code({}, true);
  EXPECT_EQ(written(), (Bytes{0x00, 0x00, 0x00, 0x80, 2, 0, 0, 0, 0}));
}

TEST_F(ChannelCoderTest, RecordsFollowTheirResiduals) {
  // Signals of growing amplitude reach every record form; each record must
  // hold exactly the coefficients and zigzag residuals of the prediction,
  // with the tag and flag the values call for.
  std::mt19937 rng(5);
  bool saw_flag_set = false;
  bool saw_flag_clear = false;
  std::array<bool, 3> saw_form{};
  for (bool fast : {false, true}) {
    for (double amplitude : {0.0, 3.0, 40.0, 2000.0, 30000.0}) {
      for (std::uint32_t n : {5U, 64U, 1000U, 4097U}) {
        std::normal_distribution<double> noise(0, amplitude);
        std::vector<std::int32_t> x(n);
        for (std::uint32_t i = 0; i < n; ++i) {
          x[i] = std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(noise(rng) + amplitude * std::sin(0.05 * i))),
                                          -131070, 131070);
        }
        const Record r = code(x, fast);
        const std::uint32_t order = fast ? 2 : 8;
        Half16 h[8];
        double c[8];
        std::vector<std::int32_t> e(n);
        predict_channel(x.data(), n, order, h, c, e.data());
        for (std::uint32_t j = 0; j < order; ++j) ASSERT_EQ(r.coefficients[j], h[j].bits);
        std::uint32_t zmax = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
          ASSERT_EQ(r.values[i], zigzag(e[i]));
          zmax = std::max(zmax, zigzag(e[i]));
        }
        const std::uint32_t width = bit_length(zmax);
        std::uint32_t tag = 2 * width;
        if (width >= 9 && width <= 16) {
          const double estimate = estimate_entropy(r.low.plane.data(), n / 4);
          const bool flag = !(estimate >= 2.0);
          (flag ? saw_flag_set : saw_flag_clear) = true;
          tag += flag ? 1 : 0;
        }
        EXPECT_EQ(r.tag, tag);
        saw_form[width <= 8 ? 0 : width <= 16 ? 1 : 2] = true;
        std::size_t escapes = 0;
        for (std::uint32_t v : r.values) escapes += v >= 0xFFFF && width >= 17 ? 1 : 0;
        EXPECT_EQ(r.escapes.size(), escapes);
      }
    }
  }
  EXPECT_TRUE(saw_flag_set);
  EXPECT_TRUE(saw_flag_clear);
  EXPECT_TRUE(saw_form[0] && saw_form[1] && saw_form[2]);
}

// 4096 samples whose first quarter has the given low bytes as zigzag values
// and whose autocorrelation at lags 1 to 8 is exactly zero, so that every
// coefficient is zero and the residuals are the samples. Pairs a, b at lag l
// behind enough zeros add a * b to that lag alone and cancel the first
// quarter's sums; their values up to 16384 make the record 16 bits wide.
std::vector<std::int32_t> samples_with_low_bytes(const Bytes& first_quarter) {
  constexpr std::size_t kGap = 8;
  std::vector<std::int32_t> x;
  for (std::uint8_t b : first_quarter) x.push_back(unzigzag(b));
  std::array<std::int64_t, 9> r{};
  for (std::size_t l = 1; l <= 8; ++l) {
    for (std::size_t k = 0; k + l < x.size(); ++k) r[l] += std::int64_t{x[k]} * x[k + l];
  }
  auto add_pair = [&](std::size_t lag, std::int64_t a, std::int64_t b) {
    x.insert(x.end(), kGap, 0);
    x.push_back(static_cast<std::int32_t>(a));
    x.insert(x.end(), lag - 1, 0);
    x.push_back(static_cast<std::int32_t>(b));
  };
  constexpr std::int64_t kStep = 16384;
  for (std::size_t l = 1; l <= 8; ++l) {
    const std::int64_t target = -r[l];
    add_pair(l, target / kStep, kStep);
    add_pair(l, target % kStep, 1);
  }
  x.resize(4 * first_quarter.size(), 0);
  return x;
}

TEST_F(ChannelCoderTest, LowEntropyFlagAtTheBoundary) {
  // The flag picks the low plane's coder: a wrong grouping or lane
  // assignment of the estimate, or a flag set at 2.0 itself, changes the
  // files.
  for (const BoundaryCase& c : kBoundaryCases) {
    const std::vector<std::int32_t> x = samples_with_low_bytes(*c.bytes);
    for (bool fast : {false, true}) {
      SCOPED_TRACE(testing::Message() << "fast " << fast << ", first byte " << int{c.bytes->front()});
      const Record r = code(x, fast);
      for (std::uint16_t bits : r.coefficients) EXPECT_EQ(bits & 0x7FFF, 0);
      ASSERT_EQ(r.values.size(), x.size());
      for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(r.values[i], zigzag(x[i])) << i;
      EXPECT_EQ(Bytes(r.low.plane.begin(), r.low.plane.begin() + 1024), *c.bytes);
      EXPECT_EQ(r.tag, c.tag);
    }
  }
}

TEST_F(ChannelCoderTest, NormalModeRecordFromAnIndependentModel) {
  // Bits and residuals from the scalar model of the prediction tests
  // (PredictChannel.NormalModeBitsOfASmoothChannel), not from predict_channel.
  const std::vector<std::int32_t> x = {3000,  5400,  6100,  4800,  1900,  -1500, -4200, -5300, -4400, -1800,
                                       1500,  4300,  5600,  4900,  2300,  -1100, -3900, -5200, -4700, -2400};
  const std::vector<std::uint16_t> bits = {0xBF40, 0x3D39, 0xB476, 0x2EA8, 0xAC62, 0xA482, 0x26FE, 0x220E};
  const std::vector<std::int32_t> residuals = {3000, 5400, 6100, 4800, 1900, -1500, -4200, -5300, 85,   285,
                                               331,  330,  228,  22,   -306, -239,  -110,  -139,  -121, 262};
  const Record r = code(x, false);
  EXPECT_EQ(r.coefficients, bits);
  std::vector<std::int32_t> decoded;
  for (std::uint32_t v : r.values) decoded.push_back(unzigzag(v));
  EXPECT_EQ(decoded, residuals);
  // Largest coded value 12200: 14 bits. The five low bytes of the estimate
  // differ, about 2.3 bits each: flag clear.
  EXPECT_EQ(r.tag, 28);
}

TEST_F(ChannelCoderTest, ShortTwoPlaneRecordsCountTheirFirstQuarter) {
  // n = 4 samples: the estimate covers one low byte, -2.2e-16, flag set;
  // n = 3: it covers none and is not a number, flag set as well.
  for (bool fast : {false, true}) {
    EXPECT_EQ(code({unzigzag(300), unzigzag(4), unzigzag(5), unzigzag(6)}, fast).tag, 19) << fast;
    EXPECT_EQ(code({unzigzag(300), unzigzag(4), unzigzag(5)}, fast).tag, 19) << fast;
  }
}

TEST_F(ChannelCoderTest, StreamWritersStoreEachResultForm) {
  struct Case {
    Bytes plane;
    std::uint32_t tans_size;     // expected size field, ~0 = a payload
    std::uint32_t huffman_size;
  };
  constexpr std::uint32_t kPayload = ~0U;
  Bytes equal(500, 0x7E);
  Bytes random(4096);
  std::mt19937 rng(9);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  Bytes skewed(4096);
  for (auto& b : skewed) b = static_cast<std::uint8_t>(rng() % 16 == 0 ? rng() % 8 : 0);
  const Case cases[] = {
      {{}, 0, 0},                  // empty: nothing after the size
      {{0x33}, 0, 1},              // one byte: raw for tANS, repeated for Huffman
      {{0x33, 0x33}, 1, 1},        // equal bytes: size 1 and that byte
      {equal, 1, 1},
      {random, 0, 0},              // does not compress: raw
      {skewed, kPayload, kPayload},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<std::uint32_t>(c.plane.size());
    for (Coder coder : {Coder::kTans, Coder::kHuffman}) {
      out_lengths[kSlot] = 0;
      if (coder == Coder::kTans) {
        write_tans_stream(c.plane.data(), n, kSlot);
      } else {
        write_huffman_stream(c.plane.data(), n, kSlot);
      }
      const Bytes out = written();
      const std::uint32_t expected = coder == Coder::kTans ? c.tans_size : c.huffman_size;
      const std::uint32_t size = entropy_load_le32(out.data());
      if (expected == kPayload) {
        EXPECT_GE(size, 2U);
        EXPECT_LT(size, n);
      } else {
        EXPECT_EQ(size, expected) << n;
      }
      const std::size_t payload = size == 0 ? n : size;
      EXPECT_EQ(out.size(), 4 + payload);
      if (size == 0) {
        EXPECT_TRUE(std::equal(c.plane.begin(), c.plane.end(), out.begin() + 4));
      } else if (size == 1) {
        EXPECT_EQ(out[4], c.plane[0]);
      }
      std::size_t pos = 0;
      EXPECT_EQ(read_stream(out, pos, n, coder).plane, c.plane);
    }
  }
}

TEST_F(ChannelCoderTest, HuffmanErrorStoresThePlaneRaw) {
  // 192 byte values 64 times each and one value 4096 times: more listed
  // weights than the 4-bit form takes, so the compressor reports an error.
  Bytes plane;
  for (int v = 0; v < 192; ++v) plane.insert(plane.end(), 64, static_cast<std::uint8_t>(v));
  plane.insert(plane.end(), 4096, 192);
  ASSERT_EQ(plane.size(), 16384U);
  std::vector<std::uint8_t> work(huffman_compress_bound(plane.size()));
  ASSERT_TRUE(entropy_is_error(huffman_compress(work.data(), work.size(), plane.data(), plane.size())));
  write_huffman_stream(plane.data(), 16384, kSlot);
  const Bytes out = written();
  ASSERT_EQ(out.size(), 4U + 16384U);
  EXPECT_EQ(entropy_load_le32(out.data()), 0U);
  EXPECT_TRUE(std::equal(plane.begin(), plane.end(), out.begin() + 4));
}

TEST_F(ChannelCoderTest, AppendsBehindEarlierOutput) {
  out_lengths[kSlot] = 10;
  fast_mode = 1;
  encode_channel(nullptr, 0, kSlot);
  EXPECT_EQ(out_lengths[kSlot], 19U);
  EXPECT_EQ(buffer_[9], 0xCC);
  EXPECT_EQ(buffer_[14], 2);
}

}  // namespace
