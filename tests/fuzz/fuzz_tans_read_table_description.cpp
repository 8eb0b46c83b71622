// Fuzz target of tans_read_table_description.
//
// Input: largest symbol accepted (u16, taken modulo 1025), table log and
// histogram scale (u8), description capacity (u8), corruption position
// (u16) and xor value (u8), then the payload.
//   1. The payload read as a table description into exactly max + 1 counts:
//      on success the counts are a valid distribution for the stated table
//      log (none below -1, summing to 2^table_log with -1 counted as 1), the
//      last listed symbol has a count and lies within the accepted range, the
//      entries after it are 0 and no more bytes were taken than given. A
//      description of table log 5..12 is written back and read again: the
//      same counts.
//   2. Round trip: the payload bytes are a histogram of up to 1025 symbols;
//      its normalised counts are checked, written (with room to spare, or
//      with the capacity the input asks for) and read back exactly. Then one
//      byte of the description is corrupted and read again with the checks
//      of 1.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/tans.h"
#include "coding/tans16.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

constexpr std::int16_t kUnwritten = 0x7777;

struct Description {
  SizeResult consumed;
  std::uint32_t max_symbol_value = 0;
  std::uint32_t table_log = 0;
  std::vector<std::int16_t> counts;  // max_symbol_value + 1 on success
};

void check_distribution(const std::int16_t* counts, std::uint32_t max_symbol_value, std::uint32_t table_log) {
  std::uint64_t total = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    FUZZ_CHECK(counts[s] >= -1);
    total += counts[s] == -1 ? 1 : static_cast<std::uint64_t>(counts[s]);
  }
  FUZZ_CHECK(total == std::uint64_t{1} << table_log);
}

Description read_checked(std::span<const std::uint8_t> bytes, std::uint32_t max_symbol_value_in) {
  const ExactBuffer<std::uint8_t> src{bytes};
  ExactBuffer<std::int16_t> counts(max_symbol_value_in + 1);
  counts.fill(kUnwritten);
  Description d;
  d.max_symbol_value = max_symbol_value_in;
  d.table_log = 0;
  d.consumed = tans_read_table_description(counts.data(), &d.max_symbol_value, &d.table_log, src.data(), src.size());
  if (tans_is_error(d.consumed)) return d;

  FUZZ_CHECK(d.consumed >= 1 && d.consumed <= src.size());
  FUZZ_CHECK(d.table_log >= kTansMinTableLog && d.table_log <= kTansAbsoluteMaxTableLog);
  FUZZ_CHECK(d.max_symbol_value <= max_symbol_value_in);
  FUZZ_CHECK(counts[d.max_symbol_value] != 0);
  check_distribution(counts.data(), d.max_symbol_value, d.table_log);
  // Every accepted entry is written: the unlisted ones are 0.
  for (std::uint32_t s = d.max_symbol_value + 1; s <= max_symbol_value_in; ++s) FUZZ_CHECK(counts[s] == 0);
  d.counts.assign(counts.data(), counts.data() + d.max_symbol_value + 1);
  return d;
}

// Writes counts[0..max_symbol_value] with table_log into exactly `capacity`
// bytes. OUT: the writer's result; bytes holds the description on success
SizeResult write_description(std::vector<std::uint8_t>& bytes, const std::vector<std::int16_t>& counts,
                             std::uint32_t max_symbol_value, std::uint32_t table_log, std::uint64_t capacity) {
  ExactBuffer<std::uint8_t> area(capacity);
  const SizeResult written = tans_write_table_description(area.data(), capacity, counts.data(), max_symbol_value,
                                                          table_log);
  if (tans_is_error(written)) return written;
  FUZZ_CHECK(written >= 1 && written <= capacity);
  FUZZ_CHECK(written <= tans_table_description_bound(max_symbol_value, table_log));
  bytes.assign(area.data(), area.data() + written);
  return written;
}

// Writing a read description and reading it back changes nothing.
void check_rewrite(const Description& d) {
  if (tans_is_error(d.consumed) || d.table_log > kTansMaxTableLog) return;
  std::vector<std::uint8_t> bytes;
  const std::uint64_t bound = tans_table_description_bound(d.max_symbol_value, d.table_log);
  FUZZ_CHECK(!tans_is_error(write_description(bytes, d.counts, d.max_symbol_value, d.table_log, bound)));
  // The reader also takes forms the writer never makes (a zero run that
  // ends in a count field of 0), so only the counts must come back, not the
  // bytes.
  const Description again = read_checked(bytes, d.max_symbol_value);
  FUZZ_CHECK(again.consumed == bytes.size());
  FUZZ_CHECK(again.table_log == d.table_log && again.max_symbol_value == d.max_symbol_value);
  FUZZ_CHECK(again.counts == d.counts);
}

void round_trip(std::span<const std::uint8_t> source, std::uint8_t log_selector, std::uint8_t capacity_selector,
                std::uint32_t corruption_seed, std::uint8_t flip_seed) {
  // Log selector bits 0..3: table log 0..15 (0: default 11); bits 4..7:
  // histogram scale 2^0..2^13 (the total stays below 2^32).
  const std::uint32_t table_log_in = log_selector & 15;
  const std::uint32_t scale = std::min<std::uint32_t>(log_selector >> 4, 13);
  const std::uint32_t max_symbol_value =
      static_cast<std::uint32_t>(std::min<std::size_t>(source.size(), kTans16MaxSymbolValue + 1)) - 1;
  std::vector<std::uint32_t> histogram(max_symbol_value + 1);
  std::uint64_t total = 0;
  std::uint32_t present = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    histogram[s] = std::uint32_t{source[s]} << scale;
    total += histogram[s];
    if (histogram[s] != 0) ++present;
  }
  // One symbol (or none) is handled by callers before normalising.
  if (present < 2) return;

  std::vector<std::int16_t> counts(max_symbol_value + 1, kUnwritten);
  const SizeResult normalized =
      tans_normalize_counts(counts.data(), table_log_in, histogram.data(), total, max_symbol_value);
  if (tans_is_error(normalized)) {
    // Only a table log outside 5..12, or below what the histogram needs.
    const std::uint32_t t = table_log_in == 0 ? kTansDefaultTableLog : table_log_in;
    FUZZ_CHECK(t < kTansMinTableLog || t > kTansMaxTableLog ||
               t < std::min(highest_bit(static_cast<std::uint32_t>(total)) + 1, highest_bit(max_symbol_value) + 2));
    return;
  }
  FUZZ_CHECK(normalized != 0);  // two symbols present: none holds the whole total
  const std::uint32_t table_log = static_cast<std::uint32_t>(normalized);
  check_distribution(counts.data(), max_symbol_value, table_log);
  std::uint32_t last = 0;
  for (std::uint32_t s = 0; s <= max_symbol_value; ++s) {
    FUZZ_CHECK((counts[s] != 0) == (histogram[s] != 0));  // every present symbol keeps a cell
    if (counts[s] != 0) last = s;
  }

  const std::uint64_t bound = tans_table_description_bound(max_symbol_value, table_log);
  const std::uint64_t capacity = capacity_selector == 0 ? bound : capacity_selector;
  std::vector<std::uint8_t> bytes;
  const SizeResult written = write_description(bytes, counts, max_symbol_value, table_log, capacity);
  if (tans_is_error(written)) {
    FUZZ_CHECK(entropy_error_code(written) == kErrorOutputTooSmall && capacity < bound);
    return;
  }
  const Description back = read_checked(bytes, max_symbol_value);
  FUZZ_CHECK(back.consumed == written);
  FUZZ_CHECK(back.table_log == table_log);
  FUZZ_CHECK(back.max_symbol_value == last);
  FUZZ_CHECK(std::equal(back.counts.begin(), back.counts.end(), counts.begin()));

  const fuzz_support::Corruption c = fuzz_support::choose_corruption(corruption_seed, flip_seed, bytes.size());
  bytes[c.position] ^= c.flip;
  check_rewrite(read_checked(bytes, max_symbol_value));
}

}  // namespace

KEVRO_FUZZ_TARGET(tans_read_table_description) {
  fuzz_support::InputReader reader(data, size);
  const std::uint32_t max_symbol_value = reader.take_u16() % (kTans16MaxSymbolValue + 1);
  const std::uint8_t log_selector = reader.take_u8();
  const std::uint8_t capacity_selector = reader.take_u8();
  const std::uint32_t corruption_seed = reader.take_u16();
  const std::uint8_t flip_seed = reader.take_u8();
  const std::span<const std::uint8_t> rest = reader.rest();

  check_rewrite(read_checked(rest, max_symbol_value));
  if (!rest.empty()) round_trip(rest, log_selector, capacity_selector, corruption_seed, flip_seed);
  return 0;
}
