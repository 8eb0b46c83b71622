#include "format/worker_memory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::size_t kLargePageBytes = 2 * 1024 * 1024;

// Threads of the default size (8 MiB) overflow the C library's cache of
// stacks at a handful of workers, so every batch would map fresh stacks.
constexpr std::size_t kWorkerStackBytes = 1024 * 1024;

// Each area starts on a cache line. Areas on page boundaries were timed
// against this on real recordings and encoded and decoded no faster.
constexpr std::size_t kAreaAlignment = 64;

constexpr std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

void* allocate_slot_memory(std::size_t bytes) {
  const std::size_t size = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  void* region = std::aligned_alloc(kLargePageBytes, size);
#if defined(MADV_HUGEPAGE)
  // Only a hint: where it is refused the pages come as usual.
  if (region != nullptr) madvise(region, size, MADV_HUGEPAGE);
#endif
  return region;
}

void set_worker_stack_size() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

SlotRegion allocate_slot_region(std::size_t work_bytes, std::size_t in_bytes, std::size_t out_bytes) {
  const std::size_t in_offset = round_up(work_bytes, kAreaAlignment);
  const std::size_t out_offset = in_offset + round_up(in_bytes, kAreaAlignment);
  auto* const region = static_cast<std::uint8_t*>(allocate_slot_memory(std::max<std::size_t>(out_offset + out_bytes, 1)));
  if (region == nullptr) return {};
  return {region, region + in_offset, region + out_offset};
}

void release_slot_region(void* work) { std::free(work); }
