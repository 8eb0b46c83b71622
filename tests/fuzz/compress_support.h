// Shared ground of the compressor targets: the input of a round trip
// shaped from fuzz bytes, the parameters and capacities a second call
// takes, and the checks every compressor result must pass (a result the
// input alone decides, the result the compressor's parts give, the
// description that opens a tANS payload, a payload under less room).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "coding/entropy_common.h"
#include "coding/tans.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz_support {

// The input of an encoder's round trip: source bytes cycled to n, narrowed
// to an alphabet or skewed, then spikes: the last bytes of every section
// (the share of the input one bit stream codes) set to one value. A value
// that occurs only there is rare, so its code is the longest, and it is
// coded where a stream's last codes go.
struct ByteShape {
  std::uint32_t alphabet_bits;  // 1..8
  bool skewed;                  // each byte becomes its count of trailing one bits
  std::uint32_t spikes;         // 0..15 per section
  std::uint8_t spike_value;
};

// Shape byte: bits 0-2 alphabet bits - 1, bit 3 skewed, bits 4-7 spikes.
inline ByteShape byte_shape(std::uint8_t shape, std::uint8_t spike_value) {
  return ByteShape{1 + (shape & 7u), (shape & 8) != 0, static_cast<std::uint32_t>(shape >> 4), spike_value};
}

// IN:  source not empty; section >= 1
inline std::vector<std::uint8_t> shape_input(std::span<const std::uint8_t> source, std::size_t n,
                                             const ByteShape& shape, std::size_t section) {
  std::vector<std::uint8_t> out(n);
  const std::uint32_t mask = (1u << shape.alphabet_bits) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = source[i % source.size()];
    // Trailing ones make value k about twice as rare as k - 1.
    out[i] = static_cast<std::uint8_t>(shape.skewed ? std::countr_one(b) : b & mask);
  }
  for (std::size_t start = 0; start < n; start += section) {
    const std::size_t end = std::min(n, start + section);
    for (std::size_t i = end - std::min<std::size_t>(shape.spikes, end - start); i < end; ++i) {
      out[i] = shape.spike_value;
    }
  }
  return out;
}

template <typename T>
bool all_equal(std::span<const T> values) {
  return std::all_of(values.begin(), values.end(), [&](T v) { return v == values[0]; });
}

// A destination capacity for a second call of a compressor, from a u16 whose
// top two bits pick the kind: 0 none (the caller keeps the bound), 1 within
// 32 bytes of `reference` (the size the bound gave, where a stream stops
// fitting), 2 a fraction of the bound, 3 a few bytes.
// OUT: a capacity at most bound, or nothing
inline std::optional<std::uint64_t> cut_capacity(std::uint16_t seed, std::uint64_t bound,
                                                 std::uint64_t reference) {
  const std::uint32_t low = seed & 0x3FFF;
  std::uint64_t capacity = 0;
  switch (seed >> 14) {
    case 0:
      return std::nullopt;
    case 1:
      capacity = reference + (low & 63) < 32 ? 0 : reference + (low & 63) - 32;
      break;
    case 2:
      capacity = bound * low >> 14;
      break;
    default:
      capacity = low & 63;
      break;
  }
  return std::min(capacity, bound);
}

// The largest symbol a compressor target passes, from a mode 0..3: 0 (the
// default), the largest present, above it (at most `ceiling`), below it.
inline std::uint32_t largest_symbol_passed(std::uint32_t mode, std::uint32_t top, std::uint32_t delta,
                                           std::uint32_t ceiling) {
  switch (mode) {
    case 1:
      return top;
    case 2:
      return std::min(top + delta, ceiling);
    case 3:
      return top == 0 ? 0 : top - 1 - delta % top;
    default:
      return 0;
  }
}

// A compressor's result where the input alone decides it; with
// kResultAllEqual nothing is written.
inline void check_fixed_result(SizeResult result, SizeResult fixed, std::span<const std::uint8_t> area,
                               std::uint8_t sentinel) {
  FUZZ_CHECK(result == fixed);
  if (result == kResultAllEqual) {
    for (const std::uint8_t b : area) FUZZ_CHECK(b == sentinel);
  }
}

// A tANS compressor's coding result against the one its parts give in turn:
// the same result and payload bytes, and an error only for a description
// that may not fit its room (a capacity below the description's bound).
// OUT: whether the result is a payload
inline bool check_against_parts(SizeResult result, std::span<const std::uint8_t> area, SizeResult parts_result,
                                std::span<const std::uint8_t> parts_area, std::uint64_t capacity,
                                std::uint64_t description_bound) {
  FUZZ_CHECK(result == parts_result);
  if (entropy_is_error(result)) {
    FUZZ_CHECK(entropy_error_code(result) == kErrorOutputTooSmall && capacity < description_bound);
    return false;
  }
  if (result == kResultIncompressible) return false;
  FUZZ_CHECK(result <= capacity && std::memcmp(area.data(), parts_area.data(), result) == 0);
  return true;
}

// Whether a bit writer with `room` bytes could have closed this stream, one
// it wrote with more room: its whole bytes must end before the writer's 8
// bytes of slack. The end mark is the last byte's highest set bit, so the
// last byte tells whether the stream ended on a byte boundary.
inline bool bit_stream_fits(std::span<const std::uint8_t> stream, std::uint64_t room) {
  if (stream.empty() || room <= kBitContainerBytes) return false;
  const std::uint64_t whole = stream.size() - (stream.back() >= 0x80 ? 0 : 1);
  return whole < room - kBitContainerBytes;
}

// The table description that opens a tANS payload: the table log chosen,
// symbols listed up to the largest present (the last entry of histogram),
// a cell for every symbol present and none for an absent one.
// IN:  max_symbol_value, the largest symbol the description may list
// OUT: its size
inline std::uint64_t check_tans_description(std::span<const std::uint8_t> payload, std::uint32_t table_log,
                                            std::span<const std::uint32_t> histogram,
                                            std::uint32_t max_symbol_value) {
  std::vector<std::int16_t> counts(max_symbol_value + 1);
  std::uint32_t last_symbol = max_symbol_value;
  std::uint32_t log = 0;
  const SizeResult size = tans_read_table_description(counts.data(), &last_symbol, &log, payload.data(), payload.size());
  FUZZ_CHECK(!entropy_is_error(size) && size < payload.size());
  FUZZ_CHECK(log == table_log && last_symbol + 1 == histogram.size());
  for (std::size_t s = 0; s < histogram.size(); ++s) FUZZ_CHECK((counts[s] != 0) == (histogram[s] != 0));
  return size;
}

// A second call of a one-stream compressor with less room than the first,
// whose payload (empty when it gave none) had its bit stream after
// `description` bytes: the same payload, byte for byte, exactly while that
// stream still fits, and no payload otherwise.
inline void check_cut_payload(std::span<const std::uint8_t> payload, std::uint64_t description,
                              std::uint64_t capacity, SizeResult cut_result, std::span<const std::uint8_t> cut_area) {
  if (capacity > description && bit_stream_fits(payload.subspan(description), capacity - description)) {
    FUZZ_CHECK(cut_result == payload.size());
    FUZZ_CHECK(std::memcmp(cut_area.data(), payload.data(), payload.size()) == 0);
  } else {
    FUZZ_CHECK(cut_result == kResultIncompressible || entropy_is_error(cut_result));
  }
}

}  // namespace fuzz_support
