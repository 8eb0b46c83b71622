/*
 * Counts how often each byte value occurs into a caller's table of max_symbol_value + 1 entries,
 * returns the largest count and narrows max_symbol_value to the largest byte seen. Short inputs
 * take one plain pass; longer ones spread their counts over four tables in a workspace, which are
 * merged into the first table at the end. The fast entry points drop bytes above max_symbol_value,
 * while the checked ones refuse them with kErrorMaxSymbolTooSmall when the maximum is below 255. A
 * workspace must be 4-byte aligned and at least kHistogramWorkspaceBytes long; the entry points
 * without one use a HistogramWorkspace on the stack.
 */
#include "coding/histogram.h"

#include <cstring>

namespace {

constexpr std::uintptr_t kWorkspaceAlignment = 4;
constexpr std::uint64_t kWordRoundBytes = 16;
constexpr std::uint32_t kLastByteValue = 255;

// IN:  counts[0..m] valid entries
// OUT: the largest of counts[0..m]
std::uint32_t largest_count(const std::uint32_t* counts, std::uint32_t m) {
  std::uint32_t largest = 0;
  for (std::uint32_t s = 0; s <= m; ++s) largest = counts[s] > largest ? counts[s] : largest;
  return largest;
}

// IN:  counts[0..m] valid entries
// OUT: the largest s <= m with counts[s] != 0, or 0 when there is none
std::uint32_t largest_present(const std::uint32_t* counts, std::uint32_t m) {
  while (m > 0 && counts[m] == 0) --m;
  // With counts {5, 0, 3, 0} and m = 3 the result is 2; all-zero counts give 0, the same result as
  // counts with only entry 0 set.
  return m;
}

// Alignment first, then size; kErrorNone when the workspace may be used.
EntropyError check_workspace(const void* workspace, std::uint64_t workspace_size) {
  // A misaligned workspace reports kErrorGeneric even when it is large enough.
  if (!entropy_is_aligned(workspace, kWorkspaceAlignment)) return kErrorGeneric;
  if (workspace_size < kHistogramWorkspaceBytes) return kErrorWorkspaceTooSmall;
  return kErrorNone;
}

}  // namespace

SizeResult histogram_count_simple(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                                  std::uint64_t n) {
  const std::uint32_t m = max_symbol_value;
  // All m + 1 entries are cleared first, so bytes never seen read 0 and an empty input leaves a
  // zeroed table.
  std::memset(counts, 0, (static_cast<std::size_t>(m) + 1) * sizeof *counts);
  if (n == 0) {
    max_symbol_value = 0;
    return 0;
  }
  const auto* ip = static_cast<const std::uint8_t*>(src);
  const auto* const end = ip + n;
  if (m >= kLastByteValue) {
    while (ip < end) counts[*ip++] += 1;
  } else {
    // A byte above m has no entry in counts: count into a full table and
    // keep only the entries the caller has room for.
    std::uint32_t full[kHistogramTableEntries] = {};
    while (ip < end) full[*ip++] += 1;
    std::memcpy(counts, full, (static_cast<std::size_t>(m) + 1) * sizeof *counts);
  }
  // Entries above the narrowed maximum are zero, so the largest count over 0..max_symbol_value is
  // also the largest over the whole table.
  max_symbol_value = largest_present(counts, m);
  return largest_count(counts, max_symbol_value);
}

SizeResult histogram_count_parallel(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                                    std::uint64_t n, int check_range, void* workspace) {
  const std::uint32_t m = max_symbol_value;
  if (n == 0) {
    std::memset(counts, 0, (static_cast<std::size_t>(m) + 1) * sizeof *counts);
    max_symbol_value = 0;
    return 0;
  }
  auto* const table0 = static_cast<std::uint32_t*>(workspace);
  std::uint32_t* const table1 = table0 + kHistogramTableEntries;
  std::uint32_t* const table2 = table1 + kHistogramTableEntries;
  std::uint32_t* const table3 = table2 + kHistogramTableEntries;
  // The tables accumulate with +=, so the workspace is zeroed before every count.
  std::memset(table0, 0, kHistogramWorkspaceBytes);

  const auto* ip = static_cast<const std::uint8_t*>(src);
  const auto* const end = ip + n;
  // Runs of equal bytes spread over four counters instead of queuing on one.
  while (static_cast<std::uint64_t>(end - ip) >= kHistogramWordLoopMin) {
    // Little-endian loads put byte i of the 16-byte round into byte lane i mod 4 of its word, so
    // table j counts the bytes whose offset within each round is j mod 4.
    const std::uint32_t w0 = entropy_load_le32(ip);
    const std::uint32_t w1 = entropy_load_le32(ip + 4);
    const std::uint32_t w2 = entropy_load_le32(ip + 8);
    const std::uint32_t w3 = entropy_load_le32(ip + 12);
    ip += kWordRoundBytes;
    table0[w0 & 0xFF] += 1;
    table1[(w0 >> 8) & 0xFF] += 1;
    table2[(w0 >> 16) & 0xFF] += 1;
    table3[w0 >> 24] += 1;
    table0[w1 & 0xFF] += 1;
    table1[(w1 >> 8) & 0xFF] += 1;
    table2[(w1 >> 16) & 0xFF] += 1;
    table3[w1 >> 24] += 1;
    table0[w2 & 0xFF] += 1;
    table1[(w2 >> 8) & 0xFF] += 1;
    table2[(w2 >> 16) & 0xFF] += 1;
    table3[w2 >> 24] += 1;
    table0[w3 & 0xFF] += 1;
    table1[(w3 >> 8) & 0xFF] += 1;
    table2[(w3 >> 16) & 0xFF] += 1;
    table3[w3 >> 24] += 1;
  }
  while (ip < end) table0[*ip++] += 1;

  std::uint32_t largest = 0;
  for (std::uint32_t s = 0; s < kHistogramTableEntries; ++s) {
    // The four partial counts of each value are summed into table 0, which from here on holds the
    // merged histogram, and largest tracks the top merged count.
    const std::uint32_t merged = table0[s] + table1[s] + table2[s] + table3[s];
    table0[s] = merged;
    largest = merged > largest ? merged : largest;
  }
  std::uint32_t s_max = largest_present(table0, kLastByteValue);

  // For example, with m = 15 and a byte 200 present, the checked call fails, while the unchecked
  // one keeps the counts of 0..15 and recomputes the maximum and the largest count over them
  // alone.
  if (s_max > m) {
    if (check_range != 0) return entropy_error_result(kErrorMaxSymbolTooSmall);
    // Bytes above m, against the precondition: they have no entry in
    // counts, so they are left uncounted.
    s_max = largest_present(table0, m);
    largest = largest_count(table0, m);
  }
  max_symbol_value = s_max;
  // Entries up to 255 at most are copied from table 0; any entries from kHistogramTableEntries up
  // to m are zeroed after the copy.
  const std::uint32_t copied = m < kLastByteValue ? m : kLastByteValue;
  // Callers may count into table 0 itself (the Huffman compressor does); a
  // copy onto itself is undefined, though harmless in practice.
  if (counts != table0) std::memcpy(counts, table0, (static_cast<std::size_t>(copied) + 1) * sizeof *counts);
  for (std::uint32_t s = kHistogramTableEntries; s <= m; ++s) counts[s] = 0;
  return largest;
}

SizeResult histogram_count_fast_with_workspace(std::uint32_t* counts, std::uint32_t& max_symbol_value,
                                               const void* src, std::uint64_t n, void* workspace,
                                               std::uint64_t workspace_size) {
  // Below kHistogramSimpleLimit bytes the workspace is neither checked nor used.
  if (n < kHistogramSimpleLimit) return histogram_count_simple(counts, max_symbol_value, src, n);
  const EntropyError error = check_workspace(workspace, workspace_size);
  if (error != kErrorNone) return entropy_error_result(error);
  return histogram_count_parallel(counts, max_symbol_value, src, n, 0, workspace);
}

SizeResult histogram_count_fast(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                                std::uint64_t n) {
  HistogramWorkspace workspace;
  return histogram_count_fast_with_workspace(counts, max_symbol_value, src, n, &workspace, sizeof workspace);
}

SizeResult histogram_count_with_workspace(std::uint32_t* counts, std::uint32_t& max_symbol_value,
                                          const void* src, std::uint64_t n, void* workspace,
                                          std::uint64_t workspace_size) {
  // Here the workspace is checked first, short inputs included.
  const EntropyError error = check_workspace(workspace, workspace_size);
  if (error != kErrorNone) return entropy_error_result(error);
  // A maximum below 255 always takes the checked four-table path, whatever n is, so a byte above
  // it reports kErrorMaxSymbolTooSmall.
  if (max_symbol_value < kLastByteValue) {
    return histogram_count_parallel(counts, max_symbol_value, src, n, 1, workspace);
  }
  // A maximum of 255 or more is narrowed to 255 first, so no byte can exceed it and entries of
  // counts above 255 are left as they were.
  max_symbol_value = kLastByteValue;
  if (n < kHistogramSimpleLimit) return histogram_count_simple(counts, max_symbol_value, src, n);
  return histogram_count_parallel(counts, max_symbol_value, src, n, 0, workspace);
}

SizeResult histogram_count(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                           std::uint64_t n) {
  HistogramWorkspace workspace;
  return histogram_count_with_workspace(counts, max_symbol_value, src, n, &workspace, sizeof workspace);
}
