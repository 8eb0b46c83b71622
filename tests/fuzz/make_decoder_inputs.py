#!/usr/bin/env python3
"""Writes the saved inputs of the fuzz_decoder target.

seeds/fuzz_decoder/: small hand-made .kevro files at the edges of the header
and of the records, which mutations of the large reference vectors seldom
shrink to. Their records hold zero coefficients and raw or repeated planes, so
that this script can work out their PCM and store true check values: a seed
that is not meant to be damaged decodes intact.

regressions/fuzz_decoder/: inputs made from the reference vectors.

Every byte follows from this script; run it again after changing it and commit
what it writes. Check values come from the system's libxxhash, the library the
programs link."""
import ctypes
import ctypes.util
import pathlib
import struct

FUZZ_DIR = pathlib.Path(__file__).resolve().parent
VECTORS = FUZZ_DIR.parent / 'data' / 'vectors'

MODE_NORMAL, MODE_FAST = 0, 1
ORDER = {MODE_NORMAL: 8, MODE_FAST: 2}
BLOCK_BYTES = {MODE_NORMAL: 16384, MODE_FAST: 65536}
ESCAPE_MARKER = 0xFFFF
# fuzz_decoder also takes an input through decode_file (single thread against
# batches, real files) when its last byte is 1 modulo 64: the seeds that end
# in this byte cover that road from the start.
WHOLE_ROAD = 0x01


def u16(v):
    return struct.pack('<H', v)


def u32(v):
    return struct.pack('<I', v)


_xxhash = ctypes.CDLL(ctypes.util.find_library('xxhash') or 'libxxhash.so.0')
_xxhash.XXH3_64bits.restype = ctypes.c_uint64
_xxhash.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]


def check_value(pcm):
    return _xxhash.XXH3_64bits(bytes(pcm), len(pcm)) & 0xFFFFFFFF


def header(data_size, mode=MODE_NORMAL, extra=b'', channels=2, bits=16, extra_size=None):
    """A ContainerHeader of 16-bit stereo at 44100 Hz (unless told otherwise)."""
    extra_size = len(extra) if extra_size is None else extra_size
    riff_size = 36 + data_size + (8 + len(extra) + (len(extra) & 1) if extra else 0)
    return (b'KEVRO 0.2.5' + bytes([mode]) + u32(riff_size) + b'WAVEfmt ' + u32(16) + u16(1) + u16(channels) +
            u32(44100) + u32(176400) + u16(4) + u16(bits) + u32(extra_size) + extra + u32(data_size))


# StreamRecords.
def raw(plane):
    return u32(0) + bytes(plane)


def repeated(byte):
    return u32(1) + bytes([byte])


def coded(payload):
    return u32(len(payload)) + bytes(payload)


class Channel:
    """One ChannelRecord with zero coefficients, and the coded values it
    stands for (None when it does not decode)."""

    def __init__(self, mode, tag, streams, values, escapes=None):
        self.bytes = bytes(2 * ORDER[mode]) + bytes([tag])
        if escapes is not None:
            self.bytes += u16(len(escapes)) + b''.join(u32(e) for e in escapes)
        self.bytes += b''.join(streams)
        self.values = values


def one_plane(mode, tag, stream, low):
    return Channel(mode, tag, [stream], list(low))


def two_planes(mode, tag, high_stream, high, low_stream, low):
    return Channel(mode, tag, [high_stream, low_stream], [h * 256 + l for h, l in zip(high, low)])


def escaped(mode, tag, escapes, high_stream, high, low_stream, low):
    values = []
    taken = 0
    for h, l in zip(high, low):
        v = h * 256 + l
        if v == ESCAPE_MARKER:
            if taken == len(escapes):
                return Channel(mode, tag, [high_stream, low_stream], None, escapes)
            v = (escapes[taken] + ESCAPE_MARKER) & 0xFFFFFFFF
            taken += 1
        values.append(v)
    return Channel(mode, tag, [high_stream, low_stream], values, escapes)


def wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


def block_pcm(side_values, mid_values):
    """PCM of one block whose coefficients are all zero: the prediction is 0,
    so the first differences are the residuals themselves."""
    def residuals(values):
        return [wrap32((v >> 1) ^ (-(v & 1) & 0xFFFFFFFF)) for v in values]

    pcm = bytearray()
    s = m = 0
    for ds, dm in zip(residuals(side_values), residuals(mid_values)):
        s = wrap32(s + ds)
        m = wrap32(m + dm)
        half = -((-s) // 2) if s < 0 else s // 2
        right = wrap32(m - half)
        left = wrap32(right + s)
        pcm += struct.pack('<HH', left & 0xFFFF, right & 0xFFFF)
    return bytes(pcm)


def frame(blocks, check=None, extra=b''):
    """A FrameRecord of (side, mid) Channel pairs; the true check value unless
    one is given, then `extra` bytes after the last block."""
    body = b''.join(side.bytes + mid.bytes for side, mid in blocks) + extra
    if check is None:
        check = check_value(b''.join(block_pcm(side.values, mid.values) for side, mid in blocks))
    return u32(8 + len(body)) + u32(check) + body


def cut_record(channel_bytes, mode=MODE_NORMAL, n=12):
    """A one-frame file whose record ends where channel_bytes end, with a
    valid side record before them: a field runs past its record."""
    side = one_plane(mode, 16, raw(range(n)), range(n))
    body = u32(0) + side.bytes + channel_bytes
    return header(4 * n, mode) + u32(4 + len(body)) + body


def max_frame_record_bytes(frame_bytes, mode):
    """The largest record of a one-block frame."""
    n = frame_bytes // 4
    return 8 + 2 * (2 * ORDER[mode] + 1 + 2 + 4 * n + 2 * (4 + n))


def seeds():
    N = 12  # samples per channel: more than the normal prediction order
    ramp = list(range(N))
    ff = [0xFF] * N

    # A file with every header field, an odd extra chunk included.
    base_header = header(4 * N, extra=b'abc')
    base = base_header + frame([(one_plane(MODE_NORMAL, 16, raw(ramp), ramp),
                                 one_plane(MODE_NORMAL, 16, repeated(7), [7] * N))])
    yield 'header_empty', b'', 'an empty file: refused as another type'
    yield 'header_cut_before_name', base[:3], 'too short to be a .kevro file: refused as another type'
    yield 'header_cut_before_mode', base[:11], 'the file ends after the signature'
    cuts = [('signature', 8), ('riff_size', 14), ('fmt_head', 20), ('channels', 31), ('sample_rate', 34),
            ('rate_align', 39), ('bits_per_sample', 43), ('extra_chunk_size', 46), ('extra_chunk_data', 49),
            ('data_size', 53)]
    for field, length in cuts:
        yield f'header_cut_in_{field}', base[:length], f'the file ends inside {field}'
    yield 'header_only', header(0x01000030), \
        'an accepted header announcing 16 frames and no record (decode_file, to /dev/null)'
    yield 'header_unknown_mode', header(0, mode=2), 'a mode byte other than 0 and 1: refused'
    yield 'header_mono', header(0x01000000, channels=1), 'one channel: refused (decode_file)'
    yield 'header_8_bit', header(0, bits=8), '8-bit samples: refused'
    yield 'header_extra_chunk_too_large', header(0, extra_size=65537), 'an extra chunk above 65536 bytes: refused'

    yield 'record_cut_in_length', base_header + bytes([0x40, WHOLE_ROAD]), \
        'the file ends inside the first length field (decode_file)'
    # Cut just after the byte 1 of the side channel's raw plane.
    cut = len(base_header) + 8 + 2 * ORDER[MODE_NORMAL] + 1 + 4 + 2
    assert base[cut - 1] == WHOLE_ROAD
    yield 'record_cut_short', base[:cut], 'the file ends inside the record its length announces (decode_file)'
    yield 'record_cut_after_four_frames', header(16 * 1048576) + u32(8) * 8 + bytes([WHOLE_ROAD]), \
        'four records of a check value alone (silence) and the file ending in the fifth length (decode_file, ' \
        'a full batch of workers)'
    yield 'record_length_below_header', base_header + u32(7) + bytes(3), 'a length below the 8-byte record head'
    limit = max_frame_record_bytes(4 * N, MODE_NORMAL)
    yield ('record_length_above_limit', base_header + u32(limit + 1) + bytes(limit - 3),
           'a length one above the largest record of the frame')

    def normal(tag_side=16):
        return [(one_plane(MODE_NORMAL, tag_side, raw(ramp), ramp),
                 two_planes(MODE_NORMAL, 18, repeated(1), [1] * N, coded(ramp[::-1]), ramp[::-1]))]

    yield 'one_frame_empty', header(0) + frame([(one_plane(MODE_NORMAL, 2, raw([]), []),
                                                 one_plane(MODE_NORMAL, 2, raw([]), []))]), \
        'data size 0: one block of no samples, intact'
    yield 'one_frame_normal', header(4 * N) + frame(normal()), \
        'normal mode: a raw tANS plane; two planes, the even tag\'s low plane Huffman of n raw bytes; intact'
    high = [0xFF, 0x00, 0xFF, 0x80] * 3
    yield 'one_frame_normal_width_16', header(4 * N) + frame([
        (two_planes(MODE_NORMAL, 19, repeated(3), [3] * N, raw(ramp), ramp),
         two_planes(MODE_NORMAL, 33, raw(high), high, repeated(0xFF), ff))]), \
        'odd tags (tANS low planes); width 16, where 0xFFFF is an ordinary value; intact'
    yield 'one_frame_fast', header(4 * N, MODE_FAST) + frame([
        (one_plane(MODE_FAST, 2, repeated(5), [5] * N),
         two_planes(MODE_FAST, 19, raw(ramp), ramp, coded(ramp), ramp))]), \
        'fast mode: Huffman planes repeated, raw, and of n raw bytes (the flag stored, not used); intact'
    nine = 9 * BLOCK_BYTES[MODE_NORMAL]
    yield 'one_frame_nine_blocks', header(nine) + frame([
        (one_plane(MODE_NORMAL, 4, repeated(b), [b] * 4096), one_plane(MODE_NORMAL, 4, repeated(b + 1), [b + 1] * 4096))
        for b in range(9)]), 'nine blocks, more than one group of eight; intact'
    yield 'one_frame_odd_data_size', header(4 * N + 2) + frame(normal()), \
        'two data bytes beyond the last sample pair, stored nowhere; intact'
    yield 'one_frame_trailer', header(4 * N, extra=b'abc') + frame(normal()) + b'trailer' + bytes([WHOLE_ROAD]), \
        'an odd extra chunk (given back with its pad byte) and a trailer; intact (decode_file)'
    yield 'one_frame_check_mismatch', header(4 * N) + frame(normal(), check=0), \
        'a record that ends at its last block, with a wrong check value'
    yield 'one_frame_bytes_after_last_block', header(4 * N) + frame(normal(), extra=b'xyz'), \
        'bytes after the last block, vouched for by the check value; intact'
    yield 'one_frame_bytes_after_last_block_check_mismatch', header(4 * N) + frame(normal(), check=0, extra=b'xyz'), \
        'bytes after the last block and a wrong check value: damaged'

    # Escape form: normal mode reads the high plane with tANS, the low with
    # Huffman; every plane pair 0xFF, 0xFF is a marker.
    every = [0, 1, 2, 0xFFFF, 0x10000, 7, 8, 9, 10, 11, 12, 2**32 - 65536]
    yield 'escapes_every_sample', header(4 * N) + frame([
        (escaped(MODE_NORMAL, 34, every, repeated(0xFF), ff, repeated(0xFF), ff),
         escaped(MODE_NORMAL, 64, every[::-1], repeated(0xFF), ff, repeated(0xFF), ff))]), \
        'every sample escaped, up to the largest escape that does not wrap; intact'
    mixed_high = [0xFF, 0x00, 0xFF, 0x12] * 3
    mixed_low = [0xFF, 0x05, 0xFF, 0xFF] * 3
    yield 'escapes_mixed', header(4 * N) + frame([
        (escaped(MODE_NORMAL, 36, [5, 6, 7, 8, 9, 10], raw(mixed_high), mixed_high, raw(mixed_low), mixed_low),
         one_plane(MODE_NORMAL, 2, repeated(0), [0] * N))]), \
        'markers between ordinary values, taken in sample order; intact'
    yield 'escapes_more_than_markers', header(4 * N) + frame([
        (escaped(MODE_NORMAL, 34, list(range(N + 3)), repeated(0xFF), ff, repeated(0xFF), ff),
         one_plane(MODE_NORMAL, 2, repeated(0), [0] * N))]), \
        'more escapes listed than markers: the rest are unused; intact'
    yield 'escapes_fewer_than_markers', header(4 * N) + frame([
        (escaped(MODE_NORMAL, 34, list(range(N - 1)), repeated(0xFF), ff, repeated(0xFF), ff),
         one_plane(MODE_NORMAL, 2, repeated(0), [0] * N))], check=0), \
        'more markers than escapes listed: damaged'
    yield 'escapes_none_listed', header(4 * N) + frame([
        (one_plane(MODE_NORMAL, 2, repeated(0), [0] * N),
         escaped(MODE_NORMAL, 34, [], raw(mixed_high), mixed_high, repeated(0xFF), ff))], check=0), \
        'markers and an empty escape list (mid channel): damaged'
    yield 'escapes_fast', header(4 * N, MODE_FAST) + frame([
        (escaped(MODE_FAST, 40, every, repeated(0xFF), ff, coded(mixed_low), mixed_low),
         escaped(MODE_FAST, 34, every, raw(mixed_high), mixed_high, repeated(0xFF), ff))]), \
        'the escape form in fast mode, both planes Huffman; intact'

    # A field that runs past its record.
    order = ORDER[MODE_NORMAL]
    zeros = bytes(2 * order)
    yield 'past_record_coefficients', cut_record(bytes(5)), 'the record ends inside the coefficients'
    yield 'past_record_tag', cut_record(zeros), 'the record ends before the tag'
    yield 'past_record_mid_channel', cut_record(b''), 'the record ends after the side channel'
    yield 'past_record_escape_count', cut_record(zeros + bytes([34, 12])), 'the record ends inside the escape count'
    yield 'past_record_escape_list', cut_record(zeros + bytes([34]) + u16(N) + bytes(4 * N - 2)), \
        'the escape list runs past the record'
    yield 'past_record_stream_size', cut_record(zeros + bytes([16]) + u32(0)[:3]), \
        'the record ends inside a stream size'
    yield 'past_record_raw_plane', cut_record(zeros + bytes([16]) + u32(0) + bytes(N - 2) + bytes([WHOLE_ROAD])), \
        'a raw plane one byte longer than the rest of the record (decode_file)'
    yield 'past_record_repeated_byte', cut_record(zeros + bytes([16]) + u32(1)), \
        'a repeated plane whose byte is missing'
    yield 'past_record_tans_payload', cut_record(zeros + bytes([16]) + u32(40) + bytes(39)), \
        'a tANS payload one byte longer than the rest of the record'
    yield 'past_record_huffman_payload', cut_record(zeros + bytes([18]) + repeated(0) + u32(40) + bytes(39)), \
        'a Huffman payload one byte longer than the rest of the record'
    yield 'past_record_huffman_payload_fast', cut_record(bytes(2 * ORDER[MODE_FAST]) + bytes([2]) + u32(9) + bytes(8),
                                                         MODE_FAST), \
        'fast mode: a Huffman payload one byte longer than the rest of the record'


def records(data):
    """Offsets and lengths of the FrameRecords of a .kevro file, and where
    they end."""
    extra_size = struct.unpack_from('<I', data, 44)[0]
    data_size = struct.unpack_from('<I', data, 48 + extra_size)[0]
    count = 1 if data_size < 1048576 else data_size // 1048576 + (data_size % 1048576 > 524288)
    pos = 52 + extra_size
    found = []
    for _ in range(count):
        length = struct.unpack_from('<I', data, pos)[0]
        found.append((pos, length))
        pos += length
    return found, pos


def regressions():
    # The last record one byte short: its length lowered by one and its last
    # byte (the end of a coded payload) dropped, so that a stream bound that
    # lets a payload end one byte past its record reads outside it.
    source = (VECTORS / 'square_fullscale.fast.kevro').read_bytes()
    found, end = records(source)
    assert end == len(source), 'the vector has a trailer'
    pos, length = found[-1]
    short = bytearray(source[:-1])
    short[pos:pos + 4] = u32(length - 1)
    yield 'last_record_one_byte_short', bytes(short)


# Files of other names (inputs saved from fuzzing) are left alone.
def write_all(directory, files):
    directory.mkdir(parents=True, exist_ok=True)
    for name, data, *_ in files:
        (directory / name).write_bytes(data)


def main():
    made = list(seeds())
    assert len({name for name, _, _ in made}) == len(made)
    write_all(FUZZ_DIR / 'seeds' / 'fuzz_decoder', made)
    write_all(FUZZ_DIR / 'regressions' / 'fuzz_decoder', regressions())
    for name, data, what in made:
        print(f'{name} ({len(data)} bytes): {what}')


if __name__ == '__main__':
    main()
