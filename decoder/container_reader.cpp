#include "decoder/container_reader.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "coding/entropy_common.h"
#include "decoder/command_line.h"

std::FILE* input_file = nullptr;
std::FILE* output_file = nullptr;
std::uint8_t coding_mode = kModeNormal;
WaveInfo wave_info;

namespace {

constexpr std::uint32_t kChunkIdBytes = 4;
constexpr std::uint32_t kWaveBaseHeaderBytes = 44;  // RIFF, fmt fields, data chunk header
constexpr std::uint32_t kChunkHeaderBytes = 8;      // id and u32 size
// The ContainerHeader fields from mode to extra_chunk_size.
constexpr std::uint32_t kFixedFieldsBytes = kHeaderExtraChunkDataOffset - kSignatureLength;
constexpr std::uint32_t kDataSizeBytes = 4;

// Keeps lines of several workers whole.
std::mutex line_mutex;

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

// True when path names the file open as `file` (the same inode, also
// through a hard or symbolic link).
bool names_same_file(std::FILE* file, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  if (fstat(fileno(file), &open_file) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::uint8_t* put_bytes(std::uint8_t* p, const void* bytes, std::size_t size) {
  std::memcpy(p, bytes, size);
  return p + size;
}

std::uint8_t* put_u16(std::uint8_t* p, std::uint16_t v) {
  entropy_store_le16(p, v);
  return p + 2;
}

std::uint8_t* put_u32(std::uint8_t* p, std::uint32_t v) {
  entropy_store_le32(p, v);
  return p + 4;
}

}  // namespace

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  const std::lock_guard<std::mutex> lock(line_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

const char* parse_container_header(std::FILE* file, std::uint8_t& mode, WaveInfo& info, int& exit_status) {
  exit_status = kExitOrderly;
  // The fields up to extra_chunk_size, read at their header offsets.
  std::array<std::uint8_t, kHeaderExtraChunkDataOffset> head{};
  const std::size_t got = std::fread(head.data(), 1, kSignatureLength, file);
  if (got < kSignatureCompareLength || std::memcmp(head.data(), kSignature.data(), kSignatureCompareLength) != 0) {
    return kMessageNotKevro;
  }
  // From here on the refusals are the decoder's own: damaged input.
  exit_status = kExitFailure;
  if (got < kSignatureLength || !read_exact(file, head.data() + kSignatureLength, kFixedFieldsBytes)) {
    return kMessageHeaderTruncated;
  }
  const std::uint8_t* p = head.data();
  mode = p[kHeaderModeOffset];
  info.riff_size = entropy_load_le32(p + kHeaderRiffSizeOffset);
  std::memcpy(info.fmt_head.data(), p + kHeaderFmtHeadOffset, kFmtHeadBytes);
  info.channels = entropy_load_le16(p + kHeaderChannelsOffset);
  info.sample_rate = entropy_load_le32(p + kHeaderSampleRateOffset);
  std::memcpy(info.rate_align.data(), p + kHeaderRateAlignOffset, kRateAlignBytes);
  info.bits_per_sample = entropy_load_le16(p + kHeaderBitsPerSampleOffset);
  info.bytes_per_sample = static_cast<std::uint16_t>(info.bits_per_sample >> 3);
  info.extra_chunk_size = entropy_load_le32(p + kHeaderExtraChunkSizeOffset);

  if (mode != kModeNormal && mode != kModeFast) return kMessageUnknownMode;
  // The block decoder rebuilds two 16-bit channels and nothing else.
  if (info.channels != kRequiredChannels || info.bits_per_sample != kRequiredBitsPerSample) {
    return kMessageUnsupportedFormat;
  }
  if (info.extra_chunk_size > kExtraChunkCapacity) return kMessageExtraChunkTooLarge;
  if (!read_exact(file, info.extra_chunk_data.data(), info.extra_chunk_size)) return kMessageHeaderTruncated;
  std::array<std::uint8_t, kDataSizeBytes> data_size{};
  if (!read_exact(file, data_size.data(), data_size.size())) return kMessageHeaderTruncated;
  info.data_size = entropy_load_le32(data_size.data());
  exit_status = kExitOrderly;
  return nullptr;
}

int read_container_header() {
  input_file = std::fopen(input_path.c_str(), "rb");
  if (input_file == nullptr) {
    print_line(kMessageInputCannotOpen);
    return kExitOrderly;
  }
  int exit_status = kExitOrderly;
  const char* refusal = parse_container_header(input_file, coding_mode, wave_info, exit_status);
  if (refusal != nullptr) {
    print_line(refusal);
    close_input();
    return exit_status;
  }
  return kRunOn;
}

std::uint32_t wave_header_bytes(const WaveInfo& info) {
  const std::uint32_t x = info.extra_chunk_size;
  const std::uint32_t pad = extra_chunk_has_pad_byte(info.riff_size, x) ? 1 : 0;
  return x == 0 ? kWaveBaseHeaderBytes : kWaveBaseHeaderBytes + kChunkHeaderBytes + x + pad;
}

std::uint32_t build_wave_header(const WaveInfo& info, std::uint8_t* out) {
  std::uint8_t* p = out;
  p = put_bytes(p, "RIFF", kChunkIdBytes);
  p = put_u32(p, info.riff_size);
  p = put_bytes(p, info.fmt_head.data(), kFmtHeadBytes);
  p = put_u16(p, info.channels);
  p = put_u32(p, info.sample_rate);
  p = put_bytes(p, info.rate_align.data(), kRateAlignBytes);
  p = put_u16(p, info.bits_per_sample);
  const std::uint32_t x = info.extra_chunk_size;
  if (x != 0) {
    // The chunk's own id is not stored; it comes back as LIST.
    p = put_bytes(p, "LIST", kChunkIdBytes);
    p = put_u32(p, x);
    p = put_bytes(p, info.extra_chunk_data.data(), x);
    // The encoder skipped the pad byte of an odd chunk; riff_size says
    // whether the source had one.
    if (extra_chunk_has_pad_byte(info.riff_size, x)) *p++ = kRiffPadByte;
  }
  p = put_bytes(p, "data", kChunkIdBytes);
  p = put_u32(p, info.data_size);
  return static_cast<std::uint32_t>(p - out);
}

int write_wave_header() {
  // "wb" would truncate the input before a frame of it is read.
  if (names_same_file(input_file, output_path)) {
    print_line(kMessageSameFile);
    close_input();
    return kExitFailure;
  }
  output_identity = {};
  output_file = std::fopen(output_path.c_str(), "wb");
  if (output_file == nullptr) {
    print_line(kMessageOutputCannotCreate);
    close_input();
    return kExitFailure;
  }
  struct stat created {};
  if (fstat(fileno(output_file), &created) == 0) {
    output_identity = {S_ISREG(created.st_mode), created.st_dev, created.st_ino};
  }
  std::vector<std::uint8_t> header(wave_header_bytes(wave_info));
  const std::uint32_t size = build_wave_header(wave_info, header.data());
  return write_output(header.data(), size);
}

int write_output(const std::uint8_t* bytes, std::size_t size) {
  if (size != 0 && std::fwrite(bytes, 1, size, output_file) != size) return abandon_output(kMessageOutputCannotWrite);
  return kRunOn;
}

int close_output() {
  std::FILE* file = output_file;
  output_file = nullptr;
  // fclose flushes what is still buffered; a full disk may show only here,
  // or in the error flag of an earlier flush that discarded the buffer.
  const bool failed_before = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed_before) return abandon_output(kMessageOutputCannotWrite);
  return kRunOn;
}

int abandon_output(const char* message) {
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
  output_identity = {};
  close_input();
  return kExitFailure;
}

void close_input() {
  if (input_file != nullptr) {
    std::fclose(input_file);
    input_file = nullptr;
  }
}
