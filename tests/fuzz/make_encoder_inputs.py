#!/usr/bin/env python3
"""Writes the seeds of the encoder targets: seeds/fuzz_tans_compress/,
seeds/fuzz_tans16_compress/ and seeds/fuzz_huffman_compress/.

Each seed spells out, in the targets' input layout (the comment at the top of
each target), one input at an edge the fuzzer would take long to reach by
itself: the worked examples, every table log, counts at the thresholds of the
normalisation and of the flat-input test, the rarest (longest) codes at the
end of streams of each length modulo 4, each reuse state, the description
errors, and capacities just around where a payload stops fitting.

Every byte follows from this script; run it again after changing it and commit
what it writes."""
import pathlib
import struct

FUZZ_DIR = pathlib.Path(__file__).resolve().parent

# Capacity choices (fuzz_support::cut_capacity): the bound alone, or the size
# the bound gave plus an offset of -32..31.
BOUND_ONLY = 0


def near_payload(offset):
    return 0x4000 | (offset + 32)


def size_field(n, large_step):
    """The u16 that InputReader::take_size reads as n."""
    if n < 256:
        return n
    if n < 4096:
        return 0x4000 | n
    if n < 16384:
        return 0x8000 | n
    assert n % large_step == 0 and n // large_step <= 16384
    return 0xC000 | (n // large_step - 1)


def shape(alphabet_bits=8, skewed=False, spikes=0):
    return (alphabet_bits - 1) | (8 if skewed else 0) | (spikes << 4)


def counts_source(counts):
    """Symbol s repeated counts[s] times, interleaved so that no stream of a
    four-stream split holds only one value."""
    left = dict(enumerate(counts))
    out = []
    while any(left.values()):
        for s in sorted(left):
            if left[s]:
                out.append(s)
                left[s] -= 1
    return bytes(out)


def lcg_bytes(length):
    """Bytes that look random but follow from the script alone."""
    x, out = 12345, []
    for _ in range(length):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


# Cut to an alphabet, its first bytes give payloads of exactly the largest size
# a compressor must refuse (n - 1 bytes for Huffman, 2 * (n - 1) for tANS16).
NOISE = lcg_bytes(64)


def tans(selector, source, n, capacity=BOUND_ONLY, shape_byte=shape(), spike=0, delta=0):
    return struct.pack("<BBBBHH", selector, shape_byte, spike, delta, size_field(n, 4), capacity) + source


def tans16(selector, values, n, capacity=BOUND_ONLY, shape_byte=7, spike=0, delta=0):
    source = values if isinstance(values, bytes) else b"".join(struct.pack("<H", v) for v in values)
    return struct.pack("<BBHBHH", selector, shape_byte, spike, delta, size_field(n, 4), capacity) + source


def huffman(selector, options, source, n, earlier=0, capacity=BOUND_ONLY, shape_byte=shape(), spike=0, delta=0):
    return struct.pack("<BBBBBHHH", selector, options, shape_byte, spike, delta, size_field(n, 8),
                       size_field(earlier, 1), capacity) + source


# tANS call byte: table log in bits 0-3, entry in bits 4-5, largest symbol
# passed in bits 6-7.
T_DEFAULT, T_PARAMS, T_WORKSPACE, T_WORKSPACE_SHORT = 0x00, 0x10, 0x20, 0x30
M_ZERO, M_TOP, M_ABOVE, M_BELOW = 0x00, 0x40, 0x80, 0xC0

# The worked example of the tANS compressor: counts 24, 13, 2, 1, table log 5.
TANS_EXAMPLE = bytes.fromhex("01000000010000010000000000010001010001010001000000030201010002000100000001000000")
# Moderate noise: one symbol of 640 and 120 of 16 in 2560 bytes. At table
# log 8 (10 bytes a cell) each small one is 1.6 cells, rounded up to 2, which
# takes more than half of the large one: the fallback distribution.
FALLBACK = bytes([0] * 40 + list(range(1, 121)))
# At table log 8 and 2560 bytes, counts at the fallback's thresholds (10 and
# 15 bytes: one cell's worth and one and a half) and one above each.
THRESHOLDS = counts_source([1000] + [10] * 30 + [11] * 30 + [15] * 30 + [16] * 30)
# A short input whose description is long next to its stream: at a capacity
# of 40 the stream has 18 bytes left after the description, not 40.
DESCRIPTION_HEAVY = bytes.fromhex("020d0a01010e02060003000009" "0a040408020219" "0d0c9c9a9c9a9a9c")
# 128 byte values equally often: the largest count is exactly n / 128.
FLAT_128 = bytes(range(128))

TANS_SEEDS = {
    "worked_example": tans(T_DEFAULT, TANS_EXAMPLE, 40),
    "worked_example_stream_edge": tans(T_DEFAULT, TANS_EXAMPLE, 40, near_payload(8)),
    "worked_example_short_description": tans(T_PARAMS | 5, TANS_EXAMPLE, 40, 0xC000 | 2),
    "description_heavy_capacity_40": tans(T_PARAMS | 8, DESCRIPTION_HEAVY, 28, 0xC000 | 40),
    "fallback_log_8": tans(T_PARAMS | 8, FALLBACK, 2560),
    "fallback_log_8_stream_edge": tans(T_PARAMS | 8, FALLBACK, 2560, near_payload(9)),
    "fallback_thresholds_log_8": tans(T_WORKSPACE | 8 | M_TOP, THRESHOLDS, len(THRESHOLDS)),
    "flat_128_at_limit": tans(T_DEFAULT, FLAT_128, 16384),
    "flat_256_incompressible": tans(T_DEFAULT, bytes(range(256)), 16384),
    "all_equal_1000": tans(T_DEFAULT, b"\x07", 1000),
    "two_equal": tans(T_DEFAULT, b"\x07", 2),
    "two_different": tans(T_DEFAULT, b"\x07\x08", 2),
    "three_bytes": tans(T_PARAMS | 5, b"\x00\x00\x01", 3),
    "byte_above_largest_passed": tans(T_PARAMS | M_BELOW, TANS_EXAMPLE, 40),
    "largest_passed_above_top": tans(T_WORKSPACE | 11 | M_ABOVE, TANS_EXAMPLE, 40, delta=100),
    "workspace_one_byte_short": tans(T_WORKSPACE_SHORT | 11 | M_TOP, TANS_EXAMPLE, 40),
    "table_log_13_refused": tans(T_PARAMS | 13, TANS_EXAMPLE, 40),
    "table_log_15_workspace": tans(T_WORKSPACE | 15, FALLBACK, 20000),
}
# Every table log the builder takes, on input long enough and an alphabet
# small enough for the choice to keep it, with a rare symbol at the end.
for log in range(5, 13):
    bits = min(8, log - 2)
    TANS_SEEDS[f"table_log_{log}"] = tans(T_PARAMS | log | M_TOP, FALLBACK, 20000, near_payload(9),
                                          shape(bits, spikes=7), spike=(1 << bits) - 1)
# The rarest symbol in the last seven positions of inputs of 0 to 3 modulo 4.
for n in (16380, 16381, 16382, 16383):
    TANS_SEEDS[f"spikes_at_end_{n % 4}_mod_4"] = tans(T_PARAMS | 12, FALLBACK, n, shape_byte=shape(spikes=7),
                                                      spike=250)

# tANS16 call byte: table log in bits 0-3, largest symbol passed in bits 4-5.
S_ZERO, S_TOP, S_ABOVE, S_BELOW = 0x00, 0x10, 0x20, 0x30
# Shape byte: alphabet index (2, 3, 17, 256, 257, 600, 1025, 1031) in bits 0-2.
A_2, A_17, A_600, A_1025, A_1031 = 0, 2, 5, 6, 7
WIDE = [(i * 37) % 1025 for i in range(300)] + [1024] * 200
TANS16_SEEDS = {
    "largest_symbol_1024": tans16(0, WIDE, 5000),
    "largest_symbol_1024_stream_edge": tans16(S_TOP, WIDE, 5000, near_payload(9), shape_byte=A_1025),
    "table_log_13_codes_at_12": tans16(13, WIDE, 20000, shape_byte=A_1025),
    # Table log 13 through the builders, n = 1 modulo 4, and the last five
    # symbols (coded first) once each: no more than n >> 12 times, so one
    # cell at table log 12 and at 13, and 13 bits each. Only the flush after
    # the odd symbol keeps the five from 65 bits in the 64-bit container. A
    # spike value would occur five times, more than n >> 12 for any n of 1
    # modulo 4 the size field gives (at most 16383), and a cycled source
    # would repeat them, so all n values are spelled out.
    "table_log_13_one_cell_codes_first": tans16(13, [i % 4 for i in range(4092)] + [12, 13, 14, 15, 16], 4097,
                                                shape_byte=A_17),
    "table_log_14_refused": tans16(14, WIDE, 500, shape_byte=A_1025),
    "largest_passed_1025": tans16(S_ABOVE, WIDE, 500, shape_byte=A_1025, delta=1),
    "symbol_above_1024": tans16(0, WIDE, 500, shape_byte=A_1031 | (1 << 4), spike=1030),
    # One value with more than half of the cells, first in the input: its
    # cells read no bits, and the stream ends in them.
    "zero_bit_cells_at_start": tans16(5, [0, 0, 0, 1], 4000, shape_byte=A_2),
    "skewed_with_spikes": tans16(0, list(range(0, 65536, 97)), 30000, near_payload(8),
                                 shape_byte=A_1025 | 8 | (5 << 4), spike=600),
    "payload_of_input_size_less_2": tans16(0, NOISE, 4, shape_byte=A_2),
    "payload_of_input_size_less_2_alphabet_17": tans16(0, NOISE, 5, shape_byte=A_17),
    "all_equal": tans16(0, [9], 1000),
    "one_symbol": tans16(0, [9, 3], 1),
    "two_symbols": tans16(0, [9, 3], 2, shape_byte=A_17),
    **{f"spikes_at_end_{n % 4}_mod_4": tans16(0, WIDE, n, shape_byte=A_1025 | (7 << 4), spike=1000)
       for n in (16380, 16381, 16382, 16383)},
    "byte_sized": tans16(S_TOP, list(range(256)) + [0] * 256, 4096, shape_byte=A_600),
    "symbol_above_largest_passed": tans16(S_BELOW, list(range(256)) * 2, 4096, shape_byte=A_600),
}

# Huffman call byte: table log in bits 0-3, reuse in bits 4-5 (absent, none,
# verify, trusted), prefer in bit 6, four streams in bit 7.
H_ABSENT, H_NONE, H_VERIFY, H_TRUSTED = 0x00, 0x10, 0x20, 0x30
H_PREFER, H_FOUR = 0x40, 0x80
# Options byte: largest symbol passed in bits 0-1, BMI2 in bit 2, entry point
# in bits 3-4 (compress, params, workspace, reuse), double table in bits 5-7.
O_COMPRESS, O_PARAMS, O_WORKSPACE = 0x00, 0x08, 0x10
O_TOP, O_BELOW, O_BMI2 = 0x01, 0x03, 0x04

HUFFMAN_EXAMPLE = bytes([0] * 9 + [1])
# Two bits a byte.
QUARTERS = bytes(range(4)) * 64
# 192 values 64 times each and one 4096 times: 192 listed weights, all equal.
TOO_MANY_WEIGHTS = bytes(range(192)) + bytes([192] * 64)
# Fibonacci counts: a tree 13 levels deep, whose most frequent value, 0, gets
# a 1-bit code at a limit of 12.
FIBONACCI = counts_source([610, 377, 233, 144, 89, 55, 34, 21, 13, 8, 5, 3, 2, 1, 1])
# The earlier block (the first 101 bytes) has two values; the input of 50
# bytes only one.
ONE_VALUE_AFTER_TWO = bytes([5] * 100 + [7])
# An earlier block of 1200 bytes, mostly zeros, whose table codes the whole
# source (a quarter zeros) worse than a new table does.
SHIFTING = bytes([0] * 1000 + [1, 2, 3] * 1000)
# The earlier block of 200 bytes lacks the value 99.
LATE_VALUE = QUARTERS + bytes([99])
# An earlier block of 241 bytes whose table's estimate for the whole source
# (480 bytes) is exactly the new table's plus its 3-byte description.
TIE = bytes([0] * 80 + [1, 2, 3, 4] * 100)
# The largest count exactly n / 128 + 4 (12 of 1024), with few enough values
# that coding would pay.
FLAT_AT_LIMIT = counts_source([12] * 85 + [1] * 4)

HUFFMAN_SEEDS = {
    "worked_example": huffman(H_FOUR, O_COMPRESS, HUFFMAN_EXAMPLE, 100),
    "worked_example_one_stream": huffman(0, O_PARAMS, HUFFMAN_EXAMPLE, 100),
    "worked_example_stream_edge": huffman(H_FOUR, O_COMPRESS, HUFFMAN_EXAMPLE, 100, capacity=near_payload(8)),
    "too_many_weights": huffman(H_FOUR, O_COMPRESS, TOO_MANY_WEIGHTS, 16384),
    "limit_12_one_bit_code_listed": huffman(H_FOUR | 12, O_PARAMS, FIBONACCI, 8 * len(FIBONACCI)),
    "limit_11_deep_tree": huffman(11, O_WORKSPACE | O_BMI2, FIBONACCI, 8 * len(FIBONACCI), capacity=near_payload(9)),
    "flat_256": huffman(H_FOUR, O_COMPRESS, bytes(range(256)), 16384),
    "flat_at_limit": huffman(H_FOUR, O_PARAMS, FLAT_AT_LIMIT, 1024),
    "payload_of_n_less_1": huffman(H_FOUR, O_PARAMS, NOISE, 22, shape_byte=shape(3)),
    "payload_of_n_less_1_two_bits": huffman(H_FOUR, O_PARAMS, NOISE, 17, shape_byte=shape(2)),
    "all_equal": huffman(H_FOUR, O_COMPRESS, b"\x33", 1000),
    "one_byte": huffman(0, O_PARAMS, b"\x33", 1),
    "four_streams_12_bytes": huffman(H_FOUR | 5, O_PARAMS, HUFFMAN_EXAMPLE, 12),
    "byte_above_largest_passed": huffman(H_FOUR, O_PARAMS | O_BELOW, QUARTERS, 4000),
    "table_log_13_refused": huffman(H_FOUR | 13, O_PARAMS, QUARTERS, 4000),
    "description_without_room": huffman(H_FOUR, O_PARAMS, bytes(range(100)) * 2 + bytes(100), 3000,
                                        capacity=0xC000 | 5),
    "reuse_none": huffman(H_FOUR | H_NONE, O_TOP, QUARTERS, 4000, shape_byte=shape(spikes=2), spike=9),
    "reuse_verify_covered": huffman(H_FOUR | H_VERIFY, O_BMI2, QUARTERS, 4000, earlier=3000),
    "reuse_verify_prefer": huffman(H_VERIFY | H_PREFER, 0, QUARTERS, 4000, earlier=3000, capacity=near_payload(9)),
    "reuse_verify_not_covered": huffman(H_FOUR | H_VERIFY, 0, LATE_VALUE, 4000, earlier=200),
    "reuse_trusted_not_covered": huffman(H_FOUR | H_TRUSTED | H_PREFER, 0, LATE_VALUE, 4000, earlier=200),
    "reuse_verify_new_table_pays": huffman(H_FOUR | H_VERIFY, 0, SHIFTING, 4000, earlier=1200),
    "reuse_verify_old_table_kept": huffman(H_VERIFY, 0, SHIFTING, 4000, earlier=3900),
    "reuse_verify_tie": huffman(H_FOUR | H_VERIFY, 0, TIE, 480, earlier=241),
    "reuse_trusted": huffman(H_FOUR | H_TRUSTED, 0, QUARTERS, 4000, earlier=3000),
    "reuse_trusted_new_table_pays": huffman(H_FOUR | H_TRUSTED, 0, SHIFTING, 4000, earlier=1200),
    "reuse_trusted_prefer": huffman(H_FOUR | H_TRUSTED | H_PREFER, O_BMI2, QUARTERS, 4000, earlier=3000,
                                    capacity=near_payload(9)),
    "reuse_trusted_prefer_one_value": huffman(H_TRUSTED | H_PREFER, 0, ONE_VALUE_AFTER_TWO, 50, earlier=101),
}
# The longest codes at the end of streams of 0 to 3 symbols modulo 4: the
# Fibonacci tree cut to the limit gives its rarest values its longest codes,
# and seven of the rarest end each stream, so that the last codes and the
# group of four before them are all of the longest.
for n in (16380, 16381, 16382, 16383):
    HUFFMAN_SEEDS[f"spikes_at_end_one_stream_{n % 4}_mod_4"] = huffman(
        0, O_PARAMS, FIBONACCI, n, shape_byte=shape(spikes=7), spike=14)
# Quarters of 0 and 2 modulo 4 (above 16384 bytes n is a multiple of 8).
for name, n in (("0_mod_4", 131072), ("2_mod_4", 131064)):
    HUFFMAN_SEEDS[f"spikes_at_end_four_streams_{name}"] = huffman(
        H_FOUR, O_COMPRESS, FIBONACCI, n, shape_byte=shape(spikes=7), spike=14)
    HUFFMAN_SEEDS[f"spikes_at_end_four_streams_{name}_limit_12"] = huffman(
        H_FOUR | 12, O_PARAMS | O_BMI2, FIBONACCI, n, shape_byte=shape(spikes=7), spike=14)
# Quarters of 1 and 3 modulo 4.
for n in (16372, 16380):
    HUFFMAN_SEEDS[f"spikes_at_end_four_streams_{(n + 3) // 4 % 4}_mod_4"] = huffman(
        H_FOUR, O_PARAMS, FIBONACCI, n, shape_byte=shape(spikes=7), spike=14)


def main():
    for target, seeds in (("fuzz_tans_compress", TANS_SEEDS), ("fuzz_tans16_compress", TANS16_SEEDS),
                          ("fuzz_huffman_compress", HUFFMAN_SEEDS)):
        directory = FUZZ_DIR / "seeds" / target
        directory.mkdir(parents=True, exist_ok=True)
        for old in directory.iterdir():
            old.unlink()
        for name, data in seeds.items():
            (directory / name).write_bytes(data)


if __name__ == "__main__":
    main()
