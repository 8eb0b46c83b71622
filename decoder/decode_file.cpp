#include "decoder/decode_file.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/command_line.h"
#include "decoder/container_reader.h"
#include "decoder/frame_decoder.h"
#include "format/worker_memory.h"

std::array<std::uint8_t*, kMaxThreads> in_buffers{};
std::array<std::uint8_t*, kMaxThreads> out_buffers{};
std::array<std::uint32_t, kMaxThreads> out_lengths{};
std::array<BlockWorkspace*, kMaxThreads> block_workspaces{};

namespace {

void free_slots(std::uint32_t slots) {
  for (std::uint32_t j = 0; j < slots; ++j) {
    std::free(in_buffers[j]);
    std::free(out_buffers[j]);
    std::free(block_workspaces[j]);
    in_buffers[j] = nullptr;
    out_buffers[j] = nullptr;
    block_workspaces[j] = nullptr;
  }
}

// Sizes of every slot's buffers for this run: the largest record and the
// largest frame of the frame table.
struct SlotSizes {
  std::uint64_t in_bytes = 1;
  std::uint64_t out_bytes = 1;
};

static_assert(std::is_trivially_destructible_v<BlockWorkspace>);

// Gives slot its buffers on its first use, so that a damaged file claiming
// many frames costs no memory for slots it never fills.
// OUT: true when the slot has its buffers; false when memory ran out
bool ensure_slot(std::uint32_t slot, const SlotSizes& sizes) {
  if (in_buffers[slot] != nullptr) return true;
  in_buffers[slot] = static_cast<std::uint8_t*>(allocate_slot_memory(sizes.in_bytes));
  out_buffers[slot] = static_cast<std::uint8_t*>(allocate_slot_memory(sizes.out_bytes));
  // Not value-initialised: its areas are written before they are read.
  void* workspace = allocate_slot_memory(sizeof(BlockWorkspace));
  block_workspaces[slot] = workspace != nullptr ? ::new (workspace) BlockWorkspace : nullptr;
  return in_buffers[slot] != nullptr && out_buffers[slot] != nullptr && block_workspaces[slot] != nullptr;
}

// IN:  input_file at the length field of the record of a frame of
//      frame_bytes bytes; buffer with room for max_frame_record_bytes - 4 bytes
// OUT: true with the record (length field excluded) in buffer and its size in
//      record_bytes; false when the length is out of range or the file ends
//      before the record does
bool read_frame_record(std::uint32_t frame_bytes, std::uint8_t* buffer, std::uint32_t& record_bytes) {
  std::uint8_t length_field[kFrameLengthBytes];
  if (std::fread(length_field, 1, kFrameLengthBytes, input_file) != kFrameLengthBytes) return false;
  const std::uint32_t length = entropy_load_le32(length_field);
  if (length < kFrameHeaderBytes || length > max_frame_record_bytes(frame_bytes, coding_mode)) return false;
  record_bytes = length - kFrameLengthBytes;
  return std::fread(buffer, 1, record_bytes, input_file) == record_bytes;
}

// Ends a run whose input breaks off at frame_index: what was written stays.
int stop_at_frame(std::uint32_t frame_index) {
  print_line(std::ferror(input_file) != 0 ? std::string(kMessageInputCannotRead)
                                          : truncated_frame_message(frame_index));
  close_input();
  const int status = close_output();
  return status == kRunOn ? kExitFailure : status;
}

// Runs decode_frame for slot on a worker thread, or on this thread when no
// thread can be started (the result is the same).
void start_worker(std::thread& worker, std::uint32_t record_bytes, std::uint32_t frame_bytes, std::uint32_t slot,
                  std::uint32_t frame_index) {
  const std::span<const std::uint8_t> record(in_buffers[slot], record_bytes);
  try {
    worker = std::thread(decode_frame, record, frame_bytes, slot, frame_index);
  } catch (const std::system_error&) {
    decode_frame(record, frame_bytes, slot, frame_index);
  }
}

// Decodes every frame; OUT: kRunOn, or the exit status after a failure.
int decode_frames(const FrameTable& frames, std::uint32_t slots, const SlotSizes& sizes) {
  std::uint32_t record_bytes = 0;
  if (thread_count < 2) {
    if (!ensure_slot(0, sizes)) return abandon_output(kMessageOutOfMemory);
    for (std::uint32_t i = 0; i < frames.count; ++i) {
      out_lengths[0] = 0;
      if (!read_frame_record(frames.sizes[i], in_buffers[0], record_bytes)) return stop_at_frame(i);
      decode_frame(std::span<const std::uint8_t>(in_buffers[0], record_bytes), frames.sizes[i], 0, i);
      if (write_output(out_buffers[0], out_lengths[0]) != kRunOn) return kExitFailure;
    }
    return kRunOn;
  }
  std::array<std::thread, kMaxThreads> workers;
  std::uint32_t done = 0;
  while (done < frames.count) {
    std::uint32_t k = 0;
    bool broken = false;
    // Each worker starts as soon as its record is read, so reading overlaps
    // the decoding of the batch's earlier frames.
    while (k < slots && done + k < frames.count) {
      if (!ensure_slot(k, sizes)) {
        for (std::uint32_t j = 0; j < k; ++j) {
          if (workers[j].joinable()) workers[j].join();
        }
        return abandon_output(kMessageOutOfMemory);
      }
      out_lengths[k] = 0;
      if (!read_frame_record(frames.sizes[done + k], in_buffers[k], record_bytes)) {
        broken = true;
        break;
      }
      start_worker(workers[k], record_bytes, frames.sizes[done + k], k, done + k);
      ++k;
    }
    // Slot j is written as soon as it is joined, while the later workers of
    // the batch still run; both stay in slot order.
    for (std::uint32_t j = 0; j < k; ++j) {
      if (workers[j].joinable()) workers[j].join();
      if (write_output(out_buffers[j], out_lengths[j]) != kRunOn) {
        for (std::uint32_t rest = j + 1; rest < k; ++rest) {
          if (workers[rest].joinable()) workers[rest].join();
        }
        return kExitFailure;
      }
    }
    done += k;
    if (broken) return stop_at_frame(done);
  }
  return kRunOn;
}

// Copies everything after the last record, however long. OUT: kRunOn, or
// the exit status after a failure.
int copy_trailer() {
  std::vector<std::uint8_t> buffer(kTrailerReadBytes);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input_file);
    if (write_output(buffer.data(), got) != kRunOn) return kExitFailure;
    if (got < buffer.size()) break;
  }
  if (std::ferror(input_file) != 0) return abandon_output(kMessageInputCannotRead);
  return kRunOn;
}

}  // namespace

std::uint32_t slot_count(const FrameTable& frames, std::int32_t threads) {
  if (threads < 2) return 1;
  return std::min(static_cast<std::uint32_t>(threads), frames.count);
}

std::string truncated_frame_message(std::uint32_t frame_index) {
  return "KEVRO file is truncated or damaged at frame " + std::to_string(frame_index) + "!";
}

int decode_file() {
  int status = read_container_header();
  if (status != kRunOn) return status;
  status = write_wave_header();
  if (status != kRunOn) return status;

  const FrameTable frames = build_frame_table(wave_info.data_size);
  SlotSizes sizes;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    sizes.in_bytes = std::max(sizes.in_bytes, max_frame_record_bytes(frames.sizes[i], coding_mode) - kFrameLengthBytes);
    sizes.out_bytes = std::max<std::uint64_t>(sizes.out_bytes, frames.sizes[i]);
  }
  const std::uint32_t slots = slot_count(frames, thread_count);
  status = decode_frames(frames, slots, sizes);
  free_slots(slots);
  if (status != kRunOn) return status;

  status = copy_trailer();
  if (status != kRunOn) return status;
  close_input();
  status = close_output();
  return status == kRunOn ? kExitOrderly : status;
}
