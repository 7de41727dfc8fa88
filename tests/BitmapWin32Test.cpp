/*
 * Runs both bitmap forms against real GDI and compares what lands in memory with values worked out
 * beforehand. A test fills a bitmap with a pattern that encodes each pixel's position, draws it
 * into a CTarget surface cleared to a marker colour, and reads single pixels back: a pattern value
 * proves which source pixel arrived, a marker proves that nothing was drawn there. Other tests
 * look at the DIB section behind a bitmap, at exported global memory blocks and at bitmaps loaded
 * from the executable's resources. Handles and blocks given out by a bitmap belong to the test
 * from then on.
 */
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "TestUtil.h"
#include "bitmap/GdiDibBitmap.h"
#include "bitmap/MemDibBitmap.h"

namespace {

// A 32-bit top-down drawing surface in a memory DC, cleared to a marker.
class CTarget {
public:
    // Cannot be mistaken for a pattern pixel: its lowest byte is 0x11, while FillPattern puts 0x10
    // there in each pixel.
    static constexpr uint32_t kMarker = 0x00111111;

    CTarget(int32_t width, int32_t height) : m_width(width), m_dc(::CreateCompatibleDC(nullptr))
    {
        BITMAPINFO info;
        std::memset(&info, 0, sizeof info);
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes the section top-down, so pixel (x, y) is at y * width + x. Rows
        // of 32-bit pixels need no padding, which lets the fill loop treat the surface as one flat
        // array.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        m_section = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        m_old = ::SelectObject(m_dc, m_section);
        for (int32_t i = 0; i < width * height; ++i) m_bits[i] = kMarker;
    }
    // The order matters: GDI does not delete a bitmap that is still selected into a DC, so the old
    // object goes back first and the section is deleted last.
    ~CTarget()
    {
        ::SelectObject(m_dc, m_old);
        ::DeleteDC(m_dc);
        ::DeleteObject(m_section);
    }
    HDC Dc() const { return m_dc; }
    // Blue, green and red: what a device keeps of a drawn pixel.
    uint32_t At(int32_t x, int32_t y) const
    {
        ::GdiFlush();
        // GDI may hold drawing calls back in a batch, so without the flush above the section's
        // memory could still show the state before drawing.
        return m_bits[y * m_width + x] & 0xFFFFFF;
    }

private:
    int32_t m_width;
    HDC m_dc;
    HBITMAP m_section;
    HGDIOBJ m_old;
    uint32_t* m_bits;
};

// Every pixel of a depth-32 bitmap different: 0x00yyxx10 (y, x the pixel's
// position).
template <class B>
void FillPattern(B& bitmap, int32_t width, int32_t height)
{
    bitmap.Create(width, height, 32, false);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Each coordinate gets one byte, so values stay distinct for sizes up to 256 x 256.
            const uint32_t v = 0x10u | uint32_t(x) << 8 | uint32_t(y) << 16;
            std::memcpy(bitmap.RowTable()[y] + 4 * x, &v, 4);
        }
}

// The value FillPattern stores at (x, y), with y counted from the top row.
uint32_t Pattern(int32_t x, int32_t y) { return 0x10u | uint32_t(x) << 8 | uint32_t(y) << 16; }

// GetObject fills a whole DIBSECTION only for a section's handle; for a plain bitmap it reports
// the smaller BITMAP size, so the size check also proves the kind of handle.
DIBSECTION SectionOf(DibSectionHandle h)
{
    DIBSECTION ds;
    std::memset(&ds, 0, sizeof ds);
    EXPECT_EQ(::GetObjectA(static_cast<HBITMAP>(h), sizeof ds, &ds), int(sizeof ds));
    return ds;
}

// Copies the block out while it is locked, because a moveable block's address holds only until the
// unlock. The length is the block's own size as Windows reports it. The block is not freed here;
// that stays with the caller.
std::vector<uint8_t> GlobalBytes(HGLOBAL global)
{
    const size_t n = ::GlobalSize(global);
    const auto* p = static_cast<const uint8_t*>(::GlobalLock(global));
    std::vector<uint8_t> bytes(p, p + n);
    ::GlobalUnlock(global);
    return bytes;
}

}  // namespace

TEST(GdiDibBitmapWin32, PixelsLiveInTheSectionThatTakeHandleGivesAway)
{
    DibSectionHandle taken = nullptr;
    {
        CGdiDibBitmap bitmap;
        ASSERT_NE(bitmap.Handle(), nullptr);
        DIBSECTION ds = SectionOf(bitmap.Handle());
        EXPECT_EQ(ds.dsBm.bmWidth, 16);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, 8);

        FillPattern(bitmap, 3, 2);
        // ds is a snapshot, and Create has since changed the bitmap, so it has to be fetched
        // again.
        ds = SectionOf(bitmap.Handle());
        EXPECT_EQ(ds.dsBm.bmWidth, 3);
        EXPECT_EQ(ds.dsBm.bmHeight, 2);
        EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
        EXPECT_EQ(ds.dsBm.bmBits, bitmap.Pixels());
        EXPECT_EQ(bitmap.RowTable()[1], bitmap.Pixels()) << "bottom row first";
        taken = bitmap.TakeHandle();
        ASSERT_NE(taken, nullptr);
        // Ownership is handed over once; the second call has nothing left to give.
        EXPECT_EQ(bitmap.TakeHandle(), nullptr);
    }
    const DIBSECTION ds = SectionOf(taken);
    uint32_t topLeft;
    // The section stores the bottom row first and a row is 3 x 4 = 12 bytes, so the top row of two
    // starts at offset 12.
    std::memcpy(&topLeft, static_cast<const uint8_t*>(ds.dsBm.bmBits) + 12, 4);
    EXPECT_EQ(topLeft, Pattern(0, 0)) << "the section outlives the object with its pixels";
    EXPECT_TRUE(::DeleteObject(static_cast<HBITMAP>(taken)));
}

TEST(MemDibBitmapWin32, PaintPaintScaledAndPaintPartDrawWhereTheyShould)
{
    CMemDibBitmap bitmap;
    FillPattern(bitmap, 4, 3);
    {
        CTarget t(8, 6);
        bitmap.Paint(t.Dc(), 1, 2, SRCCOPY);
        // A 4 x 3 image at (1, 2) covers x 1 to 4 and y 2 to 4. The first two checks take its
        // opposite corners, the next two the pixels just outside them.
        EXPECT_EQ(t.At(1, 2), Pattern(0, 0));
        EXPECT_EQ(t.At(4, 4), Pattern(3, 2));
        EXPECT_EQ(t.At(0, 2), CTarget::kMarker);
        EXPECT_EQ(t.At(5, 4), CTarget::kMarker);
    }
    {
        CMemDibBitmap small;
        FillPattern(small, 5, 3);
        CTarget t(8, 6);
        small.PaintScaled(t.Dc(), 0, 0, 0.5, SRCCOPY);  // 2.5 x 1.5 truncated to 2 x 1
        // Only the covered area is checked, not the colour, since shrinking may pick or mix source
        // pixels.
        EXPECT_NE(t.At(1, 0), CTarget::kMarker);
        EXPECT_EQ(t.At(2, 0), CTarget::kMarker);
        EXPECT_EQ(t.At(0, 1), CTarget::kMarker);
    }
    {
        CTarget t(8, 6);
        bitmap.PaintPart(t.Dc(), 0, 0, 1, 1, 3, 3);  // image rows are counted from the top
        // The last two arguments are an exclusive right and bottom edge, not a size: from (1, 1)
        // to (3, 3) is 2 x 2 pixels, so column 2 and row 2 of the target keep the marker.
        EXPECT_EQ(t.At(0, 0), Pattern(1, 1));
        EXPECT_EQ(t.At(1, 1), Pattern(2, 2));
        EXPECT_EQ(t.At(2, 0), CTarget::kMarker);
        EXPECT_EQ(t.At(0, 2), CTarget::kMarker);
    }
}

TEST(GdiDibBitmapWin32, PaintAndBlitPartCopyThroughAMemoryDc)
{
    CGdiDibBitmap bitmap;
    FillPattern(bitmap, 4, 3);
    CTarget painted(6, 5), blitted(6, 5), part(6, 5);
    bitmap.Paint(painted.Dc(), 1, 1, SRCCOPY);
    EXPECT_TRUE(bitmap.BlitPart(blitted.Dc(), 1, 1, 0, 0, 4, 3));
    EXPECT_TRUE(bitmap.BlitPart(part.Dc(), 0, 0, 1, 1, 3, 3));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(painted.At(x, y), blitted.At(x, y)) << x << "," << y;
    EXPECT_EQ(painted.At(1, 1), Pattern(0, 0));
    EXPECT_EQ(painted.At(4, 3), Pattern(3, 2));
    EXPECT_EQ(part.At(0, 0), Pattern(1, 1));
    EXPECT_EQ(part.At(1, 1), Pattern(2, 2));
    EXPECT_EQ(part.At(2, 2), CTarget::kMarker);

    bitmap.TakeHandle();
    EXPECT_FALSE(bitmap.BlitPart(part.Dc(), 0, 0, 0, 0, 1, 1)) << "nothing to draw once the section is given away";
}

TEST(GdiDibBitmapWin32, PalettedSectionsDrawWithTheCurrentPalette)
{
    CGdiDibBitmap bitmap;
    bitmap.Create(2, 1, 8, false);
    std::vector<uint8_t> palette(1024, 0);
    const uint8_t red[4] = {0x00, 0x00, 0xFF, 0xFF}, teal[4] = {0x80, 0x80, 0x00, 0xFF};
    std::memcpy(&palette[4 * 7], red, 4);
    std::memcpy(&palette[4 * 200], teal, 4);
    // Create has already installed the grey default, so this only works if the new colours also
    // reach the table GDI draws with; otherwise index 7 would come out as grey 7. Entries are
    // stored blue, green, red, which turns {0x80, 0x80, 0x00} into 0x008080.
    bitmap.SetPalette(palette.data());
    bitmap.RowTable()[0][0] = 7;
    bitmap.RowTable()[0][1] = 200;
    CTarget t(2, 1);
    bitmap.Paint(t.Dc(), 0, 0, SRCCOPY);
    EXPECT_EQ(t.At(0, 0), 0xFF0000u);
    EXPECT_EQ(t.At(1, 0), 0x008080u);
}

TEST(BitmapWin32, ExportToGlobalGivesAPackedDibInAMoveableBlock)
{
    {
        CMemDibBitmap bitmap;  // 16 x 16 at depth 8: 1,320 bytes packed
        HGLOBAL global = bitmap.ExportToGlobal();
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(::GlobalFlags(global) & GMEM_DISCARDED, 0u);
        const auto bytes = GlobalBytes(global);
        // The block has MemoryUsed's size, 36 bytes more than the 1320 of the packed DIB, so only
        // the first 1320 are compared. The 2 x 2 image below gives 40 + 16 + 36 = 92 in the same
        // way.
        ASSERT_EQ(bytes.size(), 1356u);
        EXPECT_EQ(std::memcmp(bytes.data(), bitmap.HeaderBlock(), 1320), 0);
        EXPECT_EQ(::GlobalFree(global), nullptr);
    }
    {
        CGdiDibBitmap bitmap;
        FillPattern(bitmap, 2, 2);
        HGLOBAL global = bitmap.ExportToGlobal();
        ASSERT_NE(global, nullptr);
        const auto bytes = GlobalBytes(global);
        ASSERT_EQ(bytes.size(), 92u);
        // Header and pixels are compared separately here because this form keeps its pixels in the
        // section and not behind its header block.
        EXPECT_EQ(std::memcmp(bytes.data(), bitmap.HeaderBlock(), 40), 0);
        EXPECT_EQ(std::memcmp(bytes.data() + 40, bitmap.Pixels(), 16), 0);
        uint32_t bottomLeft;
        std::memcpy(&bottomLeft, bytes.data() + 40, 4);
        EXPECT_EQ(bottomLeft, Pattern(0, 1)) << "bottom row first";
        EXPECT_EQ(::GlobalFree(global), nullptr);

        bitmap.TakeHandle();
        EXPECT_EQ(CatchError([&] { bitmap.ExportToGlobal(); }).code, DERR_NO_MEMORY)
            << "no export from a section the object no longer owns";
    }
}

TEST(MemDibBitmapWin32, LoadFromResourceTakesBitmapsOfTheMainExecutable)
{
    CMemDibBitmap bitmap;
    bitmap.LoadFromResource(0x10000 | 101);  // only the low 16 bits name the resource
    ASSERT_EQ(bitmap.Width(), 2);
    ASSERT_EQ(bitmap.Height(), 2);
    ASSERT_EQ(bitmap.Depth(), 8);
    // The block's first pixel row ends up at RowTable()[1], the bottom of the two.
    EXPECT_EQ(bitmap.RowTable()[1][0], 1);  // the bottom row comes first in the block
    EXPECT_EQ(bitmap.RowTable()[0][1], 1);
    EXPECT_EQ(bitmap.RowTable()[0][0], 0);
    uint32_t entry;
    std::memcpy(&entry, bitmap.Palette() + 4, 4);
    EXPECT_EQ(entry & 0xFFFFFF, 0x605040u) << "the short palette is read as it stands";

    bitmap.LoadFromResource(102);
    ASSERT_EQ(bitmap.Depth(), 32);
    EXPECT_EQ(PixelAt(bitmap, 1, 0), 0x05060708u);

    // The lookup has to fail before anything in the bitmap is replaced; the width check after it
    // depends on that.
    const auto missing = CatchError([&] { bitmap.LoadFromResource(999); });
    EXPECT_EQ(missing.code, DERR_CANNOT_OPEN);
    EXPECT_EQ(bitmap.Width(), 2) << "a missing resource leaves the bitmap as it was";
    EXPECT_EQ(CatchError([&] { bitmap.LoadFromResource(103); }).code, DERR_BAD_FORMAT) << "never read past the resource";

    CGdiDibBitmap section;
    section.LoadFromResource(102);
    EXPECT_EQ(section.Width(), 2);
    EXPECT_EQ(section.Depth(), 32);
    EXPECT_NE(section.Handle(), nullptr);
}
#endif  // _WIN32
