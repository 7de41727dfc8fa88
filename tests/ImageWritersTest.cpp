// The converter's PNG and JPEG writers: what they write decodes back to the
// bitmap (PNG exactly, JPEG within a tolerance), and failed writes say so.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/ImageWriters.h"
#include "tools/samples/PhotoScene.h"

namespace {

// A bitmap of the photo scene: 32-bit with alpha (4) or without (3), the
// paletted photo at 8 bits (1), or the RGBA photo in four levels (2).
void MakePhoto(CMemDibBitmap& b, int32_t w, int32_t h, int channels)
{
    // The palette source holds red, green, blue triplets, while the bitmap takes blue, green, red
    // and a fourth byte per entry. For entry 2, source bytes 6, 7, 8 land in bytes 10, 9, 8, and
    // byte 11 becomes 255.
    if (channels == 1) {
        const PalettedPhoto p = RenderPalettedPhoto(w, h);
        b.Create(w, h, 8, false);
        uint8_t palette[1024];
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = p.palette[3 * i + 2];
            palette[4 * i + 1] = p.palette[3 * i + 1];
            palette[4 * i + 2] = p.palette[3 * i];
            palette[4 * i + 3] = 255;
        }
        b.SetPalette(palette);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) b.RowTable()[y][x] = p.indices[size_t(y) * size_t(w) + size_t(x)];
        return;
    }
    std::vector<uint8_t> rgba = RenderPhoto(w, h, 4);
    if (channels == 2) {
        // Few levels: predictions tie often, and their order counts.
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((rgba[i] >> 6) * 3);
        // From here the four-level picture is an ordinary bitmap with alpha. Its bytes, alpha
        // included, are only 0, 3, 6 or 9: 200 >> 6 is 3, which gives 9.
        channels = 4;
    }
    b.Create(w, h, 32, channels == 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
            uint8_t* d = b.RowTable()[y] + 4 * x;
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
            // Opaque bitmaps hold 255 there, as decoders leave them.
            d[3] = channels == 4 ? s[3] : 255;
        }
}

// What WriteBitmap wrote, through a temporary file.
std::vector<uint8_t> Written(const CMemDibBitmap& b, OutputKind kind, const WriteOptions& options, bool* ok = nullptr,
                             std::string* why = nullptr)
{
    std::FILE* f = std::tmpfile();
    // A gtest ASSERT needs a function returning void, so the check is an EXPECT followed by an
    // explicit return.
    EXPECT_NE(f, nullptr);
    if (!f) return {};
    const bool done = WriteBitmap(f, b, kind, why, options);
    if (ok) *ok = done;
    // The stream position after the write serves as the file size, so this relies on the writer
    // leaving the position at the end. The rewind is also what C requires between writing to a
    // stream and reading from it.
    std::vector<uint8_t> bytes(size_t(std::ftell(f)));
    std::rewind(f);
    if (!bytes.empty()) {
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
    return bytes;
}

// The bitmap's pixels as 32-bit blue, green, red, alpha, rows top first.
std::vector<uint8_t> AsBgra(const CBitmapBase& b)
{
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            // Each pixel gives four bytes: at depth 8 they are the palette entry its index
            // selects, otherwise the pixel itself. Any depth other than 8 is read as 32 bits.
            const uint8_t* p = b.Depth() == 8 ? b.Palette() + 4 * b.RowTable()[y][x] : b.RowTable()[y] + 4 * x;
            out.insert(out.end(), p, p + 4);
        }
    return out;
}

// The filter bytes that start the rows of a PNG's image data.
std::set<int> RowFilters(const std::vector<uint8_t>& png, size_t rowBytes, int32_t height)
{
    std::vector<uint8_t> idat;
    // The walk starts after the 8-byte signature. A chunk is a 4-byte big-endian length, a 4-byte
    // type, the data and a 4-byte CRC, hence 12 bytes besides the data. One zlib stream may be
    // spread over several IDAT chunks, so their data is joined before it is inflated.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t n = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) == "IDAT")
            idat.insert(idat.end(), png.begin() + long(at) + 8, png.begin() + long(at + 8 + n));
        at += 12 + n;
    }
    // Each row is stored as one filter byte and then its pixel bytes, which holds only without
    // interlacing. A 61x47 picture of 3 bytes per pixel inflates to 184 * 47 = 8648 bytes; the
    // size check below catches a shorter stream, and uncompress reports an error for a longer one.
    std::vector<uint8_t> raw((rowBytes + 1) * size_t(height));
    uLongf size = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(size, raw.size());
    std::set<int> filters;
    for (int32_t y = 0; y < height; ++y) filters.insert(raw[size_t(y) * (rowBytes + 1)]);
    return filters;
}

TEST(ImageWriters, PngDecodesToTheSamePixelsAtEveryLevel)
{
    struct Case {
        int kind;  // as MakePhoto takes it
        int32_t w, h;
    };
    for (const Case c : {Case{1, 61, 47}, Case{3, 61, 47}, Case{4, 61, 47}, Case{2, 61, 47}, Case{3, 1, 1},
                         Case{4, 1, 3}, Case{3, 2, 5}}) {
        // Kind 2 differs from kind 4 only in its pixel values, so it too is expected back with
        // four channels.
        const int channels = c.kind == 2 ? 4 : c.kind;
        CMemDibBitmap bitmap;
        MakePhoto(bitmap, c.w, c.h, c.kind);
        const std::vector<uint8_t> expected = AsBgra(bitmap);
        for (int level = 0; level <= kMaxPngCompression; ++level) {
            SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         ", level " + std::to_string(level));
            WriteOptions options;
            options.compression = level;
            const std::vector<uint8_t> png = Written(bitmap, OutputKind::Png, options);
            // Depth 0 lets the paletted picture come back at 8 bits, as checked below; its palette
            // is then compared through AsBgra.
            CAutoDetectDecoder decoder;
            std::unique_ptr<CTestBitmap> back;
            const CaughtError error = CatchError([&] { back = DecodeBytes(png, 0, decoder); });
            ASSERT_FALSE(error.thrown) << error.text;
            EXPECT_EQ(decoder.LastFormat(), FORMAT_PNG);
            ASSERT_EQ(back->Width(), c.w);
            ASSERT_EQ(back->Height(), c.h);
            EXPECT_EQ(back->Depth(), channels == 1 ? 8 : 32);
            EXPECT_EQ(back->AlphaFlag(), channels == 4);
            EXPECT_EQ(AsBgra(*back), expected);
            // The photo gives each of the four predicting filters rows where
            // it does best, so the comparison above has checked them all.
            if (c.w > 2 && level > 0) {
                // The filter check is kept to the 61x47 pictures, as the tiny ones have at most
                // five rows and cannot be counted on to use every filter.
                std::set<int> filters = RowFilters(png, size_t(c.w) * size_t(channels), c.h);
                if (channels == 1) {
                    // Rows of palette indices must all be stored unfiltered.
                    EXPECT_EQ(filters, std::set<int>{0});
                } else {
                    // Filter 0 may or may not turn up among the rows, so it is dropped before the
                    // other four are required.
                    filters.erase(0);
                    EXPECT_EQ(filters, std::set<int>({1, 2, 3, 4}));
                }
            }
        }
    }
}

TEST(ImageWriters, JpegDecodesCloseToTheSource)
{
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        CMemDibBitmap bitmap;
        MakePhoto(bitmap, 64, 48, channels);
        std::vector<uint8_t> expected = AsBgra(bitmap);
        // Alpha goes, over white.
        for (size_t i = 0; i < expected.size(); i += 4) {
            const unsigned a = expected[i + 3];
            // Blends over white, with 127 added to round to nearest. A value of 0 at alpha 128
            // gives (0 + 255 * 127 + 127) / 255 = 127. At alpha 255 the value stays as it is, so
            // the opaque kinds pass through unchanged.
            for (int k = 0; k < 3; ++k) expected[i + k] = uint8_t((expected[i + k] * a + 255 * (255 - a) + 127) / 255);
            expected[i + 3] = 255;
        }
        // Qualities run downwards, and each file must be strictly smaller than the one before; 0
        // marks the first, which has nothing to be compared with.
        size_t previous = 0;
        for (int quality : {100, 90, 50}) {
            WriteOptions options;
            options.quality = quality;
            const std::vector<uint8_t> jpeg = Written(bitmap, OutputKind::Jpeg, options);
            CAutoDetectDecoder decoder;
            const auto back = DecodeBytes(jpeg, 32, decoder);
            EXPECT_EQ(decoder.LastFormat(), FORMAT_JPEG);
            // The size must match before the loop below, which indexes both pixel arrays by the
            // same position.
            ASSERT_EQ(back->Width(), 64);
            ASSERT_EQ(back->Height(), 48);
            EXPECT_FALSE(back->AlphaFlag());
            const std::vector<uint8_t> got = AsBgra(*back);
            long total = 0;
            for (size_t i = 0; i < got.size(); ++i) total += std::abs(int(got[i]) - int(expected[i]));
            // The mean also counts the alpha bytes, which add nothing when both are 255. The limit
            // of 1.5 therefore allows an average error of 2 per colour byte.
            const double mean = double(total) / double(got.size());
            // The photo's fine noise is what JPEG loses first.
            EXPECT_LT(mean, quality == 100 ? 1.5 : quality == 90 ? 5.0 : 10.0) << quality;
            if (previous) {
                EXPECT_LT(jpeg.size(), previous) << quality;
            }
            previous = jpeg.size();
        }
    }
}

TEST(ImageWriters, JpegPutsTransparencyOnWhite)
{
    // Flat colours, which JPEG keeps to within a step or two.
    struct Case {
        uint8_t b, g, r, a;
        int eb, eg, er;
    };
    // Values run blue, green, red, alpha, then the expected blue, green, red. In the second case,
    // red at alpha 128, blue and green become 255 * 127 / 255 = 127 while red stays 255.
    for (const Case c : {Case{0, 0, 0, 0, 255, 255, 255}, Case{0, 0, 255, 128, 127, 127, 255},
                         Case{40, 80, 120, 255, 40, 80, 120}}) {
        CMemDibBitmap bitmap;
        bitmap.Create(16, 16, 32, true);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                uint8_t* p = bitmap.RowTable()[y] + 4 * x;
                p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
            }
        const auto back = DecodeBytes<CAutoDetectDecoder>(Written(bitmap, OutputKind::Jpeg, {}), 32);
        // Samples the pixel at row 8, column 8, as 32 bytes are four per pixel.
        const uint8_t* p = back->RowTable()[8] + 32;
        EXPECT_NEAR(p[0], c.eb, 2) << int(c.a);
        EXPECT_NEAR(p[1], c.eg, 2) << int(c.a);
        EXPECT_NEAR(p[2], c.er, 2) << int(c.a);
    }
}

TEST(ImageWriters, FailedWritesSayWhy)
{
    CTempDir dir;
    // The file has to exist, since opening it with "rb" below does not create it. That mode gives
    // a valid stream which refuses output, so the writers get past opening and fail on the write
    // itself.
    const std::string path = dir.Write("read-only", {});
    CMemDibBitmap photo;
    MakePhoto(photo, 300, 200, 3);
    CMemDibBitmap empty;
    // With no pixels, the reason must name the size limit, although this stream could not be
    // written either.
    empty.Create(0, 0, 32, false);
    struct Case {
        const CMemDibBitmap* bitmap;
        OutputKind kind;
        const char* why;  // the start of the reason
    };
    for (const Case c : {Case{&photo, OutputKind::Png, ""}, Case{&photo, OutputKind::Jpeg, "JPEG writer: "},
                         Case{&photo, OutputKind::Bmp, ""}, Case{&empty, OutputKind::Png, "PNG cannot hold"},
                         Case{&empty, OutputKind::Jpeg, "JPEG holds 1 to 65500"}}) {
        SCOPED_TRACE(OutputKindExtension(c.kind));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string why;
        EXPECT_FALSE(WriteBitmap(f, *c.bitmap, c.kind, &why, {}));
        std::fclose(f);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the reason is left free.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

}  // namespace
