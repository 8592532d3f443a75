#include "V210.h"

#include <algorithm>
#include <cstring>

namespace platform::v210 {

namespace {

inline uint32_t component(uint8_t sample)
{
    return uint32_t(std::clamp<int>(sample, 1, 254)) << 2;
}

inline uint32_t component(uint16_t sample)
{
    return uint32_t(std::clamp<int>(sample, 4, 1019));
}

inline void storeLE(uint8_t *out, uint32_t word)
{
    out[0] = uint8_t(word & 0xff);
    out[1] = uint8_t((word >> 8) & 0xff);
    out[2] = uint8_t((word >> 16) & 0xff);
    out[3] = uint8_t((word >> 24) & 0xff);
}

template<typename Sample>
void pack(const Sample *y, const Sample *cb, const Sample *cr, int width, uint8_t *out)
{
    std::memset(out, 0, size_t(bytesPerRow(width)));
    const int chromaWidth = (width + 1) / 2;
    // Each group of six pixels is four words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5,
    // the first component in the low ten bits.
    for (int x = 0; x < width; x += 6) {
        const int c = x / 2;
        auto luma = [&](int i) { return x + i < width ? component(y[x + i]) : 0u; };
        auto blue = [&](int i) { return c + i < chromaWidth ? component(cb[c + i]) : 0u; };
        auto red = [&](int i) { return c + i < chromaWidth ? component(cr[c + i]) : 0u; };
        uint8_t *group = out + (x / 6) * 16;
        storeLE(group, blue(0) | (luma(0) << 10) | (red(0) << 20));
        storeLE(group + 4, luma(1) | (blue(1) << 10) | (luma(2) << 20));
        storeLE(group + 8, red(1) | (luma(3) << 10) | (blue(2) << 20));
        storeLE(group + 12, luma(4) | (red(2) << 10) | (luma(5) << 20));
    }
}

} // namespace

int bytesPerRow(int width)
{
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
