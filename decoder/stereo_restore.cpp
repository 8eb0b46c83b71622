/*
 * Rebuilds a block's stereo PCM from its side and mid differences and appends the pairs to a
 * worker slot's output.
 */
#include "decoder/stereo_restore.h"

#include "decoder/decoder_globals.h"

namespace decoder {

void restore_stereo_block(const std::int32_t* side, const std::int32_t* mid, std::uint32_t n, std::uint32_t slot) {
  StereoRestore run;
  // Pairs go after the bytes the slot already holds.
  run.out = out_buffers[slot] + out_lengths[slot];
  for (std::uint32_t i = 0; i < n; ++i) {
    put_pair(run, static_cast<std::uint32_t>(side[i]), static_cast<std::uint32_t>(mid[i]));
  }
  out_lengths[slot] += kSamplePairBytes * n;
}

}  // namespace decoder
