#pragma once
// A bitmap kept as one packed DIB block: BITMAPINFOHEADER, palette, rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmap/BitmapBase.h"

#if defined(_WIN32)
// The two Windows handle types of the drawing and export calls, declared the
// way <windows.h> declares them (HDC as under STRICT, its default), so that
// this header does not bring <windows.h> and its macros to its users.
struct HDC__;
typedef struct HDC__* HDC;
typedef void* HGLOBAL;
#endif

class CMemDibBitmap : public CBitmapBase {
public:
    // A 16 x 16 bitmap of depth 8 with the default grey palette.
    CMemDibBitmap();
    ~CMemDibBitmap() override;

    int32_t MemoryUsed() const override;
    int32_t RowStride() const override;

    // Takes a packed DIB of blockSize bytes: a header of biSize bytes (40 or
    // more; the first 40 a BITMAPINFOHEADER), a colour table of biClrUsed
    // entries (2^depth below 16 bits when that is 0), then the rows. Never
    // reads past the block: a header under 40 bytes or a block too short for
    // what its header declares is refused with DERR_BAD_FORMAT. The block's
    // palette is kept below 16 bits.
    virtual void CreateFromDib(const uint8_t* block, size_t blockSize);

    // The packed DIB as one block (header, palette, pixels): what the
    // clipboard and the platform's DIB calls take.
    virtual std::vector<uint8_t> ExportPackedDib() const;

    const uint8_t* HeaderBlock() const { return m_headerBlock; }

#if defined(_WIN32)
    // Bitmap resource of the host's main executable (RT_BITMAP, id & 0xFFFF).
    virtual void LoadFromResource(int32_t resourceId);
    virtual void Paint(HDC dc, int32_t x, int32_t y, uint32_t rop);
    virtual void PaintScaled(HDC dc, int32_t x, int32_t y, double scale, uint32_t rop);
    virtual void PaintPart(HDC dc, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right, int32_t bottom);
    // A moveable global block (GMEM_MOVEABLE | GMEM_DDESHARE) holding the
    // packed DIB; the caller owns it.
    virtual HGLOBAL ExportToGlobal() const;
#endif

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override;
    void FreeStorage() override;
    void BuildRowTable() override;
    virtual void LocatePointers();

#if defined(_WIN32)
    // A moveable global block of total bytes: header bytes, then pixel bytes,
    // then zeros. Raises DERR_NO_MEMORY when it cannot be had.
    static HGLOBAL CopyToGlobal(size_t total, const uint8_t* header, size_t headerBytes, const uint8_t* pixels,
                                size_t pixelBytes);
#endif

    uint8_t* m_headerBlock;
};
