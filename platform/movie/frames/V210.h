#pragma once

// Internal to tw_platform_frames: packing of planar 4:2:2 samples into "v210" rows.

#include <cstdint>

namespace platform::v210 {

// Bytes of one v210 row of `width` pixels: 128 bytes per started group of 48 pixels.
int bytesPerRow(int width);

// Packs one row of planar 4:2:2 samples (luma `width` samples, each chroma plane (width + 1) / 2) into
// `out`, which holds bytesPerRow(width) bytes. Components missing from the last group of six pixels and
// the row's padding are zero. 8-bit samples are kept inside 1..254 and shifted up by two bits, 10-bit
// samples are kept inside 4..1019.
void packRow(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *out);
void packRow(const uint16_t *y, const uint16_t *cb, const uint16_t *cr, int width, uint8_t *out);

} // namespace platform::v210
