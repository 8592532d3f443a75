#!/usr/bin/env python3
"""An independent estimate of the common gamma ratio between two movie frames.

Decodes frame K of each movie with ffmpeg at 320 x 240 RGB (bicubic scaling, BT.709 matrix from video range to
full range, without dithering) and applies the ratio formula: luma Y = 0.299 R + 0.587 G + 0.114 B; pixels
where both lumas are at least 16 and not both above 254; g = ln((D - 16) / 219) / ln((S - 16) / 219), kept when
positive and finite; the answer is the most frequent g rounded to hundredths (ties to the value met first).

Usage: gamma_estimate.py SOURCE DESTINATION FRAME  ->  prints the ratio and the number of counted pixels.
"""
import math
import subprocess
import sys

WIDTH, HEIGHT = 320, 240


def frame(path, index):
    scale = ("select=eq(n\\,%d),scale=%d:%d:flags=bicubic:in_color_matrix=bt709:out_color_matrix=bt709"
             ":in_range=tv:out_range=pc,format=rgb24" % (index, WIDTH, HEIGHT))
    pixels = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-vf", scale,
                             "-sws_dither", "none", "-frames:v", "1", "-f", "rawvideo", "-"],
                            check=True, stdout=subprocess.PIPE).stdout
    if len(pixels) != WIDTH * HEIGHT * 3:
        sys.exit("%s: no frame %d" % (path, index))
    return pixels


def luma(pixels, i):
    return 0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2]


def main():
    source, dest, index = sys.argv[1], sys.argv[2], int(sys.argv[3])
    a, b = frame(source, index), frame(dest, index)
    counts = {}
    counted = 0
    for i in range(0, WIDTH * HEIGHT * 3, 3):
        s, d = luma(a, i), luma(b, i)
        if s < 16 or d < 16 or (s > 254 and d > 254):
            continue
        try:
            g = math.log((d - 16) / 219) / math.log((s - 16) / 219)
        except (ValueError, ZeroDivisionError):
            continue
        if not (g > 0 and math.isfinite(g)):
            continue
        counted += 1
        rounded = math.floor(g * 100 + 0.5) / 100
        counts[rounded] = counts.get(rounded, 0) + 1
    best, common = 0, 0.0
    for value, count in counts.items():  # insertion order: a tie keeps the value met first
        if count > best:
            best, common = count, value
    print("%.2f %d" % (common, counted))


if __name__ == "__main__":
    main()
