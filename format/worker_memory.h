// Memory and threads for the frame workers of both programs.
//
// On virtual machines where the first touch of a fresh page is dear, a run
// that touches a few megabytes per worker slot otherwise spends much of its
// time in page faults: slot memory is therefore asked for in large pages,
// and workers get small stacks that stay in the C library's stack cache.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "format/container_format.h"
#include "format/interrupt_signals.h"
#include "format/run_status.h"

// IN:  bytes > 0
// OUT: at least bytes bytes aligned to 2 MiB, with a large-page hint, to be
//      released with std::free; nullptr when there is no memory
void* allocate_slot_memory(std::size_t bytes);

// Makes 1 MiB the stack size of threads started from now on (a process-wide
// setting; workers keep their large work areas in slot memory). Where it
// cannot be set, threads keep the default.
void set_worker_stack_size();

// One worker slot's memory: its work area, then its input buffer, then its
// output buffer, in one region, so that the parts a frame touches lie close
// together.
struct SlotRegion {
  void* work = nullptr;
  std::uint8_t* in = nullptr;
  std::uint8_t* out = nullptr;
};

// IN:  the sizes of the three areas (each may be 0)
// OUT: the areas, each 64-byte aligned, in one region of
//      allocate_slot_memory; all nullptr when there is no memory. The work
//      area opens the region: release it with release_slot_region(work).
SlotRegion allocate_slot_region(std::size_t work_bytes, std::size_t in_bytes, std::size_t out_bytes);

// Releases the region whose work area is work; nullptr is ignored.
void release_slot_region(void* work);

// A program's slot tables: per slot its work area of type Workspace and its
// two buffers.
template <typename Workspace>
struct SlotTables {
  std::array<Workspace*, kMaxThreads>& work_areas;
  std::array<std::uint8_t*, kMaxThreads>& in_buffers;
  std::array<std::uint8_t*, kMaxThreads>& out_buffers;
};

// Gives slot its region unless it has one. The work area is not
// value-initialised: its parts are written before they are read.
// OUT: true when the slot has its work area and both buffers
template <typename Workspace>
bool fill_slot(const SlotTables<Workspace>& tables, std::uint32_t slot, std::size_t in_bytes, std::size_t out_bytes) {
  static_assert(std::is_trivially_destructible_v<Workspace>, "released without a destructor call");
  if (tables.work_areas[slot] != nullptr) return true;
  const SlotRegion region = allocate_slot_region(sizeof(Workspace), in_bytes, out_bytes);
  if (region.work == nullptr) return false;
  tables.work_areas[slot] = ::new (region.work) Workspace;
  tables.in_buffers[slot] = region.in;
  tables.out_buffers[slot] = region.out;
  return true;
}

// Gives each of slots 0 to slots - 1 its region, before the output is
// created: a run without the memory must leave the output path as it was.
// OUT: true when every one has its work area and both buffers; on false the
//      regions given so far stay for release_slots
template <typename Workspace>
bool fill_slots(const SlotTables<Workspace>& tables, std::uint32_t slots, std::size_t in_bytes, std::size_t out_bytes) {
  for (std::uint32_t s = 0; s < slots; ++s) {
    if (!fill_slot(tables, s, in_bytes, out_bytes)) return false;
  }
  return true;
}

// Releases the regions of slots 0 to slots - 1 and clears their entries.
template <typename Workspace>
void release_slots(const SlotTables<Workspace>& tables, std::uint32_t slots) {
  for (std::uint32_t s = 0; s < slots; ++s) {
    release_slot_region(tables.work_areas[s]);
    tables.work_areas[s] = nullptr;
    tables.in_buffers[s] = nullptr;
    tables.out_buffers[s] = nullptr;
  }
}

// IN:  threads as the command line left it; frame_count >= 1
// OUT: the worker slots a run needs: 1 on the single-thread path (below 2
//      threads), else min(threads, kMaxThreads, frame_count), since a batch
//      never holds more frames than the file has
inline std::uint32_t slot_count(std::int32_t threads, std::uint32_t frame_count) {
  if (threads < 2) return 1;
  return std::min({static_cast<std::uint32_t>(threads), kMaxThreads, frame_count});
}

// The worker threads of one batch, one per slot.
using WorkerTable = std::array<std::thread, kMaxThreads>;

// Runs work(args...) on worker, a new thread, or on this thread when no
// thread can be started (the result is the same). The worker keeps the
// interrupt signals blocked, so that their handler runs on the thread that
// writes the output and nothing is written after it emptied the file.
template <typename Work, typename... Args>
void run_on_worker(std::thread& worker, Work work, Args... args) {
  try {
    const InterruptsHeld held;  // the new thread starts with this mask
    worker = std::thread(work, args...);
  } catch (const std::system_error&) {
    work(args...);
  }
}

// Joins every worker of slots from to to - 1 still running.
inline void join_workers(WorkerTable& workers, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t j = from; j < to; ++j) {
    if (workers[j].joinable()) workers[j].join();
  }
}

// Joins the batch's workers in slot order and hands each slot to
// write_slot (RunStatus(std::uint32_t)) as soon as its worker is joined,
// while the later workers still run. After a write that ends the run the
// rest are joined and its status returned.
template <typename WriteSlot>
RunStatus join_and_write(WorkerTable& workers, std::uint32_t count, WriteSlot write_slot) {
  for (std::uint32_t j = 0; j < count; ++j) {
    join_workers(workers, j, j + 1);
    const RunStatus written = write_slot(j);
    if (written.finished) {
      join_workers(workers, j + 1, count);
      return written;
    }
  }
  return kCarryOn;
}
