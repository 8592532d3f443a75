#!/usr/bin/env python3
"""Writes Sosumi.wav, the suite's own warning sound: two short plucked notes, the second a fifth lower, with a
little odd-harmonic bite so that it reads as a warning beside Glass. Mono, 16-bit PCM, 22050 Hz, 0.6 s. Run it
from this folder to make the file again."""
import math
import struct
import wave

RATE = 22050
SECONDS = 0.6
# (start in seconds, fundamental in Hz)
NOTES = [(0.0, 880.0), (0.16, 587.3)]
# (harmonic, amplitude)
HARMONICS = [(1, 0.55), (3, 0.18), (5, 0.08)]
DECAY = 9.0

frames = bytearray()
count = int(RATE * SECONDS)
for n in range(count):
    t = n / RATE
    value = 0.0
    for start, frequency in NOTES:
        u = t - start
        if u < 0:
            continue
        envelope = min(1.0, u / 0.003) * math.exp(-DECAY * u)
        value += envelope * sum(a * math.sin(2 * math.pi * frequency * h * u) for h, a in HARMONICS)
    frames += struct.pack('<h', int(max(-1.0, min(1.0, value)) * 30000))

with wave.open('Sosumi.wav', 'wb') as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(bytes(frames))
