// Throughput of the coding library's one-call coders on byte planes like the
// codec's: residual bytes with small values frequent, about 5 bits of
// entropy per byte, in planes of 16384 bytes (a normal-mode block channel)
// and 24576 bytes.
//
// Each coder adds its own benchmark functions below the shared inputs and
// registers them with the plane sizes of kPlaneSizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "coding/huffman_decode.h"
#include "coding/tans.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both tANS benchmarks register these two sizes; the Huffman benchmarks below register 16384 and
// 65536 instead.
constexpr std::int64_t kPlaneSizes[] = {16384, 24576};
// Ratio of the geometric distribution: about 5.0 bits per byte.
constexpr double kLaplacianRatio = 0.92;

// Zigzag-mapped Laplacian residuals: geometric bytes.
Bytes laplacian_plane(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // std::geometric_distribution takes the success probability, here 0.08: the mean byte is 0.92 /
  // 0.08 = 11.5, and the entropy (-0.92 log2 0.92 - 0.08 log2 0.08) / 0.08 comes to about 5.03
  // bits.
  std::geometric_distribution<int> dist(1.0 - kLaplacianRatio);
  Bytes plane(n);
  // Draws are unbounded, so each is clamped to 255 to fit a byte; a draw above 255 has probability
  // 0.92^256, about 6e-10, so the clamp almost never changes a value.
  for (auto& b : plane) b = static_cast<std::uint8_t>(std::min(dist(rng), 255));
  return plane;
}

// Shannon entropy of the plane's own byte frequencies: the sum over present values of -c log2(c /
// n), divided by n, where values never seen add nothing; every registered size is at least 16384,
// so n is never zero here.
double entropy_bits_per_byte(const Bytes& plane) {
  std::uint64_t counts[256] = {};
  for (const std::uint8_t b : plane) ++counts[b];
  double bits = 0;
  for (const std::uint64_t c : counts) {
    if (c != 0) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / plane.size());
  }
  return bits / static_cast<double>(plane.size());
}

void register_plane_sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : kPlaneSizes) b->Arg(n);
}

// Reports MB/s of input (compression) or output (decompression) bytes.
void report(benchmark::State& state, const Bytes& plane, std::uint64_t coded_size) {
  // Bytes per iteration are the plane size in both directions, so compression and decompression
  // rates over one plane compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(plane.size()));
  state.counters["entropy_bits"] = entropy_bits_per_byte(plane);
  // Coded size over plane size: a 16384-byte plane coded to 10240 bytes reports 0.625, the 5/8
  // that 5 bits of entropy per byte would give.
  state.counters["ratio"] = static_cast<double>(coded_size) / static_cast<double>(plane.size());
}

// ---------------------------------------------------------------------------
// tANS
// ---------------------------------------------------------------------------

void bm_tans_compress(benchmark::State& state) {
  // Seed 1 gives every run, and both tANS benchmarks of one size, the same plane.
  const Bytes plane = laplacian_plane(static_cast<std::size_t>(state.range(0)), 1);
  Bytes dst(tans_compress_bound(plane.size()));
  SizeResult r = 0;
  for (auto _ : state) {
    r = tans_compress(dst.data(), dst.size(), plane.data(), plane.size());
    benchmark::DoNotOptimize(r);
    // DoNotOptimize keeps the result and ClobberMemory keeps the writes into dst, so the compiler
    // cannot drop the call or hoist it out of the loop.
    benchmark::ClobberMemory();
  }
  // Checked once, on the last iteration's result; results 0 and 1 are the reserved incompressible
  // and all-equal outcomes, which would time something other than real coding.
  if (tans_is_error(r) || r < 2) state.SkipWithError("plane did not compress");
  report(state, plane, r);
}
BENCHMARK(bm_tans_compress)->Apply(register_plane_sizes);

void bm_tans_decompress(benchmark::State& state) {
  const Bytes plane = laplacian_plane(static_cast<std::size_t>(state.range(0)), 1);
  Bytes payload(tans_compress_bound(plane.size()));
  // Compressed once, outside the timed loop, so only tans_decompress is measured.
  const SizeResult size = tans_compress(payload.data(), payload.size(), plane.data(), plane.size());
  if (tans_is_error(size) || size < 2) {
    state.SkipWithError("plane did not compress");
    return;
  }
  Bytes out(plane.size());
  for (auto _ : state) {
    const SizeResult r = tans_decompress(out.data(), out.size(), payload.data(), size);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // Compared after timing, so the check costs nothing per iteration; out holds the last
  // iteration's output.
  if (out != plane) state.SkipWithError("round trip failed");
  report(state, plane, size);
}
BENCHMARK(bm_tans_decompress)->Apply(register_plane_sizes);

// ---------------------------------------------------------------------------
// Huffman decompression
// ---------------------------------------------------------------------------

void register_huffman_decode_sizes(benchmark::internal::Benchmark* b) { b->Arg(16384)->Arg(65536); }

// decoder: -1 for huffman_decompress (its own choice), else the index into
// kHuffmanDecoders.
void run_huffman_decompress(benchmark::State& state, int decoder) {
  // The same seeded plane as the tANS benchmarks, at this function's sizes.
  const Bytes plane = laplacian_plane(static_cast<std::size_t>(state.range(0)), 1);
  Bytes payload(huffman_compress_bound(plane.size()));
  const SizeResult size = huffman_compress(payload.data(), payload.size(), plane.data(), plane.size());
  if (huffman_is_error(size) || size < 2) {
    state.SkipWithError("plane did not compress");
    return;
  }
  Bytes out(plane.size());
  for (auto _ : state) {
    // Index 0 is the _single variant and index 1 the _double variant registered below; -1 leaves
    // the choice to huffman_decompress.
    const SizeResult r = decoder < 0 ? huffman_decompress(out.data(), out.size(), payload.data(), size)
                                     : kHuffmanDecoders[decoder](out.data(), out.size(), payload.data(), size);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  if (out != plane) state.SkipWithError("round trip failed");
  report(state, plane, size);
  // Records what huffman_choose_decoder returns for this plane size and coded size, so the
  // default's choice sits beside the timings of both forced decoders.
  state.counters["chosen_double"] = huffman_choose_decoder(plane.size(), size);
}

void bm_huffman_decompress(benchmark::State& state) { run_huffman_decompress(state, -1); }
void bm_huffman_decompress_single(benchmark::State& state) { run_huffman_decompress(state, 0); }
void bm_huffman_decompress_double(benchmark::State& state) { run_huffman_decompress(state, 1); }
BENCHMARK(bm_huffman_decompress)->Apply(register_huffman_decode_sizes);
BENCHMARK(bm_huffman_decompress_single)->Apply(register_huffman_decode_sizes);
BENCHMARK(bm_huffman_decompress_double)->Apply(register_huffman_decode_sizes);

// ---------------------------------------------------------------------------
// Huffman compression
// ---------------------------------------------------------------------------

void register_huffman_encode_sizes(benchmark::internal::Benchmark* b) { b->Arg(16384)->Arg(65536); }

void bm_huffman_compress(benchmark::State& state) {
  const Bytes plane = laplacian_plane(static_cast<std::size_t>(state.range(0)), 1);
  Bytes dst(huffman_compress_bound(plane.size()));
  SizeResult r = 0;
  for (auto _ : state) {
    r = huffman_compress(dst.data(), dst.size(), plane.data(), plane.size());
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  // As for tANS, results below 2 are the reserved outcomes, not a coded plane.
  if (huffman_is_error(r) || r < 2) state.SkipWithError("plane did not compress");
  report(state, plane, r);
}
BENCHMARK(bm_huffman_compress)->Apply(register_huffman_encode_sizes);

}  // namespace

BENCHMARK_MAIN();
