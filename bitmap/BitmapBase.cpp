#include "bitmap/BitmapBase.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "convert/RowConvert.h"
#include "framework/ByteOrder.h"
#include "framework/TextException.h"

namespace {

std::atomic<int64_t> g_sizeLimit{kBitmapSizeLimit};

// The packed size of any int32 width and height, where 64 bits would wrap.
int64_t SaturatedPackedSize(int32_t width, int32_t height, uint16_t depth)
{
    if (width < 0 || height < 0) return -1;
    const int64_t stride = CBitmapBase::StrideFor(width, depth);
    const int64_t header = CBitmapBase::HeaderBlockSize(depth);
    if (height > 0 && stride > (INT64_MAX - header) / height) return INT64_MAX;
    return header + stride * height;
}

}  // namespace

bool SetBitmapSizeLimit(int64_t bytes)
{
    if (bytes < kBitmapSizeLimit || bytes > kBitmapSizeLimitMax) return false;
    g_sizeLimit.store(bytes, std::memory_order_relaxed);
    return true;
}

int64_t BitmapSizeLimit() { return g_sizeLimit.load(std::memory_order_relaxed); }

CBitmapSizeException::CBitmapSizeException(int32_t width, int32_t height, uint16_t depth, int64_t packedSize,
                                           int64_t limit)
    : CTextException(DERR_TOO_LARGE, "Bitmap size too large.\n"),
      m_width(width), m_height(height), m_depth(depth), m_packedSize(packedSize), m_limit(limit)
{
}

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
        throw CBitmapSizeException(width, height, depth, SaturatedPackedSize(width, height, depth), limit);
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
        // Entry i is grey i x (256 / count): 0 and 128 at depth 1, 0 to 240
        // in steps of 16 at depth 4, 0 to 255 at depth 8.
        const int32_t count = 1 << depth;
        rowconvert::FillGreyRamp(m_palette, count, (256 / count) * (count - 1));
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
    PutLe16(h + 12, 1);  // biPlanes
    PutLe16(h + 14, depth);
}
