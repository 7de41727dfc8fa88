/*
 * Lets a decoder fill what looks like an ordinary bitmap while the picture ends up, reduced if
 * need be, in the caller's. AllocStorage decides once, from the box, the orientation, the depth
 * and any full size already given, where the rows go, and records it in m_mode, which the other
 * methods follow. The pixel pointer, palette and row table are borrowed from whichever bitmap or
 * band is in use. Rows to be reduced pass through PushRow to the downscaler, and its result
 * reaches the caller's bitmap only in Finish.
 */
#include "bitmap/ShrinkBitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "bitmap/MemDibBitmap.h"
#include "bitmap/Orientation.h"
#include "convert/RowConvert.h"
#include "framework/TextException.h"

namespace {

// Relaxed access is enough: the value stands alone and publishes no other data.
std::atomic<int64_t> g_sourcePixelLimit{kShrinkSourcePixelLimit};

std::unique_ptr<uint8_t[]> NewBytes(size_t count)
{
    // A count of 0 still gets one byte, and the bytes are not cleared.
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[count ? count : 1]);
    if (!p) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
    return p;
}

}  // namespace

int64_t ShrinkSourcePixelLimit() { return g_sourcePixelLimit.load(std::memory_order_relaxed); }

void SetShrinkSourcePixelLimit(int64_t pixels)
{
    // The cap can only be lowered from the constant: 0 becomes 1, and 2^30 becomes 2^28.
    g_sourcePixelLimit.store(std::clamp<int64_t>(pixels, 1, kShrinkSourcePixelLimit), std::memory_order_relaxed);
}

CShrinkBitmap::CShrinkBitmap(CBitmapBase* target, int32_t boxWidth, int32_t boxHeight, const int32_t* orientation,
                             bool crop)
    : m_target(target), m_boxWidth(boxWidth), m_boxHeight(boxHeight), m_orientation(orientation), m_crop(crop)
{
}

// Named with its class because virtual calls in a destructor go no further down than this class. A
// second run after Finish finds null pointers and does nothing.
CShrinkBitmap::~CShrinkBitmap() { CShrinkBitmap::FreeStorage(); }

int32_t CShrinkBitmap::RowStride() const
{
    switch (m_mode) {
    case Mode::Direct: return m_target->RowStride();
    case Mode::Whole: return m_whole->RowStride();
    default: return m_stride;
    }
}

int32_t CShrinkBitmap::MemoryUsed() const
{
    // A streamed picture counts only its band, not its full height.
    return int32_t(36 + HeaderBlockSize(m_depth) + int64_t(RowStride()) * (m_mode == Mode::Streamed ? m_bandRows : m_height));
}

void CShrinkBitmap::StoredBox(int32_t* width, int32_t* height) const
{
    // Read through the pointer at each call, so the decoder must have recorded the turn before the
    // storage is allocated. With orientation 6, a 200 x 100 box becomes 100 x 200.
    const bool turned = m_orientation && *m_orientation >= ORIENT_TRANSPOSE && *m_orientation <= ORIENT_TURN_CCW;
    *width = turned ? m_boxHeight : m_boxWidth;
    *height = turned ? m_boxWidth : m_boxHeight;
}

// The decoder's picture held whole, in a bitmap of its own, to be reduced
// at Finish.
void CShrinkBitmap::HoldWhole(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    m_whole.reset(new (std::nothrow) CMemDibBitmap());
    if (!m_whole) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
    m_whole->Create(width, height, depth, alpha);
    m_pixels = m_whole->Pixels();
    m_palette = m_whole->Palette();
    m_mode = Mode::Whole;
}

void CShrinkBitmap::AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha)
{
    // A band request serves one allocation: it is cleared here and set again only if the picture
    // is really streamed.
    const int32_t bandRows = m_bandRows;
    m_bandRows = 0;
    if (width < 0 || height < 0) throw CBitmapSizeException(width, height, depth, -1, BitmapSizeLimit());
    int32_t boxWidth, boxHeight, outWidth, outHeight;
    StoredBox(&boxWidth, &boxHeight);
    const bool scaled = m_fullWidth > 0 && m_fullHeight > 0;
    const int32_t fullWidth = scaled ? m_fullWidth : width;
    const int32_t fullHeight = scaled ? m_fullHeight : height;
    rowconvert::ReduceAxis axes[2];
    if (m_crop) {
        uint64_t start[2], length[2];
        rowconvert::FillBox(fullWidth, fullHeight, boxWidth, boxHeight, &outWidth, &outHeight, start, length);
        for (int k = 0; k < 2; ++k) axes[k].windowStart = start[k], axes[k].windowLength = length[k];
    } else {
        rowconvert::FitInBox(fullWidth, fullHeight, boxWidth, boxHeight, &outWidth, &outHeight);
    }
    if (scaled && m_scaleDenominator > 0 && m_scaleNumerator > 0) {
        // The true extent in delivered pixels, as a fraction. A side of 1001 decoded at 1/8
        // arrives as 126 pixels but covers 1001/8 = 125.125, so the last one weighs only an
        // eighth.
        axes[0].extent = int64_t(fullWidth) * m_scaleNumerator;
        axes[1].extent = int64_t(fullHeight) * m_scaleNumerator;
        axes[0].extentDenominator = axes[1].extentDenominator = m_scaleDenominator;
    }
    // Never enlarges: the fit is made from the full size and may exceed what the decoder delivers,
    // which the downscaler refuses.
    if (outWidth > width) outWidth = width;
    if (outHeight > height) outHeight = height;

    // A picture that fits goes straight into the caller's bitmap. So does
    // one the decoder has reduced to the fitted size itself, except at 8
    // bits: every reduced picture comes out at 32.
    const bool reduced = fullWidth != width || fullHeight != height;
    // 2^32 stands for the whole side; a shorter window means the crop cuts something off, which
    // direct writing cannot do.
    const bool whole = axes[0].windowLength == uint64_t(1) << 32 && axes[1].windowLength == uint64_t(1) << 32;
    // Depths other than 8 and 32 also go straight through, at their own size even when that
    // exceeds the box.
    if ((outWidth == width && outHeight == height && whole && (depth == 32 || !reduced)) || (depth != 8 && depth != 32)) {
        m_target->Create(width, height, depth, alpha);
        m_mode = Mode::Direct;
        m_pixels = m_target->Pixels();
        m_palette = m_target->Palette();
        FinishCreate(width, height, depth, alpha);
        return;
    }

    m_stride = int32_t(StrideFor(width, depth));
    if (outWidth == 0 || outHeight == 0) {
        // Nothing to reduce: the decoder's empty rows go to a bitmap of
        // their own, and the caller's has the size held to the box.
        m_target->Create(outWidth, outHeight, depth, alpha);
        // No downscaler is made on this path, so Finish just frees the storage.
        HoldWhole(width, height, depth, alpha);
        FinishCreate(width, height, depth, alpha);
        return;
    }
    // The caps take the place of the size limit for a picture that is never
    // held; the size limit applies to the reduced one.
    const int64_t cap = ShrinkSourcePixelLimit();
    // Tested before the caller's bitmap is created, with the products in 64 bits: 20000 x 20000 is
    // 400 million pixels, over 2^28, and is refused.
    if (int64_t(fullWidth) * fullHeight > cap || fullWidth > kShrinkSourceSideLimit ||
        fullHeight > kShrinkSourceSideLimit || int64_t(width) * height > cap)
        throw CTextException(DERR_TOO_LARGE, "Bitmap size too large.\n");
    m_target->Create(outWidth, outHeight, 32, alpha);
    if (bandRows > 0) {
        const size_t bandBytes = size_t(m_stride) * size_t(bandRows);
        // The extra 1024 bytes are a palette of 256 entries of 4 bytes, placed behind the last
        // band row.
        m_band = NewBytes(bandBytes + (depth == 8 ? 1024 : 0));
        m_pixels = m_band.get();
        m_palette = depth == 8 ? m_band.get() + bandBytes : nullptr;
        m_bandRows = bandRows;
        m_mode = Mode::Streamed;
    } else {
        HoldWhole(width, height, depth, alpha);
    }
    if (depth == 8) m_line = NewBytes(size_t(width) * 4);
    m_downscaler.reset(new (std::nothrow) rowconvert::CBoxDownscaler());
    if (!m_downscaler) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
    // Comes after the target's Create, since Begin takes the output size from it.
    m_downscaler->Begin(width, height, m_target, alpha, axes);
    FinishCreate(width, height, depth, alpha);
}

void CShrinkBitmap::FreeStorage()
{
    // Tables belong to another bitmap (a streamed picture has none): they
    // are only let go of.
    m_rowTable = nullptr;
    m_downscaler.reset();
    m_whole.reset();
    m_band.reset();
    m_line.reset();
    m_pixels = nullptr;
    m_palette = nullptr;
    m_mode = Mode::None;
}

void CShrinkBitmap::BuildRowTable()
{
    switch (m_mode) {
    case Mode::Direct: m_rowTable = m_target->RowTable(); break;
    case Mode::Whole: m_rowTable = m_whole->RowTable(); break;
    case Mode::Streamed:
    case Mode::None: m_rowTable = nullptr; break;
    }
}

void CShrinkBitmap::PushRow(int32_t y, const uint8_t* row)
{
    // The downscaler takes 4 bytes a pixel, so indices are looked up first; the palette must
    // therefore be filled in before the first row is reported.
    if (m_depth == 8) {
        static const rowconvert::RowProc spread = rowconvert::PickRowProc(rowconvert::Conversion::Index8ToBgra);
        spread(m_line.get(), row, m_width, m_palette);
        row = m_line.get();
    }
    m_downscaler->PushRow(y, row);
}

void CShrinkBitmap::RowsWritten(int32_t first, int32_t count)
{
    if (m_mode != Mode::Streamed) return;
    // Rows outside the picture are skipped: at height 100, a report of 8 rows from 96 pushes 96 to
    // 99. With a band of 16, row 32 reuses the slot of row 16, so that row must be reported before
    // it is overwritten.
    for (int32_t y = std::max(first, 0); y < first + count && y < m_height; ++y) PushRow(y, Row(y));
}

void CShrinkBitmap::Finish()
{
    if (m_downscaler) {
        if (m_mode == Mode::Whole)
            for (int32_t y = 0; y < m_height; ++y) PushRow(y, m_rowTable[y]);
        // Has to run before FreeStorage, which destroys the downscaler and the sums it holds.
        m_downscaler->Finish();
    }
    FreeStorage();
}
