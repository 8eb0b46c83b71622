// A Huffman bit stream written here from the format alone, for the tests that
// hold the encoder's bytes against it. Header-only, like byte_append.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coding/huffman.h"

namespace test_support {

// The codes of src[begin .. begin + count - 1] from the last byte to the
// first, each code's bits from its lowest up at the next free bit, then the
// end mark.
inline std::vector<std::uint8_t> reference_huffman_stream(const std::vector<std::uint8_t>& src, std::size_t begin,
                                                          std::size_t count, const HuffmanEncodingTable& table) {
  std::vector<std::uint8_t> out;
  std::size_t bit = 0;
  auto append = [&](std::uint32_t value, std::uint32_t nb_bits) {
    for (std::uint32_t b = 0; b < nb_bits; ++b, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      out.back() = static_cast<std::uint8_t>(out.back() | (((value >> b) & 1) << (bit % 8)));
    }
  };
  for (std::size_t i = begin + count; i-- > begin;) append(table[src[i]].code, table[src[i]].nb_bits);
  append(1, 1);
  return out;
}

}  // namespace test_support
