/*
 * Checks the entropy coder's shared building blocks: how a SizeResult carries an error code and
 * its text, the bit masks and highest_bit, little-endian loads and stores, and the BitWriter and
 * BitReader. The writer packs fields from the low bit up and flushes whole bytes toward limit. It
 * closes with a one-bit end mark and returns 0 when the stream would reach limit. The reader
 * starts at the last byte's end mark and takes fields back in reverse order; each
 * bit_reader_reload steps the cursor toward start and reports more, at start, done or overrun.
 * Round trips write with one and read back with the other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/histogram.h"

namespace {

// Every bit set: the largest SizeResult, which is the generic error's result.
constexpr SizeResult kMaxResult = ~SizeResult{0};

// The eight largest values are errors and everything below them is a size: kMaxResult - 7 decodes
// to the workspace code, kMaxResult - 8 to no error.
TEST(SizeResultTest, ErrorRangeIsTheEightLargestValues) {
  EXPECT_TRUE(entropy_is_error(kMaxResult - 7));
  EXPECT_EQ(entropy_error_code(kMaxResult - 7), kErrorWorkspaceTooSmall);
  EXPECT_FALSE(entropy_is_error(kMaxResult - 8));
  EXPECT_EQ(entropy_error_code(kMaxResult - 8), kErrorNone);
  EXPECT_TRUE(entropy_is_error(kMaxResult));
  EXPECT_EQ(entropy_error_code(kMaxResult), kErrorGeneric);
  EXPECT_FALSE(entropy_is_error(0));
  EXPECT_TRUE(histogram_is_error(kMaxResult - 7));
  EXPECT_FALSE(histogram_is_error(kMaxResult - 8));
}

TEST(SizeResultTest, ErrorResultIsTheNegatedCode) {
  // entropy_error_result(c) is c negated in unsigned arithmetic, so code 1 gives kMaxResult, the
  // generic error.
  for (std::uint32_t code = 1; code <= kErrorMaxCode; ++code) {
    const SizeResult result = entropy_error_result(static_cast<EntropyError>(code));
    EXPECT_EQ(result, kMaxResult - code + 1);
    EXPECT_TRUE(entropy_is_error(result));
    EXPECT_EQ(entropy_error_code(result), code);
    // The low 32 bits, negated as a signed number, give the code as well.
    EXPECT_EQ(-static_cast<std::int32_t>(static_cast<std::uint32_t>(result)), static_cast<std::int32_t>(code));
  }
}

TEST(SizeResultTest, ErrorNames) {
  struct Row {
    SizeResult result;
    const char* text;
  };
  // Results below the error range all read as no error, while each error value has its own text,
  // indexed by its code.
  const Row rows[] = {
      {0, "No error detected"},
      {1234, "No error detected"},
      {kMaxResult - 8, "No error detected"},
      {kMaxResult, "Error (generic)"},
      {kMaxResult - 1, "Destination buffer is too small"},
      {kMaxResult - 2, "Src size is incorrect"},
      {kMaxResult - 3, "Corrupted block detected"},
      {kMaxResult - 4, "tableLog requires too much memory : unsupported"},
      {kMaxResult - 5, "Unsupported max Symbol Value : too large"},
      {kMaxResult - 6, "Specified maxSymbolValue is too small"},
      {kMaxResult - 7, "workspace buffer is too small"},
  };
  for (const Row& row : rows) EXPECT_STREQ(entropy_error_name(row.result), row.text) << row.result;
  EXPECT_STREQ(kUnknownErrorText, "Unspecified error code");
  EXPECT_STREQ(kEntropyErrorTexts[kErrorMaxSymbolTooLarge], "Unsupported max Symbol Value : too large");
}

TEST(SizeResultTest, VersionAndReservedResults) {
  EXPECT_EQ(entropy_version_number(), 900u);
  // The two reserved results take the two smallest values.
  EXPECT_EQ(kResultIncompressible, 0u);
  EXPECT_EQ(kResultAllEqual, 1u);
}

TEST(BitHelpersTest, MasksAndHighestBit) {
  // kBitMasks[n] has the low n bits set, so kBitMasks[0] is 0 and kBitMasks[31] is every bit but
  // the top one.
  EXPECT_EQ(kBitMasks[0], 0u);
  EXPECT_EQ(kBitMasks[1], 1u);
  EXPECT_EQ(kBitMasks[12], 0xFFFu);
  EXPECT_EQ(kBitMasks[31], 0x7FFFFFFFu);
  struct Row {
    std::uint32_t v;
    std::uint32_t bit;
  };
  // highest_bit gives the index of the top set bit: 0x37 is 110111 in binary, so 5, and 0xFFFFFFFF
  // gives 31.
  const Row rows[] = {{1, 0}, {2, 1}, {3, 1}, {0x37, 5}, {0x80, 7}, {0xFFFF, 15}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
  for (const Row& row : rows) EXPECT_EQ(highest_bit(row.v), row.bit) << row.v;
}

TEST(LittleEndianTest, LoadsAndStores) {
  const std::uint8_t bytes[9] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Loads start one byte in, off any alignment; the lowest address is the lowest byte, so bytes 01
  // 02 read as 0x0201.
  EXPECT_EQ(entropy_load_le16(bytes + 1), 0x0201u);
  EXPECT_EQ(entropy_load_le32(bytes + 1), 0x04030201u);
  EXPECT_EQ(entropy_load_le64(bytes + 1), 0x0807060504030201u);
  std::uint8_t out[11] = {};
  entropy_store_le16(out + 1, 0xA1B2);
  entropy_store_le64(out + 3, 0x0102030405060708u);
  const std::uint8_t expected[11] = {0, 0xB2, 0xA1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
  // Overwrites bytes 7 to 10 that the 64-bit store wrote, lowest byte EF first.
  entropy_store_le32(out + 7, 0xDEADBEEFu);
  EXPECT_EQ(out[7], 0xEF);
  EXPECT_EQ(out[10], 0xDE);
}

TEST(BitWriterTest, InitNeedsMoreThanEightBytes) {
  std::uint8_t out[16] = {};
  BitWriter writer;
  // Init wants more than 8 bytes; limit then stands at out + capacity - 8, here out + 1.
  EXPECT_EQ(bit_writer_init(writer, out, 0), entropy_error_result(kErrorOutputTooSmall));
  EXPECT_EQ(bit_writer_init(writer, out, 8), entropy_error_result(kErrorOutputTooSmall));
  ASSERT_EQ(bit_writer_init(writer, out, 9), 0u);
  EXPECT_EQ(writer.limit, out + 1);
  // With no bits added, close writes only the end mark, one bit in byte 0, and returns the size 1.
  EXPECT_EQ(bit_writer_close(writer), 1u);
  EXPECT_EQ(out[0], 0x01);
}

TEST(BitWriterTest, TwoFieldsGiveOneByte) {
  std::uint8_t out[16] = {};
  BitWriter writer;
  ASSERT_EQ(bit_writer_init(writer, out, sizeof out), 0u);
  // Worked: 3 in 2 bits is 11, and 5 in the next 3 bits gives 10111 = 0x17. The end mark at bit 5
  // adds 0x20, so the byte is 0x37.
  bit_writer_add_bits(writer, 3, 2);
  bit_writer_add_bits(writer, 5, 3);
  ASSERT_EQ(bit_writer_close(writer), 1u);
  EXPECT_EQ(out[0], 0x37);

  BitReader reader;
  ASSERT_EQ(bit_reader_init(reader, out, 1), 1u);
  // One byte sits in the container's low end. Its 56 empty top bits, bits 7 and 6 above the mark,
  // and the mark itself make 59 consumed.
  EXPECT_EQ(reader.bits_consumed, 59u);
  // Fields come back last first: the 3-bit 5, then the 2-bit 3.
  EXPECT_EQ(bit_reader_read_bits(reader, 3), 5u);
  EXPECT_EQ(bit_reader_read_bits(reader, 2), 3u);
  EXPECT_EQ(bit_reader_reload(reader), kReadDone);
}

TEST(BitWriterTest, AddBitsKeepsOnlyTheLowBits) {
  std::uint8_t out[16] = {};
  BitWriter writer;
  ASSERT_EQ(bit_writer_init(writer, out, sizeof out), 0u);
  // Only the low 3 bits of the value (111) are kept, a 0-bit field adds nothing, and the unmasked
  // 2 in 2 bits gives 10. With the mark this is 0x37 again.
  bit_writer_add_bits(writer, 0xFFFFFFFFu, 3);
  bit_writer_add_bits(writer, 0, 0);
  bit_writer_add_bits_unmasked(writer, 0x2, 2);
  ASSERT_EQ(bit_writer_close(writer), 1u);
  EXPECT_EQ(out[0], 0x37);
}

TEST(BitWriterTest, ByteAndEndMarkNeedCapacityTen) {
  for (const std::uint64_t capacity : {9u, 10u}) {
    std::uint8_t out[10] = {};
    BitWriter writer;
    ASSERT_EQ(bit_writer_init(writer, out, capacity), 0u);
    // 8 data bits and the end mark need 2 bytes. Capacity 9 puts limit 1 byte in, so close reports
    // overflow as 0, while capacity 10 leaves room.
    bit_writer_add_bits(writer, 0xA5, 8);
    const std::uint64_t size = bit_writer_close(writer);
    if (capacity == 9) {
      EXPECT_EQ(size, 0u);
    } else {
      ASSERT_EQ(size, 2u);
      EXPECT_EQ(out[0], 0xA5);
      EXPECT_EQ(out[1], 0x01);
    }
  }
}

TEST(BitWriterTest, CheckedFlushNeverStoresPastCapacity) {
  constexpr std::uint64_t kCapacity = 12;
  // 8 guard bytes past capacity, preset to 0xAA, would show any store beyond it.
  std::array<std::uint8_t, kCapacity + 8> buffer;
  buffer.fill(0xAA);
  BitWriter writer;
  ASSERT_EQ(bit_writer_init(writer, buffer.data(), kCapacity), 0u);
  // 20 fields of 24 bits, 480 bits in all, cannot fit in 12 bytes, yet each checked flush keeps
  // cursor at or before limit.
  for (int i = 0; i < 20; ++i) {
    bit_writer_add_bits(writer, 0x123456u + i, 24);
    bit_writer_flush(writer);
    EXPECT_LE(writer.cursor, writer.limit);
  }
  EXPECT_EQ(bit_writer_close(writer), 0u);
  for (std::size_t i = kCapacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;
}

TEST(BitWriterTest, CloseReportsOverflowAtLimit) {
  // Capacity 12 puts limit 4 bytes in: 30 bits and the end mark fit in
  // 4 bytes, 31 bits and the end mark reach limit and count as overflow.
  for (const std::uint32_t bits : {30u, 31u}) {
    std::uint8_t out[12] = {};
    BitWriter writer;
    ASSERT_EQ(bit_writer_init(writer, out, sizeof out), 0u);
    bit_writer_add_bits(writer, 0xFFFF, 16);
    bit_writer_flush(writer);
    // Adds bits - 16 more ones, 14 or 15, so with the mark the stream is 31 or 32 bits, 4 bytes
    // either way.
    bit_writer_add_bits(writer, 0x7FFF, bits - 16);
    bit_writer_flush(writer);
    EXPECT_EQ(bit_writer_close(writer), bits == 30 ? 4u : 0u);
  }
}

TEST(BitReaderTest, InitResults) {
  BitReader reader;
  const std::uint8_t one[1] = {0x01};
  // A lone 0x01 is just the end mark at bit 0, so all 64 bits count as consumed and the stream is
  // done.
  ASSERT_EQ(bit_reader_init(reader, one, 1), 1u);
  EXPECT_EQ(reader.bits_consumed, 64u);
  EXPECT_EQ(bit_reader_reload(reader), kReadDone);

  const std::uint8_t zero[1] = {0x00};
  // A zero last byte has no end mark and is refused; eight zero bytes fail with the generic code
  // instead.
  EXPECT_EQ(bit_reader_init(reader, zero, 1), entropy_error_result(kErrorCorrupted));
  EXPECT_EQ(reader.bits_consumed, 0u);

  const std::uint8_t zeros[8] = {};
  EXPECT_EQ(bit_reader_init(reader, zeros, 8), entropy_error_result(kErrorGeneric));
  EXPECT_EQ(reader.bits_consumed, 0u);

  // bits_consumed is preset so that the zeroing done by a failed init on empty input can be seen.
  reader.bits_consumed = 7;
  EXPECT_EQ(bit_reader_init(reader, one, 0), entropy_error_result(kErrorInputSize));
  EXPECT_EQ(reader.bits_consumed, 0u);
  EXPECT_EQ(reader.container, 0u);
  EXPECT_EQ(reader.cursor, nullptr);
}

TEST(BitReaderTest, InitPositionsOfLongAndShortStreams) {
  // 9 bytes, end mark at bit 2 of the last byte: 6 bits consumed.
  const std::uint8_t stream[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x05};
  BitReader reader;
  ASSERT_EQ(bit_reader_init(reader, stream, 9), 9u);
  EXPECT_EQ(reader.bits_consumed, 6u);
  // For 8 or more bytes, cursor = start + size - 8, and the container holds those 8 bytes read
  // little-endian.
  EXPECT_EQ(reader.cursor, stream + 1);
  EXPECT_EQ(reader.start, stream);
  EXPECT_EQ(reader.container, 0x0588776655443322u);
  // The 2 bits below the mark in 0x05 are 01, then comes the whole byte 0x88.
  EXPECT_EQ(bit_reader_read_bits(reader, 2), 1u);
  EXPECT_EQ(bit_reader_read_bits(reader, 8), 0x88u);

  // 3 bytes gathered into the low end; the empty top 40 bits count as consumed.
  ASSERT_EQ(bit_reader_init(reader, stream + 6, 3), 3u);
  EXPECT_EQ(reader.container, 0x058877u);
  EXPECT_EQ(reader.bits_consumed, 6u + 40u);
  EXPECT_EQ(reader.cursor, stream + 6);
  // Worked: the 01 below the mark followed by 0x88 is 01 1000 1000 = 0x188.
  EXPECT_EQ(bit_reader_read_bits(reader, 10), 0x188u);
  // The cursor already stands at start, so nothing more can be loaded.
  EXPECT_EQ(bit_reader_reload(reader), kReadAtStart);
}

// Each reload rule, with the cursor, bits_consumed and container it leaves.
TEST(BitReaderTest, ReloadRules) {
  std::array<std::uint8_t, 18> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x10 + i);
  bytes.back() = 0x80;  // end mark at bit 7: one bit consumed at the start
  // Every stream is a tail of bytes, so that each ends in the end-mark byte.
  const auto tail = [&](std::size_t size) { return bytes.data() + bytes.size() - size; };
  struct Row {
    std::size_t size;
    std::uint32_t skipped;
    BitReaderStatus status;
    std::size_t cursor;  // offset from start after the reload
    std::uint32_t bits_consumed;
  };
  // Worked for the first row: the cursor is at start + 10 and 1 + 20 = 21 bits are consumed, so 2
  // whole bytes move the cursor to start + 8 and leave 5.
  const Row rows[] = {
      // Rule 2: 8 or more bytes behind the cursor; whole bytes are dropped.
      {18, 20, kReadMore, 8, 5},
      {18, 63, kReadMore, 2, 0},
      // Rule 4: fewer than 8 bytes behind (cursor at start + 2).
      {10, 14, kReadMore, 1, 7},
      {10, 22, kReadMore, 0, 7},     // exactly the bytes behind: more, at start
      {10, 30, kReadAtStart, 0, 15}, // more bytes consumed than are behind
      {10, 63, kReadAtStart, 0, 48},
  };
  // For size 10, 31 consumed wants 3 bytes but only 2 are behind the cursor. The cursor stops at
  // start with 31 - 16 = 15 consumed, and the status turns to kReadAtStart.
  for (const Row& row : rows) {
    const std::uint8_t* const b = tail(row.size);
    BitReader reader;
    ASSERT_EQ(bit_reader_init(reader, b, row.size), row.size);
    ASSERT_EQ(reader.bits_consumed, 1u);
    ASSERT_EQ(reader.cursor, b + row.size - 8);
    bit_reader_skip_bits(reader, row.skipped);
    EXPECT_EQ(bit_reader_reload(reader), row.status) << row.size << " " << row.skipped;
    EXPECT_EQ(reader.cursor, b + row.cursor) << row.size << " " << row.skipped;
    EXPECT_EQ(reader.bits_consumed, row.bits_consumed) << row.size << " " << row.skipped;
    // After every rule the container holds the 8 bytes at the new cursor.
    EXPECT_EQ(reader.container, entropy_load_le64(b + row.cursor)) << row.size << " " << row.skipped;
  }

  // Rule 3 at start: nothing changes; under 64 bits at start, 64 done.
  const std::uint8_t* const b = tail(10);
  BitReader reader;
  ASSERT_EQ(bit_reader_init(reader, b, 10), 10u);
  bit_reader_skip_bits(reader, 30);
  ASSERT_EQ(bit_reader_reload(reader), kReadAtStart);
  const std::uint64_t container = reader.container;
  // A reload at start with fewer than 64 bits consumed leaves cursor, count and container alone.
  EXPECT_EQ(bit_reader_reload(reader), kReadAtStart);
  EXPECT_EQ(reader.bits_consumed, 15u);
  EXPECT_EQ(reader.container, container);
  // 15 + 49 reaches 64: every bit has been read, so the stream is done.
  bit_reader_skip_bits(reader, 49);
  EXPECT_EQ(bit_reader_reload(reader), kReadDone);
  EXPECT_EQ(reader.bits_consumed, 64u);
  EXPECT_EQ(reader.cursor, b);

  // Rule 1, wherever the cursor stands: an overrun, nothing changes.
  for (const std::size_t size : {std::size_t{18}, std::size_t{10}, std::size_t{3}}) {
    BitReader over;
    ASSERT_EQ(bit_reader_init(over, tail(size), size), size);
    // More than 64 consumed means bits were read that the stream never held.
    over.bits_consumed = 65;
    const BitReader before = over;
    EXPECT_EQ(bit_reader_reload(over), kReadOverrun) << size;
    EXPECT_EQ(over.cursor, before.cursor) << size;
    EXPECT_EQ(over.bits_consumed, 65u) << size;
    EXPECT_EQ(over.container, before.container) << size;
  }
}

TEST(BitReaderTest, PeekFormsAgree) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> stream(40);
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng());
  // Sets the top bit of the last byte so the end mark is there whatever the random bytes are.
  stream.back() |= 0x80;
  BitReader reader;
  ASSERT_EQ(bit_reader_init(reader, stream.data(), stream.size()), stream.size());
  EXPECT_EQ(bit_reader_peek_bits(reader, 0), 0u);
  for (int step = 0; step < 40; ++step) {
    for (std::uint32_t nb = 1; nb <= 31; ++nb) {
      // The plain and fast peeks must give the same bits for every width from 1 to 31.
      ASSERT_EQ(bit_reader_peek_bits(reader, nb), bit_reader_peek_bits_fast(reader, nb)) << step << " " << nb;
    }
    const std::uint32_t nb = 1 + rng() % 9;
    BitReader copy = reader;
    EXPECT_EQ(bit_reader_read_bits(reader, nb), bit_reader_read_bits_fast(copy, nb));
    EXPECT_EQ(reader.bits_consumed, copy.bits_consumed);
    // Stops once reload no longer reports more to load, keeping both readers in step before that.
    if (bit_reader_reload(reader) != kReadMore) break;
    bit_reader_reload(copy);
  }
}

struct Field {
  std::uint32_t value;
  std::uint32_t nb_bits;
};

// 155 bits: with the end mark the stream is exactly 20 bytes.
std::vector<Field> twenty_byte_fields() {
  // The widths add up to 155 bits; with the mark that is 156, which rounds up to 20 bytes.
  const std::uint32_t widths[] = {13, 7, 25, 1, 19, 3, 11, 24, 5, 17, 9, 21};
  std::vector<Field> fields;
  std::uint32_t seed = 0x9E3779B9u;
  for (const std::uint32_t nb : widths) {
    // A fixed linear congruential step, so the values are the same on every run.
    seed = seed * 1664525u + 1013904223u;
    fields.push_back({seed & kBitMasks[nb], nb});
  }
  return fields;
}

std::vector<std::uint8_t> write_fields(const std::vector<Field>& fields) {
  std::vector<std::uint8_t> out(64);
  BitWriter writer;
  EXPECT_EQ(bit_writer_init(writer, out.data(), out.size()), 0u);
  for (const Field& f : fields) {
    bit_writer_add_bits(writer, f.value, f.nb_bits);
    bit_writer_flush(writer);
  }
  // close returns the stream size, so the vector keeps just the written bytes.
  out.resize(bit_writer_close(writer));
  return out;
}

TEST(BitReaderTest, TwentyByteStreamEndsExactly) {
  const std::vector<Field> fields = twenty_byte_fields();
  const std::vector<std::uint8_t> stream = write_fields(fields);
  ASSERT_EQ(stream.size(), 20u);
  EXPECT_EQ(stream.back() & 0xF8, 0x08);  // 3 data bits, then the end mark

  BitReader reader;
  ASSERT_EQ(bit_reader_init(reader, stream.data(), stream.size()), 20u);
  bool used_rule2 = false;
  bool used_rule4 = false;
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    // The bytes behind the cursor decide the rule: 8 or more must give kReadMore, and fewer but
    // some is the partial-reload rule.
    const std::size_t behind = static_cast<std::size_t>(reader.cursor - reader.start);
    const BitReaderStatus status = bit_reader_reload(reader);
    if (behind >= 8) {
      used_rule2 = true;
      EXPECT_EQ(status, kReadMore);
    } else if (behind > 0) {
      used_rule4 = true;
    }
    // While fields remain, the status must not pass kReadAtStart.
    EXPECT_LE(status, kReadAtStart);
    ASSERT_EQ(bit_reader_read_bits(reader, it->nb_bits), it->value);
  }
  EXPECT_TRUE(used_rule2);
  EXPECT_TRUE(used_rule4);
  // Every field has been read: the cursor is at start and exactly 64 bits are consumed.
  EXPECT_EQ(reader.cursor, reader.start);
  EXPECT_EQ(bit_reader_reload(reader), kReadDone);
  EXPECT_EQ(reader.bits_consumed, 64u);
}

// Consumes total bits in chunks of at most 25 with a reload after each,
// then reloads once more; returns that last status.
BitReaderStatus consume(BitReader& reader, std::uint32_t total) {
  while (total > 0) {
    // Chunks of at most 25 bits, each followed by a reload, walk the reader up to the target
    // count.
    const std::uint32_t chunk = total < 25 ? total : 25;
    bit_reader_skip_bits(reader, chunk);
    total -= chunk;
    bit_reader_reload(reader);
  }
  return bit_reader_reload(reader);
}

TEST(BitReaderTest, TwentyByteStreamStatusAroundTheEnd) {
  const std::vector<std::uint8_t> stream = write_fields(twenty_byte_fields());
  ASSERT_EQ(stream.size(), 20u);
  struct Row {
    std::uint32_t bits;
    BitReaderStatus status;
  };
  // Reading 154 of the 155 data bits leaves one unread, 155 reads them all, and 156 reads one bit
  // the stream never held.
  const Row rows[] = {{154, kReadAtStart}, {155, kReadDone}, {156, kReadOverrun}};
  for (const Row& row : rows) {
    BitReader reader;
    ASSERT_EQ(bit_reader_init(reader, stream.data(), stream.size()), 20u);
    EXPECT_EQ(consume(reader, row.bits), row.status) << row.bits;
    EXPECT_EQ(reader.cursor, reader.start);
    // The status is stable: nothing more to load.
    EXPECT_EQ(bit_reader_reload(reader), row.status) << row.bits;
  }
}

TEST(BitStreamTest, RoundTripOfRandomFields) {
  std::mt19937 rng(2024);
  for (const std::size_t count : {0u, 1u, 7u, 100u, 1000u}) {
    std::vector<Field> fields;
    std::uint64_t total_bits = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Widths run from 0 to 31, so zero-width fields are covered too.
      const std::uint32_t nb = rng() % 32;
      fields.push_back({static_cast<std::uint32_t>(rng()) & kBitMasks[nb], nb});
      total_bits += nb;
    }
    // total_bits / 8 covers the data; the 16 extra bytes leave room for the end mark and the 8
    // bytes that init keeps back.
    std::vector<std::uint8_t> out(total_bits / 8 + 16);
    BitWriter writer;
    ASSERT_EQ(bit_writer_init(writer, out.data(), out.size()), 0u);
    // Flush only when the next field would take pending_bits past 63,
    // alternating the checked and unchecked forms.
    bool checked = false;
    for (const Field& f : fields) {
      if (writer.pending_bits + f.nb_bits > 63) {
        if (checked) {
          bit_writer_flush(writer);
        } else {
          bit_writer_flush_unchecked(writer);
        }
        checked = !checked;
      }
      bit_writer_add_bits(writer, f.value, f.nb_bits);
    }
    const std::uint64_t size = bit_writer_close(writer);
    // The size is the data plus the one-bit mark, rounded up to bytes, so 0 fields give 1 byte.
    ASSERT_EQ(size, (total_bits + 1 + 7) / 8) << count;
    // The last byte holds the end mark, so it cannot be 0.
    EXPECT_NE(out[size - 1], 0);

    BitReader reader;
    ASSERT_EQ(bit_reader_init(reader, out.data(), size), size);
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
      // Fields again come back last first.
      ASSERT_NE(bit_reader_reload(reader), kReadOverrun);
      ASSERT_EQ(bit_reader_read_bits(reader, it->nb_bits), it->value);
    }
    EXPECT_EQ(reader.cursor, reader.start);
    EXPECT_EQ(bit_reader_reload(reader), kReadDone) << count;
  }
}

TEST(BitReaderTest, ReadingPastTheStreamStaysInside) {
  // Any bytes at all: reads past the first bit are harmless and show as an
  // overrun; the sanitizer build checks that no load leaves the stream.
  std::mt19937 rng(99);
  for (std::size_t size = 1; size <= 24; ++size) {
    std::vector<std::uint8_t> stream(size);
    // Setting bit 0 of each byte gives every last byte an end mark, so init accepts streams of any
    // size.
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng() | 1);
    BitReader reader;
    ASSERT_EQ(bit_reader_init(reader, stream.data(), size), size);
    BitReaderStatus status = kReadMore;
    // 100 reads of 13 bits, 1300 bits in all, exceed the 192 bits of the longest stream, so an
    // overrun must come.
    for (int i = 0; i < 100 && status != kReadOverrun; ++i) {
      bit_reader_read_bits(reader, 13);
      bit_reader_peek_bits_fast(reader, 31);
      status = bit_reader_reload(reader);
    }
    EXPECT_EQ(status, kReadOverrun) << size;
  }
}

}  // namespace
