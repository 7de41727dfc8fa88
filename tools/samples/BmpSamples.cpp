// BMP sample images, one per pixel format the decoder reads, and files with
// a gap before the pixel data and with colour masks.

#include <algorithm>
#include <cmath>

#include "tools/samples/BmpWriter.h"
#include "tools/samples/Samples.h"

namespace {

// A colour picture: a diagonal gradient with a disc and a square on it.
uint32_t Picture(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const double fx = double(x) / w, fy = double(y) / h;
    uint32_t r = uint32_t(255 * fx), g = uint32_t(255 * fy), b = uint32_t(255 * (1 - fx) * (1 - fy));
    const double dx = fx - 0.35, dy = fy - 0.4;
    if (dx * dx + dy * dy < 0.05) r = 250, g = 220, b = 40;
    if (fx > 0.6 && fx < 0.85 && fy > 0.55 && fy < 0.85) r = 30, g = 60, b = 200;
    return r << 16 | g << 8 | b;
}

// A hue wheel palette of n entries.
std::vector<uint32_t> HuePalette(int n)
{
    std::vector<uint32_t> pal;
    for (int i = 0; i < n; ++i) {
        const double t = 6.0 * i / n;
        const int seg = int(t);
        const double f = t - seg;
        double r = 0, g = 0, b = 0;
        switch (seg) {
        case 0: r = 1, g = f; break;
        case 1: r = 1 - f, g = 1; break;
        case 2: g = 1, b = f; break;
        case 3: g = 1 - f, b = 1; break;
        case 4: r = f, b = 1; break;
        default: r = 1, b = 1 - f;
        }
        pal.push_back(uint32_t(r * 255) << 16 | uint32_t(g * 255) << 8 | uint32_t(b * 255));
    }
    return pal;
}

// Palette indices: concentric rings of the palette with a flat band, so that
// an RLE encoder finds both long runs and varied stretches.
std::vector<uint8_t> RingIndices(int32_t w, int32_t h, int n)
{
    std::vector<uint8_t> idx(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - w * 0.5, dy = y - h * 0.5;
            int v = int(std::sqrt(dx * dx + dy * dy) / 3) % n;
            if (y > h * 3 / 4) v = (x * n / w) % n;
            idx[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v);
        }
    return idx;
}

SampleFile Make(const char* name, BmpLayout layout) { return {name, WriteBmp(layout)}; }

}  // namespace

std::vector<SampleFile> BmpSamples()
{
    std::vector<SampleFile> out;
    {
        // Blue and yellow palette.
        const int32_t w = 203, h = 150;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double dx = x - w / 2.0, dy = y - h / 2.0;
                px[size_t(y) * w + x] = ((int(std::sqrt(dx * dx + dy * dy)) / 8) + (x / 25)) & 1;
            }
        out.push_back(Make("bmp_1bit_rings.bmp", {w, h, 1, 0, {0x0000C0, 0xFFE000}, -1, 40, 0, PackBmpRows(w, h, 1, px), {}, 0}));
    }
    {
        const int32_t w = 127, h = 100;
        const auto idx = RingIndices(w, h, 16);
        out.push_back(Make("bmp_4bit_rings.bmp", {w, h, 4, 0, HuePalette(16), -1, 40, 0, PackBmpRows(w, h, 4, {idx.begin(), idx.end()}), {}, 0}));
    }
    {
        const int32_t w = 256, h = 200;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = uint32_t((x + y * 2) & 255);
        out.push_back(Make("bmp_8bit_hues.bmp", {w, h, 8, 0, HuePalette(256), -1, 40, 0, PackBmpRows(w, h, 8, px), {}, 0}));
    }
    {
        const int32_t w = 255, h = 170;  // 765-byte rows: 3 bytes of padding
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = Picture(x, y, w, h);
        out.push_back(Make("bmp_24bit_picture.bmp", {w, h, 24, 0, {}, -1, 40, 0, PackBmpRows(w, h, 24, px), {}, 0}));
    }
    {
        const int32_t w = 200, h = 200;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = Picture(x, y, w, h) | uint32_t(x + y) / 2 << 24;
        out.push_back(Make("bmp_32bit_picture.bmp", {w, h, 32, 0, {}, -1, 40, 0, PackBmpRows(w, h, 32, px), {}, 0}));
    }
    {
        const int32_t w = 240, h = 160;
        out.push_back(Make("bmp_rle8_rings.bmp", {w, h, 8, 1, HuePalette(64), -1, 40, 0, EncodeBmpRle8(w, h, RingIndices(w, h, 64)), {}, 0}));
    }
    {
        const int32_t w = 199, h = 121;
        out.push_back(Make("bmp_rle4_rings.bmp", {w, h, 4, 2, HuePalette(16), -1, 40, 0, EncodeBmpRle4(w, h, RingIndices(w, h, 16)), {}, 0}));
    }
    {
        // A gap of 1 KB between the palette and the pixels, which bfOffBits
        // points past.
        const int32_t w = 256, h = 200;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = uint32_t((x * 2 + y) & 255);
        BmpLayout s{w, h, 8, 0, HuePalette(256), -1, 40, 0, PackBmpRows(w, h, 8, px), {}, 1024};
        out.push_back(Make("bmp_8bit_gap.bmp", s));
    }
    {
        // 10 bits a component: the top 8 of each are shown.
        const int32_t w = 200, h = 150;
        std::vector<uint8_t> data;
        for (int32_t y = h - 1; y >= 0; --y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t c = Picture(x, y, w, h);
                // Each 8-bit component widened to 10 bits.
                auto ten = [](uint32_t v) { return v << 2 | v >> 6; };
                const uint32_t v = ten(c >> 16 & 255) << 20 | ten(c >> 8 & 255) << 10 | ten(c & 255);
                for (int k = 0; k < 4; ++k) data.push_back(uint8_t(v >> (8 * k)));
            }
        BmpLayout s{w, h, 32, 3, {}, -1, 40, 0, data, {0x3FF00000u, 0x000FFC00u, 0x000003FFu}, 0};
        out.push_back(Make("bmp_32bit_bitfields_101010.bmp", s));
    }
    {
        // What screen grabs and current writers give: a V5 header, rows
        // stored top first.
        const int32_t w = 96, h = 64;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = Picture(x, y, w, h);
        // Packed bottom-up from the rows reversed: the file's first row is
        // the top one.
        std::vector<uint32_t> flipped(px.size());
        for (int32_t y = 0; y < h; ++y) std::copy_n(px.begin() + y * w, w, flipped.begin() + (h - 1 - y) * w);
        BmpLayout s{w, -h, 24, 0, {}, -1, 40, 0, PackBmpRows(w, h, 24, flipped), {}, 0};
        s.headerBytes = 124;
        out.push_back(Make("bmp_v5_24bit_topdown.bmp", s));
    }
    {
        // A V5 header with 8-8-8-8 masks and straight alpha, as ImageMagick
        // writes a picture with transparency.
        const int32_t w = 96, h = 64;
        std::vector<uint32_t> px(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = Picture(x, y, w, h) | uint32_t(x * 255 / (w - 1)) << 24;
        BmpLayout s{w, h, 32, 3, {}, -1, 40, 0, PackBmpRows(w, h, 32, px), {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}, 0};
        s.headerBytes = 124;
        out.push_back(Make("bmp_v5_32bit_alpha.bmp", s));
    }
    {
        // 5-6-5 bit fields after a 40-byte header.
        const int32_t w = 99, h = 64;  // 198-byte rows: 2 bytes of padding
        std::vector<uint8_t> data;
        for (int32_t y = h - 1; y >= 0; --y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t c = Picture(x, y, w, h);
                const uint32_t v = (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31);
                data.push_back(uint8_t(v));
                data.push_back(uint8_t(v >> 8));
            }
            data.insert(data.end(), 2, 0);
        }
        out.push_back(Make("bmp_16bit_565.bmp", {w, h, 16, 3, {}, -1, 40, 0, data, {0xF800u, 0x07E0u, 0x001Fu}, 0}));
    }
    {
        // RLE8 with delta escapes: a sprite whose background the stream
        // passes over, left transparent.
        const int32_t w = 80, h = 60;
        std::vector<uint8_t> data;
        for (int32_t y = 0; y < h; ++y) {
            const int32_t half = int32_t(std::sqrt(double(900 - (y - 30) * (y - 30))));
            if (y > 0 && y < h - 1 && half > 0) {
                // Right to the disc's left edge, then its pixels.
                data.insert(data.end(), {0, 2, uint8_t(40 - half), 0});
                for (int32_t left = 2 * half; left > 0; left -= 255) {
                    const int32_t n = std::min(left, 255);
                    data.insert(data.end(), {uint8_t(n), uint8_t(1 + y % 7)});
                }
            }
            if (y == 10) {
                // Up two lines at once from mid-line.
                data.insert(data.end(), {0, 2, 0, 2});
                y += 2;
                data.insert(data.end(), {5, 9});
            }
            data.insert(data.end(), {0, 0});
        }
        data.insert(data.end(), {0, 1});
        out.push_back(Make("bmp_rle8_delta.bmp", {w, h, 8, 1, HuePalette(10), -1, 40, 0, data, {}, 0}));
    }
    return out;
}
