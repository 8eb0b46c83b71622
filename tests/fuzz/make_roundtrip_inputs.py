#!/usr/bin/env python3
"""Writes the seeds of the fuzz_roundtrip target (seeds/fuzz_roundtrip/).

The target turns its input into a WAVE file: a few shape fields up front
(mode, PCM length, sample width, LIST chunk, trailer, riff_size), then source
bytes, cycled, for the chunk, the PCM and the trailer in that order; the last
byte picks the road (in memory, or through both programs on files). Each seed
here spells out one shape at an edge the fuzzer would take long to reach by
itself, over PCM that looks like audio: two tones and a little noise, never
all zero. Long PCM (block and frame edges) is the source cycled, so those
seeds stay a few KiB; the frame edges stay in memory, since through the files
a frame takes seconds under the sanitizers.

Every byte follows from this script; run it again after changing it and commit
what it writes. It mirrors the target's shape fields (tests/fuzz/
fuzz_roundtrip.cpp) and checks each seed against that reading."""
import math
import pathlib
import struct

FUZZ_DIR = pathlib.Path(__file__).resolve().parent

MODE_NORMAL, MODE_FAST = 0, 1
BLOCK_BYTES = {MODE_NORMAL: 16384, MODE_FAST: 65536}
FRAME_BYTES = 1048576
EXTRA_CHUNK_CAPACITY = 65536
TRAILER_READ_BYTES = 65536
MIN_RIFF_SIZE = 1024

# Bits of the first byte.
FLAG_FAST = 1
FLAG_CHUNK = 2
FLAG_CHUNK_LARGEST = 4
FLAG_PAD = 8
FLAG_LONG_TRAILER = 16

# The last byte: 0 modulo 8 takes the files, on one thread or (with 8 set)
# on three; anything else stays in memory.
ROAD_MEMORY = 0x01
ROAD_FILES = 0x00
ROAD_FILES_THREADS = 0x08
FILLER = 0x55

# Sample pairs of source PCM when the PCM is longer. The cycle they make with
# the bytes around them must be no power of two, so that no block or frame
# size is a whole number of cycles and a pair at the same place in two blocks
# differs.
CYCLE_PAIRS = 125


def choose_pcm_bytes(selector, count, delta_byte, mode):
    """The target's PCM length from its three fields."""
    block = BLOCK_BYTES[mode]
    delta = 4 * (delta_byte % 9 - 4)
    kind = selector % 32
    at_half = (selector & 32) != 0
    if kind < 14:
        size = 4 * count
    elif kind < 31:
        size = (1 + count % 2) * block + (block // 2 if at_half else 0) + delta
    else:
        size = FRAME_BYTES + (FRAME_BYTES // 2 if at_half else 0) + delta
    return max(size, 0)


def pcm_fields(pcm_bytes, mode):
    """Selector, count and delta bytes that give pcm_bytes."""
    for selector in (0, 14, 46, 31, 63):
        for count in range(256):
            for delta_byte in range(9):
                if choose_pcm_bytes(selector, count, delta_byte, mode) == pcm_bytes:
                    return bytes([selector, count, delta_byte])
    raise ValueError(f'no PCM fields give {pcm_bytes} bytes')


def audio(pairs, seed):
    """Interleaved 16-bit stereo: two tones per channel and a little noise."""
    out = bytearray()
    state = seed
    for t in range(pairs):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise = (state >> 16) % 257 - 128
        left = 14000 * math.sin(2 * math.pi * 441 * t / 44100) + 5000 * math.sin(2 * math.pi * 1733 * t / 44100)
        right = 11000 * math.sin(2 * math.pi * 659 * t / 44100 + 1) + 4000 * math.sin(2 * math.pi * 97 * t / 44100)
        out += struct.pack('<hh', int(left) + noise, int(right) - noise)
    return bytes(out)


def text(size, seed):
    """Chunk and trailer contents: printable bytes, as tags would be."""
    words = b'kevro LIST INFO ISFT artist title comment '
    return bytes(words[(i * 7 + seed) % len(words)] for i in range(size))


def seed_input(mode, pcm_bytes, shift=0, chunk=None, pad=False, trailer=0, road=ROAD_MEMORY):
    """One input of the target: chunk is the LIST chunk size (None: none),
    trailer the trailer size."""
    flags = FLAG_FAST if mode == MODE_FAST else 0
    chunk_field = b'\x00'
    largest_field = b''
    if chunk is not None:
        flags |= FLAG_CHUNK
        if chunk >= EXTRA_CHUNK_CAPACITY - 1:
            flags |= FLAG_CHUNK_LARGEST
            largest_field = bytes([EXTRA_CHUNK_CAPACITY - chunk])
        else:
            assert 1 <= chunk <= 256
            chunk_field = bytes([chunk - 1])
    if pad:
        flags |= FLAG_PAD
    trailer_field = trailer
    if trailer >= TRAILER_READ_BYTES:
        flags |= FLAG_LONG_TRAILER
        trailer_field -= TRAILER_READ_BYTES
    assert 0 <= trailer_field <= 255
    chunk_bytes = chunk or 0
    pad_bytes = 1 if chunk_bytes % 2 and pad else 0
    riff_size = 4 + 24 + (8 + chunk_bytes + pad_bytes if chunk else 0) + 8 + pcm_bytes + trailer
    riff_field = max(riff_size - MIN_RIFF_SIZE, 0)

    # Source bytes in the order the target takes them; long parts cycle.
    source = text(min(chunk_bytes, 61), 3)
    source += audio(min(pcm_bytes // 4, CYCLE_PAIRS), pcm_bytes + shift)
    source += text(min(trailer, 37), 5)
    # Whole pairs per cycle, the road byte included, keep the samples aligned
    # from one cycle to the next. The filler is not 0 modulo 8: an input cut
    # by one byte ends in it, and stays in memory.
    source += bytes([FILLER]) * (-(len(source) + 1) % 4)
    cycle = len(source) + 1
    assert pcm_bytes // 4 <= CYCLE_PAIRS or cycle & (cycle - 1) != 0, 'a cycle that repeats in every block'
    data = (bytes([flags, shift]) + pcm_fields(pcm_bytes, mode) + chunk_field + largest_field +
            bytes([trailer_field]) + struct.pack('<I', riff_field) + source + bytes([road]))
    check_shape(data, mode, pcm_bytes, shift, chunk, trailer)
    return data


def check_shape(data, mode, pcm_bytes, shift, chunk, trailer):
    """Reads data as the target does and compares the shape."""
    flags = data[0]
    assert (flags & FLAG_FAST != 0) == (mode == MODE_FAST)
    assert data[1] % 16 == shift
    assert choose_pcm_bytes(data[2], data[3], data[4], mode) == pcm_bytes
    pos = 5
    chunk_bytes = 1 + data[pos]
    pos += 1
    if flags & FLAG_CHUNK_LARGEST:
        chunk_bytes = EXTRA_CHUNK_CAPACITY - data[pos] % 2
        pos += 1
    assert (flags & FLAG_CHUNK != 0) == (chunk is not None)
    assert chunk is None or chunk_bytes == chunk
    trailer_bytes = data[pos] + (TRAILER_READ_BYTES if flags & FLAG_LONG_TRAILER else 0)
    assert trailer_bytes == trailer
    assert len(data) > pos + 5, 'no source bytes: the PCM would be silence'


def seeds():
    n, f = MODE_NORMAL, MODE_FAST
    for mode, tag in ((n, 'normal'), (f, 'fast')):
        block = BLOCK_BYTES[mode]
        yield f'{tag}_three_pairs', seed_input(mode, 12), \
            'three pairs: fewer than the normal prediction order, one more than the fast one'
        yield f'{tag}_largest_short', seed_input(mode, 1020, shift=4), 'the longest short PCM, narrowed to 12 bits'
        yield f'{tag}_block_less_one_pair', seed_input(mode, block - 4, shift=8), \
            'one pair short of a block: a frame of one block, 8 bits'
        yield f'{tag}_half_block_merged', seed_input(mode, block + block // 2), \
            'a block and a half: the remainder joins the block'
        yield f'{tag}_half_block_and_a_pair', seed_input(mode, block + block // 2 + 4, shift=2), \
            'a block, half a block and a pair: a shorter last block of its own, 14 bits'
        yield f'{tag}_two_blocks_less_one_pair', seed_input(mode, 2 * block - 4, shift=12), \
            'a block and a last block one pair short, 4 bits'
        yield f'{tag}_two_blocks_and_four_pairs', seed_input(mode, 2 * block + 16, shift=15), \
            'two blocks and four pairs that join the last, 1 bit'
    yield 'normal_no_pcm', seed_input(n, 0, chunk=4, trailer=3, road=ROAD_FILES), \
        'an empty data chunk between a LIST chunk and a trailer (files, one thread)'
    yield 'normal_frame_less_one_pair', seed_input(n, FRAME_BYTES - 4, shift=1), \
        'one frame one pair short: 63 blocks and a shorter last one, 15 bits'
    yield 'normal_two_frames', seed_input(n, FRAME_BYTES + FRAME_BYTES // 2 + 4, shift=3), \
        'a frame and a half and a pair: two frames'
    yield 'fast_frame_and_a_half', seed_input(f, FRAME_BYTES + FRAME_BYTES // 2, shift=6), \
        'a frame and a half: the largest single frame, 10 bits'
    yield 'list_odd_padded', seed_input(n, 4 * 210, chunk=3, pad=True), 'an odd LIST chunk with its pad byte'
    yield 'list_odd_unpadded', seed_input(f, 4 * 200, shift=5, chunk=255, road=ROAD_FILES), \
        'an odd LIST chunk without a pad byte (files, one thread)'
    yield 'list_even', seed_input(n, 4 * 250, shift=9, chunk=256, pad=True), 'an even LIST chunk: no pad either way'
    yield 'list_largest_odd_padded', seed_input(f, 4 * 255, shift=10, chunk=EXTRA_CHUNK_CAPACITY - 1, pad=True), \
        'the largest odd LIST chunk kept, with its pad byte'
    yield 'list_largest_unpadded', seed_input(n, BLOCK_BYTES[n] + 4, chunk=EXTRA_CHUNK_CAPACITY - 1), \
        'the largest odd LIST chunk kept, without a pad byte'
    yield 'list_largest_even', seed_input(n, 4 * 100, shift=11, chunk=EXTRA_CHUNK_CAPACITY, trailer=77,
                                          road=ROAD_FILES_THREADS), \
        'the largest LIST chunk kept and a trailer (files, three threads)'
    yield 'trailer_short', seed_input(f, 4 * 90, shift=7, trailer=37), 'a trailer of a few bytes'
    yield 'trailer_one_read_piece', seed_input(n, 4 * 180, trailer=TRAILER_READ_BYTES, road=ROAD_FILES), \
        'a trailer of exactly one read piece (files, one thread)'
    yield 'trailer_longer_than_read_piece', seed_input(f, 4 * 64, shift=3, chunk=7, trailer=TRAILER_READ_BYTES + 201,
                                                       road=ROAD_FILES_THREADS), \
        'a trailer one read piece and more long, after an odd LIST chunk (files, three threads)'


def main():
    made = list(seeds())
    assert len({name for name, _, _ in made}) == len(made)
    directory = FUZZ_DIR / 'seeds' / 'fuzz_roundtrip'
    directory.mkdir(parents=True, exist_ok=True)
    for name, data, what in made:
        (directory / name).write_bytes(data)
        print(f'{name} ({len(data)} bytes): {what}')


if __name__ == '__main__':
    main()
