#include "bitmap/BitmapBase.h"

#include <cstdlib>
#include <cstring>

#include "framework/TextException.h"

namespace {

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

int64_t BitmapSizeLimit() { return kBitmapSizeLimit; }

CBitmapBase::CBitmapBase()
    : m_width(0), m_height(0), m_depth(0), m_palette(nullptr), m_pixels(nullptr), m_alpha(false), m_rowTable(nullptr)
{
}

CBitmapBase::~CBitmapBase() { FreeRowTable(); }

void CBitmapBase::Create(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    FreeStorage();
    AllocStorage(width, height, depth, alpha);
}

int32_t CBitmapBase::CheckedPackedSize(int32_t width, int32_t height, uint16_t depth)
{
    switch (depth) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: RaiseErrorF(DERR_UNSUPPORTED, "Unsupported bitmap depth %u.", unsigned(depth));
    }
    // A negative size would give a negative packed size that passes the
    // limit; refuse it like a size that is too large.
    // A row longer than the limit is refused whatever the height: with no
    // rows its packed size is tiny, yet its stride does not fit the 32-bit
    // counts that the bitmap's users compute rows with. The row test also
    // keeps stride x height inside 64 bits.
    // A zero-width bitmap packs into its header whatever its height, yet its
    // row table holds a pointer per row: a billion rows would take gigabytes.
    // Rows of any other bitmap take at least 4 bytes, so a height above a
    // quarter of the limit never passes the size test anyway.
    const int64_t limit = BitmapSizeLimit();
    if (width < 0 || height < 0 || height > limit / 4 || StrideFor(width, depth) > limit ||
        PackedSize(width, height, depth) > limit)
        throw CTextException(DERR_TOO_LARGE, "Bitmap size too large.\n");
    return int32_t(PackedSize(width, height, depth));
}

void CBitmapBase::SetPalette(const uint8_t* entries)
{
    // Only 8-bit bitmaps have room for 256 entries; copy what fits elsewhere.
    if (!m_palette || !entries) return;
    const int count = m_depth < 8 ? 1 << m_depth : 256;
    std::memcpy(m_palette, entries, size_t(count) * 4);
}

void CBitmapBase::FinishCreate(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    m_width = width;
    m_height = height;
    m_depth = depth;
    m_alpha = alpha;
    BuildRowTable();
    if (depth < 16 && m_palette) {
        const int count = 1 << depth;
        const int step = 256 / count;
        for (int i = 0; i < count; ++i) {
            uint8_t* e = m_palette + 4 * i;
            e[0] = e[1] = e[2] = uint8_t((i * step) % 256);
            e[3] = 255;
        }
    }
}

void CBitmapBase::FreeRowTable()
{
    std::free(m_rowTable);
    m_rowTable = nullptr;
}

void CBitmapBase::FillRowTable(int32_t stride)
{
    FreeRowTable();
    m_rowTable = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * size_t(m_height > 0 ? m_height : 1)));
    if (!m_rowTable) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the row table.");
    for (int32_t i = 0; i < m_height; ++i) m_rowTable[i] = m_pixels + size_t(m_height - 1 - i) * size_t(stride);
}

void WriteBitmapInfoHeader(uint8_t* h, int32_t width, int32_t height, uint16_t depth)
{
    std::memset(h, 0, kBitmapInfoHeaderSize);
    PutLe32(h + 0, kBitmapInfoHeaderSize);
    PutLe32(h + 4, uint32_t(width));
    PutLe32(h + 8, uint32_t(height));
    h[12] = 1;  // biPlanes
    h[14] = uint8_t(depth);
    h[15] = uint8_t(depth >> 8);
}
