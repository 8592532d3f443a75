/*
 * Packs one row of planar 4:2:2 samples into v210 words. Both packRow() overloads run the same
 * template, and the sample type selects the component() that brings values into the 10-bit range.
 * The output must have room for bytesPerRow(width) bytes, since the padding is written as well.
 */
#include "V210.h"

#include <algorithm>
#include <cstring>

namespace platform::v210 {

namespace {

inline uint32_t component(uint8_t sample)
{
    // Clamped before the shift, so 0 becomes 4 and 255 becomes 1016.
    return uint32_t(std::clamp<int>(sample, 1, 254)) << 2;
}

inline uint32_t component(uint16_t sample)
{
    return uint32_t(std::clamp<int>(sample, 4, 1019));
}

inline void storeLE(uint8_t *out, uint32_t word)
{
    // Written byte by byte, so the order does not depend on the host.
    out[0] = uint8_t(word & 0xff);
    out[1] = uint8_t((word >> 8) & 0xff);
    out[2] = uint8_t((word >> 16) & 0xff);
    out[3] = uint8_t((word >> 24) & 0xff);
}

template<typename Sample>
void pack(const Sample *y, const Sample *cb, const Sample *cr, int width, uint8_t *out)
{
    // Each group of six pixels is four words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5,
    // the first component in the low ten bits.
    const int fullGroups = width / 6;
    uint8_t *group = out;
    for (int g = 0; g < fullGroups; ++g, y += 6, cb += 3, cr += 3, group += 16) {
        storeLE(group, component(cb[0]) | (component(y[0]) << 10) | (component(cr[0]) << 20));
        storeLE(group + 4, component(y[1]) | (component(cb[1]) << 10) | (component(y[2]) << 20));
        storeLE(group + 8, component(cr[1]) | (component(y[3]) << 10) | (component(cb[2]) << 20));
        storeLE(group + 12, component(y[4]) | (component(cr[2]) << 10) | (component(y[5]) << 20));
    }
    uint8_t *end = group;
    const int rest = width - fullGroups * 6;
    if (rest > 0) {
        // The last, partial group: missing components are zero.
        const int chroma = (rest + 1) / 2;
        // The index is checked before the sample is read, so the planes may end with the row.
        // Width 8 leaves two pixels: Y0, Y1, Cb0 and Cr0 are set.
        auto luma = [&](int i) { return i < rest ? component(y[i]) : 0u; };
        auto blue = [&](int i) { return i < chroma ? component(cb[i]) : 0u; };
        auto red = [&](int i) { return i < chroma ? component(cr[i]) : 0u; };
        storeLE(group, blue(0) | (luma(0) << 10) | (red(0) << 20));
        storeLE(group + 4, luma(1) | (blue(1) << 10) | (luma(2) << 20));
        storeLE(group + 8, red(1) | (luma(3) << 10) | (blue(2) << 20));
        storeLE(group + 12, luma(4) | (red(2) << 10) | (luma(5) << 20));
        end = group + 16;
    }
    // Width 8 fills 32 bytes and clears the other 96.
    std::memset(end, 0, size_t(out + bytesPerRow(width) - end));
}

} // namespace

int bytesPerRow(int width)
{
    // Rounds up to whole blocks: width 48 takes 128 bytes, 49 takes 256.
    return ((width + 47) / 48) * 128;
}

void packRow(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *out)
{
    pack(y, cb, cr, width, out);
}

void packRow(const uint16_t *y, const uint16_t *cb, const uint16_t *cr, int width, uint8_t *out)
{
    pack(y, cb, cr, width, out);
}

} // namespace platform::v210
