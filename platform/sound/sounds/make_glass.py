#!/usr/bin/env python3
"""Writes Glass.wav, the suite's own short chime: a struck glass, made of a few inharmonic partials that die
away at their own rates. Mono, 16-bit PCM, 22050 Hz, 0.9 s. Run it from this folder to make the file again."""
import math
import struct
import wave

RATE = 22050
SECONDS = 0.9
# (frequency in Hz, amplitude, decay per second)
PARTIALS = [(1318.5, 0.50, 5.0), (2637.0 * 1.013, 0.22, 8.0), (3950.0 * 1.031, 0.14, 12.0), (5270.0 * 1.05, 0.07, 18.0)]

frames = bytearray()
count = int(RATE * SECONDS)
for n in range(count):
    t = n / RATE
    attack = min(1.0, t / 0.002)
    value = sum(a * math.exp(-d * t) * math.sin(2 * math.pi * f * t) for f, a, d in PARTIALS) * attack
    frames += struct.pack('<h', int(max(-1.0, min(1.0, value)) * 30000))

with wave.open('Glass.wav', 'wb') as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(bytes(frames))
