#include "decoder/decode_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <thread>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/container_reader.h"
#include "decoder/decoder_globals.h"
#include "decoder/frame_decoder.h"
#include "decoder/wave_writer.h"
#include "format/console.h"
#include "format/output_file.h"
#include "format/trailer_copy.h"
#include "format/worker_memory.h"

namespace decoder {

namespace {

// Sizes of every slot's buffers for this run.
struct SlotSizes {
  std::uint64_t in_bytes = 1;
  std::uint64_t out_bytes = 1;
};

const SlotTables<BlockWorkspace> kSlots{block_workspaces, in_buffers, out_buffers};

// Per slot, what became of its frame: written by the slot's worker, read
// after its join.
std::array<FrameOutcome, kMaxThreads> slot_outcomes{};

// Whether a frame written so far was reported: the run then writes all it
// can, and fails at its end.
bool frame_reported = false;

void decode_in_slot(std::span<const std::uint8_t> record, std::uint32_t frame_bytes, std::uint32_t slot,
                    std::uint32_t frame_index) {
  slot_outcomes[slot] = decode_frame(record, frame_bytes, slot, frame_index);
}

// IN:  the frame table
// OUT: the largest record (length field excluded) and the largest frame
SlotSizes slot_sizes(const FrameTable& frames) {
  SlotSizes sizes;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    sizes.in_bytes = std::max(sizes.in_bytes, max_frame_record_bytes(frames.sizes[i], coding_mode) - kFrameLengthBytes);
    sizes.out_bytes = std::max<std::uint64_t>(sizes.out_bytes, frames.sizes[i]);
  }
  return sizes;
}

// IN:  input_file at the first FrameRecord
// OUT: the most records the rest of a regular input can hold (at least 1),
//      so that a damaged header claiming many frames costs no memory for
//      slots its file could never fill; kMaxThreads for other input
std::uint32_t records_the_input_holds() {
  struct stat file {};
  const off_t here = ftello(input_file);
  if (here < 0 || ::fstat(fileno(input_file), &file) != 0 || !S_ISREG(file.st_mode)) return kMaxThreads;
  const off_t records = file.st_size > here ? (file.st_size - here) / kFrameHeaderBytes : 0;
  return static_cast<std::uint32_t>(std::clamp<off_t>(records, 1, kMaxThreads));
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

// Ends a run whose input breaks off, by its end or by a read error alike:
// everything written so far stays, as a cut-short input would leave it.
RunStatus stop_with_output_kept(const std::string& message) {
  print_line(message);
  const RunStatus closed = close_output(output);
  return closed.finished ? closed : finish_run(kExitFailure);
}

RunStatus stop_at_frame(std::uint32_t frame_index) {
  return stop_with_output_kept(std::ferror(input_file) != 0 ? std::string(kMessageInputCannotRead)
                                                            : truncated_frame_message(frame_index));
}

// IN:  slot whose frame is decoded
// OUT: its PCM written to the output, or the end of the run
RunStatus write_slot(std::uint32_t slot) {
  if (slot_outcomes[slot] != FrameOutcome::kIntact) frame_reported = true;
  return write_output(output, out_buffers[slot], out_lengths[slot]);
}

RunStatus decode_single_thread(const FrameTable& frames) {
  std::uint32_t record_bytes = 0;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    out_lengths[0] = 0;
    if (!read_frame_record(frames.sizes[i], in_buffers[0], record_bytes)) return stop_at_frame(i);
    decode_in_slot(std::span<const std::uint8_t>(in_buffers[0], record_bytes), frames.sizes[i], 0, i);
    const RunStatus written = write_slot(0);
    if (written.finished) return written;
  }
  return kCarryOn;
}

// Batches of up to `slots` frames: each worker starts as soon as its record
// is read, so reading overlaps the decoding of the batch's earlier frames;
// the batch is joined and written in slot order before the next is read.
RunStatus decode_batches(const FrameTable& frames, std::uint32_t slots) {
  WorkerTable workers;
  std::uint32_t done = 0;
  std::uint32_t record_bytes = 0;
  while (done < frames.count) {
    std::uint32_t started = 0;
    bool broken = false;
    while (started < slots && done + started < frames.count) {
      const std::uint32_t k = started;
      out_lengths[k] = 0;
      if (!read_frame_record(frames.sizes[done + k], in_buffers[k], record_bytes)) {
        broken = true;
        break;
      }
      run_on_worker(workers[k], decode_in_slot, std::span<const std::uint8_t>(in_buffers[k], record_bytes),
                    frames.sizes[done + k], k, done + k);
      ++started;
    }
    const RunStatus written = join_and_write(workers, started, write_slot);
    if (written.finished) return written;
    done += started;
    if (broken) return stop_at_frame(done);
  }
  return kCarryOn;
}

// A read error in the trailer ends the run as one in a frame does.
RunStatus trailer_unreadable() { return stop_with_output_kept(kMessageInputCannotRead); }

// Every frame, then the trailer, then the output closed.
RunStatus decode_data(const FrameTable& frames, std::uint32_t slots) {
  RunStatus status = thread_count < 2 ? decode_single_thread(frames) : decode_batches(frames, slots);
  if (!status.finished) status = copy_trailer(input_file, output, trailer_unreadable);
  if (!status.finished) status = close_output(output);
  // The file is written whole, yet not as it was encoded.
  if (!status.finished && frame_reported) status = finish_run(kExitFailure);
  return status;
}

}  // namespace

std::string truncated_frame_message(std::uint32_t frame_index) {
  return "KEVRO file is truncated or damaged at frame " + std::to_string(frame_index) + "!";
}

int decode_file() {
  frame_reported = false;
  RunStatus status = read_container_header();
  if (!status.finished) {
    const FrameTable frames = build_frame_table(wave_info.data_size);
    const SlotSizes sizes = slot_sizes(frames);
    const std::uint32_t slots = std::min(slot_count(thread_count, frames.count), records_the_input_holds());
    if (!fill_slots(kSlots, slots, sizes.in_bytes, sizes.out_bytes)) {
      print_line(kMessageOutOfMemory);
      status = finish_run(kExitFailure);
    }
    if (!status.finished) status = write_wave_header();
    if (!status.finished) status = decode_data(frames, slots);
    release_slots(kSlots, slots);
  }
  close_input();
  return status.exit_status;
}

}  // namespace decoder
