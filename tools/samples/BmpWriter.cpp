/*
 * Builds BMP files in memory from a layout and supplies pixel data in the forms the layout can
 * carry. PackBmpRows or one of the RLE encoders turns top-first pixels into bottom-up data, and
 * WriteBmp then puts headers, masks, palette and gap in front of it. Both encoders share SplitRow,
 * which chooses the runs while their callbacks write the bytes. WriteBmp copies data and header
 * fields as given, so the caller must keep bpp, compression and row order in step with the data.
 */
#include "tools/samples/BmpWriter.h"

#include <algorithm>

#include "framework/ByteOrder.h"

namespace {

// Length of the run of equal values starting at x, at most limit.
int32_t RunAt(const uint8_t* row, int32_t x, int32_t width, int32_t limit)
{
    // Needs x < width; the result is then at least 1, so SplitRow moves forward.
    int32_t n = 1;
    while (x + n < width && n < limit && row[x + n] == row[x]) ++n;
    return n;
}

// Splits one row into encoded runs (3 or more equal pixels) and absolute
// runs of the pixels between them; calls run(count, value) and
// literal(first, count) with counts of at most 255.
template <class Run, class Literal>
void SplitRow(const uint8_t* row, int32_t width, Run run, Literal literal)
{
    int32_t x = 0;
    while (x < width) {
        const int32_t r = RunAt(row, x, width, 255);
        if (r >= 3) {
            run(r, row[x]);
            x += r;
            continue;
        }
        // Extends the literal until a run of three starts or 255 pixels are taken. For 1 2 2 4 7 7
        // 7 this gives literal(0, 4), then run(3, 7).
        int32_t end = x;
        while (end < width && end - x < 255 && RunAt(row, end, width, 3) < 3) ++end;
        if (end == x) end = x + 1;
        const int32_t n = end - x;
        // After a zero byte, counts 0, 1 and 2 mean end of line, end of bitmap and delta, so one
        // or two pixels must go out as runs of one.
        if (n < 3) {
            for (int32_t k = 0; k < n; ++k) run(1, row[x + k]);
        } else {
            literal(x, n);
        }
        x = end;
    }
}

}  // namespace

std::vector<uint8_t> WriteBmp(const BmpLayout& s)
{
    // A negative clrUsed takes the palette's size; other values are written unchanged, even if
    // they disagree with it.
    const uint32_t clrUsed = s.clrUsed < 0 ? uint32_t(s.palette.size()) : uint32_t(s.clrUsed);
    const bool longHeader = s.headerBytes > 40;
    const uint32_t maskBytes = longHeader ? 0 : 4 * uint32_t(s.masks.size());
    // With a 40-byte header, 256 colours and a 1024-byte gap: 14 + 40 + 1024 + 1024 = 2102.
    const uint32_t dataOffset = 14 + s.headerBytes + maskBytes + 4 * uint32_t(s.palette.size()) + s.gap;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    AppendLe32(out, dataOffset + uint32_t(s.data.size()));  // bfSize
    AppendLe32(out, 0);                                      // bfReserved1, bfReserved2
    // A nonzero offBits changes only this field; the data still starts at dataOffset.
    AppendLe32(out, s.offBits ? s.offBits : dataOffset);
    AppendLe32(out, longHeader ? s.headerBytes : s.infoSize);
    AppendLe32(out, uint32_t(s.width));
    AppendLe32(out, uint32_t(s.height));
    AppendLe16(out, 1);  // biPlanes
    AppendLe16(out, s.bpp);
    AppendLe32(out, s.compression);
    AppendLe32(out, uint32_t(s.data.size()));  // biSizeImage
    AppendLe32(out, 2835);                      // 72 dpi, both ways
    AppendLe32(out, 2835);
    AppendLe32(out, clrUsed);
    AppendLe32(out, 0);  // biClrImportant
    if (longHeader) {
        const size_t start = out.size();
        // Masks lie inside a long header, as many as fit: three at 52 bytes, four from 56. Absent
        // ones are zero.
        for (size_t i = 0; i < 4 && 40 + 4 * (i + 1) <= s.headerBytes; ++i) AppendLe32(out, i < s.masks.size() ? s.masks[i] : 0);
        if (s.headerBytes >= 108) AppendLe32(out, 0x73524742);  // 'sRGB'
        // Zero-fills to exactly headerBytes, which dataOffset counts on.
        out.resize(start + (s.headerBytes - 40), 0);
    } else {
        for (uint32_t m : s.masks) AppendLe32(out, m);
    }
    for (uint32_t c : s.palette) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        out.push_back(0);
    }
    out.insert(out.end(), s.gap, 0x5A);
    out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
}

std::vector<uint8_t> PackBmpRows(int32_t width, int32_t height, uint16_t bpp, const std::vector<uint32_t>& pixels)
{
    // Rounds up to whole bytes, then to a multiple of four: 255 pixels at 24 bpp take 765 bytes,
    // padded to 768.
    const size_t stride = ((size_t(width) * bpp + 7) / 8 + 3) & ~size_t(3);
    std::vector<uint8_t> out(stride * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        // Height must be positive here, even when the layout's is negative for top-down files.
        uint8_t* row = out.data() + stride * size_t(height - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = pixels[size_t(y) * size_t(width) + size_t(x)];
            switch (bpp) {
            // The leftmost pixel takes the highest bits; OR-ing relies on the zero-filled buffer.
            case 1: row[x / 8] |= uint8_t((v & 1) << (7 - x % 8)); break;
            case 4: row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = uint8_t(v); break;
            case 24:
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v >> 16);
                break;
            default:
                for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(v >> (8 * k));
            }
        }
    }
    return out;
}

std::vector<uint8_t> EncodeBmpRle8(int32_t width, int32_t height, const std::vector<uint8_t>& indices)
{
    std::vector<uint8_t> out;
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* row = indices.data() + size_t(y) * size_t(width);
        SplitRow(
            row, width,
            [&](int32_t n, uint8_t v) {
                out.push_back(uint8_t(n));
                out.push_back(v);
            },
            [&](int32_t x, int32_t n) {
                out.push_back(0);
                out.push_back(uint8_t(n));
                out.insert(out.end(), row + x, row + x + n);
                // Absolute runs are padded to an even length; the count leaves the padding out.
                if (n & 1) out.push_back(0);
            });
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

std::vector<uint8_t> EncodeBmpRle4(int32_t width, int32_t height, const std::vector<uint8_t>& indices)
{
    std::vector<uint8_t> out;
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* row = indices.data() + size_t(y) * size_t(width);
        SplitRow(
            row, width,
            [&](int32_t n, uint8_t v) {
                out.push_back(uint8_t(n));
                // An RLE4 run alternates between two nibbles, so both hold the same index.
                out.push_back(uint8_t((v & 15) << 4 | (v & 15)));
            },
            [&](int32_t x, int32_t n) {
                out.push_back(0);
                out.push_back(uint8_t(n));
                // Five pixels take three bytes, the last low nibble zero, and then one padding
                // byte.
                const int32_t bytes = (n + 1) / 2;
                for (int32_t b = 0; b < bytes; ++b) {
                    const uint8_t hi = row[x + 2 * b] & 15;
                    const uint8_t lo = 2 * b + 1 < n ? row[x + 2 * b + 1] & 15 : 0;
                    out.push_back(uint8_t(hi << 4 | lo));
                }
                if (bytes & 1) out.push_back(0);
            });
        out.push_back(0);
        out.push_back(0);
    }
    // Ends the bitmap, after the last row's own end-of-line pair.
    out.push_back(0);
    out.push_back(1);
    return out;
}
