#include "tools/samples/PhotoScene.h"

#include <algorithm>
#include <cmath>

#include "tools/samples/PngEncode.h"

namespace {

// A reproducible hash of a position, spread over 0 .. 2^32 - 1.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt)
{
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Roughly normal noise of unit spread: a sum of four uniform values.
double Noise(uint32_t x, uint32_t y, uint32_t salt)
{
    const uint32_t h = Hash(x, y, salt);
    const double s = double(h & 0xFF) + double((h >> 8) & 0xFF) + double((h >> 16) & 0xFF) + double(h >> 24);
    return (s - 510.0) / 147.0;
}

// Smooth value noise: the hash on a coarse grid, blended between cells.
double Smooth(double u, double v, double cell, uint32_t salt)
{
    const double fx = u / cell, fy = v / cell;
    const double ix = std::floor(fx), iy = std::floor(fy);
    const double tx = fx - ix, ty = fy - iy;
    auto at = [salt](double gx, double gy) { return double(Hash(uint32_t(int64_t(gx)), uint32_t(int64_t(gy)), salt) >> 8) / 16777216.0; };
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
    const double b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
    return a + (b - a) * sy;
}

}  // namespace

std::vector<uint8_t> RenderPhoto(int32_t width, int32_t height, int channels)
{
    std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels));
    const std::vector<uint8_t> base = RenderScene(width, height, channels == 4);
    auto clamp = [](double v) { return uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
            // Texture of a few pixels' grain over shading of tens of pixels,
            // then noise that is partly shared by the channels (luminance)
            // and partly not (chroma), as a camera sensor gives it.
            const double shade = 18.0 * (Smooth(x, y, 48.0, 1) - 0.5) + 10.0 * (Smooth(x, y, 7.0, 2) - 0.5);
            const double luma = 3.0 * Noise(uint32_t(x), uint32_t(y), 3);
            for (int c = 0; c < 3; ++c) {
                const double chroma = 1.6 * Noise(uint32_t(x), uint32_t(y), 10u + uint32_t(c));
                out[at + size_t(c)] = clamp(double(base[at + size_t(c)]) + shade + luma + chroma);
            }
            if (channels == 4) out[at + 3] = base[at + 3];
        }
    return out;
}

PalettedPhoto RenderPalettedPhoto(int32_t width, int32_t height)
{
    PalettedPhoto p;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b) p.palette.insert(p.palette.end(), {uint8_t(r * 51), uint8_t(g * 42), uint8_t(b * 51)});
    for (int i = 0; i < 4; ++i) p.palette.insert(p.palette.end(), 3, uint8_t(64 + 40 * i));
    const std::vector<uint8_t> rgb = RenderPhoto(width, height, 3);
    p.indices.resize(size_t(width) * size_t(height));
    for (size_t i = 0; i < p.indices.size(); ++i) {
        const int r = (rgb[3 * i] * 5 + 127) / 255, g = (rgb[3 * i + 1] * 6 + 127) / 255, b = (rgb[3 * i + 2] * 5 + 127) / 255;
        p.indices[i] = uint8_t((r * 7 + g) * 6 + b);
    }
    return p;
}
