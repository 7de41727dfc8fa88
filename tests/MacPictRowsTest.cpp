// Row decoding of PICT pictures: every pixel size through every record kind
// that carries it, rows stored unpacked and packed with both byte-count
// widths, at both output depths; PackBits edge cases and short rows.

#include <gtest/gtest.h>

#include "TestUtil.h"
#include "decoders/MacPictDecoder.h"
#include "tools/samples/PictWriter.h"

namespace {

using pict::CPictWriter;
using pict::Image;

// Picture turns the kind into the record that is written, and Expected uses it to choose the
// colours. A Bitmap has no colour table, so 0 is white and 1 black. PixMap indices of up to 8 bits
// go through the palette.
enum class Kind { PixMap, Direct, Bitmap };

// A new decoder for each call keeps one picture's state out of the next. Depth 0 leaves the output
// depth to the decoder.
std::unique_ptr<CTestBitmap> Decode(const std::vector<uint8_t>& bytes, int32_t depth)
{
    CMacPictDecoder decoder(nullptr);
    return DecodeBytes(bytes, depth, decoder);
}

CaughtError Fail(const std::vector<uint8_t>& bytes, int32_t depth)
{
    return CatchError([&] { Decode(bytes, depth); });
}

// Builds the whole message a refusal carries. A text that already ends in a newline therefore ends
// in two, as the "Illegal bpp value" cases expect.
std::string Line(const std::string& text) { return "Decoder error: " + text + "\n"; }

// Pixels with runs and noise, so that packed rows hold both kinds of group.
Image MakeImage(int32_t width, int32_t height, int32_t pixelSize, int32_t cmpCount = 3, size_t paletteSize = 0)
{
    Image im;
    im.width = width;
    im.height = height;
    im.pixelSize = pixelSize;
    im.cmpCount = cmpCount;
    // The seed depends on the arguments alone, so a failing case has the same pixels on every run.
    uint32_t seed = uint32_t(width * 7919 + pixelSize * 31 + cmpCount);
    // Held in 64 bits because the range for 32-bit pixels, 1 << 32, does not fit in 32.
    const uint64_t range = pixelSize == 32 ? (1ull << 32) : (1ull << (pixelSize == 16 ? 16 : pixelSize));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Columns go in tens: five of noise, then five that share one value, since x / 10 does
            // not change across them. In row 2, x = 15 to 19 all get (74 + 1) * 2654435761 modulo
            // the range. An image of five pixels or fewer across is all noise.
            const uint64_t v = (x / 5) % 2 ? uint64_t(y * 37 + x / 10) * 2654435761u : uint64_t(seed);
            im.pixels.push_back(uint32_t(v % range));
        }
    if (pixelSize <= 8) {
        // A paletteSize of 0 asks for the full table, 256 entries for 8 bits. A smaller one leaves
        // the high indices without a colour.
        const size_t n = paletteSize ? paletteSize : size_t(1) << pixelSize;
        // Entry 1 is 0x030507 + 0x102030 = 0x132537, stored in the output as 0x37, 0x25, 0x13. The
        // hand-written depth 32 row of index 1 relies on these values, so changing the formula
        // means changing that row.
        for (size_t i = 0; i < n; ++i) im.palette.push_back(uint32_t(i * 0x030507 + 0x102030) & 0xFFFFFF);
    }
    return im;
}

// Works out the visible bytes from the image alone, top row first: one index per pixel at depth 8,
// otherwise blue, green, red, alpha. The depth must be the one the bitmap ends up with, because 0
// would be treated as 32.
std::vector<uint8_t> Expected(const Image& im, Kind kind, int32_t depth)
{
    std::vector<uint8_t> out;
    for (uint32_t v : im.pixels) {
        if (depth == 8) {
            out.push_back(uint8_t(v));
        } else if (kind == Kind::Bitmap) {
            const uint8_t c = v ? 0 : 255;
            out.insert(out.end(), {c, c, c, 255});
        } else if (im.pixelSize <= 8) {
            const uint32_t c = v < im.palette.size() ? im.palette[v] : 0;  // unset entries: black
            out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
        } else if (im.pixelSize == 16) {
            // Each five-bit channel moves up by three and its low bits stay zero, so 0x7FFF gives
            // 248 three times, not 255. Bit 15 has no effect.
            out.insert(out.end(), {uint8_t((v & 0x1F) << 3), uint8_t(((v >> 5) & 0x1F) << 3),
                                   uint8_t(((v >> 10) & 0x1F) << 3), 255});
        } else {
            // With three components the top byte of the generated value is still noise, but it is
            // not stored as alpha: the pixel must come out opaque.
            const uint8_t a = im.cmpCount == 4 ? uint8_t(v >> 24) : 255;
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), a});
        }
    }
    return out;
}

std::vector<uint8_t> Picture(const Image& im, Kind kind, int version = 2)
{
    return pict::SinglePicture(im, kind != Kind::Bitmap, kind == Kind::Direct, version);
}

struct RoundTrip {
    Kind kind;
    int32_t pixelSize, width, cmpCount;
    // Only printed in the trace. Nothing checks it, so it has to be kept in step with the width by
    // hand.
    const char* storage;  // what the width makes of the rows
};

// Widths lie on both sides of each change of storage: an 8-bit row of 250 bytes has one-byte
// counts, one of 252 has two-byte counts. For direct 32-bit rows the figure in brackets is width
// times components, not times four: 80 * 3 = 240 stays with byte counts although 80 * 4 = 320
// would not.
const RoundTrip kRoundTrips[] = {
    {Kind::PixMap, 8, 5, 3, "unpacked"},       {Kind::PixMap, 8, 250, 3, "byte counts"},
    {Kind::PixMap, 8, 252, 3, "word counts"},  {Kind::PixMap, 4, 10, 3, "unpacked"},
    {Kind::PixMap, 4, 100, 3, "byte counts"},  {Kind::PixMap, 4, 600, 3, "word counts"},
    {Kind::PixMap, 2, 19, 3, "unpacked"},      {Kind::PixMap, 2, 201, 3, "byte counts"},
    {Kind::PixMap, 2, 1203, 3, "word counts"}, {Kind::PixMap, 1, 37, 3, "unpacked"},
    {Kind::PixMap, 1, 403, 3, "byte counts"},  {Kind::PixMap, 1, 2401, 3, "word counts"},
    {Kind::Bitmap, 1, 10, 3, "unpacked"},      {Kind::Bitmap, 1, 400, 3, "byte counts"},
    {Kind::Bitmap, 1, 2007, 3, "word counts"}, {Kind::PixMap, 16, 3, 3, "packed, flag kept"},
    {Kind::PixMap, 16, 130, 3, "word counts"}, {Kind::Direct, 16, 3, 3, "unpacked"},
    {Kind::Direct, 16, 100, 3, "byte counts"}, {Kind::Direct, 16, 130, 3, "word counts"},
    {Kind::PixMap, 32, 5, 3, "packed, flag kept"}, {Kind::PixMap, 32, 100, 4, "word counts"},
    {Kind::Direct, 32, 2, 3, "always packed"}, {Kind::Direct, 32, 80, 3, "byte counts (240)"},
    {Kind::Direct, 32, 84, 3, "word counts (252)"}, {Kind::Direct, 32, 62, 4, "byte counts (248)"},
    {Kind::Direct, 32, 63, 4, "word counts (252)"},
};

TEST(MacPictRows, EveryPixelSizeRoundTripsAtBothDepths)
{
    for (const RoundTrip& c : kRoundTrips) {
        // Three rows, so that a row read to the wrong length also spoils the rows after it.
        const Image im = MakeImage(c.width, 3, c.pixelSize, c.cmpCount);
        const auto bytes = Picture(im, c.kind);
        for (int32_t depth : {0, 8, 32}) {
            SCOPED_TRACE(testing::Message() << c.pixelSize << " bits, width " << c.width << ", " << c.storage
                                            << ", kind " << int(c.kind) << ", depth " << depth);
            // Depth 0 must resolve to 8 for pixels of up to 8 bits and to 32 for deeper ones.
            // Expected needs this resolved value.
            const int32_t outDepth = depth ? depth : (c.pixelSize <= 8 ? 8 : 32);
            // Deeper pixels cannot become palette indices, so asking for depth 8 has to fail. The
            // size and pixel checks are then skipped.
            if (c.pixelSize > 8 && outDepth == 8) {
                const CaughtError e = Fail(bytes, depth);
                EXPECT_EQ(e.code, DERR_BAD_FORMAT);
                EXPECT_EQ(e.text, Line("Bad bits per pixel in expandBuf8."));
                continue;
            }
            const auto bitmap = Decode(bytes, depth);
            ASSERT_EQ(bitmap->Width(), c.width);
            ASSERT_EQ(bitmap->Height(), 3);
            ASSERT_EQ(bitmap->Depth(), outDepth);
            EXPECT_EQ(VisiblePixels(*bitmap), Expected(im, c.kind, outDepth));
        }
    }
}

// A version 1 picture carries the same rows.
TEST(MacPictRows, VersionOneBitmapRows)
{
    // Rows of 2, 50 and 251 bytes before padding, which cover unpacked rows, one-byte counts and
    // two-byte counts.
    for (int32_t width : {10, 400, 2007}) {
        const Image im = MakeImage(width, 4, 1);
        const auto bitmap = Decode(Picture(im, Kind::Bitmap, 1), 32);
        EXPECT_EQ(VisiblePixels(*bitmap), Expected(im, Kind::Bitmap, 32)) << width;
    }
}

// Colour-table entries the table leaves out are opaque black.
TEST(MacPictRows, IndicesPastTheColourTableAreBlack)
{
    // The pixels range over 0 to 255 but the table has only 100 entries, so indices from 100 up
    // have no colour.
    const Image im = MakeImage(40, 3, 8, 3, 100);
    const auto bitmap = Decode(Picture(im, Kind::PixMap), 32);
    EXPECT_EQ(VisiblePixels(*bitmap), Expected(im, Kind::PixMap, 32));
}

// An image whose rows the test writes itself, one per entry.
Image HandRows(int32_t pixelSize, int32_t width, std::vector<std::vector<uint8_t>> rows, int32_t cmpCount = 3)
{
    // The height is taken from the rows before they are moved away. The generated pixels stay in
    // the image but do not describe rowData, so Expected cannot be used on it; the palette still
    // applies.
    Image im = MakeImage(width, int32_t(rows.size()), pixelSize, cmpCount);
    im.rowData = std::move(rows);
    return im;
}

struct RowCase {
    const char* name;
    Kind kind;
    int32_t pixelSize, width, cmpCount, depth;
    // Bytes as stored, without the row's byte count. In a packed row a flag n below 0x80 copies
    // the next n + 1 units, one above it repeats the next unit 257 - n times, and 0x80 does
    // nothing. So 02 0A 0B 0C 80 FE 07 gives 0A 0B 0C, then 07 three times.
    std::vector<std::vector<uint8_t>> rows;
    // Indices at depth 8, four bytes a pixel at depth 32. Direct 32-bit rows hold one plane after
    // another: 1 to 6 over two pixels is red 1 2, green 3 4, blue 5 6, hence 5, 3, 1, 255 and 6,
    // 4, 2, 255. Where a row ends early, missing three-plane channels are zero with alpha 255,
    // while missing 16-bit or indexed pixels are zero in all four bytes.
    std::vector<uint8_t> pixels;  // all rows, top first
};

// 8-bit rows of width 12: rowBytes 12, packed with one-byte counts.
const RowCase kRowCases[] = {
    {"literal, run and empty group", Kind::PixMap, 8, 6, 3, 8,
     {{0x02, 0x0A, 0x0B, 0x0C, 0x80, 0xFE, 0x07}},
     {0x0A, 0x0B, 0x0C, 0x07, 0x07, 0x07}},
    {"run longer than the row is clipped", Kind::PixMap, 8, 6, 3, 8,
     {{0x81, 0x05}},
     {5, 5, 5, 5, 5, 5}},
    {"literal longer than the row is clipped, next row unharmed", Kind::PixMap, 8, 3, 3, 8,
     {{0x05, 1, 2, 3, 4, 5, 6}, {0xFE, 9}},
     {1, 2, 3, 9, 9, 9}},
    {"literal past the counted bytes stops at them", Kind::PixMap, 8, 4, 3, 8,
     {{0x7F, 1, 2}},
     {1, 2, 0, 0}},
    {"run without its value byte gives nothing", Kind::PixMap, 8, 3, 3, 8,
     {{0x00, 4, 0xFE}},
     {4, 0, 0}},
    {"short row is zero, not the row before", Kind::PixMap, 8, 4, 3, 8,
     {{0xFD, 7}, {0x00, 8}},
     {7, 7, 7, 7, 8, 0, 0, 0}},
    {"short row at depth 32 is four zero bytes", Kind::PixMap, 8, 2, 3, 32,
     {{0xFF, 1}, {}},
     {0x37, 0x25, 0x13, 255, 0x37, 0x25, 0x13, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"1 bit: 0xA0 through white and black", Kind::Bitmap, 1, 8, 3, 32,
     {{0x00, 0xA0}},
     {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255,
      255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
    {"1 bit run repeats the byte's eight pixels", Kind::Bitmap, 1, 20, 3, 8,
     {{0xFE, 0x81}},
     {1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
    {"2 bits, high bits first", Kind::PixMap, 2, 4, 3, 8, {{0x00, 0x1B}}, {0, 1, 2, 3}},
    {"4 bits, high nibble first", Kind::PixMap, 4, 3, 3, 8, {{0x01, 0x5A, 0xC0}}, {5, 10, 12}},
    {"16 bits, unpacked: bit 15 ignored, low bits zero", Kind::Direct, 16, 2, 3, 32,
     {{0x7F, 0xFF, 0x80, 0x00}},
     {248, 248, 248, 255, 0, 0, 0, 255}},
    {"16-bit units: run of two-byte pixels", Kind::Direct, 16, 5, 3, 32,
     {{0xFD, 0x7C, 0x00, 0x00, 0x00, 0x1F}},
     {0, 0, 248, 255, 0, 0, 248, 255, 0, 0, 248, 255, 0, 0, 248, 255, 248, 0, 0, 255}},
    {"32 bits, 3 planes: red, green, blue", Kind::Direct, 32, 2, 3, 32,
     {{0x05, 1, 2, 3, 4, 5, 6}},
     {5, 3, 1, 255, 6, 4, 2, 255}},
    {"32 bits, 4 planes: alpha first", Kind::Direct, 32, 2, 4, 32,
     {{0x07, 1, 2, 3, 4, 5, 6, 7, 8}},
     {7, 5, 3, 1, 8, 6, 4, 2}},
    {"32 bits, missing 3-plane pixel is opaque black", Kind::Direct, 32, 2, 3, 32,
     {{0x01, 1, 2}},
     {0, 0, 1, 255, 0, 0, 2, 255}},
    {"32 bits, short row after a full one", Kind::Direct, 32, 2, 3, 32,
     {{0x05, 1, 2, 3, 4, 5, 6}, {0x01, 7, 8}},
     {5, 3, 1, 255, 6, 4, 2, 255, 0, 0, 7, 255, 0, 0, 8, 255}},
    {"4 bits, short row after a full one", Kind::PixMap, 4, 4, 3, 8,
     {{0x01, 0x12, 0x34}, {0x00, 0x56}},
     {1, 2, 3, 4, 5, 6, 0, 0}},
    {"16 bits, short row after a full one", Kind::PixMap, 16, 2, 3, 32,
     {{0xFF, 0x7F, 0xFF}, {}},
     {248, 248, 248, 255, 248, 248, 248, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"32 bits, missing 4-plane pixel is all zero", Kind::Direct, 32, 2, 4, 32,
     {{0x01, 9, 9}},
     {0, 0, 0, 9, 0, 0, 0, 9}},
};

TEST(MacPictRows, HandPackedRows)
{
    for (const RowCase& c : kRowCases) {
        SCOPED_TRACE(c.name);
        // Deeper pixels keep the writer's own rowBytes, which is why the two-pixel direct 16-bit
        // case is stored unpacked and the five-pixel one packed.
        Image im = HandRows(c.pixelSize, c.width, c.rows, c.cmpCount);
        // Packed rows whatever the width: 8-bit and 1-bit rows of 12 bytes.
        if (c.pixelSize <= 8) im.rowBytes = 12;
        const auto bitmap = Decode(Picture(im, c.kind), c.depth);
        EXPECT_EQ(VisiblePixels(*bitmap), c.pixels);
    }
}

TEST(MacPictRows, UnpackedRowsFillExactlyTheWidth)
{
    // 1 bit, width 10: rowBytes 2, stored as they are.
    Image one = MakeImage(10, 2, 1);
    // Ten pixels use all of the first byte and the top two bits of the second; the other six bits
    // are padding. 0xC0 sets both of the last pixels, 0x40 only the tenth.
    one.rowData = {{0xFF, 0xC0}, {0x00, 0x40}};
    auto bitmap = Decode(Picture(one, Kind::Bitmap), 8);
    EXPECT_EQ(VisiblePixels(*bitmap), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

    // rowBytes 0x8004 with width 4: four bytes a row, no counts.
    Image eight = MakeImage(4, 2, 8);
    eight.rowBytes = 4;
    eight.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    bitmap = Decode(Picture(eight, Kind::PixMap), 8);
    EXPECT_EQ(VisiblePixels(*bitmap), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A row of fewer bytes than the width needs: the rest is zero.
    Image narrow = MakeImage(6, 1, 8);
    // Two stored bytes for six pixels, so four pixels have no data and must not be read from
    // beyond the row.
    narrow.rowBytes = 2;
    narrow.rowData = {{9, 8}};
    bitmap = Decode(Picture(narrow, Kind::PixMap), 8);
    EXPECT_EQ(VisiblePixels(*bitmap), (std::vector<uint8_t>{9, 8, 0, 0, 0, 0}));
    bitmap = Decode(Picture(narrow, Kind::PixMap), 32);
    // Zero in all four bytes, alpha included. Had the missing pixel been looked up as index 0, it
    // would be 0xFF102030.
    EXPECT_EQ(PixelAt(*bitmap, 5, 0), 0u);
}

TEST(MacPictRows, RefusedPixelSizesAndComponents)
{
    struct Case {
        const char* name;
        Kind kind;
        int32_t pixelSize, cmpCount, depth;
        std::string text;
    };
    const Case cases[] = {
        {"3-bit pixel map", Kind::PixMap, 3, 3, 32, "Illegal bpp value in unpackbits: 3\n"},
        {"24-bit direct map", Kind::Direct, 24, 3, 32, "Illegal bpp value in unpackbits: 24\n"},
        {"16 bits at depth 8", Kind::Direct, 16, 3, 8, "Bad bits per pixel in expandBuf8."},
        {"32 bits at depth 8", Kind::Direct, 32, 3, 8, "Bad bits per pixel in expandBuf8."},
        {"32-bit pixel map at depth 8", Kind::PixMap, 32, 4, 8, "Bad bits per pixel in expandBuf8."},
        {"32 bits, 2 components", Kind::Direct, 32, 2, 32, "Bad component count in unpack32."},
        {"32 bits, 5 components", Kind::PixMap, 32, 5, 32, "Bad component count in unpack32."},
        {"direct map of 8 bits", Kind::Direct, 8, 1, 32, "Indexed pixels without colour table in Opcode_9A."},
        {"direct map of 1 bit", Kind::Direct, 1, 1, 0, "Indexed pixels without colour table in Opcode_9A."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes 3 and 24 get the pixels and palette of an 8-bit image. The next line then declares
        // the refused size, and changes nothing in the other cases.
        Image im = MakeImage(16, 2, c.pixelSize == 3 || c.pixelSize == 24 ? 8 : c.pixelSize, c.cmpCount);
        im.pixelSize = c.pixelSize;
        const CaughtError e = Fail(Picture(im, c.kind), c.depth);
        EXPECT_EQ(e.code, DERR_BAD_FORMAT);
        EXPECT_EQ(e.text, Line(c.text));
    }
}

}  // namespace
