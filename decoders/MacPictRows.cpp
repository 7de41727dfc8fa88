// Row decoding of PICT bitmaps and pixel maps: rows stored as they are or
// packed with PackBits, pixels of 1 to 32 bits expanded to palette indices
// or to blue, green, red, alpha.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "decoders/MacPictDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

namespace {

// Rows with fewer bytes than this are stored unpacked.
constexpr int64_t kMinPackedRowBytes = 8;
// Rows longer than this carry a 16-bit byte count, shorter ones one byte.
constexpr int64_t kMaxByteCountRow = 250;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using ScratchRow = std::unique_ptr<uint8_t, FreeDeleter>;

// One row per record, reused for every row and released on every path.
ScratchRow AllocRow(int64_t bytes)
{
    auto* p = static_cast<uint8_t*>(std::malloc(size_t(std::max<int64_t>(bytes, 1))));
    if (!p) RaiseError(DERR_NO_MEMORY, "Out of memory allocating row buffer.");
    return ScratchRow(p);
}

inline void CopyEntry(uint8_t* dst, const uint8_t* palette, unsigned index)
{
    std::memcpy(dst, palette + 4 * index, 4);
}

// Walks the PackBits groups of one row. literal(pos, src, units) and
// run(pos, src, units) write units starting at unit position pos. A group is
// clipped to capUnits, and a literal or run that reaches past the row's bytes
// stops at them. Returns the units written.
template <int UnitBytes, class Literal, class Run>
inline int32_t WalkPackBits(const uint8_t* p, int32_t length, int32_t capUnits, Literal&& literal, Run&& run)
{
    const uint8_t* const end = p + length;
    int32_t pos = 0;
    while (pos < capUnits && end - p > 0) {
        const int32_t flag = *p++;
        if (flag < 0x80) {
            const int32_t units = std::min<int32_t>(flag + 1, int32_t(end - p) / UnitBytes);
            const int32_t take = std::min(units, capUnits - pos);
            literal(pos, p, take);
            pos += take;
            p += units * UnitBytes;
        } else if (flag > 0x80) {
            if (end - p < UnitBytes) break;
            const int32_t take = std::min(257 - flag, capUnits - pos);
            run(pos, p, take);
            pos += take;
            p += UnitBytes;
        }
        // 0x80 is an empty group.
    }
    return pos;
}

// Runs of plane bytes are mostly short: fill them in fixed chunks, which
// compile to a few vector stores instead of a call. The chunks may reach up
// to kRunChunk - 1 bytes past the run; the next group or the zeroed tail
// overwrites them, and the scratch row has that much room at its end.
constexpr int32_t kRunChunk = 16;

inline void FillRun(uint8_t* dst, uint8_t value, int32_t units)
{
    for (int32_t k = 0; k < units; k += kRunChunk) std::memset(dst + k, value, kRunChunk);
}

// Repeats the first block bytes of dst until total bytes are filled, in
// doubling copies.
inline void Replicate(uint8_t* dst, size_t block, size_t total)
{
    size_t done = block;
    while (done < total) {
        const size_t n = std::min(done, total - done);
        std::memcpy(dst + done, dst, n);
        done += n;
    }
}

template <int Bits>
void ExpandIndexedToBgra(uint8_t* dst, const uint8_t* src, int32_t pixels, const uint8_t* palette)
{
    constexpr int32_t perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    int32_t x = 0;
    for (; x + perByte <= pixels; x += perByte, ++src, dst += 4 * perByte) {
        const unsigned b = *src;
        for (int32_t k = 0; k < perByte; ++k) CopyEntry(dst + 4 * k, palette, (b >> (8 - Bits * (k + 1))) & mask);
    }
    if (x < pixels) {
        const unsigned b = *src;
        for (int32_t k = 0; x < pixels; ++k, ++x, dst += 4) CopyEntry(dst, palette, (b >> (8 - Bits * (k + 1))) & mask);
    }
}

template <int Bits>
void ExpandIndexedToIndex(uint8_t* dst, const uint8_t* src, int32_t pixels)
{
    constexpr int32_t perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    int32_t x = 0;
    for (; x + perByte <= pixels; x += perByte, ++src, dst += perByte) {
        const unsigned b = *src;
        for (int32_t k = 0; k < perByte; ++k) dst[k] = uint8_t((b >> (8 - Bits * (k + 1))) & mask);
    }
    if (x < pixels) {
        const unsigned b = *src;
        for (int32_t k = 0; x < pixels; ++k, ++x) *dst++ = uint8_t((b >> (8 - Bits * (k + 1))) & mask);
    }
}

// 16-bit pixels: x RRRRR GGGGG BBBBB, big-endian; the low three bits of each
// component stay 0.
void Expand16ToBgra(uint8_t* dst, const uint8_t* src, int32_t pixels)
{
    for (int32_t x = 0; x < pixels; ++x, src += 2, dst += 4) {
        const unsigned v = GetBe16(src);
        dst[0] = uint8_t((v & 0x1F) << 3);
        dst[1] = uint8_t(((v >> 5) & 0x1F) << 3);
        dst[2] = uint8_t(((v >> 10) & 0x1F) << 3);
        dst[3] = 255;
    }
}

// pixels pixels from src, for the pixel sizes the row decoders accept.
void ExpandPixelsToBgra(uint8_t* dst, const uint8_t* src, int32_t pixels, int32_t pixelSize, const uint8_t* palette)
{
    switch (pixelSize) {
    case 1: ExpandIndexedToBgra<1>(dst, src, pixels, palette); break;
    case 2: ExpandIndexedToBgra<2>(dst, src, pixels, palette); break;
    case 4: ExpandIndexedToBgra<4>(dst, src, pixels, palette); break;
    case 8: ExpandIndexedToBgra<8>(dst, src, pixels, palette); break;
    default: Expand16ToBgra(dst, src, pixels); break;
    }
}

void ExpandPixelsToIndex(uint8_t* dst, const uint8_t* src, int32_t pixels, int32_t pixelSize)
{
    switch (pixelSize) {
    case 1: ExpandIndexedToIndex<1>(dst, src, pixels); break;
    case 2: ExpandIndexedToIndex<2>(dst, src, pixels); break;
    case 4: ExpandIndexedToIndex<4>(dst, src, pixels); break;
    case 8: std::memcpy(dst, src, size_t(pixels)); break;
    default: RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
    }
}

inline int32_t PixelsPerUnit(int32_t pixelSize) { return pixelSize < 8 ? 8 / pixelSize : 1; }

// One row of component planes (red, green, blue; or alpha, red, green,
// blue) into blue, green, red, alpha pixels. Whole pixels are assembled in
// a register and stored at once, which the compiler turns into vector code.
void InterleavePlanes(uint8_t* dst, const uint8_t* planes, int32_t width, int32_t cmpCount)
{
    const uint8_t* __restrict a = planes;
    const uint8_t* __restrict r = cmpCount == 4 ? a + width : planes;
    const uint8_t* __restrict g = r + width;
    const uint8_t* __restrict b = g + width;
    uint8_t* __restrict d = dst;
    if constexpr (std::endian::native == std::endian::little) {
        if (cmpCount == 4) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = uint32_t(b[x]) | uint32_t(g[x]) << 8 | uint32_t(r[x]) << 16 | uint32_t(a[x]) << 24;
                std::memcpy(d + 4 * x, &v, 4);
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = uint32_t(b[x]) | uint32_t(g[x]) << 8 | uint32_t(r[x]) << 16 | 0xFF000000u;
                std::memcpy(d + 4 * x, &v, 4);
            }
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            d[4 * x] = b[x];
            d[4 * x + 1] = g[x];
            d[4 * x + 2] = r[x];
            d[4 * x + 3] = cmpCount == 4 ? a[x] : 255;
        }
    }
}

}  // namespace

const uint8_t* CMacPictDecoder::takePackedRow(bool wordCount, int32_t* length)
{
    *length = wordCount ? read16() : m_source->TakeByte();
    return m_source->TakeBytes(*length);
}

void CMacPictDecoder::expandBuf(uint8_t* dst, const uint8_t* src, int32_t count, int32_t pixelSize)
{
    ExpandPixelsToBgra(dst, src, count * PixelsPerUnit(pixelSize), pixelSize, m_palette);
}

void CMacPictDecoder::expandBuf8(uint8_t* dst, const uint8_t* src, int32_t count, int32_t pixelSize)
{
    ExpandPixelsToIndex(dst, src, count * PixelsPerUnit(pixelSize), pixelSize);
}

void CMacPictDecoder::unpack8(const PixMapHeader& header, uint16_t rowBytes)
{
    const int32_t width = header.Width();
    const int32_t height = header.Height();
    int32_t n = rowBytes & 0x7FFF;
    if (n == 0) n = width;
    const bool bgra = m_depth == 32;
    const uint8_t* const palette = m_palette;
    uint8_t** const rows = m_bitmap->RowTable();

    if (n < kMinPackedRowBytes) {
        const int32_t pixels = std::min(width, n);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = m_source->TakeBytes(n);
            uint8_t* dst = rows[y];
            if (bgra) {
                for (int32_t x = 0; x < pixels; ++x) CopyEntry(dst + 4 * x, palette, src[x]);
                std::memset(dst + 4 * pixels, 0, size_t(4 * (width - pixels)));
            } else {
                std::memcpy(dst, src, size_t(pixels));
                std::memset(dst + pixels, 0, size_t(width - pixels));
            }
        }
        return;
    }

    const int32_t pixelBytes = bgra ? 4 : 1;
    ScratchRow scratchRow = AllocRow(int64_t(width) * pixelBytes + kRunChunk);
    uint8_t* const scratch = scratchRow.get();
    const bool wordCount = n > kMaxByteCountRow;
    for (int32_t y = 0; y < height; ++y) {
        int32_t length = 0;
        const uint8_t* src = takePackedRow(wordCount, &length);
        int32_t filled;
        if (bgra) {
            filled = WalkPackBits<1>(
                src, length, width,
                [scratch, palette](int32_t pos, const uint8_t* s, int32_t units) {
                    uint8_t* d = scratch + 4 * pos;
                    for (int32_t k = 0; k < units; ++k) CopyEntry(d + 4 * k, palette, s[k]);
                },
                [scratch, palette](int32_t pos, const uint8_t* s, int32_t units) {
                    uint32_t v;
                    std::memcpy(&v, palette + 4 * s[0], 4);
                    uint8_t* d = scratch + 4 * pos;
                    for (int32_t k = 0; k < units; ++k) std::memcpy(d + 4 * k, &v, 4);
                });
        } else {
            filled = WalkPackBits<1>(
                src, length, width,
                [scratch](int32_t pos, const uint8_t* s, int32_t units) { std::memcpy(scratch + pos, s, size_t(units)); },
                [scratch](int32_t pos, const uint8_t* s, int32_t units) { FillRun(scratch + pos, s[0], units); });
        }
        // Decoding fills from the left, so zeroing the tail is the same as
        // clearing the row first.
        std::memset(scratch + pixelBytes * filled, 0, size_t(pixelBytes) * size_t(width - filled));
        std::memcpy(rows[y], scratch, size_t(pixelBytes) * size_t(width));
    }
}

void CMacPictDecoder::unpack32(const PixMapHeader& header, uint16_t rowBytes, uint16_t cmpCount)
{
    // Four bytes a pixel would overrun the rows of an 8-bit bitmap.
    if (m_depth != 32) RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
    if (cmpCount != 3 && cmpCount != 4) RaiseError(DERR_BAD_FORMAT, "Bad component count in unpack32.");
    const int32_t width = header.Width();
    const int32_t height = header.Height();
    // Pixel maps keep bit 15 in rowBytes, so their rows always have 16-bit
    // byte counts.
    const int64_t length = rowBytes ? int64_t(rowBytes) : int64_t(cmpCount) * width;
    const bool wordCount = length > kMaxByteCountRow;
    const int32_t planeBytes = cmpCount * width;
    ScratchRow scratchRow = AllocRow(int64_t(planeBytes) + kRunChunk);
    uint8_t* const scratch = scratchRow.get();
    uint8_t** const rows = m_bitmap->RowTable();

    for (int32_t y = 0; y < height; ++y) {
        int32_t count = 0;
        const uint8_t* src = takePackedRow(wordCount, &count);
        const int32_t filled = WalkPackBits<1>(
            src, count, planeBytes,
            [scratch](int32_t pos, const uint8_t* s, int32_t units) { std::memcpy(scratch + pos, s, size_t(units)); },
            [scratch](int32_t pos, const uint8_t* s, int32_t units) { FillRun(scratch + pos, s[0], units); });
        std::memset(scratch + filled, 0, size_t(planeBytes - filled));

        InterleavePlanes(rows[y], scratch, width, cmpCount);
    }
}

void CMacPictDecoder::unpackbits(const PixMapHeader& header, uint16_t rowBytes, uint16_t pixelSize)
{
    const int32_t width = header.Width();
    const int32_t height = header.Height();
    // 16-bit pixel maps keep bit 15, so their rows are always packed with
    // 16-bit byte counts.
    int32_t length = pixelSize <= 8 ? (rowBytes & 0x7FFF) : rowBytes;
    const int32_t unitBytes = pixelSize == 16 ? 2 : 1;
    if (length == 0) length = width * unitBytes;
    if (pixelSize != 1 && pixelSize != 2 && pixelSize != 4 && pixelSize != 8 && pixelSize != 16)
        RaiseErrorF(DERR_BAD_FORMAT, "Illegal bpp value in unpackbits: %d\n", int(pixelSize));
    const bool bgra = m_depth == 32;
    if (pixelSize == 16 && !bgra) RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
    const int32_t perUnit = PixelsPerUnit(pixelSize);
    const int32_t pixelBytes = bgra ? 4 : 1;
    uint8_t** const rows = m_bitmap->RowTable();

    if (length < kMinPackedRowBytes) {
        const int32_t pixels = std::min(width, length / unitBytes * perUnit);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = m_source->TakeBytes(length);
            uint8_t* dst = rows[y];
            if (bgra)
                ExpandPixelsToBgra(dst, src, pixels, pixelSize, m_palette);
            else
                ExpandPixelsToIndex(dst, src, pixels, pixelSize);
            std::memset(dst + pixelBytes * pixels, 0, size_t(pixelBytes) * size_t(width - pixels));
        }
        return;
    }

    // Whole units only: the last one may reach up to perUnit - 1 pixels past
    // the row, which the copy to the bitmap leaves out.
    const int32_t capUnits = (width + perUnit - 1) / perUnit;
    const int32_t unitOut = perUnit * pixelBytes;  // output bytes of one unit
    ScratchRow scratchRow = AllocRow(int64_t(capUnits) * unitOut);
    uint8_t* const scratch = scratchRow.get();
    const bool wordCount = length > kMaxByteCountRow;
    for (int32_t y = 0; y < height; ++y) {
        int32_t count = 0;
        const uint8_t* src = takePackedRow(wordCount, &count);
        auto literal = [&](int32_t pos, const uint8_t* s, int32_t units) {
            if (bgra)
                expandBuf(scratch + pos * unitOut, s, units, pixelSize);
            else
                expandBuf8(scratch + pos * unitOut, s, units, pixelSize);
        };
        auto run = [&](int32_t pos, const uint8_t* s, int32_t units) {
            uint8_t* d = scratch + pos * unitOut;
            literal(pos, s, 1);
            Replicate(d, size_t(unitOut), size_t(unitOut) * size_t(units));
        };
        const int32_t filled = unitBytes == 2 ? WalkPackBits<2>(src, count, capUnits, literal, run)
                                              : WalkPackBits<1>(src, count, capUnits, literal, run);
        const int32_t filledPixels = std::min(filled * perUnit, width);
        std::memset(scratch + pixelBytes * filledPixels, 0, size_t(pixelBytes) * size_t(width - filledPixels));
        std::memcpy(rows[y], scratch, size_t(pixelBytes) * size_t(width));
    }
}
