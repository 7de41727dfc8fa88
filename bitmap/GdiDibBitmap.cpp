#include "bitmap/GdiDibBitmap.h"

#include <cstdlib>
#include <cstring>

#include "framework/ByteOrder.h"
#include "framework/TextException.h"

CGdiDibBitmap::CGdiDibBitmap() : m_section(nullptr)
{
    // The base built a packed block; this form keeps only header and palette
    // on the heap and the pixels in a section.
    CMemDibBitmap::FreeStorage();
    CGdiDibBitmap::AllocStorage(16, 16, 8, false);
}

CGdiDibBitmap::~CGdiDibBitmap() { CGdiDibBitmap::FreeStorage(); }

DibSectionHandle CGdiDibBitmap::TakeHandle()
{
    DibSectionHandle section = m_section;
    m_section = nullptr;
    return section;
}

int32_t CGdiDibBitmap::MemoryUsed() const
{
    // The same figure as the packed form's, although the pixels are not on
    // the heap: callers budget bitmaps alike whatever their form.
    return CMemDibBitmap::MemoryUsed();
}

void CGdiDibBitmap::AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    CheckedPackedSize(width, height, depth);
    try {
        // Cleared: the section is made from this header before its palette is
        // written, and the platform must not be handed undefined bytes.
        m_headerBlock = static_cast<uint8_t*>(std::calloc(size_t(HeaderBlockSize(depth)), 1));
        if (!m_headerBlock) RaiseError(DERR_NO_MEMORY, "Out of memory allocating bitmap.");
        WriteBitmapInfoHeader(m_headerBlock, width, height, depth);
        m_section = CreateDibSection(m_headerBlock, &m_pixels);
        if (!m_section || !m_pixels) RaiseError(DERR_NO_MEMORY, "Cannot create the DIB section.");
        LocatePointers();
        FinishCreate(width, height, depth, alpha);
    } catch (...) {
        // A failed creation leaves no storage behind, also when it runs from
        // the constructor, where no destructor of this class would follow.
        CGdiDibBitmap::FreeStorage();
        throw;
    }
}

void CGdiDibBitmap::FreeStorage()
{
    if (m_section) DeleteDibSection(m_section);
    m_section = nullptr;
    CMemDibBitmap::FreeStorage();
}

void CGdiDibBitmap::LocatePointers()
{
    // The pixel pointer is the section's, as CreateDibSection set it.
    m_palette = GetLe16(m_headerBlock + 14) < 16 ? m_headerBlock + kBitmapInfoHeaderSize : nullptr;
}

std::vector<uint8_t> CGdiDibBitmap::ExportPackedDib() const
{
    // After TakeHandle the pixels belong to someone else; ExportToGlobal
    // refuses alike.
    if (!m_headerBlock || !m_section || !m_pixels) RaiseError(DERR_NO_MEMORY, "Bitmap holds no pixels to export.");
    const size_t header = size_t(HeaderBlockSize(m_depth));
    const size_t pixels = size_t(PixelBytes(m_width, m_height, m_depth));
    std::vector<uint8_t> packed(header + pixels);
    std::memcpy(packed.data(), m_headerBlock, header);
    if (pixels) std::memcpy(packed.data() + header, m_pixels, pixels);
    return packed;
}
