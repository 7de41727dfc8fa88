#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "libdecoders/TiffFileDecoder.h"
#include "libdecoders/TiffMemory.h"
#include "tools/samples/Samples.h"
#include "tools/samples/TiffEncode.h"

namespace {

// ---- fixtures ------------------------------------------------------------

// A little-endian TIFF written by hand: header, the pixel bytes at offset 8,
// then one directory with the given entries (tag order is the caller's).
struct IfdEntry {
    uint16_t tag, type;  // type 3 SHORT, 4 LONG
    // The value goes into the file as it stands. Data that does not fit the four-byte field needs
    // a file offset here instead: {273, 4, 2, 16} means two LONGs stored at offset 16.
    uint32_t count, value;
};

// Nothing is checked or reordered, so a caller can produce a malformed directory on purpose. Pixel
// data starts right after the eight-byte header, which is why callers can use 8 as a fixed strip
// offset.
std::vector<uint8_t> HandTiff(const std::vector<IfdEntry>& entries, const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    // TIFF wants the directory on an even offset, so an odd pixel count is rounded up. Five pixel
    // bytes give 8 + 5 + 1 = 14, and the single zero byte pushed after the pixels fills the gap;
    // both places must use the same parity test.
    const uint32_t ifd = uint32_t(8 + pixels.size() + (pixels.size() & 1));
    le32(ifd);
    out.insert(out.end(), pixels.begin(), pixels.end());
    if (pixels.size() & 1) out.push_back(0);
    le16(uint16_t(entries.size()));
    for (const IfdEntry& e : entries) {
        le16(e.tag), le16(e.type), le32(e.count);
        if (e.type == 3 && e.count == 1)
            le16(uint16_t(e.value)), le16(0);  // a SHORT sits left-justified in the field
        else
            le32(e.value);
    }
    le32(0);  // no further directory
    return out;
}

// A width x height grey image of bps-bit samples, uncompressed, one strip at
// offset 8; extra entries are merged in tag order.
std::vector<uint8_t> HandGrey(uint32_t width, uint32_t height, uint16_t bps, const std::vector<uint8_t>& pixels,
                              std::vector<IfdEntry> extra = {}, uint16_t photometric = 1)
{
    std::vector<IfdEntry> e = {
        {256, 4, 1, width},  {257, 4, 1, height},    {258, 3, 1, bps},
        {259, 3, 1, 1},      {262, 3, 1, photometric}, {273, 4, 1, 8},
        {277, 3, 1, 1},      {278, 4, 1, height},    {279, 4, 1, uint32_t(pixels.size())},
    };
    // An extra entry replaces the standard one with the same tag, so a test can override a single
    // field, such as a strip offset, without producing a duplicate tag. A tag not yet present is
    // added, which raises the directory above its nine standard entries.
    for (const IfdEntry& x : extra) {
        auto same = std::find_if(e.begin(), e.end(), [&](const IfdEntry& y) { return y.tag == x.tag; });
        if (same != e.end())
            *same = x;
        else
            e.push_back(x);
    }
    // TIFF requires ascending tags, and the extras were appended at the end.
    std::sort(e.begin(), e.end(), [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    return HandTiff(e, pixels);
}

// What the decoder must produce from interleaved 8-bit RGB rows (top first):
// blue, green, red, 255.
std::vector<uint8_t> ExpectedBgra(const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> out;
    // The bound i + 2 < size drops an incomplete last triple instead of reading past the end.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i + 2], rgb[i + 1], rgb[i], 255});
    return out;
}

TiffImage RgbImage(uint32_t w, uint32_t h, uint16_t compression)
{
    TiffImage p;
    p.width = w, p.height = h, p.compression = compression;
    p.rows = SceneRgb(w, h);
    return p;
}

// ---- main paths ----------------------------------------------------------

struct LosslessCase {
    const char* name;
    TiffImage image;
    bool bigEndian;
    bool bigTiff = false;
};

std::vector<LosslessCase> LosslessCases()
{
    // Odd sizes, so that strips, tiles and rows never come out even.
    std::vector<LosslessCase> cases;
    cases.push_back({"uncompressed", RgbImage(37, 23, COMPRESSION_NONE), false});
    cases.push_back({"uncompressed, big-endian", RgbImage(37, 23, COMPRESSION_NONE), true});
    TiffImage lzw = RgbImage(37, 23, COMPRESSION_LZW);
    lzw.predictor = 2;
    cases.push_back({"LZW with predictor", lzw, false});
    cases.push_back({"PackBits", RgbImage(37, 23, COMPRESSION_PACKBITS), false});
    cases.push_back({"Deflate", RgbImage(37, 23, COMPRESSION_ADOBE_DEFLATE), false});
    TiffImage planar = RgbImage(37, 23, COMPRESSION_LZW);
    planar.planar = PLANARCONFIG_SEPARATE;
    cases.push_back({"planar separate", planar, false});
    TiffImage tiled = RgbImage(37, 23, COMPRESSION_ADOBE_DEFLATE);
    tiled.tileWidth = 16, tiled.tileHeight = 16;
    cases.push_back({"tiled, partial edge tiles", tiled, false});
    TiffImage strips = RgbImage(37, 23, COMPRESSION_NONE);
    strips.rowsPerStrip = 5;
    cases.push_back({"several strips, short last strip", strips, false});
    // Tiles of 768 bytes: libtiff 4.5 refuses them when it reads them into
    // a buffer of its own, rounded up to 1 KiB, and reads them in place.
    TiffImage rawTiles = RgbImage(37, 23, COMPRESSION_NONE);
    rawTiles.tileWidth = 16, rawTiles.tileHeight = 16;
    cases.push_back({"uncompressed tiles", rawTiles, false});
    cases.push_back({"uncompressed tiles, big-endian", rawTiles, true});
    cases.push_back({"BigTIFF", RgbImage(37, 23, COMPRESSION_NONE), false, true});
    cases.push_back({"BigTIFF, big-endian", RgbImage(37, 23, COMPRESSION_LZW), true, true});
    cases.push_back({"BigTIFF, tiled", tiled, false, true});
    return cases;
}

TEST(TiffDecoder, LosslessRgbGivesTheFileRowsTopFirst)
{
    for (const LosslessCase& c : LosslessCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = EncodeTiff(c.image, c.bigEndian, c.bigTiff);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(file[2] | file[3], c.bigTiff ? 43 : 42);
        auto bmp = DecodeBytes<CTiffFileDecoder>(file, 32);
        EXPECT_EQ(bmp->Width(), 37);
        EXPECT_EQ(bmp->Height(), 23);
        EXPECT_EQ(bmp->Depth(), 32);
        EXPECT_FALSE(bmp->AlphaFlag());
        EXPECT_EQ(VisiblePixels(*bmp), ExpectedBgra(c.image.rows));
    }
}

TEST(TiffDecoder, BottomLeftOrientationStillPutsTheTopRowFirst)
{
    TiffImage p = RgbImage(31, 17, COMPRESSION_LZW);
    const std::vector<uint8_t> topFirst = p.rows;
    p.orientation = ORIENTATION_BOTLEFT;
    // The rows are stored bottom row first, matching the orientation tag, so the picture is the
    // same as topFirst and the decoder has to undo the flip.
    p.rows = FlipRows(topFirst, p.ScanlineBytes());
    auto bmp = DecodeBytes<CTiffFileDecoder>(EncodeTiff(p), 32);
    EXPECT_EQ(VisiblePixels(*bmp), ExpectedBgra(topFirst));
}

TEST(TiffDecoder, MultiPageGivesTheFirstPage)
{
    const TiffImage first = RgbImage(20, 10, COMPRESSION_NONE);
    // The second page differs in size and compression, so a decoder that took the wrong page or
    // mixed the two would fail on the dimensions already.
    TiffImage second = RgbImage(50, 40, COMPRESSION_LZW);
    auto bmp = DecodeBytes<CTiffFileDecoder>(EncodeTiff({first, second}), 32);
    EXPECT_EQ(bmp->Width(), 20);
    EXPECT_EQ(bmp->Height(), 10);
    EXPECT_EQ(VisiblePixels(*bmp), ExpectedBgra(first.rows));
}

// Each page by its number, in both forms, through the TIFF decoder and the
// auto-detecting one, plain and size-bounded; the count is known after each
// decode, also after a refused number.
TEST(TiffDecoder, SetPageChoosesTheDirectory)
{
    const std::vector<TiffImage> pages = {RgbImage(20, 10, COMPRESSION_NONE), RgbImage(50, 40, COMPRESSION_LZW),
                                          RgbImage(7, 33, COMPRESSION_PACKBITS)};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "BigTIFF" : "TIFF");
        const std::vector<uint8_t> file = EncodeTiff(pages, big, big);
        for (int32_t page = 0; page < 3; ++page) {
            SCOPED_TRACE(page);
            CAutoDetectDecoder detect;
            detect.SetPage(page);
            auto bmp = DecodeBytes(file, 32, detect);
            ASSERT_EQ(bmp->Width(), int32_t(pages[page].width));
            ASSERT_EQ(bmp->Height(), int32_t(pages[page].height));
            EXPECT_EQ(VisiblePixels(*bmp), ExpectedBgra(pages[page].rows));
            EXPECT_EQ(detect.PageCount(), 3);

            CTiffFileDecoder tiff;
            tiff.SetPage(page);
            EXPECT_EQ(VisiblePixels(*DecodeBytes(file, 32, tiff)), ExpectedBgra(pages[page].rows));
            EXPECT_EQ(tiff.PageCount(), 3);
        }
        CAutoDetectDecoder bounded;
        bounded.SetPage(1);
        bounded.SetMaxSize(25, 25);
        auto small = DecodeBytes(file, 32, bounded);
        EXPECT_EQ(small->Width(), 25);
        EXPECT_EQ(small->Height(), 20);

        for (int32_t beyond : {3, 1000, -1}) {
            CAutoDetectDecoder detect;
            detect.SetPage(beyond);
            const auto err = CatchError([&] { DecodeBytes(file, 32, detect); });
            EXPECT_EQ(err.code, DERR_UNSUPPORTED);
            EXPECT_EQ(err.text, "Decoder error: No page " + std::to_string(beyond) + ": the file has 3 pages (0 to 2).\n");
            EXPECT_EQ(detect.PageCount(), 3);
        }
    }
}

// The count follows the chain as far as it holds: a directory that links to
// itself is one page, not a hang; a last directory cut off is not counted,
// and the pages before it decode as they do in the whole file, with no
// message of the count's in their errors.
TEST(TiffDecoder, PageCountEndsWhereTheChainBreaks)
{
    std::vector<uint8_t> loop = HandGrey(4, 2, 8, std::vector<uint8_t>(8, 77));
    for (int i = 0; i < 4; ++i) loop[loop.size() - 4 + i] = loop[4 + i];  // the link to the directory itself
    CTiffFileDecoder decoder;
    auto bmp = DecodeBytes(loop, 32, decoder);
    EXPECT_EQ(bmp->Width(), 4);
    EXPECT_EQ(decoder.PageCount(), 1);
    decoder.SetPage(1);
    const auto err = CatchError([&] { DecodeBytes(loop, 32, decoder); });
    EXPECT_EQ(err.code, DERR_UNSUPPORTED);
    EXPECT_EQ(err.text, "Decoder error: No page 1: the file has one page only.\n");

    // libtiff writes each directory after its page's data: the last bytes
    // are the third directory's.
    const std::vector<TiffImage> pages = {RgbImage(20, 10, COMPRESSION_NONE), RgbImage(30, 12, COMPRESSION_LZW),
                                          RgbImage(7, 5, COMPRESSION_NONE)};
    std::vector<uint8_t> cut = EncodeTiff(pages);
    auto le32 = [&](size_t at) { return uint32_t(cut[at] | cut[at + 1] << 8 | cut[at + 2] << 16 | cut[at + 3] << 24); };
    size_t dir = le32(4);
    for (int page = 0; page < 2; ++page) dir = le32(dir + 2 + 12 * size_t(cut[dir] | cut[dir + 1] << 8));
    ASSERT_LT(dir, cut.size());
    cut.resize(dir + 1);  // the third directory's count, cut in half
    for (int32_t page = 0; page < 2; ++page) {
        CTiffFileDecoder d;
        d.SetPage(page);
        EXPECT_EQ(VisiblePixels(*DecodeBytes(cut, 32, d)), ExpectedBgra(pages[page].rows));
        EXPECT_EQ(d.PageCount(), 2);
    }
}

// Grey, palette and bilevel images come out at 32 bits too, also when the
// caller leaves the depth open.
TEST(TiffDecoder, GreyPaletteAndBilevelBecome32Bit)
{
    const uint32_t w = 19, h = 7;
    std::vector<uint8_t> levels(w * h);
    // 37 is odd, so the products stay distinct modulo 256 for all 133 pixels, and a misplaced
    // pixel shows up as a wrong value.
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t(i * 37);

    TiffImage grey;
    grey.width = w, grey.height = h, grey.samplesPerPixel = 1, grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.compression = COMPRESSION_ADOBE_DEFLATE, grey.rows = levels;

    TiffImage palette = grey;
    palette.photometric = PHOTOMETRIC_PALETTE, palette.compression = COMPRESSION_LZW;
    // A TIFF colour map holds all reds, then all greens, then all blues, as 16-bit values.
    // Multiplying by 257 repeats the byte in both halves (0xFF becomes 0xFFFF), so the reduction
    // to 8 bits gives back the original byte.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) palette.colormap.push_back(uint16_t(((i * (c + 3)) & 0xFF) * 257));

    TiffImage fax;
    fax.width = w, fax.height = h, fax.samplesPerPixel = 1, fax.bitsPerSample = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE, fax.compression = COMPRESSION_CCITTFAX4, fax.rows = SceneBilevel(w, h);

    auto greyPixel = [&](uint32_t x, uint32_t y) {
        const uint32_t v = levels[y * w + x];
        return 0xFF000000u | v << 16 | v << 8 | v;
    };
    // Repeats the colour map formula: index 100 gives red 300 & 0xFF = 44, green 400 & 0xFF = 144
    // and blue 500 & 0xFF = 244.
    auto palettePixel = [&](uint32_t x, uint32_t y) {
        const uint32_t i = levels[y * w + x];
        const uint32_t r = (i * 3) & 0xFF, g = (i * 4) & 0xFF, b = (i * 5) & 0xFF;
        return 0xFF000000u | r << 16 | g << 8 | b;
    };
    auto faxPixel = [&](uint32_t x, uint32_t y) {
        // Bits run from the high end of each byte: x = 10 is in byte 1, shifted right by 7 - 2 =
        // 5. With PHOTOMETRIC_MINISWHITE a set bit is black.
        const bool black = (fax.rows[y * fax.ScanlineBytes() + x / 8] >> (7 - x % 8)) & 1;
        return black ? 0xFF000000u : 0xFFFFFFFFu;
    };
    struct Case {
        const char* name;
        // Only a reference is kept, so the images must outlive the table.
        const TiffImage& image;
        std::function<uint32_t(uint32_t, uint32_t)> pixel;
    } cases[] = {{"grey", grey, greyPixel}, {"palette", palette, palettePixel}, {"CCITT Group 4", fax, faxPixel}};
    for (const Case& c : cases)
        for (int32_t depth : {0, 32}) {
            SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(depth));
            auto bmp = DecodeBytes<CTiffFileDecoder>(EncodeTiff(c.image), depth);
            ASSERT_EQ(bmp->Depth(), 32);
            ASSERT_EQ(bmp->Width(), int32_t(w));
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(PixelAt(*bmp, int32_t(x), int32_t(y)), c.pixel(x, y)) << x << "," << y;
        }
}

TEST(TiffDecoder, ExtraAlphaSampleSetsTheFlag)
{
    TiffImage p;
    p.width = 21, p.height = 18, p.samplesPerPixel = 4;
    p.rows = SceneRgb(21, 18, 4);
    struct Case {
        int extra;
        uint32_t tile;  // 0: stripped
    } cases[] = {{EXTRASAMPLE_ASSOCALPHA, 0}, {EXTRASAMPLE_UNASSALPHA, 0}, {EXTRASAMPLE_ASSOCALPHA, 16}, {EXTRASAMPLE_UNASSALPHA, 16}};
    for (const Case& c : cases) {
        const int extra = c.extra;
        SCOPED_TRACE(testing::Message() << "extra sample " << extra << ", tile " << c.tile);
        p.extraSample = extra;
        p.tileWidth = p.tileHeight = c.tile;
        auto bmp = DecodeBytes<CTiffFileDecoder>(EncodeTiff(p), 32);
        EXPECT_TRUE(bmp->AlphaFlag());
        for (size_t i = 0; i < 21 * 18; ++i) {
            const uint8_t* s = &p.rows[4 * i];
            const uint8_t* d = bmp->RowTable()[i / 21] + 4 * (i % 21);
            ASSERT_EQ(d[3], s[3]);
            for (int k = 0; k < 3; ++k) {
                // Straight colour: unassociated alpha as stored, associated
                // alpha divided out of the stored colours.
                uint32_t want = s[2 - k];
                if (extra == EXTRASAMPLE_ASSOCALPHA) want = s[3] ? std::min<uint32_t>(255, (want * 255 + s[3] / 2) / s[3]) : 0;
                ASSERT_EQ(d[k], want) << i;
            }
        }
    }
}

TEST(TiffDecoder, JpegDecodesCloseToTheSource)
{
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "stripped");
        TiffImage p = RgbImage(64, 48, COMPRESSION_JPEG);
        p.jpegQuality = 95;
        if (tiled) p.tileWidth = 32, p.tileHeight = 16;
        auto bmp = DecodeBytes<CTiffFileDecoder>(EncodeTiff(p), 32);
        // The size is asserted first because the error loop indexes got by the length of want.
        ASSERT_EQ(bmp->Width(), 64);
        ASSERT_EQ(bmp->Height(), 48);
        const std::vector<uint8_t> want = ExpectedBgra(p.rows), got = VisiblePixels(*bmp);
        double error = 0;
        for (size_t i = 0; i < want.size(); ++i) error += std::abs(int(want[i]) - int(got[i]));
        // The mean runs over all four bytes of a pixel, and a correct alpha byte adds no error. A
        // mean of 3 therefore allows an average of 4 per colour sample. The loop below checks
        // alpha exactly, so a wrong alpha cannot hide in the mean.
        EXPECT_LT(error / double(want.size()), 3.0);
        for (size_t i = 3; i < got.size(); i += 4) ASSERT_EQ(got[i], 255);
    }
}

// Bitmaps whose memory is not the raster's layout get a separate raster and
// a copy; the result must not differ.
class CTopDownTableBitmap : public CTestBitmap {
protected:
    void BuildRowTable() override
    {
        CTestBitmap::BuildRowTable();
        // The base class has to fill the table first. Reversing the pointers leaves the memory
        // alone but makes entry 0 address what was the last row, so row order and memory order no
        // longer match what the direct path relies on.
        std::reverse(m_rowTable, m_rowTable + m_height);
    }
};

TEST(TiffDecoder, BitmapOfAnotherLayoutGetsTheSamePixels)
{
    for (const auto& s : TiffSamples()) {
        SCOPED_TRACE(s.name);
        auto usual = DecodeBytes<CTiffFileDecoder>(s.bytes, 32);
        // The source and decoder are set up by hand here because the bitmap passed in has to be of
        // the special class.
        CByteSource source;
        source.Open("memory", s.bytes.data(), int32_t(s.bytes.size()));
        CTopDownTableBitmap other;
        CTiffFileDecoder decoder;
        decoder.DecodeSource(&source, &other, 32);
        EXPECT_EQ(VisiblePixels(other), VisiblePixels(*usual));
    }
}

TEST(TiffDecoder, AutoDetectRoutesBothByteOrdersOfBothForms)
{
    for (bool big : {false, true})
        for (bool be : {false, true}) {
            SCOPED_TRACE(testing::Message() << "BigTIFF " << big << ", big-endian " << be);
            const TiffImage p = RgbImage(9, 4, COMPRESSION_NONE);
            CAutoDetectDecoder decoder;
            auto bmp = DecodeBytes(EncodeTiff(p, be, big), 32, decoder);
            EXPECT_EQ(decoder.LastFormat(), FORMAT_TIFF);
            EXPECT_EQ(VisiblePixels(*bmp), ExpectedBgra(p.rows));
        }
}

// ---- failures ------------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// count SHORT entries of private tags no library knows.
std::vector<IfdEntry> UnknownTags(uint16_t count)
{
    std::vector<IfdEntry> tags;
    // The tags run upwards from 50000, clear of the nine standard ones, so HandGrey appends each
    // of them and the directory ends up with count + 9 entries.
    for (uint16_t i = 0; i < count; ++i) tags.push_back({uint16_t(50000 + i), 3, 1, i});
    return tags;
}

struct FailureCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t code;
    const char* text;
};

std::vector<FailureCase> FailureCases()
{
    std::vector<FailureCase> cases;
    cases.push_back({"bad version number", Bytes({'I', 'I', 44, 0, 8, 0, 0, 0}), 1,
                     "Decoder error: Not a TIFF file, bad version number 44 (0x2c)\n"});
    cases.push_back({"header cut short", Bytes({'M', 'M', 0, 42, 0}), 1, "Decoder error: Cannot read TIFF header\n"});
    cases.push_back({"directory beyond the data", Bytes({'I', 'I', 42, 0, 0, 1, 0, 0}), 1,
                     "Decoder error: Failed to read directory at offset 256\n"});
    // libtiff 4.5 refuses a first directory at offset 0 without a word.
    cases.push_back({"first directory offset 0", Bytes({'I', 'I', 42, 0, 0, 0, 0, 0}), 1,
                     "Decoder error: The TIFF library gave no reason.\n"});
    cases.push_back({"64-bit integer samples", HandGrey(2, 2, 64, std::vector<uint8_t>(32, 7)), 1,
                     "Decoder error: Sorry, can not handle images with 64-bit samples\n"});
    cases.push_back({"palette without colour map", HandGrey(2, 2, 4, std::vector<uint8_t>(2, 1), {}, 3), 1,
                     "Decoder error: TIFF directory is missing required \"Colormap\" field\n"});
    cases.push_back({"unknown photometric interpretation", HandGrey(2, 2, 8, std::vector<uint8_t>(4, 1), {}, 99), 1,
                     "Decoder error: Sorry, can not handle image with PhotometricInterpretation=99\n"});
    // Without even its first strip the reader gives up on the whole image.
    // libtiff checks a strip against the extent of the data it reads in
    // place, and words the shortfall as the difference, wrapped.
    cases.push_back({"only strip beyond the data", HandGrey(4, 4, 8, std::vector<uint8_t>(16, 1), {{273, 4, 1, 5000}}), 1,
                     "Decoder error: Read error on strip 0; got 18446744073709546754 bytes, expected 16\n"});
    // The size check comes before anything as large as the image is allocated.
    cases.push_back({"over the bitmap size limit", HandGrey(30000, 30000, 8, std::vector<uint8_t>(4, 1)), 9,
                     "Bitmap size too large.\n"});
    cases.push_back({"width beyond int32_t", HandGrey(0x80000001u, 1, 1, std::vector<uint8_t>(4, 1)), 9,
                     "Bitmap size too large.\n"});
    // libtiff's time grows with the square of a directory's unknown tags.
    cases.push_back({"first directory of 1025 entries", HandGrey(2, 2, 8, std::vector<uint8_t>(4, 1), UnknownTags(1016)),
                     1, "Decoder error: TIFF directory has more than 1024 entries\n"});
    cases.push_back({"big-endian directory of 1025 entries",
                     Bytes({'M', 'M', 0, 42, 0, 0, 0, 8, 0x04, 0x01}), 1,
                     "Decoder error: TIFF directory has more than 1024 entries\n"});
    cases.push_back({"BigTIFF directory of 1025 entries",
                     Bytes({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 0, 0, 0, 0, 0, 0}), 1,
                     "Decoder error: TIFF directory has more than 1024 entries\n"});
    return cases;
}

TEST(TiffDecoder, ADirectoryOfUpTo1024EntriesStillDecodes)
{
    // 1015 unknown tags plus the nine standard entries make exactly 1024, the largest count
    // accepted.
    const std::vector<uint8_t> file = HandGrey(2, 2, 8, Bytes({0, 85, 170, 255}), UnknownTags(1015));
    const auto bitmap = DecodeBytes<CTiffFileDecoder>(file, 32);
    EXPECT_EQ(bitmap->Width(), 2);
    // Byte 4 of row 1 is the blue byte of the second pixel, the last of the four samples.
    EXPECT_EQ(bitmap->RowTable()[1][4], 255);
}

// The bound on a directory's entries holds for the page asked for: a second
// directory of 1025 entries is refused before libtiff reads it, and the
// first page still decodes.
TEST(TiffDecoder, APageOfMoreThan1024EntriesIsRefused)
{
    std::vector<uint8_t> file = HandGrey(2, 2, 8, Bytes({0, 85, 170, 255}));
    const std::vector<uint8_t> second = HandGrey(2, 2, 8, Bytes({1, 2, 3, 4}), UnknownTags(1016));
    // The second file's directory, behind the first file; its strip offset
    // (8) still finds pixels, the first file's.
    const uint32_t link = uint32_t(file.size()) + uint32_t(second[4] | second[5] << 8 | second[6] << 16 | second[7] << 24);
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + size_t(i)] = uint8_t(link >> (8 * i));
    file.insert(file.end(), second.begin(), second.end());

    CTiffFileDecoder decoder;
    EXPECT_EQ(DecodeBytes(file, 32, decoder)->RowTable()[1][4], 255);
    EXPECT_EQ(decoder.PageCount(), 2);
    decoder.SetPage(1);
    const auto err = CatchError([&] { DecodeBytes(file, 32, decoder); });
    EXPECT_EQ(err.code, DERR_BAD_SIGNATURE);
    EXPECT_EQ(err.text, "Decoder error: TIFF directory has more than 1024 entries\n");
}

TEST(TiffDecoder, FailuresCarryTheirCodeAndText)
{
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        auto e = CatchError([&] { DecodeBytes<CTiffFileDecoder>(c.file, 32); });
        // Code and text mean nothing unless something was thrown, so this stops the test first.
        ASSERT_TRUE(e.thrown);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.text);
    }
}

// Parts of the image that cannot be read or decoded are recorded, not
// raised; the rest of the image still arrives.
TEST(TiffDecoder, BrokenStripsDoNotFailTheDecode)
{
    // Strip 0 (rows 0-1) at offset 8, strip 1 far beyond the data; the two
    // LONG arrays follow strip 0.
    std::vector<uint8_t> body(8, 0x40);
    for (uint32_t v : {8u, 5000u, 8u, 8u})
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(v >> (8 * i)));
    const auto secondStripMissing =
        HandGrey(4, 4, 8, body, {{273, 4, 2, 16}, {278, 4, 1, 2}, {279, 4, 2, 24}});
    const auto unknownScheme = HandGrey(4, 4, 8, std::vector<uint8_t>(16, 0x40), {{259, 3, 1, 12345}});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* recorded;
    } cases[] = {
        {"second strip beyond the data", secondStripMissing, "Read error on strip 1; got 18446744073709546762 bytes, expected 8"},
        {"compression scheme the library lacks", unknownScheme, "Compression scheme 12345 strip decoding is not implemented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bmp = DecodeBytes<CTiffFileDecoder>(c.file, 32);
        EXPECT_EQ(bmp->Width(), 4);
        EXPECT_EQ(bmp->Height(), 4);
        // What the library reported meanwhile, through the same handle set-up.
        TiffMessages messages;
        TIFF* tif = OpenTiffInMemory(c.file.data(), int32_t(c.file.size()), &messages);
        ASSERT_NE(tif, nullptr);
        std::vector<uint32_t> raster(16);
        TIFFReadRGBAImage(tif, 4, 4, raster.data(), 0);
        TIFFClose(tif);
        EXPECT_NE(messages.errorCount, 0u);
        EXPECT_EQ(std::string(messages.errorText), c.recorded);
    }
    auto bmp = DecodeBytes<CTiffFileDecoder>(secondStripMissing, 32);
    EXPECT_EQ(PixelAt(*bmp, 3, 1), 0xFF404040u);
}

// The cap on one allocation inside the library follows a raised size limit.
// One Deflate strip of 2900 x 2900 pixels of four 16-bit samples needs a
// 67 MB buffer, beyond the cap at the default limit, while the bitmap (34 MB)
// fits a 64 MiB limit. The strip's data is junk: its decoding error is only
// recorded, while a buffer the library may not have fails the whole read.
TEST(TiffDecoder, SingleAllocationCapFollowsARaisedSizeLimit)
{
    std::vector<uint8_t> body;
    // Four SHORTs do not fit the entry's four-byte field, so the sample depths are stored at file
    // offset 8 and the junk strip data starts behind them at 16.
    for (uint16_t v : {16, 16, 16, 16}) body.push_back(uint8_t(v)), body.push_back(uint8_t(v >> 8));
    for (int i = 0; i < 16; ++i) body.push_back(uint8_t(0x5A + i));
    const auto file = HandGrey(2900, 2900, 16, body,
                               {{258, 3, 4, 8}, {259, 3, 1, COMPRESSION_ADOBE_DEFLATE}, {262, 3, 1, PHOTOMETRIC_RGB},
                                {273, 4, 1, 16}, {277, 3, 1, 4}, {279, 4, 1, 16}, {338, 3, 1, EXTRASAMPLE_UNASSALPHA}});
    // At the default limit the bitmap itself, 2900 * 2900 * 4 = 33,640,000 bytes, is already
    // refused.
    EXPECT_EQ(CatchError([&] { DecodeBytes<CTiffFileDecoder>(file, 32); }).code, DERR_TOO_LARGE);
    ASSERT_TRUE(SetBitmapSizeLimit(64 << 20));
    // Any exception is caught here, so the limit is restored below even when the decode fails.
    // Without that, later tests would run with the raised limit.
    const auto e = CatchError([&] {
        auto bmp = DecodeBytes<CTiffFileDecoder>(file, 32);
        EXPECT_EQ(bmp->Width(), 2900);
        EXPECT_TRUE(bmp->AlphaFlag());
    });
    SetBitmapSizeLimit(kBitmapSizeLimit);
    EXPECT_FALSE(e.thrown) << e.text;
}

// One decoder instance handles all three files. The first failure leaves a message and the second
// gives none, so a record not cleared between decodes would show the version error again.
TEST(TiffDecoder, NoMessageFallbackIsNotAnEarlierFilesError)
{
    CTiffFileDecoder decoder;
    auto first = CatchError([&] { DecodeBytes(Bytes({'I', 'I', 44, 0, 8, 0, 0, 0}), 32, decoder); });
    ASSERT_EQ(first.code, 1);
    auto second = CatchError([&] { DecodeBytes(Bytes({'I', 'I', 42, 0, 0, 0, 0, 0}), 32, decoder); });
    EXPECT_EQ(second.text, "Decoder error: The TIFF library gave no reason.\n");
    // And the same decoder still decodes a good file afterwards.
    const TiffImage p = RgbImage(5, 3, COMPRESSION_LZW);
    EXPECT_EQ(VisiblePixels(*DecodeBytes(EncodeTiff(p), 32, decoder)), ExpectedBgra(p.rows));
}

// The process-wide handlers belong to whoever else uses the library in the
// process: decodes report through their own handles and leave them alone.
int g_processWideMessages = 0;
void CountProcessWide(const char*, const char*, va_list) { ++g_processWideMessages; }

TEST(TiffDecoder, LeavesTheProcessWideHandlersAlone)
{
    const TIFFErrorHandler errorBefore = TIFFSetErrorHandler(CountProcessWide);
    const TIFFErrorHandler warningBefore = TIFFSetWarningHandler(CountProcessWide);
    // The counter is cleared once both handlers are installed and before any decoding. One file
    // then provokes a warning and the other an error, so both routes are covered.
    g_processWideMessages = 0;
    const auto warned = HandGrey(2, 2, 8, std::vector<uint8_t>(4, 9), {{65000, 3, 1, 1}});
    DecodeBytes<CTiffFileDecoder>(warned, 32);
    const auto e = CatchError([] { DecodeBytes<CTiffFileDecoder>(Bytes({'I', 'I', 44, 0, 8, 0, 0, 0}), 32); });
    EXPECT_EQ(e.text, "Decoder error: Not a TIFF file, bad version number 44 (0x2c)\n");
    // Setting a handler returns the one it replaces. Each call thus restores the earlier handler
    // and shows that the decodes had left the test's own in place.
    EXPECT_EQ(TIFFSetErrorHandler(errorBefore), CountProcessWide);
    EXPECT_EQ(TIFFSetWarningHandler(warningBefore), CountProcessWide);
    EXPECT_EQ(g_processWideMessages, 0);
}

// ---- trace log -----------------------------------------------------------

TEST(TiffDecoder, ErrorsAndWarningsReachTheTraceLog)
{
    CTempDir dir;
    const std::string log = dir.Path() + "/trace.txt";
    // Tag 65000 is unknown to the library: a warning, not an error.
    const auto warned = HandGrey(2, 2, 8, std::vector<uint8_t>(4, 9), {{65000, 3, 1, 1}});
    const auto bad = Bytes({'I', 'I', 44, 0, 8, 0, 0, 0});
    const char kWarning[] = "Warning in LIBTIFF: Unknown field with tag 65000 (0xfde8) encountered\n";
    const char kError[] = "Decoder error: Not a TIFF file, bad version number 44 (0x2c)\n";
    struct Case {
        int32_t level;
        // Level 2 logs warnings and errors, level 1 errors only, and -1 nothing. The warning comes
        // first because the good file is decoded first.
        std::string want;
    } cases[] = {{2, std::string(kWarning) + kError}, {1, kError}, {-1, ""}};
    const int32_t savedLevel = GetTraceLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Lines left by the previous case would otherwise mix with this one's.
        std::remove(log.c_str());
        SetTraceLevel(c.level);
        {
            // Destroying the decoder turns tracing off again: set the name
            // for this decoder's lifetime.
            SetTraceFileName(log.c_str());
            CTiffFileDecoder decoder;
            DecodeBytes(warned, 32, decoder);
            // The exception is expected and ignored; only its trace line matters here.
            CatchError([&] { DecodeBytes(bad, 32, decoder); });
        }
        EXPECT_EQ(GetTraceFileName(), "");
        EXPECT_EQ(ReadTraceLog(log), c.want);
    }
    SetTraceLevel(savedLevel);
}

// The handler takes a va_list, which only a variadic function can build, hence this wrapper and
// the next. A result of 1 tells libtiff that the message is dealt with, so it does not go on to
// the process-wide handler.
void CallWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EXPECT_EQ(TiffWarningHandler(nullptr, nullptr, "module", format, args), 1);
    va_end(args);
}

void CallError(TiffMessages& messages, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EXPECT_EQ(TiffErrorHandler(nullptr, &messages, "module", format, args), 1);
    va_end(args);
}

TEST(TiffDecoder, LongLibraryMessagesAreCutToTheLine)
{
    const std::string longText(600, 'x');
    TiffMessages messages;
    CallError(messages, "%s and %d", longText.c_str(), 5);
    // The text is cut to 255 characters, so the " and 5" after the 600 x's is lost, yet the
    // message still counts as one error.
    EXPECT_EQ(std::string(messages.errorText), longText.substr(0, 255));
    EXPECT_EQ(messages.errorCount, 1u);

    CTempDir dir;
    const std::string log = dir.Path() + "/trace.txt";
    const int32_t savedLevel = GetTraceLevel();
    SetTraceLevel(2);
    SetTraceFileName(log.c_str());
    CallWarning("%s", longText.c_str());
    CallWarning("short %d%%", 7);
    // No decoder exists in this test to turn tracing off, so the name is cleared by hand.
    ClearTraceFileName();
    SetTraceLevel(savedLevel);
    const std::string prefix = "Warning in LIBTIFF: ";
    // The 255 characters include the prefix and the newline: 20 + 234 + 1. The newline survives
    // the cut, so the next message starts on a line of its own.
    const std::string cut = prefix + longText.substr(0, 255 - prefix.size() - 1) + "\n";
    EXPECT_EQ(ReadTraceLog(log), cut + "Warning in LIBTIFF: short 7%\n");
}

// ---- client procedures ---------------------------------------------------

TEST(TiffMemory, ReadAndSeekStayInsideTheData)
{
    uint8_t data[50];
    for (int i = 0; i < 50; ++i) data[i] = uint8_t(i);
    TiffMessages messages;
    TiffMemoryHandle m{data, 50, 0, false, &messages};
    const thandle_t h = reinterpret_cast<thandle_t>(&m);
    uint8_t buf[100];

    EXPECT_EQ(TiffMemSize(h), 50u);
    EXPECT_EQ(TiffMemSeek(h, 0, SEEK_END), 50u);
    EXPECT_EQ(TiffMemRead(h, buf, 1), 0);

    EXPECT_EQ(TiffMemSeek(h, 40, SEEK_SET), 40u);
    EXPECT_EQ(TiffMemRead(h, buf, 100), 10);  // short read at the end
    EXPECT_EQ(buf[0], 40);
    EXPECT_EQ(buf[9], 49);
    EXPECT_EQ(m.position, 50);

    struct SeekCase {
        int64_t from;
        toff_t offset;
        int whence;
        toff_t result;
        int64_t position;
    } seeks[] = {
        {10, 5, SEEK_CUR, 15, 15},
        {10, toff_t(-4), SEEK_CUR, 6, 6},  // backwards, as a wrapped offset
        {10, toff_t(-5), SEEK_END, 45, 45},
        {10, 7, 99, 7, 7},  // an unknown whence is SEEK_SET
        {10, 1000, SEEK_SET, 1000, 1000},                 // past the end is allowed
        {10, toff_t(-11), SEEK_CUR, toff_t(-1), 10},      // before the data is not
        {10, toff_t(-51), SEEK_END, toff_t(-1), 10},
        {10, toff_t(1) << 63, SEEK_SET, toff_t(-1), 10},  // would wrap a signed position
        {10, toff_t(INT64_MAX), SEEK_CUR, toff_t(-1), 10},
    };
    for (const SeekCase& c : seeks) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.offset << " " << c.whence);
        m.position = c.from;
        EXPECT_EQ(TiffMemSeek(h, c.offset, c.whence), c.result);
        EXPECT_EQ(m.position, c.position);
    }
    m.position = 1000;
    EXPECT_EQ(TiffMemRead(h, buf, 10), 0);
    m.position = 0;
    EXPECT_EQ(TiffMemRead(h, buf, -1), 0);
    EXPECT_EQ(TiffMemRead(h, buf, 0), 0);

    // Mapping hands out the data itself; data of no bytes is not offered.
    void* base = nullptr;
    toff_t size = 123;
    EXPECT_EQ(TiffMemMap(h, &base, &size), 1);
    EXPECT_EQ(base, static_cast<void*>(data));
    EXPECT_EQ(size, 50u);
    TiffMemUnmap(h, base, size);
    TiffMemoryHandle empty{data, 0, 0, false, &messages};
    base = nullptr;
    EXPECT_EQ(TiffMemMap(reinterpret_cast<thandle_t>(&empty), &base, &size), 0);
    EXPECT_EQ(base, nullptr);

    EXPECT_EQ(TiffMemWrite(h, buf, 10), 0);
    EXPECT_EQ(messages.errorCount, 1u);
    EXPECT_EQ(std::string(messages.errorText), "Function disabled.");
}

TEST(TiffMemory, OpenAndCloseReleaseTheHandleOnce)
{
    // Under ASan, a handle freed twice or not at all fails this test.
    const TiffImage p = RgbImage(4, 4, COMPRESSION_NONE);
    const std::vector<uint8_t> good = EncodeTiff(p);
    TiffMessages messages;
    TIFF* tif = OpenTiffInMemory(good.data(), int32_t(good.size()), &messages);
    ASSERT_NE(tif, nullptr);
    EXPECT_STREQ(TIFFFileName(tif), "MemSource");
    TIFFClose(tif);
    EXPECT_EQ(messages.errorCount, 0u);
    for (const auto& bad : {Bytes({'I', 'I', 44, 0}), Bytes({}), Bytes({'I', 'I', 42, 0, 0, 0, 0, 0})})
        EXPECT_EQ(OpenTiffInMemory(bad.data(), int32_t(bad.size()), &messages), nullptr);
}

#if !defined(_WIN32)
// libtiff reads the data in place, as a mapped file: it must never write
// through it. Each file lies at the end of read-only pages, so that a write
// ends the test; every codec of the samples, and the layouts where the
// library changes what it has read (bits reversed for FillOrder 2, bytes
// swapped for 16-bit samples of the other byte order), decode as from
// writable memory.
TEST(TiffDecoder, ReadsTheDataInPlaceWithoutWritingIt)
{
    std::vector<SampleFile> files = TiffSamples();
    files.push_back({"fill order 2", HandGrey(16, 2, 1, Bytes({0x01, 0x80, 0x0F, 0xF0}), {{266, 3, 1, 2}})});
    TiffImage wide = RgbImage(13, 9, COMPRESSION_NONE);
    wide.samplesPerPixel = 1, wide.bitsPerSample = 16, wide.photometric = PHOTOMETRIC_MINISBLACK;
    wide.rows.resize(wide.ScanlineBytes() * wide.height);
    files.push_back({"16-bit grey, big-endian", EncodeTiff(wide, true)});
    TiffImage tiles = RgbImage(37, 23, COMPRESSION_NONE);
    tiles.tileWidth = tiles.tileHeight = 16;
    files.push_back({"uncompressed tiles", EncodeTiff(tiles, false, true)});

    const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
    for (const SampleFile& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.bytes.empty());
        const size_t length = (f.bytes.size() + pageSize - 1) / pageSize * pageSize;
        void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        uint8_t* const data = static_cast<uint8_t*>(block) + (length - f.bytes.size());
        std::memcpy(data, f.bytes.data(), f.bytes.size());
        ASSERT_EQ(mprotect(block, length, PROT_READ), 0);
        CByteSource source;
        source.Open("read-only", data, int32_t(f.bytes.size()));
        CTestBitmap inPlace;
        CTiffFileDecoder decoder;
        decoder.DecodeSource(&source, &inPlace, 32);
        source.Close();
        munmap(block, length);
        EXPECT_EQ(VisiblePixels(inPlace), VisiblePixels(*DecodeBytes<CTiffFileDecoder>(f.bytes, 32)));
    }
}
#endif

// ---- robustness ----------------------------------------------------------

TEST(TiffDecoder, EveryPrefixOfTheSamplesGivesABitmapOrAnError)
{
    for (const auto& s : TiffSamples()) {
        SCOPED_TRACE(s.name);
        // libtiff writes the directory after the image data: take every
        // prefix in the header and in the last 1 KiB, and about 300 prefixes
        // spread over the strips in between.
        const size_t n = s.bytes.size();
        const size_t tail = n > 1024 ? n - 1024 : 0;
        // For 10,000 bytes the tail starts at 8976 and the stride is 8912 / 300 = 29. The inner
        // test keeps the unsigned subtraction from wrapping when the tail is 64 or less, and the
        // minimum of 1 keeps the loop moving.
        const size_t stride = std::max<size_t>(1, (tail > 64 ? tail - 64 : 0) / 300);
        std::vector<size_t> lengths;
        for (size_t k = 0; k < n; k += (k < 64 || k >= tail) ? 1 : stride) lengths.push_back(k);
        // The decoder is shared by all prefixes of a sample, so state left by one failed decode
        // would disturb the next.
        CTiffFileDecoder decoder;
        for (size_t k : lengths) {
            const std::vector<uint8_t> cut(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(k));
            try {
                DecodeBytes(cut, 32, decoder);
            } catch (const CTextException& e) {
                // A cut file may be refused with code 1 or 9 only. An exception of another type is
                // not caught here and fails the test.
                ASSERT_TRUE(e.GetCode() == 1 || e.GetCode() == 9) << k << ": " << e.GetText();
            }
        }
    }
}

}  // namespace
