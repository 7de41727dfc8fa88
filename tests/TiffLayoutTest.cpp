// TIFF sample layouts, written with libtiff, against pixels worked out here
// from the stored values (not through the decoder's converters).
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "libdecoders/TiffFileDecoder.h"
#include "tools/samples/TiffEncode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts TIFF sample layouts through a round trip and checks the pixels that come back. MakeStored
// fills an image in one layout with pseudo-random samples and records each sample's fraction of
// its range; EncodeTiff writes the file, CTiffFileDecoder reads it, and Shown and Expected say
// where each stored pixel must appear and with which bytes. The Lab tests use flat patches from
// LabPatches instead, and the last tests measure the distance to ImageMagick's output. The Layouts
// table fills these members by position, so a new member belongs at the end.
struct Layout {
    const char* name;
    uint16_t photometric;
    uint16_t bits;
    uint16_t format = SAMPLEFORMAT_UINT;
    std::vector<uint16_t> extras = {};  // ExtraSamples types, after the colour samples
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    bool tiled = false;
    bool bigEndian = false;
    uint16_t compression = COMPRESSION_NONE;
    // The TIFF Predictor tag: 1 for none, 2 for horizontal differencing, 3 for the floating-point
    // predictor. The table uses 2 and 3 together with LZW or deflate.
    uint16_t predictor = 1;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    // Left equal, they make MakeStored and the expected values use the range 0 to 1.
    double sampleMin = 0, sampleMax = 0;  // floats: SMin/SMaxSampleValue when max > min
};

// Counts the samples that come before the extra ones, so the result is also the index of the first
// extra sample in a pixel. CMYK with alpha has 4 + 1 samples and its alpha at index 4; grey and
// palette pixels take the default of 1.
int ColourSamples(uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_CIELAB: return 3;
    case PHOTOMETRIC_SEPARATED: return 4;
    default: return 1;
    }
}

// Small deterministic generator.
struct Random {
    uint64_t state;
    uint64_t Next()
    {
        // The multiplication wraps modulo 2^64, which unsigned arithmetic defines, so a seed gives
        // the same samples on every platform.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods (the lowest just
        // alternates). They are dropped because the callers take remainders and masks, which look
        // at the low end.
        return state >> 11;
    }
};

// A half-precision float of value k / 1024 (|k| < 2048: always exact).
uint16_t HalfOf(int k)
{
    const uint16_t sign = k < 0 ? 0x8000 : 0;
    const int m = std::abs(k);
    // Zero has no leading 1 bit to normalise, so it can't go through the steps below.
    if (m == 0) return sign;
    int e = 0;
    while ((m >> (e + 1)) != 0) ++e;
    // Moves the leading 1 to bit 10 and takes it off, since the format leaves it implicit. For k =
    // 768, e is 9 and the mantissa (768 << 1) - 1024 = 512. With |k| < 2048, e stays at 10 or less
    // and the shift count is not negative.
    const int mantissa = (m << (10 - e)) - 1024;
    // The exponent bias is 15 and the division by 1024 takes 10 off, hence e + 5. For k = 768 that
    // is 14 << 10 | 512 = 0x3A00, which is 0.75; k = -256 gives 0xB400, which is -0.25.
    return uint16_t(sign | (e + 5) << 10 | mantissa);
}

// The two sides of one test case: the image that goes to the encoder, and the values from which
// Expected works out the pixels without looking at the packed bytes.
struct Stored {
    TiffImage image;
    // Each sample as a fraction of its range (floats: of SMin to SMax), or NaN;
    // for palette images the raw index.
    std::vector<double> value;
    // The reds of all entries come first, then the greens, then the blues, as in the TIFF ColorMap
    // tag. Empty unless the layout is a palette one.
    std::vector<uint16_t> colormap;
};

// Writes the low bytes of v in the host's order, which is what libtiff takes; it swaps them itself
// when the file has the other order. Going byte by byte also serves 24-bit samples, for which
// there is no integer type to copy: 0x123456 becomes 56 34 12 on a little-endian host and 12 34 56
// on a big-endian one.
void PutNative(uint8_t* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (bytes - 1 - i);
        p[i] = uint8_t(v >> shift);
    }
}

// Builds the image for one layout and, in step with it, the value of each sample in row, pixel,
// sample order. The same seed gives the same image. Samples are packed interleaved whatever the
// planar setting, and with the high bit first whatever the fill order; both settings are just
// handed on in the image.
Stored MakeStored(const Layout& l, uint32_t w, uint32_t h, uint64_t seed)
{
    Stored s;
    TiffImage& p = s.image;
    const int spp = ColourSamples(l.photometric) + int(l.extras.size());
    p.width = w, p.height = h;
    p.samplesPerPixel = uint16_t(spp);
    p.bitsPerSample = l.bits;
    p.sampleFormat = l.format;
    p.photometric = l.photometric;
    p.planar = l.planar;
    p.orientation = l.orientation;
    p.compression = l.compression;
    p.predictor = l.predictor;
    p.fillOrder = l.fillOrder;
    p.extraSamples = l.extras;
    p.sampleMin = l.sampleMin, p.sampleMax = l.sampleMax;
    // Seven rows at three to a strip make strips of 3, 3 and 1, so the short last strip is covered
    // too.
    p.rowsPerStrip = 3;
    // TIFF wants tile sides in multiples of 16. A picture 19 pixels wide needs two tiles across,
    // the second holding 3 columns of picture, and its 7 rows fill less than half a tile's height.
    if (l.tiled) p.tileWidth = p.tileHeight = 16;
    // The zero fill is needed: samples that are not whole bytes are ORed in below, one set bit at
    // a time.
    p.rows.assign(p.ScanlineBytes() * h, 0);
    Random r{seed};
    // A range counts when its maximum is above its minimum; otherwise floats are taken to run from
    // 0 to 1.
    const double lo = l.sampleMax > l.sampleMin ? l.sampleMin : 0.0, hi = l.sampleMax > l.sampleMin ? l.sampleMax : 1.0;
    const size_t row = p.ScanlineBytes();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < w * uint32_t(spp); ++i) {
            // Each row starts on a byte of its own, so bit positions below count from the start of
            // the row and not of the image.
            uint8_t* const at = &p.rows[y * row];
            double value;
            uint64_t bits;
            if (l.format == SAMPLEFORMAT_IEEEFP) {
                // Values past both ends, and the odd NaN and infinity.
                const int k = int(r.Next() % 1536) - 256;
                // Three of the 23 outcomes replace the number by NaN or an infinity. The draw is
                // made for each float sample, whether or not it is used.
                const uint64_t special = r.Next() % 23;
                // k runs from -256 to 1279, so the fractions go from -0.25 to just under 1.25 and
                // both clamps are exercised. Over -1 to 3, k = 512 stores 1.0 and k = -256 stores
                // -2.0.
                double f = lo + (hi - lo) * k / 1024.0;
                if (special == 0) f = NAN;
                if (special == 1) f = INFINITY;
                if (special == 2) f = -INFINITY;
                if (l.bits == 16) {
                    // Half floats hold k / 1024 exactly, over 0 to 1 only.
                    f = special == 0 ? NAN : k / 1024.0;
                    // A half-precision NaN; the infinities drawn above are not used at this width,
                    // since f has been set again from k.
                    bits = special == 0 ? 0x7E00 : HalfOf(k);
                } else if (l.bits == 32) {
                    // Rounding to float changes most values slightly. The decoder sees the rounded
                    // one, so f is set back from v below and the expected fraction is taken from
                    // that.
                    const float v = float(f);
                    uint32_t u;
                    std::memcpy(&u, &v, 4);
                    bits = u;
                    f = double(v);
                } else {
                    std::memcpy(&bits, &f, 8);
                }
                // Infinities pass through as infinite fractions, which To8 clamps to 0 or 255.
                value = std::isnan(f) ? NAN : (f - lo) / (hi - lo);
            } else {
                // Shifting a 64-bit value by 64 is undefined, so the full mask is written out for
                // that width.
                const uint64_t max = l.bits == 64 ? ~0ull : (1ull << l.bits) - 1;
                bits = r.Next() & max;
                // Samples 0, 14, 28 of a row become 0 and samples 7, 21, 35 become the maximum, so
                // both ends occur in each row even at widths where a random draw would hardly hit
                // them.
                if (i % 7 == 0) bits = (i / 7) % 2 ? max : 0;  // both ends of the range
                uint64_t offset = bits;
                // Maps the lowest signed value to 0 and the highest to max. At 16 bits, 0x8000
                // (-32768) wraps to 0, 0 becomes 0x8000 and 0x7FFF becomes 0xFFFF.
                if (l.format == SAMPLEFORMAT_INT) offset = (bits + (1ull << (l.bits - 1))) & max;  // two's complement shifted up
                value = double(offset) / double(max);
                // The first sample of a palette pixel is an index and is kept as it is; an alpha
                // after it stays a fraction.
                if (l.photometric == PHOTOMETRIC_PALETTE && i % uint32_t(spp) == 0) value = double(bits);
            }
            s.value.push_back(value);
            if (l.bits % 8 == 0) {
                PutNative(at + size_t(i) * (l.bits / 8), bits, l.bits / 8);
            } else {
                for (int b = 0; b < l.bits; ++b) {
                    const size_t bit = size_t(i) * l.bits + size_t(b);
                    // Packs from the high bit down, across byte borders. The second 12-bit sample
                    // of a row starts at bit 12, which is byte 1 with mask 0x80 >> 4 = 0x08.
                    if (bits >> (l.bits - 1 - b) & 1) at[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
                }
            }
        }
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        // Three runs of 2^bits entries: 48 values for a 4-bit palette. They are drawn after the
        // samples, so the pixel data does not depend on them.
        s.colormap.resize(3 * (size_t(1) << l.bits));
        for (uint16_t& v : s.colormap) v = uint16_t(r.Next());
        p.colormap = s.colormap;
    }
    return s;
}

uint8_t To8(double fraction)
{
    // NaN needs its own test: comparisons with it are false, so it would otherwise reach the
    // conversion to an integer, which is undefined for it.
    if (std::isnan(fraction) || fraction <= 0) return 0;
    if (fraction >= 1) return 255;
    // Rounds half up: 0.5 gives floor(127.5 + 0.5) = 128.
    return uint8_t(std::floor(fraction * 255.0 + 0.5));
}

// Where stored pixel (x, y) of a w x h picture is shown.
void Shown(uint16_t orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy)
{
    // The cases are the values of the TIFF Orientation tag. From 5 on, rows and columns change
    // places and the shown picture is h wide and w high. With orientation 6 and a 19 x 7 picture,
    // stored (0, 0) is shown at (6, 0), the top right corner.
    switch (orientation) {
    case 2: *sx = w - 1 - x, *sy = y; break;
    case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;
    case 4: *sx = x, *sy = h - 1 - y; break;
    case 5: *sx = y, *sy = x; break;
    case 6: *sx = h - 1 - y, *sy = x; break;
    case 7: *sx = h - 1 - y, *sy = w - 1 - x; break;
    case 8: *sx = y, *sy = w - 1 - x; break;
    default: *sx = x, *sy = y; break;
    }
}

// The bitmap pixel (blue, green, red, alpha) for one stored pixel.
void Expected(const Layout& l, const Stored& s, const double* v, uint8_t* bgra, bool* checkColour)
{
    // v points at the samples of this one pixel: the colours first, then the extras from
    // v[colours] on.
    const int colours = ColourSamples(l.photometric);
    // 16-bit grey shows its high byte (truncated); everything else rounds.
    auto scale = [&](double f) {
        // The product gives back the stored 16-bit number, whose high byte is taken. 0x12FF shows
        // as 18, where rounding would give 4863 / 257 = 18.9, so 19. Signed and half-float grey of
        // the same width go to To8 instead.
        if (l.bits == 16 && l.format == SAMPLEFORMAT_UINT &&
            (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE))
            return uint8_t(uint32_t(std::lround(f * 65535)) >> 8);
        return To8(f);
    };
    *checkColour = true;
    switch (l.photometric) {
    case PHOTOMETRIC_MINISBLACK: bgra[0] = bgra[1] = bgra[2] = scale(v[0]); break;
    // Inverted after scaling, so 16-bit samples are truncated first and then subtracted.
    case PHOTOMETRIC_MINISWHITE: bgra[0] = bgra[1] = bgra[2] = uint8_t(255 - scale(v[0])); break;
    case PHOTOMETRIC_RGB: bgra[0] = To8(v[2]), bgra[1] = To8(v[1]), bgra[2] = To8(v[0]); break;
    case PHOTOMETRIC_SEPARATED: {
        // Ink amounts turned into light: each colour is (255 - ink) * (255 - black) / 255, with
        // the division rounding down. Cyan 100 and black 100 give 155 * 155 / 255 = 94.
        const uint32_t k = 255 - To8(v[3]);
        for (int c = 0; c < 3; ++c) bgra[2 - c] = uint8_t((255 - To8(v[c])) * k / 255);
        break;
    }
    case PHOTOMETRIC_PALETTE: {
        const size_t n = size_t(1) << l.bits, i = size_t(v[0]);
        // Entry i of colour c lies at c * n + i: for a 4-bit palette, the green of index 5 is
        // entry 16 + 5 = 21. The map runs red, green, blue and the bitmap blue, green, red, hence
        // 2 - c.
        for (int c = 0; c < 3; ++c) bgra[2 - c] = To8(s.colormap[c * n + i] / 65535.0);
        break;
    }
    default: *checkColour = false; break;  // Lab: checked apart
    }
    // Stays opaque when no extra sample is an alpha.
    bgra[3] = 255;
    for (size_t e = 0; e < l.extras.size(); ++e) {
        // Unspecified extras are passed over, but still take up their place: in "RGB + unspecified
        // + alpha" the alpha is v[4]. The first alpha found ends the loop.
        if (l.extras[e] != EXTRASAMPLE_ASSOCALPHA && l.extras[e] != EXTRASAMPLE_UNASSALPHA) continue;
        const uint8_t a = To8(v[colours + int(e)]);
        bgra[3] = a;
        // Divides the alpha back out of the 8-bit colours, rounding to nearest: 64 at alpha 128
        // gives (64 * 255 + 64) / 128 = 128. The random samples may hold a colour larger than its
        // alpha, so the result is capped at 255; alpha 0 gives black.
        if (l.extras[e] == EXTRASAMPLE_ASSOCALPHA)
            for (int c = 0; c < 3; ++c) bgra[c] = a ? uint8_t(std::min<uint32_t>(255, (bgra[c] * 255u + a / 2) / a)) : 0;
        break;
    }
}

// Tells what the bitmap's alpha flag must be; an unspecified extra sample does not set it.
bool HasAlpha(const Layout& l)
{
    return std::any_of(l.extras.begin(), l.extras.end(),
                       [](uint16_t e) { return e == EXTRASAMPLE_ASSOCALPHA || e == EXTRASAMPLE_UNASSALPHA; });
}

constexpr uint16_t kU = SAMPLEFORMAT_UINT, kI = SAMPLEFORMAT_INT, kF = SAMPLEFORMAT_IEEEFP;
constexpr uint16_t kAssoc = EXTRASAMPLE_ASSOCALPHA, kUnassoc = EXTRASAMPLE_UNASSALPHA, kUnspec = EXTRASAMPLE_UNSPECIFIED;
constexpr uint16_t kSep = PLANARCONFIG_SEPARATE, kContig = PLANARCONFIG_CONTIG;

const std::vector<Layout>& Layouts()
{
    // Each row is filled by position in the order of Layout's members, with the orientation as its
    // tag number. The test seeds its generator by a row's place in the table, so a row put in the
    // middle changes the pixels of all rows after it.
    static const std::vector<Layout> layouts = {
        // Grey of every common width, both polarities, signed and float.
        {"grey 1", PHOTOMETRIC_MINISBLACK, 1},
        {"grey 2 fill order 2", PHOTOMETRIC_MINISBLACK, 2, kU, {}, kContig, 1, false, false, COMPRESSION_NONE, 1, FILLORDER_LSB2MSB},
        {"white-is-zero 4", PHOTOMETRIC_MINISWHITE, 4},
        {"grey 8", PHOTOMETRIC_MINISBLACK, 8},
        {"grey 12 LZW", PHOTOMETRIC_MINISBLACK, 12, kU, {}, kContig, 1, false, false, COMPRESSION_LZW},
        {"grey 16 big-endian", PHOTOMETRIC_MINISBLACK, 16, kU, {}, kContig, 1, false, true},
        {"white-is-zero 16", PHOTOMETRIC_MINISWHITE, 16},
        {"grey 16 signed", PHOTOMETRIC_MINISBLACK, 16, kI},
        {"grey 24", PHOTOMETRIC_MINISBLACK, 24, kU, {}, kContig, 1, false, true},
        {"grey 32", PHOTOMETRIC_MINISBLACK, 32},
        {"grey 32 signed big-endian", PHOTOMETRIC_MINISBLACK, 32, kI, {}, kContig, 1, false, true},
        {"grey half float", PHOTOMETRIC_MINISBLACK, 16, kF},
        {"grey float 32", PHOTOMETRIC_MINISBLACK, 32, kF, {}, kContig, 1, false, false, COMPRESSION_ADOBE_DEFLATE, 3},
        // (libtiff 4.5 does not read back the big-endian floating-point
        // predictor data it writes: that pairing is left out.)
        {"grey float 64 big-endian LZW", PHOTOMETRIC_MINISBLACK, 64, kF, {}, kContig, 1, false, true, COMPRESSION_LZW},
        {"grey float 64 LZW predictor", PHOTOMETRIC_MINISBLACK, 64, kF, {}, kContig, 1, false, false, COMPRESSION_LZW, 3},
        {"grey float 32 over -1 to 3", PHOTOMETRIC_MINISBLACK, 32, kF, {}, kContig, 1, false, false, COMPRESSION_NONE, 1,
         FILLORDER_MSB2LSB, -1.0, 3.0},
        {"grey 4 + alpha", PHOTOMETRIC_MINISBLACK, 4, kU, {kUnassoc}},
        {"grey 8 + associated alpha", PHOTOMETRIC_MINISBLACK, 8, kU, {kAssoc}},
        // RGB.
        {"RGB 1", PHOTOMETRIC_RGB, 1},
        {"RGB 2 fill order 2", PHOTOMETRIC_RGB, 2, kU, {}, kContig, 1, false, false, COMPRESSION_NONE, 1, FILLORDER_LSB2MSB},
        {"RGB 4", PHOTOMETRIC_RGB, 4},
        {"RGB 5", PHOTOMETRIC_RGB, 5},
        {"RGB 8", PHOTOMETRIC_RGB, 8},
        {"RGB 10", PHOTOMETRIC_RGB, 10},
        {"RGB 16 LZW predictor", PHOTOMETRIC_RGB, 16, kU, {}, kContig, 1, false, true, COMPRESSION_LZW, 2},
        {"RGB 16 signed", PHOTOMETRIC_RGB, 16, kI},
        {"RGB 32", PHOTOMETRIC_RGB, 32},
        {"RGB half float", PHOTOMETRIC_RGB, 16, kF, {}, kContig, 1, false, true},
        {"RGB float 32", PHOTOMETRIC_RGB, 32, kF},
        {"RGB float 64", PHOTOMETRIC_RGB, 64, kF},
        // Alpha: straight, associated, unspecified (not alpha).
        {"RGBA 8", PHOTOMETRIC_RGB, 8, kU, {kUnassoc}},
        {"RGBA 8 associated", PHOTOMETRIC_RGB, 8, kU, {kAssoc}},
        {"RGBA 16 associated", PHOTOMETRIC_RGB, 16, kU, {kAssoc}},
        {"RGBA 4 4 4 4", PHOTOMETRIC_RGB, 4, kU, {kUnassoc}},
        {"RGBA float 32", PHOTOMETRIC_RGB, 32, kF, {kUnassoc}},
        {"RGB + unspecified", PHOTOMETRIC_RGB, 8, kU, {kUnspec}},
        {"RGB + unspecified + alpha", PHOTOMETRIC_RGB, 8, kU, {kUnspec, kUnassoc}},
        // Planes and tiles.
        {"RGB 8 planes", PHOTOMETRIC_RGB, 8, kU, {}, kSep},
        {"RGB 12 planes", PHOTOMETRIC_RGB, 12, kU, {}, kSep},
        {"RGBA 16 planes", PHOTOMETRIC_RGB, 16, kU, {kAssoc}, kSep},
        {"RGB 8 tiles", PHOTOMETRIC_RGB, 8, kU, {}, kContig, 1, true},
        {"RGB 6 tiles", PHOTOMETRIC_RGB, 6, kU, {}, kContig, 1, true},
        {"RGBA 8 tiled planes", PHOTOMETRIC_RGB, 8, kU, {kUnassoc}, kSep, 1, true},
        {"RGB float 32 tiled planes", PHOTOMETRIC_RGB, 32, kF, {}, kSep, 1, true, false, COMPRESSION_ADOBE_DEFLATE, 3},
        // Palette.
        {"palette 1", PHOTOMETRIC_PALETTE, 1},
        {"palette 4 + alpha", PHOTOMETRIC_PALETTE, 4, kU, {kUnassoc}},
        {"palette 8 + associated alpha", PHOTOMETRIC_PALETTE, 8, kU, {kAssoc}},
        {"palette 16", PHOTOMETRIC_PALETTE, 16},
        {"palette 12 tiles", PHOTOMETRIC_PALETTE, 12, kU, {}, kContig, 1, true},
        // CMYK.
        {"CMYK 8", PHOTOMETRIC_SEPARATED, 8},
        {"CMYK 8 + alpha", PHOTOMETRIC_SEPARATED, 8, kU, {kUnassoc}},
        {"CMYK 16", PHOTOMETRIC_SEPARATED, 16, kU, {}, kContig, 1, false, true},
        {"CMYK 16 + associated alpha planes", PHOTOMETRIC_SEPARATED, 16, kU, {kAssoc}, kSep},
        {"CMYK 8 planes", PHOTOMETRIC_SEPARATED, 8, kU, {}, kSep},
        // Lab: the alpha and the size here; colours apart.
        {"Lab 8 + alpha", PHOTOMETRIC_CIELAB, 8, kU, {kUnassoc}},
        {"Lab 16", PHOTOMETRIC_CIELAB, 16},
        // All eight orientations, on several layouts.
        {"grey 8 orientation 2", PHOTOMETRIC_MINISBLACK, 8, kU, {}, kContig, 2},
        {"RGB 16 orientation 3", PHOTOMETRIC_RGB, 16, kU, {}, kContig, 3},
        {"RGB 8 tiles orientation 4", PHOTOMETRIC_RGB, 8, kU, {}, kContig, 4, true},
        {"RGBA 8 orientation 5", PHOTOMETRIC_RGB, 8, kU, {kAssoc}, kContig, 5},
        {"palette 4 orientation 6", PHOTOMETRIC_PALETTE, 4, kU, {}, kContig, 6},
        {"CMYK 8 + alpha orientation 7", PHOTOMETRIC_SEPARATED, 8, kU, {kUnassoc}, kContig, 7},
        {"float 32 planes orientation 8", PHOTOMETRIC_RGB, 32, kF, {}, kSep, 8, true},
    };
    return layouts;
}

// Decodes every layout plainly, and under a box it fits (which must change
// nothing), and compares each shown pixel with the stored values.
TEST(TiffLayouts, EveryLayoutGivesTheStoredValuesScaled)
{
    // 19 is not a multiple of 8, so rows of narrow samples end inside a byte, and it differs from
    // 7, so a turned picture is told by its size.
    const uint32_t w = 19, h = 7;
    uint64_t seed = 1;
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.name);
        const Stored s = MakeStored(l, w, h, seed++);
        const Bytes file = EncodeTiff(s.image, l.bigEndian);
        ASSERT_FALSE(file.empty());
        CTiffFileDecoder plain, boxed;
        // Larger than the picture either way up, so no scaling may take place.
        boxed.SetMaxSize(100, 100);
        for (CTiffFileDecoder* decoder : {&plain, &boxed}) {
            const auto bmp = DecodeBytes(file, 32, *decoder);
            const bool turned = l.orientation >= 5;
            ASSERT_EQ(bmp->Width(), int32_t(turned ? h : w));
            ASSERT_EQ(bmp->Height(), int32_t(turned ? w : h));
            EXPECT_EQ(bmp->AlphaFlag(), HasAlpha(l));
            const size_t spp = s.image.samplesPerPixel;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    uint8_t want[4];
                    bool colour;
                    // Indexes the values in the order in which MakeStored appended them.
                    Expected(l, s, &s.value[(size_t(y) * w + x) * spp], want, &colour);
                    uint32_t dx, dy;
                    Shown(l.orientation, w, h, x, y, &dx, &dy);
                    const uint8_t* got = bmp->RowTable()[dy] + 4 * size_t(dx);
                    // For Lab pixels Expected leaves the three colour bytes unset, so the
                    // comparison starts at the alpha.
                    for (int c = colour ? 0 : 3; c < 4; ++c)
                        ASSERT_EQ(int(got[c]), int(want[c])) << "stored pixel " << x << "," << y << " byte " << c;
                }
        }
    }
}

// ---- Lab ----

// A CIELab TIFF of patches (L 0-100, a and b -128 to 127), each 4 x 4; ICC
// Lab stores a and b offset by half the range instead of signed.
Bytes LabPatches(const std::vector<std::array<double, 3>>& lab, uint32_t across, uint16_t bits,
                 uint16_t photometric = PHOTOMETRIC_CIELAB)
{
    const bool icc = photometric == PHOTOMETRIC_ICCLAB;
    // Rounded up, so a last row that is not full still gets its four lines; the places left over
    // stay zero.
    const uint32_t down = uint32_t((lab.size() + across - 1) / across);
    TiffImage p;
    p.width = across * 4, p.height = down * 4, p.photometric = photometric, p.bitsPerSample = bits;
    p.rows.assign(p.ScanlineBytes() * p.height, 0);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            // Four pixels to a patch in both directions: with 6 patches across, pixel (5, 9)
            // belongs to patch 2 * 6 + 1 = 13.
            const size_t i = size_t(y / 4) * across + x / 4;
            if (i >= lab.size()) continue;
            const auto& c = lab[i];
            uint8_t* at = &p.rows[y * p.ScanlineBytes() + size_t(x) * 3 * (bits / 8)];
            if (bits == 8) {
                at[0] = uint8_t(std::lround(c[0] * 255 / 100));
                // An a of -5 is stored as 251, its two's complement byte, in CIELab and as 123 in
                // ICC Lab.
                at[1] = uint8_t(int8_t(std::lround(c[1])) + (icc ? 128 : 0));
                at[2] = uint8_t(int8_t(std::lround(c[2])) + (icc ? 128 : 0));
            } else {
                // L fills the 16 bits, while a and b count 256ths: an a of -5 is -1280, stored as
                // 0xFB00 in CIELab and as 0x7B00 in ICC Lab.
                const uint16_t v[3] = {uint16_t(std::lround(c[0] * 65535 / 100)),
                                       uint16_t(int16_t(std::lround(c[1] * 256)) + (icc ? 32768 : 0)),
                                       uint16_t(int16_t(std::lround(c[2] * 256)) + (icc ? 32768 : 0))};
                std::memcpy(at, v, 6);
            }
        }
    return EncodeTiff(p);
}

TEST(TiffLab, NeutralGreysStayNeutralAndWhiteIsWhite)
{
    for (uint16_t photometric : {PHOTOMETRIC_CIELAB, PHOTOMETRIC_ICCLAB})
    for (uint16_t bits : {8, 16}) {
        SCOPED_TRACE(testing::Message() << "photometric " << photometric << ", " << bits << " bits");
        std::vector<std::array<double, 3>> greys;
        for (int L = 0; L <= 100; ++L) greys.push_back({double(L), 0.0, 0.0});
        const auto bmp = DecodeBytes<CTiffFileDecoder>(LabPatches(greys, 101, bits, photometric), 32);
        uint8_t last = 0;
        for (int L = 0; L <= 100; ++L) {
            // One pixel in from the left edge and the top of patch L.
            const uint8_t* px = bmp->RowTable()[1] + 4 * (4 * L + 1);
            EXPECT_EQ(px[0], px[1]) << L;
            EXPECT_EQ(px[1], px[2]) << L;
            EXPECT_GE(px[0], last) << L;  // lighter with L
            last = px[0];
        }
        EXPECT_EQ(bmp->RowTable()[0][0], 0);
        // Pixel 400 is the first of patch 100, since all 101 patches stand in one row.
        EXPECT_EQ(bmp->RowTable()[0][4 * 400], 255);
    }
}

TEST(TiffLab, IccLabGivesTheColoursOfCieLab)
{
    std::vector<std::array<double, 3>> colours;
    // The moduli are primes above 64, so no component repeats over the 64 patches. L stays within
    // 0 to 100, a within -125 to 125 and b within -120 to 120, which both encodings can hold.
    for (int i = 0; i < 64; ++i) colours.push_back({double(i * 37 % 101), double(i * 29 % 251) - 125, double(i * 53 % 241) - 120});
    for (uint16_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const auto cie = DecodeBytes<CTiffFileDecoder>(LabPatches(colours, 8, bits), 32);
        const auto icc = DecodeBytes<CTiffFileDecoder>(LabPatches(colours, 8, bits, PHOTOMETRIC_ICCLAB), 32);
        for (int32_t y = 0; y < cie->Height(); ++y)
            ASSERT_EQ(0, std::memcmp(cie->RowTable()[y], icc->RowTable()[y], size_t(cie->Width()) * 4)) << y;
    }
}

// ---- against ImageMagick, when it is installed ----

const char kConvert[] = "/usr/bin/convert";

// Goes into temporary file names, so that two test runs at the same time do not write to the same
// file.
long ProcessId()
{
#ifdef _WIN32
    return 0;
#else
    return long(getpid());
#endif
}

// A Linux-side peer: not for the Windows build under Wine.
bool HaveImageMagick()
{
#ifdef _WIN32
    return false;
#else
    return std::filesystem::exists(kConvert);
#endif
}

// ImageMagick's decode of the file as 8-bit RGB rows, or empty.
Bytes ImageMagickRgb([[maybe_unused]] const std::string& path, [[maybe_unused]] uint32_t w, [[maybe_unused]] uint32_t h)
{
#ifdef _WIN32
    return {};
#else
    // Asks for bare samples without a header on standard output, which the reader below counts on.
    // The path stands in single quotes and so must not contain one.
    const std::string command = std::string(kConvert) + " '" + path + "' -depth 8 -colorspace sRGB rgb:- 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    Bytes out(size_t(w) * h * 3);
    // A failed command gives fewer bytes than the picture needs, and is told by that.
    if (std::fread(out.data(), 1, out.size(), pipe.get()) != out.size()) return {};
    return out;
#endif
}

// Root mean square difference of the colour bytes, as a fraction of 255.
double RmseAgainst(const CBitmapBase& bmp, const Bytes& rgb)
{
    double sum = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y)
        for (int32_t x = 0; x < bmp.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                // The bitmap holds blue, green, red and the other side red, green, blue, hence 2 -
                // c. The alpha is left out.
                const double d = double(bmp.RowTable()[y][4 * x + 2 - c]) - rgb[(size_t(y) * bmp.Width() + x) * 3 + c];
                sum += d * d;
            }
    // If each colour byte is off by 2.55 the result is 0.01, the limit used for close matches.
    return std::sqrt(sum / (double(bmp.Width()) * bmp.Height() * 3)) / 255.0;
}

TEST(TiffAgainstImageMagick, ColourCheckerInLabCloseToImageMagick)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    // The 24 patches of a colour checker, D50 L*a*b*.
    const std::vector<std::array<double, 3>> checker = {
        {37.99, 13.56, 14.06}, {65.71, 18.13, 17.81},  {49.93, -4.88, -21.93}, {43.14, -13.10, 21.91},
        {55.11, 8.84, -25.40}, {70.72, -33.40, -0.20}, {62.66, 36.07, 57.10},  {40.02, 10.41, -45.96},
        {51.12, 48.24, 16.25}, {30.33, 22.98, -21.59}, {72.53, -23.71, 57.26}, {71.94, 19.36, 67.86},
        {28.78, 14.18, -50.30}, {55.26, -38.34, 31.37}, {42.10, 53.38, 28.19}, {81.73, 4.04, 79.82},
        {51.94, 49.99, -14.57}, {51.04, -28.63, -28.64}, {96.54, -0.43, 1.19},  {81.26, -0.64, -0.34},
        {66.77, -0.73, -0.50}, {50.87, -0.15, -0.27},  {35.66, -0.42, -1.23},  {20.46, -0.08, -0.97},
    };
    for (uint16_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const Bytes file = LabPatches(checker, 6, bits);
        const std::string path = testing::TempDir() + "checker_lab" + std::to_string(bits) + "_" + std::to_string(ProcessId()) + ".tif";
        {
            // The block closes the file, and so flushes it, before ImageMagick opens it.
            std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
            ASSERT_TRUE(f);
            ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f.get()), file.size());
        }
        const auto bmp = DecodeBytes<CTiffFileDecoder>(file, 32);
        const Bytes im = ImageMagickRgb(path, 24, 16);
        // Removed before the check below, which may leave the test early.
        std::filesystem::remove(path);
        ASSERT_FALSE(im.empty());
        // The greys (the last row of patches) match closely. ImageMagick
        // takes L*a*b* as relative to D65 without an adaptation, so the
        // saturated colours, blues most, part by a few levels.
        CTestBitmap greys;
        greys.Create(24, 4, 32, false);
        for (int32_t y = 0; y < 4; ++y) std::memcpy(greys.RowTable()[y], bmp->RowTable()[12 + y], 24 * 4);
        // Rows 12 to 15 hold the grey patches; 12 rows of 24 pixels at 3 bytes come before them.
        EXPECT_LT(RmseAgainst(greys, Bytes(im.begin() + 12 * 24 * 3, im.end())), 0.01);
        EXPECT_LT(RmseAgainst(*bmp, im), 0.03);
    }
}

// The corpus files whose layouts the RGBA reader refused, and CIELab: their
// pixels are defined only to within 1 % of ImageMagick's.
TEST(TiffAgainstImageMagick, CorpusDimsRowsWithinOnePercent)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    // The environment variable takes precedence over the directory compiled in.
    const char* env = std::getenv("DIBDECODE_CORPUS");
    const std::string dir = env ? env : DIBDECODE_CORPUS_DIR;
    if (!std::filesystem::exists(dir + "/manifest.tsv")) GTEST_SKIP() << "no corpus at " << dir;
    for (const char* file : {"tiff/libtiff/test_float64_predictor2_le_lzw.tif", "tiff/pillow/12bit.cropped.tif", "tiff/pillow/lab.tif"}) {
        SCOPED_TRACE(file);
        const std::string path = dir + "/" + file;
        CTestBitmap bmp;
        CTiffFileDecoder decoder;
        decoder.DecodeFile(path.c_str(), &bmp, 32);
        const Bytes im = ImageMagickRgb(path, uint32_t(bmp.Width()), uint32_t(bmp.Height()));
        ASSERT_FALSE(im.empty());
        EXPECT_LT(RmseAgainst(bmp, im), 0.01);
    }
}

}  // namespace
