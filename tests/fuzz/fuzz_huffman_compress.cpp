// Fuzz target of the Huffman compressor: one and four bit streams, every
// length limit, and the reuse of a caller's table from an earlier call.
//
// Input: call (u8), options (u8), shape (u8, see fuzz_support::byte_shape),
// spike value (u8), symbol delta (u8), n (a size up to 131072, see
// InputReader::take_size), size of an earlier block (a size up to 16384),
// capacity choice (u16, see fuzz_support::cut_capacity), then the source
// bytes of both blocks.
//   1. Reuse: with a caller's table of state kReuseNone the table holds
//      nothing usable; for kReuseVerify and kReuseTrusted an earlier block
//      is compressed first and hands over its table and its description
//      (trusted only when that table has a code for every byte value of
//      the input).
//   2. The n input bytes are compressed with the bound as capacity. What
//      the input alone decides must come back exactly, the reuse state and
//      table untouched: a refused table log, a byte above the largest symbol
//      passed, all bytes equal (dst[0] that byte, nothing else written),
//      input too flat to pay. Any other result, with the state and table it
//      leaves, is the one the compressor's parts give in turn (code
//      lengths, weight description, the choice between the caller's table
//      and a new one, the stream encoders), so kResultIncompressible only
//      when coding really does not pay. Errors only from the description
//      (more than 128 weights to list, a limit of 12, no room). A payload
//      is shorter than n - 1; with a new table it opens with that table's
//      description (codes for exactly the bytes present, none longer than
//      the limit), and the caller's table becomes it; with the caller's
//      table it has no description and the state and table stay. Either
//      decodes through single- and double-symbol tables, with and without
//      the BMI2 bodies, and through the one-call decoders, to the input.
//      kResultIncompressible must hold with more room as well.
//   3. The same call with the capacity chosen: again the parts' result, and
//      where the description cannot differ from the first call's, the first
//      payload, byte for byte, exactly when all its streams still fit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/huffman.h"
#include "coding/huffman_decode.h"
#include "coding/tans.h"
#include "tests/fuzz/compress_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz_support::ExactBuffer;

// Sizes up to kHuffmanMaxInputBytes, the largest input of one compression.
constexpr std::uint32_t kLargeSizeStep = 8;
constexpr std::uint32_t kEarlierSizeStep = 1;
constexpr std::uint8_t kSentinel = 0xA5;
// Beyond the bound, room that must not change a result.
constexpr std::uint64_t kExtraRoom = 4096;
// A new description pays only for input longer than it plus this many bytes.
constexpr std::uint64_t kMinStreamBytes = 12;
// Input whose largest count is at most n / 128 + 4 is too flat to pay.
constexpr std::uint64_t kFlatDivisor = 128;
constexpr std::uint64_t kFlatSlack = 4;
// Room the description's tANS attempt needs to be sure of its own capacity.
constexpr std::uint64_t kWeightsTansRoom = 13;
// From this capacity up the description is the one any room gives: its
// tANS form is taken only when shorter than 128 bytes, and then fits.
constexpr std::uint64_t kDescriptionSettledCapacity = 136;

enum class Wrapper { kCompress, kParams, kWorkspace, kReuse };
// What the caller passes for reuse: nothing, a table that holds nothing
// usable, or the table of an earlier block to verify or to trust.
enum class ReuseMode { kAbsent, kNone, kVerify, kTrusted };

struct Call {
  Wrapper wrapper;
  std::uint32_t max_symbol_value;  // as passed: 0 means 255
  std::uint32_t table_log;         // as passed: 0 means 11
  bool four_streams;
  bool prefer_reuse;
  int use_bmi2;
  std::uint32_t double_log_seed;  // picks the double table's max_table_log
};

// The caller's reuse arguments, when it passes them.
struct ReuseArgs {
  bool given = false;
  HuffmanEncodingTable table{};
  HuffmanReuse state = kReuseNone;
};

bool same_table(const HuffmanEncodingTable& a, const HuffmanEncodingTable& b) {
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) {
    if (a[s].code != b[s].code || a[s].nb_bits != b[s].nb_bits) return false;
  }
  return true;
}

// The same code for every byte value: nb_bits equal, and code where there
// is one.
bool same_codes(const HuffmanEncodingTable& a, const HuffmanEncodingTable& b) {
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) {
    if (a[s].nb_bits != b[s].nb_bits || (a[s].nb_bits != 0 && a[s].code != b[s].code)) return false;
  }
  return true;
}

using Histogram = std::array<std::uint32_t, kHuffmanAlphabetSize>;

bool covers(const HuffmanEncodingTable& table, const Histogram& histogram) {
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) {
    if (histogram[s] != 0 && table[s].nb_bits == 0) return false;
  }
  return true;
}

// What one call left: its result, its whole destination and the reuse
// arguments as it left them.
struct Outcome {
  SizeResult result;
  std::vector<std::uint8_t> area;
  ReuseArgs reuse;
};

Outcome run(const Call& call, const ExactBuffer<std::uint8_t>& input, std::uint64_t capacity,
            const ReuseArgs& reuse) {
  ExactBuffer<std::uint8_t> area(capacity);
  area.fill(kSentinel);
  Outcome outcome{0, {}, reuse};
  ExactBuffer<std::uint32_t> workspace(kHuffmanCompressWorkspaceBytes / 4);
  std::uint8_t* dst = area.data();
  const std::uint8_t* src = input.data();
  const std::uint64_t n = input.size();
  const std::uint32_t msv = call.max_symbol_value;
  const std::uint32_t log = call.table_log;
  void* ws = workspace.data();
  const std::uint64_t ws_size = kHuffmanCompressWorkspaceBytes;
  HuffmanEncodingTable* table = reuse.given ? &outcome.reuse.table : nullptr;
  HuffmanReuse* state = reuse.given ? &outcome.reuse.state : nullptr;
  const int prefer = call.prefer_reuse ? 1 : 0;
  switch (call.wrapper) {
    case Wrapper::kCompress:
      outcome.result = huffman_compress(dst, capacity, src, n);
      break;
    case Wrapper::kParams:
      outcome.result = call.four_streams ? huffman_compress_four_streams_with_params(dst, capacity, src, n, msv, log)
                                         : huffman_compress_one_stream_with_params(dst, capacity, src, n, msv, log);
      break;
    case Wrapper::kWorkspace:
      outcome.result =
          call.four_streams
              ? huffman_compress_four_streams_with_workspace(dst, capacity, src, n, msv, log, ws, ws_size)
              : huffman_compress_one_stream_with_workspace(dst, capacity, src, n, msv, log, ws, ws_size);
      break;
    case Wrapper::kReuse:
      outcome.result = call.four_streams
                           ? huffman_compress_four_streams_with_reuse(dst, capacity, src, n, msv, log, ws, ws_size,
                                                                      table, state, prefer, call.use_bmi2)
                           : huffman_compress_one_stream_with_reuse(dst, capacity, src, n, msv, log, ws, ws_size,
                                                                    table, state, prefer, call.use_bmi2);
      break;
  }
  outcome.area.assign(area.data(), area.data() + capacity);
  return outcome;
}

// What the input, the parameters and the reuse arguments decide before any
// capacity matters.
struct Facts {
  std::optional<SizeResult> fixed;  // the result, when no coding is tried
  Histogram histogram{};
  std::uint32_t top = 0;             // largest byte present
  bool trusted = false;              // a trusted table preferred: nothing is counted
  HuffmanReuse checked = kReuseNone; // the state once the table's coverage is checked
  bool reused = false;               // the caller's table preferred, no description
  std::uint32_t limit = 0;           // the length limit chosen
};

Facts work_out(const Call& call, std::span<const std::uint8_t> input, const ReuseArgs& reuse) {
  Facts facts;
  for (const std::uint8_t b : input) facts.histogram[b] += 1;
  std::uint32_t largest = 0;
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) {
    if (facts.histogram[s] != 0) facts.top = s;
    largest = std::max(largest, facts.histogram[s]);
  }
  const std::uint64_t n = input.size();
  const std::uint32_t max_symbol = call.max_symbol_value == 0 ? kHuffmanAlphabetSize - 1 : call.max_symbol_value;
  facts.checked = reuse.state;
  if (call.table_log > kHuffmanMaxTableLog) {
    facts.fixed = entropy_error_result(kErrorTableTooLarge);
  } else if (call.prefer_reuse && reuse.given && reuse.state == kReuseTrusted) {
    facts.trusted = true;
  } else if (facts.top > max_symbol) {
    facts.fixed = entropy_error_result(kErrorMaxSymbolTooSmall);
  } else if (largest == n) {
    facts.fixed = kResultAllEqual;
  } else if (largest <= n / kFlatDivisor + kFlatSlack) {
    facts.fixed = kResultIncompressible;
  } else {
    if (reuse.state == kReuseVerify && !covers(reuse.table, facts.histogram)) facts.checked = kReuseNone;
    facts.reused = call.prefer_reuse && reuse.given && facts.checked != kReuseNone;
    const std::uint32_t log = call.table_log == 0 ? kHuffmanDefaultTableLog : call.table_log;
    facts.limit = entropy_choose_table_log(log, n, facts.top, 1);
  }
  return facts;
}

// Coded bytes of the input under a table, rounded down.
std::uint64_t estimate(const HuffmanEncodingTable& table, const Histogram& histogram) {
  std::uint64_t bits = 0;
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) bits += std::uint64_t{histogram[s]} * table[s].nb_bits;
  return bits / 8;
}

// The result, destination and reuse arguments the compressor's parts give in
// turn, for a call that codes.
Outcome compose(const Call& call, const ExactBuffer<std::uint8_t>& input, const Facts& facts, std::uint64_t capacity,
                const ReuseArgs& reuse) {
  Outcome outcome{0, std::vector<std::uint8_t>(capacity, kSentinel), reuse};
  const std::uint64_t n = input.size();
  auto emit = [&](std::uint64_t start, const HuffmanEncodingTable& table) -> SizeResult {
    std::uint8_t* cursor = outcome.area.data() + start;
    const std::uint64_t room = capacity - start;
    const SizeResult streams = call.four_streams ? huffman_encode_four_streams(cursor, room, input.data(), n, table)
                                                 : huffman_encode_one_stream(cursor, room, input.data(), n, table);
    if (huffman_is_error(streams)) return streams;
    const std::uint64_t total = start + streams;
    // A payload of one byte would read as kResultAllEqual.
    return streams != 0 && total + 1 < n && total >= 2 ? total : kResultIncompressible;
  };
  outcome.reuse.state = facts.checked;
  if (facts.trusted || facts.reused) {
    outcome.result = emit(0, reuse.table);
    return outcome;
  }
  HuffmanEncodingTable fresh{};
  const SizeResult longest = huffman_build_code_lengths(fresh, facts.histogram.data(), facts.top, facts.limit);
  outcome.result = longest;
  if (huffman_is_error(longest)) return outcome;
  const SizeResult description = huffman_write_weights(outcome.area.data(), capacity, fresh, facts.top,
                                                       static_cast<std::uint32_t>(longest));
  outcome.result = description;
  if (huffman_is_error(description)) return outcome;
  if (!reuse.given || facts.checked == kReuseNone) {
    if (description + kMinStreamBytes >= n) {
      outcome.result = kResultIncompressible;
      return outcome;
    }
  } else if (description + kMinStreamBytes >= n ||
             estimate(reuse.table, facts.histogram) <= estimate(fresh, facts.histogram) + description) {
    // The caller's table codes it no worse than a new one with its
    // description: the description just written is overwritten.
    outcome.result = emit(0, reuse.table);
    return outcome;
  }
  if (reuse.given) {
    outcome.reuse.state = kReuseNone;
    outcome.reuse.table = fresh;
  }
  outcome.result = emit(description, fresh);
  return outcome;
}

// A caller's table of exactly (1 + 2^max_table_log) words, header preset.
struct CallerTable {
  explicit CallerTable(std::uint32_t max_table_log) : words(huffman_decoding_table_words(max_table_log)) {
    words.fill(0);
    words[0] = huffman_table_header_word(max_table_log);
  }
  ExactBuffer<std::uint32_t> words;
};

// Builds both table kinds from a description, each on a caller table of the
// least size that holds it (the double one up to 12, as the seed picks),
// and decodes the streams with each, through the plain and the BMI2 body:
// every decoding gives back exactly the expected n bytes.
void decode_streams(std::span<const std::uint8_t> description_bytes, std::span<const std::uint8_t> stream_bytes,
                    const Call& call, const ExactBuffer<std::uint8_t>& expected) {
  const ExactBuffer<std::uint8_t> description{description_bytes};
  std::array<std::uint8_t, kHuffmanAlphabetSize> weights{};
  std::array<std::uint32_t, kHuffmanMaxTableLog + 1> rank_counts{};
  std::uint32_t symbol_count = 0;
  std::uint32_t log = 0;
  FUZZ_CHECK(huffman_read_weights(weights.data(), weights.size(), rank_counts.data(), symbol_count, log,
                                  description.data(), description.size()) == description.size());
  CallerTable single(log - 1);
  CallerTable dual(log + call.double_log_seed % (kHuffmanMaxTableLog + 1 - log));
  FUZZ_CHECK(huffman_read_single_table(single.words.data(), description.data(), description.size()) ==
             description.size());
  FUZZ_CHECK(huffman_read_double_table(dual.words.data(), description.data(), description.size()) ==
             description.size());

  const ExactBuffer<std::uint8_t> streams{stream_bytes};
  const std::uint64_t n = expected.size();
  for (const CallerTable* table : {&single, &dual}) {
    for (int use_bmi2 = 0; use_bmi2 <= (fuzz_support::cpu_has_bmi2() ? 1 : 0); ++use_bmi2) {
      ExactBuffer<std::uint8_t> out(n);
      const SizeResult result =
          call.four_streams ? huffman_decode_four_streams_with_flags(out.data(), n, streams.data(), streams.size(),
                                                                     table->words.data(), use_bmi2)
                            : huffman_decode_one_stream_with_flags(out.data(), n, streams.data(), streams.size(),
                                                                   table->words.data(), use_bmi2);
      FUZZ_CHECK(result == n);
      FUZZ_CHECK(std::memcmp(out.data(), expected.data(), n) == 0);
    }
  }
}

// The one-call decoders of a payload that opens with its description.
void decompress_payload(std::span<const std::uint8_t> payload_bytes, const Call& call,
                        const ExactBuffer<std::uint8_t>& expected) {
  using Decompress = SizeResult (*)(void*, std::uint64_t, const void*, std::uint64_t);
  const std::array<Decompress, 3> four = {&huffman_decompress, &huffman_decompress_four_streams_single,
                                          &huffman_decompress_four_streams_double};
  const std::array<Decompress, 2> one = {&huffman_decompress_one_stream_single,
                                         &huffman_decompress_one_stream_double};
  const ExactBuffer<std::uint8_t> payload{payload_bytes};
  const std::uint64_t n = expected.size();
  for (const Decompress decompress : call.four_streams ? std::span<const Decompress>(four)
                                                       : std::span<const Decompress>(one)) {
    ExactBuffer<std::uint8_t> out(n);
    FUZZ_CHECK(decompress(out.data(), n, payload.data(), payload.size()) == n);
    FUZZ_CHECK(std::memcmp(out.data(), expected.data(), n) == 0);
  }
}

// Where a payload's description ends (0 without one).
struct PayloadShape {
  bool payload = false;
  std::uint64_t description = 0;
};

// Every promise one result makes, for a call with `capacity`.
PayloadShape check_outcome(const Outcome& outcome, const Call& call, std::uint64_t capacity,
                           const ExactBuffer<std::uint8_t>& input, const Facts& facts, const ReuseArgs& reuse,
                           std::span<const std::uint8_t> earlier_description) {
  const SizeResult result = outcome.result;
  const std::uint64_t n = input.size();
  auto unchanged = [&](HuffmanReuse state) {
    return !reuse.given || (outcome.reuse.state == state && same_table(outcome.reuse.table, reuse.table));
  };
  if (n == 0 || capacity == 0) {
    FUZZ_CHECK(result == kResultIncompressible && unchanged(reuse.state));
    return {};
  }
  if (facts.fixed) {
    FUZZ_CHECK(result == *facts.fixed && unchanged(reuse.state));
    if (result == kResultAllEqual) {
      FUZZ_CHECK(outcome.area[0] == input[0]);
      for (std::size_t i = 1; i < outcome.area.size(); ++i) FUZZ_CHECK(outcome.area[i] == kSentinel);
    }
    return {};
  }

  const Outcome parts = compose(call, input, facts, capacity, reuse);
  FUZZ_CHECK(result == parts.result);
  FUZZ_CHECK(outcome.reuse.state == parts.reuse.state && same_codes(outcome.reuse.table, parts.reuse.table));

  if (huffman_is_error(result)) {
    const EntropyError code = entropy_error_code(result);
    // More than 128 weights with no gain from their tANS form, or a 1-bit
    // code listed at a limit of 12; a description without room.
    FUZZ_CHECK(!facts.trusted && !facts.reused);
    FUZZ_CHECK((code == kErrorGeneric && (facts.top > kHuffmanRawWeightsMax || facts.limit == kHuffmanMaxTableLog)) ||
               (code == kErrorOutputTooSmall &&
                (capacity < kWeightsTansRoom || capacity < 1 + (facts.top + 1) / 2)));
    FUZZ_CHECK(unchanged(facts.checked));
    return {};
  }
  if (result == kResultIncompressible) {
    // Nothing handed back, or a new table with the state dropped.
    const bool dropped = outcome.reuse.state == kReuseNone && covers(outcome.reuse.table, facts.histogram);
    FUZZ_CHECK(unchanged(facts.checked) || (!facts.trusted && !facts.reused && dropped));
    return {};
  }

  FUZZ_CHECK(result >= 2 && result <= capacity && result + 1 < n && result <= huffman_compress_bound(n));
  FUZZ_CHECK(std::memcmp(outcome.area.data(), parts.area.data(), result) == 0);
  const std::span<const std::uint8_t> payload(outcome.area.data(), result);
  if (reuse.given && outcome.reuse.state != kReuseNone) {
    // The caller's table, kept as it was: no description.
    FUZZ_CHECK(unchanged(facts.checked));
    decode_streams(earlier_description, payload, call, input);
    return {true, 0};
  }

  // A new table: its description opens the payload.
  HuffmanEncodingTable described{};
  std::uint32_t last_symbol = kHuffmanAlphabetSize - 1;
  std::uint32_t has_zero_weights = 0;
  const SizeResult description =
      huffman_read_encoding_table(described, last_symbol, payload.data(), payload.size(), has_zero_weights);
  FUZZ_CHECK(!huffman_is_error(description) && description < payload.size());
  FUZZ_CHECK(last_symbol == facts.top);
  for (std::uint32_t s = 0; s < kHuffmanAlphabetSize; ++s) {
    FUZZ_CHECK((described[s].nb_bits != 0) == (facts.histogram[s] != 0));
    FUZZ_CHECK(described[s].nb_bits <= facts.limit);
  }
  if (reuse.given) FUZZ_CHECK(same_codes(outcome.reuse.table, described));
  decode_streams(payload.first(description), payload.subspan(description), call, input);
  decompress_payload(payload, call, input);
  return {true, description};
}

// Whether the streams after a description, written with more room, all
// still fit in `room` bytes.
bool streams_fit(std::span<const std::uint8_t> streams, std::uint64_t room, bool four_streams) {
  if (!four_streams) return fuzz_support::bit_stream_fits(streams, room);
  if (room < kHuffmanFourStreamsMinCapacity) return false;
  std::uint64_t offset = kHuffmanJumpTableBytes;
  for (std::uint32_t stream = 0; stream < 4; ++stream) {
    const std::uint64_t size =
        stream < 3 ? entropy_load_le16(streams.data() + 2 * stream) : streams.size() - offset;
    if (!fuzz_support::bit_stream_fits(streams.subspan(offset, size), room - offset)) return false;
    offset += size;
  }
  return true;
}

// Whether a description written with `capacity` must be the one written
// with the bound: the 4-bit form once the tANS attempt has room to know its
// own size, the tANS form while its stream still fits.
bool description_settled(std::span<const std::uint8_t> description, std::uint64_t capacity) {
  if (capacity >= kDescriptionSettledCapacity) return true;
  if (description[0] >= kHuffmanRawWeightsHeader) return capacity >= kWeightsTansRoom;
  std::array<std::int16_t, kTansMaxSymbolValue + 1> counts{};
  std::uint32_t last_symbol = kTansMaxSymbolValue;
  std::uint32_t log = 0;
  const SizeResult table =
      tans_read_table_description(counts.data(), &last_symbol, &log, description.data() + 1, description[0]);
  FUZZ_CHECK(!tans_is_error(table));
  const std::uint64_t start = 1 + table;
  return capacity > start &&
         fuzz_support::bit_stream_fits(description.subspan(start, description.size() - start), capacity - start);
}

Call read_call(std::uint8_t selector, std::uint8_t options, std::uint8_t delta, std::uint32_t top) {
  // Call bits 0-3: table log 0..15; bits 4-5: reuse; bit 6: prefer the
  // caller's table; bit 7: four streams. Options bits 0-1: largest symbol
  // passed (0, the largest present, above it, below it); bit 2: BMI2
  // bodies; bits 3-4: entry point, when no reuse arguments are passed;
  // bits 5-7: the double table's size.
  Call call{static_cast<Wrapper>((options >> 3) & 3),
            fuzz_support::largest_symbol_passed(options & 3, top, delta, kHuffmanAlphabetSize - 1),
            selector & 15u,
            (selector & 0x80) != 0,
            (selector & 0x40) != 0,
            (options & 4) != 0 && fuzz_support::cpu_has_bmi2() ? 1 : 0,
            static_cast<std::uint32_t>(options >> 5)};
  if (((selector >> 4) & 3) != 0) call.wrapper = Wrapper::kReuse;
  if (call.wrapper == Wrapper::kCompress) {
    // Four streams, every byte value, the default limit.
    call.four_streams = true;
    call.max_symbol_value = kHuffmanAlphabetSize - 1;
    call.table_log = kHuffmanDefaultTableLog;
  }
  if (call.wrapper != Wrapper::kReuse) call.prefer_reuse = false;
  return call;
}

}  // namespace

KEVRO_FUZZ_TARGET(huffman_compress) {
  fuzz_support::InputReader reader(data, size);
  const std::uint8_t selector = reader.take_u8();
  const std::uint8_t options = reader.take_u8();
  const std::uint8_t shape_byte = reader.take_u8();
  const std::uint8_t spike_value = reader.take_u8();
  const std::uint8_t delta = reader.take_u8();
  const std::uint64_t n = reader.take_size(kLargeSizeStep);
  const std::uint64_t earlier_n = reader.take_size(kEarlierSizeStep);
  const std::uint16_t capacity_seed = reader.take_u16();
  const std::span<const std::uint8_t> source = reader.rest();
  if (source.empty()) return 0;

  const bool four_streams = (selector & 0x80) != 0;
  const fuzz_support::ByteShape shape = fuzz_support::byte_shape(shape_byte, spike_value);
  // Spikes at the end of each stream's share of the input.
  auto section = [&](std::uint64_t length) {
    return std::max<std::uint64_t>(1, four_streams ? quarter_size(length) : length);
  };
  const std::vector<std::uint8_t> bytes = fuzz_support::shape_input(source, n, shape, section(n));
  const ExactBuffer<std::uint8_t> input{std::span<const std::uint8_t>(bytes)};
  std::uint32_t top = 0;
  for (const std::uint8_t b : bytes) top = std::max<std::uint32_t>(top, b);
  const Call call = read_call(selector, options, delta, top);

  ReuseArgs reuse;
  std::vector<std::uint8_t> earlier_description;
  const auto reuse_mode = static_cast<ReuseMode>((selector >> 4) & 3);
  if (reuse_mode != ReuseMode::kAbsent) {
    reuse.given = true;
    // A table of state kReuseNone holds nothing usable: one that codes every
    // byte as the same bit would show if it were used.
    for (HuffmanCodeEntry& entry : reuse.table) entry = HuffmanCodeEntry{0, 1};
  }
  if (reuse_mode == ReuseMode::kVerify || reuse_mode == ReuseMode::kTrusted) {
    // An earlier block of the same source hands over its table.
    const std::vector<std::uint8_t> earlier_bytes =
        fuzz_support::shape_input(source, earlier_n, shape, section(earlier_n));
    const ExactBuffer<std::uint8_t> earlier{std::span<const std::uint8_t>(earlier_bytes)};
    const Facts earlier_facts = work_out(call, earlier_bytes, reuse);
    const std::uint64_t earlier_bound = huffman_compress_bound(earlier_n);
    const Outcome handed = run(call, earlier, earlier_bound, reuse);
    const PayloadShape shaped = check_outcome(handed, call, earlier_bound, earlier, earlier_facts, reuse, {});
    reuse = handed.reuse;
    if (shaped.description != 0) {
      earlier_description.assign(handed.area.begin(), handed.area.begin() + shaped.description);
      Histogram histogram{};
      for (const std::uint8_t b : bytes) histogram[b] += 1;
      const bool trusted = reuse_mode == ReuseMode::kTrusted && covers(reuse.table, histogram);
      reuse.state = trusted ? kReuseTrusted : kReuseVerify;
    }
  }

  const Facts facts = work_out(call, bytes, reuse);
  const std::uint64_t bound = huffman_compress_bound(n);
  const Outcome full = run(call, input, bound, reuse);
  const PayloadShape shaped = check_outcome(full, call, bound, input, facts, reuse, earlier_description);
  const bool coded = n != 0 && !facts.fixed;
  if (coded && full.result == kResultIncompressible) {
    // The bound leaves no room to want: more gives the same.
    const Outcome roomy = run(call, input, bound + kExtraRoom, reuse);
    FUZZ_CHECK(roomy.result == kResultIncompressible && roomy.reuse.state == full.reuse.state);
  }

  const std::optional<std::uint64_t> capacity =
      fuzz_support::cut_capacity(capacity_seed, bound, shaped.payload ? full.result : 0);
  if (!capacity) return 0;
  const Outcome cut = run(call, input, *capacity, reuse);
  check_outcome(cut, call, *capacity, input, facts, reuse, earlier_description);
  if (!coded || *capacity == 0) return 0;
  // With the description settled, the first payload comes back while all its
  // streams fit, and no payload once one does not.
  const std::span<const std::uint8_t> payload(full.area.data(), shaped.payload ? full.result : 0);
  const bool settled = facts.trusted || facts.reused || *capacity >= kDescriptionSettledCapacity ||
                       (shaped.description != 0 && description_settled(payload.first(shaped.description), *capacity));
  if (!settled) return 0;
  const bool cut_payload = !huffman_is_error(cut.result) && cut.result != kResultIncompressible;
  if (shaped.payload && *capacity >= shaped.description &&
      streams_fit(payload.subspan(shaped.description), *capacity - shaped.description, call.four_streams)) {
    FUZZ_CHECK(cut.result == full.result);
    FUZZ_CHECK(std::memcmp(cut.area.data(), full.area.data(), full.result) == 0);
  } else {
    FUZZ_CHECK(!cut_payload);
  }
  return 0;
}
