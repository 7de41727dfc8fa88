#pragma once
// The bitmap handed to the host: header and palette in a small heap block,
// pixels in a DIB section that TakeHandle gives away with its ownership.

#include <cstdint>

#include "bitmap/DibSection.h"
#include "bitmap/MemDibBitmap.h"

class CGdiDibBitmap : public CMemDibBitmap {
public:
    // A 16 x 16 bitmap of depth 8 in a DIB section, default grey palette.
    CGdiDibBitmap();
    ~CGdiDibBitmap() override;

    // Hands the section out: from now on the caller owns it. Returns null
    // when the bitmap holds none (a second call, a refused Create).
    DibSectionHandle TakeHandle();
    DibSectionHandle Handle() const { return m_section; }

    int32_t MemoryUsed() const override;
    // Raises DERR_NO_MEMORY when the bitmap holds no section (handed out by
    // TakeHandle, or a refused Create).
    std::vector<uint8_t> ExportPackedDib() const override;

#if defined(_WIN32)
    // GDI drawing through the section (memory DC and BitBlt).
    virtual void Paint(HDC dc, int32_t x, int32_t y, uint32_t rop);
    virtual bool BlitPart(HDC dc, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom);
    HGLOBAL ExportToGlobal() const override;
#endif

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override;
    void FreeStorage() override;
    void LocatePointers() override;

    DibSectionHandle m_section;
};
