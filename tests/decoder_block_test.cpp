// The block decoder and the frame worker on hand-made records: raw, repeated
// and coded planes, the coder of each plane, escapes, prediction synthesis,
// the stereo restore, and every kind of damaged record.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coding/half16.h"
#include "coding/huffman.h"
#include "coding/tans.h"
#include "decoder/block_decoder.h"
#include "decoder/decoder_globals.h"
#include "decoder/frame_decoder.h"
#include "format/container_format.h"
#include "format/prediction.h"
#include "tests/support/byte_append.h"

using namespace decoder;

namespace {

using Bytes = std::vector<std::uint8_t>;

using test_support::put_u16;
using test_support::put_u32;

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A size field of 0 marks the raw form: the plane's bytes follow as they are, and the reader takes
// their count from the block's sample count, so raw_stream({0, 1, 2, 3}) is eight bytes for n = 4.
Bytes raw_stream(const Bytes& plane) {
  Bytes out;
  put_u32(out, 0);
  append(out, plane);
  return out;
}

// A size field of 1 marks the repeated form: the single byte after it is copied into every
// position of the plane, so the stream is five bytes whatever n is.
Bytes repeated_stream(std::uint8_t byte) { return {1, 0, 0, 0, byte}; }

// Any other size is the length of an entropy-coded payload that follows; payload lengths of 0 or 1
// would be read as the raw or repeated form, which is why tans_payload and huffman_payload insist
// on at least 2 bytes.
Bytes coded_stream(const Bytes& payload) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  append(out, payload);
  return out;
}

// Coefficients are stored as 16-bit half-precision patterns; a zero coefficient adds nothing to
// the prediction.
constexpr std::uint16_t kZero = 0x0000;
constexpr std::uint16_t kMinusOne = 0xBC00;  // -1.0: predicts x[i - 1]
// A half-precision NaN pattern; NanCoefficientAndEscapeRebuildTheSample shows what the decoder
// makes of a prediction that uses it.
constexpr std::uint16_t kNaN = 0x7E00;

// A ChannelRecord: coefficients, tag, optional escape fields, streams.
Bytes channel_record(std::vector<std::uint16_t> coefficients, std::uint8_t tag, const std::vector<Bytes>& streams,
                     const std::vector<std::uint32_t>* escapes = nullptr) {
  // Fields follow the order the decoder walks them: one u16 per coefficient (2 in fast mode, 8
  // otherwise), the tag byte, then, only for escape forms, a u16 entry count and the u32 entries,
  // then the streams back to back with no padding. Passing escapes with a tag that has no escape
  // field, or leaving them out for one that has, puts every later field at the wrong offset.
  Bytes out;
  for (std::uint16_t c : coefficients) put_u16(out, c);
  out.push_back(tag);
  if (escapes != nullptr) {
    put_u16(out, static_cast<std::uint32_t>(escapes->size()));
    for (std::uint32_t e : *escapes) put_u32(out, e);
  }
  for (const Bytes& s : streams) append(out, s);
  return out;
}

// The count is also how many leading samples go unpredicted, as PredictionStartsAfterOrderSamples
// checks.
std::vector<std::uint16_t> zeros(std::uint8_t mode) {
  return std::vector<std::uint16_t>(mode == kModeFast ? 2 : 8, kZero);
}

// A silent channel of n samples in one plane.
Bytes silent_record(std::uint8_t mode) { return channel_record(zeros(mode), 2, {repeated_stream(0)}); }

// Each pair is written left then right, each as a 16-bit value through put_u16, matching the
// interleaved layout the decoder appends to its slot.
Bytes pcm(const std::vector<std::pair<std::int16_t, std::int16_t>>& pairs) {
  Bytes out;
  for (auto [l, r] : pairs) {
    put_u16(out, static_cast<std::uint16_t>(l));
    put_u16(out, static_cast<std::uint16_t>(r));
  }
  return out;
}

// decode_block, decode_blocks and decode_frame find their workspace and output through the globals
// block_workspaces, out_buffers and out_lengths, so the fixture wires slot 0 of each to its own
// members.
class BlockDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before use_mode so every call in the test finds a workspace in slot 0.
    block_workspaces[0] = workspace.get();
    use_mode(kModeNormal);
  }
  void TearDown() override {
    // Cleared so the globals keep no pointers into this fixture's buffers once it is destroyed.
    out_buffers[0] = nullptr;
    block_workspaces[0] = nullptr;
  }

  // Switching mode refills the output buffer, so call it before building records and decoding, not
  // between a decode and reading its output.
  void use_mode(std::uint8_t mode) {
    coding_mode = mode;
    wave_info.channels = 2;
    wave_info.bits_per_sample = 16;
    wave_info.bytes_per_sample = 2;
    // The 0xEE fill lets tests spot bytes written outside the expected range; assign may move the
    // storage, so out_buffers[0] has to be taken again after it.
    output.assign(kMaxFrameBytes, 0xEE);
    out_buffers[0] = output.data();
    out_lengths[0] = 0;
  }

  // Runs decode_block on record from position 0; OUT: the appended bytes,
  // and ok/record_pos.
  Bytes decode(const Bytes& record, std::uint32_t n, bool& ok, std::uint32_t& pos) {
    // decode_block appends at out_lengths[0], so zeroing it makes the returned bytes exactly this
    // call's output.
    out_lengths[0] = 0;
    pos = 0;
    // The sample count goes in as a one-element span; the 0 is the slot whose workspace and buffer
    // SetUp registered.
    ok = decode_block(std::span<const std::uint8_t>(record.data(), record.size()), {&n, 1}, 0, pos);
    // The bytes are returned even when decoding fails, so callers can see what a refused record
    // left behind.
    return Bytes(output.begin(), output.begin() + out_lengths[0]);
  }

  // decode_block that must succeed and consume the whole record.
  Bytes decode_ok(const Bytes& record, std::uint32_t n) {
    bool ok = false;
    std::uint32_t pos = 0;
    Bytes out = decode(record, n, ok, pos);
    EXPECT_TRUE(ok);
    EXPECT_EQ(pos, record.size());
    return out;
  }

  // Only the success flag; the failure cases do not care where reading stopped.
  bool decodes(const Bytes& record, std::uint32_t n) {
    bool ok = false;
    std::uint32_t pos = 0;
    decode(record, n, ok, pos);
    return ok;
  }

  Bytes output;
  // Heap-held; SetUp publishes its address through block_workspaces[0].
  std::unique_ptr<BlockWorkspace> workspace = std::make_unique<BlockWorkspace>();
};

TEST_F(BlockDecoder, RawPlanesUnzigzagAndRestoreStereo) {
  // side e = 0, -1, 1, -2; mid e = 2, 0, 0, 0; coefficients 0 predict 0.
  Bytes record = channel_record(zeros(kModeNormal), 4, {raw_stream({0, 1, 2, 3})});
  // Side comes first and mid second, the order every test here builds. Second sample: S = -1,
  // trunc(-1 / 2) = 0, so R = 2 and L = 1; fourth: S = -2 gives R = 2 + 1 = 3 and L = 1.
  append(record, channel_record(zeros(kModeNormal), 6, {raw_stream({4, 0, 0, 0})}));
  // S = 0, -1, 0, -2; M = 2, 2, 2, 2; R = M - trunc(S / 2); L = R + S.
  EXPECT_EQ(decode_ok(record, 4), pcm({{2, 2}, {1, 2}, {2, 2}, {1, 3}}));
}

TEST_F(BlockDecoder, SideMinusThreeMidFiveGiveLeftThreeRightSix) {
  Bytes record = channel_record(zeros(kModeNormal), 4, {raw_stream({5})});  // zigzag(-3) = 5
  append(record, channel_record(zeros(kModeNormal), 8, {raw_stream({10})}));  // zigzag(5) = 10
  // trunc(-3 / 2) = -1, so R = 5 + 1 = 6 and L = 6 - 3 = 3.
  EXPECT_EQ(decode_ok(record, 1), pcm({{3, 6}}));
}

TEST_F(BlockDecoder, RestoreStereoBlockUndoesTheRunningSumsAndAppends) {
  // Differences giving S = -3, -2, 2^31 - 1 + 1 (wraps) and M = 5, 5, 0:
  // R = M - trunc(S / 2), L = R + S, each cut to 16 bits.
  const std::vector<std::int32_t> side = {-3, 1, static_cast<std::int32_t>(0x80000001u)};
  // Both arrays hold differences, not samples: the function keeps a running sum of each before
  // restoring left and right.
  const std::vector<std::int32_t> mid = {5, 0, -5};
  out_lengths[0] = 4;  // appends after what the slot holds
  // Three samples appended to slot 0 from byte 4 onwards, four bytes each.
  restore_stereo_block(side.data(), mid.data(), 3, 0);
  EXPECT_EQ(out_lengths[0], 16u);
  // S[2] = -2 + 0x80000001 = 0x7FFFFFFF: trunc(S / 2) = 0x3FFFFFFF;
  // R = 0 - 0x3FFFFFFF = 0xC0000001, L = R + S = 0x40000000.
  const Bytes expected = pcm({{3, 6}, {4, 6}, {0x0000, 0x0001}});
  // Sample 0: R = 5 - trunc(-3 / 2) = 6, L = 3; sample 1: S = -2, R = 6, L = 4; sample 2 keeps
  // only the low halves 0x0001 and 0x0000 of its 32-bit results.
  EXPECT_EQ(Bytes(output.begin() + 4, output.begin() + 16), expected);
  // Byte 0 keeps its fill, so the call wrote at the current length rather than the buffer start;
  // byte 16 keeps it too, so nothing went past the third sample.
  EXPECT_EQ(output[0], 0xEE);
  EXPECT_EQ(output[16], 0xEE);
}

TEST_F(BlockDecoder, EscapeFormWithoutMarkersReadsPlainValues) {
  // mid: planes 0x38, 0x80 give v = 14464, e = 7232; no escape is listed.
  const std::vector<std::uint32_t> none;
  // The side channel is silent, so left and right both equal the mid sum.
  Bytes record = silent_record(kModeNormal);
  // The empty list still writes its u16 count of 0, which the tag-34 form reads.
  append(record, channel_record(zeros(kModeNormal), 34, {raw_stream({0x38}), raw_stream({0x80})}, &none));
  EXPECT_EQ(decode_ok(record, 1), pcm({{7232, 7232}}));
}

TEST_F(BlockDecoder, OutOfRangeValuesKeepTheirLow16Bits) {
  // mid e = 40000 (z = 80000, escaped as 14465): left = right = 40000,
  // written as its low 16 bits, -25536.
  const std::vector<std::uint32_t> escapes = {80000 - 0xFFFF};
  Bytes record = silent_record(kModeNormal);
  append(record, channel_record(zeros(kModeNormal), 34, {raw_stream({0xFF}), raw_stream({0xFF})}, &escapes));
  EXPECT_EQ(decode_ok(record, 1), pcm({{-25536, -25536}}));
}

TEST_F(BlockDecoder, RepeatedByteStreamsFillThePlane) {
  for (std::uint8_t mode : {kModeNormal, kModeFast}) {
    use_mode(mode);
    // side all zigzag 6 (= 3), mid all zigzag 1 (= -1): S = 3k, M = -k.
    Bytes record = channel_record(zeros(mode), 6, {repeated_stream(6)});
    append(record, channel_record(zeros(mode), 2, {repeated_stream(1)}));
    const Bytes out = decode_ok(record, 5);
    std::vector<std::pair<std::int16_t, std::int16_t>> expected;
    // After k samples S is 3k and M is -k; C++ division truncates toward zero, matching trunc(S /
    // 2), e.g. k = 1: R = -1 - 1 = -2 and L = 1.
    for (int k = 1; k <= 5; ++k) {
      const int s = 3 * k;
      const int right = -k - s / 2;
      expected.push_back({static_cast<std::int16_t>(right + s), static_cast<std::int16_t>(right)});
    }
    EXPECT_EQ(out, pcm(expected)) << int(mode);
  }
}

TEST_F(BlockDecoder, EmptyBlockReadsItsRecordsAndAppendsNothing) {
  for (std::uint8_t mode : {kModeNormal, kModeFast}) {
    use_mode(mode);
    Bytes record = channel_record(zeros(mode), 2, {raw_stream({})});
    append(record, channel_record(zeros(mode), 2, {raw_stream({})}));
    // Fast: 2 coefficients of 2 bytes, the tag and a 4-byte size field make 9; normal: 16 + 1 + 4
    // = 21. Even with n = 0 both records must be read whole, which decode_ok checks through pos.
    EXPECT_EQ(record.size(), mode == kModeFast ? 18u : 42u);  // 9 and 21 bytes per record
    EXPECT_TRUE(decode_ok(record, 0).empty());
  }
}

TEST_F(BlockDecoder, PredictionStartsAfterOrderSamples) {
  // c1 = -1 predicts x[i - 1]: residuals of 1 give 1 for the unpredicted
  // samples, then 2, 3, 4 ...
  for (std::uint8_t mode : {kModeNormal, kModeFast}) {
    use_mode(mode);
    // Fast mode leaves 2 leading samples unpredicted and normal mode 8, the same as its
    // coefficient count.
    const std::uint32_t order = mode == kModeFast ? 2 : 8;
    const std::uint32_t n = 12;
    std::vector<std::uint16_t> c = zeros(mode);
    c[0] = kMinusOne;
    // Zigzag 2 is 1.
    Bytes record = channel_record(c, 4, {repeated_stream(2)});  // every e = 1
    // Mid is silent, so only the side sums show in the output.
    append(record, silent_record(mode));
    const Bytes out = decode_ok(record, n);
    std::vector<std::pair<std::int16_t, std::int16_t>> expected;
    int x = 0;
    int s = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      // The stereo restore then sums these values: in fast mode x = 1, 1, 2, 3 gives S = 1, 2, 4,
      // 7.
      x = i < order ? 1 : x + 1;
      s += x;
      const int right = -(s / 2);
      expected.push_back({static_cast<std::int16_t>(right + s), static_cast<std::int16_t>(right)});
    }
    EXPECT_EQ(out, pcm(expected)) << int(mode);
  }
}

TEST_F(BlockDecoder, NanCoefficientAndEscapeRebuildTheSample) {
  // A NaN coefficient makes trunc(P) = -2^31: x = 100 was coded as
  // e = -2147483548, zigzag 4294967095, escaped as 4294967095 - 0xFFFF.
  use_mode(kModeFast);
  // 4294967095 - 65535 = 4294901560. Adding back trunc(P) wraps around 32 bits: -2147483548 +
  // (-2147483648) = 100 mod 2^32. Samples 0 and 1 fall in fast mode's two unpredicted samples, so
  // their zero planes give 0.
  const std::vector<std::uint32_t> escapes = {4294901560u};
  // Tag 64 carries the escape list and two planes; only sample 2 holds the 0xFF, 0xFF marker.
  Bytes record = channel_record({kNaN, kZero}, 64, {raw_stream({0, 0, 0xFF}), raw_stream({0, 0, 0xFF})}, &escapes);
  append(record, silent_record(kModeFast));
  // S = 0, 0, 100; M = 0: R = -50, L = 50.
  EXPECT_EQ(decode_ok(record, 3), pcm({{0, 0}, {0, 0}, {50, -50}}));
}

TEST_F(BlockDecoder, EscapesAreTakenInSampleOrder) {
  // Markers at samples 0, 2, 3; entries 0 (v = 0xFFFF, e = -32768),
  // 1 (v = 0x10000, e = 32768) and 2^32 - 65536 (v = 2^32 - 1, e = -2^31).
  // Sample 1 holds 0xFFFE: not a marker (v = 65534, e = 32767).
  const std::vector<std::uint32_t> escapes = {0, 1, 4294901760u};
  Bytes record = silent_record(kModeNormal);
  append(record, channel_record(zeros(kModeNormal), 64,
                                {raw_stream({0xFF, 0xFF, 0xFF, 0xFF}), raw_stream({0xFF, 0xFE, 0xFF, 0xFF})},
                                &escapes));
  // side 0, so L = R = M: running sums of -32768, 32767, 32768, -2^31 (mod 2^32).
  std::uint32_t m = 0;
  std::vector<std::pair<std::int16_t, std::int16_t>> expected;
  // As 32-bit patterns the sums are 0xFFFF8000, then 0xFFFFFFFF, 0x00007FFF and 0x80007FFF; their
  // low 16 bits give -32768, -1, 32767, 32767.
  for (std::uint32_t e : {0xFFFF8000u, 32767u, 32768u, 0x80000000u}) {
    m += e;
    expected.push_back({static_cast<std::int16_t>(m & 0xFFFF), static_cast<std::int16_t>(m & 0xFFFF)});
  }
  EXPECT_EQ(decode_ok(record, 4), pcm(expected));
}

TEST_F(BlockDecoder, Width16MarkerPatternIsAnOrdinaryValue) {
  // Without an escape field, 0xFF, 0xFF is just v = 65535, unzigzagged to -32768, which fits 16
  // bits exactly.
  for (std::uint8_t tag : {32, 33}) {
    Bytes record = silent_record(kModeNormal);
    // tag 33 names tANS for the low plane, tag 32 Huffman; a raw plane reads
    // the same with either.
    append(record, channel_record(zeros(kModeNormal), tag, {raw_stream({0xFF}), raw_stream({0xFF})}));
    EXPECT_EQ(decode_ok(record, 1), pcm({{-32768, -32768}})) << int(tag);
  }
}

// Fixed seeds make every plane repeatable; weights over bytes 0 to 5 give a skewed alphabet the
// entropy coders can shrink, and since high stays under 6, high * 256 + low stays under 1536, far
// below the 0xFFFF marker.
Bytes skewed_plane(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::discrete_distribution<int> pick({60, 20, 10, 5, 3, 2});
  Bytes plane(n);
  for (auto& b : plane) b = static_cast<std::uint8_t>(pick(rng));
  return plane;
}

Bytes tans_payload(const Bytes& plane) {
  // The buffer is sized by the compressor's own bound, then cut to the returned size.
  Bytes out(tans_compress_bound(plane.size()));
  const SizeResult r = tans_compress(out.data(), out.size(), plane.data(), plane.size());
  EXPECT_FALSE(entropy_is_error(r));
  // A result of 0 or 1 would become a size field the stream format reads as the raw or repeated
  // form, so a usable payload needs at least 2 bytes.
  EXPECT_GE(r, 2u);
  out.resize(r);
  return out;
}

Bytes huffman_payload(const Bytes& plane) {
  Bytes out(huffman_compress_bound(plane.size()));
  const SizeResult r = huffman_compress(out.data(), out.size(), plane.data(), plane.size());
  EXPECT_FALSE(entropy_is_error(r));
  EXPECT_GE(r, 2u);
  out.resize(r);
  return out;
}

// The PCM of a block whose mid channel is silent and whose side channel has
// coded values v (width <= 16), with zero coefficients.
Bytes side_only_pcm(const std::vector<std::uint32_t>& v) {
  std::vector<std::pair<std::int16_t, std::int16_t>> pairs;
  // The sum runs over the whole vector, so pass one block's values at a time;
  // FrameOfSeveralBlocksFollowsTheBlockTable relies on that to restart the sum per block.
  std::int32_t s = 0;
  for (std::uint32_t z : v) {
    // Unzigzag: even z gives z / 2 and odd z gives -(z + 1) / 2, e.g. z = 5 gives 2 ^ 0xFFFFFFFF =
    // -3.
    s += static_cast<std::int32_t>((z >> 1) ^ (0u - (z & 1u)));
    // With M = 0, R = -trunc(S / 2) and L = R + S.
    const std::int32_t right = -(s / 2);
    pairs.push_back({static_cast<std::int16_t>(right + s), static_cast<std::int16_t>(right)});
  }
  return pcm(pairs);
}

TEST_F(BlockDecoder, EachPlaneIsReadWithTheCoderItsTagNames) {
  const std::uint32_t n = 4096;
  const Bytes high = skewed_plane(n, 1);
  const Bytes low = skewed_plane(n, 2);
  std::vector<std::uint32_t> v(n);
  // The value the two planes make together, high byte first.
  for (std::uint32_t i = 0; i < n; ++i) v[i] = high[i] * 256u + low[i];
  std::vector<std::uint32_t> low_only(low.begin(), low.end());
  struct Case {
    std::uint8_t mode;
    std::uint8_t tag;
    bool high_tans;
    bool low_tans;
  };
  // In normal mode tags 19 and 33 read both planes with tANS and tag 18 reads high with tANS and
  // low with Huffman; in fast mode tags 19 and 18 read both planes with Huffman.
  const std::vector<Case> cases = {
      {kModeNormal, 19, true, true},   {kModeNormal, 18, true, false},  {kModeNormal, 33, true, true},
      {kModeFast, 19, false, false},   {kModeFast, 18, false, false},
  };
  for (const Case& c : cases) {
    use_mode(c.mode);
    const Bytes high_stream = coded_stream(c.high_tans ? tans_payload(high) : huffman_payload(high));
    const Bytes low_stream = coded_stream(c.low_tans ? tans_payload(low) : huffman_payload(low));
    Bytes record = channel_record(zeros(c.mode), c.tag, {high_stream, low_stream});
    append(record, silent_record(c.mode));
    EXPECT_EQ(decode_ok(record, n), side_only_pcm(v)) << int(c.mode) << " " << int(c.tag);
    // The other coder's payload in the low plane does not decode as this one.
    const Bytes wrong_low = coded_stream(c.low_tans ? huffman_payload(low) : tans_payload(low));
    Bytes wrong = channel_record(zeros(c.mode), c.tag, {high_stream, wrong_low});
    append(wrong, silent_record(c.mode));
    bool ok = false;
    std::uint32_t pos = 0;
    const Bytes out = decode(wrong, n, ok, pos);
    EXPECT_TRUE(!ok || out != side_only_pcm(v)) << int(c.mode) << " " << int(c.tag);
  }
  // One-plane records: tANS in normal mode, Huffman in fast mode.
  for (std::uint8_t mode : {kModeNormal, kModeFast}) {
    use_mode(mode);
    // Tag 6 reads a single plane, so v is just the low byte.
    const Bytes stream = coded_stream(mode == kModeNormal ? tans_payload(low) : huffman_payload(low));
    Bytes record = channel_record(zeros(mode), 6, {stream});
    append(record, silent_record(mode));
    EXPECT_EQ(decode_ok(record, n), side_only_pcm(low_only)) << int(mode);
  }
}

TEST_F(BlockDecoder, EscapeRecordPlanesUseTansHighAndHuffmanLowInNormalMode) {
  const std::uint32_t n = 4096;
  const Bytes high = skewed_plane(n, 3);
  Bytes low = skewed_plane(n, 4);
  // Setting both bytes of sample 10 to 0xFF makes it the only marker, so it takes the only escape
  // entry.
  Bytes marked_high = high;
  marked_high[10] = 0xFF;
  low[10] = 0xFF;  // one escaped sample: v = 0xFFFF + 7
  const std::vector<std::uint32_t> escapes = {7};
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = high[i] * 256u + low[i];
  v[10] = 0xFFFF + 7;
  // Tag 36 reads the high plane with tANS and the low plane with Huffman, which is why the
  // payloads are built that way.
  Bytes record = channel_record(zeros(kModeNormal), 36,
                                {coded_stream(tans_payload(marked_high)), coded_stream(huffman_payload(low))},
                                &escapes);
  append(record, silent_record(kModeNormal));
  EXPECT_EQ(decode_ok(record, n), side_only_pcm(v));
}

TEST_F(BlockDecoder, StreamReadersTakeRawRepeatedAndCodedForms) {
  const Bytes plane = skewed_plane(300, 5);
  struct Case {
    Bytes stream;
    bool tans;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {raw_stream({9}), true, {9}},
      {raw_stream({9}), false, {9}},
      {repeated_stream(0x42), true, Bytes(7, 0x42)},
      {repeated_stream(0x42), false, Bytes(7, 0x42)},
      {coded_stream(plane), false, plane},  // a Huffman size of n is the raw bytes
      {coded_stream(tans_payload(plane)), true, plane},
      {coded_stream(huffman_payload(plane)), false, plane},
  };
  for (const Case& c : cases) {
    Bytes record = c.stream;
    record.push_back(0xAB);  // the next field
    // One spare byte past the plane has to keep its 0xEE fill.
    Bytes plane_out(c.expected.size() + 1, 0xEE);
    std::uint32_t pos = 0;
    const std::span<const std::uint8_t> span(record.data(), record.size());
    const auto n = static_cast<std::uint32_t>(c.expected.size());
    // Each reader takes the output, the plane size, the record and the read position, which it
    // moves past the stream.
    const bool ok = c.tans ? read_tans_stream(plane_out.data(), n, span, pos)
                           : read_huffman_stream(plane_out.data(), n, span, pos);
    EXPECT_TRUE(ok);
    // pos stops before the 0xAB, so the reader consumed the stream and no more.
    EXPECT_EQ(pos, c.stream.size());
    EXPECT_EQ(Bytes(plane_out.begin(), plane_out.end() - 1), c.expected);
    EXPECT_EQ(plane_out.back(), 0xEE);  // nothing written past the plane
  }
}

TEST_F(BlockDecoder, DamagedRecordsAreRefused) {
  const std::uint32_t n = 4;
  // Sixteen zero bytes: the eight coefficients of a normal-mode record.
  const Bytes coef = [] {
    Bytes b;
    for (int i = 0; i < 8; ++i) put_u16(b, 0);
    return b;
  }();
  const Bytes mid = silent_record(kModeNormal);
  const Bytes plane = skewed_plane(600, 6);
  const Bytes tans = tans_payload(plane);
  // Appends a good silent mid record, so a case fails only because of its side record.
  auto side_then_mid = [&](Bytes side) {
    append(side, mid);
    return side;
  };
  // Builds a side record from zero coefficients, a tag and any following bytes, malformed ones
  // included.
  auto with_tag = [&](std::uint8_t tag, const Bytes& rest) {
    Bytes b = coef;
    b.push_back(tag);
    append(b, rest);
    return b;
  };
  struct Case {
    const char* what;
    Bytes record;
    std::uint32_t n;
  };
  const std::vector<std::uint32_t> one_escape = {5};
  // Each case breaks one thing: a size or count reaching past the end, a missing record or plane,
  // two markers with one escape listed, or a payload that does not decode to exactly n bytes, e.g.
  // the 600-byte plane's tANS payload read for 599 or 601 samples.
  const std::vector<Case> cases = {
      {"nothing at all", {}, n},
      {"coefficients cut short", Bytes(coef.begin(), coef.begin() + 15), n},
      {"no tag", coef, n},
      {"size field cut short", with_tag(4, {0, 0, 0}), n},
      {"raw plane past the end", with_tag(4, {0, 0, 0, 0, 1, 2, 3}), n},
      {"repeated byte missing", with_tag(4, {1, 0, 0, 0}), n},
      {"payload past the end", with_tag(4, {9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), n},
      {"huge stream size", side_then_mid(with_tag(4, {0xFF, 0xFF, 0xFF, 0xFF, 1})), n},
      {"mid record missing", with_tag(4, repeated_stream(0)), n},
      {"escape count cut short", with_tag(34, {1}), n},
      {"escape list past the end", with_tag(34, {2, 0, 5, 0, 0, 0}), n},
      {"escape count 65535 without a list", side_then_mid(with_tag(34, {0xFF, 0xFF})), n},
      {"more markers than escapes",
       side_then_mid(channel_record(zeros(kModeNormal), 34,
                                    {raw_stream({0xFF, 0xFF, 0, 0}), raw_stream({0xFF, 0xFF, 0, 0})}, &one_escape)),
       n},
      {"second plane missing", with_tag(20, repeated_stream(0)), n},
      {"tANS payload that does not decode", side_then_mid(with_tag(4, coded_stream({0, 0, 0}))), n},
      {"tANS payload of fewer bytes than the plane", side_then_mid(with_tag(4, coded_stream(tans))), 601},
      {"tANS payload of more bytes than the plane", side_then_mid(with_tag(4, coded_stream(tans))), 599},
      {"Huffman payload that does not decode",
       side_then_mid(with_tag(18, [] {
         // The high plane is repeated zeros; the low plane, read with Huffman under tag 18, gets
         // three bytes that do not decode.
         Bytes b = repeated_stream(0);
         append(b, coded_stream({0xFF, 0x00, 0x13}));
         return b;
       }())),
       n},
      {"Huffman payload larger than the plane",
       side_then_mid(with_tag(18, [] {
         // A size of 5 differs from n = 4, so it is not taken as the plane's raw bytes, and the
         // record must be refused.
         Bytes b = repeated_stream(0);
         append(b, coded_stream({1, 2, 3, 4, 5}));
         return b;
       }())),
       n},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decodes(c.record, c.n)) << c.what;
  }
  // The same shapes made whole decode.
  EXPECT_TRUE(decodes(side_then_mid(with_tag(4, coded_stream(tans))), 600));
  EXPECT_TRUE(decodes(side_then_mid(with_tag(4, {0, 0, 0, 0, 1, 2, 3, 4})), n));
}

TEST_F(BlockDecoder, FastModeRecordsAreReadWithTwoCoefficients) {
  use_mode(kModeFast);
  // A normal-mode block read with fast mode's two coefficients per record
  // does not end where the record does.
  Bytes normal = silent_record(kModeNormal);
  append(normal, silent_record(kModeNormal));
  bool ok = false;
  std::uint32_t pos = 0;
  decode(normal, 4, ok, pos);
  // Either a refusal or a stop anywhere but byte 44 shows the mode decides the record layout.
  EXPECT_TRUE(!ok || pos != normal.size());
}

TEST_F(BlockDecoder, FramesOfManyBlocksComeBackThroughTheGroups) {
  // 11 blocks in normal mode (two groups, the second of three) and a frame
  // of one block, every block predicting from x[i - 1]: the same PCM as
  // decode_block gives block by block.
  for (std::uint32_t frame_bytes : {11u * 16384u + 8196u, 16384u}) {
    // Each block's n is its byte size over 4, the bytes of one 16-bit stereo sample.
    const BlockTable table = build_block_table(frame_bytes, kBlockBytesNormal);
    Bytes blocks;
    for (std::uint32_t b = 0; b < table.count; ++b) {
      std::vector<std::uint16_t> c = zeros(kModeNormal);
      c[0] = kMinusOne;
      const std::uint32_t n = table.sizes[b] / 4;
      Bytes side(n);
      Bytes mid(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Values depend on b as well as i, so a block decoded in the wrong place would change the
        // output.
        side[i] = static_cast<std::uint8_t>((i * 7 + b) % 5);
        mid[i] = static_cast<std::uint8_t>((i * 3 + 2 * b) % 7);
      }
      // Tag 16 with one raw plane, and the same coefficients for side and mid.
      append(blocks, channel_record(c, 16, {raw_stream(side)}));
      append(blocks, channel_record(c, 16, {raw_stream(mid)}));
    }
    // Block by block through decode_block.
    Bytes expected;
    std::uint32_t pos = 0;
    out_lengths[0] = 0;
    // Each call reads one block's pair of records from pos and appends to slot 0, building the
    // reference output.
    for (std::uint32_t b = 0; b < table.count; ++b) {
      const std::uint32_t n = table.sizes[b] / 4;
      ASSERT_TRUE(decode_block(std::span<const std::uint8_t>(blocks.data(), blocks.size()), {&n, 1}, 0, pos));
    }
    expected.assign(output.begin(), output.begin() + out_lengths[0]);
    ASSERT_EQ(expected.size(), frame_bytes);
    // Refill and rewind so decode_blocks starts from the same state as the reference run.
    std::fill(output.begin(), output.end(), 0xEE);
    out_lengths[0] = 0;
    pos = 0;
    EXPECT_TRUE(decode_blocks(std::span<const std::uint8_t>(blocks.data(), blocks.size()), table, 0, pos));
    EXPECT_EQ(pos, blocks.size());
    EXPECT_EQ(out_lengths[0], frame_bytes);
    EXPECT_TRUE(Bytes(output.begin(), output.begin() + frame_bytes) == expected);
    // The byte after the frame keeps its fill, so decode_blocks wrote no more than frame_bytes.
    EXPECT_EQ(output[frame_bytes], 0xEE);
  }
}

// ---------------------------------------------------------------------------
// Frame worker
// ---------------------------------------------------------------------------

std::uint32_t check_value(const Bytes& bytes) { return static_cast<std::uint32_t>(XXH3_64bits(bytes.data(), bytes.size())); }

// A frame record is a u32 check value, the low 32 bits of the 64-bit XXH3 hash of the decoded PCM,
// followed by the frame's block records.
Bytes frame_record(std::uint32_t checksum, const Bytes& blocks) {
  Bytes out;
  put_u32(out, checksum);
  append(out, blocks);
  return out;
}

// Reuses slot 0 as BlockDecoder sets it up; decode_frame writes its PCM there and prints any
// report to stdout, which run captures.
class FrameDecoder : public BlockDecoder {
 protected:
  // OUT: outcome, what was printed and the slot's output.
  FrameOutcome run(const Bytes& record, std::uint32_t frame_bytes, std::uint32_t index, std::string& printed,
                   Bytes& out) {
    out_lengths[0] = 0;
    ::testing::internal::CaptureStdout();
    const FrameOutcome outcome =
        decode_frame(std::span<const std::uint8_t>(record.data(), record.size()), frame_bytes, 0, index);
    printed = ::testing::internal::GetCapturedStdout();
    out.assign(output.begin(), output.begin() + out_lengths[0]);
    return outcome;
  }
};

TEST_F(FrameDecoder, CorruptionReportText) {
  // The byte given is the frame index times 1048576, e.g. 3 x 1048576 = 3145728.
  EXPECT_EQ(corruption_report(0), "The decoded file has a corruption in the frame 0! (around byte 0)");
  EXPECT_EQ(corruption_report(3), "The decoded file has a corruption in the frame 3! (around byte 3145728)");
  // The last frame a u32 data size allows starts 1 MiB short of 4 GiB.
  EXPECT_EQ(corruption_report(kMaxFrames - 1),
            "The decoded file has a corruption in the frame 4095! (around byte 4293918720)");
}

TEST_F(FrameDecoder, IntactFramePrintsNothing) {
  Bytes blocks = channel_record(zeros(kModeNormal), 4, {raw_stream({5})});
  append(blocks, channel_record(zeros(kModeNormal), 8, {raw_stream({10})}));
  const Bytes expected = pcm({{3, 6}});
  std::string printed;
  Bytes out;
  // Nothing is printed for an intact frame, so index 2 appears nowhere.
  EXPECT_EQ(run(frame_record(check_value(expected), blocks), 4, 2, printed, out), FrameOutcome::kIntact);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(out, expected);
}

TEST_F(FrameDecoder, EmptyFrameMatchesTheEmptyCheckValue) {
  Bytes blocks = channel_record(zeros(kModeNormal), 2, {raw_stream({})});
  append(blocks, channel_record(zeros(kModeNormal), 2, {raw_stream({})}));
  std::string printed;
  Bytes out;
  // Zero bytes of PCM still carry a check value, that of the empty input, and it must match.
  EXPECT_EQ(run(frame_record(check_value({}), blocks), 0, 0, printed, out), FrameOutcome::kIntact);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(out.empty());
}

TEST_F(FrameDecoder, MismatchIsReportedAndTheFrameKeptAsDecoded) {
  Bytes blocks = channel_record(zeros(kModeNormal), 4, {raw_stream({5})});
  append(blocks, channel_record(zeros(kModeNormal), 8, {raw_stream({10})}));
  const Bytes expected = pcm({{3, 6}});
  std::string printed;
  Bytes out;
  // XOR with 1 flips only the lowest bit, enough to miss; the output is still what the blocks
  // decode to.
  EXPECT_EQ(run(frame_record(check_value(expected) ^ 1, blocks), 4, 3, printed, out), FrameOutcome::kCheckMismatch);
  EXPECT_EQ(printed, "The decoded file has a corruption in the frame 3! (around byte 3145728)\n");
  EXPECT_EQ(out, expected);
}

TEST_F(FrameDecoder, FrameOfSeveralBlocksFollowsTheBlockTable) {
  // 24580 bytes in normal mode: blocks of 16384 and 8196 bytes (n = 4096, 2049).
  for (std::uint8_t mode : {kModeNormal, kModeFast}) {
    use_mode(mode);
    const std::uint32_t frame_bytes = 24580;
    // Fast mode's block size holds all 24580 bytes in one block, as the count check at the end
    // shows.
    const BlockTable table = build_block_table(frame_bytes, block_bytes_for_mode(mode));
    Bytes blocks;
    std::vector<std::uint32_t> side_values;
    for (std::uint32_t b = 0; b < table.count; ++b) {
      // Byte 2 + 2b is the zigzag of 1 + b.
      const std::uint8_t value = static_cast<std::uint8_t>(2 + 2 * b);  // e = 1, then 2
      append(blocks, channel_record(zeros(mode), 8, {repeated_stream(value)}));
      append(blocks, silent_record(mode));
    }
    Bytes expected;
    for (std::uint32_t b = 0; b < table.count; ++b) {
      // side_only_pcm runs once per block and restarts its sum, so this also checks that each
      // block's side sums start again from zero.
      std::vector<std::uint32_t> v(table.sizes[b] / 4, 2u + 2u * b);
      append(expected, side_only_pcm(v));
    }
    ASSERT_EQ(expected.size(), frame_bytes);
    std::string printed;
    Bytes out;
    EXPECT_EQ(run(frame_record(check_value(expected), blocks), frame_bytes, 0, printed, out), FrameOutcome::kIntact)
        << int(mode);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(table.count, mode == kModeNormal ? 2u : 1u);
  }
}

TEST_F(FrameDecoder, DamagedRecordsBecomeSilenceOfFullSize) {
  Bytes good = channel_record(zeros(kModeNormal), 4, {raw_stream({5, 5, 5})});
  append(good, channel_record(zeros(kModeNormal), 8, {raw_stream({10, 10, 10})}));
  // The reference is the frame decoded with check value 0, which the EXPECT shows is a mismatch,
  // so its bytes are kept as decoded.
  const Bytes expected = [&] {
    std::string printed;
    Bytes out;
    EXPECT_EQ(run(frame_record(0, good), 12, 0, printed, out), FrameOutcome::kCheckMismatch);
    return out;
  }();
  Bytes trailing = good;
  // One extra zero byte after the last block.
  trailing.push_back(0);
  // Drops the last byte of the mid plane.
  const Bytes cut(good.begin(), good.end() - 1);
  // A cut record is not trusted even with the matching check value; one
  // with bytes after its last block only when its check value fails.
  for (const auto& [blocks, checksum] : {std::pair{cut, check_value(expected)}, std::pair{trailing, 0u}}) {
    std::string printed;
    Bytes out;
    EXPECT_EQ(run(frame_record(checksum, blocks), 12, 7, printed, out), FrameOutcome::kDamaged);
    EXPECT_EQ(printed, "The decoded file has a corruption in the frame 7! (around byte 7340032)\n");
    // A damaged frame still fills all 12 of its bytes, with zeros, rather than leaving the slot
    // short.
    EXPECT_EQ(out, Bytes(12, 0));
  }
  // A record of the check value alone.
  std::string printed;
  Bytes out;
  // Only the four check-value bytes; the block records are absent.
  EXPECT_EQ(run(frame_record(check_value(expected), {}), 12, 1, printed, out), FrameOutcome::kDamaged);
  EXPECT_EQ(out, Bytes(12, 0));
}

TEST_F(FrameDecoder, BytesAfterTheLastBlockAreIgnoredWhenTheCheckValueMatches) {
  Bytes blocks = channel_record(zeros(kModeNormal), 4, {raw_stream({5})});
  append(blocks, channel_record(zeros(kModeNormal), 8, {raw_stream({10})}));
  const Bytes expected = pcm({{3, 6}});
  // One zero byte and three arbitrary bytes; with the right check value both are passed over.
  for (const Bytes& after : {Bytes{0}, Bytes{0xFF, 0x12, 0x34}}) {
    Bytes trailing = blocks;
    append(trailing, after);
    std::string printed;
    Bytes out;
    EXPECT_EQ(run(frame_record(check_value(expected), trailing), 4, 7, printed, out), FrameOutcome::kIntact)
        << after.size();
    EXPECT_EQ(printed, "") << after.size();
    EXPECT_EQ(out, expected) << after.size();
  }
}

}  // namespace
