#pragma once
// The bitmap a decoder writes into when its caller wants the picture no
// larger than a box: it stands in front of the caller's bitmap, which
// receives the reduced picture.
//
// A decoder creates it at the image's size as always. When the image fits
// the box, the caller's bitmap is created at that size and the decoder
// writes straight into it. Otherwise the caller's bitmap is created at the
// fitted size (32 bits, the image's alpha flag), and the rows go to the
// area-averaging reduction in one of two ways:
// - streamed: a decoder that writes every row once, reaches it through
//   Row(y) and says when it has (StreamRows before Create, then
//   RowsWritten) writes into a band of a few rows, each reduced as it is
//   reported. The full-size picture never exists, so its size is bounded by
//   the pixel caps below, not by the size limit, and there is no row table:
//   nothing is kept per source row.
// - whole: for any other decoder the full-size picture is held here, under
//   the size limit as in a plain decode, and reduced by Finish.
//
// Internal to the library (not installed).

#include <cstdint>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "convert/Downscale.h"

class CMemDibBitmap;

// A picture to be reduced may have at most this many pixels, and at most
// this many on a side: a streamed one costs time with its size even though
// its memory does not grow with it. (A picture held whole meets the size
// limit first.)
constexpr int64_t kShrinkSourcePixelLimit = int64_t(1) << 28;
constexpr int32_t kShrinkSourceSideLimit = int32_t(1) << 24;

// The pixel cap in force, process-wide: kShrinkSourcePixelLimit unless the
// fuzz targets lower it (as they refuse large plain decodes) to keep their
// runs short.
int64_t ShrinkSourcePixelLimit();
void SetShrinkSourcePixelLimit(int64_t pixels);

class CShrinkBitmap : public CBitmapBase {
public:
    // orientation: where the decoder records the turn its picture needs
    // (auto-orientation), or null. A turn of 90 degrees exchanges the box's
    // sides for the stored picture, so that the picture fits as shown.
    // crop: fill the box and cut the centre, in place of fitting the box.
    CShrinkBitmap(CBitmapBase* target, int32_t boxWidth, int32_t boxHeight, const int32_t* orientation,
                  bool crop = false);
    ~CShrinkBitmap() override;

    int32_t MemoryUsed() const override;
    int32_t RowStride() const override;

    // The box the stored picture must fit (sides exchanged for a turn).
    void StoredBox(int32_t* width, int32_t* height) const;
    // The decoder will write rows once each and report them, in a band of
    // bandRows rows (y goes to slot y mod bandRows), reached only through
    // Row(y): a streamed picture has no row table. For the next Create.
    void StreamRows(int32_t bandRows) { m_bandRows = bandRows > 0 ? bandRows : 1; }
    // Row y as the decoder writes it: its slot in the band when streamed,
    // else the row table's entry.
    uint8_t* Row(int32_t y) const
    {
        return m_mode == Mode::Streamed ? m_pixels + size_t(y % m_bandRows) * size_t(m_stride) : m_rowTable[y];
    }
    // The size of the picture when the decoder delivers it already reduced
    // (a JPEG decoded at numerator / denominator of its size, each side
    // rounded up): the output is fitted from this size, not from the one
    // created, and its pixels are placed on the picture as it was reduced.
    void SetFullSize(int32_t width, int32_t height, int32_t numerator, int32_t denominator)
    {
        m_fullWidth = width, m_fullHeight = height;
        m_scaleNumerator = numerator, m_scaleDenominator = denominator;
    }
    // Rows first to first + count - 1 are written; for streamed pictures.
    void RowsWritten(int32_t first, int32_t count);
    // Completes the reduction into the caller's bitmap.
    void Finish();

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override;
    void FreeStorage() override;
    void BuildRowTable() override;

private:
    enum class Mode { None, Direct, Streamed, Whole };
    void PushRow(int32_t y, const uint8_t* row);
    void HoldWhole(int32_t width, int32_t height, uint16_t depth, bool alpha);

    CBitmapBase* m_target;
    int32_t m_boxWidth, m_boxHeight;
    const int32_t* m_orientation;
    bool m_crop;
    int32_t m_bandRows = 0;
    int32_t m_fullWidth = 0, m_fullHeight = 0;
    int32_t m_scaleNumerator = 1, m_scaleDenominator = 1;
    Mode m_mode = Mode::None;
    int32_t m_stride = 0;
    std::unique_ptr<uint8_t[]> m_band;     // streamed rows, then the palette
    std::unique_ptr<uint8_t[]> m_line;     // an 8-bit row as 32-bit pixels
    std::unique_ptr<CMemDibBitmap> m_whole;
    std::unique_ptr<rowconvert::CBoxDownscaler> m_downscaler;
};
