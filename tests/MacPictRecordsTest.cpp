// PICT pixel records: sizes from the bounds, alpha flags, palettes, colour
// tables, regions, refusals; and every prefix of the samples failing cleanly.

#include <gtest/gtest.h>

#include "TestUtil.h"
#include "decoders/MacPictDecoder.h"
#include "libdecoders/JpegFileDecoder.h"
#include "tools/samples/PictWriter.h"
#include "tools/samples/Samples.h"

namespace {

using pict::CPictWriter;
using pict::Image;

std::unique_ptr<CTestBitmap> Decode(const std::vector<uint8_t>& bytes, int32_t depth)
{
    CMacPictDecoder decoder(nullptr);
    return DecodeBytes(bytes, depth, decoder);
}

CaughtError Fail(const std::vector<uint8_t>& bytes, int32_t depth = 32)
{
    return CatchError([&] { Decode(bytes, depth); });
}

std::string Line(const std::string& text) { return "Decoder error: " + text + "\n"; }

Image Flat(int32_t width, int32_t height, int32_t pixelSize, uint32_t value = 1, int32_t cmpCount = 3)
{
    Image im;
    im.width = width;
    im.height = height;
    im.pixelSize = pixelSize;
    im.cmpCount = cmpCount;
    im.pixels.assign(size_t(width) * size_t(height), value);
    if (pixelSize <= 8) im.palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    return im;
}

// Where SinglePicture puts the colour table of a version 2 pixel map:
// preamble, size, frame, pad and version (526), extended header (26),
// opcode, rowBytes, bounds and pixel-map header (48).
constexpr size_t kColourTable = 526 + 26 + 48;
constexpr size_t kFirstEntry = kColourTable + 8;

void PutWord(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

std::vector<uint8_t> Bgra(uint32_t rgb) { return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255}; }

TEST(MacPictRecords, SizeComesFromTheRecordBounds)
{
    Image im = Flat(200, 100, 8);
    im.top = 10;
    im.left = 20;
    CPictWriter w(2);  // frame left at zero
    w.CopyBits(0x98, im, true);
    const auto bitmap = Decode(w.Finish(), 8);
    EXPECT_EQ(bitmap->Width(), 200);
    EXPECT_EQ(bitmap->Height(), 100);

    // Bounds that give a negative size are refused like any impossible size.
    Image upside = Flat(4, 0, 8);
    upside.top = 50;
    upside.height = -10;
    for (bool direct : {false, true}) {
        Image neg = upside;
        if (direct) neg.pixelSize = 32;
        const CaughtError e = Fail(pict::SinglePicture(neg, true, direct));
        EXPECT_EQ(e.code, DERR_TOO_LARGE);
        EXPECT_EQ(e.text, "Bitmap size too large.\n");
    }
}

TEST(MacPictRecords, BitmapOrPixMapByRowBytesFlag)
{
    // 0x8020: a pixel map with colour table; 0x0020: a version 1 bitmap.
    const auto pixMap = pict::SinglePicture(Flat(32, 2, 8, 2));
    ASSERT_EQ(pixMap[554], 0x80);
    ASSERT_EQ(pixMap[555], 0x20);
    EXPECT_EQ(PixelAt(*Decode(pixMap, 32), 31, 1), 0xFF708090u);

    const auto bitmap1 = pict::SinglePicture(Flat(256, 2, 1, 1), false);
    ASSERT_EQ(bitmap1[554], 0x00);
    ASSERT_EQ(bitmap1[555], 0x20);
    EXPECT_EQ(PixelAt(*Decode(bitmap1, 32), 255, 1), 0xFF000000u);
}

TEST(MacPictRecords, DepthAndAlphaFlag)
{
    struct Case {
        const char* name;
        Image image;
        bool pixMap, direct;
        int32_t depth, outDepth;
        bool alpha;
    };
    const Case cases[] = {
        {"pixel map, 4 components", Flat(8, 2, 32, 0x80112233, 4), true, false, 32, 32, true},
        {"direct, 4 components", Flat(8, 2, 32, 0x80112233, 4), true, true, 0, 32, true},
        {"direct, 3 components", Flat(8, 2, 32, 0x80112233, 3), true, true, 32, 32, false},
        {"direct, 16 bits", Flat(8, 2, 16, 0x1234), true, true, 0, 32, false},
        {"8 bits at 32", Flat(8, 2, 8), true, false, 32, 32, false},
        {"8 bits chosen", Flat(8, 2, 8), true, false, 0, 8, false},
        {"4 bits chosen", Flat(8, 2, 4), true, false, 0, 8, false},
        {"bitmap chosen", Flat(8, 2, 1), false, false, 0, 8, false},
        {"bitmap at 32", Flat(8, 2, 1), false, false, 32, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = Decode(pict::SinglePicture(c.image, c.pixMap, c.direct), c.depth);
        EXPECT_EQ(bitmap->Depth(), c.outDepth);
        EXPECT_EQ(bitmap->AlphaFlag(), c.alpha);
    }
}

TEST(MacPictRecords, PalettesOfEightBitBitmaps)
{
    // A pixel map's colour table becomes the palette; entries it leaves out
    // are opaque black.
    auto bitmap = Decode(pict::SinglePicture(Flat(8, 1, 2)), 8);
    const uint8_t* pal = bitmap->Palette();
    EXPECT_EQ(std::vector<uint8_t>(pal, pal + 16),
              (std::vector<uint8_t>{0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 255, 0x90, 0x80, 0x70, 255, 0xC0, 0xB0,
                                    0xA0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pal + 16, pal + 24), (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pal + 1020, pal + 1024), (std::vector<uint8_t>{0, 0, 0, 255}));

    // A version 1 bitmap: index 0 white, 1 black.
    Image bits = Flat(8, 1, 1);
    bits.pixels = {0, 1, 0, 1, 1, 1, 0, 0};
    bitmap = Decode(pict::SinglePicture(bits, false), 8);
    pal = bitmap->Palette();
    EXPECT_EQ(std::vector<uint8_t>(pal, pal + 8), (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
    EXPECT_EQ(VisibleRow(*bitmap, 0), (std::vector<uint8_t>{0, 1, 0, 1, 1, 1, 0, 0}));
    bitmap = Decode(pict::SinglePicture(bits, false), 32);
    EXPECT_EQ(PixelAt(*bitmap, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(*bitmap, 1, 0), 0xFF000000u);
}

TEST(MacPictRecords, ColourTableEntries)
{
    // Value words place entries: reversed values reverse the table.
    Image im = Flat(4, 1, 8);
    im.pixels = {0, 1, 2, 3};
    auto bytes = pict::SinglePicture(im);
    for (uint16_t i = 0; i < 4; ++i) PutWord(bytes, kFirstEntry + 8 * i, uint16_t(3 - i));
    EXPECT_EQ(VisibleRow(*Decode(bytes, 32), 0), [] {
        std::vector<uint8_t> v;
        for (uint32_t c : {0xA0B0C0u, 0x708090u, 0x405060u, 0x102030u}) {
            auto p = Bgra(c);
            v.insert(v.end(), p.begin(), p.end());
        }
        return v;
    }());

    // Flag 0x8000: entries in order whatever the value words say.
    auto inOrder = bytes;
    PutWord(inOrder, kColourTable + 4, 0x8000);
    for (uint16_t i = 0; i < 4; ++i) PutWord(inOrder, kFirstEntry + 8 * i, 0x7777);
    EXPECT_EQ(PixelAt(*Decode(inOrder, 32), 0, 0), 0xFF102030u);

    // Components keep their high byte: 0x1234 and 0x12FF both give 0x12.
    auto high = pict::SinglePicture(im);
    PutWord(high, kFirstEntry + 2, 0x1234);
    PutWord(high, kFirstEntry + 4, 0x12FF);
    PutWord(high, kFirstEntry + 6, 0x00FF);
    EXPECT_EQ(PixelAt(*Decode(high, 32), 0, 0), 0xFF121200u);

    struct Bad {
        const char* name;
        uint16_t flags;
        size_t entries;
        size_t entry;
        uint16_t value;
    };
    const Bad bad[] = {
        {"value equal to the count", 0, 4, 2, 4},
        {"value far past the count", 0, 4, 0, 0xFFFF},
        {"value 256 in a table of 300", 0, 300, 5, 256},
        {"table of 300 in order", 0x8000, 300, 0, 0},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        Image big = im;
        big.palette.resize(c.entries, 0x112233);
        big.ctFlags = c.flags;
        auto b = pict::SinglePicture(big);
        if (!c.flags) PutWord(b, kFirstEntry + 8 * c.entry, c.value);
        for (int32_t depth : {8, 32}) {
            const CaughtError e = Fail(b, depth);
            EXPECT_EQ(e.code, DERR_BAD_FORMAT);
            EXPECT_EQ(e.text, Line("pixel value greater than colour table size."));
        }
    }

    // ctSize 0xFFFF declares no entries: every index is unset.
    Image none = im;
    none.palette.clear();
    EXPECT_EQ(PixelAt(*Decode(pict::SinglePicture(none), 32), 2, 0), 0xFF000000u);
}

TEST(MacPictRecords, RegionsOfCopyBits)
{
    for (uint16_t op : {0x91, 0x99})
        for (uint16_t size : {2, 10, 301}) {
            SCOPED_TRACE(testing::Message() << op << " region " << size);
            for (bool pixMap : {false, true}) {
                CPictWriter w(2);
                w.CopyBits(op, Flat(16, 3, pixMap ? 8 : 1, 1), pixMap, size);
                EXPECT_EQ(PixelAt(*Decode(w.Finish(), 32), 15, 2), pixMap ? 0xFF405060u : 0xFF000000u);
            }
        }
    CPictWriter w(2);
    w.CopyBits(0x99, Flat(16, 3, 8, 1), true, 1);
    EXPECT_EQ(Fail(w.Finish()).code, DERR_BAD_FORMAT);
}

TEST(MacPictRecords, OneDecoderForManyPictures)
{
    CMacPictDecoder decoder(nullptr);
    CPictWriter broken(2);
    broken.QuickTime({0xFF, 0xD8, 0xFF});
    EXPECT_TRUE(CatchError([&] { DecodeBytes(broken.Finish(), 0, decoder); }).thrown);
    const auto pixMap = pict::SinglePicture(Flat(8, 2, 8, 3));
    const auto v1 = pict::SinglePicture(Flat(8, 2, 1, 1), false, false, 1);
    EXPECT_EQ(PixelAt(*DecodeBytes(pixMap, 32, decoder), 7, 1), 0xFFA0B0C0u);
    EXPECT_EQ(VisibleRow(*DecodeBytes(v1, 0, decoder), 1), std::vector<uint8_t>(8, 1));
    EXPECT_EQ(DecodeBytes(pict::SinglePicture(Flat(8, 2, 32, 0x01020304), true, true), 0, decoder)->Depth(), 32);
    EXPECT_EQ(VisibleRow(*DecodeBytes(pixMap, 0, decoder), 0), std::vector<uint8_t>(8, 3));
}

// Every prefix of every sample fails with code 2 until the pixel record is
// complete. Exact-size buffers, so ASan sees any read past the end. Large
// samples are cut at every byte of their first 4 KiB and at a stride after.
// Pictures of several records decode from the end of their first record on,
// with what the prefix holds.
TEST(MacPictRecords, EveryPrefixOfTheSamplesFailsCleanly)
{
    CJpegFileDecoder jpeg;
    CMacPictDecoder decoder(&jpeg);
    for (const SampleFile& s : PictSamples()) {
        SCOPED_TRACE(s.name);
        const bool severalRecords =
            s.name.find("bands") != std::string::npos || s.name.find("quicktime") != std::string::npos;
        const size_t full = s.bytes.size();
        const size_t stride = std::max<size_t>(1, (full - std::min<size_t>(full, 4096)) / 1500);
        // The end opcode and its alignment byte are not needed.
        const size_t needed = full - 3;
        for (int32_t depth : {0, 32}) {
            bool decoded = false;
            for (size_t n = 0; n < full; n += n < 4096 ? 1 : stride) {
                const std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(n));
                const CaughtError e = CatchError([&] { DecodeBytes(cut, depth, decoder); });
                if (!severalRecords && n >= needed) continue;
                if (!e.thrown) {
                    ASSERT_TRUE(severalRecords) << n;
                    decoded = true;
                    continue;
                }
                // Once a prefix decodes, every longer one does.
                ASSERT_FALSE(decoded) << n;
                ASSERT_EQ(e.code, DERR_BAD_FORMAT) << n << ": " << e.text;
                ASSERT_EQ(e.text, Line("Unexpected end of data.")) << n;
            }
            EXPECT_TRUE(!severalRecords || decoded);
        }
        EXPECT_FALSE(CatchError([&] { DecodeBytes(s.bytes, 32, decoder); }).thrown);
    }
}

}  // namespace
