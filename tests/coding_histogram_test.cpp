/*
 * Checks the byte histogram counters. Each one takes a counts array, a max_symbol_value that it
 * lowers to the highest byte seen, the bytes and their size. It returns the largest count or an
 * error result. The same inputs go through every form via all_functions and are compared with a
 * plain per-byte reference count, with sentinel-filled arrays to catch writes past the allowed
 * range. Other tests pin down where the forms differ: the 1500-byte point where the workspace
 * forms move from the plain counter to the four-table counter, the order of the workspace checks,
 * and what the checked forms leave alone when a byte is above the limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "coding/histogram.h"

// This program is linked with memcpy wrapped (tests/CMakeLists.txt), so that
// a test can see a copy of a buffer onto itself: undefined, however harmless
// the C library makes it.
namespace {
// Copies whose source and destination are equal; a test resets it before a call and reads it
// after.
int self_copies = 0;
}  // namespace

extern "C" void* __real_memcpy(void* dst, const void* src, std::size_t n);
// Under the linker's memcpy wrapping, calls to memcpy land here and __real_memcpy reaches the C
// library's own copy. A zero-length copy is not counted.
extern "C" void* __wrap_memcpy(void* dst, const void* src, std::size_t n) {
  if (dst == src && n != 0) ++self_copies;
  return __real_memcpy(dst, src, n);
}

namespace {

// Fills array entries that a call must not write; an entry still holding it afterwards was left
// alone.
constexpr std::uint32_t kSentinel = 0xDEADBEEFu;

using CountFunction = std::function<SizeResult(std::uint32_t*, std::uint32_t&, const void*, std::uint64_t)>;

// Pairs a form with the label printed when one of its checks fails.
struct NamedFunction {
  const char* name;
  CountFunction count;
};

// Every function, each with a valid workspace where it takes one.
std::vector<NamedFunction> all_functions(HistogramWorkspace& workspace) {
  // The lambdas capture this pointer, so the workspace must outlive the returned list; each test
  // keeps it in scope for its whole loop. The int argument of histogram_count_parallel picks the
  // range-checked form (1) or the unchecked one (0). The workspace forms get the full workspace
  // size.
  HistogramWorkspace* ws = &workspace;
  return {
      {"simple", histogram_count_simple},
      {"parallel",
       [ws](std::uint32_t* c, std::uint32_t& m, const void* s, std::uint64_t n) {
         return histogram_count_parallel(c, m, s, n, 0, ws);
       }},
      {"parallel checked",
       [ws](std::uint32_t* c, std::uint32_t& m, const void* s, std::uint64_t n) {
         return histogram_count_parallel(c, m, s, n, 1, ws);
       }},
      {"fast with workspace",
       [ws](std::uint32_t* c, std::uint32_t& m, const void* s, std::uint64_t n) {
         return histogram_count_fast_with_workspace(c, m, s, n, ws, sizeof *ws);
       }},
      {"fast", histogram_count_fast},
      {"with workspace",
       [ws](std::uint32_t* c, std::uint32_t& m, const void* s, std::uint64_t n) {
         return histogram_count_with_workspace(c, m, s, n, ws, sizeof *ws);
       }},
      {"count", histogram_count},
  };
}

// A fixed seed gives the same input on every run; values fall in 0..modulus-1.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed, std::uint32_t modulus = 256) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % modulus);
  return bytes;
}

// Reference histogram of bytes, 256 entries.
std::array<std::uint32_t, 256> reference_counts(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint32_t, 256> counts{};
  for (const std::uint8_t b : bytes) counts[b] += 1;
  return counts;
}

// How many bytes were tallied into one table of the workspace.
std::uint32_t table_sum(const HistogramWorkspace& ws, int table) {
  std::uint32_t sum = 0;
  for (const std::uint32_t c : ws.tables[table]) sum += c;
  return sum;
}

// none is one byte long so the pointer is valid, while size 0 means nothing is read. For both
// limits, the result and max_symbol_value become 0, counts[0..m] are cleared and counts[m+1] keeps
// the sentinel. So even an empty call writes exactly m+1 entries.
TEST(HistogramTest, EmptyInputWithEveryFunction) {
  HistogramWorkspace workspace;
  const std::uint8_t none[1] = {0};
  for (const NamedFunction& f : all_functions(workspace)) {
    for (const std::uint32_t m : {10u, 255u}) {
      std::vector<std::uint32_t> counts(m + 2, kSentinel);
      std::uint32_t max_symbol_value = m;
      EXPECT_EQ(f.count(counts.data(), max_symbol_value, none, 0), 0u) << f.name;
      EXPECT_EQ(max_symbol_value, 0u) << f.name;
      for (std::uint32_t s = 0; s <= m; ++s) ASSERT_EQ(counts[s], 0u) << f.name << " " << s;
      EXPECT_EQ(counts[m + 1], kSentinel) << f.name;
    }
  }
}

TEST(HistogramTest, CountsInTheWorkspacesFirstTable) {
  // The Huffman compressor counts into table 0 of the histogram workspace:
  // the counts must come out right, and table 0 is not copied onto itself.
  HistogramWorkspace workspace;
  // Sizes 100, 1500 and 3000 reach both the plain counter and the four-table counter. Bytes are
  // drawn from 0..10, and the test expects 10 as the highest, so both m=10 and m=255 must come
  // back as 10.
  for (const std::size_t n : {std::size_t{100}, std::size_t{1500}, std::size_t{3000}}) {
    const std::vector<std::uint8_t> input = random_bytes(n, static_cast<std::uint32_t>(n), 11);
    const auto expected = reference_counts(input);
    for (const std::uint32_t m : {10u, 255u}) {
      for (const NamedFunction& f : all_functions(workspace)) {
        std::uint32_t max_symbol_value = m;
        // Reset before each call so that a self-copy is charged to the form that made it.
        self_copies = 0;
        const SizeResult result = f.count(workspace.tables[0], max_symbol_value, input.data(), n);
        EXPECT_EQ(self_copies, 0) << f.name << " n=" << n << " m=" << m;
        ASSERT_EQ(result, *std::max_element(expected.begin(), expected.end())) << f.name << " n=" << n;
        EXPECT_EQ(max_symbol_value, 10u) << f.name;
        for (std::uint32_t s = 0; s <= m; ++s) ASSERT_EQ(workspace.tables[0][s], expected[s]) << f.name << " " << s;
      }
    }
  }
}

// A 100-byte buffer is below the workspace size. The size check fails even with no bytes to count,
// and max_symbol_value keeps 255.
TEST(HistogramTest, EmptyInputStillChecksTheWorkspace) {
  alignas(4) std::uint8_t small[100] = {};
  std::uint32_t counts[256];
  std::uint32_t max_symbol_value = 255;
  EXPECT_EQ(histogram_count_with_workspace(counts, max_symbol_value, small, 0, small, sizeof small),
            entropy_error_result(kErrorWorkspaceTooSmall));
  EXPECT_EQ(max_symbol_value, 255u);
}

TEST(HistogramTest, OneRepeatedByteWithEveryFunction) {
  HistogramWorkspace workspace;
  // 1000 copies of byte 65: the result is 1000, the limit drops from 255 to 65, and every other
  // entry becomes zero.
  const std::vector<std::uint8_t> input(1000, 65);
  for (const NamedFunction& f : all_functions(workspace)) {
    std::vector<std::uint32_t> counts(256, kSentinel);
    std::uint32_t max_symbol_value = 255;
    EXPECT_EQ(f.count(counts.data(), max_symbol_value, input.data(), input.size()), 1000u) << f.name;
    EXPECT_EQ(max_symbol_value, 65u) << f.name;
    for (std::uint32_t s = 0; s < 256; ++s) ASSERT_EQ(counts[s], s == 65 ? 1000u : 0u) << f.name << " " << s;
  }
}

TEST(HistogramTest, AgreesWithReferenceAcrossSizes) {
  HistogramWorkspace workspace;
  // Sizes sit next to 20, 36 and 52, where the four-table word loop gains a round, and next to
  // 1500, where the workspace forms change counter.
  const std::vector<std::size_t> sizes = {1, 2, 3, 4, 15, 16, 19, 20, 21, 35, 36, 37, 52, 100, 1499, 1500, 4096, 16384};
  for (const std::size_t n : sizes) {
    // Small alphabets as well, so max_symbol_value really drops.
    for (const std::uint32_t modulus : {3u, 200u, 256u}) {
      // The seed mixes size and modulus so each pair gets its own input.
      const std::vector<std::uint8_t> input = random_bytes(n, static_cast<std::uint32_t>(n * 7 + modulus), modulus);
      const auto expected = reference_counts(input);
      std::uint32_t expected_max = 255;
      while (expected[expected_max] == 0) --expected_max;
      // The while loop above ends because n is at least 1, so some entry is nonzero. Its stopping
      // point and the largest count are what every form must return.
      const std::uint32_t expected_largest = *std::max_element(expected.begin(), expected.end());
      for (const NamedFunction& f : all_functions(workspace)) {
        std::vector<std::uint32_t> counts(256, kSentinel);
        std::uint32_t max_symbol_value = 255;
        ASSERT_EQ(f.count(counts.data(), max_symbol_value, input.data(), n), expected_largest)
            << f.name << " n=" << n << " mod=" << modulus;
        ASSERT_EQ(max_symbol_value, expected_max) << f.name << " n=" << n;
        for (std::uint32_t s = 0; s < 256; ++s) ASSERT_EQ(counts[s], expected[s]) << f.name << " n=" << n;
      }
    }
  }
}

TEST(HistogramTest, FourTableWordLoopRounds) {
  // Table 0 ends up merged; tables 1 to 3 keep their lane counts, which show
  // how many 16-byte rounds the word loop made.
  struct Row {
    std::size_t n;
    std::uint32_t per_lane;
  };
  // Per-lane counts follow rounds = (n - 4) / 16 in integer division, with four bytes to each of
  // tables 1 to 3 per round. For example, n=36 gives 32/16 = 2 rounds and 8 bytes per lane table,
  // and n=19 gives none.
  const Row rows[] = {{19, 0}, {20, 4}, {35, 4}, {36, 8}, {51, 8}, {52, 12}};
  for (const Row& row : rows) {
    const std::vector<std::uint8_t> input = random_bytes(row.n, 5);
    HistogramWorkspace workspace;
    std::uint32_t counts[256];
    std::uint32_t max_symbol_value = 255;
    // The unchecked parallel form fills the four tables even at these sizes, far below 1500.
    ASSERT_FALSE(histogram_is_error(
        histogram_count_parallel(counts, max_symbol_value, input.data(), row.n, 0, &workspace)));
    EXPECT_EQ(table_sum(workspace, 0), row.n) << row.n;
    for (int t = 1; t < 4; ++t) EXPECT_EQ(table_sum(workspace, t), row.per_lane) << row.n << " table " << t;
    const auto expected = reference_counts(input);
    for (std::uint32_t s = 0; s < 256; ++s) ASSERT_EQ(counts[s], expected[s]);
  }
}

TEST(HistogramTest, RangeCheckFailureLeavesCountsAlone) {
  // Bytes are 0..10 plus one 11 at index 1234. n = 1235 makes that 11 the last byte counted; at
  // 3000 it sits mid-input.
  std::vector<std::uint8_t> input = random_bytes(3000, 11, 11);
  input[1234] = 11;
  HistogramWorkspace workspace;
  for (const std::size_t n : {std::size_t{1235}, input.size()}) {
    std::vector<std::uint32_t> counts(11, kSentinel);
    std::uint32_t max_symbol_value = 10;
    // A byte above the limit makes the checked form fail with kErrorMaxSymbolTooSmall without
    // touching counts or max_symbol_value, at 1235 bytes as well as at 3000.
    EXPECT_EQ(histogram_count_with_workspace(counts.data(), max_symbol_value, input.data(), n, &workspace,
                                             sizeof workspace),
              entropy_error_result(kErrorMaxSymbolTooSmall));
    EXPECT_EQ(max_symbol_value, 10u);
    for (const std::uint32_t c : counts) EXPECT_EQ(c, kSentinel);
    // The workspace holds the counts, byte 11 included.
    EXPECT_EQ(workspace.tables[0][11], 1u);

    // The workspace-free form and the checked parallel form must fail the same way on the same
    // input.
    EXPECT_EQ(histogram_count(counts.data(), max_symbol_value, input.data(), n),
              entropy_error_result(kErrorMaxSymbolTooSmall));
    EXPECT_EQ(histogram_count_parallel(counts.data(), max_symbol_value, input.data(), n, 1, &workspace),
              entropy_error_result(kErrorMaxSymbolTooSmall));
    EXPECT_EQ(max_symbol_value, 10u);
    for (const std::uint32_t c : counts) EXPECT_EQ(c, kSentinel);
  }
  // Without the byte above 10, the same call succeeds.
  input[1234] = 10;
  // Exactly 11 entries, so the passing call may write counts[0..10] and nothing past them.
  std::vector<std::uint32_t> counts(11, kSentinel);
  std::uint32_t max_symbol_value = 10;
  EXPECT_FALSE(histogram_is_error(histogram_count_with_workspace(counts.data(), max_symbol_value, input.data(),
                                                                 input.size(), &workspace, sizeof workspace)));
  EXPECT_EQ(max_symbol_value, 10u);
  const auto expected = reference_counts(input);
  EXPECT_EQ(counts, std::vector<std::uint32_t>(expected.begin(), expected.begin() + 11));
}

TEST(HistogramTest, RangeCheckPassesBelowTheLimit) {
  // Bytes up to 7 with max_symbol_value 10: counts[0..10] written, 8..10 zero.
  const std::vector<std::uint8_t> input = random_bytes(500, 3, 8);
  HistogramWorkspace workspace;
  std::vector<std::uint32_t> counts(12, kSentinel);
  std::uint32_t max_symbol_value = 10;
  const auto expected = reference_counts(input);
  EXPECT_EQ(histogram_count_with_workspace(counts.data(), max_symbol_value, input.data(), input.size(), &workspace,
                                           sizeof workspace),
            *std::max_element(expected.begin(), expected.end()));
  EXPECT_EQ(max_symbol_value, 7u);
  for (std::uint32_t s = 0; s <= 10; ++s) EXPECT_EQ(counts[s], expected[s]) << s;
  EXPECT_EQ(counts[11], kSentinel);
}

TEST(HistogramTest, LargeMaxSymbolValueCountsAs255) {
  // A limit of 300 is treated as 255 for writing: entries 0..255 are set and 256..300 keep the
  // sentinel, while the limit still drops to the highest byte, 99.
  const std::vector<std::uint8_t> input = random_bytes(800, 21, 100);
  HistogramWorkspace workspace;
  std::vector<std::uint32_t> counts(301, kSentinel);
  std::uint32_t max_symbol_value = 300;
  ASSERT_FALSE(histogram_is_error(histogram_count_with_workspace(counts.data(), max_symbol_value, input.data(),
                                                                 input.size(), &workspace, sizeof workspace)));
  EXPECT_EQ(max_symbol_value, 99u);
  const auto expected = reference_counts(input);
  for (std::uint32_t s = 0; s < 256; ++s) EXPECT_EQ(counts[s], expected[s]) << s;
  for (std::uint32_t s = 256; s <= 300; ++s) EXPECT_EQ(counts[s], kSentinel) << s;
}

TEST(HistogramTest, PlainCounterBelow1500FourTablesFrom1500) {
  // The plain counter leaves the workspace alone; the four-table counter
  // leaves the merged histogram in table 0.
  for (const std::size_t n : {std::size_t{1499}, std::size_t{1500}}) {
    const std::vector<std::uint8_t> input = random_bytes(n, 8);
    for (const bool fast : {false, true}) {
      HistogramWorkspace workspace;
      // 0xA5 in every byte marks the workspace, so a table word still equal to 0xA5A5A5A5 was
      // never written.
      std::memset(&workspace, 0xA5, sizeof workspace);
      std::uint32_t counts[256];
      std::uint32_t max_symbol_value = 255;
      const SizeResult result =
          fast ? histogram_count_fast_with_workspace(counts, max_symbol_value, input.data(), n, &workspace,
                                                     sizeof workspace)
               : histogram_count_with_workspace(counts, max_symbol_value, input.data(), n, &workspace,
                                                sizeof workspace);
      ASSERT_FALSE(histogram_is_error(result));
      // At 1499 bytes both forms take the plain counter and table 0 keeps the fill. At 1500, table
      // 0 holds exactly the returned counts.
      if (n == 1499) {
        for (const std::uint32_t v : workspace.tables[0]) ASSERT_EQ(v, 0xA5A5A5A5u);
      } else {
        EXPECT_EQ(std::memcmp(workspace.tables[0], counts, sizeof counts), 0);
        EXPECT_EQ(table_sum(workspace, 0), n);
      }
    }
  }
}

TEST(HistogramTest, WorkspaceChecksInOrder) {
  // Eight spare bytes keep offset 4 with size kHistogramWorkspaceBytes + 4 inside the array.
  alignas(4) std::uint8_t storage[kHistogramWorkspaceBytes + 8];
  // 2000 bytes is above 1500, so both forms need the workspace and run its checks.
  const std::vector<std::uint8_t> input = random_bytes(2000, 1);
  struct Row {
    std::size_t offset;
    std::uint64_t size;
    EntropyError error;
  };
  const Row rows[] = {
      {1, 100, kErrorGeneric},            // alignment is checked before size
      {2, kHistogramWorkspaceBytes, kErrorGeneric},
      {0, 100, kErrorWorkspaceTooSmall},
      {4, kHistogramWorkspaceBytes - 1, kErrorWorkspaceTooSmall},
      {0, kHistogramWorkspaceBytes, kErrorNone},
      {4, kHistogramWorkspaceBytes + 4, kErrorNone},
  };
  for (const Row& row : rows) {
    void* ws = storage + row.offset;
    for (const bool fast : {false, true}) {
      std::vector<std::uint32_t> counts(256, kSentinel);
      std::uint32_t max_symbol_value = 255;
      const SizeResult result =
          fast ? histogram_count_fast_with_workspace(counts.data(), max_symbol_value, input.data(), input.size(),
                                                     ws, row.size)
               : histogram_count_with_workspace(counts.data(), max_symbol_value, input.data(), input.size(), ws,
                                                row.size);
      // On any workspace error nothing is written: max_symbol_value keeps 255 and counts[0] keeps
      // its sentinel.
      if (row.error == kErrorNone) {
        EXPECT_FALSE(histogram_is_error(result)) << row.offset << " " << row.size;
      } else {
        EXPECT_EQ(result, entropy_error_result(row.error)) << row.offset << " " << row.size << " fast " << fast;
        EXPECT_EQ(max_symbol_value, 255u);
        EXPECT_EQ(counts[0], kSentinel);
      }
    }
  }
}

TEST(HistogramTest, FastFormChecksTheWorkspaceOnlyFrom1500) {
  alignas(4) std::uint8_t storage[kHistogramWorkspaceBytes + 4];
  // One byte past a 4-aligned array is misaligned, which fails the check from 1500 bytes on.
  void* misaligned = storage + 1;
  std::uint32_t counts[256];
  for (const std::size_t n : {std::size_t{1499}, std::size_t{1500}}) {
    const std::vector<std::uint8_t> input(n, 9);
    std::uint32_t max_symbol_value = 255;
    const SizeResult result = histogram_count_fast_with_workspace(counts, max_symbol_value, input.data(), n,
                                                                  misaligned, kHistogramWorkspaceBytes);
    // Below 1500 the fast form does not look at the workspace: 1499 copies of byte 9 count
    // normally, giving result 1499 and limit 9.
    if (n == 1499) {
      EXPECT_EQ(result, 1499u);
      EXPECT_EQ(max_symbol_value, 9u);
    } else {
      EXPECT_EQ(result, entropy_error_result(kErrorGeneric));
    }
    // A workspace that is too small is ignored the same way.
    max_symbol_value = 255;
    const SizeResult small = histogram_count_fast_with_workspace(counts, max_symbol_value, input.data(), n, storage,
                                                                 kHistogramWorkspaceBytes - 1);
    EXPECT_EQ(small, n == 1499 ? 1499u : entropy_error_result(kErrorWorkspaceTooSmall));
  }
}

TEST(HistogramTest, UncheckedFormsStayInsideCountsForBytesAboveTheLimit) {
  // Against the precondition: bytes above max_symbol_value. Nothing past
  // counts[m] may be written and the result must describe counts[0..m].
  HistogramWorkspace workspace;
  // The three forms without a range check; each must return a count, not an error, for this input.
  const std::vector<CountFunction> unchecked = {
      histogram_count_simple,
      [&](std::uint32_t* c, std::uint32_t& m, const void* s, std::uint64_t n) {
        return histogram_count_parallel(c, m, s, n, 0, &workspace);
      },
      histogram_count_fast,
  };
  for (const std::size_t n : {std::size_t{100}, std::size_t{3000}}) {
    std::vector<std::uint8_t> input = random_bytes(n, 4, 6);
    // Bytes 0..5, plus a 200 in the middle and a 255 as the final byte.
    input[n / 2] = 200;
    input[n - 1] = 255;
    const auto expected = reference_counts(input);
    for (const CountFunction& count : unchecked) {
      // Sixteen sentinel entries follow counts[5], and all of them must stay unchanged.
      std::vector<std::uint32_t> counts(6 + 16, kSentinel);
      std::uint32_t max_symbol_value = 5;
      const SizeResult result = count(counts.data(), max_symbol_value, input.data(), n);
      ASSERT_FALSE(histogram_is_error(result));
      EXPECT_LE(max_symbol_value, 5u);
      for (std::uint32_t s = 0; s <= 5; ++s) EXPECT_EQ(counts[s], expected[s]) << s;
      // The largest count is taken over bytes 0..5 only.
      EXPECT_EQ(result, *std::max_element(expected.begin(), expected.begin() + 6));
      for (std::size_t s = 6; s < counts.size(); ++s) EXPECT_EQ(counts[s], kSentinel) << s;
    }
  }
}

TEST(HistogramTest, SmallLimitWithPlainCounter) {
  // The weight count: values up to 12, counted with max_symbol_value 12.
  const std::uint8_t weights[] = {0, 3, 3, 12, 1, 1, 1, 7, 0};
  std::vector<std::uint32_t> counts(14, kSentinel);
  std::uint32_t max_symbol_value = 12;
  EXPECT_EQ(histogram_count_simple(counts.data(), max_symbol_value, weights, sizeof weights), 3u);
  EXPECT_EQ(max_symbol_value, 12u);
  const std::uint32_t expected[13] = {2, 3, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (std::uint32_t s = 0; s <= 12; ++s) EXPECT_EQ(counts[s], expected[s]) << s;
  EXPECT_EQ(counts[13], kSentinel);

  // A second call on the same array, with highest byte 2: the result is 2 (byte 2 twice) and the
  // limit drops to 2. Entries 3..12 from the first call, such as counts[3] = 2, are cleared up to
  // the limit passed in, not only up to the new one.
  const std::uint8_t low[] = {2, 0, 2};
  max_symbol_value = 12;
  EXPECT_EQ(histogram_count_simple(counts.data(), max_symbol_value, low, sizeof low), 2u);
  EXPECT_EQ(max_symbol_value, 2u);
  for (std::uint32_t s = 3; s <= 12; ++s) EXPECT_EQ(counts[s], 0u) << s;
}

}  // namespace
