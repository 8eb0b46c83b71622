// The frame worker: record length and check value, block division, the
// side/mid transform with its rounding, first differences, and a complete
// decode of the records back to the frame's PCM.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/half16.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "format/container_format.h"
#include "encoder/encoder_globals.h"
#include "encoder/frame_encoder.h"
#include "format/prediction.h"

using namespace encoder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Reading records back (the format's rules written out once more)
// ---------------------------------------------------------------------------

bool tans_coded(bool fast, std::uint8_t tag, bool high_plane) {
  // Picks the decoder a plane was written with. Fast mode always uses Huffman. In normal mode,
  // tags up to 17 and every high plane use tANS, and low planes with tags of 34 and up use
  // Huffman. Between those, an odd tag means tANS: tag 19 gives tANS and tag 20 gives Huffman.
  if (fast) return false;
  if (tag <= 17 || high_plane) return true;
  if (tag >= 34) return false;
  return (tag & 1) != 0;
}

// Each plane starts with a 32-bit little-endian size. A size of 0 means n raw bytes follow, and 1
// means one byte repeated n times. Any other size is the compressed length, which must decode to
// exactly n bytes. pos moves past everything read, so successive calls walk through the record.
Bytes read_plane(const Bytes& rec, std::size_t& pos, std::uint32_t n, bool tans) {
  const std::uint32_t size = entropy_load_le32(rec.data() + pos);
  pos += 4;
  Bytes plane(n, 0);
  if (size == 0) {
    std::copy_n(rec.begin() + static_cast<std::ptrdiff_t>(pos), n, plane.begin());
    pos += n;
  } else if (size == 1) {
    std::fill(plane.begin(), plane.end(), rec[pos]);
    pos += 1;
  } else {
    const SizeResult r = tans ? tans_decompress(plane.data(), n, rec.data() + pos, size)
                              : huffman_decompress(plane.data(), n, rec.data() + pos, size);
    EXPECT_EQ(r, n);
    pos += size;
  }
  return plane;
}

struct Channel {
  std::vector<std::uint16_t> coefficients;
  std::uint8_t tag = 0;
  std::vector<std::int32_t> residuals;
};

// A channel holds its coefficients as 16-bit halves (2 in fast mode, 8 in normal), then a tag
// byte. A tag of 34 or more adds an escape list: a 16-bit count, then 32-bit values. A high plane
// follows only when the tag is at least 18, and the low plane comes last. Below 18 the high bytes
// stay zero.
Channel read_channel(const Bytes& rec, std::size_t& pos, std::uint32_t n, bool fast) {
  Channel ch;
  const std::uint32_t order = fast ? 2 : 8;
  for (std::uint32_t j = 0; j < order; ++j, pos += 2) ch.coefficients.push_back(entropy_load_le16(rec.data() + pos));
  ch.tag = rec[pos++];
  std::vector<std::uint32_t> escapes;
  if (ch.tag >= 34) {
    const std::uint32_t count = entropy_load_le16(rec.data() + pos);
    pos += 2;
    for (std::uint32_t k = 0; k < count; ++k, pos += 4) escapes.push_back(entropy_load_le32(rec.data() + pos));
  }
  Bytes high(n, 0);
  if (ch.tag >= 18) high = read_plane(rec, pos, n, tans_coded(fast, ch.tag, true));
  const Bytes low = read_plane(rec, pos, n, tans_coded(fast, ch.tag, false));
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t v = low[i] | (static_cast<std::uint32_t>(high[i]) << 8);
    // A value of 0xFFFF marks an escape: the next listed escape plus 0xFFFF gives the real value,
    // e.g. escape 5 gives 0x10004. Escapes are used in list order.
    if (ch.tag >= 34 && v == 0xFFFF && next < escapes.size()) v = escapes[next++] + 0xFFFF;
    // Undoes the zigzag mapping: an even v gives v/2 and an odd v gives -(v+1)/2, so 6 gives 3 and
    // 5 gives -3.
    ch.residuals.push_back(static_cast<std::int32_t>((v >> 1) ^ (0U - (v & 1))));
  }
  return ch;
}

// Rebuilds one channel's first differences from its record.
std::vector<std::int32_t> synthesise(const Channel& ch, bool fast) {
  const std::uint32_t order = fast ? 2 : 8;
  double c[8];
  for (std::uint32_t j = 0; j < order; ++j) c[j] = half_to_float(Half16{ch.coefficients[j]});
  std::vector<std::int32_t> x = ch.residuals;
  for (std::size_t i = order; i < x.size(); ++i) {
    x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) +
                                     static_cast<std::uint32_t>(trunc_prediction(predict_sample(c, order, x.data(), i))));
  }
  return x;
}

struct DecodedFrame {
  std::uint32_t length = 0;
  std::uint32_t checksum = 0;
  std::vector<std::uint32_t> block_samples;  // n of each block
  std::vector<Channel> channels;             // side, mid, side, mid, ...
  Bytes pcm;
};

// IN:  a FrameRecord and the frame's PCM byte count
// OUT: every field of it and the PCM its blocks give back
DecodedFrame decode(const Bytes& rec, std::uint32_t frame_bytes, bool fast) {
  DecodedFrame f;
  // The record header holds the length and then the check value, both 32-bit little-endian, so
  // blocks start at byte 8.
  f.length = entropy_load_le32(rec.data());
  f.checksum = entropy_load_le32(rec.data() + 4);
  std::size_t pos = 8;
  const std::uint32_t block = fast ? 65536 : 16384;
  std::vector<std::uint32_t> sizes;
  // A frame smaller than one block is a single block. Otherwise the frame gets whole blocks, and a
  // remainder of at most half a block is added to the last one. A larger remainder becomes its own
  // block. For 24577 bytes in normal mode the rest is 8193, which is more than 8192, so it becomes
  // a second block.
  if (frame_bytes < block) {
    sizes.push_back(frame_bytes);
  } else {
    sizes.assign(frame_bytes / block, block);
    const std::uint32_t rest = frame_bytes % block;
    if (rest <= block / 2) {
      sizes.back() += rest;
    } else {
      sizes.push_back(rest);
    }
  }
  for (std::uint32_t size : sizes) {
    // A stereo pair is 4 bytes, so the 0 to 3 bytes left over in a block are not coded.
    const std::uint32_t n = size / 4;
    f.block_samples.push_back(n);
    const Channel side = read_channel(rec, pos, n, fast);
    const Channel mid = read_channel(rec, pos, n, fast);
    const std::vector<std::int32_t> ds = synthesise(side, fast);
    const std::vector<std::int32_t> dm = synthesise(mid, fast);
    // s and m are declared inside the loop, so each block restarts from zero. They add the first
    // differences back up. right = m - s/2 uses truncating division, e.g. s=-3 and m=4 give right
    // = 4 - (-1) = 5 and left = 2.
    std::int32_t s = 0;
    std::int32_t m = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      s += ds[k];
      m += dm[k];
      const std::int32_t right = m - s / 2;
      const std::int32_t left = right + s;
      for (std::int32_t v : {left, right}) {
        f.pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
        f.pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
      }
    }
    f.channels.push_back(side);
    f.channels.push_back(mid);
  }
  // The blocks must use up the record exactly, up to its stated length.
  EXPECT_EQ(pos, f.length) << "the blocks fill the record exactly";
  return f;
}

Bytes pcm_of(const std::vector<std::int16_t>& samples) {
  Bytes out;
  for (std::int16_t v : samples) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

// Makes a repeatable signal from the seed: two sines plus Gaussian noise, clamped to int16. t is
// the index of the pair, and even 16-bit words are the left channel, whose first sine has no phase
// shift. An odd size gets a fixed last byte, so the check value covers a byte that no block codes.
Bytes music(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 30);
  Bytes out(bytes);
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const double t = static_cast<double>(i / 4);
    const bool left = (i / 2) % 2 == 0;
    const double v = 9000.0 * std::sin(0.011 * t + (left ? 0 : 0.5)) + 3000.0 * std::sin(0.13 * t) + noise(rng);
    const auto s = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    out[i] = static_cast<std::uint8_t>(s & 0xFF);
    out[i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
  }
  if (bytes % 2 == 1) out.back() = 0x5D;
  return out;
}

// ---------------------------------------------------------------------------
// Fixture: a slot of the test's own, 16-bit stereo settings
// ---------------------------------------------------------------------------

class FrameEncoderTest : public ::testing::Test {
 protected:
  // The frame code reads these stereo settings from the globals.
  void SetUp() override {
    wave_info.channels = 2;
    wave_info.bits_per_sample = 16;
    wave_info.bytes_per_sample = 2;
    fast_mode = 0;
  }
  // Clears every global slot pointer so none is left pointing at the test's buffers after they are
  // freed.
  void TearDown() override {
    for (std::uint32_t s = 0; s < kMaxThreads; ++s) {
      out_buffers[s] = nullptr;
      out_lengths[s] = 0;
      work_areas[s] = nullptr;
    }
    fast_mode = 0;
  }

  // Runs encode_frame the way the driver does and returns the record.
  Bytes encode(const Bytes& pcm, bool fast, std::uint32_t slot = 0) {
    fast_mode = fast ? 1 : 0;
    Bytes in = pcm;
    // The input is padded to at least 1 byte, so data() points at an allocation even for an empty
    // frame.
    in.resize(std::max<std::size_t>(pcm.size(), 1));
    // The output is filled with 0xEE, so any byte the encoder leaves unwritten shows up in the
    // compared record.
    Bytes out(max_frame_record_bytes(static_cast<std::uint32_t>(pcm.size()), fast_mode), 0xEE);
    out_buffers[slot] = out.data();
    // The length starts at 4, not 0. The record returned is the first out_lengths[slot] bytes of
    // out.
    out_lengths[slot] = 4;
    lend_work_area(slot);
    encode_frame(in.data(), static_cast<std::uint32_t>(pcm.size()), slot);
    EXPECT_LE(out_lengths[slot], out.size());
    out.resize(out_lengths[slot]);
    // The global pointers are cleared before out and the work area can go away.
    out_buffers[slot] = nullptr;
    work_areas[slot] = nullptr;
    return out;
  }

  // The slot's work areas, holding whatever an earlier frame left (here a
  // pattern of the slot's own): the record must not depend on it.
  void lend_work_area(std::uint32_t slot) {
    // Each slot gets a different fill byte. The cast to void* lets memset write to the workspace
    // type.
    std::memset(static_cast<void*>(work_.get()), static_cast<int>(0x5A ^ (slot & 0xFF)), sizeof(FrameWorkspace));
    work_areas[slot] = work_.get();
  }

  // Codes one block directly and decodes its two channels.
  std::pair<Channel, Channel> block(const std::vector<std::int16_t>& samples, bool fast) {
    // encode_block writes only the two channel records, with no frame header. So the length starts
    // at 0 and reading starts at position 0. The block's samples are interleaved int16 values, so
    // n is half their count.
    fast_mode = fast ? 1 : 0;
    Bytes out(max_frame_record_bytes(static_cast<std::uint32_t>(2 * samples.size()), fast_mode));
    out_buffers[0] = out.data();
    out_lengths[0] = 0;
    lend_work_area(0);
    encode_block(samples.data(), static_cast<std::uint32_t>(samples.size()), 0);
    out.resize(out_lengths[0]);
    std::size_t pos = 0;
    const auto n = static_cast<std::uint32_t>(samples.size() / 2);
    Channel side = read_channel(out, pos, n, fast);
    Channel mid = read_channel(out, pos, n, fast);
    EXPECT_EQ(pos, out.size());
    return {side, mid};
  }

  std::unique_ptr<FrameWorkspace> work_ = std::make_unique<FrameWorkspace>();
};

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

TEST_F(FrameEncoderTest, SideAndMidRounding) {
  // One pair: the differences are S and M themselves, and with n <= order
  // so are the residuals.
  struct Case {
    std::int16_t left, right;
    std::int32_t side, mid;
  };
  const Case cases[] = {{5, 2, 3, 3},       {2, 5, -3, 4},          {-1, 0, -1, 0},
                        {0, -1, 1, -1},     {32767, -32768, 65535, -1}, {-32768, 32767, -65535, 0}};
  for (bool fast : {false, true}) {
    for (const Case& c : cases) {
      const auto [side, mid] = block({c.left, c.right}, fast);
      EXPECT_EQ(side.residuals, std::vector<std::int32_t>{c.side}) << c.left << " " << c.right;
      EXPECT_EQ(mid.residuals, std::vector<std::int32_t>{c.mid}) << c.left << " " << c.right;
    }
  }
}

TEST_F(FrameEncoderTest, FirstDifferencesOfBothChannels) {
  // Three pairs (fewer than the normal order): residuals are the
  // differences. S = 3, -3, 10 and M = 3, 4, 5.
  const auto [side, mid] = block({5, 2, 2, 5, 10, 0}, false);
  EXPECT_EQ(side.residuals, (std::vector<std::int32_t>{3, -6, 13}));
  EXPECT_EQ(mid.residuals, (std::vector<std::int32_t>{3, 1, 1}));
}

TEST_F(FrameEncoderTest, EqualChannelsGiveASilentSide) {
  // Equal channels make S zero everywhere and M = R + 0.
  std::vector<std::int16_t> samples;
  for (int k = 0; k < 1000; ++k) {
    const auto v = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(0.02 * k)));
    samples.push_back(v);
    samples.push_back(v);
  }
  for (bool fast : {false, true}) {
    const auto [side, mid] = block(samples, fast);
    EXPECT_EQ(side.tag, 2);
    EXPECT_TRUE(std::all_of(side.residuals.begin(), side.residuals.end(), [](std::int32_t e) { return e == 0; }));
    const std::vector<std::uint16_t> silent =
        fast ? std::vector<std::uint16_t>{0x0000, 0x8000}
             : std::vector<std::uint16_t>{0x0000, 0x0000, 0x0000, 0x0000, 0x8000, 0x0000, 0x0000, 0x0000};
    EXPECT_EQ(side.coefficients, silent);
    // Mid is the left channel: its first difference after synthesis.
    const std::vector<std::int32_t> dm = synthesise(mid, fast);
    std::int32_t m = 0;
    for (std::size_t k = 0; k < dm.size(); ++k) {
      m += dm[k];
      ASSERT_EQ(m, samples[2 * k]) << k;
    }
  }
}

// With n = 0, a normal channel takes 16 coefficient bytes, a tag and a 4-byte raw plane size,
// which is 21 bytes. A fast channel takes 4 + 1 + 4 = 9 bytes, so the record is 8 + 18 = 26. The
// check value stored is the low 32 bits of the 64-bit hash.
TEST_F(FrameEncoderTest, EmptyFrame) {
  // 0 bytes: length, the check value of the empty input (XXH3 of nothing is
  // 0x2D06800538D394C2), one block of n = 0.
  const Bytes normal = encode({}, false);
  ASSERT_EQ(normal.size(), 8U + 21U + 21U);
  EXPECT_EQ(entropy_load_le32(normal.data()), 50U);
  EXPECT_EQ(entropy_load_le32(normal.data() + 4), 0x38D394C2U);
  const Bytes empty_record = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(empty_record.begin(), empty_record.end(), normal.begin() + 8));
  EXPECT_TRUE(std::equal(empty_record.begin(), empty_record.end(), normal.begin() + 29));

  const Bytes fast = encode({}, true);
  EXPECT_EQ(fast, (Bytes{26, 0, 0, 0, 0xC2, 0x94, 0xD3, 0x38, 0x00, 0x00, 0x00, 0x80, 2, 0, 0, 0, 0, 0x00, 0x00, 0x00,
                         0x80, 2, 0, 0, 0, 0}));
}

TEST_F(FrameEncoderTest, RecordsDecodeBackToTheFrame) {
  // Sizes around the block boundaries of both modes, odd tails included
  // (only whole pairs are coded; the check value covers every byte).
  const std::uint32_t sizes[] = {4,     12,    36,     16384,  24576,   24577,   24580,
                                 40000, 65536, 98304,  98308,  131074,  1048572, 1048580};
  for (bool fast : {false, true}) {
    for (std::uint32_t size : sizes) {
      const Bytes pcm = music(size, size);
      const Bytes rec = encode(pcm, fast);
      const DecodedFrame f = decode(rec, size, fast);
      EXPECT_EQ(f.length, rec.size());
      EXPECT_EQ(f.checksum, static_cast<std::uint32_t>(XXH3_64bits(pcm.data(), pcm.size()))) << size;
      // Only whole pairs come back, so the decoded PCM is the size rounded down to a multiple of
      // 4.
      ASSERT_EQ(f.pcm.size(), size / 4 * 4);
      EXPECT_TRUE(std::equal(f.pcm.begin(), f.pcm.end(), pcm.begin())) << size << " fast " << fast;
    }
  }
}

TEST_F(FrameEncoderTest, BlockDivisionOfTheFrame) {
  struct Case {
    std::uint32_t bytes;
    bool fast;
    std::vector<std::uint32_t> samples;
  };
  // For 24580 bytes, fast mode is under 65536, so one block of 6145 pairs. For 98305 bytes the
  // rest is 32769, which is more than half of 65536, so it becomes its own block of 8192 pairs.
  // 1572864 bytes split into exactly 96 normal blocks.
  const Case cases[] = {
      {24576, false, {6144}},
      {24577, false, {4096, 2048}},   // 16384 + 8193 bytes
      {24580, false, {4096, 2049}},
      {24580, true, {6145}},
      {98304, true, {24576}},
      {98305, true, {16384, 8192}},   // 65536 + 32769 bytes
      {1572864, false, std::vector<std::uint32_t>(96, 4096)},
  };
  for (const Case& c : cases) {
    const DecodedFrame f = decode(encode(music(c.bytes, 3), c.fast), c.bytes, c.fast);
    EXPECT_EQ(f.block_samples, c.samples) << c.bytes;
  }
}

TEST_F(FrameEncoderTest, FullScaleExtremesRoundTrip) {
  // Full-scale square waves and noise give the widest differences and
  // residuals (escapes in both modes).
  std::mt19937 rng(2);
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<std::int16_t> samples;
    for (int k = 0; k < 30000; ++k) {
      if (kind == 0) {
        // The right channel is -1-v, so S = 2v+1 = ±65535. Each flip moves S by 131070, which
        // forces escapes.
        const std::int16_t v = (k / 7) % 2 == 0 ? 32767 : -32768;
        samples.push_back(v);
        samples.push_back(static_cast<std::int16_t>(-1 - v));
      } else {
        samples.push_back(static_cast<std::int16_t>(rng()));
        samples.push_back(static_cast<std::int16_t>(rng()));
      }
    }
    const Bytes pcm = pcm_of(samples);
    for (bool fast : {false, true}) {
      const DecodedFrame f = decode(encode(pcm, fast), static_cast<std::uint32_t>(pcm.size()), fast);
      EXPECT_TRUE(f.pcm == pcm) << kind << " " << fast;
      EXPECT_TRUE(std::any_of(f.channels.begin(), f.channels.end(), [](const Channel& ch) { return ch.tag >= 34; }));
    }
  }
}

// Each slot's workspace starts with a different fill, and slot 17 runs on another thread. Any
// dependence on leftover data, on the slot number or on the calling thread would change the
// record.
TEST_F(FrameEncoderTest, SameRecordInAnySlotAndThread) {
  const Bytes pcm = music(200000, 8);
  for (bool fast : {false, true}) {
    const Bytes reference = encode(pcm, fast, 0);
    EXPECT_EQ(encode(pcm, fast, 1023), reference);
    Bytes threaded;
    std::thread worker([&] { threaded = encode(pcm, fast, 17); });
    worker.join();
    EXPECT_EQ(threaded, reference);
  }
}

}  // namespace
