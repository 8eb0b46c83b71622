// Fuzz target of the tANS compressor for bytes: tans_compress and its forms
// with parameters and with a caller workspace, at every table log.
//
// Input: call (u8), shape (u8, see fuzz_support::byte_shape), spike value
// (u8), symbol delta (u8), n (a size up to 65536, see
// InputReader::take_size), capacity choice (u16, see
// fuzz_support::cut_capacity), then the source bytes of the input.
//   1. The n input bytes are compressed with the bound as capacity. What
//      the input alone decides must come back exactly: a refused table log
//      or workspace, a byte above the largest symbol passed, all bytes equal
//      (and nothing written), inputs too small or too flat to pay. Any other
//      result is the one the compressor's parts give in turn (normalisation
//      at the chosen table log, description, table, two-state coding), so
//      kResultIncompressible only when coding really does not pay. A
//      payload describes exactly the symbols present and decodes through
//      both decompression entries to the input; more room than the bound
//      changes nothing.
//   2. The same call with the capacity chosen: again the parts' result, and
//      the bound's payload, byte for byte, exactly when its stream fits
//      (else kResultIncompressible, or kErrorOutputTooSmall when even the
//      largest description might not fit).
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/tans.h"
#include "tests/fuzz/compress_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

// Sizes up to 65536.
constexpr std::uint32_t kLargeSizeStep = 4;
constexpr std::uint8_t kSentinel = 0xA5;
// Beyond the bound, room that must not change a result.
constexpr std::uint64_t kExtraRoom = 4096;

enum class Entry { kDefault, kParams, kWorkspace, kWorkspaceShort };

struct Call {
  Entry entry;
  std::uint32_t max_symbol_value;  // as passed: 0 means 255
  std::uint32_t table_log;         // as passed: 0 means 11
};

std::uint32_t effective_max_symbol(const Call& call) {
  return call.max_symbol_value == 0 ? kTansMaxSymbolValue : call.max_symbol_value;
}

std::uint32_t effective_table_log(const Call& call) {
  return call.table_log == 0 ? kTansDefaultTableLog : call.table_log;
}

// The workspace the compressor asks for: its encoding table, then 1024 words
// (a quarter of the table above log 12) for the count and the spread.
std::uint64_t workspace_bytes(const Call& call) {
  const std::uint32_t log = effective_table_log(call);
  const std::uint64_t rest = log >= 13 ? std::uint64_t{1} << (log - 2) : 1024;
  return 4 * ((std::uint64_t{1} << (log - 1)) + 2 * std::uint64_t{effective_max_symbol(call)} + 3 + rest);
}

// What one call left: its result and its whole destination.
struct Outcome {
  SizeResult result;
  std::vector<std::uint8_t> area;
};

Outcome run(const Call& call, const ExactBuffer<std::uint8_t>& input, std::uint64_t capacity) {
  ExactBuffer<std::uint8_t> area(capacity);
  area.fill(kSentinel);
  const std::uint64_t n = input.size();
  SizeResult result = 0;
  switch (call.entry) {
    case Entry::kDefault:
      result = tans_compress(area.data(), capacity, input.data(), n);
      break;
    case Entry::kParams:
      result = tans_compress_with_params(area.data(), capacity, input.data(), n, call.max_symbol_value,
                                         call.table_log);
      break;
    default: {
      const std::uint64_t size = workspace_bytes(call) - (call.entry == Entry::kWorkspaceShort ? 1 : 0);
      ExactBuffer<std::uint32_t> workspace((size + 3) / 4);
      result = tans_compress_with_workspace(area.data(), capacity, input.data(), n, call.max_symbol_value,
                                            call.table_log, workspace.data(), size);
      break;
    }
  }
  return Outcome{result, std::vector<std::uint8_t>(area.data(), area.data() + capacity)};
}

// What the input and the parameters decide before any capacity matters.
struct Facts {
  std::optional<SizeResult> fixed;  // the result, when no coding is tried
  std::array<std::uint32_t, kTansMaxSymbolValue + 1> histogram{};
  std::uint32_t top = 0;   // largest byte present
  std::uint32_t log = 0;   // table log of any payload
  std::uint64_t description_bound = 0;
};

Facts work_out(const Call& call, std::span<const std::uint8_t> input) {
  Facts facts;
  for (const std::uint8_t b : input) facts.histogram[b] += 1;
  std::uint32_t largest = 0;
  for (std::uint32_t s = 0; s <= kTansMaxSymbolValue; ++s) {
    if (facts.histogram[s] != 0) facts.top = s;
    largest = std::max(largest, facts.histogram[s]);
  }
  const std::uint64_t n = input.size();
  if ((call.entry == Entry::kParams && call.table_log > kTansMaxTableLog) ||
      call.entry == Entry::kWorkspaceShort) {
    facts.fixed = entropy_error_result(kErrorTableTooLarge);
  } else if (n < 2) {
    facts.fixed = kResultIncompressible;
  } else if (facts.top > effective_max_symbol(call)) {
    facts.fixed = entropy_error_result(kErrorMaxSymbolTooSmall);
  } else if (largest == n) {
    facts.fixed = kResultAllEqual;
  } else if (largest == 1 || largest < (n >> 7)) {
    facts.fixed = kResultIncompressible;
  }
  facts.log = tans_choose_table_log(effective_table_log(call), n, facts.top);
  facts.description_bound = tans_table_description_bound(facts.top, facts.log);
  return facts;
}

// The result the compressor's parts give in turn for a call that codes.
Outcome compose(const ExactBuffer<std::uint8_t>& input, const Facts& facts, std::uint64_t capacity) {
  Outcome outcome{0, std::vector<std::uint8_t>(capacity, kSentinel)};
  const std::uint64_t n = input.size();
  std::array<std::int16_t, kTansMaxSymbolValue + 1> counts{};
  outcome.result = tans_normalize_counts(counts.data(), facts.log, facts.histogram.data(), n, facts.top);
  if (tans_is_error(outcome.result)) return outcome;
  outcome.result = tans_write_table_description(outcome.area.data(), capacity, counts.data(), facts.top, facts.log);
  if (tans_is_error(outcome.result)) return outcome;
  const std::uint64_t description = outcome.result;
  std::vector<std::uint32_t> table(tans_encoding_table_words(facts.log, facts.top));
  FUZZ_CHECK(tans_build_encoding_table(table.data(), counts.data(), facts.top, facts.log) == 0);
  const SizeResult stream = tans_encode_with_table(outcome.area.data() + description, capacity - description,
                                                   input.data(), n, table.data());
  const std::uint64_t total = description + stream;
  outcome.result = stream != 0 && total < n - 1 ? total : kResultIncompressible;
  return outcome;
}

// Checks a payload against the input it came from.
// OUT: the size of its table description
std::uint64_t check_payload(std::span<const std::uint8_t> payload, const ExactBuffer<std::uint8_t>& input,
                            const Facts& facts) {
  const std::uint64_t n = input.size();
  const ExactBuffer<std::uint8_t> src{payload};
  const std::uint64_t description = fuzz_support::check_tans_description(
      payload, facts.log, std::span<const std::uint32_t>(facts.histogram.data(), facts.top + 1), kTansMaxSymbolValue);

  ExactBuffer<std::uint8_t> out(n);
  FUZZ_CHECK(tans_decompress(out.data(), n, src.data(), src.size()) == n);
  FUZZ_CHECK(std::memcmp(out.data(), input.data(), n) == 0);
  // A table space of exactly the description's table log.
  ExactBuffer<std::uint32_t> table(tans_decoding_table_words(facts.log));
  ExactBuffer<std::uint8_t> again(n);
  FUZZ_CHECK(tans_decompress_with_workspace(again.data(), n, src.data(), src.size(), table.data(), facts.log) == n);
  FUZZ_CHECK(std::memcmp(again.data(), input.data(), n) == 0);
  return description;
}

// Every promise one result makes, for a call with `capacity`.
// OUT: the size of the payload's description; 0 when it is no payload
std::uint64_t check_outcome(const Outcome& outcome, std::uint64_t capacity, const ExactBuffer<std::uint8_t>& input,
                            const Facts& facts) {
  const SizeResult result = outcome.result;
  if (facts.fixed) {
    fuzz_support::check_fixed_result(result, *facts.fixed, outcome.area, kSentinel);
    return 0;
  }
  const Outcome parts = compose(input, facts, capacity);
  if (!fuzz_support::check_against_parts(result, outcome.area, parts.result, parts.area, capacity,
                                         facts.description_bound)) {
    return 0;
  }
  const std::uint64_t n = input.size();
  FUZZ_CHECK(result >= 2 && result <= capacity && result < n - 1 && result <= tans_compress_bound(n));
  return check_payload(std::span<const std::uint8_t>(outcome.area.data(), result), input, facts);
}

Call read_call(std::uint8_t selector, std::uint8_t delta, std::uint32_t top) {
  // Bits 0-3: table log 0..15; bits 4-5: entry; bits 6-7: largest symbol
  // passed (0, the largest present, above it, below it).
  Call call{static_cast<Entry>((selector >> 4) & 3),
            fuzz_support::largest_symbol_passed(selector >> 6, top, delta, kTansMaxSymbolValue), selector & 15u};
  if (call.entry == Entry::kDefault) call = Call{Entry::kDefault, kTansMaxSymbolValue, kTansDefaultTableLog};
  return call;
}

}  // namespace

KEVRO_FUZZ_TARGET(tans_compress) {
  fuzz_support::InputReader reader(data, size);
  const std::uint8_t selector = reader.take_u8();
  const std::uint8_t shape = reader.take_u8();
  const std::uint8_t spike_value = reader.take_u8();
  const std::uint8_t delta = reader.take_u8();
  const std::uint64_t n = reader.take_size(kLargeSizeStep);
  const std::uint16_t capacity_seed = reader.take_u16();
  const std::span<const std::uint8_t> source = reader.rest();
  if (source.empty()) return 0;

  const std::vector<std::uint8_t> bytes =
      fuzz_support::shape_input(source, n, fuzz_support::byte_shape(shape, spike_value), n == 0 ? 1 : n);
  const ExactBuffer<std::uint8_t> input{std::span<const std::uint8_t>(bytes)};
  std::uint32_t top = 0;
  for (const std::uint8_t b : bytes) top = std::max<std::uint32_t>(top, b);
  const Call call = read_call(selector, delta, top);
  const Facts facts = work_out(call, bytes);

  const std::uint64_t bound = tans_compress_bound(n);
  const Outcome full = run(call, input, bound);
  const std::uint64_t description = check_outcome(full, bound, input, facts);
  const bool payload = description != 0;
  // The bound leaves no room to want: more gives the same result.
  if (!facts.fixed && !payload) FUZZ_CHECK(run(call, input, bound + kExtraRoom).result == full.result);

  const std::optional<std::uint64_t> capacity =
      fuzz_support::cut_capacity(capacity_seed, bound, payload ? full.result : 0);
  if (!capacity) return 0;
  const Outcome cut = run(call, input, *capacity);
  check_outcome(cut, *capacity, input, facts);
  if (facts.fixed) return 0;
  // The description is written whole or not at all, and the stream fits or
  // gives no payload.
  const std::span<const std::uint8_t> first(full.area.data(), payload ? full.result : 0);
  fuzz_support::check_cut_payload(first, description, *capacity, cut.result, cut.area);
  return 0;
}
