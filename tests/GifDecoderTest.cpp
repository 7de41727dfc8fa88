// The GIF decoder: palettes and depths, transparency, interlacing, frames on
// the logical screen, the LZW corner cases, and damaged files.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "bitmap/BitmapBase.h"
#include "decoders/GifFileDecoder.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/GifWriter.h"
#include "tools/samples/Samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// count colours: entry i is (i * 7, 255 - i, i * 3) mod 256.
Bytes Palette(int count)
{
    Bytes rgb;
    for (int i = 0; i < count; ++i) {
        // Entry 57 is (143, 198, 171), as 57 * 7 = 399 and 399 - 256 = 143. Up to 256 entries no
        // two colours are alike, because the green value alone differs for each, so a wrong index
        // always shows as a wrong colour.
        rgb.push_back(uint8_t(i * 7));
        rgb.push_back(uint8_t(255 - i));
        rgb.push_back(uint8_t(i * 3));
    }
    return rgb;
}

Bytes Indices(int32_t w, int32_t h, int count, uint32_t seed)
{
    // The seed fixes the sequence, so a test sees the same pixels in every run. About two pixels
    // in three take a value that changes every five positions; the others are noise.
    std::mt19937 rng(seed);
    Bytes out(size_t(w) * size_t(h));
    // Runs as well as noise, so that long strings enter the table.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(rng() % 3 ? (i / 5) % count : rng() % count);
    return out;
}

GifFrame Frame(int32_t left, int32_t top, int32_t w, int32_t h, Bytes indices)
{
    GifFrame f;
    f.left = left, f.top = top, f.width = w, f.height = h;
    // The indices run row by row from the top and should number width times height.
    f.indices = std::move(indices);
    return f;
}

GifImage Image(int32_t w, int32_t h, int colours, GifFrame frame)
{
    GifImage img;
    img.width = w, img.height = h;
    // The palette is global, so the frame has no table of its own unless a test adds one.
    img.globalPalette = Palette(colours);
    img.frames.push_back(std::move(frame));
    return img;
}

// Code 0 with an empty text stands for a decode that threw nothing.
struct Failure {
    int32_t code = 0;
    std::string text;
};

Failure FailureOf(const Bytes& bytes, int32_t depth = 32)
{
    try {
        // Only the decoder's own exception type is turned into a result; anything else passes
        // through and fails the test.
        DecodeBytes<CGifFileDecoder>(bytes, depth);
    } catch (const CTextException& e) {
        return {e.GetCode(), e.GetText()};
    }
    return {};
}

// The colour of palette entry i as blue, green, red, alpha.
Bytes Bgra(const Bytes& rgb, int i, uint8_t alpha = 255)
{
    // The file stores red, green, blue while the bitmap wants blue first, so the three bytes are
    // taken in reverse.
    return {rgb[3 * size_t(i) + 2], rgb[3 * size_t(i) + 1], rgb[3 * size_t(i)], alpha};
}

TEST(GifDecoder, IndicesAndColoursAtEachDepth)
{
    const Bytes indices = Indices(37, 23, 200, 1);
    const GifImage img = Image(37, 23, 200, Frame(0, 0, 37, 23, indices));
    for (bool gif89 : {false, true}) {
        GifImage version = img;
        version.gif89 = gif89;
        const Bytes file = EncodeGif(version);
        for (int32_t depth : {0, 8}) {
            auto b = DecodeBytes<CGifFileDecoder>(file, depth);
            // Depth 0 and depth 8 give the same result, as a palette image stays at 8 bits when
            // the choice is left open.
            ASSERT_EQ(b->Depth(), 8);
            EXPECT_FALSE(b->AlphaFlag());
            EXPECT_EQ(VisiblePixels(*b), indices);
            // The table holds 256 entries (200 rounded up); those past the
            // file's colours are black.
            const Bytes rgb = version.globalPalette;
            // First, middle and last of the 200 colours; the 4-byte step is the size of a palette
            // entry in the bitmap.
            for (int i : {0, 57, 199}) EXPECT_EQ(Bytes(b->Palette() + 4 * i, b->Palette() + 4 * i + 4), Bgra(rgb, i));
            EXPECT_EQ(Bytes(b->Palette() + 4 * 200, b->Palette() + 4 * 201), (Bytes{0, 0, 0, 255}));
        }
        auto b = DecodeBytes<CGifFileDecoder>(file, 32);
        ASSERT_EQ(b->Depth(), 32);
        EXPECT_FALSE(b->AlphaFlag());
        for (int32_t y : {0, 11, 22})
            for (int32_t x : {0, 19, 36}) {
                const uint8_t* p = b->RowTable()[y] + 4 * x;
                EXPECT_EQ(Bytes(p, p + 4), Bgra(img.globalPalette, indices[size_t(y) * 37 + size_t(x)]));
            }
    }
}

TEST(GifDecoder, LocalTableAndTransparentIndex)
{
    GifFrame f = Frame(0, 0, 16, 8, Indices(16, 8, 4, 2));
    f.localPalette = Palette(4);
    f.transparent = 2;
    GifImage img;
    img.width = 16, img.height = 8;
    img.globalPalette = {9, 9, 9, 8, 8, 8};  // not the frame's
    img.frames.push_back(f);
    const Bytes file = EncodeGif(img);

    auto indexed = DecodeBytes<CGifFileDecoder>(file, 0);
    EXPECT_EQ(VisiblePixels(*indexed), f.indices);
    // Entry 1 starts at byte 4. Its colour comes from the frame's own table, which has to win over
    // the global one.
    EXPECT_EQ(Bytes(indexed->Palette() + 4, indexed->Palette() + 8), Bgra(f.localPalette, 1));
    // At 8 bits the transparent entry keeps its colour and 255.
    EXPECT_EQ(Bytes(indexed->Palette() + 8, indexed->Palette() + 12), Bgra(f.localPalette, 2));

    auto b = DecodeBytes<CGifFileDecoder>(file, 32);
    EXPECT_TRUE(b->AlphaFlag());
    for (size_t i = 0; i < f.indices.size(); ++i) {
        const uint8_t* p = b->RowTable()[i / 16] + 4 * (i % 16);
        const int index = f.indices[i];
        // At 32 bits a transparent pixel keeps its colour and loses only its alpha, so index 2
        // gives alpha 0 and the others 255.
        ASSERT_EQ(Bytes(p, p + 4), Bgra(f.localPalette, index, index == 2 ? 0 : 255)) << i;
    }
}

TEST(GifDecoder, InterlacedGivesItsPlainTwin)
{
    // Interlaced rows arrive in four passes: every 8th from row 0, every 8th from row 4, every 4th
    // from row 2, then the odd rows. Small heights leave passes empty: at height 2 only the first
    // and last hold a row, and row 4 of the second pass first exists at height 5. An empty pass
    // must not use up any data.
    for (int32_t h : {1, 2, 3, 4, 5, 7, 8, 9, 12, 17, 33}) {
        const GifImage plain = Image(13, h, 16, Frame(0, 0, 13, h, Indices(13, h, 16, uint32_t(h))));
        GifImage interlaced = plain;
        interlaced.frames[0].interlaced = true;
        for (int32_t depth : {0, 32}) {
            auto a = DecodeBytes<CGifFileDecoder>(EncodeGif(plain), depth);
            auto b = DecodeBytes<CGifFileDecoder>(EncodeGif(interlaced), depth);
            EXPECT_EQ(VisiblePixels(*b), VisiblePixels(*a)) << "height " << h << " depth " << depth;
        }
    }
}

TEST(GifDecoder, FirstFrameOnTheLogicalScreen)
{
    // The 6 x 4 frame at (5, 3) covers columns 5 to 10 and rows 3 to 6 of the 20 x 10 screen, so
    // there is uncovered screen on all four sides.
    GifImage img = Image(20, 10, 8, Frame(5, 3, 6, 4, Indices(6, 4, 8, 3)));
    img.background = 7;
    GifFrame later = Frame(0, 0, 20, 10, Bytes(200, 1));
    img.frames.push_back(later);  // never shown
    const Bytes file = EncodeGif(img);

    // Uncovered screen: the background index at 8 bits, transparent at 32.
    auto indexed = DecodeBytes<CGifFileDecoder>(file, 0);
    ASSERT_EQ(indexed->Width(), 20);
    ASSERT_EQ(indexed->Height(), 10);
    auto b = DecodeBytes<CGifFileDecoder>(file, 32);
    EXPECT_TRUE(b->AlphaFlag());
    const GifFrame& f = img.frames[0];
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 11 && y >= 3 && y < 7;
            // Coordinates are made relative to the frame before its indices are looked up. Outside
            // it the expected index is the background, 7.
            const int index = inside ? f.indices[size_t(y - 3) * 6 + size_t(x - 5)] : 7;
            ASSERT_EQ(indexed->RowTable()[y][x], index) << x << "," << y;
            const uint8_t* p = b->RowTable()[y] + 4 * x;
            // Uncovered pixels are four zero bytes at 32 bits, not the background colour with
            // alpha 0.
            ASSERT_EQ(Bytes(p, p + 4), inside ? Bgra(img.globalPalette, index) : Bytes(4, 0)) << x << "," << y;
        }

    // With a transparent index, that index fills the screen at 8 bits.
    img.frames[0].transparent = 4;
    // Pixel (0, 0) lies outside the frame. It now holds the transparent index 4, which takes
    // precedence over the background index 7.
    EXPECT_EQ(DecodeBytes<CGifFileDecoder>(EncodeGif(img), 0)->RowTable()[0][0], 4);

    // A frame reaching past the screen enlarges it.
    GifImage over = Image(4, 4, 2, Frame(2, 1, 5, 6, Bytes(30, 1)));
    auto big = DecodeBytes<CGifFileDecoder>(EncodeGif(over), 0);
    // The frame starts at column 2 and is 5 wide, so it ends at 7; downwards it is 1 + 6 = 7. Both
    // exceed the 4 x 4 screen.
    EXPECT_EQ(big->Width(), 7);
    EXPECT_EQ(big->Height(), 7);
    EXPECT_EQ(big->RowTable()[6][6], 1);
}

TEST(GifDecoder, LzwTableLimits)
{
    // A 256-colour frame fills the 4,096-entry table many times: cleared by
    // the encoder, or kept full with 12-bit codes until the end.
    const Bytes indices = Indices(300, 200, 256, 4);
    const GifImage img = Image(300, 200, 256, Frame(0, 0, 300, 200, indices));
    const Bytes cleared = EncodeGif(img);
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CGifFileDecoder>(cleared, 0)), indices);

    // Keeps everything in front of the image data: signature (6), screen descriptor (7), 256
    // colours of 3 bytes (768) and image descriptor (10). The code size, the new data and the
    // trailer are then appended by hand.
    Bytes kept(cleared.begin(), cleared.begin() + 6 + 7 + 768 + 10);
    kept.push_back(8);
    // The flag makes this stream differ from the one EncodeGif produced: the full table is not
    // cleared. The decoder must then stop adding entries and stay at 12-bit codes, not wrap around
    // or widen to 13.
    const Bytes data = GifLzw(indices, 8, false);
    kept.insert(kept.end(), data.begin(), data.end());
    kept.push_back(0x3B);
    // Makes sure that two different streams are tested; otherwise the second decode would repeat
    // the first.
    EXPECT_NE(kept, cleared);
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CGifFileDecoder>(kept, 0)), indices);

    // Runs of one index: every second code is the one being defined.
    for (int count : {2, 4, 256}) {
        // In such a run a code can arrive before its entry is complete, and the decoder has to
        // build it from the previous string plus that string's own first index. The highest index
        // of each palette size is used.
        const Bytes run(5000, uint8_t(count - 1));
        const GifImage r = Image(100, 50, count, Frame(0, 0, 100, 50, run));
        EXPECT_EQ(VisiblePixels(*DecodeBytes<CGifFileDecoder>(EncodeGif(r), 0)), run) << count;
    }
}

// Builds a file around hand-made LZW data: a 4 x 1 screen of 4 colours.
Bytes WithData(int minCodeSize, const Bytes& subBlocks)
{
    // The flag byte 0x81 announces a global table of 2 to the power 1 + 1 = 4 colours, which
    // matches the palette added below.
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x81, 0, 0};
    const Bytes rgb = Palette(4);
    file.insert(file.end(), rgb.begin(), rgb.end());
    for (uint8_t b : {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0}) file.push_back(b);
    file.push_back(uint8_t(minCodeSize));
    // The blocks are copied as given, so the caller supplies each length byte and the closing zero
    // block.
    file.insert(file.end(), subBlocks.begin(), subBlocks.end());
    file.push_back(0x3B);
    return file;
}

TEST(GifDecoder, DamagedFilesFailWithTheirReason)
{
    const Bytes good = EncodeGif(Image(8, 8, 4, Frame(0, 0, 8, 8, Indices(8, 8, 4, 5))));
    struct Case {
        const char* name;
        Bytes file;
        int32_t code;
        const char* text;
    };
    // Signature, screen descriptor and the 4 colours of 3 bytes make 25 bytes; the image block
    // that would follow is replaced by the trailer.
    Bytes noImage(good.begin(), good.begin() + 6 + 7 + 12);
    noImage.push_back(0x3B);
    Bytes badBlock = noImage;
    // The trailer gives way to a byte that introduces no known block.
    badBlock.back() = 0x99;
    const Case cases[] = {
        {"signature", Bytes{'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0}, DERR_BAD_FORMAT, "Decoder error: Not a GIF file.\n"},
        {"cut in the screen descriptor", Bytes(good.begin(), good.begin() + 9), DERR_BAD_FORMAT,
         "Decoder error: The GIF file ends inside the screen descriptor.\n"},
        {"cut in the colour table", Bytes(good.begin(), good.begin() + 20), DERR_BAD_FORMAT,
         "Decoder error: The GIF file ends inside the global colour table.\n"},
        {"trailer before any image", noImage, DERR_BAD_FORMAT, "Decoder error: The GIF file holds no image.\n"},
        {"unknown block", badBlock, DERR_BAD_FORMAT, "Decoder error: Unknown GIF block 0x99.\n"},
        // Code size 2: 3-bit codes, clear 4, end 5; 6 right after the clear
        // is no code yet defined. Bits from the lowest: 100 then 011.
        {"table code after a clear", WithData(2, {1, 0x34, 0}), DERR_BAD_FORMAT,
         "Decoder error: The GIF image data is corrupt.\n"},
        {"code size 0", WithData(0, {1, 0, 0}), DERR_BAD_FORMAT, "Decoder error: GIF code size 0 is out of range.\n"},
        {"code size 9", WithData(9, {1, 0, 0}), DERR_BAD_FORMAT, "Decoder error: GIF code size 9 is out of range.\n"},
    };
    for (const Case& c : cases) {
        const Failure f = FailureOf(c.file);
        EXPECT_EQ(f.code, c.code) << c.name;
        EXPECT_EQ(f.text, c.text) << c.name;
    }

    // A huge screen is refused by the size limit before any row is made.
    Bytes huge = good;
    // Bytes 6 to 9 are the screen's width and height, so this claims 65,535 x 65,535 pixels in a
    // file that is otherwise intact.
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
    EXPECT_EQ(FailureOf(huge).code, DERR_TOO_LARGE);
}

TEST(GifDecoder, TruncatedImageDataKeepsWhatArrived)
{
    const Bytes indices = Indices(40, 30, 16, 6);
    const Bytes file = EncodeGif(Image(40, 30, 16, Frame(0, 0, 40, 30, indices)));
    // Signature, screen descriptor, 16 colours of 3 bytes, image descriptor and code size take 72
    // bytes, so the first length byte of the data stands at offset 72.
    const size_t dataStart = 6 + 7 + 48 + 10 + 1;
    // Every cut inside the image data decodes; the pixels that arrived are
    // the file's, the rest transparent, and earlier cuts fail cleanly.
    for (size_t n = 0; n < file.size(); ++n) {
        const Bytes cut(file.begin(), file.begin() + n);
        std::unique_ptr<CTestBitmap> b;
        try {
            b = DecodeBytes<CGifFileDecoder>(cut, 32);
        } catch (const CTextException& e) {
            // With n bytes kept, a failure is accepted up to n = 72 and success from n = 72 on; at
            // exactly 72, where the code size is there but no data, either will do.
            ASSERT_LE(n, dataStart) << n;
            ASSERT_EQ(e.GetCode(), DERR_BAD_FORMAT) << n;
            continue;
        }
        ASSERT_GE(n, dataStart) << n;
        bool missing = false;
        for (size_t i = 0; i < indices.size(); ++i) {
            const uint8_t* p = b->RowTable()[i / 40] + 4 * (i % 40);
            const Bytes want = Bgra(Palette(16), indices[i]);
            // The file sets no transparent index, so alpha 0 can only mean a pixel that never
            // arrived.
            if (p[3] == 0) {
                missing = true;
                ASSERT_EQ(Bytes(p, p + 4), Bytes(4, 0)) << n << " " << i;
            } else {
                // The frame is not interlaced and its pixels arrive in reading order, so after the
                // first missing one no decoded pixel may follow.
                ASSERT_FALSE(missing) << "a decoded pixel after a missing one, cut " << n;
                ASSERT_EQ(Bytes(p, p + 4), want) << n << " " << i;
            }
        }
    }
}

TEST(GifDecoder, FoundByContentUnderAnyName)
{
    for (const SampleFile& s : GifSamples()) {
        CAutoDetectDecoder detect;
        // The detector gets bytes and no file name, so content is all it can go by. A fresh one
        // for each sample keeps LastFormat() from answering for the sample before.
        auto a = DecodeBytes(s.bytes, 32, detect);
        EXPECT_EQ(detect.LastFormat(), FORMAT_GIF) << s.name;
        // Dispatch must not change the picture, so the result is compared with that of the GIF
        // decoder called directly.
        EXPECT_EQ(VisiblePixels(*a), VisiblePixels(*DecodeBytes<CGifFileDecoder>(s.bytes, 32))) << s.name;
    }
}

}  // namespace
