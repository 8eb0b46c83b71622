#!/usr/bin/env python3
"""Writes a synthetic 16-bit stereo 44.1 kHz WAVE file: a few seconds of
chords, a chirp and light noise, so that the codec has something music-like
to chew on without any downloaded audio."""
import math
import random
import struct
import sys

def main() -> None:
    path = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    rate = 44100
    frames = int(seconds * rate)
    rnd = random.Random(7)
    pcm = bytearray()
    for i in range(frames):
        t = i / rate
        env = 0.6 + 0.4 * math.sin(2 * math.pi * 0.25 * t)
        chirp = math.sin(2 * math.pi * (200 + 300 * t) * t)
        left = env * (6000 * math.sin(2 * math.pi * 261.63 * t) + 4000 * math.sin(2 * math.pi * 329.63 * t)
                      + 2500 * chirp) + rnd.gauss(0, 40)
        right = env * (5000 * math.sin(2 * math.pi * 392.0 * t + 0.3) + 3500 * math.sin(2 * math.pi * 523.25 * t)
                       + 2000 * chirp) + rnd.gauss(0, 40)
        pcm += struct.pack('<hh', max(-32768, min(32767, int(left))), max(-32768, min(32767, int(right))))
    header = b'RIFF' + struct.pack('<I', 36 + len(pcm)) + b'WAVE'
    header += b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16)
    header += b'data' + struct.pack('<I', len(pcm))
    with open(path, 'wb') as f:
        f.write(header + pcm)

if __name__ == '__main__':
    main()
