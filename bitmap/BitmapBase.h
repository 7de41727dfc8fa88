#pragma once
// The abstract bitmap every decoder writes into.
//
// Rows lie bottom-up in memory, each RowStride() bytes; RowTable()[0] is the
// top image row. Depth 32: bytes blue, green, red, fourth byte. Depth 8: one
// palette index per pixel; palette entries are 4 bytes blue, green, red, 255.

#include <cstdint>

#include "framework/TextException.h"

// Bitmaps whose packed size (header, palette and rows) exceeds the size
// limit are refused with DERR_TOO_LARGE. The limit is this many bytes unless
// a caller sets another one.
constexpr int64_t kBitmapSizeLimit = 0x800000;
// The largest limit a caller may set. A decode holds the bitmap and, for
// some formats, about as much again in library buffers (a progressive JPEG's
// coefficients, a TIFF raster, a turned copy for auto-orientation): a 32-bit
// process has 2 GiB of address space for all of it.
constexpr int64_t kBitmapSizeLimitMax = int64_t(1) << 30;
constexpr int32_t kBitmapInfoHeaderSize = 40;

// The process-wide size limit, for every bitmap form and every thread.
// SetBitmapSizeLimit raises it: it takes kBitmapSizeLimit to
// kBitmapSizeLimitMax bytes and returns false (changing nothing) for anything
// else. The host module never calls it. Each Create reads the limit once, and
// the libraries' own memory caps (PNG, JPEG, TIFF) follow it per decode.
bool SetBitmapSizeLimit(int64_t bytes);
int64_t BitmapSizeLimit();

// What Create throws when the size limit refuses a bitmap: the usual code
// and text, plus the size that was asked for, so that a caller can say how
// large the image is.
class CBitmapSizeException : public CTextException {
public:
    CBitmapSizeException(int32_t width, int32_t height, uint16_t depth, int64_t packedSize, int64_t limit);
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint16_t Depth() const { return m_depth; }
    // Saturated at INT64_MAX; negative sizes give -1.
    int64_t PackedSize() const { return m_packedSize; }
    // The limit in force when the bitmap was refused.
    int64_t Limit() const { return m_limit; }

private:
    int32_t m_width;
    int32_t m_height;
    uint16_t m_depth;
    int64_t m_packedSize;
    int64_t m_limit;
};

class CBitmapBase {
public:
    CBitmapBase();
    CBitmapBase(const CBitmapBase&) = delete;
    CBitmapBase& operator=(const CBitmapBase&) = delete;
    virtual ~CBitmapBase();

    // Replaces the storage by new storage of this size and depth. Raises
    // DERR_TOO_LARGE "Bitmap size too large.\n" (thrown directly) for negative
    // sizes, a single row above the limit (whatever the height) or a packed
    // size above the limit, DERR_UNSUPPORTED for a depth
    // other than 1, 4, 8, 16, 24 or 32, and DERR_NO_MEMORY when the storage
    // cannot be allocated. Pixels are not cleared.
    virtual void Create(int32_t width, int32_t height, uint16_t depth, bool alpha);
    virtual int32_t MemoryUsed() const = 0;
    virtual int32_t RowStride() const = 0;

    // Copies 256 entries of 4 bytes; for 8-bit bitmaps.
    void SetPalette(const uint8_t* entries);
    uint8_t* Palette() const { return m_palette; }
    uint8_t** RowTable() const { return m_rowTable; }
    uint8_t* Pixels() const { return m_pixels; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    uint16_t Depth() const { return m_depth; }
    bool AlphaFlag() const { return m_alpha; }

    // Size rules shared by every form, in 64 bits so that nothing overflows.
    static int64_t StrideFor(int64_t width, int64_t depth) { return ((width * depth + 7) / 8 + 3) & ~int64_t(3); }
    static int32_t HeaderBlockSize(uint16_t depth) { return depth < 16 ? kBitmapInfoHeaderSize + (4 << depth) : kBitmapInfoHeaderSize; }
    static int64_t PixelBytes(int64_t width, int64_t height, uint16_t depth) { return StrideFor(width, depth) * height; }
    static int64_t PackedSize(int64_t width, int64_t height, uint16_t depth) { return HeaderBlockSize(depth) + PixelBytes(width, height, depth); }
    // Refuses what no form can hold (see Create) and returns the packed size.
    static int32_t CheckedPackedSize(int32_t width, int32_t height, uint16_t depth);

protected:
    virtual void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) = 0;
    virtual void FreeStorage() = 0;
    virtual void BuildRowTable() = 0;

    // The last step of every creation path, once palette and pixel pointers
    // are set: fields, row table and the default grey palette.
    void FinishCreate(int32_t width, int32_t height, uint16_t depth, bool alpha);
    void FreeRowTable();
    void FillRowTable(int32_t stride);

    int32_t m_width;
    int32_t m_height;
    uint16_t m_depth;
    uint8_t* m_palette;
    uint8_t* m_pixels;
    bool m_alpha;
    uint8_t** m_rowTable;
};

// Writes a 40-byte BITMAPINFOHEADER (little-endian) for a bottom-up,
// uncompressed bitmap.
void WriteBitmapInfoHeader(uint8_t* header, int32_t width, int32_t height, uint16_t depth);
