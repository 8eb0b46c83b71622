// Table-log choice, count normalisation and the bit-packed table description
// of the tANS coder. Integer arithmetic only, so every platform derives the
// same counts from the same histogram.
#include <cstdint>
#include <cstring>
#include <limits>

#include "coding/tans.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i16 = std::int16_t;
using i32 = std::int32_t;

// Marks a symbol the fallback distribution has not yet given a count.
constexpr i16 kUnassigned = -2;
// Fixed-point position of the probabilities: 2^62 stands for the total.
constexpr u32 kProbabilityBits = 62;
// The rounding thresholds are fractions of 2^20.
constexpr u32 kThresholdBits = 20;
// Probabilities from this value up are truncated, not rounded.
constexpr i16 kRoundedProbabilityLimit = 8;
// Header field of the description: table_log - kTansMinTableLog in 4 bits.
constexpr u32 kHeaderBits = 4;
constexpr u32 kHeaderMaxField = kTansAbsoluteMaxTableLog - kTansMinTableLog;
// A zero run is written in 2-bit repeat fields; 16 one bits are eight
// fields of 3, that is 24 zeros.
constexpr u32 kRunFieldBits = 2;
constexpr u32 kRunFieldMax = 3;
constexpr u32 kRunGroupZeros = 24;
constexpr u32 kRunGroupBits = 16;
constexpr u32 kRunGroupPattern = 0xFFFF;
// The writer stores pending bits in 16-bit units.
constexpr u32 kUnitBits = 16;
constexpr u64 kUnitBytes = 2;
// The reader works on at least this many bytes (shorter input is padded).
constexpr u64 kReaderMinInput = 4;

// highest_bit with 0 taken as 0, as the table-log choice needs.
u32 highest_bit_or_zero(u32 v) { return v == 0 ? 0 : highest_bit(v); }

u32 minimum_table_log(u64 total, u32 max_symbol_value) {
  const u32 by_total = highest_bit_or_zero(static_cast<u32>(total)) + 1;
  const u32 by_symbols = highest_bit_or_zero(max_symbol_value) + 2;
  return by_total < by_symbols ? by_total : by_symbols;
}

// Fallback when the rounding error cannot be charged to the largest symbol:
// small symbols get one cell, the rest share what is left in proportion.
//
// Why: the fast path charges the rounding error to the largest symbol. When
// rounding has handed out so many cells that taking them back would cost
// that symbol half of its own or more, its probability, and with it the
// coded size, would be badly off. Here the rare symbols are settled first,
// one cell each (-1 for at most one cell's worth of the total, 1 for at most
// one and a half), and the cells left are shared by the others through a
// fixed-point running sum, which rounds every share yet lands exactly on
// the table size. It is integer arithmetic throughout: the counts go into
// the payload, and every platform must derive the same ones.
// IN:  histogram[0..max_symbol_value] summing to total, table_log 5..12
// OUT: table_log, or kErrorGeneric when a symbol would get no cell
SizeResult normalize_fallback(i16* counts, u32 table_log, const u32* histogram, u64 total, u32 max_symbol_value) {
  const u32 low_threshold = static_cast<u32>(total >> table_log);
  u32 low_one = static_cast<u32>((total * 3) >> (table_log + 1));
  u32 distributed = 0;
  u64 remaining = total;

  for (u32 s = 0; s <= max_symbol_value; ++s) {
    const u32 c = histogram[s];
    if (c == 0) {
      counts[s] = 0;
    } else if (c <= low_threshold) {
      counts[s] = -1;
      ++distributed;
      remaining -= c;
    } else if (c <= low_one) {
      counts[s] = 1;
      ++distributed;
      remaining -= c;
    } else {
      counts[s] = kUnassigned;
    }
  }
  const u32 table_size = u32{1} << table_log;
  u32 to_distribute = table_size - distributed;
  if (to_distribute == 0) return table_log;

  if (remaining / to_distribute > low_one) {
    low_one = static_cast<u32>((remaining * 3) / (u64{to_distribute} * 2));
    for (u32 s = 0; s <= max_symbol_value; ++s) {
      if (counts[s] == kUnassigned && histogram[s] <= low_one) {
        counts[s] = 1;
        ++distributed;
        remaining -= histogram[s];
      }
    }
    to_distribute = table_size - distributed;
  }

  if (distributed == max_symbol_value + 1) {
    // Every symbol has one cell: the spare cells go to the most frequent.
    u32 largest = 0;
    for (u32 s = 1; s <= max_symbol_value; ++s) {
      if (histogram[s] > histogram[largest]) largest = s;
    }
    counts[largest] = static_cast<i16>(counts[largest] + static_cast<i32>(to_distribute));
    return table_log;
  }

  if (remaining == 0) {
    // Only one-cell symbols are left: hand out the spare cells one by one.
    // Some symbol has count 1 here (one-cell symbols of count -1 alone
    // cannot occur for a table log the caller checked), so this ends.
    u32 s = 0;
    while (to_distribute > 0) {
      if (counts[s] > 0) {
        ++counts[s];
        --to_distribute;
      }
      s = s == max_symbol_value ? 0 : s + 1;
    }
    return table_log;
  }

  const u32 v_bits = kProbabilityBits - table_log;
  const u64 mid = (u64{1} << (v_bits - 1)) - 1;
  const u64 r_step = ((u64{to_distribute} << v_bits) + mid) / remaining;
  u64 acc = mid;
  for (u32 s = 0; s <= max_symbol_value; ++s) {
    if (counts[s] != kUnassigned) continue;
    const u64 end = acc + u64{histogram[s]} * r_step;
    const u32 weight = static_cast<u32>((end >> v_bits) - (acc >> v_bits));
    if (weight == 0) return entropy_error_result(kErrorGeneric);
    counts[s] = static_cast<i16>(weight);
    acc = end;
  }
  return table_log;
}

// Pending description bits, stored as 16-bit little-endian units.
struct DescriptionWriter {
  u8* dst;
  u64 capacity;
  u64 pos;
  u32 bits;
  u32 nb_bits;
  bool checked;
};

// IN:  writer with at most 32 bits pending
// OUT: false when the 2-byte store would pass dst + capacity (checked only)
bool store_unit(DescriptionWriter& w) {
  if (w.checked && w.pos + kUnitBytes > w.capacity) return false;
  entropy_store_le16(w.dst + w.pos, static_cast<std::uint16_t>(w.bits));
  w.pos += kUnitBytes;
  w.bits >>= kUnitBits;
  w.nb_bits -= kUnitBits;
  return true;
}

void append(DescriptionWriter& w, u32 value, u32 nb_bits) {
  w.bits += value << w.nb_bits;
  w.nb_bits += nb_bits;
}

// Bits of a description, read forwards through a window that gives zero
// bits past the end of the input.
struct DescriptionReader {
  const u8* src;
  u64 size;
  u64 bit_pos;
};

// OUT: the 32 bits starting at bit_pos (zeros beyond the input)
u32 peek32(const DescriptionReader& r) {
  const u64 byte = r.bit_pos >> 3;
  const u32 shift = static_cast<u32>(r.bit_pos & 7);
  u64 window = 0;
  if (byte + 8 <= r.size) {
    window = entropy_load_le64(r.src + byte);
  } else {
    for (u64 i = 0; i < 8 && byte + i < r.size; ++i) window |= u64{r.src[byte + i]} << (8 * i);
  }
  return static_cast<u32>(window >> shift);
}

}  // namespace

const char* tans_error_name(SizeResult result) { return entropy_error_name(result); }

u32 entropy_choose_table_log(u32 max_table_log, u64 size, u32 max_symbol_value, u32 reduction) {
  u32 t = max_table_log == 0 ? kTansDefaultTableLog : max_table_log;
  // Small inputs do not pay for a large table; the wrap-around of a negative
  // difference skips this cap for the tiniest sizes.
  const u32 cap = highest_bit_or_zero(static_cast<u32>(size - 1)) - reduction;
  if (cap < t) t = cap;
  const u32 floor_log = minimum_table_log(size, max_symbol_value);
  if (floor_log > t) t = floor_log;
  if (t < kTansMinTableLog) t = kTansMinTableLog;
  if (t > kTansMaxTableLog) t = kTansMaxTableLog;
  return t;
}

u32 tans_choose_table_log(u32 max_table_log, u64 size, u32 max_symbol_value) {
  return entropy_choose_table_log(max_table_log, size, max_symbol_value, 2);
}

SizeResult tans_normalize_counts(i16* counts, u32 table_log, const u32* histogram, u64 total,
                                 u32 max_symbol_value) {
  if (table_log == 0) table_log = kTansDefaultTableLog;
  if (table_log < kTansMinTableLog) return entropy_error_result(kErrorGeneric);
  if (table_log > kTansMaxTableLog) return entropy_error_result(kErrorTableTooLarge);
  if (table_log < minimum_table_log(total, max_symbol_value)) return entropy_error_result(kErrorGeneric);
  // An empty histogram has nothing to scale (and would divide by zero).
  if (total == 0) return entropy_error_result(kErrorGeneric);

  const u32 scale = kProbabilityBits - table_log;
  const u64 step = (u64{1} << kProbabilityBits) / total;
  const u32 low_threshold = static_cast<u32>(total >> table_log);
  i32 still_to_distribute = i32{1} << table_log;
  u32 largest = 0;
  i16 largest_probability = 0;

  for (u32 s = 0; s <= max_symbol_value; ++s) {
    const u32 c = histogram[s];
    if (c == total) return 0;
    if (c == 0) {
      counts[s] = 0;
      continue;
    }
    if (c <= low_threshold) {
      counts[s] = -1;
      --still_to_distribute;
      continue;
    }
    const u64 x = u64{c} * step;
    i16 p = static_cast<i16>(x >> scale);
    if (p < kRoundedProbabilityLimit) {
      const u64 fraction = x - (static_cast<u64>(p) << scale);
      if (fraction > (u64{kTansRoundingThresholds[static_cast<u32>(p)]} << (scale - kThresholdBits))) ++p;
    }
    counts[s] = p;
    still_to_distribute -= p;
    if (p > largest_probability) {
      largest_probability = p;
      largest = s;
    }
  }

  if ((counts[largest] >> 1) <= -still_to_distribute) {
    return normalize_fallback(counts, table_log, histogram, total, max_symbol_value);
  }
  counts[largest] = static_cast<i16>(counts[largest] + still_to_distribute);
  return table_log;
}

u64 tans_table_description_bound(u32 max_symbol_value, u32 table_log) {
  if (max_symbol_value == 0) return 512;
  return ((max_symbol_value + 1) * table_log) / 8 + 3;
}

SizeResult tans_write_table_description(u8* dst, u64 capacity, const i16* counts, u32 max_symbol_value,
                                        u32 table_log) {
  if (table_log > kTansMaxTableLog) return entropy_error_result(kErrorTableTooLarge);
  if (table_log < kTansMinTableLog) return entropy_error_result(kErrorGeneric);
  const bool proven = tans_table_description_bound(max_symbol_value, table_log) <= capacity;
  return tans_write_table_description_impl(dst, capacity, counts, max_symbol_value, table_log, proven);
}

SizeResult tans_write_table_description_impl(u8* dst, u64 capacity, const i16* counts, u32 max_symbol_value,
                                             u32 table_log, bool capacity_proven) {
  DescriptionWriter w{dst, capacity, 0, 0, 0, !capacity_proven};
  const SizeResult too_small = entropy_error_result(kErrorOutputTooSmall);

  append(w, table_log - kTansMinTableLog, kHeaderBits);
  i32 remaining = (i32{1} << table_log) + 1;
  i32 threshold = i32{1} << table_log;
  u32 nb_bits = table_log + 1;
  u32 s = 0;
  bool previous_zero = false;

  while (s <= max_symbol_value && remaining > 1) {
    if (previous_zero) {
      u32 t = s;
      while (t <= max_symbol_value && counts[t] == 0) ++t;
      if (t > max_symbol_value) break;
      while (t >= s + kRunGroupZeros) {
        append(w, kRunGroupPattern, kRunGroupBits);
        if (!store_unit(w)) return too_small;
        s += kRunGroupZeros;
      }
      while (t >= s + kRunFieldMax) {
        append(w, kRunFieldMax, kRunFieldBits);
        s += kRunFieldMax;
      }
      append(w, t - s, kRunFieldBits);
      if (w.nb_bits > kUnitBits && !store_unit(w)) return too_small;
      s = t;
    }
    const i32 count = counts[s];
    const i32 max = 2 * threshold - 1 - remaining;
    remaining -= count < 0 ? -count : count;
    i32 v = count + 1;
    if (v >= threshold) v += max;
    append(w, static_cast<u32>(v), v < max ? nb_bits - 1 : nb_bits);
    previous_zero = v == 1;
    if (remaining < 1) return entropy_error_result(kErrorGeneric);
    while (remaining < threshold) {
      --nb_bits;
      threshold >>= 1;
    }
    if (w.nb_bits > kUnitBits && !store_unit(w)) return too_small;
    ++s;
  }
  if (remaining != 1) return entropy_error_result(kErrorGeneric);

  // The last store writes a whole unit; the size counts only its used bytes.
  const u32 last_bytes = (w.nb_bits + 7) / 8;
  if (!w.checked && w.pos + kUnitBytes > w.capacity) {
    // A description can reach the bound exactly, and then the unit's unused
    // second byte would land past the output: store the used byte alone.
    if (w.pos + last_bytes > w.capacity) return too_small;
    if (last_bytes > 0) w.dst[w.pos] = static_cast<u8>(w.bits);
    return w.pos + last_bytes;
  }
  if (!store_unit(w)) return too_small;
  return w.pos - kUnitBytes + last_bytes;
}

SizeResult tans_read_table_description(i16* counts, u32* max_symbol_value, u32* table_log, const u8* src,
                                       u64 size) {
  if (size < kReaderMinInput) {
    // Read from a zero-padded copy; consuming padding means truncation.
    u8 padded[kReaderMinInput] = {0, 0, 0, 0};
    if (size > 0) std::memcpy(padded, src, size);
    const SizeResult r = tans_read_table_description(counts, max_symbol_value, table_log, padded, kReaderMinInput);
    if (tans_is_error(r)) return r;
    if (r > size) return entropy_error_result(kErrorCorrupted);
    return r;
  }

  const u32 max_accepted = *max_symbol_value;
  std::memset(counts, 0, (u64{max_accepted} + 1) * sizeof(i16));

  DescriptionReader r{src, size, 0};
  const u32 header = peek32(r) & kBitMasks[kHeaderBits];
  if (header > kHeaderMaxField) return entropy_error_result(kErrorTableTooLarge);
  const u32 log = header + kTansMinTableLog;
  *table_log = log;
  r.bit_pos = kHeaderBits;

  i32 remaining = (i32{1} << log) + 1;
  i32 threshold = i32{1} << log;
  u32 nb_bits = log + 1;
  u32 s = 0;
  bool previous_zero = false;

  for (;;) {
    if (previous_zero) {
      u64 z = s;
      while ((peek32(r) & kRunGroupPattern) == kRunGroupPattern) {
        z += kRunGroupZeros;
        r.bit_pos += kRunGroupBits;
        // Checked inside the loop so that a long run of one bits cannot
        // overflow z; the outcome is the same as checking after it.
        if (z > max_accepted) return entropy_error_result(kErrorMaxSymbolTooSmall);
      }
      while ((peek32(r) & kRunFieldMax) == kRunFieldMax) {
        z += kRunFieldMax;
        r.bit_pos += kRunFieldBits;
      }
      z += peek32(r) & kRunFieldMax;
      r.bit_pos += kRunFieldBits;
      if (z > max_accepted) return entropy_error_result(kErrorMaxSymbolTooSmall);
      s = static_cast<u32>(z);
    }

    const i32 max = 2 * threshold - 1 - remaining;
    const u32 window = peek32(r);
    const i32 low = static_cast<i32>(window & static_cast<u32>(threshold - 1));
    i32 v;
    if (low < max) {
      v = low;
      r.bit_pos += nb_bits - 1;
    } else {
      v = static_cast<i32>(window & static_cast<u32>(2 * threshold - 1));
      if (v >= threshold) v -= max;
      r.bit_pos += nb_bits;
    }
    const i32 count = v - 1;
    // Only a table log of 15 can state a count of 2^15, which no i16 holds.
    if (count > std::numeric_limits<i16>::max()) return entropy_error_result(kErrorCorrupted);
    remaining -= count < 0 ? -count : count;
    counts[s] = static_cast<i16>(count);
    previous_zero = count == 0;
    // A field never takes more than what remains, so remaining stays >= 1
    // and this loop ends.
    while (remaining < threshold) {
      --nb_bits;
      threshold >>= 1;
    }
    if (remaining < 2) break;
    ++s;
    if (s > max_accepted) break;
  }

  if (remaining != 1) return entropy_error_result(kErrorCorrupted);
  const u64 consumed = (r.bit_pos + 7) / 8;
  if (consumed > size) return entropy_error_result(kErrorCorrupted);
  *max_symbol_value = s;
  return consumed;
}
