#pragma once
// The abstract bitmap every decoder writes into.
//
// Rows lie bottom-up in memory, each RowStride() bytes; RowTable()[0] is the
// top image row. Depth 32: bytes blue, green, red, fourth byte. Depth 8: one
// palette index per pixel; palette entries are 4 bytes blue, green, red, 255.

#include <cstdint>

// Bitmaps whose packed size (header, palette and rows) exceeds this many
// bytes are refused with DERR_TOO_LARGE.
constexpr int64_t kBitmapSizeLimit = 0x800000;
// The limit in force: every size check reads it here.
int64_t BitmapSizeLimit();
constexpr int32_t kBitmapInfoHeaderSize = 40;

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
