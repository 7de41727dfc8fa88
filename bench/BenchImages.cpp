/*
 * Builds encoded image files in memory from two synthetic pictures, a photo-like one and a graphic
 * one, for benchmarks to decode. BenchImageBytes picks a builder by kind; the builder renders
 * pixels, reorders them into the layout its encoder takes and returns the whole file as bytes. The
 * result stays in a static map keyed by kind and size, so a repeated request costs a lookup
 * instead of another encode. The name and format functions label the same kinds, so a new
 * enumerator needs a case in all three switches.
 */
#include "BenchImages.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <tuple>

#include "tools/samples/BmpWriter.h"
#include "tools/samples/GifWriter.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/TgaWriter.h"
#if DIBDECODE_WEBP
#include "tools/samples/WebpEncode.h"
#endif

namespace {

// A picture with gradients, a disc and a noisy band, so that the RLE
// encoders write both long runs and literal stretches.
void GraphicRgba(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* bgra)
{
    const double fx = double(x) / w, fy = double(y) / h;
    const double dx = fx - 0.5, dy = fy - 0.5;
    // Red climbs by 16 every 64 columns, so x = 130 gives 32, and it wraps to 0 at x = 1024. Alpha
    // stays 255 outside the noisy band.
    uint8_t b = uint8_t(255 * fx), g = uint8_t(255 * fy), r = uint8_t(x / 64 * 16), a = 255;
    // The radius is the root of 0.08, about 0.283 of each side, so the disc is an ellipse unless w
    // equals h. It ends near fy = 0.783, just above the band.
    if (dx * dx + dy * dy < 0.08) b = 40, g = 200, r = 240;
    // Unsigned products wrap, so the noise is the same on every run. Red keeps its steps here;
    // blue, green and alpha change from pixel to pixel, which breaks up the runs.
    if (fy > 0.8) {
        const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        b = uint8_t(v >> 8), g = uint8_t(v >> 16), a = uint8_t(v >> 24);
    }
    bgra[0] = b, bgra[1] = g, bgra[2] = r, bgra[3] = a;
}

std::vector<uint8_t> Bmp24(int32_t w, int32_t h)
{
    const std::vector<uint8_t> rgb = RenderPhoto(w, h, 3);
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // Each pixel becomes 0x00RRGGBB: the bytes 10, 20, 30 give 0x0A141E.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    BmpLayout s;
    s.width = w, s.height = h, s.bpp = 24;
    s.data = PackBmpRows(w, h, 24, px);
    return WriteBmp(s);
}

// The photo as 5-6-5 bit fields, as a V5 top-down 24-bit file, or as 32-bit
// pixels with an empty fourth byte.
std::vector<uint8_t> BmpOther(int32_t w, int32_t h, BenchImage kind)
{
    const std::vector<uint8_t> rgb = RenderPhoto(w, h, 3);
    BmpLayout s;
    s.width = w, s.height = h;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    if (kind == BenchImage::Bmp16) {
        s.bpp = 16, s.compression = 3, s.masks = {0xF800u, 0x07E0u, 0x001Fu};
        // Rows are padded to a multiple of 4 bytes: w = 3 needs 6 bytes and takes 8. The padding
        // keeps the zeros written by assign.
        const size_t stride = (size_t(w) * 2 + 3) & ~size_t(3);
        s.data.assign(stride * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t c = px[size_t(y) * size_t(w) + size_t(x)];
                // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives 31, 32 and
                // 8, packed as 0xFC08 and stored low byte first.
                const uint32_t v = (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31);
                // Picture row y goes to stored row h - 1 - y, because a BMP of positive height
                // starts with its bottom row.
                uint8_t* d = &s.data[stride * size_t(h - 1 - y) + 2 * size_t(x)];
                d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
            }
    } else if (kind == BenchImage::Bmp24TopDown) {
        // Packed bottom-up from the rows reversed: the first row stored is
        // the top one.
        std::vector<uint32_t> flipped(px.size());
        for (int32_t y = 0; y < h; ++y)
            std::copy_n(px.begin() + ptrdiff_t(y) * w, w, flipped.begin() + ptrdiff_t(h - 1 - y) * w);
        // A negative height marks the rows as top first. Only the header gets it; the packing
        // below still takes the positive h.
        s.bpp = 24, s.height = -h, s.headerBytes = 124;
        s.data = PackBmpRows(w, h, 24, flipped);
    } else {
        s.bpp = 32;
        s.data = PackBmpRows(w, h, 32, px);
    }
    return WriteBmp(s);
}

// Both branches must fill the palette with 256 entries as 0x00RRGGBB and encode one index per
// pixel, top row first.
std::vector<uint8_t> BmpRle8(int32_t w, int32_t h, bool graphic)
{
    BmpLayout s;
    s.width = w, s.height = h, s.bpp = 8, s.compression = 1;
    if (graphic) {
        std::vector<uint8_t> idx(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double dx = x - w * 0.5, dy = y - h * 0.5;
                // Above the last quarter, indices form rings 6 pixels wide, which give runs; 100
                // pixels from the centre is index 16. Below, the index moves by 7 per column, so
                // neighbours differ and no run forms. The ring index fits a byte while the
                // distance stays under 1536 pixels; at 2048 by 1023 it peaks near 190.
                idx[size_t(y) * w + x] = y > h * 3 / 4 ? uint8_t(x * 7 + y) : uint8_t(std::sqrt(dx * dx + dy * dy) / 6);
            }
        for (int i = 0; i < 256; ++i) s.palette.push_back(uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 3 & 255));
        s.data = EncodeBmpRle8(w, h, idx);
    } else {
        const PalettedPhoto p = RenderPalettedPhoto(w, h);
        // Reads 768 palette bytes whatever the number of colours in use.
        for (int i = 0; i < 256; ++i)
            s.palette.push_back(uint32_t(p.palette[3 * i]) << 16 | uint32_t(p.palette[3 * i + 1]) << 8 | p.palette[3 * i + 2]);
        s.data = EncodeBmpRle8(w, h, p.indices);
    }
    return WriteBmp(s);
}

// declareAlpha matters only at depth 32: it changes the descriptor, while the pixel bytes stay the
// same.
std::vector<uint8_t> Tga(int32_t w, int32_t h, int depth, bool rle, bool graphic, bool declareAlpha = true)
{
    const std::vector<uint8_t> photo = graphic ? std::vector<uint8_t>() : RenderPhoto(w, h, 4);
    std::vector<uint8_t> px;
    px.reserve(size_t(w) * size_t(h) * 4);
    // Rows are appended bottom first, the order a TGA with this descriptor's origin bits clear is
    // read in.
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            if (graphic) {
                GraphicRgba(x, y, w, h, c);
            } else {
                const uint8_t* p = &photo[(size_t(y) * size_t(w) + size_t(x)) * 4];
                // The photo comes as red, green, blue, alpha, and TGA stores blue first.
                // GraphicRgba already writes that order.
                c[0] = p[2], c[1] = p[1], c[2] = p[0], c[3] = p[3];
            }
            // Depth 24 copies three bytes and so drops alpha; depth 32 copies all four.
            px.insert(px.end(), c, c + depth / 8);
        }
    TgaLayout s;
    s.imageType = rle ? 10 : 2;
    s.width = uint16_t(w), s.height = uint16_t(h), s.pixelDepth = uint8_t(depth);
    // 8 attribute bits: the fourth bytes are alpha.
    if (depth == 32 && declareAlpha) s.descriptor = 8;
    s.data = rle ? EncodeTgaRle(px, depth / 8, 0) : px;
    return WriteTga(s);
}

std::vector<uint8_t> Png(int32_t w, int32_t h, int colorType)
{
    PngImage img;
    img.width = w, img.height = h, img.colorType = colorType, img.bitDepth = 8;
    if (colorType == 3) {
        PalettedPhoto p = RenderPalettedPhoto(w, h);
        img.pixels = std::move(p.indices);
        img.palette = std::move(p.palette);
    } else {
        // The channel count has to match the colour type: 6 is RGB with alpha, 2 is plain RGB.
        img.pixels = RenderPhoto(w, h, colorType == 6 ? 4 : 3);
    }
    return EncodePng(img);
}

}  // namespace

// The reference stays valid for the rest of the run, since map nodes do not move when other images
// are added. The map is filled without a lock, so calls must not overlap.
const std::vector<uint8_t>& BenchImageBytes(BenchImage kind, int32_t w, int32_t h)
{
    static std::map<std::tuple<BenchImage, int32_t, int32_t>, std::vector<uint8_t>> cache;
    // A first request inserts an empty vector, and emptiness is the sign that the image has yet to
    // be built.
    std::vector<uint8_t>& bytes = cache[{kind, w, h}];
    if (!bytes.empty()) return bytes;
    switch (kind) {
    case BenchImage::Bmp24: bytes = Bmp24(w, h); break;
    case BenchImage::BmpRle8: bytes = BmpRle8(w, h, false); break;
    case BenchImage::BmpRle8Graphic: bytes = BmpRle8(w, h, true); break;
    case BenchImage::Bmp16:
    case BenchImage::Bmp24TopDown:
    case BenchImage::Bmp32: bytes = BmpOther(w, h, kind); break;
    case BenchImage::TgaRaw24: bytes = Tga(w, h, 24, false, false); break;
    case BenchImage::TgaRle32: bytes = Tga(w, h, 32, true, false); break;
    case BenchImage::TgaRle32Graphic: bytes = Tga(w, h, 32, true, true); break;
    case BenchImage::TgaRle32Opaque: bytes = Tga(w, h, 32, true, false, false); break;
    case BenchImage::PngRgb: bytes = Png(w, h, 2); break;
    case BenchImage::PngRgba: bytes = Png(w, h, 6); break;
    case BenchImage::PngPalette: bytes = Png(w, h, 3); break;
    case BenchImage::Jpeg420: bytes = EncodeJpeg(w, h, RenderPhoto(w, h, 3)); break;  // quality 90, 4:2:0
    case BenchImage::Gif: {
        PalettedPhoto p = RenderPalettedPhoto(w, h);
        GifImage img;
        img.width = w, img.height = h;
        img.globalPalette = std::move(p.palette);
        GifFrame f;
        f.width = w, f.height = h;
        f.indices = std::move(p.indices);
        img.frames.push_back(std::move(f));
        bytes = EncodeGif(img);
        break;
    }
#if DIBDECODE_WEBP
    case BenchImage::WebpLossy: bytes = EncodeWebpLossy(RenderPhoto(w, h, 3), w, h, 3); break;
    case BenchImage::WebpLossless: bytes = EncodeWebpLossless(RenderPhoto(w, h, 3), w, h, 3); break;
#else
    // The entry stays empty in builds without WebP, so callers have to expect a file of no bytes.
    case BenchImage::WebpLossy: case BenchImage::WebpLossless: break;
#endif
    }
    return bytes;
}

// BmpTgaBench.cpp makes temporary file names from these strings and the width, and keeps a file
// that already exists. Each name must therefore be unique and fit for a file name, or one kind
// would be timed on another's bytes.
const char* BenchImageName(BenchImage kind)
{
    switch (kind) {
    case BenchImage::Bmp24: return "bmp24";
    case BenchImage::BmpRle8: return "bmp_rle8";
    case BenchImage::BmpRle8Graphic: return "bmp_rle8_graphic";
    case BenchImage::Bmp16: return "bmp16";
    case BenchImage::Bmp24TopDown: return "bmp24_topdown";
    case BenchImage::Bmp32: return "bmp32";
    case BenchImage::TgaRaw24: return "tga_raw24";
    case BenchImage::TgaRle32: return "tga_rle32";
    case BenchImage::TgaRle32Graphic: return "tga_rle32_graphic";
    case BenchImage::TgaRle32Opaque: return "tga_rle32_opaque";
    case BenchImage::PngRgb: return "png_rgb";
    case BenchImage::PngRgba: return "png_rgba";
    case BenchImage::PngPalette: return "png_palette";
    case BenchImage::Jpeg420: return "jpeg420";
    case BenchImage::Gif: return "gif";
    case BenchImage::WebpLossy: return "webp_lossy";
    case BenchImage::WebpLossless: return "webp_lossless";
    }
    return "?";
}

const char* BenchImageFormat(BenchImage kind)
{
    switch (kind) {
    case BenchImage::Bmp24: case BenchImage::BmpRle8: case BenchImage::BmpRle8Graphic:
    case BenchImage::Bmp16: case BenchImage::Bmp24TopDown: case BenchImage::Bmp32: return "BMP";
    case BenchImage::TgaRaw24: case BenchImage::TgaRle32: case BenchImage::TgaRle32Graphic:
    case BenchImage::TgaRle32Opaque: return "TGA";
    case BenchImage::PngRgb: case BenchImage::PngRgba: case BenchImage::PngPalette: return "PNG";
    case BenchImage::Jpeg420: return "JPEG";
    case BenchImage::Gif: return "GIF";
    case BenchImage::WebpLossy: case BenchImage::WebpLossless: return "WEBP";
    }
    return "";
}
