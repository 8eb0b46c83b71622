// Fuzz target of tans16_decompress, the tANS decoder for 16-bit symbols.
//
// Input: selector (u8), capacity n in symbols (a size up to 65536, see
// InputReader::take_size), corruption position (u16) and xor value (u8),
// then the payload.
//   1. The payload as it is, decoded into exactly n symbols: an error, or at
//      most n symbols, each at most 1024 (no table holds a larger one).
//   2. Round trip: the payload read as little-endian u16 values, cycled to n
//      symbols and reduced modulo the alphabet size the selector picks, is
//      compressed with the chosen largest symbol and table log; a payload
//      decodes back to exactly the n symbols, also with room to spare
//      (nothing written past n), and not with capacity n - 1. Then one byte
//      is corrupted and the payload decoded again: no crash, no result above
//      n, no symbol above 1024.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/tans.h"
#include "coding/tans16.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

// Sizes up to 65536.
constexpr std::uint32_t kLargeSizeStep = 4;

// Alphabet sizes the round trip draws from: tiny, byte-like and the largest.
constexpr std::array<std::uint32_t, 8> kAlphabets = {2, 3, 17, 100, 256, 257, 600, kTans16MaxSymbolValue + 1};
constexpr std::uint16_t kSentinel = 0xA5A5;
constexpr std::size_t kSpareSymbols = 8;
// Room for the largest description (1025 symbols at table log 12) and the
// stream of any input the compressor still accepts (under 2 bytes a symbol).
constexpr std::uint64_t kDescriptionRoom = 2048;

SizeResult decode_checked(ExactBuffer<std::uint16_t>& out, const ExactBuffer<std::uint8_t>& src) {
  const SizeResult result = tans16_decompress(out.data(), out.size(), src.data(), src.size());
  if (tans_is_error(result)) return result;
  FUZZ_CHECK(result <= out.size());
  for (std::uint64_t i = 0; i < result; ++i) FUZZ_CHECK(out[i] <= kTans16MaxSymbolValue);
  return result;
}

void round_trip(std::span<const std::uint8_t> source, std::uint32_t n, std::uint8_t selector,
                std::uint32_t corruption_seed, std::uint8_t flip_seed) {
  // Selector bits 0..2: alphabet; bits 3..6: table log 0..15 (0: default);
  // bit 7: pass the largest symbol present instead of 0 (= 1024).
  const std::uint32_t alphabet = kAlphabets[selector & 7];
  const std::uint32_t table_log = (selector >> 3) & 15;
  const bool exact_max = (selector & 0x80) != 0;

  const std::size_t values = source.size() / 2;
  ExactBuffer<std::uint16_t> input(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t k = i % values;
    input[i] = static_cast<std::uint16_t>(entropy_load_le16(source.data() + 2 * k) % alphabet);
  }
  std::uint32_t largest = 0;
  for (std::uint32_t i = 0; i < n; ++i) largest = std::max<std::uint32_t>(largest, input[i]);
  const std::uint32_t max_symbol_value = exact_max ? largest : 0;

  const std::uint64_t capacity = 2 * std::uint64_t{n} + kDescriptionRoom;
  ExactBuffer<std::uint8_t> area(capacity);
  const SizeResult size = tans16_compress(area.data(), capacity, input.data(), n, max_symbol_value, table_log);
  if (tans_is_error(size)) {
    // With room for any payload and every symbol within the largest one
    // passed, only a table log above 13 can be refused.
    FUZZ_CHECK(table_log > kTans16MaxTableLog);
    return;
  }
  if (size == kResultIncompressible) return;
  if (size == kResultAllEqual) {
    FUZZ_CHECK(std::all_of(input.data(), input.data() + n, [&](std::uint16_t v) { return v == input[0]; }));
    return;
  }
  FUZZ_CHECK(size <= capacity);
  FUZZ_CHECK(size < 2 * (std::uint64_t{n} - 1));
  const ExactBuffer<std::uint8_t> payload{std::span<const std::uint8_t>(area.data(), size)};

  ExactBuffer<std::uint16_t> out(n);
  FUZZ_CHECK(decode_checked(out, payload) == n);
  FUZZ_CHECK(std::memcmp(out.data(), input.data(), 2 * std::size_t{n}) == 0);

  ExactBuffer<std::uint16_t> roomy(n + kSpareSymbols);
  roomy.fill(kSentinel);
  FUZZ_CHECK(decode_checked(roomy, payload) == n);
  FUZZ_CHECK(std::memcmp(roomy.data(), input.data(), 2 * std::size_t{n}) == 0);
  for (std::size_t i = n; i < roomy.size(); ++i) FUZZ_CHECK(roomy[i] == kSentinel);

  ExactBuffer<std::uint16_t> tight(n - 1);
  FUZZ_CHECK(entropy_error_code(decode_checked(tight, payload)) == kErrorCorrupted);

  ExactBuffer<std::uint8_t> damaged{payload.span()};
  const fuzz_support::Corruption c = fuzz_support::choose_corruption(corruption_seed, flip_seed, size);
  damaged[c.position] ^= c.flip;
  decode_checked(out, damaged);
}

}  // namespace

KEVRO_FUZZ_TARGET(tans16_decompress) {
  fuzz_support::InputReader reader(data, size);
  const std::uint8_t selector = reader.take_u8();
  const auto n = static_cast<std::uint32_t>(reader.take_size(kLargeSizeStep));
  const std::uint32_t corruption_seed = reader.take_u16();
  const std::uint8_t flip_seed = reader.take_u8();
  const std::span<const std::uint8_t> rest = reader.rest();

  const ExactBuffer<std::uint8_t> src{rest};
  ExactBuffer<std::uint16_t> out(n);
  decode_checked(out, src);

  if (rest.size() >= 2 && n >= 2) round_trip(rest, n, selector, corruption_seed, flip_seed);
  return 0;
}
