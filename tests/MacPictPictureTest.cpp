// Pictures of several pixel records (bands, gaps, overlaps, damage after the
// first record) drawn into one bitmap, and QuickTime JPEG records.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "TestUtil.h"
#include "decoders/MacPictDecoder.h"
#include "libdecoders/JpegFileDecoder.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PictWriter.h"

namespace {

using pict::CPictWriter;
using pict::Image;
using pict::QuickTimeImage;

// Adds the prefix and one newline that the texts of most refusals here carry. Expected texts that
// already end in a newline therefore end in two, and the size refusal is compared without this
// helper because its text has no prefix.
std::string Line(const std::string& text) { return "Decoder error: " + text + "\n"; }

// Selects both how Write stores an image and how Colour reads its values, so the two switches must
// stay in step.
enum class Kind { PixMap, Direct, Bitmap };

struct Record {
    Image image;
    // A record written as {image} in the case lists is a pixel map because of this default.
    Kind kind = Kind::PixMap;
};

// An image that is placed goes by its destination, and its bounds then have no say. Draw uses this
// and LeftOf for the union as well as for each pixel's position, so the two cannot disagree.
int32_t TopOf(const Image& im) { return im.placed ? im.destTop : im.top; }
int32_t LeftOf(const Image& im) { return im.placed ? im.destLeft : im.left; }

// An 8-bit image of four colours; shift moves the pattern.
Image Indexed(int16_t top, int16_t left, int32_t width, int32_t height, int32_t shift = 0)
{
    Image im;
    im.top = top;
    im.left = left;
    im.width = width;
    im.height = height;
    im.pixelSize = 8;
    im.palette = {0xFFFFFF, 0xC02010, 0x10A040, 0x2030D0};
    // Row 0 with shift 0 runs 0, 1, 2, 3 and row 1 starts at 2, so a row or column out of place
    // shows up. Values stay below 4, the number of palette entries, and index 0 is white.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) im.pixels.push_back(uint32_t(x + 2 * y + shift) % 4);
    return im;
}

// 32 bits a pixel, 0xAARRGGBB; alpha is used with cmpCount 4.
Image Direct(int16_t top, int16_t left, int32_t width, int32_t height, uint32_t seed, int32_t cmpCount = 3)
{
    Image im;
    im.top = top;
    im.left = left;
    im.width = width;
    im.height = height;
    im.pixelSize = 32;
    im.cmpCount = cmpCount;
    // Seed 5 at x 1, y 1 gives 0x48C21705: alpha 0x48, red 194, green 23, blue 5. The seed goes
    // into blue unmasked and must stay below 256. Alpha differs from 0xFF in the small images used
    // here, so a decoder that kept it for a three-component record would be noticed.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            im.pixels.push_back(uint32_t(0x40 + 8 * y) << 24 | (seed * 37 + uint32_t(x) * 9) % 256 << 16 |
                                uint32_t(y * 23) % 256 << 8 | seed);
    return im;
}

Image Bits(int16_t top, int16_t left, int32_t width, int32_t height)
{
    Image im;
    im.top = top;
    im.left = left;
    im.width = width;
    im.height = height;
    im.pixelSize = 1;
    // The lowest bit of x ^ y is 1 where x and y differ in parity, which makes a chequerboard.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) im.pixels.push_back(uint32_t(x ^ y) & 1);
    return im;
}

// The blue, green, red and alpha bytes a record's pixel decodes to at 32 bits.
uint32_t Colour(const Record& r, uint32_t v)
{
    const Image& im = r.image;
    // This has to come before the palette lookup: Bits fills in no palette, and its 1 bits mean
    // black.
    if (r.kind == Kind::Bitmap) return v ? 0xFF000000u : 0xFFFFFFFFu;
    // The index is not checked, so an image's pixels must stay within its palette.
    if (im.pixelSize <= 8) return 0xFF000000u | im.palette[v];
    // Five bits a channel are moved up by three, and the low three bits stay 0. 0x1234 holds 4, 17
    // and 20 and becomes 0xFF2088A0.
    if (im.pixelSize == 16) return 0xFF000000u | ((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3;
    if (im.cmpCount == 4) return v;
    return 0xFF000000u | (v & 0xFFFFFF);
}

// Adds one record with no header and no end, so a caller can read the writer's size between
// records and learn where each one starts.
void Write(CPictWriter& w, const Record& r)
{
    switch (r.kind) {
    case Kind::PixMap: w.CopyBits(0x98, r.image, true); break;
    case Kind::Direct: w.DirectBits(r.image); break;
    case Kind::Bitmap: w.CopyBits(0x90, r.image, false); break;
    }
}

std::vector<uint8_t> Picture(const std::vector<Record>& records)
{
    CPictWriter w(2);
    w.ExtendedHeader();
    for (const Record& r : records) Write(w, r);
    return w.Finish();
}

// What drawing every record into the union of their places gives at 32
// bits: white where none draws, later records over earlier ones.
struct Drawn {
    // Rows run from the top down with no padding between them, the order in which PixelsOf reads a
    // bitmap.
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

Drawn Draw(const std::vector<Record>& records)
{
    // The extremes make the first record set all four edges. At least one record is needed, since
    // an empty list would overflow in the subtractions below. A record of zero width still
    // stretches this union, so such a record must be left out of the list given here.
    int32_t top = INT32_MAX, left = INT32_MAX, bottom = INT32_MIN, right = INT32_MIN;
    for (const Record& r : records) {
        top = std::min(top, TopOf(r.image));
        left = std::min(left, LeftOf(r.image));
        bottom = std::max(bottom, TopOf(r.image) + r.image.height);
        right = std::max(right, LeftOf(r.image) + r.image.width);
    }
    // Records at top 40, left 100 (7 by 4) and top 41, left 107 (5 by 4) give rows 40 to 45 and
    // columns 100 to 112, a drawing of 12 by 5.
    Drawn d;
    d.width = right - left;
    d.height = bottom - top;
    d.pixels.assign(size_t(d.width) * size_t(d.height), 0xFFFFFFFFu);
    for (const Record& r : records)
        for (int32_t y = 0; y < r.image.height; ++y)
            for (int32_t x = 0; x < r.image.width; ++x) {
                // The union's corner is taken off first, which also copes with negative places. In
                // the 12 by 5 example the second record's first pixel lands at 1 * 12 + 7 = 19.
                const size_t at = size_t(TopOf(r.image) - top + y) * size_t(d.width) + size_t(LeftOf(r.image) - left + x);
                // Overwrites without blending: a four-component record replaces what is below it,
                // alpha included.
                d.pixels[at] = Colour(r, r.image.pixels[size_t(y) * size_t(r.image.width) + size_t(x)]);
            }
    return d;
}

std::vector<uint32_t> PixelsOf(const CBitmapBase& b)
{
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) out.push_back(PixelAt(b, x, y));
    return out;
}

std::unique_ptr<CTestBitmap> Decode(const std::vector<uint8_t>& bytes, int32_t depth)
{
    // Declared before the PICT decoder, which is given its address, so that it is destroyed after
    // it.
    CJpegFileDecoder jpeg;
    CMacPictDecoder decoder(&jpeg);
    return DecodeBytes(bytes, depth, decoder);
}

CaughtError Fail(const std::vector<uint8_t>& bytes, int32_t depth = 32, bool withJpeg = true)
{
    // The decoders are built inside the lambda, so anything they throw is caught too. Without JPEG
    // the PICT decoder gets a null pointer.
    return CatchError([&] {
        CJpegFileDecoder jpeg;
        CMacPictDecoder decoder(withJpeg ? &jpeg : nullptr);
        DecodeBytes(bytes, depth, decoder);
    });
}

// Rows first to first + rows of an image, as a record placed there.
Image Band(const Image& image, int32_t first, int32_t rows)
{
    // Starts from a full copy, so palette, depth and component count carry over. Just the top,
    // height and pixels are narrowed. first + rows must not exceed the image's height, and the
    // image must not be placed, since its destination is left as it is.
    Image band = image;
    band.top = int16_t(image.top + first);
    band.height = rows;
    // For the 20-wide image, first 5 and rows 4 take pixels 100 up to 180.
    band.pixels.assign(image.pixels.begin() + std::ptrdiff_t(first) * image.width,
                       image.pixels.begin() + std::ptrdiff_t(first + rows) * image.width);
    return band;
}

TEST(MacPictPicture, RecordsAreDrawnIntoTheirUnion)
{
    const Image photo8 = Indexed(0, 0, 20, 9);
    const Image photo32 = Direct(0, 0, 30, 9, 5);
    Image shifted = Indexed(0, 0, 4, 4, 1);
    shifted.palette = {0x000000, 0xFFFFFF, 0x808080, 0x203040};  // a palette of its own
    // If the bounds were used, the union would reach up to row -50. With the destination it is 18
    // by 6: columns 0 to 10 from the first record and 12 to 18 from this one.
    Image placed = Direct(-50, -50, 6, 3, 9);  // bounds say nothing about where it goes
    placed.placed = true;
    placed.destTop = 2;
    placed.destLeft = 12;
    struct Case {
        const char* name;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"two 8-bit bands", {{Band(photo8, 0, 5)}, {Band(photo8, 5, 4)}}},
        {"three 8-bit bands", {{Band(photo8, 0, 3)}, {Band(photo8, 3, 3)}, {Band(photo8, 6, 3)}}},
        {"three 32-bit bands",
         {{Band(photo32, 0, 3), Kind::Direct}, {Band(photo32, 3, 3), Kind::Direct}, {Band(photo32, 6, 3), Kind::Direct}}},
        {"a gap between bands", {{Indexed(0, 0, 12, 2)}, {Indexed(5, 0, 12, 3)}}},
        {"bands side by side away from the origin", {{Indexed(40, 100, 7, 4)}, {Direct(41, 107, 5, 4, 3), Kind::Direct}}},
        {"overlapping records, later over earlier",
         {{Direct(0, 0, 10, 5, 1), Kind::Direct}, {Indexed(2, 3, 4, 4, 2)}, {Direct(3, 1, 3, 3, 7), Kind::Direct}}},
        {"8-bit records with different palettes", {{Indexed(0, 0, 8, 4)}, {shifted}}},
        {"version 1 bitmaps and a pixel map", {{Bits(0, 0, 16, 3), Kind::Bitmap}, {Bits(3, 0, 16, 3), Kind::Bitmap}, {Indexed(6, 4, 8, 2)}}},
        {"a record drawn at its destination", {{Indexed(0, 0, 10, 6)}, {placed, Kind::Direct}}},
        {"one band with alpha", {{Direct(0, 0, 8, 2, 1, 3), Kind::Direct}, {Direct(2, 0, 8, 2, 2, 4), Kind::Direct}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Picture(c.records);
        const Drawn expected = Draw(c.records);
        const auto bitmap = Decode(bytes, 32);
        // The sizes are asserted first, since the pixel lists are comparable only when both have
        // the same width and height.
        ASSERT_EQ(bitmap->Width(), expected.width);
        ASSERT_EQ(bitmap->Height(), expected.height);
        EXPECT_EQ(bitmap->Depth(), 32);
        // One 32-bit record with four components is enough to set the flag for the whole bitmap.
        // The other records then contribute an alpha of 0xFF.
        bool alpha = false;
        for (const Record& r : c.records) alpha = alpha || (r.image.pixelSize == 32 && r.image.cmpCount == 4);
        EXPECT_EQ(bitmap->AlphaFlag(), alpha);
        EXPECT_EQ(PixelsOf(*bitmap), expected.pixels);
    }
}

TEST(MacPictPicture, DepthFollowsTheRecords)
{
    // Bands of one palette stay 8 bits at depth 0, with the gap in its white.
    const std::vector<Record> bands = {{Indexed(0, 0, 12, 2)}, {Indexed(4, 0, 12, 3, 1)}};
    // The bands cover rows 0 to 1 and 4 to 6, so the union is 7 rows high and rows 2 and 3 are the
    // gap. Depth 0 leaves the choice of depth to the decoder.
    const auto eight = Decode(Picture(bands), 0);
    ASSERT_EQ(eight->Depth(), 8);
    ASSERT_EQ(eight->Height(), 7);
    EXPECT_EQ(VisibleRow(*eight, 0), std::vector<uint8_t>({0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_EQ(VisibleRow(*eight, 2), std::vector<uint8_t>(12, 0));  // index 0 is white
    EXPECT_EQ(VisibleRow(*eight, 4), std::vector<uint8_t>({1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}));
    // Palette entries take four bytes, blue first, so this is the red byte of entry 1, 0xC02010.
    EXPECT_EQ(eight->Palette()[4 * 1 + 2], 0xC0);
    // The same at depth 8.
    EXPECT_EQ(VisiblePixels(*Decode(Picture(bands), 8)), VisiblePixels(*eight));

    // Without white in the palette, the gap needs 32 bits.
    std::vector<Record> noWhite = bands;
    // Both bands are changed alike, so they still share one palette and the missing white is the
    // sole reason for going to 32 bits.
    for (Record& r : noWhite) r.image.palette[0] = 0x101010;
    EXPECT_EQ(Decode(Picture(noWhite), 0)->Depth(), 32);
    // Bands that leave nothing uncovered need no white.
    noWhite[1].image.top = 2;
    // The second band now starts at row 2, right below the first, and the union is 5 rows with no
    // gap.
    const auto covered = Decode(Picture(noWhite), 0);
    EXPECT_EQ(covered->Depth(), 8);
    EXPECT_EQ(covered->Height(), 5);
    // A copy of the 12 by 2 first band set beside it widens the union to 24 by 5. Rows 2 to 4 from
    // column 12 on are covered by no record, so white is needed again.
    Image beside = noWhite[0].image;
    beside.left = 12;
    noWhite.push_back({beside});  // the top right is still open
    EXPECT_EQ(Decode(Picture(noWhite), 0)->Depth(), 32);

    struct Case {
        const char* name;
        std::vector<Record> records;
    };
    Image other = Indexed(2, 0, 12, 2);
    // A single differing entry is enough to make the palettes unlike. Index 3 occurs in the
    // pixels, so the change also shows in the colours compared below.
    other.palette[3] = 0x123456;
    const Case wide[] = {
        {"a 16-bit band", {{Indexed(0, 0, 12, 2)}, {[] {
                                                       Image im = Indexed(2, 0, 12, 2);
                                                       im.pixelSize = 16;
                                                       im.palette.clear();
                                                       // The indexes 0 to 3 become 0x1234 to 0x1237, which
                                                       // differ in the blue field alone: 20 to 23, or 0xA0
                                                       // to 0xB8 once widened by Colour.
                                                       for (uint32_t& v : im.pixels) v = 0x1234 + v;
                                                       return im;
                                                   }(),
                                                   Kind::PixMap}}},
        {"a 32-bit band", {{Indexed(0, 0, 12, 2)}, {Direct(2, 0, 12, 2, 4), Kind::Direct}}},
        {"another palette", {{Indexed(0, 0, 12, 2)}, {other}}},
    };
    for (const Case& c : wide) {
        SCOPED_TRACE(c.name);
        const auto bitmap = Decode(Picture(c.records), 0);
        EXPECT_EQ(bitmap->Depth(), 32);
        EXPECT_EQ(PixelsOf(*bitmap), Draw(c.records).pixels);
        // At depth 8 requested, the picture ends before the record that
        // cannot share the first one's 8 bits.
        const auto first = Decode(Picture(c.records), 8);
        EXPECT_EQ(first->Depth(), 8);
        EXPECT_EQ(first->Height(), 2);
    }
}

TEST(MacPictPicture, OneRecordDecodesAtItsOwnSize)
{
    // Bounds away from the origin: the bitmap is the record, as it always was.
    Image im = Indexed(30, 40, 9, 5);
    const auto bitmap = Decode(pict::SinglePicture(im), 32);
    ASSERT_EQ(bitmap->Width(), 9);
    ASSERT_EQ(bitmap->Height(), 5);
    // The union of one record starts at that record's own corner, so the offset of 30 and 40 drops
    // out of both sides.
    EXPECT_EQ(PixelsOf(*bitmap), Draw({{im}}).pixels);
    // A record that draws nothing besides it changes nothing.
    const auto withEmpty = Decode(Picture({{im}, {Indexed(0, 0, 0, 4)}}), 32);
    // Had the empty record at 0, 0 counted towards the union, the bitmap would be 49 wide and 35
    // high.
    EXPECT_EQ(withEmpty->Width(), 9);
    EXPECT_EQ(PixelsOf(*withEmpty), PixelsOf(*bitmap));
}

TEST(MacPictPicture, DamageAfterTheFirstRecordEndsThePicture)
{
    const Image first = Indexed(0, 0, 10, 4);
    const Image second = Direct(4, 0, 10, 4, 3);
    // Built by hand instead of through Picture, because the sizes before and after the second
    // record are needed as cut positions.
    CPictWriter both(2);
    Write(both, {first});
    const size_t secondStart = both.Data().size();
    Write(both, {second, Kind::Direct});
    const size_t secondEnd = both.Data().size();
    const std::vector<uint8_t> whole = both.Finish();
    const std::vector<uint32_t> firstPixels = Draw({{first}}).pixels;
    // Cut anywhere in the second record, or its end opcode missing.
    for (size_t n = secondStart; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        const auto bitmap = Decode(cut, 32);
        if (n >= secondEnd) {
            EXPECT_EQ(bitmap->Height(), 8);
            continue;
        }
        ASSERT_EQ(bitmap->Height(), 4);
        EXPECT_EQ(PixelsOf(*bitmap), firstPixels);
    }
    // Damage instead of an end: an opcode whose data runs past the end, a
    // record whose colour table is broken.
    CPictWriter w(2);
    Write(w, {first});
    // Opcodes in a version 2 picture start at even offsets, so the record begins after a padding
    // byte if the size so far is odd.
    const size_t brokenStart = (w.Data().size() + 1) & ~size_t(1);
    Image broken = Indexed(4, 0, 10, 4);
    // With the flags at 0 the value words of the table say which entry each colour belongs to, so
    // a wrong value word matters. The pixels are all 1 to fit the two entries left, which makes
    // the changed word the one thing wrong.
    broken.ctFlags = 0;
    broken.palette.resize(2);
    broken.pixels.assign(40, 1);
    w.CopyBits(0x98, broken, true);
    std::vector<uint8_t> bytes = w.Finish();
    // The second table's first value word, 0, becomes 7: past its two entries.
    const size_t table = brokenStart + 2 + 2 + 8 + 36 + 8;
    ASSERT_EQ(bytes[table + 1], 0);
    bytes[table + 1] = 7;
    EXPECT_EQ(PixelsOf(*Decode(bytes, 32)), firstPixels);
    // Refusals before the first record stand.
    std::vector<uint8_t> damagedFirst = pict::SinglePicture(first);
    // The cut reaches into the only record. With no earlier record to fall back on, the result is
    // an error and not a shorter picture.
    damagedFirst.resize(damagedFirst.size() - 6);
    EXPECT_EQ(Fail(damagedFirst).text, Line("Unexpected end of data."));
}

TEST(MacPictPicture, TheUnionIsCheckedAgainstTheSizeLimit)
{
    // Each band fits the limit, the two together do not: refused before
    // anything is drawn.
    Image flat = Direct(0, 0, 1500, 800, 1);
    std::fill(flat.pixels.begin(), flat.pixels.end(), 0x00336699u);
    // One band has 1,200,000 pixels and the union of 1500 by 1600 has 2,400,000. The size limit
    // has to lie between the two for this test to mean anything.
    Image below = flat;
    below.top = 800;
    const CaughtError e = Fail(Picture({{flat, Kind::Direct}, {below, Kind::Direct}}));
    EXPECT_EQ(e.code, DERR_TOO_LARGE);
    EXPECT_EQ(e.text, "Bitmap size too large.\n");
    // The same band alone decodes, which shows that the refusal above came from the union and not
    // from a record.
    EXPECT_EQ(Decode(Picture({{flat, Kind::Direct}}), 32)->Height(), 800);
}

// A colour picture with one grey band, as 8-bit samples.
std::vector<uint8_t> Rgb(int32_t width, int32_t height, int32_t seed)
{
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            px.insert(px.end(), {uint8_t(x * 8 + seed), uint8_t(y * 12), uint8_t(200 - x * 3 - seed)});
    return px;
}

QuickTimeImage JpegRecord(int32_t width, int32_t height, int32_t seed, int16_t ty = 0, int16_t tx = 0)
{
    QuickTimeImage qt;
    qt.data = EncodeJpeg(width, height, Rgb(width, height, seed));
    qt.width = int16_t(width);
    qt.height = int16_t(height);
    // Elements 6 and 7 hold the horizontal and vertical translation in 16.16 fixed point, so 5 is
    // stored as 0x50000. Multiplying also works for negative offsets. The parameters take the
    // vertical offset first.
    qt.matrix[6] = int32_t(tx) * 0x10000;
    qt.matrix[7] = int32_t(ty) * 0x10000;
    return qt;
}

// The callback adds the records between header and end, so a test can mix QuickTime data with
// pixel maps in any order.
std::vector<uint8_t> QuickTimePicture(const std::function<void(CPictWriter&)>& draw)
{
    CPictWriter w(2);
    w.ExtendedHeader();
    draw(w);
    return w.Finish();
}

// What the JPEG decoder makes of a stream on its own.
std::unique_ptr<CTestBitmap> JpegAlone(const std::vector<uint8_t>& stream, int32_t depth)
{
    // JPEG is lossy, so the tests compare with this result and not with the samples that were
    // encoded.
    return DecodeBytes<CJpegFileDecoder>(stream, depth);
}

TEST(MacPictPicture, QuickTimeJpegRecords)
{
    const QuickTimeImage top = JpegRecord(24, 16, 1), bottom = JpegRecord(24, 8, 40, 16);
    // Alone, a record decodes exactly as the JPEG file it holds, grey too.
    for (int32_t depth : {0, 8, 32}) {
        SCOPED_TRACE(depth);
        QuickTimeImage grey = top;
        grey.data = EncodeJpeg(24, 16, std::vector<uint8_t>(24 * 16, 77), {JpegStore::Grey, 90, 1, 1});
        // The cast gives both list elements the same pointer type, without which the list's type
        // could not be deduced.
        for (const QuickTimeImage* qt : {&top, static_cast<const QuickTimeImage*>(&grey)}) {
            const auto alone = JpegAlone(qt->data, depth);
            const auto bitmap = Decode(QuickTimePicture([&](CPictWriter& w) { w.QuickTime(pict::QuickTimeData(*qt)); }), depth);
            EXPECT_EQ(bitmap->Depth(), alone->Depth());
            ASSERT_EQ(bitmap->Width(), 24);
            ASSERT_EQ(bitmap->Height(), 16);
            EXPECT_EQ(VisiblePixels(*bitmap), VisiblePixels(*alone));
        }
    }

    // Two bands placed by their translations.
    const auto bands = Decode(QuickTimePicture([&](CPictWriter& w) {
                                  w.QuickTime(pict::QuickTimeData(top));
                                  w.QuickTime(pict::QuickTimeData(bottom));
                              }),
                              0);
    ASSERT_EQ(bands->Width(), 24);
    ASSERT_EQ(bands->Height(), 24);
    EXPECT_EQ(bands->Depth(), 32);
    const auto topAlone = JpegAlone(top.data, 32), bottomAlone = JpegAlone(bottom.data, 32);
    // The second record is moved down by 16, so row 16 of the picture is its row 0 and the 8 rows
    // end at 24.
    for (int32_t y = 0; y < 24; ++y)
        EXPECT_EQ(VisibleRow(*bands, y), y < 16 ? VisibleRow(*topAlone, y) : VisibleRow(*bottomAlone, y - 16)) << y;

    // Placed at the source rectangle moved by the translation, beside a pixel
    // map; a mask, a matte and a data size past the data change nothing.
    QuickTimeImage moved = JpegRecord(8, 8, 3, -2, 5);
    // The source corner 4, 1 plus the translation -2, 5 puts the image at top 2, left 6. Using the
    // translation alone would put it at top -2, left 5.
    moved.srcTop = 4;
    moved.srcLeft = 1;
    moved.maskSize = 10;
    moved.matteSize = 6;
    moved.dataSize = 1 << 20;
    const Image map = Indexed(0, 0, 4, 4);
    const auto mixed = Decode(QuickTimePicture([&](CPictWriter& w) {
                                  w.CopyBits(0x98, map, true);
                                  w.QuickTime(pict::QuickTimeData(moved));
                              }),
                              32);
    ASSERT_EQ(mixed->Width(), 14);  // left 0 to 6 + 8
    ASSERT_EQ(mixed->Height(), 10);  // top 0 to 2 + 8
    const auto movedAlone = JpegAlone(moved.data, 32);
    // Index 5 is row 1, column 1 of the 4-wide map: value 3, so 0xFF2030D0.
    EXPECT_EQ(PixelAt(*mixed, 1, 1), Draw({{map}}).pixels[5]);
    EXPECT_EQ(PixelAt(*mixed, 10, 0), 0xFFFFFFFFu);  // no record there
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(PixelAt(*mixed, 6 + x, 2 + y), PixelAt(*movedAlone, x, y)) << x << "," << y;

    // The copy written for readers without QuickTime, right after the image
    // at its place, is passed over; a record elsewhere is not.
    Image copy = Direct(0, 0, 24, 16, 9);
    const auto withCopy = Decode(QuickTimePicture([&](CPictWriter& w) {
                                     w.QuickTime(pict::QuickTimeData(top));
                                     w.DirectBits(copy);
                                 }),
                                 32);
    EXPECT_EQ(VisiblePixels(*withCopy), VisiblePixels(*topAlone));
    // One row lower it no longer matches the image's place and counts as a record of its own. The
    // union grows to 17 rows, and the copy's first pixel lies at row 1.
    copy.top = 1;
    const auto overdrawn = Decode(QuickTimePicture([&](CPictWriter& w) {
                                      w.QuickTime(pict::QuickTimeData(top));
                                      w.DirectBits(copy);
                                  }),
                                  32);
    EXPECT_EQ(overdrawn->Height(), 17);
    EXPECT_EQ(PixelAt(*overdrawn, 0, 1), Draw({{copy, Kind::Direct}}).pixels[0]);

    // A later image whose header is sound but which the JPEG decoder refuses
    // (two components) leaves its place white; alone it fails as its file.
    QuickTimeImage twoChannels = bottom;
    JpegOptions two;
    two.store = JpegStore::Other;
    two.components = 2;
    two.hSamp = two.vSamp = 1;
    twoChannels.data = EncodeJpeg(24, 8, std::vector<uint8_t>(24 * 8 * 2, 90), two);
    // An encoder that produced nothing would make the checks below pass or fail for the wrong
    // reason.
    ASSERT_FALSE(twoChannels.data.empty());
    const auto leftOut = Decode(QuickTimePicture([&](CPictWriter& w) {
                                    w.QuickTime(pict::QuickTimeData(top));
                                    w.QuickTime(pict::QuickTimeData(twoChannels));
                                }),
                                32);
    ASSERT_EQ(leftOut->Height(), 24);
    EXPECT_EQ(VisibleRow(*leftOut, 3), VisibleRow(*topAlone, 3));
    // Row 20 lies within rows 16 to 23, where the refused image would have gone. Its place still
    // counts towards the height, and its 24 pixels of four bytes are all 255.
    EXPECT_EQ(VisibleRow(*leftOut, 20), std::vector<uint8_t>(24 * 4, 255));
    // Now the picture's only record, so the JPEG decoder's refusal is passed on as the error.
    twoChannels.matrix[7] = 0;
    EXPECT_EQ(Fail(QuickTimePicture([&](CPictWriter& w) { w.QuickTime(pict::QuickTimeData(twoChannels)); })).code,
              DERR_UNSUPPORTED);
}

// QuickTime writers put a pixel record after each image for readers without
// QuickTime, often only a small logo: three bands of 24 x 8, each followed
// by an 8 x 4 logo at its left edge.
TEST(MacPictPicture, QuickTimeStandInsArePassedOver)
{
    std::vector<QuickTimeImage> bands;
    for (int16_t y = 0; y < 24; y += 8) bands.push_back(JpegRecord(24, 8, 5 + y, y));
    std::vector<std::unique_ptr<CTestBitmap>> alone;
    for (const QuickTimeImage& b : bands) alone.push_back(JpegAlone(b.data, 32));
    auto bandRow = [&](int32_t y) { return VisibleRow(*alone[size_t(y / 8)], y % 8); };
    const Image logo = Direct(0, 0, 8, 4, 77);
    auto logoAt = [&](int16_t top, int16_t left) {
        Image im = logo;
        im.top = top, im.left = left;
        return im;
    };

    const auto banded = Decode(QuickTimePicture([&](CPictWriter& w) {
                                   for (size_t i = 0; i < bands.size(); ++i) {
                                       w.QuickTime(pict::QuickTimeData(bands[i]));
                                       w.DirectBits(logoAt(int16_t(8 * i), 0));
                                   }
                               }),
                               32);
    ASSERT_EQ(banded->Width(), 24);
    ASSERT_EQ(banded->Height(), 24);
    for (int32_t y = 0; y < 24; ++y) EXPECT_EQ(VisibleRow(*banded, y), bandRow(y)) << y;

    const auto logoAlone = Decode(pict::SinglePicture(logo, true, true), 32);
    // Rows first to first + count of the logo show at its left edge.
    struct Case {
        const char* name;
        std::function<void(CPictWriter&)> draw;
        int32_t logoTop, first, count;
    };
    const Case cases[] = {
        // Within the rectangle of the bands so far, though not in its own
        // band: passed over, and so are several stand-ins in a row.
        {"stand-ins over earlier bands",
         [&](CPictWriter& w) {
             w.QuickTime(pict::QuickTimeData(bands[0]));
             w.QuickTime(pict::QuickTimeData(bands[1]));
             w.DirectBits(logoAt(2, 4));
             w.CopyBits(0x98, Indexed(10, 16, 8, 6), true);
             w.QuickTime(pict::QuickTimeData(bands[2]));
         },
         0, 0, 0},
        // Reaching out of the rectangle drawn so far, it is drawn; the next
        // band draws over its lower half, as later records do.
        {"stand-in past the rectangle",
         [&](CPictWriter& w) {
             w.QuickTime(pict::QuickTimeData(bands[0]));
             w.DirectBits(logoAt(6, 0));
             w.QuickTime(pict::QuickTimeData(bands[1]));
             w.QuickTime(pict::QuickTimeData(bands[2]));
         },
         6, 6, 2},
        // Before any QuickTime image a record is drawn, and the image then
        // draws over it.
        {"record before the first image",
         [&](CPictWriter& w) {
             w.DirectBits(logoAt(0, 0));
             for (const QuickTimeImage& b : bands) w.QuickTime(pict::QuickTimeData(b));
         },
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bitmap = Decode(QuickTimePicture(c.draw), 32);
        ASSERT_EQ(bitmap->Width(), 24);
        ASSERT_EQ(bitmap->Height(), 24);
        for (int32_t y = 0; y < 24; ++y) {
            std::vector<uint8_t> want = bandRow(y);
            if (y >= c.first && y < c.first + c.count) {
                const std::vector<uint8_t> logoRow = VisibleRow(*logoAlone, y - c.logoTop);
                std::copy(logoRow.begin(), logoRow.end(), want.begin());
            }
            EXPECT_EQ(VisibleRow(*bitmap, y), want) << y;
        }
    }

    // After QuickTime data that is not drawn, its stand-in is all there is
    // of it: drawn, though it lies within the bands drawn before.
    QuickTimeImage other = bands[1];
    other.codec = 0x74696666;  // 'tiff'
    const auto undrawn = Decode(QuickTimePicture([&](CPictWriter& w) {
                                    w.QuickTime(pict::QuickTimeData(bands[0]));
                                    w.QuickTime(pict::QuickTimeData(bands[2]));
                                    w.QuickTime(pict::QuickTimeData(other));
                                    w.DirectBits(logoAt(8, 0));
                                }),
                                32);
    ASSERT_EQ(undrawn->Height(), 24);
    for (int32_t y = 0; y < 4; ++y) {
        std::vector<uint8_t> want = VisibleRow(*logoAlone, y);
        want.resize(24 * 4, 255);
        EXPECT_EQ(VisibleRow(*undrawn, 8 + y), want) << y;
    }
    EXPECT_EQ(VisibleRow(*undrawn, 12), std::vector<uint8_t>(24 * 4, 255));  // no record there
    EXPECT_EQ(VisibleRow(*undrawn, 3), bandRow(3));
    EXPECT_EQ(VisibleRow(*undrawn, 20), bandRow(20));
}

TEST(MacPictPicture, QuickTimeRefusals)
{
    const QuickTimeImage jpeg = JpegRecord(16, 8, 2);
    auto picture = [](const QuickTimeImage& qt) {
        return QuickTimePicture([&](CPictWriter& w) { w.QuickTime(pict::QuickTimeData(qt)); });
    };
    // Each copy has one property changed, so each refusal has one cause.
    QuickTimeImage scaled = jpeg, rotated = jpeg, tiff = jpeg, broken = jpeg, perspective = jpeg;
    scaled.matrix[0] = 0x20000;
    rotated.matrix[1] = 0x10000;
    rotated.matrix[3] = -0x10000;
    // This element is 2.30 fixed point, unlike the 16.16 ones above, so the value is 0.5 where 1.0
    // would leave the image as it is.
    perspective.matrix[8] = 0x20000000;
    tiff.codec = 0x74696666;  // 'tiff'
    // Replaces the second byte of the JPEG start marker 0xFF 0xD8, which is why the message quotes
    // 0xff 0x00.
    broken.data[1] = 0x00;
    std::vector<uint8_t> cutDescription = pict::QuickTimeData(jpeg);
    // The shortened data is handed to the writer as a record, and the picture is then finished
    // normally, so what ends early is the description and not the file.
    cutDescription.resize(68 + 40);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool withJpeg;
        int32_t code;
        std::string text;
    };
    const Case cases[] = {
        {"a scaling matrix", picture(scaled), true, 6, "Library not compiled for PICT/JPEG."},
        {"a turning matrix", picture(rotated), true, 6, "Library not compiled for PICT/JPEG."},
        {"a perspective matrix", picture(perspective), true, 6, "Library not compiled for PICT/JPEG."},
        {"no JPEG decoder", picture(jpeg), false, 6, "Library not compiled for PICT/JPEG."},
        {"another codec", picture(tiff), true, 6, "PICT file contains unrecognized quicktime data.\n"},
        {"a description cut short",
         QuickTimePicture([&](CPictWriter& w) { w.QuickTime(cutDescription); }), true, 6,
         "PICT file contains unrecognized quicktime data.\n"},
        {"not a JPEG stream", picture(broken), true, 6, "Not a JPEG file: starts with 0xff 0x00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaughtError e = Fail(c.bytes, 32, c.withJpeg);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, Line(c.text));
    }

    // After a record, QuickTime data the decoder does not draw is passed
    // over and the records after it are drawn.
    const Image first = Indexed(0, 0, 6, 2), last = Indexed(2, 0, 6, 2, 1);
    const auto bitmap = Decode(QuickTimePicture([&](CPictWriter& w) {
                                   w.CopyBits(0x98, first, true);
                                   w.QuickTime(pict::QuickTimeData(tiff));
                                   w.QuickTime(pict::QuickTimeData(scaled));
                                   w.CopyBits(0x98, last, true);
                               }),
                               32);
    // The two bands make 6 by 4. Had either QuickTime image of 16 by 8 been counted, the union
    // would be larger and the lists would differ in length.
    EXPECT_EQ(PixelsOf(*bitmap), Draw({{first}, {last}}).pixels);
}

}  // namespace
