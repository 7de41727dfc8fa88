// Row decoding of PICT bitmaps and pixel maps: rows stored as they are or
// packed with PackBits, pixels of 1 to 32 bits expanded to palette indices
// or to blue, green, red, alpha.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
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

using rowconvert::Conversion;
using rowconvert::PickRowProc;
using rowconvert::RowProc;

// The converter of a record's pixels: at depth 32 to blue, green, red, alpha
// through the working palette, else to one index a pixel. 16-bit pixels have
// no index form; the callers refuse them at depth 8 first.
RowProc PickExpandProc(int32_t pixelSize, bool bgra)
{
    switch (pixelSize) {
    case 1: return PickRowProc(bgra ? Conversion::Index1ToBgra : Conversion::Index1ToIndex);
    case 2: return PickRowProc(bgra ? Conversion::Index2ToBgra : Conversion::Index2ToIndex);
    case 4: return PickRowProc(bgra ? Conversion::Index4ToBgra : Conversion::Index4ToIndex);
    case 8: return PickRowProc(bgra ? Conversion::Index8ToBgra : Conversion::Copy8);
    default: return bgra ? PickRowProc(Conversion::X555BeToBgra) : nullptr;
    }
}

inline int32_t PixelsPerUnit(int32_t pixelSize) { return pixelSize < 8 ? 8 / pixelSize : 1; }

}  // namespace

const uint8_t* CMacPictDecoder::takePackedRow(bool wordCount, int32_t* length)
{
    *length = wordCount ? read16() : m_source->TakeByte();
    return m_source->TakeBytes(*length);
}

void CMacPictDecoder::expandBuf(uint8_t* dst, const uint8_t* src, int32_t count, int32_t pixelSize)
{
    PickExpandProc(pixelSize, true)(dst, src, count * PixelsPerUnit(pixelSize), m_palette);
}

void CMacPictDecoder::expandBuf8(uint8_t* dst, const uint8_t* src, int32_t count, int32_t pixelSize)
{
    const RowProc proc = PickExpandProc(pixelSize, false);
    if (!proc) RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
    proc(dst, src, count * PixelsPerUnit(pixelSize), nullptr);
}

void CMacPictDecoder::unpack8(const PixMapHeader& header, uint16_t rowBytes)
{
    const int32_t width = header.Width();
    const int32_t height = header.Height();
    int32_t n = rowBytes & 0x7FFF;
    if (n == 0) n = width;
    const bool bgra = m_depth == 32;
    const uint8_t* const palette = m_palette;
    uint8_t** const rows = m_rows;
    const size_t rowX = m_rowX;
    const RowProc expand = PickExpandProc(8, bgra);

    if (n < kMinPackedRowBytes) {
        const int32_t pixels = std::min(width, n);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = m_source->TakeBytes(n);
            uint8_t* dst = rows[y] + rowX;
            const int32_t pixelBytes = bgra ? 4 : 1;
            expand(dst, src, pixels, palette);
            std::memset(dst + pixelBytes * pixels, 0, size_t(pixelBytes) * size_t(width - pixels));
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
                [scratch, palette, expand](int32_t pos, const uint8_t* s, int32_t units) {
                    expand(scratch + 4 * pos, s, units, palette);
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
                [scratch, expand](int32_t pos, const uint8_t* s, int32_t units) { expand(scratch + pos, s, units, nullptr); },
                [scratch](int32_t pos, const uint8_t* s, int32_t units) { FillRun(scratch + pos, s[0], units); });
        }
        // Decoding fills from the left, so zeroing the tail is the same as
        // clearing the row first.
        std::memset(scratch + pixelBytes * filled, 0, size_t(pixelBytes) * size_t(width - filled));
        std::memcpy(rows[y] + rowX, scratch, size_t(pixelBytes) * size_t(width));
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
    uint8_t** const rows = m_rows;
    const size_t rowX = m_rowX;
    const RowProc interleave = PickRowProc(cmpCount == 4 ? Conversion::Planes4ToBgra : Conversion::Planes3ToBgra);

    for (int32_t y = 0; y < height; ++y) {
        int32_t count = 0;
        const uint8_t* src = takePackedRow(wordCount, &count);
        const int32_t filled = WalkPackBits<1>(
            src, count, planeBytes,
            [scratch](int32_t pos, const uint8_t* s, int32_t units) { std::memcpy(scratch + pos, s, size_t(units)); },
            [scratch](int32_t pos, const uint8_t* s, int32_t units) { FillRun(scratch + pos, s[0], units); });
        std::memset(scratch + filled, 0, size_t(planeBytes - filled));

        interleave(rows[y] + rowX, scratch, width, nullptr);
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
    uint8_t** const rows = m_rows;
    const size_t rowX = m_rowX;
    const uint8_t* const palette = m_palette;
    const RowProc expand = PickExpandProc(pixelSize, bgra);

    if (length < kMinPackedRowBytes) {
        const int32_t pixels = std::min(width, length / unitBytes * perUnit);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* src = m_source->TakeBytes(length);
            uint8_t* dst = rows[y] + rowX;
            expand(dst, src, pixels, palette);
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
            expand(scratch + pos * unitOut, s, units * perUnit, palette);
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
        std::memcpy(rows[y] + rowX, scratch, size_t(pixelBytes) * size_t(width));
    }
}
