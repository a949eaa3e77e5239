// BMP files for the image measurements: random pixels in each stored form,
// and run-length rows mixing encoded and literal runs. The same seed gives
// the same bytes, so every program measured reads identical data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace bench_images {

using Bytes = std::vector<uint8_t>;

struct Format {
    const char* name;
    uint16_t bits;
    uint32_t compression;
};

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t next_random(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// Run-length rows of mixed encoded runs and literal runs, as a paint
// program's output tends to be.
inline Bytes rle8_pixels(int32_t width, int32_t height, uint32_t* seed) {
    Bytes out;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width;) {
            uint32_t r = next_random(seed);
            int32_t n = std::min<int32_t>(width - x, 3 + r % 40);
            if (r & 0x100000 || n < 3) {  // literal runs are 3 or more: 0 1 and 0 2 are codes
                out.insert(out.end(), {uint8_t(n), uint8_t(r >> 8)});
            } else {
                out.insert(out.end(), {0, uint8_t(n)});
                for (int32_t i = 0; i < n; i++) out.push_back(uint8_t(next_random(seed)));
                if (n & 1) out.push_back(0);
            }
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

inline Bytes make_bmp(const Format& f, int32_t width, int32_t height) {
    const uint32_t palette = f.bits <= 8 ? 4u << f.bits : 0;
    const uint32_t offset = 54 + palette;
    uint32_t seed = 12345;
    Bytes pixels;
    if (f.compression == 1) {
        pixels = rle8_pixels(width, height, &seed);
    } else {
        size_t stride = (size_t(width) * f.bits + 31) / 32 * 4;
        pixels.resize(stride * height);
        for (uint8_t& byte : pixels) byte = uint8_t(next_random(&seed));
    }
    Bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, uint32_t(offset + pixels.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, uint32_t(width));
    put32(b, 22, uint32_t(height));
    b[26] = 1;
    b[28] = uint8_t(f.bits);
    put32(b, 30, f.compression);
    put32(b, 34, uint32_t(pixels.size()));
    for (uint32_t i = 54; i < offset; i++) b[i] = uint8_t(next_random(&seed));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

}  // namespace bench_images
