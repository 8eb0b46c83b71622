#include "encoder/encode_file.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "encoder/container_writer.h"
#include "encoder/encoder_globals.h"
#include "encoder/frame_encoder.h"
#include "encoder/wave_reader.h"
#include "format/console.h"
#include "format/output_file.h"
#include "format/trailer_copy.h"
#include "format/worker_memory.h"

namespace encoder {

namespace {

// IN:  slot with an input buffer of at least bytes bytes
// OUT: true when the next bytes bytes of input_file are in in_buffers[slot]
bool read_frame(std::uint32_t slot, std::uint32_t bytes) {
  return bytes == 0 || std::fread(in_buffers[slot], 1, bytes, input_file) == bytes;
}

// IN:  slot whose worker is done
// OUT: its record written to the output, or the end of the run
RunStatus write_record(std::uint32_t slot) { return write_output(output, out_buffers[slot], out_lengths[slot]); }

const SlotTables<FrameWorkspace> kSlots{work_areas, in_buffers, out_buffers};

RunStatus encode_single_thread(const FrameTable& frames) {
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    out_lengths[0] = kFrameLengthBytes;
    if (!read_frame(0, frames.sizes[i])) return abandon_output(output, kMessageInputCannotRead);
    encode_frame(in_buffers[0], frames.sizes[i], 0);
    const RunStatus written = write_record(0);
    if (written.finished) return written;
  }
  return kCarryOn;
}

// Batches of up to `slots` frames: each frame's worker starts as soon as the
// frame is read, so reading overlaps the coding of the frames before it; the
// batch is joined and written in slot order before the next one is read.
RunStatus encode_batches(const FrameTable& frames, std::uint32_t slots) {
  std::uint32_t done = 0;
  while (done < frames.count) {
    WorkerTable workers;
    const std::uint32_t batch = std::min(slots, frames.count - done);
    for (std::uint32_t j = 0; j < batch; ++j) {
      const std::uint32_t bytes = frames.sizes[done + j];
      out_lengths[j] = kFrameLengthBytes;
      if (!read_frame(j, bytes)) {
        join_workers(workers, 0, j);
        return abandon_output(output, kMessageInputCannotRead);
      }
      run_on_worker(workers[j], encode_frame, in_buffers[j], bytes, j);
    }
    // Each record is written as soon as its worker is joined; the order
    // stays slot order.
    const RunStatus written = join_and_write(workers, batch, write_record);
    if (written.finished) return written;
    done += batch;
  }
  return kCarryOn;
}

// The input cannot give its trailer: no usable output.
RunStatus trailer_unreadable() { return abandon_output(output, kMessageInputCannotRead); }

// Every frame, then the trailer, then the output closed.
RunStatus encode_data(const FrameTable& frames, std::uint32_t slots) {
  RunStatus status = thread_count < 2 ? encode_single_thread(frames) : encode_batches(frames, slots);
  if (!status.finished) status = copy_trailer(input_file, output, trailer_unreadable);
  if (!status.finished) status = close_output(output);
  return status;
}

}  // namespace

std::uint64_t largest_record_bytes(const FrameTable& frames, std::uint8_t mode) {
  std::uint64_t largest = 0;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    largest = std::max(largest, max_frame_record_bytes(frames.sizes[i], mode));
  }
  return largest;
}

int encode_file() {
  RunStatus status = read_wave_header();
  if (!status.finished) {
    const FrameTable frames = build_frame_table(wave_info.data_size);
    const std::uint32_t slots = slot_count(thread_count, frames.count);
    const std::uint32_t largest_frame = *std::max_element(frames.sizes.begin(), frames.sizes.begin() + frames.count);
    if (!fill_slots(kSlots, slots, std::max<std::uint32_t>(largest_frame, 1), largest_record_bytes(frames, fast_mode))) {
      print_line(kMessageOutOfMemory);
      status = finish_run(kExitFailure);
    }
    if (!status.finished) status = write_container_header();
    if (!status.finished) status = encode_data(frames, slots);
    release_slots(kSlots, slots);
  }
  if (input_file != nullptr) {
    std::fclose(input_file);
    input_file = nullptr;
  }
  return status.exit_status;
}

}  // namespace encoder
