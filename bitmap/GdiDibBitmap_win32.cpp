#include "bitmap/GdiDibBitmap.h"

#include <cstring>

#include "framework/TextException.h"
#include "framework/WindowsPlatform.h"

namespace {

// A memory DC with the section selected into it; the old object goes back
// and the DC is deleted however the drawing ends.
class CSectionDc {
public:
    CSectionDc(HDC target, HBITMAP section) : m_dc(::CreateCompatibleDC(target)), m_old(nullptr)
    {
        if (m_dc) m_old = ::SelectObject(m_dc, section);
    }
    CSectionDc(const CSectionDc&) = delete;
    CSectionDc& operator=(const CSectionDc&) = delete;
    ~CSectionDc()
    {
        if (!m_dc) return;
        if (m_old && m_old != HGDI_ERROR) ::SelectObject(m_dc, m_old);
        ::DeleteDC(m_dc);
    }
    bool Ok() const { return m_dc && m_old && m_old != HGDI_ERROR; }
    HDC Dc() const { return m_dc; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// The section's own colour table was taken from the header block before the
// palette was filled in; palette bitmaps are drawn with the current palette.
void SyncColourTable(HDC memoryDc, const uint8_t* palette, uint16_t depth)
{
    if (palette && depth <= 8) ::SetDIBColorTable(memoryDc, 0, 1u << depth, reinterpret_cast<const RGBQUAD*>(palette));
}

}  // namespace

void CGdiDibBitmap::Paint(HDC dc, int32_t x, int32_t y, uint32_t rop)
{
    if (!m_section) return;
    CSectionDc memory(dc, static_cast<HBITMAP>(m_section));
    if (!memory.Ok()) return;
    SyncColourTable(memory.Dc(), m_palette, m_depth);
    ::BitBlt(dc, x, y, m_width, m_height, memory.Dc(), 0, 0, rop);
}

bool CGdiDibBitmap::BlitPart(HDC dc, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_section) return false;
    CSectionDc memory(dc, static_cast<HBITMAP>(m_section));
    if (!memory.Ok()) return false;
    SyncColourTable(memory.Dc(), m_palette, m_depth);
    // Through a DC the section's rows run top-down: image coordinates as they
    // stand.
    return ::BitBlt(dc, x, y, right - left, bottom - top, memory.Dc(), left, top, SRCCOPY) != 0;
}

HGLOBAL CGdiDibBitmap::ExportToGlobal() const
{
    // Without the section (handed out, or never created) the pixel pointer
    // may point into memory this object no longer owns.
    if (!m_section || !m_headerBlock || !m_pixels) RaiseError(DERR_NO_MEMORY, "Bitmap holds no pixels to export.");
    return CopyToGlobal(size_t(MemoryUsed()), m_headerBlock, size_t(HeaderBlockSize(m_depth)), m_pixels,
                        size_t(PixelBytes(m_width, m_height, m_depth)));
}
