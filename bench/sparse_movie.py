#!/usr/bin/env python3
# Writes a movie of the given size: a small real movie whose 'moov' is its last atom, its media data followed
# by an 'mdat' of zeros (left sparse on disk) up to the size, and then its 'moov'.
# Usage: sparse_movie.py <small movie> <output> <size in bytes>
import struct
import sys

small, big, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(small, 'rb').read()
pos, moov = 0, None
while pos + 8 <= len(data):
    n, t = struct.unpack('>I4s', data[pos:pos + 8])
    if t == b'moov':
        moov = pos
        break
    pos += n
assert moov is not None, 'the small movie must end with its moov'
padding = size - len(data) - 16
with open(big, 'wb') as f:
    f.write(data[:moov])
    f.write(struct.pack('>I4sQ', 1, b'mdat', padding + 16))
    f.seek(padding, 1)  # sparse zeros
    f.write(data[moov:])
