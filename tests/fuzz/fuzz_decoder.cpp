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
// replayed as a test), and every input that is one of the reference vectors,
// also takes the whole road through decode_file, and what it writes must be
// what the in-memory pass gives: the WAVE header, each frame's PCM or its
// silence, and the trailer once every record was there, with the exit status
// that goes with it; for a refused header, the same status and no output at
// all. When that output is small enough to be kept (a few frames) it is
// decoded twice, on one thread and in batches of three workers, to real files
// that must both hold it, since the output may not depend on the thread
// count; otherwise once, to /dev/null. A reference vector must moreover
// decode intact, frame by frame, to its own .wav file, so that a fault that
// the in-memory pass shares with decode_file is caught too. After each
// decode_file run the globals must be back at rest (both files closed, no
// worker buffer kept), since libFuzzer runs millions of inputs in one
// process; after every run the heap must be back where it was.
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "decoder/frame_decoder.h"
#include "decoder/wave_writer.h"
#include "format/console.h"
#include "format/container_format.h"
#include "format/run_status.h"
#include "format/worker_memory.h"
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

// Largest output decode_file writes to real files for the comparison, kept
// in memory as well: room for four of the largest frames.
constexpr std::size_t kCompareOutputLimit = 4 * std::size_t{kMaxFrameBytes};
// The last byte picks the inputs that also take the whole road: one value in
// kCompareOneIn. Zero, the commonest last byte, is not among them; the
// hand-made seeds that end in 1 take it (tests/fuzz/make_decoder_inputs.py).
constexpr std::uint32_t kCompareOneIn = 64;
constexpr std::uint32_t kCompareResidue = 1;
constexpr std::int32_t kBatchThreads = 3;
// Stacks cached before the first run, all in use at once: those of a batch,
// and as many again for the threads libFuzzer starts after this (its memory
// watch) and that take stacks from the same cache.
constexpr std::int32_t kWarmUpThreads = 2 * kBatchThreads;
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

// A reference vector: the .kevro file and the WAVE file it decodes to.
struct Vector {
  std::vector<std::uint8_t> kevro;
  std::string wave_path;
};

// What one process keeps from run to run.
struct Harness {
  Paths paths;
  std::unique_ptr<BlockWorkspace> workspace;
  std::unique_ptr<std::uint8_t[]> out;  // room for the largest frame
  // What decode_file must write, reserved once so that no run changes the
  // heap by filling it.
  std::vector<std::uint8_t> expected;
  std::vector<Vector> vectors;
};

Harness& harness();

void remove_files() {
  const Paths& paths = harness().paths;
  std::remove(paths.input.c_str());
  std::remove(paths.output_single.c_str());
  std::remove(paths.output_batch.c_str());
}

// Every reference vector, read once.
std::vector<Vector> load_vectors() {
  namespace fs = std::filesystem;
  std::vector<Vector> vectors;
  constexpr std::string_view kFastSuffix = ".fast";
  for (const fs::directory_entry& entry : fs::directory_iterator(KEVRO_TEST_DATA_DIR "/vectors")) {
    const fs::path& path = entry.path();
    if (path.extension() != ".kevro") continue;
    // NAME.kevro and NAME.fast.kevro both decode to NAME.wav.
    std::string name = path.stem().string();
    if (name.ends_with(kFastSuffix)) name.resize(name.size() - kFastSuffix.size());
    vectors.push_back(Vector{fuzz_support::read_whole_file(path.string()), (path.parent_path() / (name + ".wav")).string()});
    FUZZ_CHECK(!vectors.back().kevro.empty() && fs::exists(vectors.back().wave_path));
  }
  // None found means the directory was not located: the check would not run.
  FUZZ_CHECK(!vectors.empty());
  return vectors;
}

Harness make_harness() {
  // Standard output makes its buffer on the first write and the thread
  // library keeps some memory with each stack it caches for reuse: both
  // happen now, so that no run seems to keep them. The stacks are the
  // program's, which the cache keeps for every worker of a batch.
  print_line("");
  set_worker_stack_size();
  std::array<std::thread, kWarmUpThreads> warm_up;
  std::latch all_running(kWarmUpThreads);
  for (std::thread& t : warm_up) t = std::thread([&all_running] { all_running.arrive_and_wait(); });
  for (std::thread& t : warm_up) t.join();
  const std::string stem = std::string(fuzz_support::scratch_directory()) + "/kevro_fuzz_decoder_" + std::to_string(getpid());
  // The work area is written before it is read, as in the program's slots.
  Harness h{Paths{stem + ".kevro", stem + ".single.wav", stem + ".batch.wav"},
            std::unique_ptr<BlockWorkspace>(new BlockWorkspace),
            std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kMaxFrameBytes]), {}, load_vectors()};
  h.expected.reserve(kCompareOutputLimit);
  return h;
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

// True when the file holds exactly bytes; read in chunks.
bool file_holds(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  static std::array<std::uint8_t, 65536> chunk;
  std::size_t at = 0;
  bool same = true;
  std::size_t got = 0;
  while (same && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    same = got <= bytes.size() - at && std::memcmp(chunk.data(), bytes.data() + at, got) == 0;
    at += got;
  }
  std::fclose(file);
  return same && at == bytes.size();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The reference vector the input is, if it is one.
const Vector* find_vector(std::span<const std::uint8_t> input) {
  for (const Vector& v : harness().vectors) {
    if (v.kevro.size() == input.size() && std::memcmp(v.kevro.data(), input.data(), input.size()) == 0) return &v;
  }
  return nullptr;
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
  const bool accepted = parse_container_header(file, coding_mode, wave_info) == nullptr;
  const long offset = std::ftell(file);
  std::fclose(file);
  FUZZ_CHECK(offset >= 0 && static_cast<std::size_t>(offset) <= input.size());
  records_offset = static_cast<std::size_t>(offset);
  return accepted;
}

// What the in-memory pass found.
struct Decoded {
  bool complete = false;  // every frame's record was there: the trailer follows
  bool intact = true;     // every frame decoded intact
  bool kept = false;      // harness().expected holds the whole output
};

// Appends bytes to the expected output while it has room; once it has not,
// the output is not kept.
void expect(std::span<const std::uint8_t> bytes, Decoded& decoded) {
  std::vector<std::uint8_t>& expected = harness().expected;
  decoded.kept = decoded.kept && bytes.size() <= expected.capacity() - expected.size();
  if (decoded.kept) expected.insert(expected.end(), bytes.begin(), bytes.end());
}

// Every frame record the file holds, through decode_frame in slot kSlot,
// until one is out of range or cut short (where decode_file stops too). With
// keep, harness().expected receives what decode_file writes: the WAVE header,
// every frame's output and, once every record was there, the trailer.
Decoded decode_frames(std::span<const std::uint8_t> input, std::size_t pos, bool keep) {
  Harness& h = harness();
  Decoded decoded;
  decoded.kept = keep;
  h.expected.clear();
  if (keep) {
    h.expected.resize(wave_header_bytes(wave_info));
    FUZZ_CHECK(build_wave_header(wave_info, h.expected.data()) == h.expected.size());
  }
  block_workspaces[kSlot] = h.workspace.get();
  out_buffers[kSlot] = h.out.get();
  const FrameTable frames = build_frame_table(wave_info.data_size);
  std::uint32_t i = 0;
  for (; i < frames.count && input.size() - pos >= kFrameLengthBytes; ++i) {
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
    const FrameOutcome outcome = decode_frame(record.span(), frame_bytes, kSlot, i);
    FUZZ_CHECK(out_lengths[kSlot] == pcm_bytes);
    ASAN_UNPOISON_MEMORY_REGION(h.out.get() + pcm_bytes, kMaxFrameBytes - pcm_bytes);
    decoded.intact = decoded.intact && outcome == FrameOutcome::kIntact;
    expect(std::span<const std::uint8_t>(h.out.get(), pcm_bytes), decoded);
  }
  decoded.complete = i == frames.count;
  if (decoded.complete) expect(input.subspan(pos), decoded);
  block_workspaces[kSlot] = nullptr;
  out_buffers[kSlot] = nullptr;
  out_lengths[kSlot] = 0;
  return decoded;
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
  FUZZ_CHECK(status == kExitSuccess || status == kExitFailure);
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
  const Harness& h = harness();
  const Paths& paths = h.paths;
  const std::span<const std::uint8_t> input(data, size);
  const Vector* vector = find_vector(input);
  const bool whole_road = vector != nullptr || takes_whole_road(input);
  const std::size_t heap_before = heap_bytes();
  std::size_t records_offset = 0;
  const bool accepted = parse_header(input, records_offset);
  Decoded decoded;
  if (accepted) decoded = decode_frames(input, records_offset, whole_road);
  FUZZ_CHECK(heap_bytes() <= heap_before);

  if (!whole_road) return 0;
  FUZZ_CHECK(fuzz_support::write_whole_file(paths.input, std::span<const std::uint8_t>(data, size)));
  if (!accepted) {
    // Refused before any output exists.
    FUZZ_CHECK(run_decoder(paths.output_single, 1) == kExitFailure);
    FUZZ_CHECK(!file_exists(paths.output_single));
    return 0;
  }
  // A run that breaks off in a frame keeps what it wrote and fails; one that
  // reported a frame writes everything and fails all the same.
  const int status = decoded.complete && decoded.intact ? kExitSuccess : kExitFailure;
  if (!decoded.kept) {
    FUZZ_CHECK(run_decoder("/dev/null", 0) == status);
    return 0;
  }
  FUZZ_CHECK(run_decoder(paths.output_single, 1) == status);
  FUZZ_CHECK(run_decoder(paths.output_batch, kBatchThreads) == status);
  FUZZ_CHECK(file_holds(paths.output_single, h.expected));
  FUZZ_CHECK(file_holds(paths.output_batch, h.expected));
  if (vector != nullptr) {
    FUZZ_CHECK(decoded.intact);
    FUZZ_CHECK(same_contents(paths.output_single, vector->wave_path));
  }
  std::remove(paths.output_single.c_str());
  std::remove(paths.output_batch.c_str());
  return 0;
}
