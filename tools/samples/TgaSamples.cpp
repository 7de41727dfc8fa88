// TGA sample images: colour-mapped, true-colour at 15, 16, 24 and 32 bits
// and grey (with alpha at 16 bits), raw and run-length encoded, in both row
// orders, with alpha declared and not.

#include <cmath>

#include "tools/samples/Samples.h"
#include "tools/samples/TgaWriter.h"

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

// A colour picture: a gradient with a disc and a translucent bar across it.
Rgba Picture(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const double fx = double(x) / w, fy = double(y) / h;
    Rgba c{uint8_t(255 * fy), uint8_t(200 * (1 - fx)), uint8_t(255 * fx), 255};
    const double dx = fx - 0.6, dy = fy - 0.45;
    if (dx * dx + dy * dy < 0.06) c = {240, 240, 60, 255};
    if (fy > 0.7 && fy < 0.8) c.a = 96;
    return c;
}

// Pixels in file order (bottom row first unless topFirst), as the TGA pixel
// layout of the given depth.
std::vector<uint8_t> Pixels(int32_t w, int32_t h, int depth, bool topFirst)
{
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < h; ++i) {
        const int32_t y = topFirst ? i : h - 1 - i;
        for (int32_t x = 0; x < w; ++x) {
            const Rgba c = Picture(x, y, w, h);
            if (depth == 8) {
                out.push_back(uint8_t((c.r * 77 + c.g * 150 + c.b * 29) >> 8));
            } else if (depth == 15 || depth == 16) {
                const uint32_t v = uint32_t(c.b >> 3) | uint32_t(c.g >> 3) << 5 | uint32_t(c.r >> 3) << 10 |
                                   (c.a > 128 ? 0x8000u : 0u);
                out.push_back(uint8_t(v));
                out.push_back(uint8_t(v >> 8));
            } else {
                out.push_back(c.b);
                out.push_back(c.g);
                out.push_back(c.r);
                if (depth == 32) out.push_back(c.a);
            }
        }
    }
    return out;
}

// Indices into a 216-colour cube, laid out as bands and a disc.
std::vector<uint8_t> MappedPixels(int32_t w, int32_t h, bool topFirst)
{
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < h; ++i) {
        const int32_t y = topFirst ? i : h - 1 - i;
        for (int32_t x = 0; x < w; ++x) {
            const Rgba c = Picture(x, y, w, h);
            out.push_back(uint8_t(c.r / 43 * 36 + c.g / 43 * 6 + c.b / 43));
        }
    }
    return out;
}

std::vector<uint8_t> CubeMap()
{
    std::vector<uint8_t> map;
    for (int i = 0; i < 216; ++i) {
        map.push_back(uint8_t(i % 6 * 51));
        map.push_back(uint8_t(i / 6 % 6 * 51));
        map.push_back(uint8_t(i / 36 * 51));
    }
    return map;
}

// declareAlpha: the descriptor counts the pixels' attribute bits; without
// it they are not alpha and the picture is opaque, its translucent bar
// included.
SampleFile TrueColour(const char* name, int32_t w, int32_t h, int depth, bool rle, bool topFirst, bool acrossRows,
                      bool declareAlpha = true, int32_t attributesType = -1)
{
    TgaLayout s;
    s.imageType = rle ? 10 : 2;
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.pixelDepth = uint8_t(depth);
    s.descriptor = uint8_t((topFirst ? 0x20 : 0) | (!declareAlpha ? 0 : depth == 32 ? 8 : depth == 16 ? 1 : 0));
    s.attributesType = attributesType;
    const auto px = Pixels(w, h, depth, topFirst);
    s.data = rle ? EncodeTgaRle(px, (depth + 7) / 8, acrossRows ? 0 : w) : px;
    return {name, WriteTga(s)};
}

// 16-bit grey: the picture's grey and its alpha byte, with a fade of the
// alpha across the bottom third.
SampleFile GreyAlpha(const char* name, int32_t w, int32_t h, bool rle)
{
    TgaLayout s;
    s.imageType = rle ? 11 : 3;
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.pixelDepth = 16;
    s.descriptor = 8;
    const auto grey = Pixels(w, h, 8, false);
    std::vector<uint8_t> px;
    for (int32_t i = 0; i < h; ++i) {
        const int32_t y = h - 1 - i;
        for (int32_t x = 0; x < w; ++x) {
            px.push_back(grey[size_t(i) * size_t(w) + size_t(x)]);
            px.push_back(y < h * 2 / 3 ? Picture(x, y, w, h).a : uint8_t(255 * x / (w - 1)));
        }
    }
    s.data = rle ? EncodeTgaRle(px, 2, 0) : px;
    return {name, WriteTga(s)};
}

}  // namespace

std::vector<SampleFile> TgaSamples()
{
    std::vector<SampleFile> out;
    for (bool rle : {false, true}) {
        TgaLayout s;
        s.id = {'s', 'a', 'm', 'p', 'l', 'e'};
        s.colorMapType = 1;
        s.imageType = rle ? 9 : 1;
        s.colorMapLength = 216;
        s.colorMapEntrySize = 24;
        s.width = 180;
        s.height = 120;
        s.pixelDepth = 8;
        s.descriptor = rle ? 0x20 : 0;
        s.colorMap = CubeMap();
        const auto px = MappedPixels(s.width, s.height, rle);
        s.data = rle ? EncodeTgaRle(px, 1, 0) : px;
        out.push_back({rle ? "tga_mapped_rle_top.tga" : "tga_mapped_raw.tga", WriteTga(s)});
    }
    out.push_back(TrueColour("tga_15bit_raw.tga", 160, 100, 15, false, false, false));
    out.push_back(TrueColour("tga_16bit_rle.tga", 161, 99, 16, true, false, true));
    out.push_back(TrueColour("tga_24bit_raw.tga", 250, 170, 24, false, false, false));
    out.push_back(TrueColour("tga_24bit_rle_top.tga", 251, 160, 24, true, true, false));
    out.push_back(TrueColour("tga_32bit_raw_top.tga", 200, 150, 32, false, true, false));
    out.push_back(TrueColour("tga_32bit_rle.tga", 300, 200, 32, true, false, true));
    out.push_back(TrueColour("tga_32bit_raw_noalpha.tga", 200, 150, 32, false, true, false, false));
    out.push_back(TrueColour("tga_16bit_rle_noalpha.tga", 161, 99, 16, true, false, true, false));
    // Attribute bits that the extension area calls undefined.
    out.push_back(TrueColour("tga_32bit_rle_ext_undefined.tga", 300, 200, 32, true, false, true, true, 2));
    out.push_back(GreyAlpha("tga_grey_alpha_raw.tga", 256, 128, false));
    out.push_back(GreyAlpha("tga_grey_alpha_rle.tga", 256, 128, true));
    for (bool rle : {false, true}) {
        TgaLayout s;
        s.imageType = rle ? 11 : 3;
        s.width = 256;
        s.height = 128;
        s.pixelDepth = 8;
        s.descriptor = rle ? 0x20 : 0;
        const auto px = Pixels(s.width, s.height, 8, rle);
        s.data = rle ? EncodeTgaRle(px, 1, 0) : px;
        out.push_back({rle ? "tga_grey_rle_top.tga" : "tga_grey_raw.tga", WriteTga(s)});
    }
    return out;
}
