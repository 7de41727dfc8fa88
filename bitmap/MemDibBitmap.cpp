#include "bitmap/MemDibBitmap.h"

#include <cstdlib>
#include <cstring>

#include "framework/ByteOrder.h"
#include "framework/TextException.h"

CMemDibBitmap::CMemDibBitmap() : m_headerBlock(nullptr) { CMemDibBitmap::AllocStorage(16, 16, 8, false); }

CMemDibBitmap::~CMemDibBitmap() { CMemDibBitmap::FreeStorage(); }

int32_t CMemDibBitmap::MemoryUsed() const
{
    const uint16_t depth = m_headerBlock ? GetLe16(m_headerBlock + 14) : m_depth;
    return int32_t(36 + HeaderBlockSize(depth) + int64_t(RowStride()) * m_height);
}

int32_t CMemDibBitmap::RowStride() const { return int32_t(StrideFor(m_width, m_depth)); }

void CMemDibBitmap::AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    const int32_t total = CheckedPackedSize(width, height, depth);
    try {
        m_headerBlock = static_cast<uint8_t*>(std::malloc(size_t(total)));
        if (!m_headerBlock) RaiseError(DERR_NO_MEMORY, "Out of memory allocating bitmap.");
        WriteBitmapInfoHeader(m_headerBlock, width, height, depth);
        LocatePointers();
        FinishCreate(width, height, depth, alpha);
    } catch (...) {
        // The row table may fail after the block: neither stays, also when
        // this runs from the constructor, after which no destructor of this
        // class would run.
        CMemDibBitmap::FreeStorage();
        throw;
    }
}

void CMemDibBitmap::FreeStorage()
{
    std::free(m_headerBlock);
    m_headerBlock = nullptr;
    m_palette = nullptr;
    m_pixels = nullptr;
    FreeRowTable();
}

void CMemDibBitmap::BuildRowTable() { FillRowTable(RowStride()); }

void CMemDibBitmap::LocatePointers()
{
    const uint16_t depth = GetLe16(m_headerBlock + 14);
    if (depth < 16) {
        m_palette = m_headerBlock + kBitmapInfoHeaderSize;
        m_pixels = m_headerBlock + HeaderBlockSize(depth);
    } else {
        m_palette = nullptr;
        m_pixels = m_headerBlock + kBitmapInfoHeaderSize;
    }
}

void CMemDibBitmap::CreateFromDib(const uint8_t* block, size_t blockSize)
{
    if (!block || blockSize < size_t(kBitmapInfoHeaderSize))
        RaiseError(DERR_BAD_FORMAT, "DIB block is too short for its header.");
    // Newer writers (resource compilers among them) put a 108- or 124-byte
    // header in front; its first 40 bytes are a BITMAPINFOHEADER and the
    // colour table follows the whole header.
    const uint32_t headerSize = GetLe32(block);
    if (headerSize < uint32_t(kBitmapInfoHeaderSize))
        RaiseError(DERR_BAD_FORMAT, "DIB header is shorter than a BITMAPINFOHEADER.");
    const int32_t width = int32_t(GetLe32(block + 4));
    const int32_t height = int32_t(GetLe32(block + 8));
    const uint16_t depth = GetLe16(block + 14);
    const uint32_t clrUsed = GetLe32(block + 32);
    CheckedPackedSize(width, height, depth);

    // A nonzero biClrUsed counts the colour table at every depth: resources
    // often carry a short palette, and 16 to 32-bit DIBs may carry a table
    // for display on palette devices. Either way it precedes the pixels.
    const uint32_t fullCount = depth < 16 ? 1u << depth : 0;
    const uint32_t count = clrUsed != 0 ? clrUsed : fullCount;
    if (depth < 16 && count > fullCount) RaiseError(DERR_BAD_FORMAT, "DIB palette is longer than its depth allows.");
    // With a 40-byte header, BI_BITFIELDS (3) and BI_ALPHABITFIELDS (6) put
    // their three or four colour masks behind it; larger headers hold them
    // inside. The masks are not kept: the bitmap's own header says BI_RGB.
    const uint32_t compression = GetLe32(block + 16);
    uint64_t tableAt = headerSize;
    if (headerSize == uint32_t(kBitmapInfoHeaderSize) && (compression == 3 || compression == 6))
        tableAt += compression == 3 ? 12 : 16;
    const uint64_t pixelsAt = tableAt + 4 * uint64_t(count);
    const uint64_t pixelBytes = uint64_t(PixelBytes(width, height, depth));
    if (uint64_t(blockSize) < pixelsAt + pixelBytes)
        RaiseError(DERR_BAD_FORMAT, "DIB block is shorter than its header declares.");

    // Through the virtual AllocStorage, so that each form puts the pixels
    // where it keeps them (the heap block, or a section). The default
    // palette stays behind the entries the block does not have; a table
    // beside 16 to 32-bit pixels is not kept, as those bitmaps have none.
    FreeStorage();
    AllocStorage(width, height, depth, false);
    if (depth < 16 && count) std::memcpy(m_palette, block + tableAt, 4 * size_t(count));
    if (pixelBytes) std::memcpy(m_pixels, block + pixelsAt, size_t(pixelBytes));
}

std::vector<uint8_t> CMemDibBitmap::ExportPackedDib() const
{
    if (!m_headerBlock) return {};
    const size_t n = size_t(PackedSize(m_width, m_height, m_depth));
    return std::vector<uint8_t>(m_headerBlock, m_headerBlock + n);
}
