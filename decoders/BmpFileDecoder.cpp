#include "decoders/BmpFileDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

using namespace rowconvert;

namespace {

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kInfoHeaderSize = 40;
constexpr int32_t kTableEntries = 256;
// biCompression values of 32-bit files whose colour masks follow the info
// header: red, green, blue, and for the second an alpha mask too.
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;
constexpr uint32_t kStandardMasks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};

// Uncompressed rows, bottom row first, each padded to 4 bytes. proc(dst,
// src, width) converts one row.
template <class Proc>
void ConvertRows(CByteSource* source, CBitmapBase* bitmap, int32_t bitCount, Proc proc)
{
    const int32_t w = bitmap->Width(), h = bitmap->Height();
    uint8_t** rows = bitmap->RowTable();
    // The bitmap exists, so the row's byte count is far inside 32 bits.
    const int32_t rowBytes = int32_t((int64_t(w) * bitCount + 7) / 8);
    const int32_t pad = ((rowBytes + 3) & ~3) - rowBytes;
    // Rows of no bytes read nothing: a zero-width file of millions of rows
    // must not cost a loop over them.
    if (rowBytes == 0) return;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* src = source->TakeBytes(rowBytes);
        proc(rows[h - 1 - i], src, w);
        // Some writers end the data inside the last row's padding: the
        // padding is skipped where present, never required.
        source->Skip(std::min(pad, source->Remaining()));
    }
}

void ConvertRows(CByteSource* source, CBitmapBase* bitmap, int32_t bitCount, RowProc proc, const uint8_t* table)
{
    ConvertRows(source, bitmap, bitCount, [=](uint8_t* d, const uint8_t* s, int32_t w) { proc(d, s, w, table); });
}

// One colour field of a 32-bit pixel under its mask, made 8 bits wide: its
// top 8 bits when it is wider, its bits repeated when it is narrower
// (5 bits abcde become abcdeabc). A mask with gaps is read over its whole
// span, the gaps as zero bits; an empty mask gives 0.
class CMaskField {
public:
    explicit CMaskField(uint32_t mask) : m_mask(mask)
    {
        const int32_t low = mask ? std::countr_zero(mask) : 0;
        const int32_t span = mask ? 32 - std::countl_zero(mask) - low : 0;
        const int32_t bits = std::min(span, 8);
        m_shift = low + (span - bits);
        // Values of a field of 8 bits or fewer: each widened once here.
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t out = 0;
            if (bits > 0)
                for (int32_t at = 8 - bits; at > -bits; at -= bits) out |= at >= 0 ? v << at : v >> -at;
            m_widen[v] = uint8_t(out);
        }
    }
    uint8_t operator()(uint32_t pixel) const { return m_widen[((pixel & m_mask) >> m_shift) & 0xFF]; }

private:
    uint32_t m_mask;
    int32_t m_shift = 0;
    uint8_t m_widen[256];
};

struct MaskedPixels {
    CMaskField red, green, blue;
    // Blue, green, red, and a fourth byte of 0: the alpha mask is not used.
    void operator()(uint8_t* d, const uint8_t* s, int32_t w) const
    {
        for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
            const uint32_t v = GetLe32(s);
            d[0] = blue(v);
            d[1] = green(v);
            d[2] = red(v);
            d[3] = 0;
        }
    }
};

// 16 bytes that repeat a run's pixels from its start, for each value of the
// run's pixel byte: PS = 4, palette colours; PS = 1, indices. A run's byte
// holds one pixel (RLE8) or two, high nibble first (RLE4); either way the
// pixels repeat within 8 bytes.
template <int PS, bool Nibbles>
void FillRunPatterns(uint8_t (*patterns)[16], const uint8_t* table)
{
    for (int v = 0; v < 256; ++v) {
        const int first = Nibbles ? v >> 4 : v, second = Nibbles ? v & 0x0F : v;
        for (int k = 0; k < 16 / PS; ++k) {
            const int index = k & 1 ? second : first;
            if (PS == 4) std::memcpy(patterns[v] + 4 * k, table + 4 * index, 4);
            else patterns[v][k] = uint8_t(index);
        }
    }
}

// A run of count pixels at d, cut at the line's end, written exactly: the
// runs near the line's end. Returns where the next record starts.
template <int PS>
[[gnu::noinline]] uint8_t* FillRunExactly(uint8_t* d, uint8_t* lineEnd, int32_t count, const uint8_t* pattern)
{
    uint8_t* const end = d + std::min<ptrdiff_t>(ptrdiff_t(count) * PS, lineEnd - d);
    // Every 16 bytes from the run's start begin with its first pixel.
    for (; end - d >= 16; d += 16) std::memcpy(d, pattern, 16);
    for (int k = 0; d < end; d += PS, k += PS) std::memcpy(d, pattern + k, PS);
    return end;
}

// The record loop of both RLE forms. Each record is one checked take; the
// pixels it makes are written unchecked.
//
// Most runs are short (a handful of pixels), so a run of up to 16 pixels is
// written as 16 whole pixels of its pattern, and a longer one in steps of
// 64 bytes, wherever the line has room for them: past the run's end. Those
// pixels lie to the right of where the next record starts, and every pixel
// from there to the line's end is written again, by the next records or by
// the clearing at the line's end. Near the line's end runs are written
// exactly.
template <int PS, bool Nibbles>
void UnpackRleRows(CByteSource* src, CBitmapBase* bitmap, const uint8_t* table, RowProc absolute)
{
    const int32_t w = bitmap->Width(), h = bitmap->Height();
    uint8_t** rows = bitmap->RowTable();
    const ptrdiff_t lineBytes = ptrdiff_t(w) * PS;
    alignas(16) uint8_t patterns[256][16];
    FillRunPatterns<PS, Nibbles>(patterns, table);
    CByteReader source(src);
    int32_t i = 0;
    bool finished = false;
    while (i < h && !finished) {
        uint8_t* d = rows[h - 1 - i];
        uint8_t* const lineEnd = d + lineBytes;
        for (;;) {
            const uint8_t* r = source.TakeBytes(2);
            const uint32_t count = r[0];
            const uint8_t* pattern = patterns[r[1]];
            // One test for 1 to 16 pixels: a count of 0 wraps to the top.
            if (count - 1 < 16 && lineEnd - d >= 16 * PS) [[likely]] {
                for (int j = 0; j < PS; ++j) std::memcpy(d + 16 * j, pattern, 16);
                d += count * PS;
                continue;
            }
            if (count != 0) {
                // Longer runs: 64 bytes a step, as far past the run.
                const ptrdiff_t bytes = ptrdiff_t(count) * PS;
                if (lineEnd - d >= ((bytes + 63) & ~ptrdiff_t(63))) {
                    for (uint8_t* e = d; e < d + bytes; e += 64)
                        for (int j = 0; j < 4; ++j) std::memcpy(e + 16 * j, pattern, 16);
                    d += bytes;
                } else {
                    d = FillRunExactly<PS>(d, lineEnd, int32_t(count), pattern);
                }
                continue;
            }
            if (r[1] == 0) break;
            if (r[1] == 1) {
                finished = true;
                break;
            }
            if (r[1] == 2) RaiseError(DERR_UNSUPPORTED, "Encountered delta escape.");
            // Records end on a 2-byte boundary.
            const int32_t pixelCount = r[1];
            const int32_t bytes = Nibbles ? (pixelCount + 1) / 2 : pixelCount;
            const uint8_t* pixels = source.TakeBytes(bytes + (bytes & 1));
            const int32_t n = std::min(pixelCount, int32_t((lineEnd - d) / PS));
            absolute(d, pixels, n, table);
            d += ptrdiff_t(n) * PS;
        }
        std::memset(d, 0, size_t(lineEnd - d));
        ++i;
    }
    for (; i < h; ++i) std::memset(rows[h - 1 - i], 0, size_t(lineBytes));
}

}  // namespace

CBmpFileDecoder::CBmpFileDecoder() = default;

CBmpFileDecoder::~CBmpFileDecoder() = default;

void CBmpFileDecoder::DoDecode()
{
    BmpColorMasks masks;
    const BmpInfoHeader info = ParseHeaders(&masks);
    int32_t depth = ChooseTargetBpp(info.biBitCount);
    // True-colour rows are only ever written as 4-byte pixels: there is no
    // palette to index them with.
    if (depth == 8 && info.biBitCount > 8) depth = m_requestedDepth = 32;
    m_bitmap->Create(info.biWidth, info.biHeight, uint16_t(depth), false);
    if (depth == 8) m_bitmap->SetPalette(ColorTable());

    const bool compressed = info.biCompression != 0;
    switch (info.biBitCount) {
    case 1: ConvertMono(info); break;
    case 4: compressed ? UnpackRle4() : ConvertNibbles(info); break;
    case 8: compressed ? UnpackRle8() : ConvertBytes(info); break;
    case 24: ConvertRgb24(info); break;
    case 32: CopyRgb32(info, masks); break;
    default: RaiseError(DERR_BAD_FORMAT, "Decoding bmp: Illegal bpp value.");
    }
    Trace(TRACE_DETAIL, "Decoding finished.\n");
}

BmpInfoHeader CBmpFileDecoder::ParseHeaders(BmpColorMasks* masks)
{
    // bfSize and the reserved words are not used.
    const uint8_t* f = m_source->TakeBytes(kFileHeaderSize);
    if (GetLe16(f) != kBmpSignature) RaiseError(DERR_BAD_SIGNATURE, "Bitmap decoder: This isn't a bitmap.");
    const uint32_t offBits = GetLe32(f + 10);
    Trace(TRACE_PROGRESS, "Bitmap file signature found\n");

    const uint8_t* p = m_source->TakeBytes(kInfoHeaderSize);
    BmpInfoHeader h;
    h.biSize = GetLe32(p);
    h.biWidth = int32_t(GetLe32(p + 4));
    h.biHeight = int32_t(GetLe32(p + 8));
    h.biPlanes = GetLe16(p + 12);
    h.biBitCount = GetLe16(p + 14);
    h.biCompression = GetLe32(p + 16);
    h.biSizeImage = GetLe32(p + 20);
    h.biXPelsPerMeter = int32_t(GetLe32(p + 24));
    h.biYPelsPerMeter = int32_t(GetLe32(p + 28));
    h.biClrUsed = GetLe32(p + 32);
    h.biClrImportant = GetLe32(p + 36);
    if (h.biSize != uint32_t(kInfoHeaderSize))
        RaiseError(DERR_BAD_FORMAT, "Bitmap decoder: BITMAPINFOHEADER has wrong size.");
    Trace(TRACE_PROGRESS, "Bitmap header is ok.\n");
    if (h.biBitCount == 32 && (h.biCompression == kBitFields || h.biCompression == kAlphaBitFields)) {
        // The alpha mask of the second form is skipped: the fourth byte of
        // a masked pixel is never alpha.
        const uint8_t* m = m_source->TakeBytes(h.biCompression == kBitFields ? 12 : 16);
        masks->present = true;
        masks->red = GetLe32(m);
        masks->green = GetLe32(m + 4);
        masks->blue = GetLe32(m + 8);
    }
    if (h.biBitCount <= 8) LoadColorTable(h);
    // The pixel data starts where the file header says when that lies in the
    // data and past everything read so far (some writers leave a gap, and a
    // true-colour file's optional palette lies before it); otherwise right
    // here.
    if (offBits > uint32_t(m_source->Offset()) && offBits < uint32_t(m_source->Size()))
        m_source->Skip(int64_t(offBits) - m_source->Offset());
    return h;
}

void CBmpFileDecoder::LoadColorTable(const BmpInfoHeader& info)
{
    Trace(TRACE_DETAIL, "Reading palette.\n");
    const int64_t count = info.biClrUsed ? int64_t(info.biClrUsed) : int64_t(1) << info.biBitCount;
    // The whole palette must be there, even the entries beyond the 256 that
    // the table holds; those are skipped.
    if (count * 4 > m_source->Remaining()) RaiseError(DERR_BAD_FORMAT, "Unexpected end of data.");
    const int32_t kept = int32_t(std::min<int64_t>(count, kTableEntries));
    const uint8_t* p = m_source->TakeBytes(kept * 4);
    m_source->Skip((count - kept) * 4);

    auto* table = static_cast<uint8_t*>(AllocScratch(kTableEntries * 4));
    if (!table) RaiseError(DERR_NO_MEMORY, "Out of memory for palette.");
    // Entries the file does not give are opaque black, so that any index
    // reads a defined colour.
    for (int32_t i = 0; i < kTableEntries; ++i) {
        uint8_t* e = table + 4 * i;
        if (i < kept) {
            e[0] = p[4 * i];
            e[1] = p[4 * i + 1];
            e[2] = p[4 * i + 2];
        } else {
            e[0] = e[1] = e[2] = 0;
        }
        e[3] = 255;
    }
}

void CBmpFileDecoder::ConvertMono(const BmpInfoHeader& info)
{
    Trace(TRACE_PROGRESS, "Decoding 1 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32) ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Index1ToBgra), ColorTable());
    else ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Index1ToIndex), nullptr);
}

void CBmpFileDecoder::ConvertNibbles(const BmpInfoHeader& info)
{
    Trace(TRACE_PROGRESS, "Decoding uncompressed 4 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32) ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Index4ToBgra), ColorTable());
    else ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Index4ToIndex), nullptr);
}

void CBmpFileDecoder::ConvertBytes(const BmpInfoHeader& info)
{
    Trace(TRACE_PROGRESS, "Decoding uncompressed 8 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32) ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Index8ToBgra), ColorTable());
    else ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Copy8), nullptr);
}

void CBmpFileDecoder::ConvertRgb24(const BmpInfoHeader& info)
{
    Trace(TRACE_PROGRESS, "Decoding 24 bit per pixel bitmap.\n");
    ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Bgr24ToBgra), nullptr);
}

void CBmpFileDecoder::CopyRgb32(const BmpInfoHeader& info, const BmpColorMasks& masks)
{
    Trace(TRACE_PROGRESS, "Decoding 32 bit per pixel bitmap.\n");
    // The standard masks are the layout of unmasked pixels, fourth byte
    // included.
    if (!masks.present || (masks.red == kStandardMasks[0] && masks.green == kStandardMasks[1] && masks.blue == kStandardMasks[2])) {
        ConvertRows(m_source, m_bitmap, info.biBitCount, PickRowProc(Conversion::Copy32), nullptr);
        return;
    }
    const MaskedPixels fields{CMaskField(masks.red), CMaskField(masks.green), CMaskField(masks.blue)};
    ConvertRows(m_source, m_bitmap, info.biBitCount, [&](uint8_t* d, const uint8_t* s, int32_t w) { fields(d, s, w); });
}

// Both RLE forms write straight into the image rows. Runs that pass the end
// of a line are cut at the line's end; absolute runs still consume all their
// bytes. The records fill a line from the left, so clearing what is left of
// it at its end, and the rows after an end-of-bitmap escape, leaves no pixel
// the stream never reaches undefined, without a second pass over the rest.

void CBmpFileDecoder::UnpackRle8()
{
    Trace(TRACE_PROGRESS, "Decoding RLE8-compressed bitmap.\n");
    UnpackRle(8);
}

void CBmpFileDecoder::UnpackRle4()
{
    Trace(TRACE_PROGRESS, "Decoding RLE4-compressed bitmap.\n");
    UnpackRle(4);
}

// The two forms share their records and differ in what a record's byte
// holds: one pixel (RLE8) or two, high nibble first (RLE4).
void CBmpFileDecoder::UnpackRle(int bits)
{
    const bool nibbles = bits == 4;
    const bool bgra = m_requestedDepth == 32;
    const RowProc absolute = PickRowProc(nibbles ? (bgra ? Conversion::Index4ToBgra : Conversion::Index4ToIndex)
                                                 : (bgra ? Conversion::Index8ToBgra : Conversion::Copy8));
    if (nibbles) bgra ? UnpackRleRows<4, true>(m_source, m_bitmap, ColorTable(), absolute)
                      : UnpackRleRows<1, true>(m_source, m_bitmap, ColorTable(), absolute);
    else bgra ? UnpackRleRows<4, false>(m_source, m_bitmap, ColorTable(), absolute)
              : UnpackRleRows<1, false>(m_source, m_bitmap, ColorTable(), absolute);
}
