// Common ground of the coding library: the size-result convention with its
// error codes and texts, the reserved compressor results, little-endian
// load/store helpers, and the word-wide bit writer and reader that every
// coded bit stream is built on.
//
// Everything here is either a constant or an inline function over the
// caller's own records: no global mutable state, no allocation.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Size results and error codes
// ---------------------------------------------------------------------------

// A byte count (or count of bytes consumed, or a largest count) on success;
// the two's-complement negation of an EntropyError code 1..8 on failure.
using SizeResult = std::uint64_t;

enum EntropyError : std::uint32_t {
  kErrorNone = 0,
  kErrorGeneric = 1,
  kErrorOutputTooSmall = 2,
  kErrorInputSize = 3,
  kErrorCorrupted = 4,
  kErrorTableTooLarge = 5,
  kErrorMaxSymbolTooLarge = 6,
  kErrorMaxSymbolTooSmall = 7,
  kErrorWorkspaceTooSmall = 8,
};

// Largest error code; results from 2^64 - kErrorMaxCode up are errors.
inline constexpr std::uint32_t kErrorMaxCode = 8;

inline constexpr std::array<const char*, kErrorMaxCode + 1> kEntropyErrorTexts = {
    "No error detected",
    "Error (generic)",
    "Destination buffer is too small",
    "Src size is incorrect",
    "Corrupted block detected",
    "tableLog requires too much memory : unsupported",
    "Unsupported max Symbol Value : too large",
    "Specified maxSymbolValue is too small",
    "workspace buffer is too small",
};

inline constexpr const char* kUnknownErrorText = "Unspecified error code";

inline constexpr std::uint32_t kEntropyVersionNumber = 900;

// Reserved results of the one-call compressors.
inline constexpr SizeResult kResultIncompressible = 0;
inline constexpr SizeResult kResultAllEqual = 1;

// IN:  code, 1..8
// OUT: the error-coded size result for code
constexpr SizeResult entropy_error_result(EntropyError code) {
  return SizeResult{0} - static_cast<SizeResult>(code);
}

// True for every value from 2^64 - 8 up.
constexpr bool entropy_is_error(SizeResult result) {
  return result >= SizeResult{0} - SizeResult{kErrorMaxCode};
}

// The code carried by an error result; kErrorNone for any other result.
constexpr EntropyError entropy_error_code(SizeResult result) {
  return entropy_is_error(result) ? static_cast<EntropyError>(static_cast<std::uint32_t>(0 - result))
                                  : kErrorNone;
}

// The text of an error result's code; "No error detected" for any other
// result.
const char* entropy_error_name(SizeResult result);

// The library version, kEntropyVersionNumber.
std::uint32_t entropy_version_number();

// True when p is a multiple of alignment (a power of two).
inline bool entropy_is_aligned(const void* p, std::size_t alignment) {
  return (reinterpret_cast<std::uintptr_t>(p) & (alignment - 1)) == 0;
}

// ---------------------------------------------------------------------------
// Little-endian loads and stores at any alignment
// ---------------------------------------------------------------------------

inline std::uint16_t entropy_load_le16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
  return v;
}

inline std::uint32_t entropy_load_le32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline std::uint64_t entropy_load_le64(const void* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void entropy_store_le16(void* p, std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
  std::memcpy(p, &v, sizeof v);
}

inline void entropy_store_le32(void* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

inline void entropy_store_le64(void* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// ---------------------------------------------------------------------------
// Bit helpers
// ---------------------------------------------------------------------------

// Entry k is 2^k - 1.
inline constexpr std::array<std::uint32_t, 32> kBitMasks = [] {
  std::array<std::uint32_t, 32> masks{};
  for (std::uint32_t k = 0; k < 32; ++k) masks[k] = (std::uint32_t{1} << k) - 1;
  return masks;
}();

// IN:  v != 0
// OUT: index 0..31 of the most significant set bit of v
constexpr std::uint32_t highest_bit(std::uint32_t v) {
  return 31 - static_cast<std::uint32_t>(std::countl_zero(v));
}

// ---------------------------------------------------------------------------
// Forward bit writer
// ---------------------------------------------------------------------------

// The container holds the bits not yet stored, oldest at bit 0; whole
// 64-bit words are stored little-endian, so the output keeps 8 bytes of
// slack and limit is the last position an 8-byte store still fits.
struct BitWriter {
  std::uint64_t container;
  std::uint32_t pending_bits;
  std::uint8_t* start;
  std::uint8_t* cursor;
  std::uint8_t* limit;
};

// Size of one container store; also the output slack the writer keeps.
inline constexpr std::uint64_t kBitContainerBytes = 8;

// IN:  output of capacity bytes
// OUT: 0, or kErrorOutputTooSmall when capacity <= 8 (the writer then has
//      no room at all and must not be used)
inline SizeResult bit_writer_init(BitWriter& writer, void* output, std::uint64_t capacity) {
  auto* out = static_cast<std::uint8_t*>(output);
  writer.container = 0;
  writer.pending_bits = 0;
  writer.start = out;
  writer.cursor = out;
  if (capacity <= kBitContainerBytes) {
    writer.limit = out;
    return entropy_error_result(kErrorOutputTooSmall);
  }
  writer.limit = out + (capacity - kBitContainerBytes);
  return 0;
}

// Appends the low nb_bits (0..31) of value. pending_bits must stay <= 63.
inline void bit_writer_add_bits(BitWriter& writer, std::uint64_t value, std::uint32_t nb_bits) {
  writer.container |= (value & kBitMasks[nb_bits]) << writer.pending_bits;
  writer.pending_bits += nb_bits;
}

// As bit_writer_add_bits, for a value with no set bit at or above nb_bits.
inline void bit_writer_add_bits_unmasked(BitWriter& writer, std::uint64_t value, std::uint32_t nb_bits) {
  writer.container |= value << writer.pending_bits;
  writer.pending_bits += nb_bits;
}

// Stores the whole bytes pending, for callers that have proven the output
// cannot pass limit.
inline void bit_writer_flush_unchecked(BitWriter& writer) {
  const std::uint32_t nb_bytes = writer.pending_bits >> 3;
  entropy_store_le64(writer.cursor, writer.container);
  writer.cursor += nb_bytes;
  writer.pending_bits &= 7;
  writer.container >>= nb_bytes * 8;
}

// Stores the whole bytes pending; the cursor is clamped at limit so the
// store never leaves the output, and an overflow shows in bit_writer_close.
inline void bit_writer_flush(BitWriter& writer) {
  const std::uint32_t nb_bytes = writer.pending_bits >> 3;
  entropy_store_le64(writer.cursor, writer.container);
  const std::size_t room = static_cast<std::size_t>(writer.limit - writer.cursor);
  writer.cursor += nb_bytes < room ? nb_bytes : room;
  writer.pending_bits &= 7;
  writer.container >>= nb_bytes * 8;
}

// Appends the end mark and stores the rest.
// OUT: the stream size in bytes (at most capacity - 8), or 0 when the
//      output overflowed
inline std::uint64_t bit_writer_close(BitWriter& writer) {
  bit_writer_add_bits_unmasked(writer, 1, 1);
  const std::uint32_t nb_bytes = writer.pending_bits >> 3;
  entropy_store_le64(writer.cursor, writer.container);
  writer.cursor += nb_bytes;
  if (writer.cursor >= writer.limit) return 0;
  return static_cast<std::uint64_t>(writer.cursor - writer.start) + ((writer.pending_bits & 7) != 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Backward bit reader
// ---------------------------------------------------------------------------

// Reload outcomes, ordered so callers may compare them.
enum BitReaderStatus : std::uint32_t {
  kReadMore = 0,
  kReadAtStart = 1,
  kReadDone = 2,
  kReadOverrun = 3,
};

// The container holds the 8 stream bytes at cursor (little-endian);
// bits_consumed counts from bit 63 down, 64 meaning used up.
struct BitReader {
  std::uint64_t container;
  std::uint32_t bits_consumed;
  const std::uint8_t* cursor;
  const std::uint8_t* start;
  const std::uint8_t* limit;
};

// IN:  stream of size bytes at src, ending in the end-mark byte
// OUT: size; kErrorInputSize for an empty stream; for a missing end mark
//      kErrorGeneric (8 bytes or more) or kErrorCorrupted (shorter)
inline SizeResult bit_reader_init(BitReader& reader, const void* src, std::uint64_t size) {
  const auto* in = static_cast<const std::uint8_t*>(src);
  if (size == 0) {
    reader = BitReader{};
    return entropy_error_result(kErrorInputSize);
  }
  reader.start = in;
  if (size >= kBitContainerBytes) {
    reader.limit = in + kBitContainerBytes;
    reader.cursor = in + (size - kBitContainerBytes);
    reader.container = entropy_load_le64(reader.cursor);
    const std::uint8_t last = in[size - 1];
    if (last == 0) {
      reader.bits_consumed = 0;
      return entropy_error_result(kErrorGeneric);
    }
    reader.bits_consumed = 8 - highest_bit(last);
    return size;
  }
  // A short stream is never reloaded from memory; its end stands in for
  // start + 8 so that no pointer leaves the stream.
  reader.limit = in + size;
  reader.cursor = in;
  std::uint64_t container = 0;
  for (std::uint64_t i = 0; i < size; ++i) container |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  reader.container = container;
  const std::uint8_t last = in[size - 1];
  if (last == 0) {
    reader.bits_consumed = 0;
    return entropy_error_result(kErrorCorrupted);
  }
  reader.bits_consumed = 8 - highest_bit(last) + 8 * static_cast<std::uint32_t>(kBitContainerBytes - size);
  return size;
}

// The next nb_bits (0..31), not consumed.
inline std::uint64_t bit_reader_peek_bits(const BitReader& reader, std::uint32_t nb_bits) {
  return (reader.container >> ((64 - reader.bits_consumed - nb_bits) & 63)) & kBitMasks[nb_bits];
}

// As bit_reader_peek_bits, for nb_bits 1..31.
inline std::uint64_t bit_reader_peek_bits_fast(const BitReader& reader, std::uint32_t nb_bits) {
  return (reader.container << (reader.bits_consumed & 63)) >> (64 - nb_bits);
}

inline void bit_reader_skip_bits(BitReader& reader, std::uint32_t nb_bits) {
  reader.bits_consumed += nb_bits;
}

inline std::uint64_t bit_reader_read_bits(BitReader& reader, std::uint32_t nb_bits) {
  const std::uint64_t value = bit_reader_peek_bits(reader, nb_bits);
  bit_reader_skip_bits(reader, nb_bits);
  return value;
}

inline std::uint64_t bit_reader_read_bits_fast(BitReader& reader, std::uint32_t nb_bits) {
  const std::uint64_t value = bit_reader_peek_bits_fast(reader, nb_bits);
  bit_reader_skip_bits(reader, nb_bits);
  return value;
}

// Moves the cursor back over the consumed whole bytes and reloads the
// container; every load lies inside the stream.
inline BitReaderStatus bit_reader_reload(BitReader& reader) {
  if (reader.bits_consumed > 64) return kReadOverrun;
  const std::size_t behind = static_cast<std::size_t>(reader.cursor - reader.start);
  if (behind >= kBitContainerBytes) {
    reader.cursor -= reader.bits_consumed >> 3;
    reader.bits_consumed &= 7;
    reader.container = entropy_load_le64(reader.cursor);
    return kReadMore;
  }
  if (behind == 0) return reader.bits_consumed < 64 ? kReadAtStart : kReadDone;
  std::size_t nb_bytes = reader.bits_consumed >> 3;
  BitReaderStatus status = kReadMore;
  if (nb_bytes > behind) {
    nb_bytes = behind;
    status = kReadAtStart;
  }
  reader.cursor -= nb_bytes;
  reader.bits_consumed -= static_cast<std::uint32_t>(nb_bytes * 8);
  reader.container = entropy_load_le64(reader.cursor);
  return status;
}
