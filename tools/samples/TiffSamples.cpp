#include <tiffio.h>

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
    for (int i = 0; i < 216; ++i) {
        p.colormap[i] = uint16_t((i / 36) * 51 * 257);
        p.colormap[256 + i] = uint16_t((i / 6 % 6) * 51 * 257);
        p.colormap[512 + i] = uint16_t((i % 6) * 51 * 257);
    }
    const std::vector<uint8_t> rgb = SceneRgb(w, h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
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
    for (size_t i = 0; i < size_t(w) * h; ++i)
        p.rows.push_back(uint8_t((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8));
    return p;
}

TiffImage Fax(uint32_t w, uint32_t h)
{
    TiffImage p;
    p.width = w, p.height = h, p.samplesPerPixel = 1, p.bitsPerSample = 1;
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
    for (uint32_t y = 0; y + 1 < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            p.rows.push_back(uint8_t(x * 256 / w));
            p.rows.push_back(uint8_t(y * 7 + x / 3));
            p.rows.push_back(uint8_t(y * 13 - x * 5));
        }
    }
    for (uint32_t x = 0; x < w; ++x)
        for (int8_t v : kEdgeCases[x % (sizeof kEdgeCases / sizeof kEdgeCases[0])]) p.rows.push_back(uint8_t(v));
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
    return out;
}
