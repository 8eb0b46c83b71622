// Byte histograms: a plain one-pass counter, a four-table counter for long
// inputs, and front ends that choose between them. Each writes counts[0..m],
// lowers max_symbol_value to the largest byte present and returns the
// largest count, or an error-coded result.
#pragma once

#include <cstdint>

#include "coding/entropy_common.h"

// Inputs shorter than this are counted by the plain counter on the fast paths.
inline constexpr std::uint64_t kHistogramSimpleLimit = 1500;
// The four-table counter reads 32-bit words while this many bytes remain.
inline constexpr std::uint64_t kHistogramWordLoopMin = 20;
// Smallest caller workspace for the four-table counter.
inline constexpr std::uint64_t kHistogramWorkspaceBytes = 4096;

inline constexpr std::uint32_t kHistogramTableCount = 4;
inline constexpr std::uint32_t kHistogramTableEntries = 256;

// Four tables of 256 counters, one per byte lane of a 32-bit word; a count
// leaves the merged histogram in table 0.
struct HistogramWorkspace {
  std::uint32_t tables[kHistogramTableCount][kHistogramTableEntries];
};
static_assert(sizeof(HistogramWorkspace) == kHistogramWorkspaceBytes);

inline bool histogram_is_error(SizeResult result) { return entropy_is_error(result); }

// Plain count. counts needs max_symbol_value + 1 entries. Bytes above
// max_symbol_value are not expected; they are left uncounted.
SizeResult histogram_count_simple(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                                  std::uint64_t n);

// Four-table count. workspace: at least kHistogramWorkspaceBytes, 4-byte
// aligned (not checked here); counts may be its table 0. With check_range
// non-zero a byte above max_symbol_value gives kErrorMaxSymbolTooSmall and
// leaves counts and max_symbol_value untouched.
SizeResult histogram_count_parallel(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                                    std::uint64_t n, int check_range, void* workspace);

// n < kHistogramSimpleLimit: plain count, workspace untouched and unchecked.
// Otherwise the workspace checks (alignment, then size), then the four-table
// count without range check.
SizeResult histogram_count_fast_with_workspace(std::uint32_t* counts, std::uint32_t& max_symbol_value,
                                               const void* src, std::uint64_t n, void* workspace,
                                               std::uint64_t workspace_size);

// histogram_count_fast_with_workspace on a workspace of its own.
SizeResult histogram_count_fast(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                                std::uint64_t n);

// Workspace checks first (alignment, then size), for every n. Then
// max_symbol_value <= 254: four-table count with range check; otherwise
// max_symbol_value becomes 255 and the input is counted as by the fast form.
SizeResult histogram_count_with_workspace(std::uint32_t* counts, std::uint32_t& max_symbol_value,
                                          const void* src, std::uint64_t n, void* workspace,
                                          std::uint64_t workspace_size);

// histogram_count_with_workspace on a workspace of its own.
SizeResult histogram_count(std::uint32_t* counts, std::uint32_t& max_symbol_value, const void* src,
                           std::uint64_t n);
