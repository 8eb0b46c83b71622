// The WAVE reader, its refusals, and the container header built from what it read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "coding/entropy_common.h"
#include "encoder/container_writer.h"
#include "encoder/wave_reader.h"
#include "tests/support/test_support.h"

using namespace encoder;

namespace {

using test_support::Bytes;
using test_support::TempDir;
using test_support::WaveSpec;

std::uint32_t u32_at(const Bytes& b, std::size_t offset) {
  return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | std::uint32_t{b[offset + 3]} << 24;
}

void put_u32_at(Bytes& b, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes ramp(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// A 16-bit stereo file of a few sample pairs whose riff_size passes the
// 1 KiB minimum (the reader takes it as stored).
WaveSpec small_spec() {
  WaveSpec shape;
  shape.pcm = test_support::make_pcm(test_support::Signal::kRamp, 5);
  shape.riff_size = 2000;
  return shape;
}

struct Parsed {
  const char* message = nullptr;
  WaveInfo info;
  long position = -1;  // of the file after parsing
};

// Parses bytes written to a file; WaveInfo is large, so it lives on the heap.
std::unique_ptr<Parsed> parse_bytes(const Bytes& bytes) {
  TempDir dir;
  const auto path = dir.path("in.wav");
  test_support::write_file(path, bytes);
  auto parsed = std::make_unique<Parsed>();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return parsed;
  parsed->message = parse_wave_header(file, parsed->info);
  parsed->position = std::ftell(file);
  std::fclose(file);
  return parsed;
}

std::string message_of(const Bytes& bytes) {
  const char* message = parse_bytes(bytes)->message;
  return message == nullptr ? "" : message;
}

TEST(WaveReader, Plain44ByteHeader) {
  const WaveSpec shape = small_spec();
  const Bytes wave = test_support::make_wave_bytes(shape);
  const auto parsed = parse_bytes(wave);
  ASSERT_EQ(parsed->message, nullptr);
  const WaveInfo& info = parsed->info;
  EXPECT_EQ(info.riff_size, 2000u);
  EXPECT_EQ(Bytes(info.fmt_head.begin(), info.fmt_head.end()), Bytes(wave.begin() + 8, wave.begin() + 22));
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.sample_rate, 44100u);
  EXPECT_EQ(Bytes(info.rate_align.begin(), info.rate_align.end()), Bytes(wave.begin() + 28, wave.begin() + 34));
  EXPECT_EQ(info.bits_per_sample, 16);
  EXPECT_EQ(info.bytes_per_sample, 2);
  EXPECT_EQ(info.extra_chunk_size, 0u);
  EXPECT_EQ(info.data_size, u32_at(wave, 40));
  EXPECT_EQ(info.data_size, 20u);
  EXPECT_EQ(parsed->position, 44);
}

TEST(WaveReader, ListChunkOf26Bytes) {
  WaveSpec shape = small_spec();
  shape.extra_id = "LIST";
  shape.extra = ramp(26);
  const Bytes wave = test_support::make_wave_bytes(shape);
  const auto parsed = parse_bytes(wave);
  ASSERT_EQ(parsed->message, nullptr);
  EXPECT_EQ(parsed->info.extra_chunk_size, 26u);
  EXPECT_EQ(Bytes(parsed->info.extra_chunk_data.begin(), parsed->info.extra_chunk_data.begin() + 26), shape.extra);
  EXPECT_EQ(parsed->info.data_size, u32_at(wave, 74));
  EXPECT_EQ(parsed->position, 78);
}

// The container keeps no chunk id (the decoder writes "LIST") and stores no
// empty chunk: any other chunk would come back changed, so it is refused.
TEST(WaveReader, OnlyAListChunkWithContentIsTaken) {
  struct Case {
    const char* id;
    Bytes content;
  };
  const std::vector<Case> refused = {
      {"fact", ramp(4)}, {"bext", ramp(602)}, {"JUNK", Bytes(28, 0)}, {"LIST", {}}, {"list", ramp(26)},
  };
  for (const Case& c : refused) {
    WaveSpec shape = small_spec();
    shape.extra_id = c.id;
    shape.extra = c.content;
    const auto parsed = parse_bytes(test_support::make_wave_bytes(shape));
    EXPECT_STREQ(parsed->message, kMessageExtraChunkNotList) << c.id << " " << c.content.size();
  }
  WaveSpec one_byte = small_spec();
  one_byte.extra_id = "LIST";
  one_byte.extra = {0x41};
  const auto parsed = parse_bytes(test_support::make_wave_bytes(one_byte));
  ASSERT_EQ(parsed->message, nullptr);
  EXPECT_EQ(parsed->info.extra_chunk_size, 1u);
  EXPECT_EQ(parsed->info.extra_chunk_data[0], 0x41);
}

TEST(WaveReader, OddExtraChunkSkipsThePadByte) {
  WaveSpec shape = small_spec();
  shape.extra_id = "LIST";
  shape.extra = ramp(27);
  const Bytes wave = test_support::make_wave_bytes(shape);
  const auto parsed = parse_bytes(wave);
  ASSERT_EQ(parsed->message, nullptr);
  EXPECT_EQ(parsed->info.extra_chunk_size, 27u);
  EXPECT_EQ(Bytes(parsed->info.extra_chunk_data.begin(), parsed->info.extra_chunk_data.begin() + 27), shape.extra);
  EXPECT_EQ(parsed->info.data_size, 20u);
  EXPECT_EQ(parsed->position, 44 + 27 + 1 + 8);
}

// The container keeps neither the pad byte of an odd chunk nor its absence;
// the decoder writes a zero pad exactly when riff_size is even. Every other
// shape would not come back byte for byte.
TEST(WaveReader, OddExtraChunkShapes) {
  const std::string refused = "The odd-sized chunk before the data chunk must have a zero pad byte exactly when "
                              "the RIFF size is even!";
  struct Case {
    const char* what;
    std::int16_t pad;  // -1: "data" follows the content directly
    std::uint32_t riff_size;
    bool accepted;
  };
  const Case cases[] = {
      {"zero pad, even riff_size", 0, 2000, true},
      {"zero pad, odd riff_size", 0, 2001, false},
      {"pad 0x20, even riff_size", 0x20, 2000, false},
      {"pad 0x20, odd riff_size", 0x20, 2001, false},
      {"pad 'd', even riff_size", 'd', 2000, false},
      {"no pad, odd riff_size", -1, 2001, true},
      {"no pad, even riff_size", -1, 2000, false},
  };
  for (const Case& c : cases) {
    WaveSpec shape = small_spec();
    shape.extra_id = "LIST";
    shape.extra = ramp(27);
    shape.extra_pad = c.pad;
    shape.riff_size = c.riff_size;
    const auto parsed = parse_bytes(test_support::make_wave_bytes(shape));
    if (!c.accepted) {
      EXPECT_EQ(parsed->message == nullptr ? "" : parsed->message, refused) << c.what;
      continue;
    }
    ASSERT_EQ(parsed->message, nullptr) << c.what << ": " << parsed->message;
    EXPECT_EQ(parsed->info.riff_size, c.riff_size) << c.what;
    EXPECT_EQ(parsed->info.extra_chunk_size, 27u) << c.what;
    EXPECT_EQ(Bytes(parsed->info.extra_chunk_data.begin(), parsed->info.extra_chunk_data.begin() + 27), shape.extra)
        << c.what;
    EXPECT_EQ(parsed->info.data_size, 20u) << c.what;
    EXPECT_EQ(parsed->position, 44 + 27 + (c.pad >= 0 ? 1 : 0) + 8) << c.what;
  }
}

TEST(WaveReader, LargestExtraChunkIsKept) {
  WaveSpec shape = small_spec();
  shape.extra_id = "LIST";
  shape.extra = ramp(kExtraChunkCapacity);
  const auto parsed = parse_bytes(test_support::make_wave_bytes(shape));
  ASSERT_EQ(parsed->message, nullptr);
  EXPECT_EQ(parsed->info.extra_chunk_size, kExtraChunkCapacity);
  EXPECT_EQ(parsed->info.extra_chunk_data.back(), shape.extra.back());

  shape.extra = ramp(kExtraChunkCapacity + 1);
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), kMessageExtraChunkTooLarge);
}

TEST(WaveReader, RiffSizeMinimum) {
  WaveSpec shape = small_spec();
  shape.riff_size = 1023;
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), "Minimum file size must be largen than 1kb!");
  shape.riff_size = 1024;
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), "");
}

TEST(WaveReader, NotRiffIsRefused) {
  const Bytes good = test_support::make_wave_bytes(small_spec());
  const std::string expected = "Only WAV file type is supported for input!";
  Bytes rifx = good;
  rifx[3] = 'X';
  Bytes lower = good;
  for (int i = 0; i < 4; ++i) lower[i] = static_cast<std::uint8_t>(std::tolower(lower[i]));
  EXPECT_EQ(message_of(rifx), expected);
  EXPECT_EQ(message_of(lower), expected);
  EXPECT_EQ(message_of({}), expected);
  EXPECT_EQ(message_of({'R', 'I', 'F'}), expected);
  // "RIFF" without a size: no size is below the minimum.
  EXPECT_EQ(message_of({'R', 'I', 'F', 'F'}), "Minimum file size must be largen than 1kb!");
}

TEST(WaveReader, SampleFormatsOtherThan16BitStereoPcm) {
  const std::string expected = "Only 16 bit, 2 channels .wav types are supported for input!";
  struct Case {
    const char* what;
    std::uint16_t channels;
    std::uint16_t bits;
    std::uint16_t format;
    std::uint32_t fmt_size;
  };
  const Case cases[] = {
      {"mono", 1, 16, 1, 16},          {"six channels", 6, 16, 1, 16}, {"no channels", 0, 16, 1, 16},
      {"8 bit", 2, 8, 1, 16},          {"24 bit", 2, 24, 1, 16},       {"4 bit", 2, 4, 1, 16},
      {"float", 2, 32, 3, 16},         {"a-law", 2, 16, 6, 16},        {"fmt of 18", 2, 16, 1, 18},
  };
  for (const Case& c : cases) {
    WaveSpec shape = small_spec();
    shape.channels = c.channels;
    shape.bits_per_sample = c.bits;
    shape.audio_format = c.format;
    shape.fmt_size = c.fmt_size;
    EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), expected) << c.what;
  }
}

// The extensible tag gets its own line whatever the rest of its fmt chunk
// says: 16-bit stereo is refused as well, since its fmt chunk would not
// come back.
TEST(WaveReader, ExtensibleFormatIsNamedInItsRefusal) {
  for (const std::uint16_t channels : {2, 1, 6}) {
    WaveSpec shape = small_spec();
    shape.audio_format = 0xFFFE;
    shape.fmt_size = 40;
    shape.channels = channels;
    EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)),
              "WAVE_FORMAT_EXTENSIBLE .wav files are not supported for input!")
        << channels;
  }
}

// A RIFF file of another form, its own first chunk at byte 12: an AVI
// file of 1200 bytes, "hdrl" list first.
Bytes avi_file() {
  Bytes avi(1200, 0);
  std::memcpy(avi.data(), "RIFF", 4);
  entropy_store_le32(avi.data() + 4, static_cast<std::uint32_t>(avi.size() - 8));
  std::memcpy(avi.data() + 8, "AVI LIST", 8);
  entropy_store_le32(avi.data() + 16, static_cast<std::uint32_t>(avi.size() - 20));
  std::memcpy(avi.data() + 20, "hdrlavih", 8);
  return avi;
}

TEST(WaveReader, MissingWaveOrFmtIsRefused) {
  const Bytes good = test_support::make_wave_bytes(small_spec());
  // Another form with "fmt " still at byte 12, and one with a chunk of its
  // own there: both are not WAVE, whatever follows.
  Bytes no_wave = good;
  no_wave[8] = 'A';
  // A WAVE file whose first chunk is another one (a JUNK chunk some writers
  // reserve for a 64-bit header, or fmt spelt otherwise).
  Bytes junk_first = good;
  std::memcpy(junk_first.data() + 12, "JUNK", 4);
  Bytes no_fmt = good;
  no_fmt[12] = 'F';
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {"another form, fmt at byte 12", no_wave, "Input has no WAVE fmt chunk!"},
      {"an AVI file", avi_file(), "Input has no WAVE fmt chunk!"},
      {"a JUNK chunk first", junk_first, "The fmt chunk must be the first chunk of a .wav file!"},
      {"fmt spelt otherwise", no_fmt, "The fmt chunk must be the first chunk of a .wav file!"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.file), c.message) << c.what;
}

TEST(WaveReader, SecondChunkBeforeDataIsRefused) {
  WaveSpec shape = small_spec();
  shape.extra_id = "LIST";
  shape.extra = ramp(4);
  Bytes wave = test_support::make_wave_bytes(shape);
  // A "fact" chunk of 4 bytes right after the LIST chunk.
  const Bytes fact = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 2, 3, 4};
  wave.insert(wave.begin() + 44 + 4, fact.begin(), fact.end());
  EXPECT_EQ(message_of(wave), kMessageSecondChunk);
}

TEST(WaveReader, DataSizeNotWholePairsIsRefused) {
  WaveSpec shape = small_spec();
  for (std::uint32_t size : {1u, 2u, 3u, 18u, 0xFFFFFFFEu}) {
    shape.data_size = size;
    EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), kMessageDataNotPairs) << size;
  }
  // What a writer to a pipe leaves, unable to seek back: named as such.
  shape.data_size = 0xFFFFFFFF;
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)),
            "The .wav file's data size was never filled in (0xFFFFFFFF)!");
}

TEST(WaveReader, DataSizeBeyondTheFileIsRefused) {
  WaveSpec shape = small_spec();  // 20 PCM bytes
  shape.data_size = 24;
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), kMessageDataTruncated);
  shape.data_size = 0xFFFFFFFC;  // a streaming writer's placeholder
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), kMessageDataTruncated);
  // Bytes after the data count as trailer, so a data size within them is taken.
  shape.data_size = 16;
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), "");
  shape.data_size = 0;
  EXPECT_EQ(message_of(test_support::make_wave_bytes(shape)), "");
}

TEST(WaveReader, FileEndingInsideTheHeaderIsRefused) {
  WaveSpec shape = small_spec();
  shape.extra_id = "LIST";
  shape.extra = ramp(10);
  const Bytes wave = test_support::make_wave_bytes(shape);
  // Cut inside riff_size, the fmt fields, the chunk header, the extra chunk
  // and the data header.
  for (std::size_t cut : {5u, 6u, 7u, 8u, 20u, 35u, 36u, 43u, 50u, 54u, 58u, 61u}) {
    EXPECT_EQ(message_of(Bytes(wave.begin(), wave.begin() + cut)), kMessageHeaderTruncated) << cut;
  }
  Bytes odd = test_support::make_wave_bytes([] {
    WaveSpec s = small_spec();
    s.extra_id = "LIST";
    s.extra = ramp(9);
    return s;
  }());
  // Ends after the content of an odd chunk, before its pad byte.
  EXPECT_EQ(message_of(Bytes(odd.begin(), odd.begin() + 44 + 9)), kMessageHeaderTruncated);
}

TEST(ContainerHeader, FiftyTwoBytesWithoutExtraChunk) {
  const Bytes wave = test_support::make_wave_bytes(small_spec());
  const auto parsed = parse_bytes(wave);
  ASSERT_EQ(parsed->message, nullptr);
  for (std::uint8_t mode : {kModeNormal, kModeFast}) {
    std::array<std::uint8_t, kContainerHeaderMaxBytes> out{};
    const std::uint32_t size = build_container_header(parsed->info, mode, out);
    ASSERT_EQ(size, 52u);
    Bytes expected = {'K', 'E', 'V', 'R', 'O', ' ', '0', '.', '2', '.', '5', mode};
    expected.insert(expected.end(), wave.begin() + 4, wave.begin() + 36);  // riff_size .. bits_per_sample
    expected.insert(expected.end(), 4, 0);                                 // extra_chunk_size 0
    expected.insert(expected.end(), wave.begin() + 40, wave.begin() + 44);  // data_size
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), expected) << int(mode);
  }
}

TEST(ContainerHeader, ExtraChunkAtOffset48) {
  WaveSpec shape = small_spec();
  shape.extra_id = "LIST";
  shape.extra = ramp(26);
  const Bytes wave = test_support::make_wave_bytes(shape);
  const auto parsed = parse_bytes(wave);
  ASSERT_EQ(parsed->message, nullptr);
  std::array<std::uint8_t, kContainerHeaderMaxBytes> out{};
  const std::uint32_t size = build_container_header(parsed->info, kModeNormal, out);
  ASSERT_EQ(size, 78u);
  const Bytes header(out.begin(), out.begin() + size);
  EXPECT_EQ(header[11], 0);
  EXPECT_EQ(u32_at(header, 44), 26u);
  EXPECT_EQ(Bytes(header.begin() + 48, header.begin() + 74), shape.extra);
  EXPECT_EQ(u32_at(header, 74), 20u);
  EXPECT_EQ(Bytes(header.begin() + 12, header.begin() + 44), Bytes(wave.begin() + 4, wave.begin() + 36));
}

TEST(ContainerHeader, StoredFieldsAreTheNumbersRead) {
  WaveSpec shape = small_spec();
  shape.sample_rate = 96000;
  shape.riff_size = 0x12345678;
  Bytes wave = test_support::make_wave_bytes(shape);
  put_u32_at(wave, 28, 0xA1B2C3D4);  // byte rate: opaque, kept as read
  const auto parsed = parse_bytes(wave);
  ASSERT_EQ(parsed->message, nullptr);
  std::array<std::uint8_t, kContainerHeaderMaxBytes> out{};
  build_container_header(parsed->info, kModeFast, out);
  const Bytes header(out.begin(), out.begin() + 52);
  EXPECT_EQ(header[11], 1);
  EXPECT_EQ(u32_at(header, 12), 0x12345678u);
  EXPECT_EQ(u32_at(header, 32), 96000u);
  EXPECT_EQ(u32_at(header, 36), 0xA1B2C3D4u);
}

}  // namespace
