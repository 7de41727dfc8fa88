// Auto-orientation: the turns and flips, the EXIF reader, and the JPEG and
// TIFF decoders putting images upright when asked (and only then).

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "bitmap/GdiDibBitmap.h"
#include "bitmap/Orientation.h"
#include "framework/AutoDetectDecoder.h"
#include "libdecoders/ExifOrientation.h"
#include "libdecoders/JpegFileDecoder.h"
#include "libdecoders/TiffFileDecoder.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/TiffEncode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the transforms ------------------------------------------------------

// A bitmap whose pixels are letters, rows top first ("abc" "def"). At depth
// 32 every byte of a pixel carries the letter, plus the byte's position, so
// that a pixel taken apart would show.
void FillLetters(CBitmapBase& b, const std::vector<std::string>& rows, uint16_t depth)
{
    b.Create(int32_t(rows[0].size()), int32_t(rows.size()), depth, true);
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            const uint8_t v = uint8_t(rows[size_t(y)][size_t(x)]);
            if (depth == 8)
                b.RowTable()[y][x] = v;
            else
                for (int k = 0; k < 4; ++k) b.RowTable()[y][4 * x + k] = uint8_t(v + 64 * k);
        }
}

std::vector<std::string> Letters(const CBitmapBase& b)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < b.Height(); ++y) {
        std::string row;
        for (int32_t x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.RowTable()[y] + (b.Depth() == 8 ? x : 4 * x);
            if (b.Depth() == 32)
                for (int k = 1; k < 4; ++k)
                    if (p[k] != uint8_t(p[0] + 64 * k)) return {"pixel bytes mixed up"};
            row += char(p[0]);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(Orientation, EachValueGivesTheUprightImage)
{
    // Stored "abc" over "def"; what each orientation shows.
    const struct {
        int32_t orientation;
        std::vector<std::string> shown;
    } cases[] = {
        {1, {"abc", "def"}}, {2, {"cba", "fed"}}, {3, {"fed", "cba"}}, {4, {"def", "abc"}},
        {5, {"ad", "be", "cf"}}, {6, {"da", "eb", "fc"}}, {7, {"fc", "eb", "da"}}, {8, {"cf", "be", "ad"}},
        {0, {"abc", "def"}}, {9, {"abc", "def"}},
    };
    for (uint16_t depth : {8, 32})
        for (int form = 0; form < 2; ++form)
            for (const auto& c : cases) {
                SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " depth " + std::to_string(depth) +
                             (form ? " section" : " packed"));
                std::unique_ptr<CBitmapBase> b(form ? static_cast<CBitmapBase*>(new CGdiDibBitmap)
                                                    : static_cast<CBitmapBase*>(new CMemDibBitmap));
                FillLetters(*b, {"abc", "def"}, depth);
                uint8_t palette[1024];
                for (int i = 0; i < 1024; ++i) palette[i] = uint8_t(i * 3);
                if (depth == 8) b->SetPalette(palette);
                ApplyOrientation(b.get(), c.orientation);
                EXPECT_EQ(Letters(*b), c.shown);
                EXPECT_TRUE(b->AlphaFlag());
                if (depth == 8) {
                    EXPECT_EQ(Bytes(b->Palette(), b->Palette() + 1024), Bytes(palette, palette + 1024));
                }
            }
}

// Bigger than the blocks the turns work in, odd in both directions; a turn is
// a transpose followed by a flip, and undone by the opposite turn.
TEST(Orientation, TurnsOfLargeImagesAgreeWithTransposeAndFlips)
{
    for (uint16_t depth : {8, 32}) {
        SCOPED_TRACE(depth);
        CMemDibBitmap original;
        original.Create(53, 37, depth, false);
        for (int32_t y = 0; y < 37; ++y)
            for (int32_t x = 0; x < (depth == 8 ? 53 : 4 * 53); ++x) original.RowTable()[y][x] = uint8_t(x * 7 + y * 13);
        auto apply = [&](std::initializer_list<int32_t> steps) {
            CMemDibBitmap b;
            b.CreateFromDib(original.HeaderBlock(), original.ExportPackedDib().size());
            for (int32_t s : steps) ApplyOrientation(&b, s);
            return VisiblePixels(b);
        };
        const Bytes same = VisiblePixels(original);
        EXPECT_EQ(apply({ORIENT_TURN_CW}), apply({ORIENT_TRANSPOSE, ORIENT_FLIP_X}));
        EXPECT_EQ(apply({ORIENT_TURN_CCW}), apply({ORIENT_TRANSPOSE, ORIENT_FLIP_Y}));
        EXPECT_EQ(apply({ORIENT_TRANSVERSE}), apply({ORIENT_TRANSPOSE, ORIENT_TURN_180}));
        EXPECT_EQ(apply({ORIENT_TURN_CW, ORIENT_TURN_CCW}), same);
        EXPECT_EQ(apply({ORIENT_TRANSPOSE, ORIENT_TRANSPOSE}), same);
        EXPECT_EQ(apply({ORIENT_TRANSVERSE, ORIENT_TRANSVERSE}), same);
        EXPECT_EQ(apply({ORIENT_TURN_180, ORIENT_FLIP_X}), apply({ORIENT_FLIP_Y}));
    }
}

TEST(Orientation, TurnThatNoLongerFitsIsRefusedAsTooLarge)
{
    // At 8 bits rows are padded to 4 bytes: one row of 4 Mi pixels fits the
    // limit, 4 Mi rows of one pixel do not.
    CMemDibBitmap b;
    b.Create(4 * 1024 * 1024, 1, 8, false);  // 4 MiB of one row
    const auto e = CatchError([&] { ApplyOrientation(&b, ORIENT_TURN_CW); });
    EXPECT_EQ(e.code, DERR_TOO_LARGE);
}

// ---- the EXIF reader ------------------------------------------------------

Bytes App1(const Bytes& body)
{
    const size_t n = body.size() + 2;
    Bytes seg = {0xFF, 0xE1, uint8_t(n >> 8), uint8_t(n)};
    for (uint8_t v : body) seg.push_back(v);
    return seg;
}

Bytes JpegWith(std::initializer_list<Bytes> segments)
{
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments)
        for (uint8_t v : s) out.push_back(v);
    for (uint8_t v : {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}) out.push_back(v);
    return out;
}

TEST(ExifOrientation, ReadsTheTagInBothByteOrdersBehindOtherSegments)
{
    const Bytes jfif = {0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'I', 'F', 0};
    const Bytes xmp = App1({'h', 't', 't', 'p', ':', '/', '/'});
    for (int value = 1; value <= 8; ++value)
        for (bool big : {false, true}) {
            const Bytes exif = App1(ExifOrientationBlock(value, big));
            EXPECT_EQ(JpegExifOrientation(JpegWith({exif}).data(), JpegWith({exif}).size()), value);
            const Bytes behind = JpegWith({jfif, xmp, {0xFF, 0xFF}, exif});  // fill bytes before a marker
            EXPECT_EQ(JpegExifOrientation(behind.data(), behind.size()), value) << value << big;
        }
}

TEST(ExifOrientation, AnythingMalformedMeansNoOrientation)
{
    const Bytes good = ExifOrientationBlock(6, false);  // "Exif\0\0" + TIFF data
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        size_t i = at;
        for (uint8_t v : bytes) b[i++] = v;
        return JpegWith({App1(b)});
    };
    auto cut = [&](size_t n) { return JpegWith({App1(Bytes(good.begin(), good.begin() + long(n)))}); };
    // Offsets in the block: 6 byte order, 8 magic, 10 directory offset,
    // 14 count, 16 first entry (Make), 28 Orientation entry.
    const struct {
        const char* name;
        Bytes jpeg;
    } cases[] = {
        {"byte order", patched(6, {'I', 'M'})},
        {"magic", patched(8, {43, 0})},
        {"directory offset inside the header", patched(10, {4, 0, 0, 0})},
        {"directory offset past the end", patched(10, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"count past the end", patched(14, {0xFF, 0x7F})},
        {"Orientation as LONG", patched(30, {4, 0})},
        {"Orientation with two values", patched(32, {2, 0, 0, 0})},
        {"value 0", patched(36, {0, 0})},
        {"value 9", patched(36, {9, 0})},
        {"cut inside the entries", cut(30)},
        {"cut inside the header", cut(9)},
        {"no Exif name", patched(0, {'E', 'x', 'i', 'F'})},
        {"segment longer than the data", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f', 0, 0}},
        {"length below 2", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9}},
        {"not a marker", Bytes{0xFF, 0xD8, 0x00, 0xE1}},
        {"only fill bytes", Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF}},
        {"after the scan", JpegWith({Bytes{0xFF, 0xDA, 0x00, 0x02}, App1(good)})},
        {"not JPEG", Bytes{0x89, 'P', 'N', 'G'}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        // An exact copy on the heap: a read past the end shows under ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.jpeg.size() + 1]);
        std::copy(c.jpeg.begin(), c.jpeg.end(), exact.get());
        EXPECT_EQ(JpegExifOrientation(exact.get(), c.jpeg.size()), 0) << c.name;
    }
    // And the untouched block does give its value.
    EXPECT_EQ(JpegExifOrientation(JpegWith({App1(good)}).data(), JpegWith({App1(good)}).size()), 6);
}

// ---- the decoders ---------------------------------------------------------

// The picture as shown: 64 x 32, four flat quadrants. Stored for orientation
// o, its quadrants lie where the table says and, for 5 to 8, it is 32 x 64.
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kRed = {220, 30, 30}, kGreen = {30, 200, 40}, kBlue = {30, 40, 210}, kWhite = {240, 240, 240};

struct StoredCase {
    int orientation;
    Rgb topLeft, topRight, bottomLeft, bottomRight;  // of the stored image
};
const StoredCase kStored[] = {
    {1, kRed, kGreen, kBlue, kWhite},  {2, kGreen, kRed, kWhite, kBlue},  {3, kWhite, kBlue, kGreen, kRed},
    {4, kBlue, kWhite, kRed, kGreen},  {5, kRed, kBlue, kGreen, kWhite},  {6, kGreen, kWhite, kRed, kBlue},
    {7, kWhite, kGreen, kBlue, kRed},  {8, kBlue, kRed, kWhite, kGreen},
};

Bytes StoredRgb(const StoredCase& c, uint32_t& width, uint32_t& height)
{
    width = c.orientation >= 5 ? 32 : 64;
    height = c.orientation >= 5 ? 64 : 32;
    Bytes rows;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const Rgb& q = bottom ? (right ? c.bottomRight : c.bottomLeft) : (right ? c.topRight : c.topLeft);
            rows.push_back(q.r), rows.push_back(q.g), rows.push_back(q.b);
        }
    return rows;
}

// Checks the middle of each quadrant of a decoded 64 x 32 picture.
void ExpectUpright(const CBitmapBase& b, int tolerance)
{
    ASSERT_EQ(b.Width(), 64);
    ASSERT_EQ(b.Height(), 32);
    const struct {
        int x, y;
        Rgb want;
    } probes[] = {{16, 8, kRed}, {48, 8, kGreen}, {16, 24, kBlue}, {48, 24, kWhite}};
    for (const auto& p : probes) {
        const uint8_t* px = b.RowTable()[p.y] + 4 * p.x;
        EXPECT_NEAR(px[2], p.want.r, tolerance) << p.x << "," << p.y;
        EXPECT_NEAR(px[1], p.want.g, tolerance) << p.x << "," << p.y;
        EXPECT_NEAR(px[0], p.want.b, tolerance) << p.x << "," << p.y;
    }
}

TEST(Orientation, JpegExifOrientationIsAppliedOnlyWhenAsked)
{
    for (const StoredCase& c : kStored)
        for (bool big : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (big ? " big-endian" : ""));
            uint32_t w, h;
            const Bytes rgb = StoredRgb(c, w, h);
            JpegOptions o;
            o.quality = 95;
            o.exifOrientation = c.orientation;
            o.exifBigEndian = big;
            const Bytes jpeg = EncodeJpeg(int32_t(w), int32_t(h), rgb, o);
            ASSERT_FALSE(jpeg.empty());

            CAutoDetectDecoder decoder;
            decoder.SetAutoOrient(true);
            ExpectUpright(*DecodeBytes(jpeg, 32, decoder), 12);

            // Off (the default): the pixels as stored.
            auto stored = DecodeBytes<CJpegFileDecoder>(jpeg, 32);
            EXPECT_EQ(stored->Width(), int32_t(w));
            EXPECT_EQ(stored->Height(), int32_t(h));
        }
}

TEST(Orientation, GreyJpegTurnsAtEightBits)
{
    // Grey quadrants 40, 100, 160, 220 as shown; stored turned for value 6.
    Bytes grey(32 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) grey[size_t(y) * 32 + size_t(x)] = y < 32 ? (x < 16 ? 100 : 220) : (x < 16 ? 40 : 160);
    JpegOptions o;
    o.store = JpegStore::Grey;
    o.quality = 95;
    o.exifOrientation = 6;
    CJpegFileDecoder decoder;
    decoder.SetAutoOrient(true);
    auto b = DecodeBytes(EncodeJpeg(32, 64, grey, o), 0, decoder);
    ASSERT_EQ(b->Depth(), 8);
    ASSERT_EQ(b->Width(), 64);
    ASSERT_EQ(b->Height(), 32);
    EXPECT_NEAR(b->RowTable()[8][16], 40, 6);
    EXPECT_NEAR(b->RowTable()[8][48], 100, 6);
    EXPECT_NEAR(b->RowTable()[24][16], 160, 6);
    EXPECT_NEAR(b->RowTable()[24][48], 220, 6);
    EXPECT_EQ(b->Palette()[4 * 77], 77);  // the grey ramp survives the turn
}

TEST(Orientation, TiffOrientationTagIsAppliedInEveryDecode)
{
    for (const StoredCase& c : kStored)
        for (bool tiled : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (tiled ? " tiled" : ""));
            TiffImage p;
            p.rows = StoredRgb(c, p.width, p.height);
            p.orientation = uint16_t(c.orientation);
            p.compression = COMPRESSION_LZW;
            if (tiled) p.tileWidth = p.tileHeight = 16;
            const Bytes tiff = EncodeTiff(p);
            ASSERT_FALSE(tiff.empty());

            CAutoDetectDecoder decoder;
            decoder.SetAutoOrient(true);
            ExpectUpright(*DecodeBytes(tiff, 32, decoder), 0);

            // Off: a TIFF's orientation is part of its picture all the same.
            ExpectUpright(*DecodeBytes<CTiffFileDecoder>(tiff, 32), 0);
            // And under a size bound that keeps the picture whole.
            CTiffFileDecoder bounded;
            bounded.SetMaxSize(64, 64);
            ExpectUpright(*DecodeBytes(tiff, 32, bounded), 0);
        }
}

}  // namespace
