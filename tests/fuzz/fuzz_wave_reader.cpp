// Fuzz target of the encoder's input: the bytes are a candidate WAVE file.
//
// The header is parsed from memory (fmemopen streams can be measured, as a
// file can, so the reader's verdict is the one a file of these bytes gets).
// A refusal must be one of the reader's lines. An accepted header must have
// been read exactly to its first PCM byte, with a data chunk the bytes hold.
//
// Every accepted input is then coded frame by frame by the frame worker,
// from an exact-size copy of each frame's PCM into room for exactly the
// largest record the frame may give, so that a read past the PCM or a write
// past that bound is out of bounds. One in kWholeRunOneIn is also written to
// a per-process file under /dev/shm (or /tmp) and encoded in-process by
// encode_file, exactly as the program would, on one thread or in batches:
// the run must succeed, since nothing can fail on such a file, and write the
// container header, the same records, then the trailer as it stands. After
// it the globals must be back at rest (both files closed, no slot kept, the
// heap as it was), since libFuzzer runs millions of inputs in one process.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "coding/entropy_common.h"
#include "encoder/container_writer.h"
#include "encoder/encode_file.h"
#include "encoder/encoder_globals.h"
#include "encoder/frame_encoder.h"
#include "encoder/wave_reader.h"
#include "format/console.h"
#include "format/container_format.h"
#include "format/run_status.h"
#include "format/worker_memory.h"
#include "tests/fuzz/fuzz_support.h"

using namespace encoder;

namespace {

using fuzz_support::read_whole_file;
using fuzz_support::write_whole_file;

// Every line parse_wave_header gives for a refused input.
constexpr std::array kReaderRefusals = {
    kMessageNotRiff,
    kMessageRiffTooSmall,
    kMessageUnsupportedFormat,
    kMessageNotWave,
    kMessageFmtNotFirst,
    kMessageExtensible,
    kMessageHeaderTruncated,
    kMessageExtraChunkNotList,
    kMessageSecondChunk,
    kMessageExtraChunkTooLarge,
    kMessageOddChunkPadding,
    kMessageDataSizeUnset,
    kMessageDataNotPairs,
    kMessageDataTruncated,
};

// The plain header: RIFF, riff_size, "WAVE", the 16-byte fmt chunk, then the
// id and size of the next chunk.
constexpr std::size_t kPlainHeaderBytes = 44;
constexpr std::size_t kNextChunkIdOffset = 36;
constexpr std::size_t kChunkHeaderBytes = 8;
// Bit 0 of the low byte of the stored sample rate chooses fast mode, so
// that a seed keeps its mode.
constexpr std::size_t kModeByteOffset = 24;
// The whole run costs fresh slot memory, about ten in-memory codings, so
// one accepted input in kWholeRunOneIn gets it. A hash of the whole input
// chooses (the hashing library is not instrumented, so this costs little),
// so that every mutant draws anew: a chosen byte would be inherited by
// nearly every mutant of a seed. The next bit of the hash chooses the batch
// path.
constexpr std::uint64_t kWholeRunOneIn = 8;
constexpr std::int32_t kBatchThreads = 2;

struct Paths {
  std::string input;
  std::string output;
};

Paths& paths() {
  static Paths p;
  return p;
}

void remove_files() {
  std::remove(paths().input.c_str());
  std::remove(paths().output.c_str());
}

bool is_reader_refusal(const char* line) {
  // By text, not address: a string literal need not be one object in
  // every translation unit.
  return std::any_of(kReaderRefusals.begin(), kReaderRefusals.end(),
                     [line](const char* refusal) { return std::string_view(refusal) == line; });
}

// IN:  bytes, the input
// OUT: the refusal line, or nullptr with info filled and header_bytes the
//      position at which the reader left the stream
const char* parse_in_memory(std::span<const std::uint8_t> bytes, WaveInfo& info, long& header_bytes) {
  // A stream opened for reading never writes to its buffer.
  std::FILE* memory = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  FUZZ_CHECK(memory != nullptr);
  const char* refusal = parse_wave_header(memory, info);
  header_bytes = std::ftell(memory);
  std::fclose(memory);
  return refusal;
}

// An accepted header: the fields the container takes, and the stream left
// exactly at the first PCM byte, past the chunk kept as extra_chunk_data
// and past its pad byte when the decoder will write one back.
void check_accepted_header(std::span<const std::uint8_t> bytes, const WaveInfo& info, long header_bytes) {
  FUZZ_CHECK(info.riff_size >= kMinRiffSize);
  FUZZ_CHECK(info.channels == kRequiredChannels && info.bits_per_sample == kRequiredBitsPerSample);
  FUZZ_CHECK(info.bytes_per_sample == kRequiredBitsPerSample / 8);
  FUZZ_CHECK(info.data_size % kSamplePairBytes == 0);
  FUZZ_CHECK(info.extra_chunk_size <= kExtraChunkCapacity);
  FUZZ_CHECK(bytes.size() >= kPlainHeaderBytes);
  const bool has_extra_chunk = std::memcmp(bytes.data() + kNextChunkIdOffset, "data", 4) != 0;
  std::size_t expected = kPlainHeaderBytes;
  if (has_extra_chunk) {
    expected += kChunkHeaderBytes + info.extra_chunk_size +
                (extra_chunk_has_pad_byte(info.riff_size, info.extra_chunk_size) ? 1 : 0);
    FUZZ_CHECK(std::memcmp(info.extra_chunk_data.data(), bytes.data() + kPlainHeaderBytes, info.extra_chunk_size) == 0);
  } else {
    FUZZ_CHECK(info.extra_chunk_size == 0);
  }
  FUZZ_CHECK(header_bytes >= 0 && static_cast<std::size_t>(header_bytes) == expected);
  FUZZ_CHECK(entropy_load_le32(bytes.data() + expected - 4) == info.data_size);
  FUZZ_CHECK(info.data_size <= bytes.size() - expected);
}

// A heap block kept for the whole process and handed out by its last bytes:
// a run's n bytes end where the block ends, so that the first byte past them
// is out of bounds for the address sanitizer, and no run pays for fresh pages.
// Never null, not even for 0 bytes, as a slot buffer of the driver.
class TailBuffer {
 public:
  std::uint8_t* tail(std::size_t n) {
    if (block_ == nullptr || n > size_) {
      size_ = std::max<std::size_t>(n, 1);
      block_ = std::make_unique<std::uint8_t[]>(size_);
    }
    return block_.get() + size_ - n;
  }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t size_ = 0;
};

// The frame worker's memory for the in-memory coding, each part a heap
// block of its own.
struct FrameMemory {
  std::unique_ptr<FrameWorkspace> work = std::make_unique<FrameWorkspace>();
  TailBuffer pcm;
  TailBuffer record;
};

FrameMemory& frame_memory() {
  static const auto memory = std::make_unique<FrameMemory>();
  return *memory;
}

// IN:  bytes, the accepted input, its PCM from header_bytes on; wave_info as
//      the reader filled it from them; mode
// OUT: the FrameRecords of every frame of the frame table, one after the
//      other, each coded by the frame worker in slot 0 from an exact copy of
//      its PCM into room for exactly the largest record it may give. The
//      slot's entries are cleared again.
std::vector<std::uint8_t> encode_in_memory(std::span<const std::uint8_t> bytes, std::size_t header_bytes,
                                           std::uint8_t mode) {
  fast_mode = mode;
  FrameMemory& memory = frame_memory();
  work_areas[0] = memory.work.get();
  const FrameTable frames = build_frame_table(wave_info.data_size);
  std::vector<std::uint8_t> records;
  std::size_t pcm_at = header_bytes;
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    const std::uint32_t frame_bytes = frames.sizes[i];
    std::uint8_t* const pcm = memory.pcm.tail(frame_bytes);
    if (frame_bytes > 0) std::memcpy(pcm, bytes.data() + pcm_at, frame_bytes);
    const std::uint64_t room = max_frame_record_bytes(frame_bytes, mode);
    out_buffers[0] = memory.record.tail(room);
    out_lengths[0] = kFrameLengthBytes;
    encode_frame(pcm, frame_bytes, 0);
    const std::uint32_t length = out_lengths[0];
    FUZZ_CHECK(length >= kFrameHeaderBytes && length <= room);
    FUZZ_CHECK(entropy_load_le32(out_buffers[0]) == length);
    const auto check_value = static_cast<std::uint32_t>(XXH3_64bits(bytes.data() + pcm_at, frame_bytes));
    FUZZ_CHECK(entropy_load_le32(out_buffers[0] + kFrameLengthBytes) == check_value);
    records.insert(records.end(), out_buffers[0], out_buffers[0] + length);
    pcm_at += frame_bytes;
  }
  work_areas[0] = nullptr;
  out_buffers[0] = nullptr;
  out_lengths[0] = 0;
  return records;
}

// One whole encoding run of the input file, as the program makes it.
int run_encoder(std::uint8_t mode, std::int32_t threads) {
  input_path = paths().input;
  output_path = paths().output;
  fast_mode = mode;
  thread_count = threads;
  // Memory still pointed to by a global is no leak to the leak checker, so
  // the heap is weighed instead: the run must give back all it took.
  const std::size_t heap_before = __sanitizer_get_current_allocated_bytes();
  const int status = encode_file();
  FUZZ_CHECK(__sanitizer_get_current_allocated_bytes() <= heap_before);
  // Nothing of the run may outlive it.
  FUZZ_CHECK(input_file == nullptr);
  FUZZ_CHECK(::output.file == nullptr);
  for (std::uint32_t j = 0; j < kMaxThreads; ++j) {
    FUZZ_CHECK(work_areas[j] == nullptr);
    FUZZ_CHECK(in_buffers[j] == nullptr);
    FUZZ_CHECK(out_buffers[j] == nullptr);
  }
  return status;
}

// IN:  out, what the whole run wrote for the accepted input bytes in mode;
//      records, the frames as encode_in_memory coded them; trailer, the
//      bytes after the data chunk
// OUT: a finding unless out is the container header of wave_info, the
//      records, then the trailer
void check_output(std::span<const std::uint8_t> out, std::uint8_t mode, std::span<const std::uint8_t> records,
                  std::span<const std::uint8_t> trailer) {
  std::array<std::uint8_t, kContainerHeaderMaxBytes> header;
  const std::uint32_t header_bytes = build_container_header(wave_info, mode, header);
  FUZZ_CHECK(out.size() == header_bytes + records.size() + trailer.size());
  FUZZ_CHECK(std::equal(header.begin(), header.begin() + header_bytes, out.begin()));
  FUZZ_CHECK(std::equal(records.begin(), records.end(), out.begin() + header_bytes));
  FUZZ_CHECK(std::equal(trailer.begin(), trailer.end(), out.end() - static_cast<std::ptrdiff_t>(trailer.size())));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A refused input's line goes to standard output; the fuzzer's own lines
  // go to standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  // As the program's main does: worker threads get the small stack.
  set_worker_stack_size();
  // Standard output makes its buffer on the first write and the thread
  // library keeps some memory with each stack it caches for reuse: both
  // happen now, so that no run seems to keep them. libFuzzer starts a thread
  // of its own after this returns, which takes one of the cached stacks.
  print_line("");
  std::array<std::thread, kBatchThreads> warm_up;
  for (std::thread& t : warm_up) t = std::thread([] {});
  for (std::thread& t : warm_up) t.join();
  const std::string stem =
      std::string(fuzz_support::scratch_directory()) + "/kevro_fuzz_wave_reader_" + std::to_string(getpid());
  paths() = Paths{stem + ".wav", stem + ".kevro"};
  std::atexit(remove_files);
  return 0;
}

KEVRO_FUZZ_TARGET(wave_reader) {
  const std::span<const std::uint8_t> bytes(data, size);
  long header_bytes = -1;
  const char* refusal = parse_in_memory(bytes, wave_info, header_bytes);
  if (refusal != nullptr) {
    FUZZ_CHECK(is_reader_refusal(refusal));
    return 0;
  }
  check_accepted_header(bytes, wave_info, header_bytes);

  const std::uint8_t mode = (bytes[kModeByteOffset] & 1) != 0 ? kModeFast : kModeNormal;
  const std::vector<std::uint8_t> records = encode_in_memory(bytes, static_cast<std::size_t>(header_bytes), mode);
  const XXH64_hash_t draw = XXH3_64bits(data, size);
  if (draw % kWholeRunOneIn != 0) return 0;

  const std::int32_t threads = ((draw / kWholeRunOneIn) & 1) != 0 ? kBatchThreads : 1;
  FUZZ_CHECK(write_whole_file(paths().input, bytes));
  FUZZ_CHECK(run_encoder(mode, threads) == kExitSuccess);
  const std::span<const std::uint8_t> trailer =
      bytes.subspan(static_cast<std::size_t>(header_bytes) + wave_info.data_size);
  check_output(read_whole_file(paths().output), mode, records, trailer);
  std::remove(paths().output.c_str());
  return 0;
}
