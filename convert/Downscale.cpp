#include "convert/Downscale.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "bitmap/BitmapBase.h"
#include "framework/TextException.h"

namespace rowconvert {

namespace {

constexpr uint64_t kOne = uint64_t(1) << 32;  // 1.0 in the positions' fixed point

template <class T>
std::unique_ptr<T[]> NewArray(size_t count)
{
    std::unique_ptr<T[]> p(new (std::nothrow) T[count ? count : 1]());
    if (!p) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
    return p;
}

// a x b / d rounded down, through 128 bits built from halves: 32-bit
// builds have no wider integer type, and the quotient fits 64 bits at
// every use here.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t d)
{
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    if (hi == 0) return lo / d;
    uint64_t q = 0, r = 0;
    for (int i = 127; i >= 0; --i) {
        const bool carry = r >> 63;
        r = (r << 1) | ((i >= 64 ? hi >> (i - 64) : lo >> i) & 1);
        if (carry || r >= d) {
            r -= d;
            if (i < 64) q |= uint64_t(1) << i;
        }
    }
    return q;
}

// ---- the Lanczos-3 kernel, tabulated at compile time ------------------------
//
// Built by the compiler in plain double arithmetic (its constant evaluation
// is the same on every host), so that no library sine, which may differ
// from one C runtime to another, decides a weight.

constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;
constexpr int kTableSteps = 1024;  // entries per unit of distance
constexpr int kTableSize = 3 * kTableSteps + 2;
constexpr double kPi = 3.14159265358979323846;

constexpr double ConstSin(double x)
{
    // x in [0, 3 pi]: brought into [-pi, pi], then a series that is
    // exact to double precision there.
    while (x > kPi) x -= 2 * kPi;
    double term = x, sum = x;
    for (int n = 1; n < 20; ++n) {
        term *= -x * x / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double Sinc(double x) { return x == 0 ? 1.0 : ConstSin(kPi * x) / (kPi * x); }

struct KernelTable {
    int32_t v[kTableSize];
};

constexpr KernelTable MakeKernelTable()
{
    KernelTable t{};
    for (int i = 0; i < kTableSize; ++i) {
        const double d = double(i) / kTableSteps;
        const double l = d >= 3.0 ? 0.0 : Sinc(d) * Sinc(d / 3.0) * kWeightOne;
        t.v[i] = int32_t(l >= 0 ? l + 0.5 : l - 0.5);
    }
    return t;
}

constexpr KernelTable kKernel = MakeKernelTable();
static_assert(kKernel.v[0] == kWeightOne && kKernel.v[kTableSteps] == 0 && kKernel.v[3 * kTableSteps] == 0);

int64_t FloorDiv(int64_t a, int64_t b)  // b > 0
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// For each output pixel on one side: the source pixels it draws from
// (first, count) and their weights, which sum to kWeightOne.
struct Taps {
    int32_t stride = 0;  // weights held per output pixel
    std::unique_ptr<int32_t[]> first, count, weights;
};

void MakeTaps(int32_t inCount, int32_t outCount, const ReduceAxis& axis, Taps* t)
{
    int64_t extent = axis.extent, denominator = axis.extentDenominator > 0 ? axis.extentDenominator : 1;
    if (extent <= 0) extent = int64_t(inCount), denominator = 1;
    extent = std::min<int64_t>(extent, int64_t(inCount) * denominator);
    // Positions in source pixels, 32 fraction bits. Source pixel j is
    // centred on j + 1/2; output pixel x on its share of the window.
    const uint64_t extentQ = MulDiv(uint64_t(extent), kOne, uint64_t(denominator));
    const uint64_t startQ = MulDiv(extentQ, axis.windowStart, kOne);
    const uint64_t lengthQ = std::max<uint64_t>(1, MulDiv(extentQ, std::min(axis.windowLength, kOne), kOne));
    // The kernel is stretched by the reduction's scale (never narrowed).
    const uint64_t scaleQ = std::max<uint64_t>(lengthQ / uint64_t(outCount), kOne);
    const int64_t support = int64_t(3 * scaleQ);
    const uint64_t unit = scaleQ / kTableSteps;  // one table step, at least 2^22
    // The taps span 6 x the scale, and never more pixels than there are.
    t->stride = int32_t(std::min<uint64_t>(6 * scaleQ / kOne + 3, uint64_t(inCount)));
    t->first = NewArray<int32_t>(size_t(outCount));
    t->count = NewArray<int32_t>(size_t(outCount));
    t->weights = NewArray<int32_t>(size_t(outCount) * size_t(t->stride));
    for (int32_t x = 0; x < outCount; ++x) {
        const int64_t centre = int64_t(startQ + MulDiv(uint64_t(2 * int64_t(x) + 1), lengthQ, 2 * uint64_t(outCount)));
        const int64_t lo = FloorDiv(centre - support - int64_t(kOne / 2), int64_t(kOne));
        const int64_t hi = FloorDiv(centre + support - int64_t(kOne / 2), int64_t(kOne)) + 1;
        const int32_t first = int32_t(std::clamp<int64_t>(lo, 0, inCount - 1));
        const int32_t last = int32_t(std::clamp<int64_t>(hi, 0, inCount - 1));
        int32_t* w = t->weights.get() + size_t(x) * size_t(t->stride);
        const int32_t count = std::min(last - first + 1, t->stride);
        std::fill(w, w + t->stride, 0);
        // Taps past an edge fall on the edge pixel.
        for (int64_t j = lo; j <= hi; ++j) {
            const int64_t diff = j * int64_t(kOne) + int64_t(kOne / 2) - centre;
            const uint64_t d = uint64_t(diff < 0 ? -diff : diff);
            const uint64_t step = d / unit;
            if (step >= uint64_t(3 * kTableSteps)) continue;
            const int32_t frac = int32_t((d % unit) * 256 / unit);
            const int32_t a = kKernel.v[step], b = kKernel.v[step + 1];
            const int32_t value = a + ((b - a) * frac >> 8);
            const int32_t at = int32_t(std::clamp<int64_t>(j, first, first + count - 1)) - first;
            w[at] += value;
        }
        int64_t sum = 0;
        for (int32_t k = 0; k < count; ++k) sum += w[k];
        if (sum <= 0) {
            // Cannot happen with this kernel; the nearest pixel then.
            std::fill(w, w + count, 0);
            w[std::clamp<int64_t>(FloorDiv(centre, int64_t(kOne)), first, first + count - 1) - first] = kWeightOne;
        } else {
            int64_t total = 0;
            int32_t largest = 0;
            for (int32_t k = 0; k < count; ++k) {
                w[k] = int32_t(FloorDiv(2 * int64_t(w[k]) * kWeightOne + sum, 2 * sum));
                total += w[k];
                if (w[k] > w[largest]) largest = k;
            }
            w[largest] += int32_t(kWeightOne - total);
        }
        t->first[x] = first;
        t->count[x] = count;
    }
}

constexpr int32_t kFull = 255 * 255;  // a channel's top value in the filter's units
constexpr int kExtraBits = 6;         // fraction bits kept between the two passes

}  // namespace

void FitInBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
              int32_t* outHeight)
{
    *outWidth = width;
    *outHeight = height;
    if (boxWidth <= 0 || boxHeight <= 0 || width < 0 || height < 0) return;
    if (width == 0 || height == 0) {
        // No aspect to keep: each side is only held to the box.
        *outWidth = std::min(width, boxWidth);
        *outHeight = std::min(height, boxHeight);
        return;
    }
    if (width <= boxWidth && height <= boxHeight) return;
    const int64_t w = width, h = height;
    // The width limits when boxWidth / width <= boxHeight / height.
    if (int64_t(boxWidth) * h <= int64_t(boxHeight) * w) {
        *outWidth = boxWidth;
        *outHeight = int32_t(std::max<int64_t>(1, (2 * h * boxWidth + w) / (2 * w)));
    } else {
        *outHeight = boxHeight;
        *outWidth = int32_t(std::max<int64_t>(1, (2 * w * boxHeight + h) / (2 * h)));
    }
}

void FillBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth, int32_t* outHeight,
             uint64_t windowStart[2], uint64_t windowLength[2])
{
    uint64_t start[2] = {0, 0}, length[2] = {kOne, kOne};
    *outWidth = width;
    *outHeight = height;
    if (boxWidth > 0 && boxHeight > 0 && width > 0 && height > 0) {
        const int64_t w = width, h = height, bw = boxWidth, bh = boxHeight;
        // The scale is the larger of boxWidth / width and boxHeight / height.
        const bool widthFills = bw * h >= bh * w;
        const int64_t num = widthFills ? bw : bh, den = widthFills ? w : h;
        if (num >= den) {
            // Not reduced: each side is cut to the box about its centre, on
            // whole pixels (the odd one left of or above the centre goes).
            *outWidth = int32_t(std::min(w, bw));
            *outHeight = int32_t(std::min(h, bh));
            const int64_t sides[2] = {w, h}, outs[2] = {*outWidth, *outHeight};
            for (int k = 0; k < 2; ++k) {
                length[k] = MulDiv(uint64_t(outs[k]), kOne, uint64_t(sides[k]));
                start[k] = MulDiv(uint64_t((sides[k] - outs[k] + 1) / 2), kOne, uint64_t(sides[k]));
            }
        } else {
            // Reduced: the filling side is the box's, the other covers the
            // box at least and is cut to it.
            *outWidth = boxWidth;
            *outHeight = boxHeight;
            const int k = widthFills ? 1 : 0;
            const int64_t side = widthFills ? h : w, out = widthFills ? bh : bw;
            length[k] = std::min<uint64_t>(kOne, MulDiv(uint64_t(out * den), kOne, uint64_t(side * num)));
            start[k] = (kOne - length[k]) / 2;
        }
    }
    if (windowStart) windowStart[0] = start[0], windowStart[1] = start[1];
    if (windowLength) windowLength[0] = length[0], windowLength[1] = length[1];
}

// ---- the Lanczos stage -------------------------------------------------------

namespace {

// Alpha: the channels are filtered as colour x alpha and alpha x 255 (16
// bits), in 64-bit sums. Without it they are the bytes themselves, whose
// sums fit 32 bits (255 x the weights' absolute sum, under 2^15, per pass
// with the fraction kept), which the compiler can do four at a time.
template <bool Alpha>
void Resample(const uint8_t* pixels, int32_t width, size_t stride, CBitmapBase* output, const Taps& across,
              const Taps& down)
{
    using Sum = std::conditional_t<Alpha, int64_t, int32_t>;
    const int32_t outWidth = output->Width(), outHeight = output->Height();
    // Rows filtered across, kept in a ring as deep as a column's taps: the
    // rows an output row draws from only move down.
    const int32_t ringRows = down.stride;
    const size_t ringStride = size_t(outWidth) * 4;
    auto ring = NewArray<int32_t>(ringStride * size_t(ringRows));
    auto line = NewArray<int32_t>(Alpha ? size_t(width) * 4 : 1);
    auto sum = NewArray<Sum>(ringStride);
    int32_t filtered = -1;  // the last source row filtered across

    auto filterRow = [&](int32_t y) {
        const uint8_t* s = pixels + size_t(y) * stride;
        if (Alpha) {
            int32_t* v = line.get();
            for (int32_t x = 0; x < width; ++x, s += 4, v += 4) {
                const int32_t a = s[3];
                v[0] = s[0] * a, v[1] = s[1] * a, v[2] = s[2] * a, v[3] = a * 255;
            }
        }
        int32_t* d = ring.get() + size_t(y % ringRows) * ringStride;
        for (int32_t x = 0; x < outWidth; ++x, d += 4) {
            const int32_t* w = across.weights.get() + size_t(x) * size_t(across.stride);
            const auto* p = Alpha ? static_cast<const void*>(line.get() + size_t(across.first[x]) * 4)
                                  : static_cast<const void*>(s + size_t(across.first[x]) * 4);
            Sum t[4] = {0, 0, 0, 0};
            if (Alpha) {
                const int32_t* q = static_cast<const int32_t*>(p);
                for (int32_t k = 0, n = across.count[x]; k < n; ++k, q += 4)
                    for (int c = 0; c < 4; ++c) t[c] += Sum(w[k]) * q[c];
            } else {
                const uint8_t* q = static_cast<const uint8_t*>(p);
                for (int32_t k = 0, n = across.count[x]; k < n; ++k, q += 4)
                    for (int c = 0; c < 4; ++c) t[c] += Sum(w[k]) * q[c];
            }
            // Kept with kExtraBits of fraction: colours are divided by
            // their alpha at the end, and a small alpha leaves few levels.
            constexpr int shift = kWeightBits - kExtraBits;
            constexpr Sum half = Sum(1) << (shift - 1);
            for (int c = 0; c < 4; ++c) d[c] = int32_t((t[c] + half) >> shift);
        }
    };

    for (int32_t y = 0; y < outHeight; ++y) {
        const int32_t first = down.first[y], count = down.count[y];
        while (filtered < first + count - 1) filterRow(++filtered);
        const int32_t* w = down.weights.get() + size_t(y) * size_t(down.stride);
        Sum* acc = sum.get();
        std::fill(acc, acc + ringStride, 0);
        for (int32_t k = 0; k < count; ++k) {
            const int32_t* r = ring.get() + size_t((first + k) % ringRows) * ringStride;
            const Sum wk = w[k];
            for (size_t i = 0; i < ringStride; ++i) acc[i] += wk * r[i];
        }
        uint8_t* d = output->RowTable()[y];
        for (int32_t x = 0; x < outWidth; ++x, d += 4, acc += 4) {
            int64_t v[4];
            for (int k = 0; k < 4; ++k) v[k] = (int64_t(acc[k]) + kWeightOne / 2) >> kWeightBits;
            // The ringing is clamped: alpha to its range, and weighted
            // colours to their alpha.
            if (!Alpha) {
                constexpr int64_t top = int64_t(255) << kExtraBits, half = int64_t(1) << (kExtraBits - 1);
                for (int k = 0; k < 4; ++k) d[k] = uint8_t((std::clamp<int64_t>(v[k], 0, top) + half) >> kExtraBits);
                continue;
            }
            constexpr int64_t full = int64_t(kFull) << kExtraBits, level = int64_t(255) << kExtraBits;
            const int64_t a = std::clamp<int64_t>(v[3], 0, full);
            d[3] = uint8_t((a + level / 2) / level);
            if (d[3] == 0) {
                d[0] = d[1] = d[2] = 0;
            } else {
                // Divided by the filter's own alpha, before its clamp, so
                // that a colour of one value keeps it where the alpha
                // rings; then clamped.
                for (int k = 0; k < 3; ++k)
                    d[k] = uint8_t(std::min<int64_t>(255, (std::max<int64_t>(v[k], 0) * 255 + v[3] / 2) / v[3]));
            }
        }
    }
}

}  // namespace

void LanczosResample(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, bool alpha,
                     CBitmapBase* output, const ReduceAxis* axes)
{
    const int32_t outWidth = output->Width(), outHeight = output->Height();
    if (outWidth <= 0 || outHeight <= 0) return;
    const ReduceAxis plain[2];
    if (!axes) axes = plain;
    Taps across, down;
    MakeTaps(width, outWidth, axes[0], &across);
    MakeTaps(height, outHeight, axes[1], &down);
    if (alpha)
        Resample<true>(pixels, width, stride, output, across, down);
    else
        Resample<false>(pixels, width, stride, output, across, down);
}

// ---- the box stage -----------------------------------------------------------

CBoxDownscaler::CBoxDownscaler() = default;

CBoxDownscaler::~CBoxDownscaler()
{
    if (m_pending)
        for (int32_t y = 0; y < m_interHeight; ++y) delete[] m_pending[y];
}

void CBoxDownscaler::Begin(int32_t sourceWidth, int32_t sourceHeight, CBitmapBase* output, bool alpha,
                           const ReduceAxis* axes)
{
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_output = output;
    m_alpha = alpha;
    const int32_t outWidth = output->Width(), outHeight = output->Height();
    if (sourceWidth > (1 << 24) || sourceHeight > (1 << 24) || outWidth > sourceWidth || outHeight > sourceHeight ||
        outWidth <= 0 || outHeight <= 0)
        RaiseError(DERR_UNSUPPORTED, "Unsupported thumbnail size.");
    // Keeps the sums within 64 bits: pixels x 16^2 x 255^2.
    if (int64_t(sourceWidth) * sourceHeight > (int64_t(1) << 30)) RaiseError(DERR_TOO_LARGE, "Bitmap size too large.\n");

    const int32_t counts[2] = {sourceWidth, sourceHeight}, outs[2] = {outWidth, outHeight};
    int32_t factors[2], inters[2];
    for (int k = 0; k < 2; ++k) {
        ReduceAxis a = axes ? axes[k] : ReduceAxis{};
        if (a.extentDenominator <= 0 || a.extentDenominator > 16) a.extentDenominator = 1;
        if (a.extent <= 0) a.extent = int64_t(counts[k]) * a.extentDenominator;
        a.extent = std::min<int64_t>(a.extent, int64_t(counts[k]) * a.extentDenominator);
        a.windowLength = std::clamp<uint64_t>(a.windowLength, 1, kOne);
        a.windowStart = std::min(a.windowStart, kOne - a.windowLength);
        // A whole factor that leaves at least twice the output's pixels
        // across the window shown.
        const uint64_t shown = MulDiv(uint64_t(a.extent), a.windowLength, kOne * uint64_t(a.extentDenominator));
        factors[k] = int32_t(std::max<uint64_t>(1, shown / (2 * uint64_t(outs[k]))));
        const int64_t cell = a.extentDenominator * factors[k];
        inters[k] = int32_t((a.extent + cell - 1) / cell);
        m_extent[k] = a.extent;
        m_extentDenominator[k] = a.extentDenominator;
        m_axes[k] = a;
        // The intermediate's own pixels, on which the Lanczos stage works.
        m_axes[k].extentDenominator = cell;
    }
    m_factorX = factors[0], m_factorY = factors[1];
    m_interWidth = inters[0], m_interHeight = inters[1];
    m_copyRows = m_factorX == 1 && m_factorY == 1;
    if (int64_t(m_interWidth) * m_interHeight > (int64_t(1) << 28))
        RaiseError(DERR_TOO_LARGE, "Bitmap size too large.\n");

    m_inter = NewArray<uint8_t>(size_t(m_interWidth) * size_t(m_interHeight) * 4);
    m_pendingRows = NewArray<int32_t>(size_t(m_interHeight));
    if (m_copyRows) return;
    m_rowSums = NewArray<uint64_t>(size_t(m_interWidth) * 4);
    m_columnWeight = NewArray<uint64_t>(size_t(m_interWidth));
    for (int32_t x = 0; x < m_interWidth; ++x) {
        uint64_t w = 0;
        for (int64_t p = int64_t(x) * m_factorX, end = std::min<int64_t>(p + m_factorX, sourceWidth); p < end; ++p)
            w += uint64_t(std::clamp<int64_t>(m_extent[0] - p * m_extentDenominator[0], 0, m_extentDenominator[0]));
        m_columnWeight[x] = w;
    }
    m_pending = NewArray<uint64_t*>(size_t(m_interHeight));
}

void CBoxDownscaler::PushRow(int32_t y, const uint8_t* row)
{
    if (y < 0 || y >= m_sourceHeight) return;
    const int32_t interY = y / m_factorY;
    if (interY >= m_interHeight || m_pendingRows[interY] < 0) return;
    if (m_copyRows) {
        std::memcpy(m_inter.get() + size_t(interY) * size_t(m_interWidth) * 4, row, size_t(m_interWidth) * 4);
        m_pendingRows[interY] = -1;
        return;
    }

    // Across: each intermediate pixel's weighted sums of the pixels it
    // covers. Every pixel weighs a whole pixel's share but the picture's
    // last, which may weigh less, and any past it, which weigh nothing.
    const int64_t den = m_extentDenominator[0];
    const int64_t whole = std::min<int64_t>(m_extent[0] / den, m_sourceWidth);
    const int64_t partialWeight = whole < m_sourceWidth ? m_extent[0] - whole * den : 0;
    uint64_t* sums = m_rowSums.get();
    for (int32_t x = 0; x < m_interWidth; ++x, sums += 4) {
        const int64_t from = int64_t(x) * m_factorX;
        const int64_t to = std::min<int64_t>(from + m_factorX, whole);
        uint64_t t[4] = {0, 0, 0, 0};
        const uint8_t* p = row + size_t(from) * 4;
        const uint8_t* const end = row + size_t(std::max(to, from)) * 4;
        if (m_alpha) {
            for (; p < end; p += 4) {
                const uint32_t a = p[3];
                t[0] += p[0] * a, t[1] += p[1] * a, t[2] += p[2] * a, t[3] += a;
            }
        } else {
            for (; p < end; p += 4) t[0] += p[0], t[1] += p[1], t[2] += p[2], t[3] += p[3];
        }
        for (int k = 0; k < 4; ++k) sums[k] = t[k] * uint64_t(den);
        if (partialWeight > 0 && whole >= from && whole < from + m_factorX) {
            const uint8_t* q = row + size_t(whole) * 4;
            const uint64_t a = m_alpha ? q[3] : 1;
            for (int k = 0; k < 3; ++k) sums[k] += uint64_t(q[k]) * a * uint64_t(partialWeight);
            sums[3] += uint64_t(q[3]) * uint64_t(partialWeight);
        }
    }
    const int64_t rowWeight = std::clamp<int64_t>(m_extent[1] - int64_t(y) * m_extentDenominator[1], 0, m_extentDenominator[1]);
    AddRow(interY, m_rowSums.get(), uint64_t(rowWeight));
}

void CBoxDownscaler::AddRow(int32_t interY, const uint64_t* sums, uint64_t weight)
{
    uint64_t*& acc = m_pending[interY];
    if (weight > 0) {
        const size_t n = size_t(m_interWidth) * 4;
        if (!acc) {
            acc = new (std::nothrow) uint64_t[n]();
            if (!acc) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
        }
        for (size_t i = 0; i < n; ++i) acc[i] += sums[i] * weight;
    }
    const int64_t first = int64_t(interY) * m_factorY;
    const int32_t rows = int32_t(std::min<int64_t>(first + m_factorY, m_sourceHeight) - first);
    if (++m_pendingRows[interY] >= rows) WriteRow(interY);
}

void CBoxDownscaler::WriteRow(int32_t interY)
{
    uint8_t* d = m_inter.get() + size_t(interY) * size_t(m_interWidth) * 4;
    const uint64_t* acc = m_pending[interY];
    // Rows that never came count as black, as in a plain decode's rows
    // that are never written.
    uint64_t rowWeight = 0;
    for (int64_t y = int64_t(interY) * m_factorY, end = std::min<int64_t>(y + m_factorY, m_sourceHeight); y < end; ++y)
        rowWeight += uint64_t(std::clamp<int64_t>(m_extent[1] - y * m_extentDenominator[1], 0, m_extentDenominator[1]));
    if (acc && rowWeight > 0) {
        for (int32_t x = 0; x < m_interWidth; ++x, d += 4, acc += 4) {
            const uint64_t total = rowWeight * m_columnWeight[x];
            if (total == 0) continue;
            const uint64_t a = acc[3];
            d[3] = uint8_t((a + total / 2) / total);
            if (!m_alpha) {
                for (int k = 0; k < 3; ++k) d[k] = uint8_t((acc[k] + total / 2) / total);
            } else if (a != 0) {
                // The sums are of colour x alpha and of alpha: their ratio
                // is the colour, to the last bit at any alpha.
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::min<uint64_t>(255, (acc[k] + a / 2) / a));
            }
        }
    }
    delete[] m_pending[interY];
    m_pending[interY] = nullptr;
    m_pendingRows[interY] = -1;
}

void CBoxDownscaler::Finish()
{
    if (!m_copyRows)
        for (int32_t y = 0; y < m_interHeight; ++y)
            if (m_pendingRows[y] >= 0) WriteRow(y);
    LanczosResample(m_inter.get(), m_interWidth, m_interHeight, size_t(m_interWidth) * 4, m_alpha, m_output, m_axes);
    m_inter.reset();
}

}  // namespace rowconvert
