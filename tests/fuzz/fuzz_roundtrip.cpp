// Fuzz target of the promise itself: a valid 16-bit stereo WAVE file made
// from the fuzz bytes, encoded and decoded, must come back byte for byte.
//
// The input's first bytes shape the file: the mode, the PCM length (around
// the block and frame sizes, where the division rule has its edges), the
// sample width the PCM is narrowed to (so that every residual width and
// coder is reached, not only those of full-scale noise), an extra LIST chunk
// of odd or even size with or without its pad byte, a trailer (sometimes
// longer than one read piece) and the stored riff_size. The rest of the
// bytes, cycled, are the chunk, PCM and trailer contents. The hand-made seeds
// (tests/fuzz/make_roundtrip_inputs.py) spell out these fields: a change here
// is a change there.
//
// Most runs go through the program cores in memory: the WAVE reader over a
// memory stream, encode_frame per frame, then the container reader and
// decode_frame on an exact-size copy of every record. One run in eight goes
// through encode_file and decode_file on files in a private temporary
// directory instead (on one thread or on three), and its .kevro file must
// equal the one made in memory.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "coding/entropy_common.h"
#include "decoder/block_decoder.h"
#include "decoder/container_reader.h"
#include "decoder/decode_file.h"
#include "decoder/decoder_globals.h"
#include "decoder/frame_decoder.h"
#include "decoder/wave_writer.h"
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
#include "tests/support/byte_append.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using fuzz_support::ExactBuffer;
using fuzz_support::InputReader;
using fuzz_support::read_whole_file;
using fuzz_support::write_whole_file;

constexpr std::uint32_t kFilesOneIn = 8;
constexpr std::int32_t kBatchThreads = 3;
constexpr std::uint32_t kWaveHeaderBytes = 44;

// The worker memory of slot 0 of both cores, made once: a run allocates
// nothing but what its file needs.
struct Slots {
  std::unique_ptr<encoder::FrameWorkspace> encoder_work = std::make_unique<encoder::FrameWorkspace>();
  Bytes encoder_out = Bytes(kMaxFrameRecordBytes);
  std::unique_ptr<decoder::BlockWorkspace> decoder_work = std::make_unique<decoder::BlockWorkspace>();
  Bytes decoder_out = Bytes(kMaxFrameBytes);
  std::unique_ptr<WaveInfo> info = std::make_unique<WaveInfo>();
};

Slots& slots() {
  static Slots s;
  return s;
}

struct Paths {
  std::string dir;
  std::string wave;
  std::string kevro;
  std::string back;
};

Paths& paths() {
  static Paths p;
  return p;
}

void remove_files() {
  for (const std::string* path : {&paths().wave, &paths().kevro, &paths().back}) std::remove(path->c_str());
  rmdir(paths().dir.c_str());
}

using test_support::put_u16;
using test_support::put_u32;

void put_text(Bytes& out, const char* text) { out.insert(out.end(), text, text + 4); }

// Bytes cycled from source (zeros when it is empty).
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> source) : source_(source) {}
  std::uint8_t next() {
    if (source_.empty()) return 0;
    const std::uint8_t b = source_[pos_];
    pos_ = pos_ + 1 == source_.size() ? 0 : pos_ + 1;
    return b;
  }

 private:
  std::span<const std::uint8_t> source_;
  std::size_t pos_ = 0;
};

// A PCM length around the edges of the division rule: whole pieces, and
// remainders just below, at and just above half a piece.
std::uint32_t choose_pcm_bytes(InputReader& in, std::uint32_t block_bytes) {
  const std::uint8_t selector = in.take_u8();
  const std::uint8_t count = in.take_u8();
  const std::int32_t delta = 4 * (static_cast<std::int32_t>(in.take_u8() % 9) - 4);  // -16..16
  // Frames are dear to code, so the frame edges come one run in 32.
  const std::uint32_t kind = selector % 32;
  const bool at_half = (selector & 32) != 0;
  std::int64_t bytes = 0;
  if (kind < 14) {
    bytes = 4 * std::int64_t{count};  // 0..1020: shorter than the predictor's history too
  } else if (kind < 31) {
    const std::uint32_t pieces = 1 + count % 2;
    bytes = std::int64_t{pieces} * block_bytes + (at_half ? block_bytes / 2 : 0) + delta;
  } else {
    bytes = std::int64_t{kFrameBytes} + (at_half ? kFrameBytes / 2 : 0) + delta;
  }
  return static_cast<std::uint32_t>(std::max<std::int64_t>(bytes, 0));
}

struct MadeWave {
  Bytes bytes;
  std::uint8_t mode = kModeNormal;
};

MadeWave make_wave(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint8_t flags = in.take_u8();
  const std::uint8_t shape = in.take_u8();
  MadeWave made;
  made.mode = (flags & 1) ? kModeFast : kModeNormal;
  const std::uint32_t pcm_bytes = choose_pcm_bytes(in, block_bytes_for_mode(made.mode));
  const bool has_chunk = (flags & 2) != 0;
  std::uint32_t chunk_bytes = 1 + in.take_u8();
  if ((flags & 4) != 0) chunk_bytes = kExtraChunkCapacity - in.take_u8() % 2;  // the largest kept
  const bool pad = (flags & 8) != 0;
  std::uint32_t trailer_bytes = in.take_u8();
  if ((flags & 16) != 0) trailer_bytes += kTrailerReadBytes;  // more than one read piece
  std::uint32_t riff_size = encoder::kMinRiffSize + (in.take_u32() & 0x7FFFFFFF);
  if (has_chunk && is_odd(chunk_bytes)) {
    // The shape the decoder gives back: a pad byte exactly when riff_size is even.
    riff_size = (riff_size & ~1u) | (pad ? 0u : 1u);
  }
  // Samples narrowed to 1..16 significant bits, so that small residuals and
  // every coder appear.
  const std::uint32_t shift = shape % 16;
  ByteSource source(in.rest());

  Bytes& w = made.bytes;
  w.reserve(kWaveHeaderBytes + 8 + chunk_bytes + 1 + pcm_bytes + trailer_bytes);
  put_text(w, "RIFF");
  put_u32(w, riff_size);
  put_text(w, "WAVE");
  put_text(w, "fmt ");
  put_u32(w, 16);
  put_u16(w, 1);       // PCM
  put_u16(w, 2);       // channels
  put_u32(w, 44100);   // sample rate
  put_u32(w, 176400);  // byte rate
  put_u16(w, 4);       // block align
  put_u16(w, 16);      // bits per sample
  if (has_chunk) {
    put_text(w, "LIST");
    put_u32(w, chunk_bytes);
    for (std::uint32_t i = 0; i < chunk_bytes; ++i) w.push_back(source.next());
    if (is_odd(chunk_bytes) && pad) w.push_back(kRiffPadByte);
  }
  put_text(w, "data");
  put_u32(w, pcm_bytes);
  for (std::uint32_t i = 0; i < pcm_bytes; i += 2) {
    const auto sample = static_cast<std::int16_t>(source.next() | (source.next() << 8));
    put_u16(w, static_cast<std::uint16_t>(static_cast<std::int16_t>(sample >> shift)));
  }
  for (std::uint32_t i = 0; i < trailer_bytes; ++i) w.push_back(source.next());
  return made;
}

// A memory stream over bytes, for the readers that take a FILE.
std::FILE* memory_stream(const Bytes& bytes) {
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  FUZZ_CHECK(file != nullptr);
  return file;
}

Bytes encode_in_memory(const MadeWave& made) {
  Slots& s = slots();
  std::FILE* file = memory_stream(made.bytes);
  FUZZ_CHECK(encoder::parse_wave_header(file, *s.info) == nullptr);
  const long pcm_start = std::ftell(file);
  std::fclose(file);
  encoder::wave_info = *s.info;
  encoder::fast_mode = made.mode;
  encoder::work_areas[0] = s.encoder_work.get();
  encoder::out_buffers[0] = s.encoder_out.data();

  Bytes kevro(kContainerHeaderMaxBytes);
  kevro.resize(encoder::build_container_header(
      *s.info, made.mode, std::span<std::uint8_t, kContainerHeaderMaxBytes>(kevro.data(), kContainerHeaderMaxBytes)));
  const FrameTable frames = build_frame_table(s.info->data_size);
  std::size_t at = static_cast<std::size_t>(pcm_start);
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    encoder::out_lengths[0] = kFrameLengthBytes;
    encoder::encode_frame(made.bytes.data() + at, frames.sizes[i], 0);
    kevro.insert(kevro.end(), s.encoder_out.begin(), s.encoder_out.begin() + encoder::out_lengths[0]);
    at += frames.sizes[i];
  }
  kevro.insert(kevro.end(), made.bytes.begin() + static_cast<std::ptrdiff_t>(at), made.bytes.end());
  encoder::work_areas[0] = nullptr;
  encoder::out_buffers[0] = nullptr;
  return kevro;
}

Bytes decode_in_memory(const Bytes& kevro) {
  Slots& s = slots();
  std::FILE* file = memory_stream(kevro);
  std::uint8_t mode = 0;
  FUZZ_CHECK(decoder::parse_container_header(file, mode, *s.info) == nullptr);
  std::size_t at = static_cast<std::size_t>(std::ftell(file));
  std::fclose(file);
  decoder::coding_mode = mode;
  decoder::wave_info = *s.info;
  decoder::block_workspaces[0] = s.decoder_work.get();
  decoder::out_buffers[0] = s.decoder_out.data();

  Bytes wave(decoder::wave_header_bytes(*s.info));
  FUZZ_CHECK(decoder::build_wave_header(*s.info, wave.data()) == wave.size());
  const FrameTable frames = build_frame_table(s.info->data_size);
  for (std::uint32_t i = 0; i < frames.count; ++i) {
    FUZZ_CHECK(at + kFrameLengthBytes <= kevro.size());
    const std::uint32_t length = entropy_load_le32(kevro.data() + at);
    FUZZ_CHECK(length >= kFrameHeaderBytes && at + length <= kevro.size());
    // An exact-size copy: any read past the record is out of bounds.
    const ExactBuffer<std::uint8_t> record(
        std::span<const std::uint8_t>(kevro.data() + at + kFrameLengthBytes, length - kFrameLengthBytes));
    decoder::out_lengths[0] = 0;
    FUZZ_CHECK(decoder::decode_frame(record.span(), frames.sizes[i], 0, i) == decoder::FrameOutcome::kIntact);
    wave.insert(wave.end(), s.decoder_out.begin(), s.decoder_out.begin() + decoder::out_lengths[0]);
    at += length;
  }
  wave.insert(wave.end(), kevro.begin() + static_cast<std::ptrdiff_t>(at), kevro.end());
  decoder::block_workspaces[0] = nullptr;
  decoder::out_buffers[0] = nullptr;
  return wave;
}

// The whole road of both programs, through files.
// OUT: the exit statuses of the encoder and of the decoder
std::array<int, 2> run_both_programs(const MadeWave& made, std::int32_t threads) {
  FUZZ_CHECK(write_whole_file(paths().wave, made.bytes));
  encoder::input_path = paths().wave;
  encoder::output_path = paths().kevro;
  encoder::fast_mode = made.mode;
  encoder::thread_count = threads;
  decoder::input_path = paths().kevro;
  decoder::output_path = paths().back;
  decoder::thread_count = threads;
  const int encoded = encoder::encode_file();
  return {encoded, decoder::decode_file()};
}

void round_trip_through_files(const MadeWave& made, const Bytes& kevro_in_memory, std::int32_t threads) {
  const std::array<int, 2> statuses = run_both_programs(made, threads);
  FUZZ_CHECK(statuses[0] == kExitSuccess && statuses[1] == kExitSuccess);
  // The runs must give back all the memory they took. The first thread on a
  // fresh stack makes thread-local storage that the thread library keeps
  // with the stack for reuse, so the runs are weighed a second time.
  const std::size_t heap_before = __sanitizer_get_current_allocated_bytes();
  run_both_programs(made, threads);
  FUZZ_CHECK(__sanitizer_get_current_allocated_bytes() <= heap_before);
  FUZZ_CHECK(read_whole_file(paths().kevro) == kevro_in_memory);
  FUZZ_CHECK(read_whole_file(paths().back) == made.bytes);
  for (const std::string* path : {&paths().wave, &paths().kevro, &paths().back}) std::remove(path->c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing should be printed; what is goes nowhere rather than into the
  // fuzzer's own lines.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  // Standard output makes its buffer on the first write: now, so that no
  // run seems to keep it.
  print_line("");
  set_worker_stack_size();  // as both programs do
  slots();
  std::string dir = std::string(fuzz_support::scratch_directory()) + "/kevro_fuzz_roundtrip_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  paths() = Paths{dir, dir + "/in.wav", dir + "/in.kevro", dir + "/back.wav"};
  std::atexit(remove_files);
  return 0;
}

KEVRO_FUZZ_TARGET(roundtrip) {
  const MadeWave made = make_wave(data, size);
  const Bytes kevro = encode_in_memory(made);
  FUZZ_CHECK(decode_in_memory(kevro) == made.bytes);
  // The road rests on the last byte, which the fuzzer can change on its own.
  const std::uint8_t road = size > 0 ? data[size - 1] : 0;
  if (road % kFilesOneIn == 0) round_trip_through_files(made, kevro, (road / kFilesOneIn) % 2 ? kBatchThreads : 1);
  return 0;
}
