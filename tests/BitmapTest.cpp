// Size rules, row table, palettes and the packed DIB block.

#include <gtest/gtest.h>

#include <climits>

#include "TestUtil.h"
#include "bitmap/GdiDibBitmap.h"
#include "bitmap/MemDibBitmap.h"

namespace {

// The object is usable without a call to Create, since its constructor already gives it storage.
// The 1356 bytes are 36 + 40 of header + 256 x 4 of palette + 16 x 16 of pixels; the packed block
// is the same sum without the 36, so 1320.
TEST(Bitmap, NewBitmapIs16x16Grey)
{
    CMemDibBitmap b;
    EXPECT_EQ(b.Width(), 16);
    EXPECT_EQ(b.Height(), 16);
    EXPECT_EQ(b.Depth(), 8);
    EXPECT_EQ(b.RowStride(), 16);
    EXPECT_EQ(b.MemoryUsed(), 1356);
    const uint8_t* h = b.HeaderBlock();
    EXPECT_EQ(GetLe32(h), 40u);
    EXPECT_EQ(GetLe16(h + 12), 1);
    EXPECT_EQ(GetLe16(h + 14), 8);
    EXPECT_EQ(GetLe32(h + 16), 0u);
    EXPECT_EQ(b.ExportPackedDib().size(), 1320u);
}

TEST(Bitmap, StrideAndBlockLayout)
{
    struct Case { int32_t w, h; uint16_t depth; int32_t stride, headerSize; };
    // Rows are padded to a multiple of 4 bytes, and the palette adds one 4-byte entry per colour
    // to the 40-byte header. For {33, 2, 1}, 33 bits need 5 bytes, padded to 8, and the header
    // part is 40 + 2 x 4 = 48. From 16 bits up there is no palette, so the header part stays at
    // 40.
    const Case cases[] = {
        {5, 3, 32, 20, 40}, {5, 3, 8, 8, 1064}, {1, 1, 24, 4, 40}, {33, 2, 1, 8, 48},
        {3, 2, 32, 12, 40}, {3, 2, 8, 4, 1064}, {7, 1, 4, 4, 104}, {9, 1, 16, 20, 40},
    };
    for (const auto& c : cases) {
        CMemDibBitmap b;
        b.Create(c.w, c.h, c.depth, false);
        EXPECT_EQ(b.RowStride(), c.stride);
        EXPECT_EQ(b.Pixels(), b.HeaderBlock() + c.headerSize);
        EXPECT_EQ(b.Palette() != nullptr, c.depth < 16);
        EXPECT_EQ(b.MemoryUsed(), 36 + c.headerSize + c.stride * c.h);
        EXPECT_EQ(b.ExportPackedDib().size(), size_t(c.headerSize + c.stride * c.h));
        // Row 0 is the top row, the last row in memory.
        EXPECT_EQ(b.RowTable()[c.h - 1], b.Pixels());
        EXPECT_EQ(b.RowTable()[0], b.Pixels() + (c.h - 1) * c.stride);
        const uint8_t* h = b.HeaderBlock();
        EXPECT_EQ(int32_t(GetLe32(h + 4)), c.w);
        EXPECT_EQ(int32_t(GetLe32(h + 8)), c.h);
        EXPECT_EQ(GetLe16(h + 14), c.depth);
    }
}

TEST(Bitmap, DefaultPalettes)
{
    CMemDibBitmap b;
    b.Create(2, 2, 8, false);
    const uint8_t* e = b.Palette() + 4 * 200;
    EXPECT_EQ(std::vector<uint8_t>(e, e + 4), (std::vector<uint8_t>{200, 200, 200, 255}));
    // One object is re-created at each depth, so a palette left over from the depth before would
    // show. The greys step by 256 / entries: by 128 at 1 bit, which makes the second colour
    // mid-grey and not white, and by 16 at 4 bits, so entry 15 is 240.
    b.Create(2, 2, 1, false);
    EXPECT_EQ(std::vector<uint8_t>(b.Palette(), b.Palette() + 8), (std::vector<uint8_t>{0, 0, 0, 255, 128, 128, 128, 255}));
    b.Create(2, 2, 4, false);
    EXPECT_EQ(b.Palette()[4 * 15], 240);
    b.Create(2, 2, 32, true);
    EXPECT_EQ(b.Palette(), nullptr);
    EXPECT_TRUE(b.AlphaFlag());
}

TEST(Bitmap, SizeLimit)
{
    struct Case { int32_t w, h; uint16_t depth; bool accepted; };
    // The limit covers header, palette and pixels together. 2048 x 1024 at 32 bits is 8388608
    // bytes of pixels, and the 40 bytes of header push it over; 4096 x 2048 at 8 bits has the same
    // pixel size and fails by its 1064 bytes of header and palette.
    const Case cases[] = {
        {2048, 1023, 32, true}, {2048, 1024, 32, false}, {4096, 2047, 8, true}, {4096, 2048, 8, false},
        // 40 + 4 x 2097142 = 8388608 exactly.
        {2097142, 1, 32, true}, {2097143, 1, 32, false},
        {-1, 10, 32, false}, {10, -1, 8, false}, {INT32_MAX, INT32_MAX, 32, false}, {INT32_MIN, 2, 32, false},
        {0, 0, 32, true}, {100, 0, 8, true},
        // A row beyond the limit is refused even with no rows at all; a row
        // of exactly the limit is not.
        {INT32_MAX, 0, 8, false}, {INT32_MAX, 0, 24, false}, {2097153, 0, 32, false}, {2097152, 0, 32, true},
        {8388609, 0, 8, false}, {INT32_MAX, 0, 1, false},
    };
    for (const auto& c : cases) {
        CMemDibBitmap b;
        auto e = CatchError([&] { b.Create(c.w, c.h, c.depth, false); });
        EXPECT_EQ(!e.thrown, c.accepted) << c.w << "x" << c.h << "x" << c.depth;
        if (e.thrown) {
            EXPECT_EQ(e.code, DERR_TOO_LARGE);
            EXPECT_EQ(e.text, "Bitmap size too large.\n");
            // A refused Create does not keep the 16 x 16 bitmap the object began with: both
            // pointers must be null until a later Create succeeds.
            EXPECT_EQ(b.HeaderBlock(), nullptr);
            EXPECT_EQ(b.RowTable(), nullptr);
            b.Create(1, 1, 32, false);  // usable again
        } else {
            EXPECT_EQ(b.Width(), c.w);
            EXPECT_EQ(b.Height(), c.h);
        }
    }
}

// Restores the default limit however a test ends: the setting is
// process-wide.
struct CRaisedLimit {
    explicit CRaisedLimit(int64_t bytes) { EXPECT_TRUE(SetBitmapSizeLimit(bytes)); }
    // Relies on the default itself being a value the setter accepts, the lowest one it takes.
    ~CRaisedLimit() { SetBitmapSizeLimit(kBitmapSizeLimit); }
};

TEST(Bitmap, RaisedSizeLimit)
{
    ASSERT_EQ(BitmapSizeLimit(), kBitmapSizeLimit);
    // Only raising, and at most to 1 GiB; a refused value changes nothing.
    for (int64_t bad : {int64_t(0), kBitmapSizeLimit - 1, kBitmapSizeLimitMax + 1, int64_t(-1)}) {
        EXPECT_FALSE(SetBitmapSizeLimit(bad)) << bad;
        EXPECT_EQ(BitmapSizeLimit(), kBitmapSizeLimit);
    }

    // Refused under the default, with the size that was asked for.
    try {
        CMemDibBitmap b;
        b.Create(2048, 1024, 32, false);
        ADD_FAILURE() << "2048 x 1024 accepted under the default limit";
    } catch (const CBitmapSizeException& e) {
        EXPECT_EQ(e.GetCode(), DERR_TOO_LARGE);
        EXPECT_STREQ(e.GetText(), "Bitmap size too large.\n");
        EXPECT_EQ(e.Width(), 2048);
        EXPECT_EQ(e.Height(), 1024);
        EXPECT_EQ(e.Depth(), 32);
        // 40 + 2048 x 4 x 1024, which is 40 bytes over the limit.
        EXPECT_EQ(e.PackedSize(), 8388648);
        EXPECT_EQ(e.Limit(), kBitmapSizeLimit);
    }

    {
        CRaisedLimit raised(16 << 20);
        // Both storage forms run the same steps, since the one process-wide limit has to govern
        // them alike.
        for (int form = 0; form < 2; ++form) {
            std::unique_ptr<CBitmapBase> b(form ? static_cast<CBitmapBase*>(new CGdiDibBitmap) : new CMemDibBitmap);
            b->Create(2048, 2047, 32, false);  // 16,769,064 bytes
            EXPECT_EQ(b->Height(), 2047);
            // Writes the first byte of the top row and the last byte of the bottom row (8191 = 4 x
            // 2048 - 1), so the larger storage must really be there.
            b->RowTable()[0][0] = b->RowTable()[2046][8191] = 1;
            const auto e = CatchError([&] { b->Create(2048, 2048, 32, false); });  // 16,777,256
            EXPECT_EQ(e.code, DERR_TOO_LARGE) << form;
        }
        // A size beyond 64 bits is reported saturated, not wrapped.
        try {
            CMemDibBitmap b;
            // About 1.8e19 bytes, roughly twice what an int64_t can hold.
            b.Create(INT32_MAX, INT32_MAX, 32, false);
        } catch (const CBitmapSizeException& e) {
            EXPECT_EQ(e.PackedSize(), INT64_MAX);
            EXPECT_EQ(e.Limit(), 16 << 20);
        }
    }
    // The upper bound is inclusive. No CRaisedLimit is at work here, so the next line puts the
    // default back by hand.
    EXPECT_TRUE(SetBitmapSizeLimit(kBitmapSizeLimitMax));
    SetBitmapSizeLimit(kBitmapSizeLimit);
}

TEST(Bitmap, RefusesDepthsNoFormHas)
{
    for (uint16_t depth : {0, 2, 9, 15, 33, 64}) {
        CMemDibBitmap b;
        EXPECT_EQ(CatchError([&] { b.Create(4, 4, depth, false); }).code, DERR_UNSUPPORTED) << depth;
    }
}

// Builds a packed DIB whose stated colour count and real number of palette entries are set apart
// from each other, so a test can make the two disagree. Only the low 16 bits of clrUsed are
// stored. Bytes after the header follow a pattern, so data copied from a wrong offset does not
// compare equal.
std::vector<uint8_t> Dib(int32_t w, int32_t h, uint16_t depth, uint32_t clrUsed, size_t paletteEntries, size_t pixelBytes)
{
    std::vector<uint8_t> block(40 + 4 * paletteEntries + pixelBytes);
    WriteBitmapInfoHeader(block.data(), w, h, depth);
    block[32] = uint8_t(clrUsed);
    block[33] = uint8_t(clrUsed >> 8);
    for (size_t i = 40; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    return block;
}

TEST(Bitmap, CreateFromDibKeepsPaletteAndPixels)
{
    // 8-bit, 16 palette entries, 3 x 2 pixels (stride 4).
    const auto block = Dib(3, 2, 8, 16, 16, 8);
    CMemDibBitmap b;
    b.CreateFromDib(block.data(), block.size());
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(std::vector<uint8_t>(b.Palette(), b.Palette() + 64), std::vector<uint8_t>(block.begin() + 40, block.begin() + 104));
    EXPECT_EQ(b.Palette()[4 * 16], 16) << "entries the block lacks keep the default grey";
    EXPECT_EQ(std::vector<uint8_t>(b.Pixels(), b.Pixels() + 8), std::vector<uint8_t>(block.begin() + 104, block.end()));

    // With no palette and no spare bytes, import followed by export must give back the block byte
    // for byte, even on an object that just held an 8-bit image.
    const auto full = Dib(2, 2, 32, 0, 0, 16);
    b.CreateFromDib(full.data(), full.size());
    EXPECT_EQ(b.ExportPackedDib(), full);
}

TEST(Bitmap, CreateFromDibNeverReadsPastTheBlock)
{
    // A colour count of 0 stands for the full 256 entries at 8 bits, so this block is complete at
    // 40 + 1024 + 8 bytes. The cuts leave nothing, a header one byte short, and pixels one byte
    // short.
    const auto block = Dib(3, 2, 8, 0, 256, 8);
    for (size_t cut : {size_t(0), size_t(39), block.size() - 1}) {
        // An exact-size copy, so that ASan would see an over-read.
        std::vector<uint8_t> shorter(block.begin(), block.begin() + std::ptrdiff_t(cut));
        CMemDibBitmap b;
        EXPECT_EQ(CatchError([&] { b.CreateFromDib(shorter.data(), shorter.size()); }).code, DERR_BAD_FORMAT) << cut;
    }
    // 17 colours cannot belong to a 4-bit image, which has at most 16, so the count is refused
    // although the block does hold that many entries.
    const auto tooMany = Dib(1, 1, 4, 17, 17, 4);
    CMemDibBitmap b;
    EXPECT_EQ(CatchError([&] { b.CreateFromDib(tooMany.data(), tooMany.size()); }).code, DERR_BAD_FORMAT);
    // The header claims 64 MiB of pixels and the block has none. The size limit has to be checked
    // before the block's length, or the code would be DERR_BAD_FORMAT.
    const auto huge = Dib(4096, 4096, 32, 0, 0, 0);
    EXPECT_EQ(CatchError([&] { b.CreateFromDib(huge.data(), huge.size()); }).code, DERR_TOO_LARGE);
}

}  // namespace
