#pragma once
// The reduction a thumbnail is made with, in two stages:
// - an area-averaging box reduction by a whole factor on each side, fed
//   with rows one at a time in any order, so that the full-size picture
//   need never exist. It stops at an intermediate size of at least twice
//   the output's on each side (and under four times; a side of the source
//   less than four times the output's is kept as it is), which it holds
//   whole: at most 16 times the output's pixels;
// - a separable Lanczos-3 resampling of that small intermediate to the
//   output, in fixed point (weights of 14 bits from a table built at
//   compile time), so that every platform gives the same bytes. Its
//   ringing is clamped.
// Averaging alone low-passes twice where a decoder already delivered a
// reduced picture and aliases fine detail; the box stage keeps the memory
// and the time spent on each source pixel small, the Lanczos stage gives
// the sharpness.
//
// Geometry is exact: the output pixels share the picture (or the window
// of it that a crop keeps) evenly, even where a decoder delivered a
// picture whose last pixels stand for less than a whole pixel's share (a
// JPEG decoded at n/8 of its size is ceil(W x n / 8) pixels wide).
//
// With alpha, colours are weighted by their alpha throughout, in more than
// 8 bits, so transparent pixels lend no colour and a uniform colour keeps
// its value at every alpha; without it the fourth byte is filtered like
// the others.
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
// least 1. An image that fits already keeps its size. A side of 0 stays 0,
// and the other side is then only held to the box.
void FitInBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
              int32_t* outHeight);

// The size that fills boxWidth x boxHeight, cut to the box: the image is
// scaled so that it covers the box (never enlarged), and the side that
// overflows is cut to the box's size about its centre. The window of the
// picture kept, on each side, as fractions of 2^32 of the image's side,
// comes out in windowStart / windowLength (may be null).
void FillBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth, int32_t* outHeight,
             uint64_t windowStart[2] = nullptr, uint64_t windowLength[2] = nullptr);

// One of the two sides of the mapping from the rows a decoder delivers to
// the output.
struct ReduceAxis {
    // The picture's extent in delivered pixels is extent / extentDenominator
    // (at most the delivered count; a JPEG at n/8: full size x n over 8;
    // denominators up to 16). 0 means the delivered count.
    int64_t extent = 0;
    int64_t extentDenominator = 1;
    // The part of the picture the output shows, in units of 2^-32 of the
    // extent (all of it unless cropped).
    uint64_t windowStart = 0;
    uint64_t windowLength = uint64_t(1) << 32;
};

class CBoxDownscaler {
public:
    CBoxDownscaler();
    ~CBoxDownscaler();
    CBoxDownscaler(const CBoxDownscaler&) = delete;
    CBoxDownscaler& operator=(const CBoxDownscaler&) = delete;

    // Reduces a sourceWidth x sourceHeight picture of 4-byte pixels (blue,
    // green, red, fourth byte) into a 32-bit bitmap the caller has created
    // at the output size (at most the source's on each side). axes: the
    // geometry of the two sides (x, y), or null for the plain one. Widths up
    // to 2^24 pixels. Raises DERR_NO_MEMORY when its tables cannot be had.
    void Begin(int32_t sourceWidth, int32_t sourceHeight, CBitmapBase* output, bool alpha,
               const ReduceAxis* axes = nullptr);
    // Row y (0 = top) of sourceWidth pixels, each at most once. Rows
    // outside the picture are ignored, and so are rows that come for an
    // intermediate row already complete; nothing is kept per source row, so
    // a row pushed twice before its intermediate row is complete counts
    // twice (the pixels are wrong, the memory stays safe).
    void PushRow(int32_t y, const uint8_t* row);
    // Completes the intermediate rows still incomplete (rows that never
    // came count as black) and resamples into the output.
    // Called once after the last PushRow.
    void Finish();

    // The intermediate size chosen (for tests and traces).
    int32_t IntermediateWidth() const { return m_interWidth; }
    int32_t IntermediateHeight() const { return m_interHeight; }

private:
    void AddRow(int32_t interY, const uint64_t* sums, uint64_t weight);
    void WriteRow(int32_t interY);

    int32_t m_sourceWidth = 0, m_sourceHeight = 0;
    int32_t m_factorX = 1, m_factorY = 1;
    int32_t m_interWidth = 0, m_interHeight = 0;
    int64_t m_extentDenominator[2] = {1, 1};
    int64_t m_extent[2] = {0, 0};
    bool m_alpha = false;
    bool m_copyRows = false;
    CBitmapBase* m_output = nullptr;
    ReduceAxis m_axes[2];
    std::unique_ptr<uint8_t[]> m_inter;            // the intermediate picture, rows top first
    std::unique_ptr<uint64_t[]> m_rowSums;         // one source row reduced across: 4 sums a pixel
    std::unique_ptr<uint64_t[]> m_columnWeight;    // per intermediate column: the weight it covers
    std::unique_ptr<uint64_t*[]> m_pending;        // per intermediate row: its sums, while begun
    std::unique_ptr<int32_t[]> m_pendingRows;      // per intermediate row: rows had; -1 once written
};

// Resamples a whole width x height picture of 4-byte pixels (rows top first,
// stride bytes apart) into output with a separable Lanczos-3 filter in
// fixed point. axes: where the output's pixels sit on each side, in the
// source's pixels (extent and window as in ReduceAxis); null for the plain
// mapping. Raises DERR_NO_MEMORY when its buffers cannot be had.
void LanczosResample(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, bool alpha,
                     CBitmapBase* output, const ReduceAxis* axes = nullptr);

}  // namespace rowconvert
