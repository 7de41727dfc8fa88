#include <tiffio.h>

#include <algorithm>
#include <cmath>

#include "tools/samples/IccProfiles.h"
#include "tools/samples/Samples.h"
#include "tools/samples/TiffEncode.h"

namespace {

TiffImage Rgb(uint32_t w, uint32_t h, uint16_t compression)
{
    TiffImage p;
    p.width = w, p.height = h, p.compression = compression;
    p.rows = SceneRgb(w, h);
    return p;
}

// The landscape through a 6 x 6 x 6 colour cube: what a GIF-era converter
// would have stored.
TiffImage Palette(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.samplesPerPixel = 1, p.photometric = PHOTOMETRIC_PALETTE;
    p.compression = COMPRESSION_LZW;
    p.colormap.assign(3 * 256, 0);
    // Entry 36r + 6g + b holds levels 0 to 5 in steps of 51, and 257 widens 8 bits to 16: 5 * 51 *
    // 257 = 65535. Entries 216 to 255 stay black, but 8-bit indices need the full 256 per channel.
    for (int i = 0; i < 216; ++i) {
        p.colormap[i] = uint16_t((i / 36) * 51 * 257);
        p.colormap[256 + i] = uint16_t((i / 6 % 6) * 51 * 257);
        p.colormap[512 + i] = uint16_t((i % 6) * 51 * 257);
    }
    const std::vector<uint8_t> rgb = SceneRgb(w, h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // Rounds to the nearest level: 25 gives 0, 26 gives 1, 255 gives 5, so the largest index
        // is 215.
        auto level = [](uint8_t v) { return (v + 25) / 51; };
        p.rows.push_back(uint8_t(level(rgb[3 * i]) * 36 + level(rgb[3 * i + 1]) * 6 + level(rgb[3 * i + 2])));
    }
    return p;
}

TiffImage Grey(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.samplesPerPixel = 1, p.photometric = PHOTOMETRIC_MINISBLACK;
    p.compression = COMPRESSION_ADOBE_DEFLATE;
    const std::vector<uint8_t> rgb = SceneRgb(w, h);
    // The weights sum to 256, so white stays 255 after the shift.
    for (size_t i = 0; i < size_t(w) * h; ++i)
        p.rows.push_back(uint8_t((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8));
    return p;
}

TiffImage Fax(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.samplesPerPixel = 1, p.bitsPerSample = 1;
    // Min-is-white makes a 1 bit black, which matches the polarity of SceneBilevel.
    p.photometric = PHOTOMETRIC_MINISWHITE, p.compression = COMPRESSION_CCITTFAX4;
    p.rowsPerStrip = h;
    p.rows = SceneBilevel(w, h);
    return p;
}

// 8-bit CIE L*a*b* (a* and b* signed): every lightness against a spread of
// both colour axes, and a last row of colours whose conversion to RGB
// (floating-point arithmetic that truncates) ends one apart when it is
// carried out in double or extended precision instead of single: the
// pixels show whether the decode depends on the caller's x87 settings.
TiffImage Lab(uint32_t w, uint32_t h)
{
    static const int8_t kEdgeCases[][3] = {
        {1, 14, -33},    {2, 56, -26},   {18, -35, -29},  {23, -17, -69}, {26, -114, -53}, {27, 61, -81},
        {28, -27, -76},  {30, -42, -114}, {30, -29, 122}, {34, -36, 53},  {35, 11, 122},   {35, -74, -89},
        {37, 20, 37},    {37, 20, -44},  {37, -37, -99},  {40, 112, 99},
    };
    TiffImage p;
    p.width = w, p.height = h, p.photometric = PHOTOMETRIC_CIELAB, p.compression = COMPRESSION_LZW;
    // Stops one row early to leave room for the edge cases. The two colour axes wrap modulo 256 on
    // purpose: y = 0, x = 1 gives -5, stored as 251 and read back as signed -5.
    for (uint32_t y = 0; y + 1 < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            p.rows.push_back(uint8_t(x * 256 / w));
            p.rows.push_back(uint8_t(y * 7 + x / 3));
            p.rows.push_back(uint8_t(y * 13 - x * 5));
        }
    }
    // Repeats the 16 table colours across the row, so a width below 16 would drop some.
    for (uint32_t x = 0; x < w; ++x)
        for (int8_t v : kEdgeCases[x % (sizeof kEdgeCases / sizeof kEdgeCases[0])]) p.rows.push_back(uint8_t(v));
    return p;
}

// The landscape at 16 bits a sample, with the low bytes filled in so that
// they matter (a smooth ramp between neighbouring 8-bit levels).
TiffImage Rgb16(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.bitsPerSample = 16, p.compression = COMPRESSION_LZW, p.predictor = 2;
    const std::vector<uint8_t> rgb = SceneRgb(w, h);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const int fine = int((i / 3 % w) * 97 % 257) - 128;
        const uint16_t v = uint16_t(std::clamp(rgb[i] * 257 + fine, 0, 65535));
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        p.rows.insert(p.rows.end(), b, b + 2);
    }
    return p;
}

// The landscape as 32-bit floats from 0 to 1, with a band over 1 (clamped).
TiffImage Float32(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.bitsPerSample = 32, p.sampleFormat = SAMPLEFORMAT_IEEEFP;
    p.compression = COMPRESSION_ADOBE_DEFLATE, p.predictor = 3;
    const std::vector<uint8_t> rgb = SceneRgb(w, h);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const size_t y = i / 3 / w;
        const float v = rgb[i] / 255.0f * (y < h / 8 ? 1.5f : 1.0f);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        p.rows.insert(p.rows.end(), b, b + 4);
    }
    return p;
}

// The landscape at 32-bit unsigned samples.
TiffImage Rgb32(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.bitsPerSample = 32, p.compression = COMPRESSION_LZW;
    const std::vector<uint8_t> rgb = SceneRgb(w, h);
    for (uint8_t c : rgb) {
        const uint32_t v = c * 0x01010101u;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        p.rows.insert(p.rows.end(), b, b + 4);
    }
    return p;
}

// A 4-bit palette of the landscape's hues with an alpha sample: a clear
// ground with an opaque disc in the middle, its edge half transparent.
TiffImage PaletteAlpha(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.samplesPerPixel = 2, p.bitsPerSample = 4, p.photometric = PHOTOMETRIC_PALETTE;
    p.extraSample = EXTRASAMPLE_UNASSALPHA, p.compression = COMPRESSION_LZW;
    p.colormap.assign(3 * 16, 0);
    for (int i = 0; i < 16; ++i) {
        p.colormap[i] = uint16_t(i * 17 * 257);
        p.colormap[16 + i] = uint16_t((15 - i) * 17 * 257);
        p.colormap[32 + i] = uint16_t((i * 7 % 16) * 17 * 257);
    }
    p.rows.assign(p.ScanlineBytes() * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0, r = std::min(w, h) * 0.4;
            const double d = std::sqrt(dx * dx + dy * dy);
            const uint8_t alpha = d < r * 0.8 ? 15 : d < r ? 8 : 0;
            const uint8_t index = uint8_t((x * 16 / w + y * 4 / h) % 16);
            p.rows[y * p.ScanlineBytes() + x] = uint8_t(index << 4 | alpha);
        }
    return p;
}

// The landscape in CMYK inks with the alpha of the four-channel scene.
TiffImage CmykAlpha(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.samplesPerPixel = 5, p.photometric = PHOTOMETRIC_SEPARATED;
    p.extraSample = EXTRASAMPLE_UNASSALPHA, p.compression = COMPRESSION_LZW;
    const std::vector<uint8_t> rgba = SceneRgb(w, h, 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t* c = &rgba[4 * i];
        const uint8_t k = uint8_t(255 - std::max({c[0], c[1], c[2]}));
        for (int j = 0; j < 3; ++j) p.rows.push_back(uint8_t(255 - c[j] - k));
        p.rows.push_back(k);
        p.rows.push_back(c[3]);
    }
    return p;
}

// The landscape stored for orientation o (5 to 8, a turn) so that it is
// shown upright at w x h.
TiffImage Turned(uint32_t w, uint32_t h, uint16_t o)
{
    TiffImage p = Rgb(h, w, COMPRESSION_LZW);
    p.orientation = o;
    const std::vector<uint8_t> shown = SceneRgb(w, h);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            // Where stored pixel (x, y) is shown.
            uint32_t sx = 0, sy = 0;
            switch (o) {
            case 5: sx = y, sy = x; break;
            case 6: sx = p.height - 1 - y, sy = x; break;
            case 7: sx = p.height - 1 - y, sy = p.width - 1 - x; break;
            default: sx = y, sy = p.width - 1 - x; break;
            }
            for (int c = 0; c < 3; ++c) p.rows[(size_t(y) * p.width + x) * 3 + c] = shown[(size_t(sy) * w + sx) * 3 + c];
        }
    return p;
}

}  // namespace

std::vector<SampleFile> TiffSamples()
{
    std::vector<SampleFile> out;
    auto add = [&](const char* name, std::vector<uint8_t> bytes) {
        if (!bytes.empty()) out.push_back({name, std::move(bytes)});
    };
    add("tiff_rgb_none.tif", EncodeTiff(Rgb(320, 240, COMPRESSION_NONE)));
    add("tiff_rgb_none_be.tif", EncodeTiff(Rgb(200, 150, COMPRESSION_NONE), true));
    TiffImage lzw = Rgb(320, 240, COMPRESSION_LZW);
    lzw.predictor = 2;
    add("tiff_rgb_lzw_predictor.tif", EncodeTiff(lzw));
    add("tiff_rgb_packbits.tif", EncodeTiff(Rgb(320, 240, COMPRESSION_PACKBITS)));
    add("tiff_rgb_jpeg.tif", EncodeTiff(Rgb(320, 240, COMPRESSION_JPEG)));
    add("tiff_rgb_deflate.tif", EncodeTiff(Rgb(320, 240, COMPRESSION_ADOBE_DEFLATE)));
    add("tiff_fax_g4.tif", EncodeTiff(Fax(640, 480)));
    TiffImage g3 = Fax(400, 300);
    g3.compression = COMPRESSION_CCITTFAX3;
    add("tiff_fax_g3.tif", EncodeTiff(g3));
    add("tiff_palette_lzw.tif", EncodeTiff(Palette(256, 192)));
    add("tiff_grey_deflate.tif", EncodeTiff(Grey(256, 192)));
    add("tiff_cielab.tif", EncodeTiff(Lab(256, 64)));

    TiffImage rgba = Rgb(240, 180, COMPRESSION_LZW);
    rgba.samplesPerPixel = 4, rgba.extraSample = EXTRASAMPLE_UNASSALPHA;
    rgba.rows = SceneRgb(240, 180, 4);
    add("tiff_rgba_unassoc.tif", EncodeTiff(rgba));
    rgba.extraSample = EXTRASAMPLE_ASSOCALPHA;
    add("tiff_rgba_assoc.tif", EncodeTiff(rgba));

    TiffImage planar = Rgb(240, 180, COMPRESSION_PACKBITS);
    planar.planar = PLANARCONFIG_SEPARATE;
    add("tiff_rgb_planar.tif", EncodeTiff(planar));

    TiffImage tiled = Rgb(300, 200, COMPRESSION_ADOBE_DEFLATE);
    tiled.tileWidth = 64, tiled.tileHeight = 64;
    add("tiff_rgb_tiled.tif", EncodeTiff(tiled));
    TiffImage tiledJpeg = Rgb(300, 200, COMPRESSION_JPEG);
    tiledJpeg.tileWidth = 128, tiledJpeg.tileHeight = 64;
    add("tiff_rgb_tiled_jpeg.tif", EncodeTiff(tiledJpeg));

    TiffImage bottomUp = Rgb(240, 180, COMPRESSION_LZW);
    bottomUp.orientation = ORIENTATION_BOTLEFT;
    bottomUp.rows = FlipRows(bottomUp.rows, bottomUp.ScanlineBytes());
    add("tiff_rgb_bottomleft.tif", EncodeTiff(bottomUp));

    // An embedded profile, which colour management converts from.
    TiffImage tagged = Rgb(160, 120, COMPRESSION_LZW);
    tagged.iccProfile = AdobeRgbProfile();
    add("tiff_rgb_icc.tif", EncodeTiff(tagged));
    add("tiff_multipage.tif", EncodeTiff({Rgb(160, 120, COMPRESSION_LZW), Grey(200, 100), Fax(320, 200)}));
    // BigTIFF, as large-image writers produce it: 64-bit offsets.
    TiffImage bigLzw = Rgb(200, 150, COMPRESSION_LZW);
    bigLzw.predictor = 2;
    add("tiff_bigtiff.tif", EncodeTiff(bigLzw, false, true));
    // Uncompressed tiles, read in place, in a big-endian BigTIFF of two
    // pages.
    TiffImage rawTiles = Rgb(200, 150, COMPRESSION_NONE);
    rawTiles.tileWidth = rawTiles.tileHeight = 48;
    add("tiff_bigtiff_be_tiled_pages.tif", EncodeTiff({rawTiles, Grey(120, 90)}, true, true));

    // Layouts beyond the RGBA reader's: wide and float samples, palette and
    // CMYK with alpha, and the turned orientations.
    add("tiff_rgb16_lzw.tif", EncodeTiff(Rgb16(240, 180)));
    add("tiff_rgb_float32.tif", EncodeTiff(Float32(240, 180)));
    add("tiff_rgb32_uint.tif", EncodeTiff(Rgb32(200, 150), true));
    add("tiff_palette4_alpha.tif", EncodeTiff(PaletteAlpha(160, 120)));
    add("tiff_cmyk_alpha.tif", EncodeTiff(CmykAlpha(240, 180)));
    add("tiff_rgb_orient5.tif", EncodeTiff(Turned(240, 180, ORIENTATION_LEFTTOP)));
    add("tiff_rgb_orient6.tif", EncodeTiff(Turned(240, 180, ORIENTATION_RIGHTTOP)));
    add("tiff_rgb_orient7.tif", EncodeTiff(Turned(240, 180, ORIENTATION_RIGHTBOT)));
    add("tiff_rgb_orient8.tif", EncodeTiff(Turned(240, 180, ORIENTATION_LEFTBOT)));
    return out;
}
