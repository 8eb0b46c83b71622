// Fuzz target of tans16_compress, the tANS compressor for 16-bit symbols.
//
// Input: call (u8), shape (u8), spike value (u16), symbol delta (u8), n in
// symbols (a size up to 65536, see InputReader::take_size), capacity choice
// (u16, see fuzz_support::cut_capacity), then the source: little-endian u16
// values, cycled to n symbols.
//   1. The n symbols are compressed with room for any payload. What the
//      input alone decides must come back exactly: n below 2, a refused
//      largest symbol or table log, a symbol above the largest passed, all
//      symbols equal (nothing written). Any other result is the one the
//      compressor's parts give in turn (normalisation at the chosen table
//      log, description, table, one-state coding), so kResultIncompressible
//      only when coding really does not pay. A payload, smaller than the
//      input's 2 * (n - 1) bytes, describes exactly the symbols present and
//      decodes to the n symbols with capacity n and with room to spare
//      (nothing written past n).
//   2. A call asking for table log 13 on an input that codes: the compressor
//      stops at 12, so the symbols are coded at 13 through the table builders
//      and decoded back with capacity n. Normalisation stops at 12 as well,
//      so the counts are the log-12 ones with each positive count doubled,
//      each one-cell symbol (-1) kept at one cell, so that its codes take 13
//      bits from any state, and the cells this leaves over given to the
//      largest count.
//   3. The same call with the capacity chosen: again the parts' result, and
//      the first payload, byte for byte, exactly when its stream fits (else
//      kResultIncompressible, or kErrorOutputTooSmall when even the largest
//      description might not fit).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/tans.h"
#include "coding/tans16.h"
#include "tests/fuzz/compress_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

// Sizes up to 65536.
constexpr std::uint32_t kLargeSizeStep = 4;
constexpr std::uint8_t kSentinel = 0xA5;
constexpr std::uint16_t kSymbolSentinel = 0xA5A5;
constexpr std::size_t kSpareSymbols = 8;
constexpr std::uint32_t kSymbolEntries = kTans16MaxSymbolValue + 1;
// Room for the largest description (1025 symbols at table log 12) and for
// the stream of any payload the compressor may return.
constexpr std::uint64_t kDescriptionRoom = 2048;
// Room past 2 bytes a symbol for a table-log-13 stream: the final state, the
// end mark and the writer's 8-byte stores.
constexpr std::uint64_t kStreamSlack = 16;
constexpr std::int16_t kOneCell = -1;
// Alphabet sizes: tiny, byte-like, the largest, and one beyond it.
constexpr std::array<std::uint32_t, 8> kAlphabets = {2, 3, 17, 256, 257, 600, kSymbolEntries, kSymbolEntries + 6};

struct Call {
  std::uint32_t max_symbol_value;  // as passed: 0 means 1024
  std::uint32_t table_log;         // as passed: 0 means 12
};

// What one call left: its result and its whole destination.
struct Outcome {
  SizeResult result;
  std::vector<std::uint8_t> area;
};

Outcome run(const Call& call, const ExactBuffer<std::uint16_t>& input, std::uint64_t capacity) {
  ExactBuffer<std::uint8_t> area(capacity);
  area.fill(kSentinel);
  const SizeResult result =
      tans16_compress(area.data(), capacity, input.data(), input.size(), call.max_symbol_value, call.table_log);
  return Outcome{result, std::vector<std::uint8_t>(area.data(), area.data() + capacity)};
}

// What the input and the parameters decide before any capacity matters.
struct Facts {
  std::optional<SizeResult> fixed;  // the result, when no coding is tried
  std::vector<std::uint32_t> histogram = std::vector<std::uint32_t>(kSymbolEntries);
  std::uint32_t top = 0;  // largest symbol present
  std::uint32_t log = 0;  // table log of any payload
  std::uint64_t description_bound = 0;
};

Facts work_out(const Call& call, std::span<const std::uint16_t> input) {
  Facts facts;
  for (const std::uint16_t v : input) facts.top = std::max<std::uint32_t>(facts.top, v);
  const std::uint64_t n = input.size();
  const std::uint32_t max_symbol = call.max_symbol_value == 0 ? kTans16MaxSymbolValue : call.max_symbol_value;
  const std::uint32_t log = call.table_log == 0 ? kTans16DefaultTableLog : call.table_log;
  if (n < 2) {
    facts.fixed = n;
  } else if (max_symbol > kTans16MaxSymbolValue) {
    facts.fixed = entropy_error_result(kErrorMaxSymbolTooLarge);
  } else if (log > kTans16MaxTableLog) {
    facts.fixed = entropy_error_result(kErrorTableTooLarge);
  } else if (facts.top > max_symbol) {
    facts.fixed = entropy_error_result(kErrorMaxSymbolTooSmall);
  } else if (fuzz_support::all_equal(input)) {
    facts.fixed = kResultAllEqual;
  }
  if (facts.fixed) return facts;
  for (const std::uint16_t v : input) facts.histogram[v] += 1;
  facts.log = tans_choose_table_log(log, n, facts.top);
  facts.description_bound = tans_table_description_bound(facts.top, facts.log);
  return facts;
}

// The result the compressor's parts give in turn for a call that codes.
Outcome compose(const ExactBuffer<std::uint16_t>& input, const Facts& facts, std::uint64_t capacity) {
  Outcome outcome{0, std::vector<std::uint8_t>(capacity, kSentinel)};
  const std::uint64_t n = input.size();
  std::vector<std::int16_t> counts(kSymbolEntries);
  outcome.result = tans_normalize_counts(counts.data(), facts.log, facts.histogram.data(), n, facts.top);
  if (tans_is_error(outcome.result)) return outcome;
  outcome.result = tans_write_table_description(outcome.area.data(), capacity, counts.data(), facts.top, facts.log);
  if (tans_is_error(outcome.result)) return outcome;
  const std::uint64_t description = outcome.result;
  std::vector<std::uint32_t> table(tans_encoding_table_words(facts.log, facts.top));
  FUZZ_CHECK(tans16_build_encoding_table(table.data(), counts.data(), facts.top, facts.log) == 0);
  const SizeResult stream = tans16_encode_with_table(outcome.area.data() + description, capacity - description,
                                                     input.data(), n, table.data());
  const std::uint64_t total = description + stream;
  outcome.result = stream != 0 && total < 2 * (n - 1) ? total : kResultIncompressible;
  return outcome;
}

// Checks a payload against the input it came from.
// OUT: the size of its table description
std::uint64_t check_payload(std::span<const std::uint8_t> payload, const ExactBuffer<std::uint16_t>& input,
                            const Facts& facts) {
  const std::uint64_t n = input.size();
  const ExactBuffer<std::uint8_t> src{payload};
  const std::uint64_t description = fuzz_support::check_tans_description(
      payload, facts.log, std::span<const std::uint32_t>(facts.histogram.data(), facts.top + 1), kTans16MaxSymbolValue);

  ExactBuffer<std::uint16_t> out(n);
  FUZZ_CHECK(tans16_decompress(out.data(), n, src.data(), src.size()) == n);
  FUZZ_CHECK(std::memcmp(out.data(), input.data(), 2 * n) == 0);
  ExactBuffer<std::uint16_t> roomy(n + kSpareSymbols);
  roomy.fill(kSymbolSentinel);
  FUZZ_CHECK(tans16_decompress(roomy.data(), roomy.size(), src.data(), src.size()) == n);
  FUZZ_CHECK(std::memcmp(roomy.data(), input.data(), 2 * n) == 0);
  for (std::size_t i = n; i < roomy.size(); ++i) FUZZ_CHECK(roomy[i] == kSymbolSentinel);
  return description;
}

// Every promise one result makes, for a call with `capacity`.
// OUT: the size of the payload's description; 0 when it is no payload
std::uint64_t check_outcome(const Outcome& outcome, std::uint64_t capacity, const ExactBuffer<std::uint16_t>& input,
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
  FUZZ_CHECK(result >= 2 && result <= capacity && result < 2 * (n - 1));
  return check_payload(std::span<const std::uint8_t>(outcome.area.data(), result), input, facts);
}

// Codes the input at table log 13 through the builders and decodes it back.
void check_table_log_13(const ExactBuffer<std::uint16_t>& input, const Facts& facts) {
  constexpr std::uint32_t kLog = kTans16MaxTableLog;
  const std::uint64_t n = input.size();
  std::vector<std::int16_t> counts(kSymbolEntries);
  FUZZ_CHECK(tans_normalize_counts(counts.data(), kTansMaxTableLog, facts.histogram.data(), n, facts.top) ==
             kTansMaxTableLog);
  std::int32_t cells = 0;
  std::uint32_t largest = 0;
  for (std::uint32_t s = 0; s <= facts.top; ++s) {
    if (counts[s] > 0) counts[s] = static_cast<std::int16_t>(2 * counts[s]);
    cells += counts[s] == kOneCell ? 1 : counts[s];
    if (counts[s] > counts[largest]) largest = s;
  }
  counts[largest] = static_cast<std::int16_t>(counts[largest] + (std::int32_t{1} << kLog) - cells);

  std::vector<std::uint32_t> encoding(tans_encoding_table_words(kLog, facts.top));
  FUZZ_CHECK(tans16_build_encoding_table(encoding.data(), counts.data(), facts.top, kLog) == 0);
  ExactBuffer<std::uint8_t> area(2 * n + kStreamSlack);
  const SizeResult stream = tans16_encode_with_table(area.data(), area.size(), input.data(), n, encoding.data());
  FUZZ_CHECK(stream != 0 && stream <= area.size());

  std::vector<std::uint32_t> decoding(tans_decoding_table_words(kLog));
  FUZZ_CHECK(tans16_build_decoding_table(decoding.data(), counts.data(), facts.top, kLog) == 0);
  const ExactBuffer<std::uint8_t> src{std::span<const std::uint8_t>(area.data(), stream)};
  ExactBuffer<std::uint16_t> out(n);
  FUZZ_CHECK(tans16_decode_with_table(out.data(), n, src.data(), src.size(), decoding.data()) == n);
  FUZZ_CHECK(std::memcmp(out.data(), input.data(), 2 * n) == 0);
}

// Symbols from the source's u16 values: reduced modulo the alphabet, or
// skewed (the count of trailing one bits, so that each value is about
// twice as rare as the one before), then the last `spikes` set to one value.
std::vector<std::uint16_t> make_symbols(std::span<const std::uint8_t> source, std::uint64_t n, std::uint8_t shape,
                                        std::uint16_t spike_value) {
  const std::uint32_t alphabet = kAlphabets[shape & 7];
  const bool skewed = (shape & 8) != 0;
  const std::uint64_t spikes = std::min<std::uint64_t>(shape >> 4, n);
  const std::size_t values = source.size() / 2;
  std::vector<std::uint16_t> symbols(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint16_t v = entropy_load_le16(source.data() + 2 * (i % values));
    symbols[i] = static_cast<std::uint16_t>(skewed ? std::countr_one(v) : v % alphabet);
  }
  for (std::uint64_t i = n - spikes; i < n; ++i) symbols[i] = static_cast<std::uint16_t>(spike_value % alphabet);
  return symbols;
}

Call read_call(std::uint8_t selector, std::uint8_t delta, std::uint32_t top) {
  // Bits 0-3: table log 0..15; bits 4-5: largest symbol passed (0, the
  // largest present, above it up to 1025, which is refused, or below it).
  return Call{fuzz_support::largest_symbol_passed((selector >> 4) & 3, top, delta, kTans16MaxSymbolValue + 1),
              selector & 15u};
}

}  // namespace

KEVRO_FUZZ_TARGET(tans16_compress) {
  fuzz_support::InputReader reader(data, size);
  const std::uint8_t selector = reader.take_u8();
  const std::uint8_t shape = reader.take_u8();
  const std::uint16_t spike_value = reader.take_u16();
  const std::uint8_t delta = reader.take_u8();
  const std::uint64_t n = reader.take_size(kLargeSizeStep);
  const std::uint16_t capacity_seed = reader.take_u16();
  const std::span<const std::uint8_t> source = reader.rest();
  if (source.size() < 2) return 0;

  const std::vector<std::uint16_t> symbols = make_symbols(source, n, shape, spike_value);
  const ExactBuffer<std::uint16_t> input{std::span<const std::uint16_t>(symbols)};
  std::uint32_t top = 0;
  for (const std::uint16_t v : symbols) top = std::max<std::uint32_t>(top, v);
  const Call call = read_call(selector, delta, top);
  const Facts facts = work_out(call, symbols);

  const std::uint64_t room = 2 * n + kDescriptionRoom;
  const Outcome full = run(call, input, room);
  const std::uint64_t description = check_outcome(full, room, input, facts);
  const bool payload = description != 0;
  if (call.table_log == kTans16MaxTableLog && !facts.fixed) check_table_log_13(input, facts);

  const std::optional<std::uint64_t> capacity =
      fuzz_support::cut_capacity(capacity_seed, room, payload ? full.result : 0);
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
