// The BMP decoder: every pixel format at both destination depths, the RLE
// records, the failures with their codes and texts, and truncated files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "decoders/BmpFileDecoder.h"
#include "libdecoders/PngFileDecoder.h"
#include "tools/samples/BmpWriter.h"
#include "tools/samples/IccProfiles.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 0x00RRGGBB as the 4 bytes of a 32-bit pixel with the given fourth byte.
Bytes Bgra(uint32_t rgb, uint8_t fourth = 255) { return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), fourth}; }

// The two arguments must be different vectors: inserting a vector's own range into itself is
// undefined.
void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Joins the parts in the order given. The expected pixels are put together with it from Bgra and
// Le32 pieces of four bytes, so each piece is one pixel.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) Append(all, p);
    return all;
}

// Entry i is the grey whose three channels all equal i, so 7 gives 0x070707 and a decoded colour
// shows directly which index it came from. That holds up to i = 255; at 256 the product is
// 0x01010100 and no longer a grey. The one caller that asks for 300 entries puts only index 7 in
// its pixels.
std::vector<uint32_t> GreyPalette(int n)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i) p.push_back(uint32_t(i * 0x010101));
    return p;
}

// Sets only the fields most cases vary; the others keep BmpLayout's defaults until WithOffset,
// WithClrUsed, WithInfoSize or Masked change them. The data is taken as the file stores it: rows
// padded to 4 bytes and, for a positive height, the bottom row first. In these tests compression 1
// is RLE8, 2 is RLE4, and 3 and 6 are bit fields without and with an alpha mask.
BmpLayout Layout(int32_t w, int32_t h, uint16_t bpp, std::vector<uint32_t> palette, Bytes data, uint32_t compression = 0)
{
    BmpLayout s;
    s.width = w;
    s.height = h;
    s.bpp = bpp;
    s.palette = std::move(palette);
    s.data = std::move(data);
    s.compression = compression;
    return s;
}

// Decodes and drops the bitmap, keeping only what was thrown. When the decode succeeds the result
// has thrown == false, which EveryPrefixOfTheSamplesFailsCleanly uses to check that a whole sample
// decodes.
CaughtError DecodeError(const Bytes& file, int32_t depth = 32)
{
    return CatchError([&] { DecodeBytes<CBmpFileDecoder>(file, depth); });
}

// ---------------------------------------------------------------------------
// Hand-made files with the exact pixels they must give, top row first.

struct PixelCase {
    const char* name;
    BmpLayout layout;
    // A request of 0 lets palette files stay at depth 8, while 24- and 32-bit files come out at 32
    // whatever is asked.
    int32_t depth;          // requested
    int32_t outDepth;       // of the bitmap
    Bytes pixels;           // VisiblePixels
    // The expected AlphaFlag; true only where a 32-bit file has at least one fourth byte that is
    // not 0.
    bool alpha = false;
};

// Written as 0xRRGGBB, while the bitmap holds blue first: Bgra(kBlue) is 255, 0, 0, 255 and
// Bgra(kYellow) is 0, 255, 255, 255. The two differ in every colour channel, so swapped palette
// entries or swapped channels show.
const uint32_t kBlue = 0x0000FF, kYellow = 0xFFFF00;

// The data lists file rows and the expected pixels list image rows, so for positive heights their
// order is reversed. In the first case 0xA0 is 101 in its top three bits and is the bottom row,
// 0x40 is 010 and the top row, so the indices read 0,1,0 and then 1,0,1. In the nine-pixel case
// 0x55 gives eight alternating pixels and the top bit of 0x80 gives the ninth.
std::vector<PixelCase> PixelCases()
{
    return {
        // 3 x 2, rows 0b101 (bottom) and 0b010 (top).
        {"1-bit at depth 32 shows its palette", Layout(3, 2, 1, {kBlue, kYellow}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}), 32, 32,
         Concat({Bgra(kBlue), Bgra(kYellow), Bgra(kBlue), Bgra(kYellow), Bgra(kBlue), Bgra(kYellow)})},
        {"1-bit at depth 0 gives indices", Layout(3, 2, 1, {kBlue, kYellow}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}), 0, 8,
         {0, 1, 0, 1, 0, 1}},
        {"1-bit, 9 pixels: the last from the next byte", Layout(9, 1, 1, {0, 0xFFFFFF}, {0x55, 0x80, 0, 0}), 0, 8,
         {0, 1, 0, 1, 0, 1, 0, 1, 1}},
        // Odd width: the last pixel is the high nibble of the next byte.
        {"4-bit at depth 32", Layout(3, 1, 4, {0x010203, 0x040506, 0x070809}, {0x21, 0x0F, 0, 0}), 32, 32,
         Concat({Bgra(0x070809), Bgra(0x040506), Bgra(0x010203)})},
        {"4-bit at depth 0", Layout(3, 1, 4, GreyPalette(16), {0x21, 0x0F, 0, 0}), 0, 8, {2, 1, 0}},
        {"8-bit at depth 32; entries past the count are opaque black",
         Layout(3, 1, 8, {0x112233, 0x445566}, {1, 0, 200, 0}), 32, 32, Concat({Bgra(0x445566), Bgra(0x112233), Bgra(0)})},
        {"8-bit at depth 0", Layout(3, 1, 8, GreyPalette(4), {3, 2, 1, 0}), 0, 8, {3, 2, 1}},
        // 3 pixels a row: 9 bytes padded to 12; the first file row is the
        // bottom image row.
        {"24-bit rows of 12 bytes, bottom row first",
         Layout(3, 2, 24, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}), 32, 32,
         {11, 12, 13, 255, 14, 15, 16, 255, 17, 18, 19, 255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
        {"24-bit asked for depth 8 gives depth 32", Layout(1, 1, 24, {}, {1, 2, 3, 0}), 8, 32, {1, 2, 3, 255}},
        {"32-bit keeps fourth bytes that are not all 0 as alpha, bottom row first", Layout(1, 2, 32, {}, {1, 2, 3, 4, 5, 6, 7, 0}),
         32, 32, {5, 6, 7, 0, 1, 2, 3, 4}, true},
        {"32-bit fourth bytes all 0 are opaque", Layout(1, 2, 32, {}, {1, 2, 3, 0, 5, 6, 7, 0}), 32, 32,
         {5, 6, 7, 255, 1, 2, 3, 255}},
        {"32-bit asked for depth 8 gives depth 32", Layout(1, 1, 32, {}, {1, 2, 3, 0}), 8, 32, {1, 2, 3, 255}},
        {"zero width, two rows", Layout(0, 2, 24, {}, {}), 32, 32, {}},
    };
}

TEST(BmpDecoder, DecodesEachPixelFormat)
{
    for (const auto& c : PixelCases()) {
        SCOPED_TRACE(c.name);
        auto bmp = DecodeBytes<CBmpFileDecoder>(WriteBmp(c.layout), c.depth);
        // The heights in this table are all positive, so the layout's height can be compared
        // directly; a top-down file would carry a negative one.
        EXPECT_EQ(bmp->Width(), c.layout.width);
        EXPECT_EQ(bmp->Height(), c.layout.height);
        EXPECT_EQ(bmp->Depth(), c.outDepth);
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
        EXPECT_EQ(VisiblePixels(*bmp), c.pixels);
    }
}

TEST(BmpDecoder, DepthEightCarriesTheFilePalette)
{
    // Blue and yellow reach the bitmap; entries past the count are black.
    auto bmp = DecodeBytes<CBmpFileDecoder>(WriteBmp(Layout(3, 1, 1, {kBlue, kYellow}, {0x40, 0, 0, 0})), 0);
    // An assertion that ends the test, because the palette bytes read next have a meaning only for
    // a depth 8 bitmap.
    ASSERT_EQ(bmp->Depth(), 8);
    const uint8_t* pal = bmp->Palette();
    EXPECT_EQ(Bytes(pal, pal + 12), Concat({Bgra(kBlue), Bgra(kYellow), Bgra(0)}));
    // Entry 255 is the last of the table, bytes 1020 to 1023. The file gives two entries only, so
    // this shows that the table is filled to its end and not just next to the entries read.
    EXPECT_EQ(Bytes(pal + 4 * 255, pal + 4 * 256), Bgra(0));
}

// Random pixels of every format and widths around the byte and padding
// boundaries, packed by the writer and read back.
TEST(BmpDecoder, RoundTripsRandomRows)
{
    // The seed is fixed and the standard defines the generator's output, so a failing format and
    // width fails again on each run.
    std::mt19937 rng(7);
    const auto palette = [] {
        std::vector<uint32_t> p;
        // Multiplying by an odd constant modulo 2^24 maps different indices to different values,
        // so all 256 colours are distinct and a wrong index cannot pass as the right colour.
        for (int i = 0; i < 256; ++i) p.push_back(uint32_t(i * 0x9E3779B1u) & 0xFFFFFF);
        return p;
    }();
    // Widths 1 to 9 cross the byte boundary of 1-bit rows at 8 pixels and the 4-byte row boundary
    // of 4-bit rows at the same width. At 24 bits they give rows of 3 to 27 bytes, with each
    // padding from 0 to 3.
    for (uint16_t bpp : {1, 4, 8, 24, 32})
        for (int32_t w = 1; w <= 9; ++w)
            for (int32_t depth : {0, 32}) {
                SCOPED_TRACE(testing::Message() << bpp << " bpp, width " << w << ", depth " << depth);
                const int32_t h = 3;
                std::vector<uint32_t> px(size_t(w * h));
                // Palette formats need indices below 2^bpp. For 24 bits the value still has a
                // random top byte, which the file has no room for and the expected pixel replaces
                // with 255.
                for (auto& v : px) v = bpp <= 8 ? rng() % (1u << bpp) : rng();
                // The palette holds exactly 2^bpp entries, so each random index has a colour of
                // its own and none falls back to the black used past the count.
                const std::vector<uint32_t> pal = bpp <= 8 ? std::vector<uint32_t>(palette.begin(), palette.begin() + (1 << bpp))
                                                           : std::vector<uint32_t>{};
                auto bmp = DecodeBytes<CBmpFileDecoder>(WriteBmp(Layout(w, h, bpp, pal, PackBmpRows(w, h, bpp, px))), depth);
                Bytes expected;
                for (uint32_t v : px) {
                    // Chosen by the depth the bitmap really has and not by the one asked for,
                    // since 24- and 32-bit files give depth 32 even when 0 is requested. At depth
                    // 8 the pixel is the index itself.
                    if (bmp->Depth() == 8) expected.push_back(uint8_t(v));
                    else if (bpp <= 8) Append(expected, Bgra(pal[v]));
                    else Append(expected, Bgra(v, bpp == 32 ? uint8_t(v >> 24) : 255));
                }
                EXPECT_EQ(VisiblePixels(*bmp), expected);
            }
}

// ---------------------------------------------------------------------------
// RLE streams, rows top first. Runs past the end of a line are cut there;
// pixels the stream does not reach are zero bytes.

struct RleCase {
    const char* name;
    int32_t width, height;
    uint16_t bpp;
    // Records in file order, which starts at the bottom row, whereas the indices start at the top.
    Bytes stream;
    // A 0 here stands for a pixel no record reaches. No record in the table writes index 0, and
    // DecodesRleRecords relies on that to tell the two apart at depth 32, so new cases must keep
    // to indices from 1 up.
    Bytes indices;  // at depth 8
};

// Traced for the 3 x 2 case {5, 9, 0, 0, 1, 4, 0, 1}: a run of five 9s is cut to three on the
// bottom row, 0,0 ends the line, one 4 goes to the start of the top row and 0,1 ends the bitmap.
// Top row first that reads 4, 0, 0, 9, 9, 9.
const RleCase kRleCases[] = {
    {"RLE8 run, then end of bitmap: the rest is zero", 4, 2, 8, {3, 7, 0, 0, 0, 1}, {0, 0, 0, 0, 7, 7, 7, 0}},
    {"RLE8 odd absolute run with its padding", 3, 1, 8, {0, 3, 1, 2, 3, 0, 0, 1}, {1, 2, 3}},
    {"RLE8 even absolute run without padding", 4, 1, 8, {0, 4, 1, 2, 3, 4, 0, 0}, {1, 2, 3, 4}},
    {"RLE8 run past the line end is cut", 3, 2, 8, {5, 9, 0, 0, 1, 4, 0, 1}, {4, 0, 0, 9, 9, 9}},
    {"RLE8 runs on a full line are dropped", 2, 1, 8, {2, 1, 3, 4, 0, 0}, {1, 1}},
    {"RLE8 absolute run past the line end consumes its bytes", 2, 2, 8, {0, 3, 1, 2, 3, 0, 0, 0, 2, 5, 0, 0},
     {5, 5, 1, 2}},
    {"RLE8 ends after the last line without end of bitmap", 1, 1, 8, {1, 6, 0, 0}, {6}},
    {"RLE4 run alternates the nibbles", 5, 1, 4, {5, 0x12, 0, 0}, {1, 2, 1, 2, 1}},
    {"RLE4 odd absolute run: 3 bytes and 1 padding", 5, 1, 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 1}, {1, 2, 3, 4, 5}},
    {"RLE4 absolute run of 2 bytes, no padding", 6, 1, 4, {0, 4, 0x12, 0x34, 2, 0xAB, 0, 0}, {1, 2, 3, 4, 10, 11}},
    {"RLE4 run past the line end is cut", 3, 1, 4, {7, 0x12, 0, 0}, {1, 2, 1}},
    {"RLE4 absolute run past the line end consumes its bytes", 2, 2, 4,
     {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 0x77, 0, 0}, {7, 7, 1, 2}},
    {"RLE4 end of bitmap mid-line leaves zeros", 4, 2, 4, {1, 0x50, 0, 1}, {0, 0, 0, 0, 5, 0, 0, 0}},
};

TEST(BmpDecoder, DecodesRleRecords)
{
    for (const auto& c : kRleCases) {
        SCOPED_TRACE(c.name);
        // The palette covers every index the depth can hold, so a wrong nibble or byte still gives
        // a visible grey and not the black of a missing entry.
        const Bytes file = WriteBmp(Layout(c.width, c.height, c.bpp, GreyPalette(1 << c.bpp), c.stream, c.bpp == 8 ? 1 : 2));
        auto at8 = DecodeBytes<CBmpFileDecoder>(file, 0);
        ASSERT_EQ(at8->Depth(), 8);
        EXPECT_EQ(VisiblePixels(*at8), c.indices);
        // At depth 32 every index is looked up in the grey palette, and an
        // unreached pixel is four zero bytes, not opaque black.
        Bytes expected;
        for (size_t i = 0; i < c.indices.size(); ++i) {
            // Works because the table writes no index 0; a 0 is therefore a pixel that was left
            // out.
            const bool reached = c.indices[i] != 0;
            const uint8_t v = c.indices[i];
            Append(expected, reached ? Bytes{v, v, v, 255} : Bytes{0, 0, 0, 0});
        }
        auto at32 = DecodeBytes<CBmpFileDecoder>(file, 32);
        EXPECT_EQ(VisiblePixels(*at32), expected);
    }
}

// Sends index rows through the RLE encoders and back through the decoder. Depth 0 keeps the result
// as indices, so the comparison needs no palette. The width of 300 is more than the 255 pixels one
// record can count, so a line there takes several records.
TEST(BmpDecoder, RoundTripsEncodedRle)
{
    std::mt19937 rng(11);
    for (uint16_t bpp : {4, 8})
        for (int32_t w : {1, 2, 3, 7, 64, 300}) {
            SCOPED_TRACE(testing::Message() << "RLE" << bpp << " width " << w);
            const int32_t h = 4;
            Bytes idx(size_t(w * h));
            // Stretches of equal and of varied pixels, so both run kinds occur.
            for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i / 5 % 2 ? rng() : i / 10) % (1u << bpp));
            const Bytes stream = bpp == 8 ? EncodeBmpRle8(w, h, idx) : EncodeBmpRle4(w, h, idx);
            auto bmp = DecodeBytes<CBmpFileDecoder>(WriteBmp(Layout(w, h, bpp, GreyPalette(1 << bpp), stream, bpp == 8 ? 1 : 2)), 0);
            EXPECT_EQ(VisiblePixels(*bmp), idx);
        }
}

// Random record streams, malformed ones too (runs and absolute runs past
// the line's end, lines ended early, an end of bitmap mid-line), on lines
// wide and narrow, against the records' meaning written pixel by pixel:
// the decoder writes whole blocks past short runs and the model does not.
struct RleModel {
    // The width and height in pixels; both are at least 1 in the streams RandomRleStream makes.
    int32_t w, h;
    // True for RLE4, where a data byte holds two pixels with the high nibble first; false for
    // RLE8, where it holds one.
    bool nibbles;
    // Must be complete, because Decode reads it without a bounds check: it needs an end of line
    // for each row, or an end of bitmap before that.
    Bytes stream;
    std::vector<int> indices;  // top row first; -1 where no record reaches

    // Follows the records one pixel at a time and fills the indices. The row y counts up from the
    // bottom as the file does. The loop stops as soon as y reaches h, so records after the last
    // line, such as those left over when a delta skipped a row, are not read.
    void Decode()
    {
        // Starting from -1 keeps an unreached pixel apart from a written index 0. At depth 32 the
        // two look different: the first is four zero bytes and the second is the palette's first
        // colour.
        indices.assign(size_t(w) * size_t(h), -1);
        size_t p = 0;
        for (int32_t y = 0, x = 0; y < h;) {
            const int n = stream[p], v = stream[p + 1];
            p += 2;
            auto put = [&](int index) {
                // File row 0 lands in image row h - 1. A pixel at or past the right edge is
                // dropped and x stays at w, while the caller still moves past the record's data
                // bytes, so the stream stays in step.
                if (x < w) indices[size_t(h - 1 - y) * size_t(w) + size_t(x++)] = index;
            };
            if (n != 0) {
                // Even positions take the high nibble and odd ones the low, so the record 3, 0x12
                // writes 1, 2, 1. In RLE8 the byte is repeated as it is.
                for (int k = 0; k < n; ++k) put(nibbles ? (k & 1 ? v & 15 : v >> 4) : v);
            } else if (v == 0) {
                // An end of line moves one row up and back to column 0, whatever part of the line
                // was written.
                ++y, x = 0;
            } else if (v == 1) {
                // Leaves the loop over the records; the pixels not yet reached keep their -1.
                break;
            } else if (v == 2) {
                // A delta keeps the current column and adds to it, stopping at the right edge.
                // From column 1 on a line of 2 pixels, a step of 200 gives column 2, and later
                // pixels on that line are dropped. A step up past the top row ends the loop.
                x = std::min(x + stream[p], w);
                y += stream[p + 1];
                p += 2;
            } else {
                // In an absolute run the count is in the second byte and is at least 3 here, since
                // 0, 1 and 2 are the escapes handled above. For RLE4, pixel k sits in byte k / 2.
                for (int k = 0; k < v; ++k) put(nibbles ? (k & 1 ? stream[p + k / 2] & 15 : stream[p + k / 2] >> 4) : stream[p + k]);
                const int bytes = nibbles ? (v + 1) / 2 : v;
                // Data of an absolute run is padded to an even number of bytes. Five RLE4 pixels
                // take 3 bytes, so the position moves by 4; four pixels take 2 bytes and need no
                // padding.
                p += size_t(bytes + (bytes & 1));
            }
        }
    }
};

// Makes a random stream together with its expected indices. Each of the h lines ends with an end
// of line or with an end of bitmap that stops the generation, so the model's Decode finds all the
// bytes it wants. The order of the random draws is part of the result: adding one changes every
// stream after it.
RleModel RandomRleStream(std::mt19937& rng, bool nibbles)
{
    // A value from 0 to n - 1; n must not be 0, as the modulo would be undefined.
    auto below = [&](uint32_t n) { return int(rng() % n); };
    // Mostly short counts, some long ones, up to the record's 255.
    auto count = [&](int least) {
        const int top[] = {8, 24, 80, 255};
        // The result lies between least and the chosen top, both included. For least 3 and top 8
        // it is 3 plus a value from 0 to 5.
        return least + below(uint32_t(top[below(4)] - least + 1));
    };
    RleModel m;
    // Three ranges: 1 to 20, 1 to 100 and 100 to 399. Short lines make most long records overrun
    // the edge, and lines wider than 255 cannot be filled by one record.
    const int32_t widths[] = {1 + below(20), 1 + below(100), 100 + below(300)};
    m.w = widths[below(3)];
    m.h = 1 + below(4);
    m.nibbles = nibbles;
    for (int32_t y = 0; y < m.h; ++y) {
        // From 0 to 9 records a line, so some lines are empty and many end before the right edge.
        for (int records = below(10); records > 0; --records) {
            if (below(10) == 0) {
                // A delta, now and then up a line.
                m.stream.push_back(0);
                m.stream.push_back(2);
                m.stream.push_back(uint8_t(below(30)));
                // One in four of the deltas goes up a line. The stream then has more line ends
                // than the picture has rows left, which does no harm because Decode stops at the
                // top row.
                m.stream.push_back(uint8_t(below(4) == 0));
            } else if (below(3) != 0) {
                // The count starts at 1, since a first byte of 0 would turn the record into an
                // escape.
                m.stream.push_back(uint8_t(count(1)));
                m.stream.push_back(uint8_t(rng()));
            } else {
                // The count starts at 3, because after a 0 byte the values 0, 1 and 2 mean end of
                // line, end of bitmap and delta.
                const int n = count(3);
                const int bytes = nibbles ? (n + 1) / 2 : n;
                m.stream.push_back(0);
                m.stream.push_back(uint8_t(n));
                // The padding byte is random as well, so taking it for a pixel or forgetting to
                // step over it changes the outcome.
                for (int k = 0; k < bytes + (bytes & 1); ++k) m.stream.push_back(uint8_t(rng()));
            }
        }
        m.stream.push_back(0);
        m.stream.push_back(below(12) == 0 ? 1 : 0);  // now and then an end of bitmap
        // Nothing after an end of bitmap would be read, so no further lines are made.
        if (m.stream.back() == 1) break;
    }
    // Done before returning, so the model arrives with its stream and the indices that belong to
    // it.
    m.Decode();
    return m;
}

TEST(BmpDecoder, RleStreamsGiveTheRecordsPixels)
{
    std::mt19937 rng(5);
    // All 600 streams come from one generator, so stream i depends on those before it. To look at
    // a single failure, keep the loops and stop at the index the trace message names.
    for (bool nibbles : {false, true})
        for (int i = 0; i < 300; ++i) {
            const RleModel m = RandomRleStream(rng, nibbles);
            SCOPED_TRACE(testing::Message() << (nibbles ? "RLE4" : "RLE8") << " stream " << i << ", " << m.w << "x" << m.h);
            const uint16_t bpp = nibbles ? 4 : 8;
            // Palette entries unlike any unreached pixel (four zero bytes).
            std::vector<uint32_t> palette;
            // Index 0 becomes 0x000100 and not black, so at depth 32 its bytes are 0, 1, 0, 255.
            for (uint32_t e = 0; e < (1u << bpp); ++e) palette.push_back(e * 0x010203u + 0x000100u);
            const Bytes file = WriteBmp(Layout(m.w, m.h, bpp, palette, m.stream, nibbles ? 2 : 1));
            Bytes at8, at32;
            bool holes = false;
            for (int index : m.indices) {
                // One unreached pixel is enough to set this for the whole picture.
                holes |= index < 0;
                // At depth 8 a hole and a written index 0 give the same byte; only the depth 32
                // comparison below can tell them apart.
                at8.push_back(uint8_t(index < 0 ? 0 : index));
                Append(at32, index < 0 ? Bytes{0, 0, 0, 0} : Bgra(palette[size_t(index)]));
            }
            EXPECT_EQ(VisiblePixels(*DecodeBytes<CBmpFileDecoder>(file, 0)), at8);
            auto bmp32 = DecodeBytes<CBmpFileDecoder>(file, 32);
            EXPECT_EQ(VisiblePixels(*bmp32), at32);
            // Transparent exactly when some pixel is unwritten.
            EXPECT_EQ(bmp32->AlphaFlag(), holes);
        }
}

// ---------------------------------------------------------------------------
// Where the pixel data starts, and the palette count.

// Files in the manner of the bmpsuite set: where the pixel data starts,
// palettes of every depth, colour masks. Each is a small image whose pixels
// are worked out by hand.

BmpLayout WithOffset(BmpLayout s, uint32_t offBits, uint32_t gap = 0)
{
    // The layout is taken by value and handed back changed, so SuiteCases can derive several files
    // from one pal8 without altering it.
    s.offBits = offBits;
    s.gap = gap;
    return s;
}

// Sets the header's palette count apart from the entries really stored, for example a count of 5
// in a 24-bit file that has no palette.
BmpLayout WithClrUsed(BmpLayout s, int64_t clrUsed)
{
    s.clrUsed = clrUsed;
    return s;
}

// Builds a 32-bit bit-field layout. Four masks select compression 6 and any other number selects
// 3, so the mask count alone decides whether the file has an alpha mask. The masks are given in
// the order red, green, blue, alpha. Their number has to be read before they are moved into the
// layout.
BmpLayout Masked(int32_t w, int32_t h, Bytes data, std::vector<uint32_t> masks)
{
    BmpLayout s = Layout(w, h, 32, {}, std::move(data), masks.size() == 4 ? 6 : 3);
    s.masks = std::move(masks);
    return s;
}

// A 32-bit pixel as its four file bytes.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Holds the finished file instead of a layout, since these cases differ in offsets, gaps and masks
// and the test needs nothing but the bytes and the expected pixels.
struct SuiteCase {
    const char* name;
    Bytes file;
    int32_t depth;
    Bytes pixels;  // VisiblePixels
    // True for 32-bit files whose alpha is in use: a non-empty alpha mask, or fourth bytes that
    // are not all 0 in a file without masks.
    bool alpha = false;
};

std::vector<SuiteCase> SuiteCases()
{
    const std::vector<uint32_t> grey16 = GreyPalette(16);
    // 54 bytes of headers and 64 of palette before the pixels.
    const BmpLayout pal8 = Layout(2, 1, 8, grey16, {9, 15, 0, 0});
    // The place of pal8's first pixel byte, 118. With its 4 bytes of pixels the file is 122 bytes
    // long, so an offset of pal8Data + 4 is exactly the end of the file and pal8Data - 4 is the
    // last palette entry.
    const uint32_t pal8Data = 54 + 64;
    // The two palette entries take 8 bytes between the header and the pixels. When the offset is
    // unusable, a 24-bit file is read from byte 54, which is the first of these entries: 0x112233
    // is stored as 33 22 11, and those bytes become the pixel.
    const BmpLayout rgb24 = Layout(1, 1, 24, {0x112233, 0x445566}, {1, 2, 3, 0});
    // 7 bits of red, 18 of green, 7 of blue, as bmpsuite's rgb32-7187.
    const std::vector<uint32_t> masks7187 = {0xFE000000u, 0x01FFFF80u, 0x0000007Fu};
    // Two of the mask cases worked out. The 5-bit one has pixel 0x00010010: blue is 10000,
    // repeated to 10000100 = 0x84, green is 0, and red is 00001, repeated to 00001000 = 0x08. In
    // the 7-18-7 one, 0x8301007F has red 1000001, which becomes 10000011 = 0x83; green's top eight
    // bits are 10000000 = 0x80, and blue's seven ones repeat to 255.
    return {
        // Where the pixel data starts.
        {"8-bit, a gap before the pixels (pal8offs)", WriteBmp(WithOffset(pal8, 0, 100)), 0, {9, 15}},
        {"8-bit, offset past the end of the file: right after the palette", WriteBmp(WithOffset(pal8, 9999)), 0, {9, 15}},
        {"8-bit, offset at the end of the file: right after the palette", WriteBmp(WithOffset(pal8, pal8Data + 4)), 0,
         {9, 15}},
        {"8-bit, offset inside the palette: right after the palette", WriteBmp(WithOffset(pal8, pal8Data - 4)), 0, {9, 15}},
        {"8-bit, offset inside the headers: right after the palette", WriteBmp(WithOffset(pal8, 20)), 0, {9, 15}},
        {"8-bit, offset past a longer palette than the table keeps",
         WriteBmp(WithOffset(WithClrUsed(Layout(1, 1, 8, GreyPalette(300), {7, 0, 0, 0}), 300), 0, 8)), 32, Bgra(0x070707)},
        {"24-bit with a palette: the pixels at the offset (rgb24pal)", WriteBmp(rgb24), 32, {1, 2, 3, 255}},
        {"24-bit with a palette, offset past the file: from the end of the header", WriteBmp(WithOffset(rgb24, 9999)), 32,
         {0x33, 0x22, 0x11, 255}},
        {"24-bit, biClrUsed without a palette", WriteBmp(WithClrUsed(Layout(1, 1, 24, {}, {1, 2, 3, 0}), 5)), 32,
         {1, 2, 3, 255}},
        {"RLE8 after a gap", WriteBmp(WithOffset(Layout(3, 1, 8, grey16, {3, 7, 0, 1}, 1), 0, 6)), 0, {7, 7, 7}},
        {"RLE4 after a gap", WriteBmp(WithOffset(Layout(3, 1, 4, grey16, {3, 0x12, 0, 1}, 2), 0, 2)), 0, {1, 2, 1}},
        {"RLE8, offset past the file: right after the palette", WriteBmp(WithOffset(Layout(3, 1, 8, grey16, {3, 7, 0, 1}, 1), 500)),
         0, {7, 7, 7}},
        // 1-bit palettes at depth 32.
        {"1-bit blue and green (pal1bg)", WriteBmp(Layout(2, 1, 1, {0x0000FF, 0x00FF00}, {0x40, 0, 0, 0})), 32,
         Concat({Bgra(0x0000FF), Bgra(0x00FF00)})},
        {"1-bit white is 0 (pal1wb)", WriteBmp(Layout(2, 1, 1, {0xFFFFFF, 0}, {0x40, 0, 0, 0})), 32,
         Concat({Bgra(0xFFFFFF), Bgra(0)})},
        {"1-bit with one palette entry (pal1p1)", WriteBmp(WithClrUsed(Layout(2, 1, 1, {0x808080}, {0x40, 0, 0, 0}), 1)), 32,
         Concat({Bgra(0x808080), Bgra(0)})},
        // Colour masks.
        {"bit fields, standard masks: no alpha mask, so opaque",
         WriteBmp(Masked(1, 1, Le32(0x80102030), {0x00FF0000u, 0x0000FF00u, 0x000000FFu})), 32, {0x30, 0x20, 0x10, 255}},
        {"alpha bit fields, standard masks: the fourth byte is alpha (rgba32abf)",
         WriteBmp(Masked(1, 1, Le32(0x80102030), {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})), 32,
         {0x30, 0x20, 0x10, 0x80}, true},
        {"alpha bit fields with an empty alpha mask: opaque",
         WriteBmp(Masked(1, 1, Le32(0x80102030), {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0})), 32, {0x30, 0x20, 0x10, 255}},
        {"alpha bit fields, alpha in the low byte",
         WriteBmp(Masked(1, 1, Le32(0x10203080), {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu})), 32,
         {0x30, 0x20, 0x10, 0x80}, true},
        {"bit fields, bytes in another order (rgb32bf)",
         WriteBmp(Masked(1, 1, Le32(0x11223344), {0xFF000000u, 0x00000FF0u, 0x00FF0000u})), 32, {0x22, 0x34, 0x11, 255}},
        {"bit fields of 10 bits: their top 8 (rgb32-111110)",
         WriteBmp(Masked(2, 1, Concat({Le32(0x3FFFFFFF), Le32(0x20080201)}), {0x3FF00000u, 0x000FFC00u, 0x000003FFu})), 32,
         {255, 255, 255, 255, 0x80, 0x80, 0x80, 255}},
        {"bit fields of 7, 18 and 7 bits (rgb32-7187)",
         WriteBmp(Masked(2, 1, Concat({Le32(0xFFFFFFFF), Le32(0x8301007F)}), masks7187)), 32,
         {255, 255, 255, 255, 255, 0x80, 0x83, 255}},
        {"bit fields of 5 bits: repeated", WriteBmp(Masked(1, 1, Le32(0x00010010), {0x001F0000u, 0x00001F00u, 0x0000001Fu})), 32,
         {0x84, 0, 0x08, 255}},
        {"bit fields of 1 bit", WriteBmp(Masked(2, 1, Concat({Le32(5), Le32(2)}), {4u, 2u, 1u})), 32,
         {255, 0, 255, 255, 0, 255, 0, 255}},
        {"an empty mask gives 0", WriteBmp(Masked(1, 1, Le32(0x00FFFFFF), {0x00FF0000u, 0x0000FF00u, 0u})), 32,
         {0, 255, 255, 255}},
        // 0xF0F0: a span of 12 bits, whose top 8 are bits 8 to 15 with a
        // gap at 8 to 11.
        {"a mask with a gap is read over its span", WriteBmp(Masked(1, 1, Le32(0x0000FFFF), {0x00FF0000u, 0x0000F0F0u, 0x000000FFu})),
         32, {255, 0xF0, 0, 255}},
        {"masks are followed by the offset's gap",
         WriteBmp(WithOffset(Masked(1, 1, Le32(0x0000FFFF), {0x000000FFu, 0x0000FF00u, 0x00FF0000u}), 0, 12)), 32,
         {0, 255, 255, 255}},
        {"masked file asked for depth 8 gives depth 32",
         WriteBmp(Masked(1, 1, Le32(0x11223344), {0xFF000000u, 0x00000FF0u, 0x00FF0000u})), 0, {0x22, 0x34, 0x11, 255}},
        // Masks on other depths and compression values that are not masks
        // change nothing.
        {"32-bit with an unknown compression reads as uncompressed",
         WriteBmp(Layout(1, 1, 32, {}, Le32(0x80102030), 8)), 32, {0x30, 0x20, 0x10, 0x80}, true},
    };
}

TEST(BmpDecoder, DecodesBmpsuiteStyleFiles)
{
    for (const auto& c : SuiteCases()) {
        SCOPED_TRACE(c.name);
        auto bmp = DecodeBytes<CBmpFileDecoder>(c.file, c.depth);
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
        EXPECT_EQ(VisiblePixels(*bmp), c.pixels);
    }
}

// Every field width and place, against the widening worked out bit by bit:
// the top 8 bits of the field, or its bits over and over.
uint8_t WidenedField(uint32_t pixel, uint32_t mask)
{
    // Has to come first: with no bit set the searches below would run on to shift counts outside 0
    // to 31, which are undefined.
    if (mask == 0) return 0;
    // These become the highest and the lowest set bit of the mask. Everything between them belongs
    // to the field, including bits the mask leaves out.
    int high = 31, low = 0;
    while (!(mask >> high & 1)) --high;
    while (!(mask >> low & 1)) ++low;
    std::vector<unsigned> bits;  // the span's bits, top first; gaps read 0
    for (int b = high; b >= low; --b) bits.push_back((pixel & mask) >> b & 1);
    unsigned out = 0;
    // The modulo covers both widths. A field of eight bits or more gives its first eight, and a
    // shorter one starts again from its top bit: 10000 gives 10000100.
    for (size_t k = 0; k < 8; ++k) out = out << 1 | bits[k % bits.size()];
    return uint8_t(out);
}

// Puts a field of each width from 1 to 32 at every third position where it fits, as the red mask,
// with its complement as the green one. The expected bytes come from WidenedField.
TEST(BmpDecoder, MaskFieldsOfEveryWidthAndPlace)
{
    std::mt19937 rng(3);
    for (int width = 1; width <= 32; ++width)
        for (int low = 0; low + width <= 32; low += 3) {
            // The shift is done in 64 bits because shifting a 32-bit value by 32, needed for the
            // full width, is undefined.
            const uint32_t field = uint32_t((uint64_t(1) << width) - 1) << low;
            // The complement is a mask with a gap whenever the field touches neither end. A field
            // of 8 bits at 12 is 0x000FF000 and its complement 0xFFF00FFF, which spans all 32
            // bits. At width 32 the complement is 0, so the empty mask is covered too. The masks
            // may overlap, since each channel is read by itself.
            const std::vector<uint32_t> masks = {field, ~field, 0x000000FFu};
            Bytes data;
            std::vector<uint32_t> px;
            for (int i = 0; i < 5; ++i) {
                // The first pixel has all bits set and the second none, so both ends of each
                // field's range are met whatever the random values are.
                px.push_back(i == 0 ? 0xFFFFFFFFu : i == 1 ? 0 : uint32_t(rng()));
                Append(data, Le32(px.back()));
            }
            SCOPED_TRACE(testing::Message() << "field of " << width << " bits at " << low);
            Bytes expected;
            for (uint32_t v : px)
                Append(expected, {WidenedField(v, masks[2]), WidenedField(v, masks[1]), WidenedField(v, masks[0]), 255});
            EXPECT_EQ(VisiblePixels(*DecodeBytes<CBmpFileDecoder>(WriteBmp(Masked(5, 1, data, masks)), 32)), expected);
        }
}

TEST(BmpDecoder, KeepsTheFirst256OfALargerPalette)
{
    std::vector<uint32_t> pal(300);
    // Entry 1 is 0x00017F and entry 257 is 0x01017F: they share the green value but not the red.
    // Had the surplus entries wrapped round and replaced the first ones, the pixel with index 1
    // would show a red of 1.
    for (size_t i = 0; i < pal.size(); ++i) pal[i] = uint32_t(i) << 8 | 0x7F;  // green = i mod 256
    const Bytes file = WriteBmp(Layout(2, 1, 8, pal, {255, 1, 0, 0}));
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CBmpFileDecoder>(file, 32)), Concat({Bgra(0xFF7F), Bgra(0x017F)}));
    auto at8 = DecodeBytes<CBmpFileDecoder>(file, 0);
    EXPECT_EQ(VisiblePixels(*at8), (Bytes{255, 1}));
    // The last entry of the table is still the file's entry 255, with a green of 255.
    EXPECT_EQ(Bytes(at8->Palette() + 4 * 255, at8->Palette() + 4 * 256), Bgra(0xFF7F));
}

TEST(BmpDecoder, PaddingOfTheLastRowIsNotRequired)
{
    // 1 x 2 at 24 bits: 3 pixel bytes and 1 padding byte a row.
    const Bytes full = WriteBmp(Layout(1, 2, 24, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    // Removes the one padding byte of the row stored last, which is the top row of the image.
    const Bytes noPad(full.begin(), full.end() - 1);
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CBmpFileDecoder>(noPad, 32)), (Bytes{4, 5, 6, 255, 1, 2, 3, 255}));
    // Removes the padding and the byte 6 before it, so the last row has two of its three pixel
    // bytes.
    const Bytes short1(full.begin(), full.end() - 2);
    const auto e = DecodeError(short1);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.text, "Decoder error: Unexpected end of data.\n");
}

TEST(BmpDecoder, ZeroWidthWithManyRowsReadsNothing)
{
    // Rows of no bytes give an empty bitmap of the file's height; a height
    // no bitmap with pixels could have is refused, since its row table alone
    // would take gigabytes (a fuzzer found both).
    auto bmp = DecodeBytes<CBmpFileDecoder>(WriteBmp(Layout(0, 2000000, 24, {}, {})), 32);
    // The width stays 0 and the height is kept as the file gives it, although there is not a
    // single pixel.
    EXPECT_EQ(bmp->Width(), 0);
    EXPECT_EQ(bmp->Height(), 2000000);
    const auto e = DecodeError(WriteBmp(Layout(0, 0x40000000, 8, GreyPalette(2), {})), 0);
    // The refusal is the same error that other oversized bitmaps give, not an end-of-data one,
    // even though the file has no pixel bytes.
    EXPECT_EQ(e.code, 9);
    EXPECT_EQ(e.text, "Bitmap size too large.\n");
}

// ---------------------------------------------------------------------------
// Headers of every size in use, every depth, compression and mask layout,
// both row orders, written here field by field; the pixels they must give
// are worked out from the pixel values, not by the decoder's converters.

struct FileLayout {
    // Both the size written in the header and the number of header bytes BuildBmp makes. It also
    // decides which fields exist, how wide the palette entries are and where the masks go. It is
    // 12, or at least 16, as BuildBmp writes fields up to byte 15 for any size other than 12.
    uint32_t headerSize = 40;
    int32_t width = 0, height = 0;  // height < 0: rows top first
    uint16_t bpp = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB; 3 bytes an entry after a 12-byte header
    std::vector<uint32_t> masks;    // in the header from 52 bytes on (not 64), after a 40-byte one
    // Written only into headers of 108 bytes or more; for shorter ones BuildBmp ignores it.
    uint32_t csType = 0;            // V4/V5 colour space
    // Its offset and size are written only into a 124-byte header, and only when it is not empty.
    Bytes profile;                  // V5: placed after the pixels
    Bytes data;
};

// Writes the low 16 bits, low byte first, and drops the rest of v. There is no bounds check, so at
// + 1 must lie inside b.
void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v)
{
    // The whole value can be passed because Put16 drops the upper half; the next call writes that
    // half two bytes further on.
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// Lays the file out as a 14-byte file header, the info header, masks that do not fit in it, the
// palette, the pixels and the profile. The later parts are built first because the pixel offset
// and the profile offset depend on their sizes. Nothing is checked, so a FileLayout can describe a
// file that the decoder must refuse.
Bytes BuildBmp(const FileLayout& s)
{
    // Zeroed, so each field not set below reads 0.
    Bytes header(s.headerSize, 0);
    Put32(header, 0, s.headerSize);
    if (s.headerSize == 12) {
        // The 12-byte header stores width and height in 16 bits each and has no sign for the row
        // order, which is why LayoutTable leaves out top-down files for it.
        Put16(header, 4, uint32_t(s.width));
        Put16(header, 6, uint32_t(s.height));
        Put16(header, 8, 1);
        Put16(header, 10, s.bpp);
    } else {
        Put32(header, 4, uint32_t(s.width));
        Put32(header, 8, uint32_t(s.height));
        Put16(header, 12, 1);
        Put16(header, 14, s.bpp);
    }
    // A 16-byte header ends after the bit depth, so it has no compression, image size or palette
    // count to write.
    if (s.headerSize >= 40) {
        Put32(header, 16, s.compression);
        Put32(header, 20, uint32_t(s.data.size()));
        Put32(header, 32, uint32_t(s.palette.size()));
    }
    Bytes after;  // masks after a 40-byte header
    // A 64-byte header is the OS/2 2.x one, whose bytes from 40 on are other fields, so it is left
    // out although it would be long enough.
    const bool inHeader = s.headerSize >= 52 && s.headerSize != 64;
    for (size_t i = 0; i < s.masks.size(); ++i) {
        // A mask is written only if all its 4 bytes fit. The alpha mask would take bytes 52 to 55,
        // so a 52-byte header keeps red, green and blue and the fourth is dropped.
        if (inHeader && 40 + 4 * i + 4 <= s.headerSize) Put32(header, 40 + 4 * i, s.masks[i]);
        else if (!inHeader) Append(after, Le32(s.masks[i]));
    }
    // The 12-byte header is followed by entries of blue, green and red; the longer ones add a
    // fourth byte, written as 0 here.
    const int entry = s.headerSize == 12 ? 3 : 4;
    Bytes palette;
    for (uint32_t c : s.palette) {
        palette.push_back(uint8_t(c));
        palette.push_back(uint8_t(c >> 8));
        palette.push_back(uint8_t(c >> 16));
        if (entry == 4) palette.push_back(0);
    }
    // The pixels' distance from the start of the file, counting the 14 bytes of file header.
    const uint32_t offBits = uint32_t(14 + header.size() + after.size() + palette.size());
    if (s.headerSize >= 108) Put32(header, 56, s.csType);
    if (s.headerSize == 124 && !s.profile.empty()) {
        // The profile offset counts from the start of the info header, so the 14 bytes in front of
        // it are taken off again. The profile comes directly after the pixels.
        Put32(header, 112, uint32_t(offBits - 14 + s.data.size()));
        Put32(header, 116, uint32_t(s.profile.size()));
    }
    Bytes file = {'B', 'M'};
    Append(file, Le32(uint32_t(offBits + s.data.size() + s.profile.size())));
    Append(file, Le32(0));
    Append(file, Le32(offBits));
    Append(file, header);
    Append(file, after);
    Append(file, palette);
    Append(file, s.data);
    Append(file, s.profile);
    return file;
}

// Pixel values (top row first; indices, or the raw 16-, 24- or 32-bit
// value) packed into padded rows in the order the height says.
Bytes PackRows(int32_t w, int32_t h, uint16_t bpp, const std::vector<uint32_t>& px)
{
    const int32_t rows = h < 0 ? -h : h;
    // Rows are rounded up to whole 32-bit units. Seven pixels of 24 bits are 168 bits, which take
    // 6 units or 24 bytes, 3 of them padding.
    const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
    Bytes out(stride * size_t(rows), 0);
    for (int32_t y = 0; y < rows; ++y) {
        // With a negative height the first row given is also the first stored; otherwise it is
        // stored last.
        uint8_t* row = out.data() + stride * size_t(h < 0 ? y : rows - 1 - y);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = px[size_t(y * w + x)];
            if (bpp < 8) {
                const int32_t bit = x * bpp;
                // The leftmost pixel goes into the highest bits: at 2 bits, pixel 1 begins at bit
                // 2 and is shifted left by 4. Values are combined by or, so v must be below 2^bpp
                // or it spills into its neighbours.
                row[bit / 8] |= uint8_t(v << (8 - bpp - bit % 8));
            } else {
                // Stores the low byte first and only as many bytes as the depth has. The random
                // top bits that 16- and 24-bit values may carry are therefore left out of the
                // file.
                for (int k = 0; k < bpp / 8; ++k) row[x * bpp / 8 + k] = uint8_t(v >> (8 * k));
            }
        }
    }
    return out;
}

struct TableCase {
    // Lets a case be written as a braced list that stops after the pixels for a plain decode or
    // goes on to the code and text for a failure. The name is a std::string because LayoutTable
    // puts names together while it runs.
    TableCase(std::string n, Bytes f, int32_t d, Bytes p, bool a = false, int32_t c = 0, std::string t = {})
        : name(std::move(n)), file(std::move(f)), depth(d), pixels(std::move(p)), alpha(a), code(c), text(std::move(t))
    {
    }
    std::string name;
    Bytes file;
    int32_t depth = 32;
    // A decode: its pixels (VisiblePixels) and alpha flag; or a failure.
    Bytes pixels;
    bool alpha = false;
    // A code of 0 means the decode must succeed; any other value must be matched together with the
    // text, and the pixels are then ignored.
    int32_t code = 0;
    std::string text;
};

// The masks a layout of bit-field data reads, red, green, blue, alpha.
struct MaskSet {
    const char* name;
    uint16_t bpp;
    // Each set has four entries, with 0 as the alpha mask where there is none, so that LayoutTable
    // can read index 3 without asking for the size.
    std::vector<uint32_t> masks;
};

// The position in the list tells the channel, so A-B-G-R is the set with red in the low byte. The
// narrow fields get their expected bytes by repetition: an alpha of binary 10 in the 2-10-10-10
// set becomes 10101010, or 0xAA.
const MaskSet kMaskSets[] = {
    {"5-6-5", 16, {0xF800, 0x07E0, 0x001F, 0}},
    {"4-4-4-4", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {"1-5-5-5", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}},
    {"8-8-8", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
    {"8-8-8-8", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}},
    {"2-10-10-10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
    {"A-B-G-R", 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}},
};

// Crosses header sizes, depths and row orders, and adds RLE and bit-field variants where the
// header can express them. A list of single odd files follows. One generator supplies all pixels,
// so a new random draw changes the contents of the cases after it but not what they test.
std::vector<TableCase> LayoutTable()
{
    std::mt19937 rng(17);
    std::vector<uint32_t> palette;
    for (int i = 0; i < 256; ++i) palette.push_back(uint32_t(rng()) & 0xFFFFFF);
    // Seven pixels a row leave padding in every depth but 32: 7, 14 and 28 bits, then 7, 14 and 21
    // bytes.
    const int32_t w = 7, rows = 3;
    std::vector<TableCase> cases;
    // Gives indices below 2^bpp for palette depths and random values otherwise. The mask keep then
    // clears bits, which is how the 32-bit case without alpha gets fourth bytes that are all 0.
    auto randomPixels = [&](uint16_t bpp, uint32_t keep) {
        std::vector<uint32_t> px(size_t(w * rows));
        for (auto& v : px) v = (bpp <= 8 ? rng() % (1u << bpp) : rng()) & keep;
        return px;
    };
    for (uint32_t size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
        for (uint16_t bpp : {1, 2, 4, 8, 16, 24, 32})
            for (bool topDown : {false, true}) {
                // OS/2 1.x sizes are unsigned.
                if (size == 12 && topDown) continue;
                // The sign carries the row order to both BuildBmp and PackRows. The number of
                // rows, and the pixels expected, are the same for both signs.
                const int32_t h = topDown ? -rows : rows;
                std::string base = std::to_string(size) + "-byte header, " + std::to_string(bpp) + " bpp" + (topDown ? ", top-down" : "");
                FileLayout s;
                s.headerSize = size, s.width = w, s.height = h, s.bpp = bpp;
                if (bpp <= 8) s.palette.assign(palette.begin(), palette.begin() + (1 << bpp));
                // Turns the pixel values into expected bytes through the given function. The
                // values are listed top row first, as VisiblePixels gives them, so the same call
                // serves both row orders.
                auto decoded = [&](const std::vector<uint32_t>& px, auto pixel) {
                    Bytes out;
                    for (uint32_t v : px) Append(out, pixel(v));
                    return out;
                };
                // Uncompressed: the palette, 5-5-5, blue-green-red, and the
                // fourth bytes of 32-bit pixels when not all 0.
                std::vector<uint32_t> px = randomPixels(bpp, bpp == 32 ? 0x00FFFFFF : ~0u);
                s.data = PackRows(w, h, bpp, px);
                // The bytes of a pixel without alpha. Uncompressed 16-bit data is read as 5-5-5
                // with the top bit ignored, and for 24 and 32 bits anything above the three colour
                // bytes is cut off.
                auto opaque = [&](uint32_t v) -> Bytes {
                    if (bpp <= 8) return Bgra(palette[v]);
                    if (bpp == 16) return {WidenedField(v, 0x1F), WidenedField(v, 0x3E0), WidenedField(v, 0x7C00), 255};
                    return Bgra(v & 0xFFFFFF);
                };
                cases.push_back({base, BuildBmp(s), 32, decoded(px, opaque)});
                if (bpp <= 8) {
                    Bytes indices(px.begin(), px.end());
                    cases.push_back({base + ", depth 0", BuildBmp(s), 0, indices});
                }
                if (bpp == 32) {
                    px = randomPixels(bpp, ~0u);
                    px[3] |= 0x01000000;  // surely not all 0
                    s.data = PackRows(w, h, bpp, px);
                    cases.push_back({base + ", fourth bytes set", BuildBmp(s), 32,
                                     decoded(px, [](uint32_t v) { return Bgra(v & 0xFFFFFF, uint8_t(v >> 24)); }), true});
                }
                // A 12-byte header has no compression field, so neither RLE nor bit fields can be
                // stated in it.
                if (size == 12) continue;
                const bool os2 = size == 16 || size == 64;
                // RLE, bottom-up only.
                if ((bpp == 4 || bpp == 8) && size != 16) {
                    // A copy, so that the compression and the RLE data do not carry over into the
                    // bit-field cases, which start again from s.
                    FileLayout r = s;
                    r.compression = bpp == 8 ? 1 : 2;
                    px = randomPixels(bpp, ~0u);
                    const Bytes indices(px.begin(), px.end());
                    // The encoders get the positive row count even for a top-down header. That
                    // file must be refused for its row order, before the records matter.
                    r.data = bpp == 8 ? EncodeBmpRle8(w, rows, indices) : EncodeBmpRle4(w, rows, indices);
                    if (topDown) {
                        cases.push_back({base + ", RLE", BuildBmp(r), 32, {}, false, 2,
                                         "Decoder error: Bitmap decoder: compressed bitmap stored top-down.\n"});
                    } else {
                        cases.push_back({base + ", RLE", BuildBmp(r), 32, decoded(px, opaque)});
                        cases.push_back({base + ", RLE, depth 0", BuildBmp(r), 0, indices});
                    }
                }
                // Bit fields: the masks after a 40-byte header or inside a
                // longer one; OS/2 2.x reads compression 3 as Huffman (the
                // short OS/2 header has no compression field).
                if ((bpp == 16 || bpp == 32) && size != 16)
                    for (const MaskSet& m : kMaskSets) {
                        if (m.bpp != bpp) continue;
                        for (uint32_t compression : {3u, 6u}) {
                            FileLayout b = s;
                            b.compression = compression;
                            b.masks = m.masks;
                            // With a 40-byte header and compression 3 only three masks follow the
                            // header. Leaving the fourth in would move the palette and pixel
                            // offset by 4 bytes and make a different file.
                            if (size == 40 && compression == 3) b.masks.pop_back();
                            const std::string name = base + ", " + m.name + (compression == 6 ? " alpha bit fields" : " bit fields");
                            if (os2) {
                                if (compression == 3)
                                    cases.push_back({name, BuildBmp(b), 32, {}, false, 6,
                                                     "Decoder error: Decoding bmp: compression 3 not supported.\n"});
                                // For the 64-byte header only compression 3 is tested; value 6 has
                                // no case.
                                continue;
                            }
                            // The alpha mask counts where the file has one.
                            const bool alphaMask = size == 40 ? compression == 6 : size >= 56;
                            // With 0 the expected fourth byte is 255 and the alpha flag is
                            // expected to be off, even where the mask set itself names an alpha
                            // field.
                            const uint32_t a = alphaMask ? m.masks[3] : 0;
                            px = randomPixels(bpp, bpp == 16 ? 0xFFFF : ~0u);
                            b.data = PackRows(w, h, bpp, px);
                            const auto& k = m.masks;
                            // The masks are in the order red, green, blue while the bitmap holds
                            // blue first, so they are used from index 2 down.
                            cases.push_back({name, BuildBmp(b), 32, decoded(px, [&](uint32_t v) -> Bytes {
                                                 return {WidenedField(v, k[2]), WidenedField(v, k[1]), WidenedField(v, k[0]),
                                                         a ? WidenedField(v, a) : uint8_t(255)};
                                             }),
                                             a != 0});
                        }
                    }
            }

    // Questionable files in the manner of bmpsuite's.
    const char* eod = "Decoder error: Unexpected end of data.\n";
    auto layout = [](uint32_t size, int32_t w, int32_t h, uint16_t bpp, Bytes data) {
        FileLayout s;
        s.headerSize = size, s.width = w, s.height = h, s.bpp = bpp, s.data = std::move(data);
        return s;
    };
    for (uint32_t size : {0u, 20u, 39u, 41u, 66u, 128u}) {
        const std::string text = "Decoder error: BMP info header of " + std::to_string(size) + " bytes not supported.\n";
        cases.push_back({"header of " + std::to_string(size) + " bytes", BuildBmp(layout(size < 40 ? 40 : size, 1, 1, 24, Bytes(4))), 32,
                         {}, false, 2, text});
        // Overwrites the size at the start of the info header, 14 bytes into the file. For 0, 20
        // and 39 the file was built with a full 40-byte header, since BuildBmp could not write its
        // fields into a smaller one.
        Put32(cases.back().file, 14, size);
    }
    {
        // The first pixel is 0x1234. Blue takes the low byte, 0x34; green spans all 16 bits and
        // gives its top eight, 0x12; red takes the high byte, also 0x12.
        FileLayout s = layout(40, 2, 1, 16, {0x34, 0x12, 0xFF, 0xFF});
        s.compression = 3;
        // Red and green share the top byte, green and blue the low one.
        s.masks = {0xFF00, 0xFFFF, 0x00FF};
        cases.push_back({"16-bit masks that overlap read each field alone", BuildBmp(s), 32,
                         {0x34, 0x12, 0x12, 255, 255, 255, 255, 255}});
        s.masks = {0, 0, 0};
        cases.push_back({"16-bit empty masks give black", BuildBmp(s), 32, {0, 0, 0, 255, 0, 0, 0, 255}});
    }
    {
        // Four pixels fill the bottom line and 0,0 ends it. The next record writes two pixels of
        // the second line, and then the data stops where another record is due.
        FileLayout s = layout(40, 4, 2, 8, {4, 1, 0, 0, 2, 2});
        s.palette = GreyPalette(4);
        s.compression = 1;
        cases.push_back({"RLE8 cut short inside a line", BuildBmp(s), 32, {}, false, 2, eod});
        // The delta has its step to the right but not the step up.
        s.data = {4, 1, 0, 0, 0, 2, 1};
        cases.push_back({"RLE8 cut short inside a delta", BuildBmp(s), 32, {}, false, 2, eod});
        // The absolute run announces five pixels and only two follow.
        s.data = {4, 1, 0, 0, 0, 5, 1, 2};
        cases.push_back({"RLE8 cut short inside an absolute run", BuildBmp(s), 32, {}, false, 2, eod});
    }
    {
        FileLayout s = layout(124, 3, -2, 16, Bytes(8));
        const Bytes file = BuildBmp(s);
        // Two rows of three 16-bit pixels need 14 bytes even without the last padding. The layout
        // has 8 and the cut leaves 4, so not even the first row is whole.
        cases.push_back({"16-bit rows cut short", Bytes(file.begin(), file.end() - 4), 32, {}, false, 2, eod});
        cases.push_back({"V5 header cut short", Bytes(file.begin(), file.begin() + 14 + 100), 32, {}, false, 2, eod});
        FileLayout m = layout(40, 1, 1, 32, Bytes(4));
        m.compression = 6;
        m.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
        const Bytes masked = BuildBmp(m);
        // Keeps three of the four masks: 12 bytes after the 14 and 40 bytes of headers.
        // Compression 6 needs the fourth as well.
        cases.push_back({"alpha masks after the header cut short", Bytes(masked.begin(), masked.begin() + 14 + 40 + 12), 32, {},
                         false, 2, eod});
    }
    {
        FileLayout s = layout(64, 8, 1, 1, Bytes(4));
        s.palette = GreyPalette(2);
        s.compression = 3;
        cases.push_back({"OS/2 Huffman", BuildBmp(s), 32, {}, false, 6, "Decoder error: Decoding bmp: compression 3 not supported.\n"});
        s = layout(64, 1, 1, 24, Bytes(4));
        s.compression = 4;
        cases.push_back({"OS/2 RLE24", BuildBmp(s), 32, {}, false, 6, "Decoder error: Decoding bmp: compression 4 not supported.\n"});
        s = layout(124, -1, 1, 24, Bytes(4));
        cases.push_back({"V5 with a negative width", BuildBmp(s), 32, {}, false, 2, "Decoder error: Bitmap decoder: negative width.\n"});
    }
    {
        // OS/2 1.x gives no palette count: the pixels' offset tells.
        FileLayout s = layout(12, 3, 1, 8, {0, 1, 2, 0});
        // With three entries of 3 bytes the pixels start at 14 + 12 + 9 = 35. The 9 bytes between
        // the header's end and that offset give the count of 3, where the depth alone would
        // suggest 256.
        s.palette = {0x102030, 0x405060, 0x708090};
        cases.push_back({"OS/2 1.x palette shorter than the depth's", BuildBmp(s), 32,
                         Concat({Bgra(0x102030), Bgra(0x405060), Bgra(0x708090)})});
        // A single fourth byte set, in the last row stored, counts.
        s = layout(40, 2, -2, 32, Concat({Le32(0x010203), Le32(0x040506), Le32(0x070809), Le32(0x800A0B0C)}));
        cases.push_back({"32-bit top-down, one fourth byte set in the last row", BuildBmp(s), 32,
                         Concat({Bgra(0x010203, 0), Bgra(0x040506, 0), Bgra(0x070809, 0), Bgra(0x0A0B0C, 0x80)}), true});
        // 2-bit rows of 5 pixels: 10 bits, padded to 4 bytes.
        s = layout(40, 5, 1, 2, {0x1B, 0x80, 0, 0});
        // 0x1B is 00 01 10 11 and 0x80 starts with 10, so the five pixels are 0, 1, 2, 3 and 2.
        s.palette = GreyPalette(4);
        cases.push_back({"2-bit, a pixel in the second byte", BuildBmp(s), 0, {0, 1, 2, 3, 2}});
    }
    return cases;
}

TEST(BmpDecoder, DecodesEveryHeaderDepthCompressionAndRowOrder)
{
    for (const auto& c : LayoutTable()) {
        SCOPED_TRACE(c.name);
        // Cases with a code go through DecodeError and skip the pixel checks, as they have no
        // bitmap to look at.
        if (c.code) {
            const auto e = DecodeError(c.file, c.depth);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.text, c.text);
            continue;
        }
        // Declared outside the lambda so that the bitmap outlives it. A failed decode leaves the
        // pointer null.
        std::unique_ptr<CTestBitmap> bmp;
        const auto e = CatchError([&] { bmp = DecodeBytes<CBmpFileDecoder>(c.file, c.depth); });
        // Ends the test before the null pointer would be used, and prints the decoder's own text
        // beside the case name.
        ASSERT_FALSE(e.thrown) << e.text;
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
        EXPECT_EQ(VisiblePixels(*bmp), c.pixels);
    }
}

// RLE delta escapes: (0, 2, dx, dy) moves dx to the right and dy lines up.
// What a delta passes over, like what an early end of line or of the bitmap
// leaves, is unwritten: index 0, or 0,0,0,0 with the alpha flag set.
struct DeltaCase {
    const char* name;
    int32_t width, height;
    uint16_t bpp;
    Bytes stream;
    std::vector<int> indices;  // top row first, -1 unwritten
};

// Traced for the 3 x 2 case "delta up a line keeps the column": the 5 goes to column 0 of the
// bottom row and leaves the position at column 1. The delta 1,1 moves to column 2 of the top row,
// where the 6 is written. When a line was full before the delta, the position stays at the right
// edge, so the run that follows is dropped and the whole next line remains unwritten.
const DeltaCase kDeltaCases[] = {
    {"RLE8 delta to the right", 5, 1, 8, {1, 3, 0, 2, 2, 0, 2, 4, 0, 1}, {3, -1, -1, 4, 4}},
    {"RLE8 delta up a line keeps the column", 3, 2, 8, {1, 5, 0, 2, 1, 1, 1, 6, 0, 1}, {-1, -1, 6, 5, -1, -1}},
    {"RLE8 delta up past a line", 2, 3, 8, {0, 2, 0, 2, 2, 7, 0, 0}, {7, 7, -1, -1, -1, -1}},
    {"RLE8 delta past the top ends the picture", 2, 2, 8, {2, 9, 0, 2, 0, 5}, {-1, -1, 9, 9}},
    {"RLE8 delta past the right edge stays at it", 2, 2, 8, {1, 1, 0, 2, 200, 1, 1, 8, 0, 1}, {-1, -1, 1, -1}},
    {"RLE8 delta up from the line's end passes the whole next line", 2, 2, 8, {2, 1, 0, 2, 0, 1, 2, 3, 0, 1}, {-1, -1, 1, 1}},
    {"RLE8 delta of nothing", 2, 1, 8, {1, 1, 0, 2, 0, 0, 1, 2, 0, 1}, {1, 2}},
    {"RLE4 delta to the right", 5, 1, 4, {1, 0x30, 0, 2, 3, 0, 1, 0x40, 0, 1}, {3, -1, -1, -1, 4}},
    {"RLE4 delta up", 2, 2, 4, {0, 2, 1, 1, 2, 0x56, 0, 1}, {-1, 5, -1, -1}},
    {"RLE8 full lines, no end of bitmap: nothing unwritten", 2, 2, 8, {2, 1, 0, 0, 2, 2, 0, 0}, {2, 2, 1, 1}},
};

TEST(BmpDecoder, DeltaEscapesMoveAndLeaveHoles)
{
    for (const auto& c : kDeltaCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> palette;
        // The same colours as in RleStreamsGiveTheRecordsPixels, so a written index 0 is not black
        // here either.
        for (uint32_t e = 0; e < (1u << c.bpp); ++e) palette.push_back(e * 0x010203u + 0x000100u);
        const Bytes file = WriteBmp(Layout(c.width, c.height, c.bpp, palette, c.stream, c.bpp == 8 ? 1 : 2));
        Bytes at8, at32;
        bool holes = false;
        for (int index : c.indices) {
            holes |= index < 0;
            at8.push_back(uint8_t(index < 0 ? 0 : index));
            Append(at32, index < 0 ? Bytes{0, 0, 0, 0} : Bgra(palette[size_t(index)]));
        }
        auto bmp8 = DecodeBytes<CBmpFileDecoder>(file, 0);
        EXPECT_EQ(VisiblePixels(*bmp8), at8);
        // Holes do not set the flag at depth 8, where an unwritten pixel is simply index 0.
        EXPECT_FALSE(bmp8->AlphaFlag());
        auto bmp32 = DecodeBytes<CBmpFileDecoder>(file, 32);
        EXPECT_EQ(VisiblePixels(*bmp32), at32);
        EXPECT_EQ(bmp32->AlphaFlag(), holes);
    }
}

// A V5 header's embedded profile is the file's colour space under colour
// management, as a PNG's iCCP profile is; sRGB and linked profiles, or a
// profile whose bytes lie outside the file, leave the pixels as stored.
TEST(BmpDecoder, EmbeddedProfileConvertsUnderColourManagement)
{
    const int32_t w = 16, h = 4;
    PngImage img;
    img.width = w, img.height = h, img.colorType = 2;
    std::vector<uint32_t> px;
    for (int32_t i = 0; i < w * h; ++i) {
        // Over the 64 pixels red rises from 0 to 252, green falls from 255 to 66 and blue wraps
        // modulo 256, so the picture has many different mixtures for the profile to change.
        const uint8_t r = uint8_t(i * 4), g = uint8_t(255 - i * 3), b = uint8_t(i * i);
        img.pixels.insert(img.pixels.end(), {r, g, b});
        px.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
    const Bytes profile = AdobeRgbProfile();
    // The decoder comes in by value, so each call works on an object of its own and the colour
    // management setting does not pass from one check to the next.
    auto decode = [](auto decoder, const Bytes& file, bool colour) {
        decoder.SetColourManagement(colour);
        return VisiblePixels(*DecodeBytes(file, 32, decoder));
    };
    // The reference for the converted pixels: the same picture and the same profile, read by the
    // PNG decoder with colour management on.
    const Bytes managedPng = decode(CPngFileDecoder(), WithPngChunks(EncodePng(img), {IccpChunk(profile)}), true);
    FileLayout s;
    // The negative height stores the rows top first, the order in which px was filled.
    s.headerSize = 124, s.width = w, s.height = -h, s.bpp = 24;
    s.data = PackRows(w, -h, 24, px);
    const Bytes stored = decode(CBmpFileDecoder(), BuildBmp(s), false);
    // Without this the test could prove nothing: if the profile left the picture unchanged,
    // converted and stored pixels would be equal and each comparison below would hold for either.
    ASSERT_NE(managedPng, stored);

    s.csType = 0x4D424544;  // embedded
    s.profile = profile;
    const Bytes embedded = BuildBmp(s);
    EXPECT_EQ(decode(CBmpFileDecoder(), embedded, true), managedPng);
    EXPECT_EQ(decode(CBmpFileDecoder(), embedded, false), stored);
    // The profile's size reaching one byte past the file.
    Bytes outside = embedded;
    // Changes only the size field, 116 bytes into the info header. The profile is the last thing
    // in the file, so one byte more reaches beyond the end.
    Put32(outside, 14 + 116, uint32_t(profile.size() + 1));
    EXPECT_EQ(decode(CBmpFileDecoder(), outside, true), stored);
    s.csType = 0x4C494E4B;  // linked: a file name, never opened
    s.profile = {'/', 'x', 0};
    EXPECT_EQ(decode(CBmpFileDecoder(), BuildBmp(s), true), stored);
    s.csType = 0x73524742;  // sRGB
    s.profile.clear();
    EXPECT_EQ(decode(CBmpFileDecoder(), BuildBmp(s), true), stored);
}

// ---------------------------------------------------------------------------
// Files that current software writes: ImageMagick's convert and libvips turn
// a PNG into a BMP (V5 and V4 headers, 40-byte and OS/2 ones, bit fields with
// alpha, 4-bit palettes, RLE8), which must decode to the PNG's picture.

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Makes the source picture for one PNG colour type: 2 is RGB, 3 is palette indices and 6 is RGBA.
// The width of 37 leaves padding in the BMP rows, such as one byte after the 111 of a 24-bit row.
Bytes PeerSourcePng(int colorType)
{
    PngImage img;
    img.width = 37, img.height = 23, img.colorType = colorType;
    const int channels = colorType == 6 ? 4 : colorType == 3 ? 1 : 3;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
            if (colorType == 3) {
                // Blocks of 4 x 3 pixels in 12 colours: few enough for a 4-bit palette, and with
                // runs for RLE.
                img.pixels.push_back(uint8_t((x / 4 + y / 3) % 12));
                continue;
            }
            // Alpha goes from 0 in the first column to 255 in the last, x = 36. The colour values
            // wrap at 256. For RGB only the first three bytes are used.
            const uint8_t rgba[4] = {uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y), uint8_t(x * 255 / 36)};
            img.pixels.insert(img.pixels.end(), rgba, rgba + channels);
        }
    if (colorType == 3)
        for (int i = 0; i < 12; ++i) img.palette.insert(img.palette.end(), {uint8_t(i * 20), uint8_t(255 - i * 13), uint8_t(i * i)});
    return EncodePng(img);
}

// Runs each installed tool on a PNG and compares its BMP with the PNG as CPngFileDecoder reads it.
// A missing tool skips its cases, and the test as a whole is skipped only if both are missing.
TEST(BmpDecoder, DecodesWhatPeersWrite)
{
    const bool magick = RunQuietly("convert -version"), vips = RunQuietly("vips --version");
    if (!magick && !vips) GTEST_SKIP() << "neither ImageMagick's convert nor vips is installed";
    CTempDir dir;
    const struct {
        int colorType;
        // Selects which of the two tools the command needs, so a case runs only where that tool
        // was found.
        bool vipsTool;
        const char* command;  // in.png to out.bmp
    } cases[] = {
        {2, false, "convert in.png out.bmp"},
        {2, false, "convert in.png BMP3:out.bmp"},
        {2, false, "convert in.png BMP2:out.bmp"},
        {6, false, "convert in.png out.bmp"},
        {3, false, "convert in.png -type Palette out.bmp"},
        {3, false, "convert in.png -type Palette -compress RLE out.bmp"},
        {3, false, "convert in.png -type Palette BMP2:out.bmp"},
        {2, true, "vips copy in.png out.bmp"},
        {6, true, "vips copy in.png out.bmp"},
        {3, true, "vips copy in.png out.bmp"},
    };
    int ran = 0;
    for (const auto& c : cases) {
        if (c.vipsTool ? !vips : !magick) continue;
        SCOPED_TRACE(testing::Message() << c.command << ", PNG colour type " << c.colorType);
        const Bytes png = PeerSourcePng(c.colorType);
        const std::string in = dir.Path() + "/in.png", out = dir.Path() + "/out.bmp";
        {
            FILE* f = std::fopen(in.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), f), png.size());
            // Closed before the command runs, so that buffered bytes have reached the file the
            // tool opens.
            std::fclose(f);
        }
        // The same output name serves every case. Without the removal, a tool that reports success
        // but writes nothing would leave the previous case's picture to be compared.
        std::remove(out.c_str());
        std::string command = c.command;
        // The names in the table are placeholders, replaced by full paths in quotes so that the
        // shell takes each path as one word.
        command.replace(command.find("in.png"), 6, "'" + in + "'");
        const size_t at = command.find("out.bmp");
        command.replace(at, 7, "'" + out + "'");
        // BMP2:/BMP3: prefix the path inside the quotes.
        for (const char* prefix : {"BMP2:", "BMP3:"})
            if (const size_t p = command.find(prefix); p != std::string::npos) {
                // Both prefixes are five characters long. After the replacement the text reads
                // BMP3:'path'; the prefix is taken out and put back behind the opening quote,
                // giving 'BMP3:path'.
                command.erase(p, 5);
                command.insert(command.find("'" + out) + 1, prefix);
            }
        if (!RunQuietly(command)) {
            // Counts as a failure but lets the other cases run, each with its own result.
            ADD_FAILURE() << "the peer failed: " << command;
            continue;
        }
        ++ran;
        auto expected = DecodeBytes<CPngFileDecoder>(png, 32);
        auto bmp = DecodeBytes<CBmpFileDecoder>(ReadFileBytes(out), 32);
        EXPECT_EQ(bmp->Width(), expected->Width());
        EXPECT_EQ(bmp->Height(), expected->Height());
        // Only the RGBA source has alpha; the BMPs made from the RGB and palette sources must come
        // out opaque.
        EXPECT_EQ(bmp->AlphaFlag(), c.colorType == 6);
        EXPECT_EQ(VisiblePixels(*bmp), VisiblePixels(*expected));
    }
    // At least one tool was found, so a count of 0 means that every conversion tried has failed.
    EXPECT_GT(ran, 0);
}

// Files whose alpha flag shows only while decoding (RLE that leaves pixels
// out, 32-bit fourth bytes set late in the file) are decoded a second time
// into a bitmap made with the flag: a size-bounded decode, which weighs
// colours by alpha from its creation on, must come out with the flag too.
TEST(BmpDecoder, AlphaFoundWhileDecodingReachesASizeBoundedDecode)
{
    std::vector<uint32_t> palette = GreyPalette(256);
    Bytes rle;  // 8 x 4, each line ended after 6 pixels
    // One record of six pixels and an end of line for each row, which leaves the last two columns
    // unwritten.
    for (int y = 0; y < 4; ++y) rle.insert(rle.end(), {6, uint8_t(50 + y), 0, 0});
    rle.insert(rle.end(), {0, 1});
    Bytes late = PackBmpRows(8, 4, 32, std::vector<uint32_t>(32, 0x00336699));
    // All other fourth bytes are 0, so this single one decides that the file has alpha.
    late[3] = 0x80;  // the first pixel stored: bottom left
    for (const Bytes& file : {WriteBmp(Layout(8, 4, 8, palette, rle, 1)), WriteBmp(Layout(8, 4, 32, {}, late))}) {
        CBmpFileDecoder decoder;
        // Half of the 8 x 4 picture in both directions, so the decode has to scale down.
        decoder.SetMaxSize(4, 2);
        auto bmp = DecodeBytes(file, 32, decoder);
        EXPECT_EQ(bmp->Width(), 4);
        EXPECT_EQ(bmp->Height(), 2);
        EXPECT_TRUE(bmp->AlphaFlag());
        // The same file without a size bound must show the flag as well, so the two ways of
        // decoding agree.
        auto whole = DecodeBytes<CBmpFileDecoder>(file, 32);
        EXPECT_TRUE(whole->AlphaFlag());
    }
}

// ---------------------------------------------------------------------------
// Failures.

Bytes WithByte(Bytes b, size_t at, uint8_t v)
{
    b[at] = v;
    return b;
}

// Makes the header state a size of the case's choice, such as 20 or 0xFFFFFFFF.
BmpLayout WithInfoSize(BmpLayout s, uint32_t size)
{
    s.infoSize = size;
    return s;
}

struct FailCase {
    const char* name;
    Bytes file;
    int32_t code;
    const char* text;
};

std::vector<FailCase> FailCases()
{
    // The file most cuts are taken from: 54 bytes of headers and two rows of 6 pixel bytes with 2
    // of padding, 70 bytes in all.
    const Bytes good = WriteBmp(Layout(2, 2, 24, {}, Bytes(16, 0x40)));
    const Bytes masked = WriteBmp(Masked(1, 1, Bytes(4), {0xFF0000u, 0xFF00u, 0xFFu}));
    const char* eod = "Decoder error: Unexpected end of data.\n";
    // Some of the numbers: a palette count of 0x40000000 at 4 bytes an entry is 2^32 bytes, which
    // would wrap to 0 in 32 bits, so the count itself must be held against the data. An offset of
    // 56 leaves 2 of the 58 bytes in the file, where a row needs 3. The RLE8 stream without an end
    // fills both lines, but no end of line or of the bitmap follows the last run.
    return {
        {"signature BA", WithByte(good, 1, 'A'), 1, "Decoder error: Bitmap decoder: This isn't a bitmap.\n"},
        {"20-byte info header", WriteBmp(WithInfoSize(Layout(2, 2, 24, {}, Bytes(16)), 20)), 2,
         "Decoder error: BMP info header of 20 bytes not supported.\n"},
        {"info header size 0xFFFFFFFF", WriteBmp(WithInfoSize(Layout(2, 2, 24, {}, Bytes(16)), 0xFFFFFFFF)), 2,
         "Decoder error: BMP info header of 4294967295 bytes not supported.\n"},
        {"124-byte info header cut short", WriteBmp(WithInfoSize(Layout(0, 0, 24, {}, {}), 124)), 2, eod},
        {"64 bits per pixel", WriteBmp(Layout(2, 2, 64, {}, Bytes(32))), 2, "Decoder error: Decoding bmp: Illegal bpp value.\n"},
        {"negative width", WriteBmp(Layout(-2, 2, 24, {}, Bytes(16))), 2, "Decoder error: Bitmap decoder: negative width.\n"},
        {"height -2^31", WriteBmp(Layout(2, INT32_MIN, 24, {}, Bytes(16))), 2,
         "Decoder error: Bitmap decoder: height out of range.\n"},
        {"RLE8 top-down", WriteBmp(Layout(2, -2, 8, GreyPalette(2), {0, 1}, 1)), 2,
         "Decoder error: Bitmap decoder: compressed bitmap stored top-down.\n"},
        {"RLE4 top-down", WriteBmp(Layout(2, -2, 4, GreyPalette(2), {0, 1}, 2)), 2,
         "Decoder error: Bitmap decoder: compressed bitmap stored top-down.\n"},
        {"JPEG inside", WriteBmp(Layout(2, 2, 0, {}, {0xFF, 0xD8, 0xFF, 0xD9}, 4)), 6,
         "Decoder error: Decoding bmp: compression 4 not supported.\n"},
        {"PNG inside", WriteBmp(Layout(2, 2, 0, {}, {0x89, 'P', 'N', 'G'}, 5)), 6,
         "Decoder error: Decoding bmp: compression 5 not supported.\n"},
        {"RLE8 delta cut short", WriteBmp(Layout(2, 2, 8, GreyPalette(2), {1, 1, 0, 2, 1}, 1)), 2, eod},
        {"2048 x 1024 at 32", WriteBmp(Layout(2048, 1024, 24, {}, {})), 9, "Bitmap size too large.\n"},
        // No rows, so a tiny packed size, but a row far beyond the limit.
        {"width 0x7FFFFFFF, no rows, 24 bits", WriteBmp(Layout(0x7FFFFFFF, 0, 24, {}, {})), 9, "Bitmap size too large.\n"},
        {"width 0x7FFFFFFF, no rows, 8 bits", WriteBmp(Layout(0x7FFFFFFF, 0, 8, GreyPalette(2), {})), 9, "Bitmap size too large.\n"},
        {"13 bytes", Bytes(good.begin(), good.begin() + 13), 2, eod},
        {"file header only", Bytes(good.begin(), good.begin() + 14), 2, eod},
        {"palette count past the data", WriteBmp([] { auto s = Layout(1, 1, 8, GreyPalette(2), {0, 0, 0, 0}); s.clrUsed = 0x40000000; return s; }()), 2, eod},
        {"palette cut short", Bytes(good.begin(), good.begin() + 54 + 3), 2, eod},
        {"RLE8 stream without an end", WriteBmp(Layout(2, 2, 8, GreyPalette(2), {2, 1, 0, 0, 2, 1}, 1)), 2, eod},
        {"RLE8 absolute run past the data", WriteBmp(Layout(4, 1, 8, GreyPalette(2), {0, 4, 1, 1}, 1)), 2, eod},
        {"RLE4 absolute run past the data", WriteBmp(Layout(8, 1, 4, GreyPalette(2), {0, 8, 1, 1}, 2)), 2, eod},
        {"colour masks cut short", Bytes(masked.begin(), masked.begin() + 54 + 10), 2, eod},
        {"alpha colour masks cut short", WriteBmp([] { auto s = Masked(0, 0, {}, {1, 2, 4}); s.compression = 6; return s; }()), 2, eod},
        {"offset past the pixels' start leaves a row short", WriteBmp(WithOffset(Layout(1, 1, 24, {}, {1, 2, 3, 0}), 56)), 2, eod},
    };
}

TEST(BmpDecoder, ReportsEachFailure)
{
    for (const auto& c : FailCases()) {
        SCOPED_TRACE(c.name);
        // The requested depth must not change which error is reported, so each file is tried at
        // both.
        for (int32_t depth : {0, 32}) {
            const auto e = DecodeError(c.file, depth);
            // Stops here if nothing was thrown, as the code and text would then say nothing about
            // the case.
            ASSERT_TRUE(e.thrown);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.text, c.text);
        }
    }
}

// Decodes into a bitmap the caller keeps, to look at it after a failure.
CaughtError DecodeInto(CBmpFileDecoder& decoder, const Bytes& file, CTestBitmap& bitmap, int32_t depth)
{
    return CatchError([&] {
        // The block is exactly as long as the file, so a read one byte beyond the end leaves the
        // allocation and a memory checker can report it. A vector could hide that in spare
        // capacity.
        auto exact = std::make_unique<uint8_t[]>(file.size());
        std::memcpy(exact.get(), file.data(), file.size());
        CByteSource source;
        source.Open("memory", exact.get(), int32_t(file.size()));
        // The bitmap belongs to the caller, so what was set in it before a throw is still there to
        // be examined.
        decoder.DecodeSource(&source, &bitmap, depth);
    });
}

// Shows the order of the decoder's steps: the bitmap gets its size before the depth of 64 is
// refused. The depth is 32 although 0 was asked for, because 64 is not a palette format. The data
// holds all 5 x 3 pixels of 8 bytes, so the failure cannot come from missing bytes.
TEST(BmpDecoder, IllegalDepthFailsAfterTheBitmapIsCreated)
{
    CBmpFileDecoder decoder;
    CTestBitmap bitmap;
    const auto e = DecodeInto(decoder, WriteBmp(Layout(5, 3, 64, {}, Bytes(120))), bitmap, 0);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.Depth(), 32);
}

// Uses one decoder and one bitmap for a palette file, a refused file and a 24-bit file in turn.
TEST(BmpDecoder, OneDecoderServesAgainAfterAFailure)
{
    CBmpFileDecoder decoder;
    CTestBitmap bitmap;
    const Bytes good8 = WriteBmp(Layout(2, 1, 8, {0x010203, 0x040506}, {1, 0, 0, 0}));
    const Bytes jpeg = WriteBmp(Layout(2, 1, 24, {}, {0xFF, 0xD8}, 4));
    const Bytes good24 = WriteBmp(Layout(1, 1, 24, {}, {7, 8, 9, 0}));
    // The second round starts with the decoder and bitmap as the 24-bit file left them, so the
    // palette file is also decoded after a file without a palette.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(DecodeInto(decoder, good8, bitmap, 32).thrown);
        EXPECT_EQ(VisiblePixels(bitmap), Concat({Bgra(0x040506), Bgra(0x010203)}));
        EXPECT_EQ(DecodeInto(decoder, jpeg, bitmap, 32).code, 6);
        EXPECT_FALSE(DecodeInto(decoder, good24, bitmap, 0).thrown);
        EXPECT_EQ(VisiblePixels(bitmap), (Bytes{7, 8, 9, 255}));
    }
}

// ---------------------------------------------------------------------------
// Trace lines.

class BmpTrace : public testing::Test {
protected:
    // The trace file and level are global settings. Resetting them here also covers tests that end
    // at a failed assertion, so they do not reach the tests that follow.
    void TearDown() override
    {
        ClearTraceFileName();
        SetTraceLevel(0);
    }
    // Decodes the file at depth 32 with tracing on and returns what was written. The log is
    // removed first, so each call returns the lines of its own decode only.
    std::string Log(const Bytes& file, int32_t level)
    {
        const std::string log = m_dir.Path() + "/trace.log";
        std::remove(log.c_str());
        SetTraceLevel(level);
        SetTraceFileName(log.c_str());
        // Errors are caught and dropped, because a refused file must leave its trace lines too.
        // The decoder lives inside the lambda, so it is destroyed before the log is read.
        CatchError([&] {
            CBmpFileDecoder decoder;
            CTestBitmap bitmap;
            auto exact = file;
            CByteSource source;
            source.Open("memory", exact.data(), int32_t(exact.size()));
            decoder.DecodeSource(&source, &bitmap, 32);
            // The decoder's destructor turns tracing off again.
        });
        return ReadTraceLog(log);
    }
    CTempDir m_dir;
};

// Compares complete logs, so an extra, missing or reordered line fails as well as a wrong one.
// From level 3 to level 2 the lines about reading the palette and about finishing disappear; at
// level 0 only the error remains.
TEST_F(BmpTrace, WritesEachStepAtItsLevel)
{
    const Bytes file = WriteBmp(Layout(1, 1, 8, GreyPalette(2), {1, 0, 0, 0}));
    EXPECT_EQ(Log(file, 3),
              "Bitmap file signature found\nBitmap header is ok.\nReading palette.\n"
              "Decoding uncompressed 8 bit per pixel bitmap.\nDecoding finished.\n");
    EXPECT_EQ(Log(file, 2), "Bitmap file signature found\nBitmap header is ok.\nDecoding uncompressed 8 bit per pixel bitmap.\n");
    EXPECT_EQ(Log(WriteBmp(Layout(1, 1, 64, {}, Bytes(8))), 0), "Decoder error: Decoding bmp: Illegal bpp value.\n");

    // One 1 x 1 file for each format, to check the line that names it. The two RLE streams hold
    // just an end of bitmap, which is enough for a decode that succeeds.
    const struct {
        BmpLayout layout;
        const char* line;
    } formats[] = {
        {Layout(1, 1, 1, {0, 0xFFFFFF}, {0, 0, 0, 0}), "Decoding 1 bit per pixel bitmap.\n"},
        {Layout(1, 1, 4, GreyPalette(16), {0, 0, 0, 0}), "Decoding uncompressed 4 bit per pixel bitmap.\n"},
        {Layout(1, 1, 4, GreyPalette(16), {0, 1}, 2), "Decoding RLE4-compressed bitmap.\n"},
        {Layout(1, 1, 8, GreyPalette(16), {0, 1}, 1), "Decoding RLE8-compressed bitmap.\n"},
        {Layout(1, 1, 2, GreyPalette(4), {0, 0, 0, 0}), "Decoding 2 bit per pixel bitmap.\n"},
        {Layout(1, 1, 16, {}, {0, 0, 0, 0}), "Decoding 16 bit per pixel bitmap.\n"},
        {Layout(1, 1, 24, {}, {0, 0, 0, 0}), "Decoding 24 bit per pixel bitmap.\n"},
        {Layout(1, 1, 32, {}, {0, 0, 0, 0}), "Decoding 32 bit per pixel bitmap.\n"},
    };
    for (const auto& f : formats)
        EXPECT_EQ(Log(WriteBmp(f.layout), 2), std::string("Bitmap file signature found\nBitmap header is ok.\n") + f.line);
}

// ---------------------------------------------------------------------------
// Every prefix of every sample gives a bitmap or a known error. Samples are
// up to about 160 KB: every prefix of the first and the last 2 KB is tried,
// and one in 97 between.

TEST(BmpDecoder, EveryPrefixOfTheSamplesFailsCleanly)
{
    const auto samples = BmpSamples();
    // With no samples the loop would run zero times and the test would pass without having checked
    // anything.
    ASSERT_FALSE(samples.empty());
    CBmpFileDecoder decoder;  // one object throughout: nothing may carry over
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        const size_t size = s.bytes.size();
        // The whole sample must decode, so the errors found below come from the cut and not from
        // the sample.
        ASSERT_FALSE(DecodeError(s.bytes).thrown);
        for (size_t n = 0; n < size; ++n) {
            // For a sample of at most 4096 bytes the first two conditions cannot both hold, so
            // each prefix is tried. In a longer one, the lengths more than 2048 from both ends are
            // reduced to multiples of 97.
            if (n > 2048 && n + 2048 < size && n % 97 != 0) continue;
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(n));
            for (int32_t depth : {0, 32}) {
                const auto e = CatchError([&] { DecodeBytes(cut, depth, decoder); });
                // Only the last row's padding may be missing.
                if (!e.thrown) {
                    // Rows are padded to 4 bytes, so a row with pixels ends in at most 3 bytes of
                    // padding. A prefix that lacks more than 3 bytes has lost data the decoder
                    // needs and must not succeed.
                    ASSERT_GE(n + 3, size) << "cut at " << n;
                    continue;
                }
                // Each cut must be reported as an end of data. Any other code would mean that the
                // decoder took the missing bytes for a different fault in the file.
                ASSERT_EQ(e.code, 2) << "cut at " << n << ": " << e.text;
                ASSERT_EQ(e.text, "Decoder error: Unexpected end of data.\n") << "cut at " << n;
            }
        }
    }
}

}  // namespace
