// Shared ground of the fuzz targets: splitting an input into parameters and
// a payload, buffers of exactly the size a call may touch (so the address
// sanitizer sees the first byte past either end), and the check that turns a
// broken promise of the library into a crash the fuzzer reports.
//
// Each target defines its entry with KEVRO_FUZZ_TARGET(name). Built as a
// fuzz program that is LLVMFuzzerTestOneInput; with KEVRO_FUZZ_REPLAY
// defined it is an ordinary function fuzz_<name>, so that a test can run the
// saved regression inputs through the very same checks.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#ifdef KEVRO_FUZZ_REPLAY
#define KEVRO_FUZZ_TARGET(name) int fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define KEVRO_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

// A failed check is a finding: say which one, then abort so that the fuzzer
// keeps the input.
#define FUZZ_CHECK(condition)                                                                     \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

namespace fuzz_support {

// Takes parameters from the front of the input; what is left is the payload.
// Reads past the end give zeros, so every input is usable.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t take_u8() {
    if (pos_ >= size_) return 0;
    return data_[pos_++];
  }

  std::uint16_t take_u16() {
    const std::uint16_t low = take_u8();
    return static_cast<std::uint16_t>(low | (take_u8() << 8));
  }

  std::uint32_t take_u32() {
    const std::uint32_t low = take_u16();
    return low | (static_cast<std::uint32_t>(take_u16()) << 16);
  }

  // A size from a u16 whose top two bits pick its range, so that small sizes
  // (fast to run, and full of edge cases) are as common as large ones:
  // 0..255, 0..4095, 0..16383, or 1..16384 times `large_step`.
  std::uint64_t take_size(std::uint32_t large_step) {
    const std::uint32_t v = take_u16();
    const std::uint32_t base = v & 0x3FFF;
    switch (v >> 14) {
      case 0:
        return base & 0xFF;
      case 1:
        return base & 0xFFF;
      case 2:
        return base;
      default:
        return (std::uint64_t{base} + 1) * large_step;
    }
  }

  std::span<const std::uint8_t> rest() const {
    return pos_ >= size_ ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(data_ + pos_, size_ - pos_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A heap array of exactly `count` elements (none for 0): any access outside
// it, before or after, is an address-sanitizer report.
template <typename T>
class ExactBuffer {
 public:
  explicit ExactBuffer(std::size_t count) : data_(new T[count]), count_(count) {}
  explicit ExactBuffer(std::span<const T> contents) : ExactBuffer(contents.size()) {
    if (!contents.empty()) std::memcpy(data_.get(), contents.data(), contents.size_bytes());
  }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  std::span<T> span() { return {data_.get(), count_}; }
  std::span<const T> span() const { return {data_.get(), count_}; }
  void fill(T value) {
    for (std::size_t i = 0; i < count_; ++i) data_[i] = value;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t count_;
};

// Byte shaping for round trips: fuzz bytes are mostly incompressible, so the
// selector narrows the alphabet (and with it the entropy) before coding.
// IN:  source bytes (not empty), n wanted, alphabet_bits 1..8
// OUT: n bytes cycling through source, each reduced to alphabet_bits bits
inline std::vector<std::uint8_t> shape_bytes(std::span<const std::uint8_t> source, std::size_t n,
                                             std::uint32_t alphabet_bits) {
  std::vector<std::uint8_t> out(n);
  const std::uint32_t mask = (1u << alphabet_bits) - 1;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(source[i % source.size()] & mask);
  return out;
}

// The position and xor value of a one-byte corruption, from two parameters;
// the value is never 0, so the byte always changes.
struct Corruption {
  std::size_t position;
  std::uint8_t flip;
};

inline Corruption choose_corruption(std::uint32_t position_seed, std::uint8_t flip_seed, std::size_t size) {
  return Corruption{size == 0 ? 0 : position_seed % size, static_cast<std::uint8_t>(flip_seed == 0 ? 1 : flip_seed)};
}

// Files of the targets that run whole programs: bytes written and read
// back, in a memory-backed directory where there is one.
inline bool write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The whole file, or nothing when it does not exist.
inline std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// Memory-backed files keep millions of writes off the disk; /tmp serves
// where there is no /dev/shm.
inline const char* scratch_directory() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp"; }

// Whether the BMI2 bodies may run on this processor.
inline bool cpu_has_bmi2() { return __builtin_cpu_supports("bmi2") != 0; }

}  // namespace fuzz_support
