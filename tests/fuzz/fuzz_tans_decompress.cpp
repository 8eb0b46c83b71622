// Fuzz target of tans_decompress and tans_decompress_with_workspace.
//
// Input: selector (u8), table selector (u8), capacity n (a size up to 65536,
// see InputReader::take_size), corruption position (u16) and xor value (u8),
// then the payload.
//   1. The payload as it is, decoded with capacity n into exactly n bytes:
//      the result is an error or at most n. The workspace form with a
//      smaller largest table log must agree with the one-call form whenever
//      it succeeds.
//   2. Round trip: the payload bytes, cycled to n bytes and narrowed to the
//      alphabet the selector picks, are compressed (default or chosen
//      parameters, full or cut capacity); a payload decodes back to exactly
//      the n bytes, also with room to spare (nothing written past n), and
//      not with capacity n - 1. Then one byte of it is corrupted and decoded
//      again: no crash, no result above n.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/tans.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

// Sizes up to 65536.
constexpr std::uint32_t kLargeSizeStep = 4;

constexpr std::uint8_t kSentinel = 0xA5;
constexpr std::size_t kSpareBytes = 16;

// Decodes src with capacity exactly `capacity` through the one-call form and,
// when max_table_log < 12, through the workspace form with a table space of
// exactly that size; both must keep their results within the capacity.
// OUT: the one-call result; out holds its bytes
SizeResult decode_checked(ExactBuffer<std::uint8_t>& out, const ExactBuffer<std::uint8_t>& src,
                          std::uint32_t max_table_log) {
  const std::uint64_t capacity = out.size();
  const SizeResult result = tans_decompress(out.data(), capacity, src.data(), src.size());
  FUZZ_CHECK(tans_is_error(result) || result <= capacity);
  if (max_table_log >= kTansMaxTableLog) return result;

  ExactBuffer<std::uint32_t> table(tans_decoding_table_words(max_table_log));
  ExactBuffer<std::uint8_t> out_small(capacity);
  const SizeResult small = tans_decompress_with_workspace(out_small.data(), capacity, src.data(), src.size(),
                                                          table.data(), max_table_log);
  FUZZ_CHECK(tans_is_error(small) || small <= capacity);
  // A smaller table space may only refuse more, never decode differently.
  if (!tans_is_error(small)) {
    FUZZ_CHECK(small == result);
    FUZZ_CHECK(small == 0 || std::memcmp(out_small.data(), out.data(), small) == 0);
  }
  return result;
}

void round_trip(std::span<const std::uint8_t> source, std::uint32_t n, std::uint8_t selector,
                std::uint8_t table_selector, std::uint32_t corruption_seed, std::uint8_t flip_seed) {
  const std::uint32_t alphabet_bits = 1 + (selector & 7);
  const std::vector<std::uint8_t> data = fuzz_support::shape_bytes(source, n, alphabet_bits);
  const ExactBuffer<std::uint8_t> input{std::span<const std::uint8_t>(data)};

  // Selector bits 3..6: table log 0..15 (0: default); bit 7: a capacity cut
  // to a fraction of the bound. Table selector bits 3..7: largest symbol.
  const std::uint32_t table_log = (selector >> 3) & 15;
  const bool cut_capacity = (selector & 0x80) != 0;
  const std::uint32_t max_symbol_value = (table_selector >> 3) == 0 ? 0 : (table_selector >> 3) * 8 + 7;
  const bool defaults = table_log == 0 && max_symbol_value == 0;
  const std::uint64_t bound = tans_compress_bound(n);
  const std::uint64_t capacity = cut_capacity ? bound * (table_selector & 7) / 8 : bound;

  ExactBuffer<std::uint8_t> payload_area(capacity);
  const SizeResult size = defaults ? tans_compress(payload_area.data(), capacity, input.data(), n)
                                   : tans_compress_with_params(payload_area.data(), capacity, input.data(), n,
                                                               max_symbol_value, table_log);
  if (tans_is_error(size)) {
    // With the bound as capacity the one-call compressor has no reason to fail.
    FUZZ_CHECK(!(defaults && !cut_capacity));
    return;
  }
  if (size == kResultIncompressible) return;
  if (size == kResultAllEqual) {
    FUZZ_CHECK(n >= 2);
    FUZZ_CHECK(std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; }));
    return;
  }
  FUZZ_CHECK(size <= capacity);
  FUZZ_CHECK(size < n - 1);
  const ExactBuffer<std::uint8_t> payload{std::span<const std::uint8_t>(payload_area.data(), size)};
  const std::uint32_t max_table_log = kTansMinTableLog + (table_selector & 7);

  ExactBuffer<std::uint8_t> out(n);
  FUZZ_CHECK(decode_checked(out, payload, kTansMaxTableLog) == n);
  FUZZ_CHECK(std::memcmp(out.data(), input.data(), n) == 0);

  // Room to spare: the same n bytes, nothing written after them.
  ExactBuffer<std::uint8_t> roomy(n + kSpareBytes);
  roomy.fill(kSentinel);
  FUZZ_CHECK(decode_checked(roomy, payload, max_table_log) == n);
  FUZZ_CHECK(std::memcmp(roomy.data(), input.data(), n) == 0);
  for (std::size_t i = n; i < roomy.size(); ++i) FUZZ_CHECK(roomy[i] == kSentinel);

  // One byte short: the stream cannot end inside the output.
  ExactBuffer<std::uint8_t> tight(n - 1);
  FUZZ_CHECK(tans_is_error(decode_checked(tight, payload, kTansMaxTableLog)));

  ExactBuffer<std::uint8_t> damaged{payload.span()};
  const fuzz_support::Corruption c = fuzz_support::choose_corruption(corruption_seed, flip_seed, size);
  damaged[c.position] ^= c.flip;
  decode_checked(out, damaged, max_table_log);
}

}  // namespace

KEVRO_FUZZ_TARGET(tans_decompress) {
  fuzz_support::InputReader reader(data, size);
  const std::uint8_t selector = reader.take_u8();
  const std::uint8_t table_selector = reader.take_u8();
  const auto n = static_cast<std::uint32_t>(reader.take_size(kLargeSizeStep));
  const std::uint32_t corruption_seed = reader.take_u16();
  const std::uint8_t flip_seed = reader.take_u8();
  const std::span<const std::uint8_t> rest = reader.rest();

  const ExactBuffer<std::uint8_t> src{rest};
  ExactBuffer<std::uint8_t> out(n);
  decode_checked(out, src, kTansMinTableLog + (table_selector & 7));

  if (!rest.empty() && n >= 2) round_trip(rest, n, selector, table_selector, corruption_seed, flip_seed);
  return 0;
}
