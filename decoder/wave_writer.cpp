#include "decoder/wave_writer.h"

#include <cstring>
#include <vector>

#include "coding/entropy_common.h"
#include "decoder/decoder_globals.h"
#include "format/output_file.h"

namespace decoder {

namespace {

constexpr std::uint32_t kChunkIdBytes = 4;
constexpr std::uint32_t kWaveBaseHeaderBytes = 44;  // RIFF, fmt fields, data chunk header
constexpr std::uint32_t kChunkHeaderBytes = 8;      // id and u32 size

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

RunStatus write_wave_header() {
  const RunStatus created = create_output(output, input_file, output_path);
  if (created.finished) return created;
  std::vector<std::uint8_t> header(wave_header_bytes(wave_info));
  const std::uint32_t size = build_wave_header(wave_info, header.data());
  return write_output(output, header.data(), size);
}

}  // namespace decoder
