#include "format/trailer_copy.h"

#include <array>
#include <cstdint>

#include "format/container_format.h"

RunStatus copy_trailer(std::FILE* input, OutputFile& out, RunStatus (*on_read_error)()) {
  // In pieces of kTrailerReadBytes, so that a reader that keeps only the
  // first piece still finds the same first bytes.
  std::array<std::uint8_t, kTrailerReadBytes> buffer;
  std::size_t got = 0;
  do {
    got = std::fread(buffer.data(), 1, buffer.size(), input);
    const RunStatus written = write_output(out, buffer.data(), got);
    if (written.finished) return written;
  } while (got == buffer.size());
  return std::ferror(input) != 0 ? on_read_error() : kCarryOn;
}
