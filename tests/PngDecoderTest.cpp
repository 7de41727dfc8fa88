/*
 * Checks the PNG decoder by building small PNG files in memory, decoding them and comparing depth,
 * alpha flag, pixels and palette, or the error raised, with expected values. Two tables drive the
 * tests: one pairs valid images and a requested depth with the exact bytes of the bitmap, the
 * other pairs damaged files with an error code and message. Damaged files are patched copies of
 * one good encoding, whose chunk CRCs are recomputed where the damage has to get past the CRC
 * check. Further tests compare interlaced files with plain ones, hold the samples against the
 * rendered scene and cut the samples short. The failure and truncation tests each reuse one
 * decoder on purpose, so state left over from a failed decode can show.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "TestUtil.h"
#include "libdecoders/PngFileDecoder.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 8-byte signature, then IHDR: length at 8, type at 12, data at 16
// (width, height, bit depth 24, colour type 25, interlace 28), CRC at 29.
constexpr size_t kIhdr = 8;

// PNG integers are big-endian. The cast on the top byte keeps a value of 0x80 or more from being
// shifted into the sign bit of an int. Nothing checks bounds here, so four bytes must exist from
// offset at.
uint32_t ChunkLength(const Bytes& b, size_t at) { return uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; }

// Overwrites four existing bytes and never grows the vector, so the caller must pass an offset
// that has room for them.
void PutBe32(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// Recomputes the CRC of the chunk whose length field is at offset at, so
// that a patched field reaches the check it is meant for.
void FixCrc(Bytes& b, size_t at)
{
    // The length field decides where the CRC is looked for, so it must be true before this runs.
    const uint32_t len = ChunkLength(b, at);
    // A chunk's CRC covers its type and data but not its length, hence the start at + 4 and the
    // count len + 4. For IHDR at offset 8 with 13 data bytes, 17 bytes from offset 12 are summed
    // and the result goes to 8 + 8 + 13 = 29.
    PutBe32(b, at + 8 + len, uint32_t(crc32(0, b.data() + at + 4, len + 4)));
}

// Returns the offset of the chunk's length field, the form that FixCrc expects. Offset 0 means not
// found, which is unambiguous because the signature occupies the first 8 bytes.
size_t FindChunk(const Bytes& b, const char* type)
{
    // Each step skips length, type and CRC (12 bytes) plus the data. The condition guarantees that
    // the length and type can be read before either is touched.
    for (size_t at = 8; at + 8 <= b.size(); at += 12 + ChunkLength(b, at))
        if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
    return 0;
}

// Builds an image one row high. The pixels are given as PNG stores them: samples under 8 bits
// packed from the high bits down, 16-bit samples with the high byte first.
Bytes Png(int colorType, int bitDepth, int32_t width, Bytes pixels, Bytes palette = {}, Bytes trnsAlpha = {},
          std::vector<uint16_t> trnsColor = {}, bool interlaced = false)
{
    PngImage img;
    img.width = width;
    img.height = 1;
    img.colorType = colorType;
    img.bitDepth = bitDepth;
    img.pixels = std::move(pixels);
    img.palette = std::move(palette);
    img.trnsAlpha = std::move(trnsAlpha);
    img.trnsColor = std::move(trnsColor);
    img.interlaced = interlaced;
    Bytes out = EncodePng(img);
    // A fatal assertion cannot be used in a function that returns a value, so an encoding failure
    // is recorded here and the empty result still goes back to the caller.
    EXPECT_FALSE(out.empty());
    return out;
}

const Bytes kPlte = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // three RGB entries

// One palette entry to check, in the bitmap's order of blue, green, red and a fourth byte. The
// PLTE colour 10, 20, 30 is therefore expected as 30, 20, 10, 255.
struct PaletteEntry {
    int index;
    Bytes bgra;
};

// Requested is the depth passed to the decoder and depth is the one the bitmap must end up with;
// the two differ where the colour type overrules the request. An empty palette list means that the
// palette is not checked.
struct TransformCase {
    const char* name;
    Bytes png;
    int32_t requested;
    uint16_t depth;
    bool alpha;
    Bytes row;  // the visible bytes of the one row
    std::vector<PaletteEntry> palette;
};

std::vector<TransformCase> TransformCases()
{
    // 0x60 is 0110 0000 in binary; the top four bits are the pixels and the rest is padding.
    const Bytes g1 = Png(0, 1, 4, {0x60});                      // 0 1 1 0
    const Bytes g2 = Png(0, 2, 4, {0x1B});                      // 0 1 2 3
    const Bytes g4 = Png(0, 4, 4, {0x05, 0xAF});                // 0 5 10 15
    const Bytes g8 = Png(0, 8, 4, {0, 100, 200, 255});
    const Bytes g16 = Png(0, 16, 2, {0x12, 0x34, 0xAB, 0xFF});  // high bytes 0x12 0xAB
    const Bytes g8t = Png(0, 8, 4, {0, 100, 200, 255}, {}, {}, {100});
    // The key is a grey value of the file, here 100, so only the second pixel matches.
    const Bytes g2t = Png(0, 2, 4, {0x1B}, {}, {}, {1});
    // The key of the 2-bit image is on the file's own scale: sample 1 matches key 1, although the
    // pixel comes out as 1 * 255 / 3 = 85.
    const Bytes c8 = Png(2, 8, 2, {1, 2, 3, 200, 150, 100});
    const Bytes c8t = Png(2, 8, 2, {1, 2, 3, 200, 150, 100}, {}, {}, {1, 2, 3});
    const Bytes c16 = Png(2, 16, 1, {0x11, 0xFF, 0x22, 0xFF, 0x33, 0xFF});
    // Colour keys at 16 bits: the second pixel differs from the key only in
    // a low byte, so it must stay opaque although its high bytes match.
    const Bytes g16t = Png(0, 16, 3, {0x12, 0x34, 0x12, 0x35, 0xAB, 0xFF}, {}, {}, {0x1234});
    const Bytes c16t = Png(2, 16, 2, {0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x11, 0x01, 0x22, 0x02, 0x33, 0x04}, {}, {},
                           {0x1101, 0x2202, 0x3303});
    // The key names a colour no pixel has: alpha is all 255, flag still set.
    const Bytes c8tUnused = Png(2, 8, 2, {1, 2, 3, 200, 150, 100}, {}, {}, {9, 9, 9});
    const Bytes p8 = Png(3, 8, 4, {0, 1, 2, 1}, kPlte);
    // The tRNS list is shorter than the palette: entry 0 is opaque, entry 1 transparent, and entry
    // 2, which has no value of its own, must come out opaque.
    const Bytes p8t = Png(3, 8, 4, {0, 1, 2, 1}, kPlte, {255, 0});
    const Bytes p4 = Png(3, 4, 4, {0x02, 0x21}, kPlte);         // 0 2 2 1
    // One-bit indices can only reach two entries, so the palette is cut to its first six bytes.
    // 0x40 is 0100 0000, which gives the indices 0 1 0.
    const Bytes p1 = Png(3, 1, 3, {0x40}, Bytes(kPlte.begin(), kPlte.begin() + 6));  // 0 1 0
    const Bytes ga8 = Png(4, 8, 2, {50, 128, 200, 0});
    const Bytes ga16 = Png(4, 16, 1, {0x77, 0x01, 0x99, 0x02});
    const Bytes a8 = Png(6, 8, 1, {1, 2, 3, 4});
    const Bytes a16 = Png(6, 16, 1, {0x10, 0, 0x20, 0, 0x30, 0, 0x40, 0});
    // The four levels of 2-bit grey, 255 / 3 = 85 apart, as 32-bit pixels. Since g2 holds the
    // samples 0 1 2 3, this is also its expected row.
    const Bytes greyRamp2 = {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255};
    // Several cases also probe a palette entry just past those the image can use. Such entries are
    // expected to hold their own index as grey: entry 2 of a 1-bit image is 2, 2, 2, 255 and entry
    // 3 of the three-colour palette is 3, 3, 3, 255.
    return {
        // Grey: one byte a pixel with a ramp palette, or expanded to BGR.
        {"grey 1 bit, depth 0", g1, 0, 8, false, {0, 1, 1, 0},
         {{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}, {2, {2, 2, 2, 255}}, {255, {255, 255, 255, 255}}}},
        {"grey 1 bit, depth 32", g1, 32, 32, false,
         {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}, {}},
        {"grey 2 bit, depth 0", g2, 0, 8, false, {0, 1, 2, 3},
         {{1, {85, 85, 85, 255}}, {2, {170, 170, 170, 255}}, {3, {255, 255, 255, 255}}, {4, {4, 4, 4, 255}}}},
        {"grey 2 bit, depth 32", g2, 32, 32, false, greyRamp2, {}},
        {"grey 4 bit, depth 0", g4, 0, 8, false, {0, 5, 10, 15},
         {{5, {85, 85, 85, 255}}, {15, {255, 255, 255, 255}}, {16, {16, 16, 16, 255}}}},
        {"grey 8 bit, depth 0", g8, 0, 8, false, {0, 100, 200, 255}, {{100, {100, 100, 100, 255}}}},
        {"grey 8 bit, depth 8", g8, 8, 8, false, {0, 100, 200, 255}, {}},
        {"grey 8 bit, depth 32", g8, 32, 32, false,
         {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255, 255, 255, 255, 255}, {}},
        {"grey 16 bit, depth 0: high bytes", g16, 0, 8, false, {0x12, 0xAB},
         {{0x12, {0x12, 0x12, 0x12, 255}}, {0xAB, {0xAB, 0xAB, 0xAB, 255}}}},
        {"grey 16 bit, depth 32", g16, 32, 32, false, {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}, {}},
        // A tRNS colour key gives the matching pixels alpha 0 and sets the
        // flag at 32 bits; at 8 bits it is dropped.
        {"grey 8 bit + tRNS, depth 32", g8t, 32, 32, true,
         {0, 0, 0, 255, 100, 100, 100, 0, 200, 200, 200, 255, 255, 255, 255, 255}, {}},
        {"grey 8 bit + tRNS, depth 0: ignored", g8t, 0, 8, false, {0, 100, 200, 255}, {}},
        {"grey 2 bit + tRNS, depth 32", g2t, 32, 32, true,
         {0, 0, 0, 255, 85, 85, 85, 0, 170, 170, 170, 255, 255, 255, 255, 255}, {}},
        {"grey 16 bit + tRNS: key compared at 16 bits", g16t, 32, 32, true,
         {0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}, {}},
        {"grey 16 bit + tRNS, depth 0: ignored", g16t, 0, 8, false, {0x12, 0x12, 0xAB}, {}},
        // RGB always decodes at 32 bits, a filler of 255 after blue, green, red.
        {"RGB 8 bit, depth 0", c8, 0, 32, false, {3, 2, 1, 255, 100, 150, 200, 255}, {}},
        {"RGB 8 bit, depth 8: still 32", c8, 8, 32, false, {3, 2, 1, 255, 100, 150, 200, 255}, {}},
        {"RGB 8 bit + tRNS, depth 32", c8t, 32, 32, true, {3, 2, 1, 0, 100, 150, 200, 255}, {}},
        {"RGB 8 bit + tRNS, depth 0: still 32 with alpha", c8t, 0, 32, true, {3, 2, 1, 0, 100, 150, 200, 255}, {}},
        {"RGB 8 bit + tRNS matching nothing", c8tUnused, 32, 32, true, {3, 2, 1, 255, 100, 150, 200, 255}, {}},
        {"RGB 16 bit + tRNS: key compared at 16 bits", c16t, 32, 32, true,
         {0x33, 0x22, 0x11, 0, 0x33, 0x22, 0x11, 255}, {}},
        {"RGB 16 bit: high bytes", c16, 32, 32, false, {0x33, 0x22, 0x11, 255}, {}},
        // Palette: indices with the PLTE colours, or expanded.
        {"palette 8 bit, depth 0", p8, 0, 8, false, {0, 1, 2, 1},
         {{0, {30, 20, 10, 255}}, {2, {90, 80, 70, 255}}, {3, {3, 3, 3, 255}}}},
        {"palette 8 bit, depth 32", p8, 32, 32, false,
         {30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255, 60, 50, 40, 255}, {}},
        {"palette 8 bit + tRNS, depth 32", p8t, 32, 32, true,
         {30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 255, 60, 50, 40, 0}, {}},
        {"palette 8 bit + tRNS, depth 0: ignored", p8t, 0, 8, false, {0, 1, 2, 1}, {{1, {60, 50, 40, 255}}}},
        {"palette 4 bit, depth 0", p4, 0, 8, false, {0, 2, 2, 1}, {{1, {60, 50, 40, 255}}}},
        {"palette 1 bit, depth 32", p1, 32, 32, false, {30, 20, 10, 255, 60, 50, 40, 255, 30, 20, 10, 255}, {}},
        // Alpha types: 32 bits whatever was asked, alpha flag on.
        {"grey + alpha 8 bit, depth 0", ga8, 0, 32, true, {50, 50, 50, 128, 200, 200, 200, 0}, {}},
        {"grey + alpha 8 bit, depth 8", ga8, 8, 32, true, {50, 50, 50, 128, 200, 200, 200, 0}, {}},
        {"grey + alpha 16 bit", ga16, 32, 32, true, {0x77, 0x77, 0x77, 0x99}, {}},
        {"RGBA 8 bit, depth 8", a8, 8, 32, true, {3, 2, 1, 4}, {}},
        {"RGBA 16 bit, depth 32", a16, 32, 32, true, {0x30, 0x20, 0x10, 0x40}, {}},
    };
}

TEST(PngDecoder, TransformsByColourTypeDepthAndRequest)
{
    for (const auto& c : TransformCases()) {
        SCOPED_TRACE(c.name);
        auto bmp = DecodeBytes<CPngFileDecoder>(c.png, c.requested);
        // The depth is fatal because the meaning of the row bytes depends on it. A mismatch ends
        // the whole test, so later cases do not run.
        ASSERT_EQ(bmp->Depth(), c.depth);
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
        EXPECT_EQ(bmp->Height(), 1);
        EXPECT_EQ(VisibleRow(*bmp, 0), c.row);
        for (const auto& e : c.palette) {
            // Palette entries take four bytes each, so entry 255 is read from bytes 1020 to 1023.
            const uint8_t* p = bmp->Palette() + 4 * e.index;
            EXPECT_EQ(Bytes(p, p + 4), e.bgra) << "palette entry " << e.index;
        }
    }
}

// Adam7 at sizes where the passes do not divide evenly.
TEST(PngDecoder, InterlacedEqualsItsNonInterlacedTwin)
{
    struct Twin {
        const char* name;
        int colorType, bitDepth;
        bool key;  // a tRNS colour key naming the first pixel's colour
    };
    // The list mixes samples smaller than a byte, palette indices, 16-bit samples and colour keys.
    const Twin kTwins[] = {{"RGB 8", 2, 8, false},     {"RGBA 16", 6, 16, false}, {"grey 2", 0, 2, false},
                           {"palette 4", 3, 4, false}, {"RGB 8 + key", 2, 8, true}, {"RGB 16 + key", 2, 16, true}};
    for (const auto& t : kTwins) {
        SCOPED_TRACE(t.name);
        PngImage img;
        img.width = 37, img.height = 13, img.colorType = t.colorType, img.bitDepth = t.bitDepth;
        // Rows are padded to whole bytes: 37 pixels of 2 bits are 74 bits and need 10 bytes.
        const size_t stride = PngRowBytes(img.width, t.colorType, t.bitDepth);
        // The i / 7 term breaks up the plain multiple of 37, so that neighbouring rows and columns
        // differ and a misplaced pixel shows.
        for (size_t i = 0; i < stride * size_t(img.height); ++i) img.pixels.push_back(uint8_t(i * 37 + i / 7));
        // 48 bytes make 16 entries, so whatever 4-bit index the pattern produces has a colour.
        if (t.colorType == 3)
            for (int i = 0; i < 48; ++i) img.palette.push_back(uint8_t(i * 5));
        if (t.key) {
            // The same colour recurs further on, in every pass.
            const size_t bytes = size_t(t.bitDepth / 8) * 3;
            // Copies the first pixel over every fifth one. In 37 * 13 = 481 pixels that marks
            // positions 0, 5, ... 480, which is 97 pixels.
            for (size_t at = 0; at + bytes <= img.pixels.size(); at += bytes * 5)
                std::copy(img.pixels.begin(), img.pixels.begin() + long(bytes), img.pixels.begin() + long(at));
            // The key is given at the file's sample depth, so two bytes are joined, high byte
            // first, for 16-bit images.
            for (size_t c = 0; c < 3; ++c)
                img.trnsColor.push_back(t.bitDepth == 8 ? img.pixels[c]
                                                        : uint16_t(img.pixels[2 * c] << 8 | img.pixels[2 * c + 1]));
        }
        const Bytes plain = EncodePng(img);
        img.interlaced = true;
        const Bytes adam7 = EncodePng(img);
        // If the encoder ignored the interlaced flag, both files would be the same and the
        // comparison below would prove nothing.
        ASSERT_NE(plain, adam7);
        for (int32_t depth : {0, 32}) {
            auto a = DecodeBytes<CPngFileDecoder>(plain, depth);
            auto b = DecodeBytes<CPngFileDecoder>(adam7, depth);
            ASSERT_EQ(b->Depth(), a->Depth());
            EXPECT_EQ(VisiblePixels(*b), VisiblePixels(*a)) << "depth " << depth;
            EXPECT_EQ(b->AlphaFlag(), a->AlphaFlag());
            // Equality alone would also hold if both decodes lost the transparency, so the keyed
            // twins must show it. Both are RGB and decode to 32 bits at either request, which puts
            // alpha in every fourth byte.
            if (t.key) {
                const auto px = VisiblePixels(*a);
                size_t transparent = 0;
                for (size_t i = 3; i < px.size(); i += 4) transparent += px[i] == 0;
                EXPECT_TRUE(a->AlphaFlag());
                // The bound is 481 / 5 = 96, just under the 97 pixels planted above.
                EXPECT_GE(transparent, size_t(37 * 13 / 5));
            }
        }
    }
}

TEST(PngDecoder, SamplesDecodeToTheirPicture)
{
    // The RGB sample is the scene itself: every byte must come through.
    const Bytes scene = RenderScene(160, 120);
    for (const auto& s : PngSamples()) {
        SCOPED_TRACE(s.name);
        auto bmp = DecodeBytes<CPngFileDecoder>(s.bytes, 32);
        EXPECT_EQ(bmp->Width(), 160);
        EXPECT_EQ(bmp->Height(), 120);
        EXPECT_EQ(bmp->Depth(), 32);
        if (s.name == "png_rgb8.png" || s.name == "png_rgb16.png") {
            // Steps of 17 and 13 probe a sparse grid instead of comparing each pixel.
            for (int32_t y = 0; y < 120; y += 17)
                for (int32_t x = 0; x < 160; x += 13) {
                    // The scene is stored as RGB triples, top row first, without padding between
                    // rows.
                    const uint8_t* p = scene.data() + (size_t(y) * 160 + size_t(x)) * 3;
                    EXPECT_EQ(PixelAt(*bmp, x, y), 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2]);
                }
        }
        if (s.name == "png_rgb8_trns.png" || s.name == "png_rgb16_trns.png") {
            // The key is the scene's most common colour: its pixels, and only
            // those, are transparent; every colour comes through.
            EXPECT_TRUE(bmp->AlphaFlag());
            std::map<uint32_t, int> counts;
            // Colours are counted as 0xRRGGBB, the same packing as the comparison below uses.
            for (size_t i = 0; i < scene.size(); i += 3) ++counts[uint32_t(scene[i]) << 16 | scene[i + 1] << 8 | scene[i + 2]];
            // The map is ordered and max_element returns the first maximum, so a tie would go to
            // the smallest colour value. The key used for the samples has to agree with that
            // choice.
            const uint32_t key =
                std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
                    ->first;
            int transparent = 0;
            for (int32_t y = 0; y < 120; ++y)
                for (int32_t x = 0; x < 160; ++x) {
                    const uint8_t* p = scene.data() + (size_t(y) * 160 + size_t(x)) * 3;
                    const uint32_t colour = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
                    // A keyed pixel loses only its alpha and keeps its colour, so the whole 32-bit
                    // value can be compared.
                    const uint32_t alpha = colour == key ? 0 : 255;
                    transparent += colour == key;
                    ASSERT_EQ(PixelAt(*bmp, x, y), alpha << 24 | colour) << x << "," << y;
                }
            EXPECT_EQ(transparent, counts[key]);
            // Guards against a scene in which the key would hardly be exercised.
            EXPECT_GT(transparent, 1);
        }
    }
}

// Text is compared exactly, including the trailing newline. Code 2 goes with the library's
// messages and code 9 with the bitmap's refusal of the size.
struct FailureCase {
    const char* name;
    Bytes data;
    int32_t code;
    const char* text;
};

std::vector<FailureCase> FailureCases()
{
    PngImage img;
    img.width = 4, img.height = 2, img.colorType = 2;
    img.pixels.assign(24, 7);
    const Bytes good = EncodePng(img);
    const size_t idat = FindChunk(good, "IDAT");
    // Works on a fresh copy each time, so the changes of one case never reach another.
    auto patched = [&](auto&& change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Takes an offset in the file, not in the chunk, and may replace just part of a field. Writing
    // 0x80 at 16 changes only the top byte of the width 4, giving 0x80000004, which is beyond
    // PNG's limit of 2^31 - 1.
    auto ihdr = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        return patched([&](Bytes& b) {
            std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
            FixCrc(b, kIhdr);
        });
    };
    return {
        {"not PNG", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, 2, "Decoder error: Not a PNG file\n"},
        {"ASCII-mangled signature", patched([](Bytes& b) { b[4] = '\n'; }), 2,
         "Decoder error: PNG file corrupted by ASCII conversion\n"},
        {"no data at all", {}, 2, "Decoder error: Read Error\n"},
        {"signature only", Bytes(good.begin(), good.begin() + 8), 2, "Decoder error: Read Error\n"},
        {"ends inside the image data", Bytes(good.begin(), good.begin() + long(idat) + 12), 2,
         "Decoder error: Read Error\n"},
        {"no IEND", Bytes(good.begin(), good.end() - 12), 2,
         "Decoder error: Read Error\n"},
        {"IHDR CRC wrong", patched([](Bytes& b) { b[29] ^= 1; }), 2, "Decoder error: IHDR: CRC error\n"},
        {"colour type 5", ihdr(25, {5}), 2, "Decoder error: Invalid IHDR data\n"},
        {"RGB of 4 bits", ihdr(24, {4}), 2, "Decoder error: Invalid IHDR data\n"},
        {"width of 2^31", ihdr(16, {0x80}), 2, "Decoder error: PNG unsigned integer out of range\n"},
        {"palette without PLTE", ihdr(25, {3}), 2, "Decoder error: IDAT: Missing PLTE before IDAT\n"},
        {"deflate stream broken", patched([&](Bytes& b) {
             // The data starts at idat + 8 and opens with the two-byte zlib header, so the byte
             // inverted is the first of the deflate stream. The new CRC lets the damage reach the
             // decompressor.
             b[idat + 8 + 2] ^= 0xFF;
             FixCrc(b, idat);
         }),
         2, "Decoder error: IDAT: invalid code lengths set\n"},
        // libpng would allocate the claimed gigabyte before reading it; the
        // decoder's allocator refuses, the chunk is skipped and the read runs
        // out of data.
        {"ancillary chunk claiming a gigabyte", patched([&](Bytes& b) {
             // The length claims 0x3FFFFFFF bytes, but only a few follow. FixCrc cannot be used on
             // this chunk, as it would index by that length far outside the vector.
             const Bytes chunk = {0x3F, 0xFF, 0xFF, 0xFF, 's', 'C', 'A', 'L', 1, '1', 0, '1', 0, 0, 0, 0};
             b.insert(b.begin() + long(idat), chunk.begin(), chunk.end());
         }),
         2, "Decoder error: Read Error\n"},
        // Refused by the bitmap before the library allocates a row.
        {"2048 x 1024 RGB", ihdr(16, {0, 0, 8, 0, 0, 0, 4, 0}), 9, "Bitmap size too large.\n"},
        {"a million squared", ihdr(16, {0, 0x0F, 0x42, 0x40, 0, 0x0F, 0x42, 0x40}), 9, "Bitmap size too large.\n"},
    };
}

TEST(PngDecoder, FailuresCarryTheLibraryMessage)
{
    // One decoder serves each case at both depths, so every failure is followed by another use of
    // the same object.
    CPngFileDecoder decoder;
    for (const auto& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        for (int32_t depth : {0, 32}) {
            auto e = CatchError([&] { DecodeBytes(c.data, depth, decoder); });
            ASSERT_TRUE(e.thrown);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.text, c.text);
        }
    }
    // Nothing of a failed decode stays behind for the next.
    const Bytes good = PngSamples().front().bytes;
    // The reused decoder must give the same pixels as one that has never failed.
    EXPECT_EQ(VisiblePixels(*DecodeBytes(good, 32, decoder)), VisiblePixels(*DecodeBytes<CPngFileDecoder>(good, 32)));
}

TEST(PngDecoder, EveryTruncationFailsWithCode2)
{
    // Every prefix of the small samples; for the larger ones every prefix of
    // the first and last kilobyte and a stride of 7 in between, which keeps
    // the sweep quick under the sanitizers.
    CPngFileDecoder decoder;
    for (const auto& s : PngSamples()) {
        SCOPED_TRACE(s.name);
        const size_t n = s.bytes.size();
        // Length n is left out because the whole file decodes. With n = 5000, lengths up to 1024
        // go by ones, then by sevens to 3978, the first beyond 3976, and by ones again to 4999.
        // Samples under 2048 bytes get every prefix.
        for (size_t len = 0; len < n; len += (len < 1024 || len + 1024 > n) ? 1 : 7) {
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + long(len));
            auto e = CatchError([&] { DecodeBytes(cut, 32, decoder); });
            ASSERT_TRUE(e.thrown) << len;
            // This covers the empty input as well as cuts that lose only the last bytes of IEND,
            // after the image data is complete.
            ASSERT_EQ(e.code, 2) << len << " " << e.text;
        }
    }
}

}  // namespace
