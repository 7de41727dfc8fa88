#pragma once
// Area-averaging reduction of 32-bit rows: every output pixel is the mean of
// the source area it covers, partly covered source pixels counted by the
// part they contribute. It is what a thumbnail is made with: decoders hand
// it their rows one at a time (in any order) so that the full-size picture
// need never exist.
//
// Internal to the library (not installed), like the row converters.

#include <cstdint>
#include <memory>

class CBitmapBase;

namespace rowconvert {

// The largest width x height that fits boxWidth x boxHeight with the
// aspect of width x height, never larger than the image itself. The side
// that limits the fit gets the box's size exactly; the other side is the
// image's scaled by the same factor, rounded to nearest (halves up), and at
// least 1. An image that fits already keeps its size. Sizes of 0 stay 0.
void FitInBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
              int32_t* outHeight);

// Reduces a sourceWidth x sourceHeight picture of 4-byte pixels (blue,
// green, red, fourth byte) into a 32-bit bitmap the caller has created at
// the output size (at most the source's on each side). Rows come through
// PushRow, each at most once, in any order; each output row is written into
// the bitmap as soon as the last source row it covers has come, and the
// memory held meanwhile is a row of sums for each output row begun and not
// yet complete (two for rows that come in order).
//
// With alpha, colours are weighted by their alpha, so that transparent
// pixels lend no colour to their neighbours; without it the fourth byte is
// averaged like the others.
class CBoxDownscaler {
public:
    CBoxDownscaler();
    ~CBoxDownscaler();
    CBoxDownscaler(const CBoxDownscaler&) = delete;
    CBoxDownscaler& operator=(const CBoxDownscaler&) = delete;

    // Widths up to 2^24 pixels. Raises DERR_NO_MEMORY when its tables cannot
    // be had.
    void Begin(int32_t sourceWidth, int32_t sourceHeight, CBitmapBase* output, bool alpha);
    // Row y (0 = top) of sourceWidth pixels. Rows outside the picture or
    // pushed twice are ignored.
    void PushRow(int32_t y, const uint8_t* row);
    // Writes the output rows still incomplete from the source rows that did
    // come (black where none did). Called once after the last PushRow.
    void Finish();

private:
    struct Column;
    void AddRow(int32_t outY, const uint64_t* sums, uint64_t weight);
    void WriteRow(int32_t outY);

    int32_t m_sourceWidth = 0, m_sourceHeight = 0;
    int32_t m_width = 0, m_height = 0;
    bool m_alpha = false;
    CBitmapBase* m_output = nullptr;
    std::unique_ptr<Column[]> m_columns;
    std::unique_ptr<uint64_t[]> m_rowSums;        // one source row reduced across: 4 sums a pixel
    std::unique_ptr<uint64_t*[]> m_pending;       // per output row: its sums, while begun
    std::unique_ptr<uint64_t[]> m_pendingWeight;  // per output row: the source height it has had
    std::unique_ptr<uint8_t[]> m_seen;            // per source row: pushed already
};

}  // namespace rowconvert
