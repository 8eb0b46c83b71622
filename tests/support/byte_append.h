// Little-endian fields appended to a byte vector, for the tests and fuzz
// targets that build files and records by hand. Header-only, so that the
// fuzz targets, which do not link the test support library, can use it too.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

inline void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

}  // namespace test_support
