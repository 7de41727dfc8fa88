// The DIB-section bitmap: header and palette on the heap, pixels in a
// section that TakeHandle hands out with its ownership.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <memory>

#include "TestUtil.h"
#include "bitmap/DibSection.h"
#include "bitmap/GdiDibBitmap.h"
#include "bitmap/MemDibBitmap.h"

namespace {

// What the platform says the section is, read without the bitmap object.
struct SectionView {
    int32_t width = 0, height = 0, depth = 0;
    // Points into the section itself, so it is valid for as long as the section exists.
    uint8_t* pixels = nullptr;
};

bool ViewSection(DibSectionHandle h, SectionView* v)
{
#if defined(_WIN32)
    DIBSECTION ds;
    // GetObject fills a whole DIBSECTION for a DIB section only; for an ordinary bitmap it returns
    // the smaller size of a BITMAP, which counts as a failure here.
    if (!h || ::GetObjectA(static_cast<HBITMAP>(h), sizeof ds, &ds) != int(sizeof ds)) return false;
    v->width = ds.dsBm.bmWidth;
    v->height = ds.dsBm.bmHeight;
    v->depth = ds.dsBm.bmBitsPixel;
    v->pixels = static_cast<uint8_t*>(ds.dsBm.bmBits);
#else
    DibSectionInfo info;
    if (!DescribeDibSection(h, &info)) return false;
    v->width = info.width;
    v->height = info.height;
    v->depth = info.depth;
    v->pixels = info.pixels;
#endif
    return true;
}

// Writes every byte of every row, padding included, through the row table;
// a section smaller than the rows need shows up under ASan.
void FillRows(CBitmapBase& b, uint8_t seed)
{
    // The values depend on seed, row and column alone and wrap at 8 bits, so two bitmaps of equal
    // shape filled with one seed hold the same bytes wherever their pixels lie.
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t i = 0; i < b.RowStride(); ++i) b.RowTable()[y][i] = uint8_t(seed + 7 * y + i);
}

// A packed DIB in a heap block of exactly its size.
std::vector<uint8_t> PackedDib(int32_t w, int32_t h, uint16_t depth, uint32_t clrUsed, uint32_t entries)
{
    const size_t stride = size_t(CBitmapBase::StrideFor(w, depth));
    // Header, colour table and rows, in that order. For 3 by 2 at 8 bits with 256 entries that is
    // 40 + 1024 + 2 * 4 = 1072 bytes. The entries present are given apart from clrUsed, so that a
    // block can declare something other than what it holds.
    std::vector<uint8_t> block(40 + 4 * size_t(entries) + stride * size_t(h));
    WriteBitmapInfoHeader(block.data(), w, h, depth);
    // biClrUsed lies at offset 32, lowest byte first. Two bytes are enough for the largest value
    // used here, 300.
    block[32] = uint8_t(clrUsed);
    block[33] = uint8_t(clrUsed >> 8);
    for (size_t i = 40; i < block.size(); ++i) block[i] = uint8_t(i * 13 + 5);
    return block;
}

TEST(GdiDibBitmap, NewBitmapIs16x16InASection)
{
    CGdiDibBitmap b;
    ASSERT_NE(b.Handle(), nullptr);
    EXPECT_EQ(b.Width(), 16);
    EXPECT_EQ(b.Height(), 16);
    EXPECT_EQ(b.Depth(), 8);
    EXPECT_EQ(b.MemoryUsed(), 1356);
    const uint8_t* h = b.HeaderBlock();
    EXPECT_EQ(GetLe32(h), 40u);
    EXPECT_EQ(GetLe16(h + 12), 1);
    EXPECT_EQ(GetLe16(h + 14), 8);
    EXPECT_EQ(b.Palette(), h + 40);
    // Entry 200 stands for the whole grey ramp a new bitmap starts with: each entry holds its own
    // index three times and then 255.
    const uint8_t* e = b.Palette() + 4 * 200;
    EXPECT_EQ(std::vector<uint8_t>(e, e + 4), (std::vector<uint8_t>{200, 200, 200, 255}));
    SectionView v;
    ASSERT_TRUE(ViewSection(b.Handle(), &v));
    EXPECT_EQ(v.width, 16);
    EXPECT_EQ(v.height, 16);
    EXPECT_EQ(v.depth, 8);
    EXPECT_EQ(v.pixels, b.Pixels());
    // The rows are stored bottom-up, so the last row of the picture lies at the start of the
    // pixels.
    EXPECT_EQ(b.RowTable()[15], b.Pixels());
    // The exported block is 40 bytes of header, 1024 of palette and 256 of pixels, put together
    // again from the two places that hold them.
    EXPECT_EQ(b.ExportPackedDib().size(), 1320u);
}

TEST(GdiDibBitmap, CreatePutsThePixelsInASectionOfTheirOwn)
{
    struct Case { int32_t w, h; uint16_t depth; };
    // The small sizes make row padding matter: 33 pixels at 1 bit take 8 bytes, 7 at 4 bits take
    // 4, and 3 at 24 bits take 12 for 9 bytes of colour.
    const Case cases[] = {{5, 3, 32}, {2, 2, 32}, {1, 1, 32}, {5, 3, 8}, {33, 2, 1}, {7, 3, 4}, {3, 2, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.depth);
        CGdiDibBitmap b;
        b.Create(c.w, c.h, c.depth, true);
        ASSERT_NE(b.Handle(), nullptr);
        EXPECT_TRUE(b.AlphaFlag());
        SectionView v;
        ASSERT_TRUE(ViewSection(b.Handle(), &v));
        EXPECT_EQ(v.width, c.w);
        EXPECT_EQ(v.height, c.h);
        EXPECT_EQ(v.depth, c.depth);
        EXPECT_EQ(v.pixels, b.Pixels());
        // Depths below 16 have a palette, right behind the header; from 16 up there is none and
        // the pointer must be null.
        EXPECT_EQ(b.Palette(), c.depth < 16 ? b.HeaderBlock() + 40 : nullptr);
        const int32_t stride = int32_t(CBitmapBase::StrideFor(c.w, c.depth));
        EXPECT_EQ(b.RowStride(), stride);
        if (c.h > 0) {
            EXPECT_EQ(b.RowTable()[c.h - 1], b.Pixels());
            EXPECT_EQ(b.RowTable()[0], b.Pixels() + (c.h - 1) * stride);
        }

        // The same image in the packed form: same size figures, same packed
        // DIB once the same bytes are written into both.
        CMemDibBitmap packed;
        packed.Create(c.w, c.h, c.depth, true);
        EXPECT_EQ(b.MemoryUsed(), packed.MemoryUsed());
        // Both bitmaps get the same bytes, padding included, because the exported blocks are
        // compared to the last byte.
        FillRows(b, 3);
        FillRows(packed, 3);
        EXPECT_EQ(b.ExportPackedDib(), packed.ExportPackedDib());
    }
}

TEST(GdiDibBitmap, SizeLimitAppliesToThePackedSize)
{
    CGdiDibBitmap b;
    // A row is 8192 bytes, so 1023 rows with the header take 8380456 bytes and pass, while the
    // 1024 rows below take 8388648 and do not.
    b.Create(2048, 1023, 32, false);
    EXPECT_NE(b.Handle(), nullptr);
    const auto err = CatchError([&] { b.Create(2048, 1024, 32, false); });
    EXPECT_TRUE(err.thrown);
    EXPECT_EQ(err.code, 9);
    // This text carries no "Decoder error: " in front, unlike the lines that RaiseError builds.
    EXPECT_EQ(err.text, "Bitmap size too large.\n");
    // Refused: neither header block nor section is left.
    EXPECT_EQ(b.Handle(), nullptr);
    EXPECT_EQ(b.HeaderBlock(), nullptr);
    EXPECT_EQ(b.TakeHandle(), nullptr);
    // A refusal empties the object but does not spoil it: the next Create works.
    b.Create(2, 1, 32, false);
    EXPECT_NE(b.Handle(), nullptr);
}

TEST(GdiDibBitmap, TakeHandleGivesTheSectionAway)
{
    // Declared outside the block so that the taken section can be looked at after the bitmap is
    // gone.
    DibSectionHandle taken = nullptr, kept = nullptr;
    std::vector<uint8_t> pixels;
    {
        CGdiDibBitmap b;
        b.Create(3, 2, 32, false);
        FillRows(b, 40);
        // 24 bytes are two rows of three 4-byte pixels. They are copied before the hand-over and
        // serve as the reference for both later looks.
        pixels.assign(b.Pixels(), b.Pixels() + 24);
        const DibSectionHandle h = b.Handle();
        taken = b.TakeHandle();
        EXPECT_EQ(taken, h);
        // Ownership moves once; a second call finds nothing left and returns null.
        EXPECT_EQ(b.TakeHandle(), nullptr);
        EXPECT_EQ(b.Handle(), nullptr);
        // The size is still set after the hand-over, but there are no pixels, so the export has to
        // raise an error instead of reading through a null pointer.
        const auto err = CatchError([&] { b.ExportPackedDib(); });
        EXPECT_EQ(err.code, DERR_NO_MEMORY);
        EXPECT_EQ(err.text, "Decoder error: Bitmap holds no pixels to export.\n");

        // Re-creating the object leaves the handed-out section alone.
        b.Create(4, 4, 32, false);
        kept = b.Handle();
        // Both sections exist at this point, so equal handles would mean that the one given away
        // had been reused.
        EXPECT_NE(kept, taken);
        SectionView v;
        ASSERT_TRUE(ViewSection(taken, &v));
        EXPECT_EQ(std::vector<uint8_t>(v.pixels, v.pixels + 24), pixels);
    }
    // And so does destroying it.
    SectionView v;
    ASSERT_TRUE(ViewSection(taken, &v));
    EXPECT_EQ(v.width, 3);
    EXPECT_EQ(v.height, 2);
    EXPECT_EQ(v.depth, 32);
    EXPECT_EQ(std::vector<uint8_t>(v.pixels, v.pixels + 24), pixels);
    // Whoever took the handle has to delete the section; the bitmap no longer does.
    DeleteDibSection(taken);
}

TEST(GdiDibBitmap, CreateFromDibKeepsPaletteAndPixels)
{
    struct Case { const char* name; int32_t w, h; uint16_t depth; uint32_t clrUsed, entries; };
    // A clrUsed of 0 means the full table for the depth: 256 entries at 8 bits, 16 at 4 and none
    // at 32. The last column is what the block really holds, and it decides where the pixels
    // begin.
    const Case cases[] = {
        {"8-bit, full palette", 3, 2, 8, 0, 256},
        {"8-bit, two entries", 3, 2, 8, 2, 2},
        {"4-bit, full palette", 5, 3, 4, 0, 16},
        {"32-bit", 2, 2, 32, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> dib = PackedDib(c.w, c.h, c.depth, c.clrUsed, c.entries);
        CGdiDibBitmap b;
        b.CreateFromDib(dib.data(), dib.size());
        ASSERT_NE(b.Handle(), nullptr);
        EXPECT_EQ(b.Width(), c.w);
        EXPECT_EQ(b.Height(), c.h);
        EXPECT_EQ(b.Depth(), c.depth);
        // With two entries the pixels begin at 48, with 256 at 1064.
        const size_t pixelsAt = 40 + 4 * size_t(c.entries);
        EXPECT_EQ(b.Pixels()[0], dib[pixelsAt]);
        SectionView v;
        ASSERT_TRUE(ViewSection(b.Handle(), &v));
        EXPECT_EQ(v.pixels, b.Pixels());
        if (c.entries) {
            EXPECT_EQ(b.Palette()[0], dib[40]);
            // The last byte of the last entry, next to the first pixel byte, catches a table
            // copied too short.
            EXPECT_EQ(b.Palette()[4 * c.entries - 1], dib[pixelsAt - 1]);
        }
        if (c.clrUsed == 2) {
            // Entries the block lacks keep the grey ramp.
            const uint8_t* e = b.Palette() + 8;
            EXPECT_EQ(std::vector<uint8_t>(e, e + 4), (std::vector<uint8_t>{2, 2, 2, 255}));
        }
        // The packed form takes the same block to the same DIB.
        CMemDibBitmap packed;
        packed.CreateFromDib(dib.data(), dib.size());
        EXPECT_EQ(b.ExportPackedDib(), packed.ExportPackedDib());
    }
}

TEST(GdiDibBitmap, CreateFromDibNeverReadsPastTheBlock)
{
    // Declares 300 entries where an 8-bit pixel can address 256.
    std::vector<uint8_t> tooManyEntries = PackedDib(3, 2, 8, 300, 256);
    std::vector<uint8_t> tooLarge = PackedDib(1, 1, 32, 0, 0);
    // The width's low byte is already 1, so 0x08 above it makes 2048 + 1. The block itself is just
    // 44 bytes long; getting code 9 and not 2 for it shows that the size limit is tested before
    // the block's length.
    tooLarge[5] = 0x08;  // 2049 wide
    tooLarge[8] = 0x00;
    tooLarge[9] = 0x04;  // 1024 high
    struct Case { const char* name; std::vector<uint8_t> block; int32_t code; };
    const Case cases[] = {
        {"shorter than its header", [] { auto d = PackedDib(1, 1, 32, 0, 0); d.resize(39); return d; }(), 2},
        {"one pixel byte short", [] { auto d = PackedDib(3, 2, 8, 0, 256); d.pop_back(); return d; }(), 2},
        {"short palette, one byte short", [] { auto d = PackedDib(3, 2, 8, 2, 2); d.pop_back(); return d; }(), 2},
        {"palette longer than the depth allows", tooManyEntries, 2},
        {"too large", tooLarge, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the block's size on the heap, so ASan sees any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.block.size()]);
        std::memcpy(exact.get(), c.block.data(), c.block.size());
        CGdiDibBitmap b;
        const auto err = CatchError([&] { b.CreateFromDib(exact.get(), c.block.size()); });
        EXPECT_TRUE(err.thrown);
        EXPECT_EQ(err.code, c.code) << err.text;
    }
}

// A packed DIB with a header of headerSize bytes (its first 40 a
// BITMAPINFOHEADER, the rest zeros), a colour table of tableEntries and the
// rows; every byte after the header differs from its neighbours, so that a
// table or rows read from the wrong offset show.
std::vector<uint8_t> DibWithHeader(uint32_t headerSize, int32_t w, int32_t h, uint16_t depth, uint32_t clrUsed,
                                   uint32_t tableEntries)
{
    const size_t stride = size_t(CBitmapBase::StrideFor(w, depth));
    // The header writer fills 40 bytes whatever size is declared, so a block that claims 12 or 39
    // still needs that much room.
    const size_t header = std::max<size_t>(headerSize, 40);
    std::vector<uint8_t> block(header + 4 * size_t(tableEntries) + stride * size_t(h));
    WriteBitmapInfoHeader(block.data(), w, h, depth);
    for (int i = 0; i < 4; ++i) {
        // Replaces the declared header size at offset 0 and biClrUsed at offset 32, all four bytes
        // of each, so that values up to 2^32 - 1 can be tried.
        block[size_t(i)] = uint8_t(headerSize >> (8 * i));
        block[32 + size_t(i)] = uint8_t(clrUsed >> (8 * i));
    }
    for (size_t i = header; i < block.size(); ++i) block[i] = uint8_t(i * 13 + 5);
    return block;
}

// Both forms take a block alike; the table of each case lies behind the
// header and the rows behind the table.
TEST(CreateFromDib, TableAndRowsFollowTheHeaderAndBiClrUsedAtEveryDepth)
{
    struct Case { const char* name; uint32_t headerSize; int32_t w, h; uint16_t depth; uint32_t clrUsed, entries; };
    // From 16 bits up a colour table is no more than a hint, but it still takes up room before the
    // rows: with 3 entries behind a 40-byte header they begin at 52. Reading them from 40 would
    // turn table bytes into pixels.
    const Case cases[] = {
        {"24-bit with a table of 3", 40, 3, 2, 24, 3, 3},
        {"32-bit with a table of 2", 40, 2, 2, 32, 2, 2},
        {"16-bit with a table of 1", 40, 3, 1, 16, 1, 1},
        {"8-bit, 108-byte header, full palette", 108, 3, 2, 8, 0, 256},
        {"4-bit, 124-byte header, 3 entries", 124, 5, 3, 4, 3, 3},
        {"24-bit, 124-byte header, no table", 124, 2, 2, 24, 0, 0},
        {"32-bit, 56-byte header, a table of 4", 56, 1, 3, 32, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> dib = DibWithHeader(c.headerSize, c.w, c.h, c.depth, c.clrUsed, c.entries);
        const size_t tableAt = c.headerSize, pixelsAt = tableAt + 4 * size_t(c.entries);
        std::vector<uint8_t> exported[2];
        int form = 0;
        // The unary plus turns each lambda into a plain function pointer. Without it the two would
        // have different types and the list could not be deduced.
        for (auto make : {+[]() -> CMemDibBitmap* { return new CMemDibBitmap; },
                          +[]() -> CMemDibBitmap* { return new CGdiDibBitmap; }}) {
            std::unique_ptr<CMemDibBitmap> b(make());
            // Exactly the block's size on the heap, so ASan sees any read past it.
            std::vector<uint8_t> exact(dib);
            b->CreateFromDib(exact.data(), exact.size());
            EXPECT_EQ(b->Width(), c.w);
            EXPECT_EQ(b->Height(), c.h);
            EXPECT_EQ(b->Depth(), c.depth);
            // Everything behind the table is rows, padding included, so the comparison covers the
            // block to its end.
            const size_t pixelBytes = dib.size() - pixelsAt;
            EXPECT_EQ(std::vector<uint8_t>(b->Pixels(), b->Pixels() + pixelBytes),
                      std::vector<uint8_t>(dib.begin() + std::ptrdiff_t(pixelsAt), dib.end()));
            // A table at 16 bits or more is skipped and not kept, so there the palette stays null.
            if (c.depth < 16) {
                EXPECT_EQ(std::vector<uint8_t>(b->Palette(), b->Palette() + 4 * c.entries),
                          std::vector<uint8_t>(dib.begin() + std::ptrdiff_t(tableAt), dib.begin() + std::ptrdiff_t(pixelsAt)));
            } else {
                EXPECT_EQ(b->Palette(), nullptr);
            }
            exported[form++] = b->ExportPackedDib();
        }
        EXPECT_EQ(exported[0], exported[1]);
        EXPECT_EQ(exported[0][0], 40) << "the bitmap's own header is a BITMAPINFOHEADER";
    }
}

// Writers of 16- and 32-bit DIBs often say BI_BITFIELDS and put the masks
// right behind a 40-byte header: they are no pixels.
TEST(CreateFromDib, SkipsTheColourMasksBehindABitmapInfoHeader)
{
    for (const uint32_t compression : {3u, 6u}) {
        // Value 3 comes with three masks of 4 bytes, value 6 with a fourth for alpha, hence 12 and
        // 16 bytes.
        const size_t masks = compression == 3 ? 12 : 16;
        std::vector<uint8_t> dib = DibWithHeader(40, 2, 2, 32, 0, 0);
        dib[16] = uint8_t(compression);
        // Taken before the masks go in, since the insertion shifts the rows and invalidates
        // iterators into the block.
        const std::vector<uint8_t> rows(dib.begin() + 40, dib.end());
        // Filled with 0xFF so that masks mistaken for pixels show at once: the first true row byte
        // is 13.
        dib.insert(dib.begin() + 40, masks, 0xFF);
        for (bool section : {false, true}) {
            SCOPED_TRACE(testing::Message() << "compression " << compression << (section ? ", section" : ""));
            std::unique_ptr<CMemDibBitmap> b(section ? new CGdiDibBitmap : new CMemDibBitmap);
            std::vector<uint8_t> exact(dib);
            b->CreateFromDib(exact.data(), exact.size());
            EXPECT_EQ(std::vector<uint8_t>(b->Pixels(), b->Pixels() + rows.size()), rows);
        }
    }
}

TEST(CreateFromDib, RefusesHeadersAndTablesThatDoNotFit)
{
    // All these refusals share one code, so the text is compared as well to tell which check
    // stopped the block.
    struct Case { const char* name; std::vector<uint8_t> block; const char* text; };
    // 40 bytes of header and two rows of 8 make 56, so the case that declares one byte more than
    // the block has a header size of 57.
    const std::vector<uint8_t> fits = DibWithHeader(40, 2, 2, 24, 0, 0);
    // The huge table guards the arithmetic: in 32 bits, 40 + 4 * (2^32 - 1) + 16 would wrap to 52
    // and seem to fit the 56-byte block. The last case needs 40 + 8 + 16 = 64 bytes and has 60.
    const Case cases[] = {
        {"a 12-byte core header", DibWithHeader(12, 2, 2, 24, 0, 0),
         "Decoder error: DIB header is shorter than a BITMAPINFOHEADER.\n"},
        {"a 39-byte header", DibWithHeader(39, 2, 2, 24, 0, 0),
         "Decoder error: DIB header is shorter than a BITMAPINFOHEADER.\n"},
        {"a header past the block", [&] { auto d = fits; d[0] = uint8_t(d.size() + 1); return d; }(),
         "Decoder error: DIB block is shorter than its header declares.\n"},
        {"a 32-bit table of 2^32 - 1 entries", DibWithHeader(40, 2, 2, 32, 0xFFFFFFFFu, 0),
         "Decoder error: DIB block is shorter than its header declares.\n"},
        {"a 24-bit table one entry short", [] { auto d = DibWithHeader(40, 2, 2, 24, 2, 2); d.resize(d.size() - 4); return d; }(),
         "Decoder error: DIB block is shorter than its header declares.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool section : {false, true}) {
            std::unique_ptr<CMemDibBitmap> b(section ? new CGdiDibBitmap : new CMemDibBitmap);
            std::vector<uint8_t> exact(c.block);
            const auto err = CatchError([&] { b->CreateFromDib(exact.data(), exact.size()); });
            EXPECT_EQ(err.code, DERR_BAD_FORMAT) << err.text;
            EXPECT_EQ(err.text, c.text);
        }
    }
}

#if !defined(_WIN32)
TEST(DibSection, RefusesWhatNoBitmapCreates)
{
    struct Case { const char* name; int32_t w, h; uint16_t depth; };
    // The last case has no rows and so a total of 0 bytes. Only a check on the length of a single
    // row, over 6 billion bytes here, can refuse it.
    const Case cases[] = {
        {"depth 7", 2, 2, 7}, {"negative width", -1, 2, 32}, {"top-down", 2, -2, 32}, {"too large", 2048, 1024, 32},
        {"row beyond the limit, no rows", INT32_MAX, 0, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t header[40];
        WriteBitmapInfoHeader(header, c.w, c.h, c.depth);
        // Starts out non-null, so that the check below proves the failed call cleared it.
        uint8_t* pixels = header;
        EXPECT_EQ(CreateDibSection(header, &pixels), nullptr);
        EXPECT_EQ(pixels, nullptr);
    }
    DibSectionInfo info;
    // A null handle is allowed in both calls: describing it reports failure, and deleting it does
    // nothing.
    EXPECT_FALSE(DescribeDibSection(nullptr, &info));
    DeleteDibSection(nullptr);
}
#endif

}  // namespace
