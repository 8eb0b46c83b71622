#include "encoder/wave_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "coding/entropy_common.h"
#include "encoder/encoder_globals.h"

namespace {

constexpr std::size_t kChunkIdBytes = 4;
constexpr std::size_t kChunkHeaderBytes = 8;  // id and u32 size
// fmt_head, channels, sample_rate, rate_align, bits_per_sample.
constexpr std::size_t kFmtFieldsBytes = kFmtHeadBytes + 2 + 4 + kRateAlignBytes + 2;
constexpr std::size_t kFmtSizeOffset = 8;      // within fmt_head
constexpr std::size_t kAudioFormatOffset = 12;  // within fmt_head

// Identity of the output this run created, so that only that file is ever
// removed (never a device such as /dev/full, nor a file put in its place).
struct OutputIdentity {
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
};
OutputIdentity output_identity;

bool read_exact(std::FILE* file, void* destination, std::size_t size) {
  return std::fread(destination, 1, size, file) == size;
}

bool id_is(const std::uint8_t* bytes, const char* id) { return std::memcmp(bytes, id, kChunkIdBytes) == 0; }

void print_line(const char* message) {
  std::puts(message);
  std::fflush(stdout);
}

// IN:  file standing at the first PCM byte
// OUT: the bytes from there to the end of the file; -1 when the file cannot
//      be measured (not seekable), with the position unchanged
off_t bytes_remaining(std::FILE* file) {
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

}  // namespace

const char* parse_wave_header(std::FILE* file, WaveInfo& info) {
  std::array<std::uint8_t, kChunkHeaderBytes> chunk{};
  if (!read_exact(file, chunk.data(), kChunkIdBytes) || !id_is(chunk.data(), "RIFF")) return kMessageNotRiff;
  // A file ending here has no size and so is smaller than the minimum; one
  // ending inside the size is cut short.
  const std::size_t size_bytes = std::fread(chunk.data(), 1, 4, file);
  if (size_bytes != 0 && size_bytes != 4) return kMessageHeaderTruncated;
  info.riff_size = size_bytes == 4 ? entropy_load_le32(chunk.data()) : 0;
  if (info.riff_size < kMinRiffSize) return kMessageRiffTooSmall;

  std::array<std::uint8_t, kFmtFieldsBytes> fmt{};
  if (!read_exact(file, fmt.data(), fmt.size())) return kMessageHeaderTruncated;
  const std::uint8_t* p = fmt.data();
  std::memcpy(info.fmt_head.data(), p, kFmtHeadBytes);
  p += kFmtHeadBytes;
  info.channels = entropy_load_le16(p);
  p += 2;
  info.sample_rate = entropy_load_le32(p);
  p += 4;
  std::memcpy(info.rate_align.data(), p, kRateAlignBytes);
  p += kRateAlignBytes;
  info.bits_per_sample = entropy_load_le16(p);
  info.bytes_per_sample = static_cast<std::uint16_t>(info.bits_per_sample >> 3);
  info.extra_chunk_size = 0;

  if (!id_is(info.fmt_head.data(), "WAVE") || !id_is(info.fmt_head.data() + 4, "fmt ")) return kMessageNotWave;
  // Anything but plain 16-bit stereo PCM (WAVE_FORMAT_EXTENSIBLE among it)
  // would not come back from the container.
  if (entropy_load_le32(info.fmt_head.data() + kFmtSizeOffset) != kPcmFmtChunkSize ||
      entropy_load_le16(info.fmt_head.data() + kAudioFormatOffset) != kPcmAudioFormat ||
      info.channels != kRequiredChannels || info.bits_per_sample != kRequiredBitsPerSample) {
    return kMessageUnsupportedFormat;
  }

  if (!read_exact(file, chunk.data(), kChunkHeaderBytes)) return kMessageHeaderTruncated;
  if (!id_is(chunk.data(), "data")) {
    const std::uint32_t extra_size = entropy_load_le32(chunk.data() + kChunkIdBytes);
    if (extra_size > kExtraChunkCapacity) return kMessageExtraChunkTooLarge;
    if (!read_exact(file, info.extra_chunk_data.data(), extra_size)) return kMessageHeaderTruncated;
    info.extra_chunk_size = extra_size;
    if (!read_exact(file, chunk.data(), kChunkHeaderBytes)) return kMessageHeaderTruncated;
    // RIFF pads a chunk of odd size with one byte, yet some writers leave it
    // out: "data" right after the content means there is none.
    bool padded = false;
    std::uint8_t pad = kRiffPadByte;
    if ((extra_size & 1) != 0 && !id_is(chunk.data(), "data")) {
      padded = true;
      pad = chunk[0];
      std::copy(chunk.begin() + 1, chunk.end(), chunk.begin());
      if (!read_exact(file, &chunk.back(), 1)) return kMessageHeaderTruncated;
    }
    if (!id_is(chunk.data(), "data")) return kMessageSecondChunk;
    // The container keeps no pad byte: the decoder writes a zero one exactly
    // when riff_size is even, so any other shape would not come back.
    if (padded != extra_chunk_has_pad_byte(info.riff_size, extra_size) || pad != kRiffPadByte) {
      return kMessageOddChunkPadding;
    }
  }
  info.data_size = entropy_load_le32(chunk.data() + kChunkIdBytes);

  if (info.data_size % kSamplePairBytes != 0) return kMessageDataNotPairs;
  const off_t remaining = bytes_remaining(file);
  if (remaining >= 0 && static_cast<std::uint64_t>(remaining) < info.data_size) return kMessageDataTruncated;
  return nullptr;
}

std::uint32_t build_container_header(const WaveInfo& info, std::uint8_t mode,
                                     std::span<std::uint8_t, kContainerHeaderMaxBytes> out) {
  std::uint8_t* p = out.data();
  std::memcpy(p, kSignature.data(), kSignatureLength);
  p[kHeaderModeOffset] = mode;
  entropy_store_le32(p + kHeaderRiffSizeOffset, info.riff_size);
  std::memcpy(p + kHeaderFmtHeadOffset, info.fmt_head.data(), kFmtHeadBytes);
  entropy_store_le16(p + kHeaderChannelsOffset, info.channels);
  entropy_store_le32(p + kHeaderSampleRateOffset, info.sample_rate);
  std::memcpy(p + kHeaderRateAlignOffset, info.rate_align.data(), kRateAlignBytes);
  entropy_store_le16(p + kHeaderBitsPerSampleOffset, info.bits_per_sample);
  const std::uint32_t extra_size = info.extra_chunk_size <= kExtraChunkCapacity ? info.extra_chunk_size : 0;
  entropy_store_le32(p + kHeaderExtraChunkSizeOffset, extra_size);
  std::memcpy(p + kHeaderExtraChunkDataOffset, info.extra_chunk_data.data(), extra_size);
  entropy_store_le32(p + kHeaderExtraChunkDataOffset + extra_size, info.data_size);
  return kContainerHeaderBaseBytes + extra_size;
}

bool names_same_file(std::FILE* file, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (fstat(fileno(file), &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

void read_wave_header() {
  input_file = std::fopen(input_path.c_str(), "rb");
  if (input_file == nullptr) {
    print_line(kMessageInputCannotOpen);
    std::exit(0);
  }
  const char* refusal = parse_wave_header(input_file, wave_info);
  if (refusal != nullptr) {
    print_line(refusal);
    std::exit(0);
  }
}

void write_container_header() {
  // "wb" would truncate the input before a byte of it is read.
  if (names_same_file(input_file, output_path)) {
    print_line(kMessageSameFile);
    std::exit(kExitOutputFailure);
  }
  output_file = std::fopen(output_path.c_str(), "wb");
  if (output_file == nullptr) {
    // A script must not take a run without output for a success.
    print_line(kMessageOutputCannotCreate);
    std::exit(kExitOutputFailure);
  }
  struct stat created {};
  if (fstat(fileno(output_file), &created) == 0) {
    output_identity = {S_ISREG(created.st_mode), created.st_dev, created.st_ino};
  }
  std::array<std::uint8_t, kContainerHeaderMaxBytes> header;
  const std::uint32_t size = build_container_header(wave_info, fast_mode, header);
  write_output(header.data(), size);
}

void write_output(const std::uint8_t* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, output_file) != size) abandon_output(kMessageOutputCannotWrite);
}

void close_output() {
  std::FILE* file = output_file;
  output_file = nullptr;
  // fclose flushes what is still buffered; a full disk may show only here.
  // An earlier flush may have failed and dropped its buffer; fclose alone
  // would then report success.
  const bool failed_before = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed_before) abandon_output(kMessageOutputCannotWrite);
}

void abandon_output(const char* message) {
  print_line(message);
  if (output_file != nullptr) {
    std::fclose(output_file);
    output_file = nullptr;
  }
  struct stat named {};
  if (output_identity.regular && stat(output_path.c_str(), &named) == 0 &&
      named.st_dev == output_identity.device && named.st_ino == output_identity.inode) {
    std::remove(output_path.c_str());
  }
  std::exit(kExitOutputFailure);
}
