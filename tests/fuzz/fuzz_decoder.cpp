// Fuzz target of the decoder: the input is a complete .kevro file.
//
// Every run decodes it in memory as decode_file would, without writing the
// output: the header parsed from the input bytes, the frame table built from
// it, and each FrameRecord handed to the frame worker decode_frame as an
// exact-size heap copy, so that a read past a record is an address-sanitizer
// report. The worker memory is taken once per process; the part of the
// output buffer past the frame is poisoned, so that a write past the frame is
// reported too.
//
// One input in kCompareOneIn, chosen by its last byte (every saved input when
// replayed as a test), also takes the whole road through decode_file: when
// its header announces a few frames (to bound the output) it is decoded
// twice, on one thread and in batches of three workers, to real files that
// must come out identical, since the output may not depend on the thread
// count; otherwise once, to /dev/null. After each decode_file run the globals
// must be back at rest (both files closed, no worker buffer kept), since
// libFuzzer runs millions of inputs in one process; after every run the heap
// must be back where it was.
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "decoder/frame_decoder.h"
#include "format/console.h"
#include "format/container_format.h"
#include "format/run_status.h"
#include "tests/fuzz/fuzz_support.h"

using namespace decoder;

// The heap is weighed only where the address sanitizer keeps the count.
#if defined(__SANITIZE_ADDRESS__)
#define KEVRO_FUZZ_HEAP_WEIGHED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEVRO_FUZZ_HEAP_WEIGHED 1
#endif
#endif
#ifdef KEVRO_FUZZ_HEAP_WEIGHED
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Largest announced data size decoded to real files for the comparison.
constexpr std::uint32_t kCompareDataLimit = 4 * kFrameBytes;
// The last byte picks the inputs that also take the whole road: one value in
// kCompareOneIn. Zero, the commonest last byte, is not among them; the
// hand-made seeds that end in 1 take it (tests/fuzz/make_decoder_inputs.py).
constexpr std::uint32_t kCompareOneIn = 64;
constexpr std::uint32_t kCompareResidue = 1;
constexpr std::int32_t kBatchThreads = 3;
constexpr std::uint32_t kSlot = 0;

bool takes_whole_road(std::span<const std::uint8_t> input) {
#ifdef KEVRO_FUZZ_REPLAY
  // Saved inputs are few: each of them takes it.
  (void)input;
  return true;
#else
  return !input.empty() && input.back() % kCompareOneIn == kCompareResidue;
#endif
}

// Bytes on the heap now; 0 where nothing counts them.
std::size_t heap_bytes() {
#ifdef KEVRO_FUZZ_HEAP_WEIGHED
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

struct Paths {
  std::string input;
  std::string output_single;
  std::string output_batch;
};

// What one process keeps from run to run.
struct Harness {
  Paths paths;
  std::unique_ptr<BlockWorkspace> workspace;
  std::unique_ptr<std::uint8_t[]> out;  // room for the largest frame
};

Harness& harness();

void remove_files() {
  const Paths& paths = harness().paths;
  std::remove(paths.input.c_str());
  std::remove(paths.output_single.c_str());
  std::remove(paths.output_batch.c_str());
}

Harness make_harness() {
  // Standard output makes its buffer on the first write and the thread
  // library keeps some memory with each stack it caches for reuse: both
  // happen now, so that no run seems to keep them.
  print_line("");
  std::array<std::thread, kBatchThreads> warm_up;
  for (std::thread& t : warm_up) t = std::thread([] {});
  for (std::thread& t : warm_up) t.join();
  const std::string stem = std::string(fuzz_support::scratch_directory()) + "/kevro_fuzz_decoder_" + std::to_string(getpid());
  // The work area is written before it is read, as in the program's slots.
  return Harness{Paths{stem + ".kevro", stem + ".single.wav", stem + ".batch.wav"},
                 std::unique_ptr<BlockWorkspace>(new BlockWorkspace),
                 std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kMaxFrameBytes])};
}

Harness& harness() {
  static Harness h = make_harness();
  // Registered once h is complete, so that it runs before h is destroyed.
  static const int removal_registered = std::atexit(remove_files);
  (void)removal_registered;
  return h;
}

// True when both files exist and hold the same bytes; read in chunks, so
// that the comparison takes no memory of the files' size.
bool same_contents(const std::string& path_a, const std::string& path_b) {
  std::FILE* a = std::fopen(path_a.c_str(), "rb");
  std::FILE* b = std::fopen(path_b.c_str(), "rb");
  bool same = a != nullptr && b != nullptr;
  static std::array<std::uint8_t, 65536> chunk_a;
  static std::array<std::uint8_t, 65536> chunk_b;
  while (same) {
    const std::size_t got_a = std::fread(chunk_a.data(), 1, chunk_a.size(), a);
    const std::size_t got_b = std::fread(chunk_b.data(), 1, chunk_b.size(), b);
    same = got_a == got_b && std::memcmp(chunk_a.data(), chunk_b.data(), got_a) == 0;
    if (got_a < chunk_a.size()) break;
  }
  if (a != nullptr) std::fclose(a);
  if (b != nullptr) std::fclose(b);
  return same;
}

// Reads the header from the input bytes into coding_mode and wave_info, as
// decode_file does from the file.
// OUT: true with records_offset at the first FrameRecord when it is accepted
bool parse_header(std::span<const std::uint8_t> input, std::size_t& records_offset) {
  // fmemopen only reads from the buffer in "rb" mode, and needs one even for
  // an empty input.
  static std::uint8_t no_bytes = 0;
  void* bytes = input.empty() ? &no_bytes : const_cast<std::uint8_t*>(input.data());
  std::FILE* file = fmemopen(bytes, input.size(), "rb");
  FUZZ_CHECK(file != nullptr);
  int status = 0;
  const bool accepted = parse_container_header(file, coding_mode, wave_info, status) == nullptr;
  const long offset = std::ftell(file);
  std::fclose(file);
  FUZZ_CHECK(offset >= 0 && static_cast<std::size_t>(offset) <= input.size());
  records_offset = static_cast<std::size_t>(offset);
  return accepted;
}

// Every frame record the file holds, through decode_frame in slot kSlot,
// until one is out of range or cut short (where decode_file stops too).
void decode_frames(std::span<const std::uint8_t> input, std::size_t pos) {
  Harness& h = harness();
  block_workspaces[kSlot] = h.workspace.get();
  out_buffers[kSlot] = h.out.get();
  const FrameTable frames = build_frame_table(wave_info.data_size);
  for (std::uint32_t i = 0; i < frames.count && input.size() - pos >= kFrameLengthBytes; ++i) {
    const std::uint32_t frame_bytes = frames.sizes[i];
    const std::uint32_t length = entropy_load_le32(input.data() + pos);
    pos += kFrameLengthBytes;
    if (length < kFrameHeaderBytes || length > max_frame_record_bytes(frame_bytes, coding_mode)) break;
    const std::uint32_t record_bytes = length - kFrameLengthBytes;
    if (input.size() - pos < record_bytes) break;
    const fuzz_support::ExactBuffer<std::uint8_t> record(input.subspan(pos, record_bytes));
    pos += record_bytes;
    // Whatever the outcome, the frame keeps its length in the output.
    const std::uint32_t pcm_bytes = frame_bytes - frame_bytes % kSamplePairBytes;
    ASAN_POISON_MEMORY_REGION(h.out.get() + pcm_bytes, kMaxFrameBytes - pcm_bytes);
    out_lengths[kSlot] = 0;
    decode_frame(record.span(), frame_bytes, kSlot, i);
    FUZZ_CHECK(out_lengths[kSlot] == pcm_bytes);
    ASAN_UNPOISON_MEMORY_REGION(h.out.get() + pcm_bytes, kMaxFrameBytes - pcm_bytes);
  }
  block_workspaces[kSlot] = nullptr;
  out_buffers[kSlot] = nullptr;
  out_lengths[kSlot] = 0;
}

// One whole decoding run with the given output and thread count.
int run_decoder(const std::string& output_name, std::int32_t threads) {
  input_path = harness().paths.input;
  output_path = output_name;
  thread_count = threads;
  // Memory still pointed to by a global is no leak to the leak checker, so
  // the heap is weighed instead: the run must give back all it took.
  const std::size_t heap_before = heap_bytes();
  const int status = decode_file();
  FUZZ_CHECK(status == kExitOrderly || status == kExitFailure);
  FUZZ_CHECK(heap_bytes() <= heap_before);
  // Nothing of the run may outlive it.
  FUZZ_CHECK(input_file == nullptr);
  FUZZ_CHECK(decoder::output.file == nullptr);
  for (std::uint32_t j = 0; j < kMaxThreads; ++j) {
    FUZZ_CHECK(in_buffers[j] == nullptr);
    FUZZ_CHECK(out_buffers[j] == nullptr);
    FUZZ_CHECK(block_workspaces[j] == nullptr);
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder reports on standard output; millions of corruption reports
  // would only drown the fuzzer's own lines, which go to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  harness();
  return 0;
}

KEVRO_FUZZ_TARGET(decoder) {
  const Paths& paths = harness().paths;
  const std::span<const std::uint8_t> input(data, size);
  const std::size_t heap_before = heap_bytes();
  std::size_t records_offset = 0;
  const bool accepted = parse_header(input, records_offset);
  if (accepted) decode_frames(input, records_offset);
  FUZZ_CHECK(heap_bytes() <= heap_before);

  if (!takes_whole_road(input)) return 0;
  FUZZ_CHECK(fuzz_support::write_whole_file(paths.input, std::span<const std::uint8_t>(data, size)));
  if (!accepted || wave_info.data_size > kCompareDataLimit) {
    run_decoder("/dev/null", 0);
    return 0;
  }
  const int single_status = run_decoder(paths.output_single, 1);
  const int batch_status = run_decoder(paths.output_batch, kBatchThreads);
  FUZZ_CHECK(single_status == batch_status);
  FUZZ_CHECK(same_contents(paths.output_single, paths.output_batch));
  std::remove(paths.output_single.c_str());
  std::remove(paths.output_batch.c_str());
  return 0;
}
