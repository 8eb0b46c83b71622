// The container reader and the WAVE header writer: field order, the
// signature test, the refusals of headers that cannot be given back, the
// WAVE header as stored, and the output file's safety checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/container_reader.h"
#include "decoder/decoder_globals.h"
#include "decoder/wave_writer.h"
#include "format/output_file.h"
#include "tests/support/byte_append.h"
#include "tests/support/test_support.h"

using namespace decoder;

namespace {

using test_support::Bytes;
using test_support::TempDir;

using test_support::put_u16;
using test_support::put_u32;

// Appends the text without its terminating NUL, which is how four-letter chunk ids are laid out.
void put_text(Bytes& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// The fields of a container header, defaulting to a stereo 16-bit 48000 Hz file that parses; each
// test changes only the field it is about.
struct HeaderSpec {
  std::string signature = "KEVRO 0.2.5";
  std::uint8_t mode = 0;
  std::uint32_t riff_size = 0x12345678;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::uint16_t bits_per_sample = 16;
  Bytes extra;
  // Lets a test store a length that does not match the bytes in extra, so the size checks can be
  // reached without writing that many bytes.
  std::int64_t extra_size = -1;  // -1: extra.size()
  std::uint32_t data_size = 0xCAFE0004;
};

// The 14 fmt_head and 6 rate_align bytes are arbitrary: they are carried,
// never examined.
const Bytes kFmtHead = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
const Bytes kRateAlign = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Lays the header out in the order the reader takes it. With no extra bytes that is 11 signature +
// 1 mode + 4 + 14 + 2 + 4 + 6 + 2 + 4 extra size + 4 data size = 52 bytes.
Bytes make_header(const HeaderSpec& shape) {
  Bytes out;
  out.insert(out.end(), shape.signature.begin(), shape.signature.end());
  out.push_back(shape.mode);
  put_u32(out, shape.riff_size);
  out.insert(out.end(), kFmtHead.begin(), kFmtHead.end());
  put_u16(out, shape.channels);
  put_u32(out, shape.sample_rate);
  out.insert(out.end(), kRateAlign.begin(), kRateAlign.end());
  put_u16(out, shape.bits_per_sample);
  put_u32(out, shape.extra_size >= 0 ? static_cast<std::uint32_t>(shape.extra_size)
                                    : static_cast<std::uint32_t>(shape.extra.size()));
  out.insert(out.end(), shape.extra.begin(), shape.extra.end());
  put_u32(out, shape.data_size);
  return out;
}

// refusal is null when the header is accepted and holds the message otherwise; position is where
// the stream stood after parsing, which shows how many bytes the reader used.
struct ParseResult {
  const char* refusal;
  std::uint8_t mode;
  WaveInfo info;
  long position;
};

// The reader takes a FILE*, so the bytes go through a real temporary file, and ftell afterwards
// gives the number of bytes consumed.
ParseResult parse_bytes(const Bytes& bytes) {
  TempDir dir;
  const auto path = dir.path("in.kevro");
  test_support::write_file(path, bytes);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  ParseResult result{};
  result.refusal = parse_container_header(file, result.mode, result.info);
  result.position = std::ftell(file);
  std::fclose(file);
  return result;
}

Bytes bytes_of(const std::uint8_t* p, std::size_t n) { return Bytes(p, p + n); }

// Mode 1 is accepted as well. bytes_per_sample is not stored in the header; here it comes out as 2
// for the 16 bits.
TEST(DecoderContainerHeader, ReadsEveryFieldOfThe52ByteHeader) {
  HeaderSpec shape;
  shape.mode = 1;
  const Bytes header = make_header(shape);
  ASSERT_EQ(header.size(), 52u);
  const ParseResult r = parse_bytes(header);
  ASSERT_EQ(r.refusal, nullptr);
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.info.riff_size, 0x12345678u);
  EXPECT_EQ(bytes_of(r.info.fmt_head.data(), 14), kFmtHead);
  EXPECT_EQ(r.info.channels, 2);
  EXPECT_EQ(r.info.sample_rate, 48000u);
  EXPECT_EQ(bytes_of(r.info.rate_align.data(), 6), kRateAlign);
  EXPECT_EQ(r.info.bits_per_sample, 16);
  EXPECT_EQ(r.info.bytes_per_sample, 2);
  EXPECT_EQ(r.info.extra_chunk_size, 0u);
  EXPECT_EQ(r.info.data_size, 0xCAFE0004u);
  EXPECT_EQ(r.position, 52);  // at the first FrameRecord
}

// 26 extra bytes move data_size, and the end of the header, back by 26: 52 + 26 = 78.
TEST(DecoderContainerHeader, ExtraChunkPutsDataSizeAfterIt) {
  HeaderSpec shape;
  for (int i = 0; i < 26; ++i) shape.extra.push_back(static_cast<std::uint8_t>(0xA0 + i));
  const ParseResult r = parse_bytes(make_header(shape));
  ASSERT_EQ(r.refusal, nullptr);
  EXPECT_EQ(r.info.extra_chunk_size, 26u);
  EXPECT_EQ(bytes_of(r.info.extra_chunk_data.data(), 26), shape.extra);
  EXPECT_EQ(r.info.data_size, 0xCAFE0004u);
  EXPECT_EQ(r.position, 78);
}

// 65536 bytes is accepted whole; 65537 is refused further down.
TEST(DecoderContainerHeader, LargestExtraChunkIsAccepted) {
  HeaderSpec shape;
  shape.extra.assign(65536, 0x5A);
  const ParseResult r = parse_bytes(make_header(shape));
  ASSERT_EQ(r.refusal, nullptr);
  EXPECT_EQ(r.info.extra_chunk_size, 65536u);
  EXPECT_EQ(r.position, 52 + 65536);
}

TEST(DecoderContainerHeader, AnyVersionTextAfterKevroIsAccepted) {
  for (const char* signature : {"KEVRO 9.9.9", "KEVRO\0\0\0\0\0\0", "KEVROxxxxxx"}) {
    HeaderSpec shape;
    // Assigning with an explicit length keeps embedded NULs, which construction from the C string
    // would cut off at the first one.
    shape.signature.assign(signature, 11);
    const ParseResult r = parse_bytes(make_header(shape));
    EXPECT_EQ(r.refusal, nullptr) << shape.signature;
    EXPECT_EQ(r.info.data_size, 0xCAFE0004u);
  }
}

TEST(DecoderContainerHeader, OtherSignaturesAreRefused) {
  // Any change in the five leading bytes, including their case, is refused with the file-type
  // message.
  for (const char* signature : {"KEVRA 0.2.5", "kevro 0.2.5", "XEVRO 0.2.5", "RIFF\x24\x08\0\0WAV"}) {
    HeaderSpec shape;
    shape.signature.assign(signature, 11);
    const ParseResult r = parse_bytes(make_header(shape));
    EXPECT_STREQ(r.refusal, "Only KEVRO file type is supported for input!") << signature;
  }
  // A file that ends before the five signature bytes are complete is treated as the wrong type,
  // not as a truncated header.
  for (const Bytes& tiny : {Bytes{}, Bytes{'K', 'E', 'V', 'R'}}) {
    const ParseResult r = parse_bytes(tiny);
    EXPECT_STREQ(r.refusal, "Only KEVRO file type is supported for input!");
  }
}

// Once the five bytes match, ending anywhere before the full header is truncation, even inside the
// rest of the signature. With 10 extra bytes the header is 62 bytes, and cuts from 48 to 57 stop
// inside the extra chunk.
TEST(DecoderContainerHeader, HeaderEndingEarlyIsRefused) {
  HeaderSpec shape;
  shape.extra.assign(10, 7);
  const Bytes full = make_header(shape);
  // Cut after "KEVRO", inside the signature, in the fixed fields, inside the
  // extra chunk, inside data_size.
  for (std::size_t cut : {5u, 10u, 11u, 12u, 47u, 48u, 50u, 58u, 61u}) {
    const ParseResult r = parse_bytes(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_STREQ(r.refusal, kMessageHeaderTruncated) << cut;
  }
  EXPECT_EQ(parse_bytes(full).refusal, nullptr);
}

// Each case changes one field to a value the WAVE writer could not give back. In the extra-size
// cases the file holds no extra bytes, so getting this message rather than the truncation message
// shows the size is checked before the chunk is read.
TEST(DecoderContainerHeader, FieldsThatCannotComeBackAreRefused) {
  struct Case {
    HeaderSpec shape;
    const char* message;
  };
  std::vector<Case> cases;
  {
    HeaderSpec s;
    s.channels = 1;
    cases.push_back({s, kMessageUnsupportedFormat});
    s.channels = 0;
    cases.push_back({s, kMessageUnsupportedFormat});
  }
  {
    HeaderSpec s;
    s.bits_per_sample = 24;
    cases.push_back({s, kMessageUnsupportedFormat});
    s.bits_per_sample = 0;
    cases.push_back({s, kMessageUnsupportedFormat});
  }
  {
    HeaderSpec s;
    s.mode = 2;
    cases.push_back({s, kMessageUnknownMode});
    s.mode = 0xFF;
    cases.push_back({s, kMessageUnknownMode});
  }
  {
    HeaderSpec s;
    s.extra_size = 65537;
    cases.push_back({s, kMessageExtraChunkTooLarge});
    s.extra_size = 0xFFFFFFFF;
    cases.push_back({s, kMessageExtraChunkTooLarge});
  }
  for (const Case& c : cases) {
    const ParseResult r = parse_bytes(make_header(c.shape));
    EXPECT_STREQ(r.refusal, c.message);
  }
}

// riff_size and data_size are chosen unrelated, so the writer is seen to copy each one as stored.
WaveInfo plain_info() {
  WaveInfo info;
  info.riff_size = 0x01020304;
  std::memcpy(info.fmt_head.data(), kFmtHead.data(), 14);
  info.channels = 2;
  info.sample_rate = 44100;
  std::memcpy(info.rate_align.data(), kRateAlign.data(), 6);
  info.bits_per_sample = 16;
  info.bytes_per_sample = 2;
  info.data_size = 0xDEADBEEF;
  return info;
}

// The buffer is sized by wave_header_bytes, and build_wave_header must report the same count, so
// the two agree on every layout tested.
Bytes wave_header_of(const WaveInfo& info) {
  Bytes out(wave_header_bytes(info));
  const std::uint32_t size = build_wave_header(info, out.data());
  EXPECT_EQ(size, out.size());
  return out;
}

// The 36 bytes every header begins with: 4 + 4 + 14 + 2 + 4 + 6 + 2. The RIFF id takes the place
// of the container signature, and the other fields follow in their stored order.
Bytes expected_fmt_part(const WaveInfo& info) {
  Bytes out;
  put_text(out, "RIFF");
  put_u32(out, info.riff_size);
  out.insert(out.end(), kFmtHead.begin(), kFmtHead.end());
  put_u16(out, info.channels);
  put_u32(out, info.sample_rate);
  out.insert(out.end(), kRateAlign.begin(), kRateAlign.end());
  put_u16(out, info.bits_per_sample);
  return out;
}

// 36 bytes of fmt part plus the data id and size: 36 + 8 = 44.
TEST(DecoderWaveHeader, NoExtraChunkGivesThe44ByteHeader) {
  const WaveInfo info = plain_info();
  Bytes expected = expected_fmt_part(info);
  put_text(expected, "data");
  put_u32(expected, 0xDEADBEEF);  // as stored, not recomputed
  ASSERT_EQ(expected.size(), 44u);
  EXPECT_EQ(wave_header_of(info), expected);
}

// The extra chunk comes back as a LIST chunk between fmt and data: 36 + 8 + 26 + 8 = 78.
TEST(DecoderWaveHeader, ExtraChunkComesBackAsList) {
  WaveInfo info = plain_info();
  info.extra_chunk_size = 26;
  for (std::uint8_t i = 0; i < 26; ++i) info.extra_chunk_data[i] = static_cast<std::uint8_t>('a' + i);
  Bytes expected = expected_fmt_part(info);
  put_text(expected, "LIST");
  put_u32(expected, 26);
  put_text(expected, "abcdefghijklmnopqrstuvwxyz");
  put_text(expected, "data");
  put_u32(expected, 0xDEADBEEF);
  ASSERT_EQ(expected.size(), 78u);
  EXPECT_EQ(wave_header_of(info), expected);
}

// riff_size 0x01020304 is even, so the 3 odd bytes get one zero pad byte: 36 + 8 + 3 + 1 + 8 = 56.
TEST(DecoderWaveHeader, OddExtraChunkGetsItsPadByte) {
  WaveInfo info = plain_info();
  info.extra_chunk_size = 3;
  info.extra_chunk_data[0] = 'x';
  info.extra_chunk_data[1] = 'y';
  info.extra_chunk_data[2] = 'z';
  Bytes expected = expected_fmt_part(info);
  put_text(expected, "LIST");
  put_u32(expected, 3);  // the chunk's size excludes the pad byte
  put_text(expected, "xyz");
  expected.push_back(0);
  put_text(expected, "data");
  put_u32(expected, 0xDEADBEEF);
  EXPECT_EQ(wave_header_of(info), expected);
  EXPECT_EQ(wave_header_bytes(info), 56u);
}

// The container does not say whether the source padded its odd chunk; the
// parity of riff_size does: a RIFF file with the pad byte has an even size.
TEST(DecoderWaveHeader, OddExtraChunkIsPaddedExactlyWhenRiffSizeIsEven) {
  // padded says whether a pad byte is expected; an even extra size never gets one, whatever the
  // parity of riff_size.
  struct Case {
    std::uint32_t riff_size;
    std::uint32_t extra_size;
    bool padded;
  };
  const Case cases[] = {
      {0x01020304, 3, true}, {0x01020305, 3, false}, {0x01020304, 4, false}, {0x01020305, 4, false},
      {1024, 1, true},       {1025, 1, false},
  };
  for (const Case& c : cases) {
    WaveInfo info = plain_info();
    info.riff_size = c.riff_size;
    info.extra_chunk_size = c.extra_size;
    for (std::uint32_t i = 0; i < c.extra_size; ++i) info.extra_chunk_data[i] = static_cast<std::uint8_t>('p' + i);
    Bytes expected = expected_fmt_part(info);
    put_text(expected, "LIST");
    put_u32(expected, c.extra_size);
    expected.insert(expected.end(), info.extra_chunk_data.begin(), info.extra_chunk_data.begin() + c.extra_size);
    if (c.padded) expected.push_back(0);
    put_text(expected, "data");
    put_u32(expected, 0xDEADBEEF);
    EXPECT_EQ(wave_header_of(info), expected) << c.riff_size << " " << c.extra_size;
    // 52 is the header with an empty LIST content: 36 + 8 + 8.
    EXPECT_EQ(wave_header_bytes(info), 52 + c.extra_size + (c.padded ? 1 : 0)) << c.riff_size << " " << c.extra_size;
  }
}

// write_wave_header's checks on the output path, run on real files.
class DecoderOutputFile : public ::testing::Test {
 protected:
  // The writer works on the decoder's globals. input_path is set and the container header read
  // first, so input_file is open and wave_info filled before any test writes.
  void SetUp() override {
    input = dir.path("in.kevro").string();
    test_support::write_file(input, make_header(HeaderSpec{}));
    input_path = input;
    ASSERT_FALSE(read_container_header().finished);
  }
  // close_input runs even after a failed test, so no input stream is left open for the next one.
  void TearDown() override { close_input(); }
  TempDir dir;
  std::string input;
};

// What is written is the header as stored: the input's data size and no extra chunk.
TEST_F(DecoderOutputFile, WritesTheHeaderToANewFile) {
  output_path = dir.path("out.wav").string();
  ASSERT_FALSE(write_wave_header().finished);
  ASSERT_FALSE(close_output(output).finished);
  Bytes expected = expected_fmt_part(wave_info);
  put_text(expected, "data");
  put_u32(expected, 0xCAFE0004);
  EXPECT_EQ(test_support::read_file(output_path), expected);
}

// The path is given once as is and once with a "." component, so the check must compare files, not
// spellings. If a refusal closed the input, it is read again before the second try, and the
// input's bytes must be unchanged each time.
TEST_F(DecoderOutputFile, SamePathAsTheInputIsRefusedAndTheInputKept) {
  const Bytes before = test_support::read_file(input);
  for (const std::string& same : {input, dir.path(".").string() + "/in.kevro"}) {
    if (input_file == nullptr) {
      ASSERT_FALSE(read_container_header().finished);
    }
    output_path = same;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(write_wave_header().exit_status, kExitFailure);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kMessageSameFile) + "\n");
    EXPECT_EQ(test_support::read_file(input), before);
  }
}

// A parent directory that does not exist makes the open fail; exactly one line is printed.
TEST_F(DecoderOutputFile, OutputThatCannotBeCreatedIsOneLine) {
  output_path = dir.path("missing_dir/out.wav").string();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(write_wave_header().exit_status, kExitFailure);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kMessageOutputCannotCreate) + "\n");
}

// Writes to /dev/full only fail when the buffer is flushed, so the error has to come from
// close_output, and the device must be left in place.
TEST_F(DecoderOutputFile, AFullDeviceIsReportedAtTheClose) {
  output_path = "/dev/full";
  ASSERT_FALSE(write_wave_header().finished);  // buffered: the failure shows later
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(close_output(output).exit_status, kExitFailure);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kMessageOutputCannotWrite) + "\n");
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));  // never removed
}

// abandon_output returns failure and removes the partly written file; its stdout is captured only
// to keep it out of the test log.
TEST_F(DecoderOutputFile, AbandonedOutputIsRemoved) {
  output_path = dir.path("out.wav").string();
  ASSERT_FALSE(write_wave_header().finished);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(abandon_output(output, kMessageOutputCannotWrite).exit_status, kExitFailure);
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(std::filesystem::exists(output_path));
}

}  // namespace
