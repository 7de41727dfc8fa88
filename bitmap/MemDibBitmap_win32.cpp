#include "bitmap/MemDibBitmap.h"

#include <cstring>

#include "framework/ByteOrder.h"
#include "framework/TextException.h"
#include "framework/WindowsPlatform.h"

namespace {

const BITMAPINFO* AsInfo(const uint8_t* headerBlock) { return reinterpret_cast<const BITMAPINFO*>(headerBlock); }

// A resource stays loaded with the module; releasing it is a formality that
// must happen however the creation from it ends.
class CResourceLock {
public:
    explicit CResourceLock(HGLOBAL loaded) : m_loaded(loaded) {}
    CResourceLock(const CResourceLock&) = delete;
    CResourceLock& operator=(const CResourceLock&) = delete;
    ~CResourceLock() { if (m_loaded) ::FreeResource(m_loaded); }

private:
    HGLOBAL m_loaded;
};

}  // namespace

void CMemDibBitmap::LoadFromResource(int32_t resourceId)
{
    const WORD id = WORD(resourceId & 0xFFFF);
    HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
    if (!found) RaiseErrorF(DERR_CANNOT_OPEN, "Bitmap resource %u not found.", unsigned(id));
    const DWORD size = ::SizeofResource(nullptr, found);
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    CResourceLock lock(loaded);
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) RaiseErrorF(DERR_NO_MEMORY, "Cannot load bitmap resource %u.", unsigned(id));
    FreeStorage();
    CreateFromDib(static_cast<const uint8_t*>(data), size_t(size));
}

void CMemDibBitmap::Paint(HDC dc, int32_t x, int32_t y, uint32_t rop)
{
    if (!m_headerBlock) return;
    ::StretchDIBits(dc, x, y, m_width, m_height, 0, 0, m_width, m_height, m_pixels, AsInfo(m_headerBlock), DIB_RGB_COLORS, rop);
}

void CMemDibBitmap::PaintScaled(HDC dc, int32_t x, int32_t y, double scale, uint32_t rop)
{
    if (!m_headerBlock) return;
    // Truncation toward zero, as the conversion does.
    const int32_t width = int32_t(scale * m_width);
    const int32_t height = int32_t(scale * m_height);
    ::StretchDIBits(dc, x, y, width, height, 0, 0, m_width, m_height, m_pixels, AsInfo(m_headerBlock), DIB_RGB_COLORS, rop);
}

void CMemDibBitmap::PaintPart(HDC dc, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_headerBlock) return;
    const int32_t h = int32_t(GetLe32(m_headerBlock + 8));
    // The rectangle is in image rows (top first); the DIB counts its rows
    // from the bottom.
    ::SetDIBitsToDevice(dc, x, y, DWORD(right - left), DWORD(bottom - top), left, h - bottom, 0, UINT(h), m_pixels,
                        AsInfo(m_headerBlock), DIB_RGB_COLORS);
}

HGLOBAL CMemDibBitmap::CopyToGlobal(size_t total, const uint8_t* header, size_t headerBytes, const uint8_t* pixels,
                                    size_t pixelBytes)
{
    HGLOBAL global = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, total);
    if (!global) RaiseError(DERR_NO_MEMORY, "Out of memory exporting bitmap.");
    auto* block = static_cast<uint8_t*>(::GlobalLock(global));
    if (!block) {
        ::GlobalFree(global);
        RaiseError(DERR_NO_MEMORY, "Out of memory exporting bitmap.");
    }
    std::memcpy(block, header, headerBytes);
    if (pixelBytes) std::memcpy(block + headerBytes, pixels, pixelBytes);
    // The slack behind the packed DIB goes to other processes through the
    // clipboard: no heap leftovers in it.
    std::memset(block + headerBytes + pixelBytes, 0, total - headerBytes - pixelBytes);
    ::GlobalUnlock(global);
    return global;
}

HGLOBAL CMemDibBitmap::ExportToGlobal() const
{
    if (!m_headerBlock) RaiseError(DERR_NO_MEMORY, "Bitmap holds no pixels to export.");
    // The packed block already holds header, palette and pixels in order.
    return CopyToGlobal(size_t(MemoryUsed()), m_headerBlock, size_t(PackedSize(m_width, m_height, m_depth)), nullptr, 0);
}
