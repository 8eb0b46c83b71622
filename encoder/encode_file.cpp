#include "encoder/encode_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "encoder/encoder_globals.h"
#include "encoder/frame_encoder.h"
#include "encoder/wave_reader.h"
#include "format/worker_memory.h"

namespace {

// IN:  slot with an input buffer of at least bytes bytes
// OUT: true when the next bytes bytes of input_file are in in_buffers[slot]
bool read_frame(std::uint32_t slot, std::uint32_t bytes) {
  return bytes == 0 || std::fread(in_buffers[slot], 1, bytes, input_file) == bytes;
}

void write_record(std::uint32_t slot) { write_output(out_buffers[slot], out_lengths[slot]); }

// IN:  slot whose worker has been joined
// OUT: true when its record reached output_file (the caller abandons the
//      output otherwise, once no worker runs any more)
bool try_write_record(std::uint32_t slot) {
  const std::size_t size = out_lengths[slot];
  return size == 0 || std::fwrite(out_buffers[slot], 1, size, output_file) == size;
}

// Each slot's memory is one region: its FrameWorkspace, its input buffer,
// then its output buffer, so that the parts a frame touches lie close
// together.
constexpr std::size_t kRegionAlignment = 64;

constexpr std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }

// IN:  slots, 1 to kMaxThreads; the buffer sizes
// OUT: true when every slot below slots has its work area and both buffers
bool allocate_slots(std::uint32_t slots, std::size_t in_bytes, std::size_t out_bytes) {
  const std::size_t in_offset = round_up(sizeof(FrameWorkspace), kRegionAlignment);
  const std::size_t out_offset = in_offset + round_up(in_bytes, kRegionAlignment);
  for (std::uint32_t s = 0; s < slots; ++s) {
    auto* const region = static_cast<std::uint8_t*>(allocate_slot_memory(out_offset + out_bytes));
    if (region == nullptr) return false;
    work_areas[s] = ::new (region) FrameWorkspace;
    in_buffers[s] = region + in_offset;
    out_buffers[s] = region + out_offset;
  }
  return true;
}

static_assert(std::is_trivially_destructible_v<FrameWorkspace>);

void release_slots(std::uint32_t slots) {
  for (std::uint32_t s = 0; s < slots; ++s) {
    // The work area opens the region (trivially destructible).
    std::free(work_areas[s]);
    work_areas[s] = nullptr;
    in_buffers[s] = nullptr;
    out_buffers[s] = nullptr;
  }
}

void encode_single_thread(const FrameTable& frames) {
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    out_lengths[0] = kFrameLengthBytes;
    if (!read_frame(0, frames.sizes[i])) abandon_output(kMessageInputCannotRead);
    encode_frame(in_buffers[0], frames.sizes[i], 0);
    write_record(0);
  }
}

using WorkerTable = std::array<std::thread, kMaxThreads>;

void join_workers(WorkerTable& workers, std::uint32_t count) {
  for (std::uint32_t j = 0; j < count; ++j) {
    if (workers[j].joinable()) workers[j].join();
  }
}

// Batches of up to `slots` frames: each frame's worker starts as soon as the
// frame is read, so reading overlaps the coding of the frames before it; the
// batch is joined and written in slot order before the next one is read.
void encode_batches(const FrameTable& frames, std::uint32_t slots) {
  set_worker_stack_size();
  std::uint32_t done = 0;
  while (done < frames.count) {
    WorkerTable workers;
    const std::uint32_t batch = std::min(slots, frames.count - done);
    for (std::uint32_t j = 0; j < batch; ++j) {
      const std::uint32_t bytes = frames.sizes[done + j];
      out_lengths[j] = kFrameLengthBytes;
      if (!read_frame(j, bytes)) {
        join_workers(workers, j);
        abandon_output(kMessageInputCannotRead);
      }
      try {
        workers[j] = std::thread(encode_frame, in_buffers[j], bytes, j);
      } catch (const std::system_error&) {
        // No thread to be had: the same record, coded here instead.
        encode_frame(in_buffers[j], bytes, j);
      }
    }
    // Each record is written as soon as its worker is joined, while the
    // later workers of the batch still run; the order stays slot order.
    for (std::uint32_t j = 0; j < batch; ++j) {
      if (workers[j].joinable()) workers[j].join();
      if (!try_write_record(j)) {
        join_workers(workers, batch);
        abandon_output(kMessageOutputCannotWrite);
      }
    }
    done += batch;
  }
}

// Everything after the data chunk, in pieces of kTrailerReadBytes; a reader
// that keeps only the first piece still finds the same first bytes.
void copy_trailer() {
  std::array<std::uint8_t, kTrailerReadBytes> buffer;
  std::size_t got = 0;
  do {
    got = std::fread(buffer.data(), 1, buffer.size(), input_file);
    write_output(buffer.data(), got);
  } while (got == buffer.size());
  if (std::ferror(input_file) != 0) abandon_output(kMessageInputCannotRead);
}

}  // namespace

std::uint32_t slot_count(std::int32_t threads, std::uint32_t frame_count) {
  if (threads < 2) return 1;
  return std::min(static_cast<std::uint32_t>(std::min<std::int32_t>(threads, kMaxThreads)), frame_count);
}

std::uint64_t largest_record_bytes(const FrameTable& frames, std::uint8_t mode) {
  std::uint64_t largest = 0;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    largest = std::max(largest, max_frame_record_bytes(frames.sizes[i], mode));
  }
  return largest;
}

int encode_file() {
  read_wave_header();
  write_container_header();

  const FrameTable frames = build_frame_table(wave_info.data_size);
  const std::uint32_t slots = slot_count(thread_count, frames.count);
  const std::uint32_t largest_frame = *std::max_element(frames.sizes.begin(), frames.sizes.begin() + frames.count);
  out_buffer_bytes = largest_record_bytes(frames, fast_mode);
  if (!allocate_slots(slots, std::max<std::uint32_t>(largest_frame, 1), out_buffer_bytes)) {
    abandon_output(kMessageOutOfMemory);
  }

  if (thread_count < 2) {
    encode_single_thread(frames);
  } else {
    encode_batches(frames, slots);
  }
  release_slots(slots);

  copy_trailer();
  std::fclose(input_file);
  input_file = nullptr;
  close_output();
  return 0;
}
