#include "convert/Downscale.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitmap/BitmapBase.h"
#include "framework/TextException.h"

namespace rowconvert {

void FitInBox(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
              int32_t* outHeight)
{
    *outWidth = width;
    *outHeight = height;
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return;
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

// The source columns one output column covers, in units where a source
// pixel is the output's width wide and an output pixel the source's width:
// the first and last are partly covered, those between wholly.
struct CBoxDownscaler::Column {
    int32_t first;
    int32_t count;
    uint32_t firstWeight;
    uint32_t lastWeight;
};

namespace {

template <class T>
std::unique_ptr<T[]> NewArray(size_t count)
{
    std::unique_ptr<T[]> p(new (std::nothrow) T[count ? count : 1]());
    if (!p) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
    return p;
}

// c x a / 255 rounded: the colour weighted by its alpha.
inline uint32_t Premultiply(uint32_t c, uint32_t a)
{
    const uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace

CBoxDownscaler::CBoxDownscaler() = default;

CBoxDownscaler::~CBoxDownscaler()
{
    if (m_pending)
        for (int32_t y = 0; y < m_height; ++y) delete[] m_pending[y];
}

void CBoxDownscaler::Begin(int32_t sourceWidth, int32_t sourceHeight, CBitmapBase* output, bool alpha)
{
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_output = output;
    m_width = output->Width();
    m_height = output->Height();
    m_alpha = alpha;
    if (sourceWidth > (1 << 24) || m_width > sourceWidth || m_height > sourceHeight || m_width <= 0 || m_height <= 0)
        RaiseError(DERR_UNSUPPORTED, "Unsupported thumbnail size.");

    m_columns = NewArray<Column>(size_t(m_width));
    const int64_t sw = sourceWidth, dw = m_width;
    for (int32_t x = 0; x < m_width; ++x) {
        const int64_t start = x * sw, end = (x + 1) * sw;
        const int64_t first = start / dw, last = (end + dw - 1) / dw - 1;
        Column& c = m_columns[x];
        c.first = int32_t(first);
        c.count = int32_t(last - first + 1);
        if (c.count == 1) {
            c.firstWeight = uint32_t(sw);
            c.lastWeight = 0;
        } else {
            c.firstWeight = uint32_t((first + 1) * dw - start);
            c.lastWeight = uint32_t(end - last * dw);
        }
    }
    m_rowSums = NewArray<uint64_t>(size_t(m_width) * 4);
    m_pending = NewArray<uint64_t*>(size_t(m_height));
    m_pendingWeight = NewArray<uint64_t>(size_t(m_height));
    m_seen = NewArray<uint8_t>(size_t(sourceHeight));
}

void CBoxDownscaler::PushRow(int32_t y, const uint8_t* row)
{
    if (y < 0 || y >= m_sourceHeight || m_seen[y]) return;
    m_seen[y] = 1;

    // Across: each output pixel's weighted sums of the pixels it covers.
    const uint64_t inner = uint64_t(m_width);
    uint64_t* sums = m_rowSums.get();
    for (int32_t x = 0; x < m_width; ++x, sums += 4) {
        const Column& c = m_columns[x];
        const uint8_t* p = row + size_t(c.first) * 4;
        uint32_t s[4];
        auto load = [&](const uint8_t* q, uint32_t* v) {
            if (m_alpha) {
                v[0] = Premultiply(q[0], q[3]);
                v[1] = Premultiply(q[1], q[3]);
                v[2] = Premultiply(q[2], q[3]);
            } else {
                v[0] = q[0], v[1] = q[1], v[2] = q[2];
            }
            v[3] = q[3];
        };
        load(p, s);
        for (int k = 0; k < 4; ++k) sums[k] = uint64_t(s[k]) * c.firstWeight;
        if (c.count == 1) continue;
        // The wholly covered pixels: plain sums, weighted once. At most 2^24
        // of them, so 32 bits hold the sum.
        uint32_t t[4] = {0, 0, 0, 0};
        const uint8_t* q = p + 4;
        const uint8_t* const end = p + size_t(c.count - 1) * 4;
        if (m_alpha) {
            for (; q < end; q += 4) {
                t[0] += Premultiply(q[0], q[3]);
                t[1] += Premultiply(q[1], q[3]);
                t[2] += Premultiply(q[2], q[3]);
                t[3] += q[3];
            }
        } else {
            for (; q < end; q += 4) t[0] += q[0], t[1] += q[1], t[2] += q[2], t[3] += q[3];
        }
        load(end, s);
        for (int k = 0; k < 4; ++k) sums[k] += uint64_t(t[k]) * inner + uint64_t(s[k]) * c.lastWeight;
    }

    // Down: the row covers one output row, or the end of one and the start
    // of the next (an output row is at least a source row high).
    const int64_t sh = m_sourceHeight, dh = m_height;
    const int64_t start = y * dh, end = start + dh;
    const int32_t outY = int32_t(start / sh);
    const int64_t boundary = (outY + 1) * sh;
    if (end <= boundary) {
        AddRow(outY, m_rowSums.get(), uint64_t(dh));
    } else {
        AddRow(outY, m_rowSums.get(), uint64_t(boundary - start));
        AddRow(outY + 1, m_rowSums.get(), uint64_t(end - boundary));
    }
}

void CBoxDownscaler::AddRow(int32_t outY, const uint64_t* sums, uint64_t weight)
{
    if (m_pendingWeight[outY] == ~uint64_t(0)) return;
    uint64_t*& acc = m_pending[outY];
    if (!acc) {
        acc = new (std::nothrow) uint64_t[size_t(m_width) * 4]();
        if (!acc) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the thumbnail buffers.");
    }
    const size_t n = size_t(m_width) * 4;
    for (size_t i = 0; i < n; ++i) acc[i] += sums[i] * weight;
    m_pendingWeight[outY] += weight;
    if (m_pendingWeight[outY] == uint64_t(m_sourceHeight)) WriteRow(outY);
}

void CBoxDownscaler::WriteRow(int32_t outY)
{
    uint8_t* d = m_output->RowTable()[outY];
    const uint64_t* acc = m_pending[outY];
    const uint64_t total = uint64_t(m_sourceWidth) * m_pendingWeight[outY];
    if (!acc || total == 0) {
        std::memset(d, 0, size_t(m_width) * 4);
    } else {
        for (int32_t x = 0; x < m_width; ++x, d += 4, acc += 4) {
            const uint64_t a = acc[3];
            d[3] = uint8_t((a + total / 2) / total);
            if (!m_alpha) {
                for (int k = 0; k < 3; ++k) d[k] = uint8_t((acc[k] + total / 2) / total);
            } else if (a == 0) {
                d[0] = d[1] = d[2] = 0;
            } else {
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::min<uint64_t>(255, (acc[k] * 255 + a / 2) / a));
            }
        }
    }
    delete[] m_pending[outY];
    m_pending[outY] = nullptr;
    // Marks the row done: later pieces of it (none, for rows pushed once)
    // could not begin it again.
    m_pendingWeight[outY] = ~uint64_t(0);
}

void CBoxDownscaler::Finish()
{
    for (int32_t y = 0; y < m_height; ++y)
        if (m_pendingWeight[y] != ~uint64_t(0)) WriteRow(y);
}

}  // namespace rowconvert
