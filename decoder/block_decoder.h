// The block decoder: the side and the mid ChannelRecord of one block back
// into interleaved 16-bit stereo PCM, and the readers of one StreamRecord.
//
// Every reader is handed the whole record it reads from and tests each field
// against the record's end, so no bytes of a damaged record are read outside
// it; a false result means the record is damaged and the frame must not be
// trusted.
#pragma once

#include <cstdint>
#include <span>

// IN:  record, the slot's FrameRecord (without its length field); n, samples
//      per channel of the block (at most kMaxBlockSamples); slot, whose
//      out_buffers entry has room for 4n more bytes after out_lengths[slot];
//      record_pos, the position of the block's side ChannelRecord
// OUT: true with the block's 4n PCM bytes appended to out_buffers[slot],
//      out_lengths[slot] advanced and record_pos just past the mid
//      ChannelRecord; false when a field reaches past the record, the planes
//      hold more escape markers than escapes listed, or a payload does not
//      decode to exactly its n bytes (nothing is appended then, and
//      record_pos is unspecified)
bool decode_block(std::span<const std::uint8_t> record, std::uint32_t n, std::uint32_t slot,
                  std::uint32_t& record_pos);

// IN:  side and mid, n rebuilt first differences each
// OUT: the running sums undone, R = M - trunc(S / 2) and L = R + S, written
//      as n little-endian 16-bit pairs (left, right; each value's low 16 bits)
//      at out_buffers[slot] + out_lengths[slot]; out_lengths[slot] += 4n
void restore_stereo_block(const std::int32_t* side, const std::int32_t* mid, std::uint32_t n, std::uint32_t slot);

// Reads one StreamRecord of a tANS-coded plane.
// IN:  destination with room for n bytes; record; record_pos at the size field
// OUT: true with the n plane bytes in destination and record_pos past the
//      payload; false when the payload reaches past the record or does not
//      decode to exactly n bytes
bool read_tans_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                      std::uint32_t& record_pos);

// The same for a Huffman-coded plane.
bool read_huffman_stream(std::uint8_t* destination, std::uint32_t n, std::span<const std::uint8_t> record,
                         std::uint32_t& record_pos);
