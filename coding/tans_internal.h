// What the tANS table builders (8- and 16-bit symbols) share. The library's
// own; callers use coding/kevro_coding.h.
#pragma once

#include <cstdint>
#include <cstring>

// Writes the two u16 header fields of a table: table_log, then the encoding
// table's max_symbol_value or the decoding table's fast_decode.
inline void tans_set_table_header(std::uint32_t* table, std::uint32_t first, std::uint32_t second) {
  const std::uint16_t header[2] = {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second)};
  std::memcpy(table, header, sizeof header);
}
