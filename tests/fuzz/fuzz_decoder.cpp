// Fuzz target of the decoder's whole road: the input is a complete .kevro
// file, decoded in-process by decode_file exactly as the program would.
//
// Each run writes the input to a per-process file under /dev/shm (or /tmp)
// and decodes it to /dev/null. Some inputs (a quarter, chosen by a hash, and only those
// whose header announces a few frames, to bound the output) are decoded twice
// instead, on one thread and in batches of three workers, to real files that
// must come out identical: the output may not depend on the thread count.
//
// After every run the globals must be back at rest (both files closed, no
// worker buffer kept), since libFuzzer runs millions of inputs in one process.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "format/console.h"
#include "format/run_status.h"
#include "format/container_format.h"
#include "tests/fuzz/fuzz_support.h"

using namespace decoder;

namespace {

// Largest announced data size decoded to real files for the comparison.
constexpr std::uint32_t kCompareDataLimit = 4 * kFrameBytes;
constexpr std::uint32_t kCompareOneIn = 4;
constexpr std::int32_t kBatchThreads = 3;

struct Paths {
  std::string input;
  std::string output_single;
  std::string output_batch;
};

Paths& paths() {
  static Paths p;
  return p;
}

void remove_files() {
  std::remove(paths().input.c_str());
  std::remove(paths().output_single.c_str());
  std::remove(paths().output_batch.c_str());
}

bool write_whole_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// The whole file, or nothing when it does not exist.
std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// FNV-1a, only to pick the inputs that get the thread comparison.
std::uint32_t input_hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

// The data size the header announces, when the header is accepted.
bool announced_data_size(const std::string& path, std::uint32_t& data_size) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t mode = 0;
  int status = 0;
  auto info = std::make_unique<WaveInfo>();
  const bool accepted = parse_container_header(file, mode, *info, status) == nullptr;
  std::fclose(file);
  data_size = info->data_size;
  return accepted;
}

// One whole decoding run with the given output and thread count.
int run_decoder(const std::string& output_name, std::int32_t threads) {
  input_path = paths().input;
  output_path = output_name;
  thread_count = threads;
  // Memory still pointed to by a global is no leak to the leak checker, so
  // the heap is weighed instead: the run must give back all it took.
  const std::size_t heap_before = __sanitizer_get_current_allocated_bytes();
  const int status = decode_file();
  FUZZ_CHECK(status == kExitOrderly || status == kExitFailure);
  FUZZ_CHECK(__sanitizer_get_current_allocated_bytes() <= heap_before);
  // Nothing of the run may outlive it.
  FUZZ_CHECK(input_file == nullptr);
  FUZZ_CHECK(::output.file == nullptr);
  for (std::uint32_t j = 0; j < kMaxThreads; ++j) {
    FUZZ_CHECK(in_buffers[j] == nullptr);
    FUZZ_CHECK(out_buffers[j] == nullptr);
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The decoder reports on standard output; millions of corruption reports
  // would only drown the fuzzer's own lines, which go to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  // Standard output makes its buffer on the first write and the thread
  // library keeps some memory with each stack it caches for reuse: both
  // happen now, so that no run seems to keep them.
  print_line("");
  std::array<std::thread, kBatchThreads> warm_up;
  for (std::thread& t : warm_up) t = std::thread([] {});
  for (std::thread& t : warm_up) t.join();
  // Memory-backed files keep millions of writes off the disk; /tmp serves
  // where there is no /dev/shm.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  const std::string stem = std::string(dir) + "/kevro_fuzz_decoder_" + std::to_string(getpid());
  paths() = Paths{stem + ".kevro", stem + ".single.wav", stem + ".batch.wav"};
  std::atexit(remove_files);
  return 0;
}

KEVRO_FUZZ_TARGET(decoder) {
  FUZZ_CHECK(write_whole_file(paths().input, data, size));
  std::uint32_t data_size = 0;
  const bool compare = input_hash(data, size) % kCompareOneIn == 0 &&
                       announced_data_size(paths().input, data_size) && data_size <= kCompareDataLimit;
  if (!compare) {
    run_decoder("/dev/null", 0);
    return 0;
  }
  const int single_status = run_decoder(paths().output_single, 1);
  const int batch_status = run_decoder(paths().output_batch, kBatchThreads);
  FUZZ_CHECK(single_status == batch_status);
  FUZZ_CHECK(read_whole_file(paths().output_single) == read_whole_file(paths().output_batch));
  std::remove(paths().output_single.c_str());
  std::remove(paths().output_batch.c_str());
  return 0;
}
