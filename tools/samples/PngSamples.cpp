/*
 * Turns one rendered scene into PNG files that span colour types, bit depths, transparency,
 * interlacing and colour-description chunks. PngSamples() derives the 8-bit RGB, RGBA and grey
 * buffers once; the helpers repack them into file-order rows and a palette, and EncodePng()
 * compresses each image. Some PngImage objects are encoded, changed and encoded again, so
 * statement order decides what each file holds.
 */
#include "tools/samples/IccProfiles.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

#include <algorithm>
#include <map>

namespace {

constexpr int32_t kW = 160, kH = 120;

std::vector<uint8_t> Luma(const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> grey(rgb.size() / 3);
    // The weights sum to 256, so the shift keeps the range: white gives 255 * 256 >> 8 = 255.
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
    return grey;
}

// Samples of bits bits (1, 2 or 4) packed leftmost first, with ordered
// dithering so that the few levels still show the picture.
std::vector<uint8_t> PackGrey(const std::vector<uint8_t>& grey, int bits)
{
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int levels = (1 << bits) - 1;
    const size_t stride = PngRowBytes(kW, 0, bits);
    std::vector<uint8_t> out(stride * kH, 0);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const int g = grey[size_t(y) * kW + size_t(x)];
            // The matrix adds 0 to 15 sixteenths of a level before the division rounds down. With
            // 1 bit, g = 128 gives (2048 + 8 * 255) / 4080 = 1 but (2048 + 7 * 255) / 4080 = 0, so
            // half the cells light up; 0 and 255 come out flat.
            const int v = std::min(levels, (g * levels * 16 + kBayer[y & 3][x & 3] * 255) / (255 * 16));
            const int bit = x * bits;
            // The first pixel takes the high bits: at 2 bits, x = 5 gives bit 10, so byte 1 with a
            // shift of 4. The OR relies on out starting at zero.
            out[size_t(y) * stride + size_t(bit / 8)] |= uint8_t(v << (8 - bits - bit % 8));
        }
    return out;
}

PngImage Base(int colorType, int bitDepth)
{
    PngImage img;
    img.width = kW;
    img.height = kH;
    img.colorType = colorType;
    img.bitDepth = bitDepth;
    return img;
}

// A 6 x 6 x 6 colour cube, or with levels 2 per channel... any count up to 216.
PngImage Paletted(const std::vector<uint8_t>& rgb, int levels, int bitDepth)
{
    // levels must be 2 to 6: 1 would divide by zero below, and 7 would need 343 entries, more than
    // a byte can index. Below 8 bits, levels cubed must also fit in bitDepth bits.
    PngImage img = Base(3, bitDepth);
    for (int r = 0; r < levels; ++r)
        for (int g = 0; g < levels; ++g)
            for (int b = 0; b < levels; ++b)
                for (int c : {r, g, b}) img.palette.push_back(uint8_t(c * 255 / (levels - 1)));
    std::vector<uint8_t> index(size_t(kW) * kH);
    for (size_t i = 0; i < index.size(); ++i) {
        int q[3];
        // Rounds to the nearest level: with 6 levels, 130 gives (650 + 127) / 255 = 3, palette
        // value 153.
        for (int c = 0; c < 3; ++c) q[c] = (rgb[3 * i + size_t(c)] * (levels - 1) + 127) / 255;
        // Red counts slowest, as in the palette loops above: levels 3, 0, 5 of six give entry 113.
        index[i] = uint8_t((q[0] * levels + q[1]) * levels + q[2]);
    }
    if (bitDepth == 8) {
        img.pixels = index;
    } else {
        const size_t stride = PngRowBytes(kW, 3, bitDepth);
        img.pixels.assign(stride * kH, 0);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const int bit = x * bitDepth;
                img.pixels[size_t(y) * stride + size_t(bit / 8)] |=
                    uint8_t(index[size_t(y) * kW + size_t(x)] << (8 - bitDepth - bit % 8));
            }
    }
    return img;
}

std::vector<uint8_t> Widen16(const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        out[2 * i] = samples[i];
        out[2 * i + 1] = uint8_t(samples[i] ^ 0x5A);  // low bytes that must not show
    }
    return out;
}

}  // namespace

std::vector<SampleFile> PngSamples()
{
    const std::vector<uint8_t> rgb = RenderScene(kW, kH);
    const std::vector<uint8_t> rgba = RenderScene(kW, kH, true);
    const std::vector<uint8_t> grey = Luma(rgb);
    std::vector<SampleFile> out;
    // An image that libpng refuses still gets its entry, with empty bytes.
    auto add = [&out](const char* name, const PngImage& img) { out.push_back({name, EncodePng(img)}); };

    for (int bits : {1, 2, 4}) {
        PngImage img = Base(0, bits);
        img.pixels = PackGrey(grey, bits);
        add(bits == 1 ? "png_grey1.png" : bits == 2 ? "png_grey2.png" : "png_grey4.png", img);
    }
    PngImage g8 = Base(0, 8);
    g8.pixels = grey;
    add("png_grey8.png", g8);
    // The key is the top left pixel's grey, so every pixel of that value turns transparent.
    g8.trnsColor = {grey[0]};
    add("png_grey8_trns.png", g8);
    PngImage g16 = Base(0, 16);
    g16.pixels = Widen16(grey);
    add("png_grey16.png", g16);

    add("png_palette8.png", Paletted(rgb, 6, 8));
    PngImage p4 = Paletted(rgb, 2, 4);  // 8 colours in a 4-bit image
    // Entries run in the order 4 * red + 2 * green + blue, so blue (1) is half transparent, cyan
    // (3) fully and yellow (6) mostly.
    p4.trnsAlpha = {255, 128, 255, 0, 255, 255, 64, 255};
    add("png_palette4_trns.png", p4);
    PngImage p2i = Paletted(rgb, 2, 4);
    p2i.interlaced = true;
    add("png_palette4_interlaced.png", p2i);

    PngImage c8 = Base(2, 8);
    c8.pixels = rgb;
    add("png_rgb8.png", c8);
    // c8 stays interlaced from here on, so the colour-managed files made from it below are
    // interlaced too.
    c8.interlaced = true;
    add("png_rgb8_interlaced.png", c8);
    PngImage c16 = Base(2, 16);
    c16.pixels = Widen16(rgb);
    add("png_rgb16.png", c16);
    // Colour keys naming the scene's most common colour; at 16 bits the key
    // carries that colour's low bytes, so only the exact samples match.
    {
        std::map<uint32_t, int> counts;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) ++counts[uint32_t(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2]];
        // The map is sorted by colour and max_element() keeps the first maximum, so a tie goes to
        // the lowest packed colour.
        const uint32_t key = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                                 return a.second < b.second;
                             })->first;
        PngImage c8t = Base(2, 8);
        c8t.pixels = rgb;
        c8t.trnsColor = {uint16_t(key >> 16), uint16_t(key >> 8 & 0xFF), uint16_t(key & 0xFF)};
        add("png_rgb8_trns.png", c8t);
        PngImage c16t = c16;
        // Repeats the widening of Widen16() on the key, or no 16-bit sample would match it. c8t is
        // already encoded, so its key can be changed in place.
        for (uint16_t& v : c8t.trnsColor) v = uint16_t(v << 8 | (v ^ 0x5A));
        c16t.trnsColor = c8t.trnsColor;
        add("png_rgb16_trns.png", c16t);
    }

    PngImage a8 = Base(6, 8);
    a8.pixels = rgba;
    add("png_rgba8.png", a8);
    PngImage a16 = Base(6, 16);
    a16.pixels = Widen16(rgba);
    a16.interlaced = true;
    add("png_rgba16_interlaced.png", a16);

    PngImage ga = Base(4, 8);
    for (size_t i = 0; i < grey.size(); ++i) {
        ga.pixels.push_back(grey[i]);
        ga.pixels.push_back(rgba[4 * i + 3]);
    }
    add("png_greyalpha8.png", ga);

    // Colour described by the file, which colour management converts: an
    // embedded profile, grey through a grey profile, and the gAMA and cHRM
    // chunks (a gamma of 1/2.2 and Adobe RGB's primaries, D65 white).
    out.push_back({"png_rgb8_icc.png", WithPngChunks(EncodePng(c8), {IccpChunk(AdobeRgbProfile())})});
    PngImage plainGrey = Base(0, 8);
    plainGrey.pixels = grey;
    out.push_back({"png_grey8_icc.png", WithPngChunks(EncodePng(plainGrey), {IccpChunk(LinearGreyProfile())})});
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int shift : {24, 16, 8, 0}) v.push_back(uint8_t(x >> shift));
    };
    std::vector<uint8_t> gama, chrm;
    // PNG stores gamma and chromaticities as big-endian integers scaled by 100000: 1 / 2.2 becomes
    // 45455, and white x = 0.3127 becomes 31270.
    be32(gama, 45455);
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 21000u, 71000u, 15000u, 6000u}) be32(chrm, v);
    out.push_back({"png_rgb8_gama_chrm.png", WithPngChunks(EncodePng(c8), {PngChunk("gAMA", gama), PngChunk("cHRM", chrm)})});
    return out;
}
