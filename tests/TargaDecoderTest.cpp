// The TGA decoder: pixel sizes, row orders, colour maps and the grey ramp,
// packets, failures with their codes and texts, and truncated files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "decoders/TargaDecoder.h"
#include "tools/samples/Samples.h"
#include "tools/samples/TgaWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The two must be different vectors: inserting a range of a vector into itself is not allowed.
void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// In the descriptor the low four bits count the attribute bits, 0x20 puts the top row first, and
// 0x10 is the right-to-left bit. The data is taken as given and not compared with the size, so the
// failure cases can pass too little.
TgaLayout Layout(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, Bytes data, uint8_t descriptor = 0)
{
    TgaLayout s;
    s.imageType = type;
    s.width = w;
    s.height = h;
    s.pixelDepth = depth;
    s.data = std::move(data);
    s.descriptor = descriptor;
    return s;
}

// length counts entries, not bytes, and first is the table index the first of them goes to.
// Neither is checked against map, which lets a case declare more than it supplies.
TgaLayout WithMap(TgaLayout s, uint16_t first, uint16_t length, uint8_t entrySize, Bytes map)
{
    s.colorMapType = 1;
    s.firstEntryIndex = first;
    s.colorMapLength = length;
    s.colorMapEntrySize = entrySize;
    s.colorMap = std::move(map);
    return s;
}

// The caller owns decoder and bitmap, so it can look at the bitmap after a failure or decode again
// with the same object. The file's copy and the source end with the lambda, so the decoder must
// not use them in a later call.
CaughtError DecodeInto(CTargaDecoder& decoder, const Bytes& file, CTestBitmap& bitmap, int32_t depth)
{
    return CatchError([&] {
        // A heap block of exactly the file's size lets a memory checker see a read past the end.
        // An empty file gets one byte, so there is still an allocation behind the pointer.
        auto exact = std::make_unique<uint8_t[]>(file.size() ? file.size() : 1);
        if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
        CByteSource source;
        source.Open("memory", exact.get(), int32_t(file.size()));
        decoder.DecodeSource(&source, &bitmap, depth);
    });
}

// ---------------------------------------------------------------------------
// Hand-made files with the exact pixels they must give, top row first.

struct PixelCase {
    const char* name;
    TgaLayout layout;
    int32_t depth;     // requested
    int32_t outDepth;  // of the bitmap
    bool alpha;
    // As VisiblePixels returns them: four bytes a pixel at depth 32, one index or grey value a
    // pixel at depth 8.
    Bytes pixels;
};

std::vector<PixelCase> PixelCases()
{
    // Types 1, 2 and 3 are colour-mapped, true colour and grey; 8 more means packets. A packet's
    // first byte has the top bit set for a run, and its low seven bits are the count less one. In
    // the 2 x 2 case 0x82, 9, 0x00, 4 gives three 9s and a 4, so file rows 9 9 and 9 4; the bottom
    // row comes first, which makes 9 4 9 9 from the top.
    return {
        {"24-bit, bottom row first", Layout(2, 1, 2, 24, {0x10, 0x20, 0x30, 1, 2, 3}), 32, 32, false,
         {1, 2, 3, 255, 0x10, 0x20, 0x30, 255}},
        {"24-bit, top row first", Layout(2, 1, 2, 24, {0x10, 0x20, 0x30, 1, 2, 3}, 0x20), 32, 32, false,
         {0x10, 0x20, 0x30, 255, 1, 2, 3, 255}},
        {"pixels run left to right whatever bit 4 says", Layout(2, 2, 1, 24, {1, 1, 1, 2, 2, 2}, 0x10), 32, 32, false,
         {1, 1, 1, 255, 2, 2, 2, 255}},
        // 5-bit components widened by a shift: 31 becomes 248.
        {"15-bit", Layout(2, 3, 1, 15, {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x83}), 32, 32, false,
         {248, 248, 248, 255, 248, 0, 0, 255, 0, 248, 0, 255}},
        {"16-bit with an attribute bit: top bit gives alpha 255 or 0", Layout(2, 2, 1, 16, {0xFF, 0xFF, 0xFF, 0x7F}, 1), 32,
         32, true, {248, 248, 248, 255, 248, 248, 248, 0}},
        {"32-bit with attribute bits keeps all four bytes", Layout(2, 1, 1, 32, {1, 2, 3, 4}, 8), 32, 32, true, {1, 2, 3, 4}},
        {"grey at depth 32", Layout(3, 2, 1, 8, {0, 200}), 32, 32, false, {0, 0, 0, 255, 200, 200, 200, 255}},
        {"grey at depth 0", Layout(3, 2, 1, 8, {0, 200}), 0, 8, false, {0, 200}},
        {"8-bit without a colour map reads grey", Layout(1, 1, 1, 8, {77}), 32, 32, false, {77, 77, 77, 255}},
        {"24-bit asked for depth 8 gives depth 32", Layout(2, 1, 1, 24, {1, 2, 3}), 8, 32, false, {1, 2, 3, 255}},
        // Packets.
        {"run packet 0x83: four equal pixels", Layout(10, 4, 1, 24, {0x83, 5, 6, 7}), 32, 32, false,
         {5, 6, 7, 255, 5, 6, 7, 255, 5, 6, 7, 255, 5, 6, 7, 255}},
        {"raw packet 0x03: four pixel values", Layout(11, 4, 1, 8, {0x03, 1, 2, 3, 4}), 0, 8, false, {1, 2, 3, 4}},
        {"a run packet carries on into the next row", Layout(11, 2, 2, 8, {0x82, 9, 0x00, 4}), 0, 8, false, {9, 4, 9, 9}},
        {"a raw packet carries on into the next row", Layout(11, 2, 2, 8, {0x03, 1, 2, 3, 4}, 0x20), 0, 8, false,
         {1, 2, 3, 4}},
        {"the rest of a packet past the last row is dropped", Layout(11, 1, 2, 8, {0x84, 6}), 0, 8, false, {6, 6}},
        {"16-bit run", Layout(10, 2, 1, 16, {0x81, 0x00, 0x80}, 1), 32, 32, true, {0, 0, 0, 255, 0, 0, 0, 255}},
        {"32-bit raw packet", Layout(10, 2, 1, 32, {0x01, 1, 2, 3, 4, 5, 6, 7, 8}, 8), 32, 32, true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"zero width reads no data", Layout(2, 0, 5, 24, {}), 32, 32, false, {}},
        {"zero height reads no data", Layout(10, 5, 0, 24, {}), 32, 32, false, {}},
    };
}

TEST(TargaDecoder, DecodesEachPixelKind)
{
    for (const auto& c : PixelCases()) {
        SCOPED_TRACE(c.name);
        // DecodeBytes is not wrapped in CatchError here: a case that throws fails the test, since
        // all of these must decode.
        auto bmp = DecodeBytes<CTargaDecoder>(WriteTga(c.layout), c.depth);
        EXPECT_EQ(bmp->Width(), c.layout.width);
        EXPECT_EQ(bmp->Height(), c.layout.height);
        EXPECT_EQ(bmp->Depth(), c.outDepth);
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
        EXPECT_EQ(VisiblePixels(*bmp), c.pixels);
    }
}

// What a TGA pixel of the given size becomes, worked out on its own here;
// alpha: the file declares its attribute bits alpha.
Bytes Expected(const uint8_t* p, int bits, bool alpha)
{
    switch (bits) {
    case 8: return {p[0], p[0], p[0], 255};
    case 15:
    case 16: {
        // Stored low byte first, with blue in the lowest five bits, then green and red. 0x801F is
        // blue 31, which becomes 248, and its top bit gives alpha 255 if the pixel has 16 bits and
        // alpha is declared.
        const unsigned v = p[0] | p[1] << 8;
        const uint8_t a = bits == 16 && alpha ? (v & 0x8000 ? 255 : 0) : 255;
        return {uint8_t((v & 31) * 8), uint8_t((v >> 5 & 31) * 8), uint8_t((v >> 10 & 31) * 8), a};
    }
    case 24: return {p[0], p[1], p[2], 255};
    // The fourth byte is read from the file only when alpha is declared; otherwise the pixel is
    // opaque whatever that byte holds.
    default: return {p[0], p[1], p[2], alpha ? p[3] : uint8_t(255)};
    }
}

// Random pixels of every size, raw and encoded (packets within rows and
// across them), both row orders, with and without attribute bits, read back.
TEST(TargaDecoder, RoundTripsRandomImages)
{
    // Seeded alike on every run. Of the widths below, 130 is more than the 128 pixels a packet can
    // hold, so one row cannot fit in a single packet.
    std::mt19937 rng(5);
    for (int bits : {8, 15, 16, 24, 32})
        for (int mode = 0; mode < 3; ++mode)
            for (uint16_t w : {1, 2, 3, 5, 130})
                for (uint8_t descriptor : {0x00, 0x20, 0x01, 0x28}) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, mode " << mode << ", width " << w << ", descriptor " << int(descriptor));
                    // The low four bits count the attribute bits: 0x01 and 0x28 declare some,
                    // while 0x20 only sets the row order.
                    const bool alpha = descriptor & 0x0F;
                    const uint16_t h = 3;
                    // Rounded up, so a 15-bit pixel takes 2 bytes like a 16-bit one.
                    const int bpp = (bits + 7) / 8;
                    // Filled in groups of four pixels: 0 to 3 all hold the same bytes, 4 to 7 are
                    // random, and so on by turns.
                    Bytes px(size_t(w) * h * bpp);
                    // Stretches of repeats, so runs occur next to raw packets.
                    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i / bpp / 4 % 2 ? rng() : i % bpp);
                    // Mode 0 is raw. Mode 1 gives the encoder the row width, so packets stop at
                    // row ends; mode 2 gives 0, and they may cross them.
                    const Bytes data = mode == 0 ? px : EncodeTgaRle(px, bpp, mode == 1 ? w : 0);
                    // 8-bit pixels as a grey image, the others as true colour.
                    const uint8_t type = uint8_t((mode ? 8 : 0) + (bits == 8 ? 3 : 2));
                    auto bmp = DecodeBytes<CTargaDecoder>(WriteTga(Layout(type, w, h, uint8_t(bits), data, descriptor)), 32);
                    Bytes expected;
                    for (int y = 0; y < h; ++y) {
                        // Without 0x20 the file starts with the bottom row: at height 3 the top
                        // row, y = 0, is row 2 of the file.
                        const int fileRow = descriptor & 0x20 ? y : h - 1 - y;
                        for (int x = 0; x < w; ++x) Append(expected, Expected(&px[(size_t(fileRow) * w + x) * bpp], bits, alpha));
                    }
                    EXPECT_EQ(VisiblePixels(*bmp), expected);
                    // Declared attribute bits are not enough: 8, 15 and 24-bit pixels have no room
                    // for alpha and must leave the flag off.
                    EXPECT_EQ(bmp->AlphaFlag(), alpha && (bits == 16 || bits == 32));
                }
}

// Literal 32-bit packets of every length, 1 to 128 pixels, end to end: the
// copy of each packet's pixels, whole 16-byte steps and the pixels left over,
// within a row and across the row ends that fall inside packets, in both row
// orders, with the fourth byte kept and made 255.
TEST(TargaDecoder, LiteralPacketsOfEveryLength)
{
    std::mt19937 rng(9);
    Bytes px, data;
    for (int n = 1; n <= 128; ++n) {
        // The top bit stays clear for a literal packet and the rest is the count less one, so 128
        // pixels are 0x7F.
        data.push_back(uint8_t(n - 1));
        // The same random bytes go to both vectors. px lacks the packet headers and so is the
        // picture the decoder must give back.
        for (int i = 0; i < 4 * n; ++i) {
            px.push_back(uint8_t(rng()));
            data.push_back(px.back());
        }
    }
    // 128 x 129 / 2 pixels make exactly 64 rows of 129.
    const uint16_t w = 129, h = 64;
    ASSERT_EQ(px.size(), size_t(w) * h * 4);
    // 0x28 is top row first with 8 attribute bits, so the output has to equal the literal bytes
    // unchanged.
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CTargaDecoder>(WriteTga(Layout(10, w, h, 32, data, 0x28)), 32)), px);
    Bytes bottomFirst;
    // With 0x08 the same data counts from the bottom row up, so the last row of px is shown first.
    for (int y = h - 1; y >= 0; --y) bottomFirst.insert(bottomFirst.end(), px.begin() + y * w * 4, px.begin() + (y + 1) * w * 4);
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CTargaDecoder>(WriteTga(Layout(10, w, h, 32, data, 0x08)), 32)), bottomFirst);
    Bytes opaque = px;
    // 0x20 alone declares no attribute bits, so each fourth byte must come out as 255 and not as
    // the random value in the file.
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CTargaDecoder>(WriteTga(Layout(10, w, h, 32, data, 0x20)), 32)), opaque);
}

// ---------------------------------------------------------------------------
// Colour maps and the grey ramp.

TEST(TargaDecoder, ColourMapFillsItsEntriesOverTheGreyRamp)
{
    // Entries 16 to 31 from the file; index 5 is not covered and reads grey.
    Bytes map;
    // Only blue changes, so the expected pixels tell which entry was used: index 16 is the map's
    // entry 0 and index 31 its entry 15.
    for (int i = 0; i < 16; ++i) Append(map, {uint8_t(i), 0x40, 0x80});
    const auto layout = WithMap(Layout(1, 3, 1, 8, {16, 31, 5}), 16, 16, 24, map);
    auto at32 = DecodeBytes<CTargaDecoder>(WriteTga(layout), 32);
    EXPECT_EQ(VisiblePixels(*at32), (Bytes{0, 0x40, 0x80, 255, 15, 0x40, 0x80, 255, 5, 5, 5, 255}));

    // At depth 0 the map becomes the palette and the pixels stay indices.
    auto at8 = DecodeBytes<CTargaDecoder>(WriteTga(layout), 0);
    ASSERT_EQ(at8->Depth(), 8);
    EXPECT_EQ(VisiblePixels(*at8), (Bytes{16, 31, 5}));
    // Four bytes an entry, so index 16 is found at bytes 64 to 67.
    const uint8_t* pal = at8->Palette();
    EXPECT_EQ(Bytes(pal + 4 * 16, pal + 4 * 17), (Bytes{0, 0x40, 0x80, 255}));
    EXPECT_EQ(Bytes(pal + 4 * 5, pal + 4 * 6), (Bytes{5, 5, 5, 255}));
}

TEST(TargaDecoder, ColourMapEntrySizes)
{
    // The descriptor's attribute bits speak for the map entries as well: the 16-bit entry 0x001F
    // is blue 248 with alpha 0 when they are set and alpha 255 when they are not. Entries of size
    // 0 come out as four zero bytes, alpha included, while the alpha flag stays off.
    const struct {
        const char* name;
        uint8_t entrySize;
        uint8_t descriptor;
        Bytes map;    // entries 0 and 1
        Bytes pixels; // pixels 0, 1 at depth 32
        bool alpha;
    } cases[] = {
        {"15-bit entries", 15, 0, {0xFF, 0x7F, 0x1F, 0x80}, {248, 248, 248, 255, 248, 0, 0, 255}, false},
        {"16-bit entries with an attribute bit: alpha 255 or 0", 16, 1, {0xFF, 0xFF, 0x1F, 0x00},
         {248, 248, 248, 255, 248, 0, 0, 0}, true},
        {"16-bit entries without: opaque", 16, 0, {0xFF, 0xFF, 0x1F, 0x00}, {248, 248, 248, 255, 248, 0, 0, 255}, false},
        {"32-bit entries with attribute bits", 32, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, true},
        {"32-bit entries without: opaque", 32, 0, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 255, 5, 6, 7, 255}, false},
        {"24-bit entries with attribute bits have no alpha", 24, 8, {1, 2, 3, 5, 6, 7}, {1, 2, 3, 255, 5, 6, 7, 255}, false},
        {"size 0 takes no bytes and reads zero", 0, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0}, false},
        // 8-bit entries look up the table as filled so far: entry 1 takes
        // entry 0, which the first entry just set to grey 9.
        {"8-bit entries look up the table", 8, 0, {9, 0}, {9, 9, 9, 255, 9, 9, 9, 255}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two pixels are the indices 0 and 1, so the picture shows the two map entries in
        // order.
        auto bmp = DecodeBytes<CTargaDecoder>(WriteTga(WithMap(Layout(1, 2, 1, 8, {0, 1}, c.descriptor), 0, 2, c.entrySize, c.map)), 32);
        EXPECT_EQ(VisiblePixels(*bmp), c.pixels);
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
    }
}

TEST(TargaDecoder, ColourMapEntriesPastTheTableAreConsumedAndIgnored)
{
    // Entries 250 to 259: 250 to 255 are kept, the rest skipped, and the
    // image data after them is found.
    Bytes map;
    // Ten entries of three bytes. If the four past index 255 were not read over, their 12 bytes
    // would be taken for the start of the image data.
    for (int i = 0; i < 10; ++i) Append(map, {uint8_t(i), uint8_t(i), 0xEE});
    auto bmp = DecodeBytes<CTargaDecoder>(WriteTga(WithMap(Layout(1, 2, 1, 8, {255, 250}), 250, 10, 24, map)), 32);
    // Index 255 is the sixth entry of the map, value 5, and index 250 is the first, value 0.
    EXPECT_EQ(VisiblePixels(*bmp), (Bytes{5, 5, 0xEE, 255, 0, 0, 0xEE, 255}));
}

TEST(TargaDecoder, GreyImagesUseTheRampInPlaceOfAColourMap)
{
    // The map covers index 7 with 0xAB in each byte, so using it by mistake would show 0xAB and
    // not 7.
    const auto layout = WithMap(Layout(3, 1, 1, 8, {7}), 0, 8, 24, Bytes(24, 0xAB));
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CTargaDecoder>(WriteTga(layout), 32)), (Bytes{7, 7, 7, 255}));
    // At depth 8 the palette shows the same grey.
    auto at8 = DecodeBytes<CTargaDecoder>(WriteTga(layout), 0);
    EXPECT_EQ(Bytes(at8->Palette() + 4 * 7, at8->Palette() + 4 * 8), (Bytes{7, 7, 7, 255}));
}

TEST(TargaDecoder, SkipsTheImageId)
{
    TgaLayout s = Layout(2, 1, 1, 24, {1, 2, 3});
    // 200 does not fit a signed byte, so a length read as one would come out negative and the
    // pixel would be looked for in the wrong place.
    s.id = Bytes(200, 0x55);
    EXPECT_EQ(VisiblePixels(*DecodeBytes<CTargaDecoder>(WriteTga(s), 32)), (Bytes{1, 2, 3, 255}));
}

// ---------------------------------------------------------------------------
// Alpha only where the file declares it: the descriptor's attribute bits,
// unless a TGA 2.0 extension area says what they hold.

TgaLayout WithExtension(TgaLayout s, int32_t attributesType)
{
    // The cases below rely on WriteTga ending such a file with an extension area of 495 bytes and
    // a footer of 26.
    s.attributesType = attributesType;
    return s;
}

// The file with its extension offset (the footer's first field) replaced.
Bytes WithExtensionOffset(Bytes file, uint32_t offset)
{
    // The file must already end in a 26-byte footer. Its first four bytes are the extension
    // offset, low byte first.
    const size_t at = file.size() - 26;
    for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(offset >> (8 * k));
    return file;
}

struct AlphaCase {
    const char* name;
    Bytes file;
    int32_t depth;
    bool alpha;
    Bytes pixels;
};

std::vector<AlphaCase> AlphaCases()
{
    // The fourth bytes are 4 and 0, so alpha that is kept differs from opaque in both pixels, and
    // a fully transparent one is among them.
    const Bytes px32 = {1, 2, 3, 4, 5, 6, 7, 0};
    const Bytes kept32 = px32, opaque32 = {1, 2, 3, 255, 5, 6, 7, 255};
    // The two differ only in the descriptor: raw32 declares 8 attribute bits, bare32 none.
    const TgaLayout raw32 = Layout(2, 2, 1, 32, px32, 8), bare32 = Layout(2, 2, 1, 32, px32, 0);
    // 0xFFFF and 0x7FFF.
    const Bytes px16 = {0xFF, 0xFF, 0xFF, 0x7F};
    const TgaLayout raw16 = Layout(2, 2, 1, 16, px16, 1);
    const Bytes opaque16 = {248, 248, 248, 255, 248, 248, 248, 255};
    const Bytes area0 = WriteTga(WithExtension(raw32, 0));
    // Counted from the end: the footer takes 26 bytes and the extension area lies right before it.
    const size_t area0At = area0.size() - 26 - 495;
    Bytes wrongSize = area0;
    // The area starts with its own size, low byte first. 495 is 0x01EF, so writing 0xEE makes it
    // claim 494.
    wrongSize[area0At] = 0xEE;  // an extension area of another size
    // A known attributes type wins over the descriptor: 0, 1 and 2 give opaque pixels, 3 and 4
    // keep alpha even without attribute bits. With other types the bits decide. Of the bad
    // offsets, size - 26 - 494 is one byte too late, so the area would end inside the footer, and
    // 17 is the last byte of the 18-byte header.
    return {
        {"32-bit, attribute bits: alpha kept", WriteTga(raw32), 32, true, kept32},
        {"32-bit, no attribute bits (XING_T32): opaque", WriteTga(bare32), 32, false, opaque32},
        {"32-bit, attributes type 0: opaque", area0, 32, false, opaque32},
        {"32-bit, attributes type 1: opaque", WriteTga(WithExtension(raw32, 1)), 32, false, opaque32},
        {"32-bit, attributes type 2 (UTC32): opaque", WriteTga(WithExtension(raw32, 2)), 32, false, opaque32},
        {"32-bit, attributes type 3: alpha kept", WriteTga(WithExtension(raw32, 3)), 32, true, kept32},
        {"32-bit, attributes type 4: alpha kept", WriteTga(WithExtension(raw32, 4)), 32, true, kept32},
        {"32-bit, attributes type 3 without attribute bits: alpha kept", WriteTga(WithExtension(bare32, 3)), 32, true, kept32},
        {"32-bit, an unknown attributes type leaves the bits to decide", WriteTga(WithExtension(raw32, 9)), 32, true, kept32},
        {"32-bit, an unknown attributes type, no bits", WriteTga(WithExtension(bare32, 9)), 32, false, opaque32},
        {"32-bit run and raw packets, no attribute bits", WriteTga(Layout(10, 3, 1, 32, {0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 0})),
         32, false, {1, 2, 3, 255, 1, 2, 3, 255, 5, 6, 7, 255}},
        {"16-bit, attribute bit: alpha 255 or 0", WriteTga(raw16), 32, true, {248, 248, 248, 255, 248, 248, 248, 0}},
        {"16-bit, no attribute bits (FLAG_T16): opaque", WriteTga(Layout(2, 2, 1, 16, px16, 0)), 32, false, opaque16},
        {"16-bit, attributes type 2 (UTC16): opaque", WriteTga(WithExtension(raw16, 2)), 32, false, opaque16},
        {"16-bit run and raw packets, no attribute bits", WriteTga(Layout(10, 3, 1, 16, {0x81, 0xFF, 0x7F, 0x00, 0x00, 0x80})),
         32, false, {248, 248, 248, 255, 248, 248, 248, 255, 0, 0, 0, 255}},
        {"16-bit grey, attribute bits: grey and alpha", WriteTga(Layout(3, 2, 1, 16, {0x40, 0x80, 0xC0, 0}, 8)), 32, true,
         {0x40, 0x40, 0x40, 0x80, 0xC0, 0xC0, 0xC0, 0}},
        {"16-bit grey, no attribute bits: opaque grey", WriteTga(Layout(3, 2, 1, 16, {0x40, 0x80, 0xC0, 0}, 0)), 32, false,
         {0x40, 0x40, 0x40, 255, 0xC0, 0xC0, 0xC0, 255}},
        {"16-bit grey run and raw packets", WriteTga(Layout(11, 3, 1, 16, {0x81, 9, 0x7F, 0x00, 200, 0}, 8)), 32, true,
         {9, 9, 9, 0x7F, 9, 9, 9, 0x7F, 200, 200, 200, 0}},
        {"16-bit grey, top row first", WriteTga(Layout(3, 1, 2, 16, {1, 2, 3, 4}, 0x28)), 32, true, {1, 1, 1, 2, 3, 3, 3, 4}},
        {"8-bit grey with attribute bits has no alpha", WriteTga(Layout(3, 1, 1, 8, {7}, 8)), 32, false, {7, 7, 7, 255}},
        {"24-bit with attribute bits has no alpha", WriteTga(Layout(2, 1, 1, 24, {1, 2, 3}, 8)), 32, false, {1, 2, 3, 255}},
        {"32-bit entries at depth 8: no alpha flag", WriteTga(WithMap(Layout(1, 1, 1, 8, {0}, 8), 0, 1, 32, {1, 2, 3, 4})), 0,
         false, {0}},
        // An extension area the file cannot hold is no extension area: the
        // attribute bits decide.
        {"extension offset past the end", WithExtensionOffset(area0, 0xFFFFFFF0u), 32, true, kept32},
        {"extension offset in the footer", WithExtensionOffset(area0, uint32_t(area0.size() - 20)), 32, true, kept32},
        {"extension area overlapping the footer", WithExtensionOffset(area0, uint32_t(area0.size() - 26 - 494)), 32, true, kept32},
        {"extension offset 0", WithExtensionOffset(area0, 0), 32, true, kept32},
        {"extension offset inside the header", WithExtensionOffset(area0, 17), 32, true, kept32},
        {"extension area of another size", wrongSize, 32, true, kept32},
    };
}

TEST(TargaDecoder, AlphaOnlyWhereTheFileDeclaresIt)
{
    for (const auto& c : AlphaCases()) {
        SCOPED_TRACE(c.name);
        // Flag and pixels are checked apart, because they can differ: the 8-bit bitmap with 32-bit
        // map entries has no alpha flag although its entries carry a fourth byte.
        auto bmp = DecodeBytes<CTargaDecoder>(c.file, c.depth);
        EXPECT_EQ(bmp->AlphaFlag(), c.alpha);
        EXPECT_EQ(VisiblePixels(*bmp), c.pixels);
    }
}

// ---------------------------------------------------------------------------
// Failures.

struct FailCase {
    const char* name;
    Bytes file;
    // The cases expect 2 for what the decoder itself finds wrong and 9 for a bitmap that would be
    // too large.
    int32_t code;
    const char* text;
};

std::vector<FailCase> FailCases()
{
    const char* eod = "Decoder error: Unexpected end of data.\n";
    // 2 x 2 pixels of three bytes are 12 bytes of image data, so dropping the last one leaves the
    // final row a byte short.
    const Bytes good = WriteTga(Layout(2, 2, 2, 24, Bytes(12, 1)));
    TgaLayout longId = Layout(2, 1, 1, 24, {1, 2, 3});
    longId.id = Bytes(10, 0);
    Bytes idCut = WriteTga(longId);
    // Keeps the 18-byte header and 5 of the 10 ID bytes that the header announces.
    idCut.resize(18 + 5);
    // The case that is too large needs 2048 x 1024 x 4 = 8,388,608 bytes and has no image data at
    // all: code 9 shows that the size is refused before the data is read. In the last case 0x82
    // gives three of the four pixels and then the data stops.
    return {
        {"image type 0", WriteTga(Layout(0, 2, 2, 24, Bytes(12))), 2, "Decoder error: Unknown TGA image type.\n"},
        {"image type 4", WriteTga(Layout(4, 2, 2, 24, Bytes(12))), 2, "Decoder error: Unknown TGA image type.\n"},
        {"pixel depth 7", WriteTga(Layout(2, 2, 2, 7, Bytes(12))), 2, "Decoder error: Unsupported TGA pixel depth.\n"},
        {"pixel depth 0", WriteTga(Layout(2, 2, 2, 0, Bytes(12))), 2, "Decoder error: Unsupported TGA pixel depth.\n"},
        {"colour map entry size 12", WriteTga(WithMap(Layout(1, 1, 1, 8, {0}), 0, 1, 12, {0, 0})), 2,
         "Decoder error: Unsupported TGA colour map entry size.\n"},
        {"too large", WriteTga(Layout(2, 2048, 1024, 24, {})), 9, "Bitmap size too large.\n"},
        {"header cut short", Bytes(good.begin(), good.begin() + 17), 2, eod},
        {"image ID past the data", idCut, 2, eod},
        {"colour map past the data", WriteTga(WithMap(Layout(1, 1, 1, 8, {}), 0, 4, 24, Bytes(5))), 2, eod},
        {"raw row cut short", Bytes(good.begin(), good.end() - 1), 2, eod},
        {"run packet without its pixel", WriteTga(Layout(10, 2, 1, 24, {0x81, 1, 2})), 2, eod},
        {"raw packet cut short", WriteTga(Layout(10, 2, 1, 24, {0x01, 1, 2, 3, 4, 5})), 2, eod},
        {"packets end before the image", WriteTga(Layout(10, 2, 2, 24, {0x82, 1, 2, 3})), 2, eod},
    };
}

TEST(TargaDecoder, ReportsEachFailure)
{
    for (const auto& c : FailCases()) {
        SCOPED_TRACE(c.name);
        for (int32_t depth : {0, 32}) {
            // Decoder and bitmap are new for each run, so a failure cannot come from what an
            // earlier case left behind.
            CTargaDecoder decoder;
            CTestBitmap bitmap;
            const auto e = DecodeInto(decoder, c.file, bitmap, depth);
            // Fatal, because code and text say nothing if no error was thrown.
            ASSERT_TRUE(e.thrown);
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.text, c.text);
        }
    }
}

TEST(TargaDecoder, UnknownTypeFailsAfterTheBitmapIsCreated)
{
    CTargaDecoder decoder;
    CTestBitmap bitmap;
    // Type 0 is the one thing wrong here; size, depth and attribute bits are valid. Were the type
    // checked before the bitmap is made, the width, height and alpha flag below would not be
    // there.
    EXPECT_EQ(DecodeInto(decoder, WriteTga(Layout(0, 7, 5, 32, {}, 8)), bitmap, 32).code, 2);
    EXPECT_EQ(bitmap.Width(), 7);
    EXPECT_EQ(bitmap.Height(), 5);
    EXPECT_TRUE(bitmap.AlphaFlag());
}

TEST(TargaDecoder, OneDecoderServesAgainAfterAFailure)
{
    CTargaDecoder decoder;
    CTestBitmap bitmap;
    Bytes map;
    // Entry 3 is blue 103, while index 200 lies outside the map and must show the grey ramp.
    for (int i = 0; i < 4; ++i) Append(map, {uint8_t(100 + i), 0, 0});
    const Bytes mapped = WriteTga(WithMap(Layout(1, 2, 1, 8, {3, 200}), 0, 4, 24, map));
    // A run of four whose pixel is missing, so decoding stops after the bitmap has been made.
    const Bytes bad = WriteTga(Layout(10, 4, 1, 24, {0x83}));
    // Uses index 3 again, now without a map: a table left over from the mapped file would show 103
    // where 3 is expected.
    const Bytes plain = WriteTga(Layout(1, 1, 1, 8, {3}));
    // The second round decodes the mapped file after the plain one, so the table must be built
    // anew in that direction as well.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(DecodeInto(decoder, mapped, bitmap, 32).thrown);
        EXPECT_EQ(VisiblePixels(bitmap), (Bytes{103, 0, 0, 255, 200, 200, 200, 255}));
        EXPECT_EQ(DecodeInto(decoder, bad, bitmap, 32).code, 2);
        // No colour map of the earlier file may show through.
        EXPECT_FALSE(DecodeInto(decoder, plain, bitmap, 32).thrown);
        EXPECT_EQ(VisiblePixels(bitmap), (Bytes{3, 3, 3, 255}));
    }
}

TEST(TargaDecoder, TracesTheStartOfDecoding)
{
    CTempDir dir;
    const std::string log = dir.Path() + "/trace.log";
    // Level and file name are global and have to be set before the decoder runs, or the first line
    // would be lost.
    SetTraceLevel(2);
    SetTraceFileName(log.c_str());
    {
        // The inner block ends decoder and bitmap while tracing is still on, so the log is
        // complete before it is read.
        CTargaDecoder decoder;
        CTestBitmap bitmap;
        // The outcome is dropped on purpose: type 0 is there to make the decoder log an error
        // behind its opening line.
        DecodeInto(decoder, WriteTga(Layout(0, 1, 1, 24, {})), bitmap, 32);
    }
    // Tracing goes off and the file name is cleared before the checks, so that later tests write
    // no trace and the log can be read.
    SetTraceLevel(0);
    ClearTraceFileName();
    EXPECT_EQ(ReadTraceLog(log), "Decoding TGA.\nDecoder error: Unknown TGA image type.\n");
}

// ---------------------------------------------------------------------------
// Every prefix of every sample gives a bitmap or a known error. Samples are
// up to about 240 KB: every prefix of the first and the last 2 KB is tried,
// and one in 97 between. A prefix that holds all the image data but not the
// whole extension area and footer behind it decodes as a file without them.

TEST(TargaDecoder, EveryPrefixOfTheSamplesFailsCleanly)
{
    const auto samples = TgaSamples();
    // With no samples the loop would pass without trying a single prefix.
    ASSERT_FALSE(samples.empty());
    CTargaDecoder decoder;  // one object throughout: nothing may carry over
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        const size_t size = s.bytes.size();
        CTestBitmap full;
        ASSERT_FALSE(DecodeInto(decoder, s.bytes, full, 32).thrown);
        // The signature starts 18 bytes before the end: 16 letters, then a full stop and a zero
        // byte. The size test comes first and keeps the subtraction from going below the start of
        // the file.
        const bool footer = size > 26 && std::memcmp(s.bytes.data() + size - 18, "TRUEVISION-XFILE", 16) == 0;
        // Takes it that a sample with a footer has a 495-byte extension area right before it and
        // nothing else behind the pixels. A sample with other data there would need another count.
        const size_t dataEnd = footer ? size - 26 - 495 : size;
        for (size_t n = 0; n < size; ++n) {
            // Written as a sum because size - 2048 would wrap around for a small file. Samples of
            // up to 4096 bytes are tried at every length.
            if (n > 2048 && n + 2048 < size && n % 97 != 0) continue;
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(n));
            for (int32_t depth : {0, 32}) {
                const auto e = CatchError([&] { DecodeBytes(cut, depth, decoder); });
                // From here on just the extension area or footer is cut, and the pixels are all
                // there, so the decode has to succeed.
                if (n >= dataEnd) {
                    ASSERT_FALSE(e.thrown) << "cut at " << n << ": " << e.text;
                    continue;
                }
                ASSERT_TRUE(e.thrown) << "cut at " << n;
                ASSERT_EQ(e.code, 2) << "cut at " << n << ": " << e.text;
                // One text for every shorter cut, down to the empty file: wherever the data stops,
                // the decoder must report it and not return a partly filled bitmap.
                ASSERT_EQ(e.text, "Decoder error: Unexpected end of data.\n") << "cut at " << n;
            }
        }
    }
}

}  // namespace
