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
constexpr int32_t kTableEntries = 256;
// Info header sizes: OS/2 1.x; OS/2 2.x, short and full; Windows with
// nothing, with RGB masks, with RGBA masks in the header; V4; V5.
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kOs2ShortHeader = 16;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kRgbMaskHeader = 52;
constexpr uint32_t kRgbaMaskHeader = 56;
constexpr uint32_t kOs2Header = 64;
constexpr uint32_t kV4Header = 108;
constexpr uint32_t kV5Header = 124;
// biCompression values. Bit fields give the colour masks, after a 40-byte
// header or inside a longer one; the second form adds an alpha mask. OS/2
// 2.x headers use 3 and 4 for Huffman-coded 1-bit and RLE24 data.
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;
constexpr uint32_t kStandardMasks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
constexpr uint32_t kStandardAlpha = 0xFF000000u;
constexpr uint32_t kMasks555[3] = {0x7C00u, 0x03E0u, 0x001Fu};
// The V5 colour-space type whose profile lies in the file, and where the
// header gives it: an offset from the header's start and a size.
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr uint32_t kProfileLinked = 0x4C494E4B;    // 'LINK'
constexpr int32_t kCsTypeAt = 56;
constexpr int32_t kProfileDataAt = 112;

bool IsRle(const BmpInfoHeader& info) { return info.biCompression != 0 && (info.biBitCount == 4 || info.biBitCount == 8); }

}  // namespace

// Where uncompressed rows go: row y through the decoder's Row(y) (its slot
// in the band of a size-bounded decode), reported once it is complete.
struct BmpRowSink {
    CBmpFileDecoder* decoder;
    int32_t Width() const { return decoder->m_bitmap->Width(); }
    int32_t Height() const { return decoder->m_bitmap->Height(); }
    uint8_t* Row(int32_t y) const { return decoder->Row(y); }
    void Done(int32_t y) const { decoder->RowsWritten(y, 1); }
};

namespace {

// Uncompressed rows, each padded to 4 bytes, bottom row first unless
// topDown. proc(dst, src, width) converts one row.
template <class Proc>
void ConvertRows(CByteSource* source, const BmpRowSink& rows, int32_t bitCount, bool topDown, Proc proc)
{
    const int32_t w = rows.Width(), h = rows.Height();
    // The bitmap exists, so the row's byte count is far inside 32 bits.
    const int32_t rowBytes = int32_t((int64_t(w) * bitCount + 7) / 8);
    const int32_t pad = ((rowBytes + 3) & ~3) - rowBytes;
    // Rows of no bytes read nothing: a zero-width file of millions of rows
    // must not cost a loop over them.
    if (rowBytes == 0) return;
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* src = source->TakeBytes(rowBytes);
        const int32_t y = topDown ? i : h - 1 - i;
        proc(rows.Row(y), src, w);
        rows.Done(y);
        // Some writers end the data inside the last row's padding: the
        // padding is skipped where present, never required.
        source->Skip(std::min(pad, source->Remaining()));
    }
}

void ConvertRows(CByteSource* source, const BmpRowSink& rows, int32_t bitCount, bool topDown, RowProc proc,
                 const uint8_t* table)
{
    ConvertRows(source, rows, bitCount, topDown, [=](uint8_t* d, const uint8_t* s, int32_t w) { proc(d, s, w, table); });
}

// One colour field of a 16- or 32-bit pixel under its mask, made 8 bits
// wide: its top 8 bits when it is wider, its bits repeated when it is
// narrower (5 bits abcde become abcdeabc). A mask with gaps is read over its
// whole span, the gaps as zero bits; an empty mask gives 0.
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

// Pixels of Bytes (2 or 4) little-endian bytes under colour masks; the
// fourth byte from the alpha mask, or 255 without one.
template <int Bytes, bool Alpha>
struct MaskedPixels {
    CMaskField red, green, blue, alpha;
    void operator()(uint8_t* d, const uint8_t* s, int32_t w) const
    {
        for (int32_t x = 0; x < w; ++x, s += Bytes, d += 4) {
            const uint32_t v = Bytes == 2 ? GetLe16(s) : GetLe32(s);
            d[0] = blue(v);
            d[1] = green(v);
            d[2] = red(v);
            d[3] = Alpha ? alpha(v) : 255;
        }
    }
};

template <int Bytes>
void ConvertMasked(CByteSource* source, const BmpRowSink& rows, bool topDown, const BmpLayoutFound& m, const uint32_t* rgb)
{
    const int32_t bitCount = Bytes * 8;
    if (m.alpha) {
        const MaskedPixels<Bytes, true> fields{CMaskField(rgb[0]), CMaskField(rgb[1]), CMaskField(rgb[2]), CMaskField(m.alpha)};
        ConvertRows(source, rows, bitCount, topDown, [&](uint8_t* d, const uint8_t* s, int32_t w) { fields(d, s, w); });
    } else {
        const MaskedPixels<Bytes, false> fields{CMaskField(rgb[0]), CMaskField(rgb[1]), CMaskField(rgb[2]), CMaskField(0)};
        ConvertRows(source, rows, bitCount, topDown, [&](uint8_t* d, const uint8_t* s, int32_t w) { fields(d, s, w); });
    }
}

// True when a fourth byte of the 4-byte pixels in bytes is not 0: one OR
// over the whole row (which the compiler makes wide), one test at the end.
bool AnyFourthByteSet(const uint8_t* p, int64_t bytes)
{
    uint64_t any = 0;
    int64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        any |= v;
    }
    uint8_t b[8];
    std::memcpy(b, &any, 8);
    uint8_t fourth = b[3] | b[7];
    for (; i + 4 <= bytes; i += 4) fourth |= p[i + 3];
    return fourth != 0;
}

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
// exactly. Returns true when the records leave a pixel unwritten (a line
// ended early, a delta passing pixels over, an early end of bitmap).
// Lines are finished one at a time, bottom first, and each is reported once
// it is (lines passed over as their unwritten pixels), so that a band of one
// row is enough.
template <int PS, bool Nibbles>
bool UnpackRleRows(CByteSource* src, const BmpRowSink& rows, const uint8_t* table, RowProc absolute)
{
    const int32_t w = rows.Width(), h = rows.Height();
    const ptrdiff_t lineBytes = ptrdiff_t(w) * PS;
    alignas(16) uint8_t patterns[256][16];
    FillRunPatterns<PS, Nibbles>(patterns, table);
    CByteReader source(src);
    int32_t i = 0;
    bool finished = false, holes = false;
    while (i < h && !finished) {
        uint8_t* lineStart = rows.Row(h - 1 - i);
        uint8_t* d = lineStart;
        uint8_t* lineEnd = d + lineBytes;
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
                // Rows of no pixels have none to leave out.
                holes |= i + 1 < h && lineBytes > 0;
                finished = true;
                break;
            }
            if (r[1] == 2) {
                // A delta moves right and up the picture; what it passes
                // over stays unwritten (cleared here, since runs write past
                // their end).
                const uint8_t* move = source.TakeBytes(2);
                const ptrdiff_t dx = ptrdiff_t(move[0]) * PS;
                const int32_t dy = move[1];
                if (dy == 0) {
                    holes |= dx > 0 && d < lineEnd;
                    uint8_t* const to = d + std::min(dx, lineEnd - d);
                    std::memset(d, 0, size_t(to - d));
                    d = to;
                    continue;
                }
                const ptrdiff_t x = d - lineStart;
                // The rest of this line, the lines passed over, the start of
                // the line it lands on.
                holes |= d < lineEnd || (i + 1 < h && lineBytes > 0);
                std::memset(d, 0, size_t(lineEnd - d));
                rows.Done(h - 1 - i);
                for (int32_t k = 1; k < dy && i + k < h; ++k) {
                    std::memset(rows.Row(h - 1 - (i + k)), 0, size_t(lineBytes));
                    rows.Done(h - 1 - (i + k));
                }
                if (int64_t(i) + dy >= h) {
                    i = h;
                    finished = true;
                    break;
                }
                i += dy;
                lineStart = rows.Row(h - 1 - i);
                lineEnd = lineStart + lineBytes;
                d = lineStart + std::min(x + dx, lineBytes);
                std::memset(lineStart, 0, size_t(d - lineStart));
                continue;
            }
            // Records end on a 2-byte boundary.
            const int32_t pixelCount = r[1];
            const int32_t bytes = Nibbles ? (pixelCount + 1) / 2 : pixelCount;
            const uint8_t* pixels = source.TakeBytes(bytes + (bytes & 1));
            const int32_t n = std::min(pixelCount, int32_t((lineEnd - d) / PS));
            absolute(d, pixels, n, table);
            d += ptrdiff_t(n) * PS;
        }
        // A delta beyond the last line has finished and reported its own.
        if (i >= h) break;
        holes |= d < lineEnd;
        std::memset(d, 0, size_t(lineEnd - d));
        rows.Done(h - 1 - i);
        ++i;
    }
    for (; i < h; ++i) {
        std::memset(rows.Row(h - 1 - i), 0, size_t(lineBytes));
        rows.Done(h - 1 - i);
    }
    return holes;
}

}  // namespace

CBmpFileDecoder::CBmpFileDecoder() = default;

CBmpFileDecoder::~CBmpFileDecoder() = default;

void CBmpFileDecoder::DoDecode()
{
    BmpLayoutFound layout;
    const BmpInfoHeader info = ParseHeaders(&layout);
    int32_t depth = ChooseTargetBpp(info.biBitCount);
    // True-colour rows are only ever written as 4-byte pixels: there is no
    // palette to index them with.
    if (depth == 8 && info.biBitCount > 8) depth = m_requestedDepth = 32;
    const bool alpha = depth == 32 && HasAlpha(info, layout);
    // Rows are written once each (uncompressed ones in either order, RLE
    // lines bottom first): a size-bounded decode reduces them as they come.
    StreamBand(1);
    m_bitmap->Create(info.biWidth, layout.height, uint16_t(depth), alpha);
    if (depth == 8) m_bitmap->SetPalette(ColorTable());

    switch (info.biBitCount) {
    case 1: ConvertMono(info, layout); break;
    case 2: ConvertQuarters(info, layout); break;
    case 4: IsRle(info) ? UnpackRle4() : ConvertNibbles(info, layout); break;
    case 8: IsRle(info) ? UnpackRle8() : ConvertBytes(info, layout); break;
    case 16: ConvertRgb16(info, layout); break;
    case 24: ConvertRgb24(info, layout); break;
    case 32: CopyRgb32(info, layout, alpha); break;
    default: RaiseError(DERR_BAD_FORMAT, "Decoding bmp: Illegal bpp value.");
    }
    Trace(TRACE_DETAIL, "Decoding finished.\n");
}

// The alpha flag as the headers give it: an alpha mask of bit-field data.
// 32-bit pixels without masks (alpha unless their fourth bytes are all 0)
// and RLE data (transparent where it leaves pixels unwritten) show it only
// as they are decoded.
bool CBmpFileDecoder::HasAlpha(const BmpInfoHeader& info, const BmpLayoutFound& layout) const
{
    return (info.biBitCount == 16 || info.biBitCount == 32) && layout.masked && layout.alpha != 0;
}

BmpInfoHeader CBmpFileDecoder::ParseHeaders(BmpLayoutFound* layout)
{
    // bfSize and the reserved words are not used.
    const uint8_t* f = m_source->TakeBytes(kFileHeaderSize);
    if (GetLe16(f) != kBmpSignature) RaiseError(DERR_BAD_SIGNATURE, "Bitmap decoder: This isn't a bitmap.");
    const uint32_t offBits = GetLe32(f + 10);
    Trace(TRACE_PROGRESS, "Bitmap file signature found\n");

    BmpInfoHeader h;
    ReadInfoHeader(&h, layout);
    Trace(TRACE_PROGRESS, "Bitmap header is ok.\n");
    if (h.biBitCount <= 8) LoadColorTable(h, h.biSize == kCoreHeader ? 3 : 4, offBits);
    // The pixel data starts where the file header says when that lies in the
    // data and past everything read so far (some writers leave a gap, and a
    // true-colour file's optional palette lies before it); otherwise right
    // here.
    if (offBits > uint32_t(m_source->Offset()) && offBits < uint32_t(m_source->Size()))
        m_source->Skip(int64_t(offBits) - m_source->Offset());
    return h;
}

void CBmpFileDecoder::ReadInfoHeader(BmpInfoHeader* h, BmpLayoutFound* layout)
{
    h->biSize = GetLe32(m_source->TakeBytes(4));
    switch (h->biSize) {
    case kCoreHeader:
    case kOs2ShortHeader:
    case kInfoHeader:
    case kRgbMaskHeader:
    case kRgbaMaskHeader:
    case kOs2Header:
    case kV4Header:
    case kV5Header: break;
    default: RaiseErrorF(DERR_BAD_FORMAT, "BMP info header of %u bytes not supported.", unsigned(h->biSize));
    }
    const uint8_t* p = m_source->TakeBytes(int32_t(h->biSize) - 4) - 4;
    if (h->biSize == kCoreHeader) {
        // OS/2 1.x: unsigned 16-bit sizes, rows always bottom-up, never
        // compressed.
        h->biWidth = GetLe16(p + 4);
        h->biHeight = GetLe16(p + 6);
        h->biPlanes = GetLe16(p + 8);
        h->biBitCount = GetLe16(p + 10);
    } else {
        h->biWidth = int32_t(GetLe32(p + 4));
        h->biHeight = int32_t(GetLe32(p + 8));
        h->biPlanes = GetLe16(p + 12);
        h->biBitCount = GetLe16(p + 14);
    }
    if (h->biSize >= kInfoHeader) {
        h->biCompression = GetLe32(p + 16);
        h->biSizeImage = GetLe32(p + 20);
        h->biXPelsPerMeter = int32_t(GetLe32(p + 24));
        h->biYPelsPerMeter = int32_t(GetLe32(p + 28));
        h->biClrUsed = GetLe32(p + 32);
        h->biClrImportant = GetLe32(p + 36);
    }

    const bool os2 = h->biSize == kOs2ShortHeader || h->biSize == kOs2Header;
    const uint32_t c = h->biCompression;
    // Compressed data that only another codec reads (JPEG, PNG), and OS/2's
    // Huffman and RLE24 coding.
    if (c == kJpeg || c == kPng || (os2 && c == kBitFields))
        RaiseErrorF(DERR_UNSUPPORTED, "Decoding bmp: compression %u not supported.", unsigned(c));
    if (h->biWidth < 0) RaiseError(DERR_BAD_FORMAT, "Bitmap decoder: negative width.");
    if (h->biHeight == INT32_MIN) RaiseError(DERR_BAD_FORMAT, "Bitmap decoder: height out of range.");
    layout->topDown = h->biHeight < 0;
    layout->height = layout->topDown ? -h->biHeight : h->biHeight;
    // RLE records run from the bottom line up: a top-down stream has no
    // meaning.
    if (layout->topDown && IsRle(*h)) RaiseError(DERR_BAD_FORMAT, "Bitmap decoder: compressed bitmap stored top-down.");

    if ((c == kBitFields || c == kAlphaBitFields) && (h->biBitCount == 16 || h->biBitCount == 32)) {
        layout->masked = true;
        const uint8_t* m = nullptr;
        bool withAlpha = false;
        if (h->biSize == kInfoHeader) {
            m = m_source->TakeBytes(c == kBitFields ? 12 : 16);
            withAlpha = c == kAlphaBitFields;
        } else {
            m = p + kInfoHeader;
            withAlpha = h->biSize >= kRgbaMaskHeader;
        }
        layout->red = GetLe32(m);
        layout->green = GetLe32(m + 4);
        layout->blue = GetLe32(m + 8);
        layout->alpha = withAlpha ? GetLe32(m + 12) : 0;
    }
    if (h->biSize == kV5Header && ColourManagement()) KeepEmbeddedProfile(p);
}

// A V5 header's colour space: an embedded profile is kept for the
// conversion; sRGB, the system's space and calibrated RGB need none; a
// linked profile names a file elsewhere, which a decode never opens.
void CBmpFileDecoder::KeepEmbeddedProfile(const uint8_t* header)
{
    const uint32_t type = GetLe32(header + kCsTypeAt);
    if (type == kProfileLinked) {
        Trace(TRACE_PROGRESS, "Colour profile not used (linked, not embedded): pixels left as stored.\n");
        return;
    }
    if (type != kProfileEmbedded) return;
    const int64_t at = kFileHeaderSize + int64_t(GetLe32(header + kProfileDataAt));
    const int64_t size = GetLe32(header + kProfileDataAt + 4);
    if (size == 0 || at + size > m_source->Size()) {
        Trace(TRACE_PROGRESS, "Colour profile not used (outside the file): pixels left as stored.\n");
        return;
    }
    CopyColourProfile(m_source->Start() + at, size_t(size));
}

void CBmpFileDecoder::LoadColorTable(const BmpInfoHeader& info, int32_t entryBytes, uint32_t offBits)
{
    Trace(TRACE_DETAIL, "Reading palette.\n");
    int64_t count = info.biClrUsed ? int64_t(info.biClrUsed) : int64_t(1) << info.biBitCount;
    // An OS/2 1.x header has no count: writers give fewer entries than the
    // depth allows by placing the pixels right after them.
    if (info.biSize == kCoreHeader && offBits > uint32_t(m_source->Offset()))
        count = std::min<int64_t>(count, (int64_t(offBits) - m_source->Offset()) / entryBytes);
    // The whole palette must be there, even the entries beyond the 256 that
    // the table holds; those are skipped.
    if (count * entryBytes > m_source->Remaining()) RaiseError(DERR_BAD_FORMAT, "Unexpected end of data.");
    const int32_t kept = int32_t(std::min<int64_t>(count, kTableEntries));
    const uint8_t* p = m_source->TakeBytes(kept * entryBytes);
    m_source->Skip((count - kept) * entryBytes);

    auto* table = static_cast<uint8_t*>(AllocScratch(kTableEntries * 4));
    if (!table) RaiseError(DERR_NO_MEMORY, "Out of memory for palette.");
    // Entries the file does not give are opaque black, so that any index
    // reads a defined colour.
    for (int32_t i = 0; i < kTableEntries; ++i) {
        uint8_t* e = table + 4 * i;
        if (i < kept) {
            e[0] = p[entryBytes * i];
            e[1] = p[entryBytes * i + 1];
            e[2] = p[entryBytes * i + 2];
        } else {
            e[0] = e[1] = e[2] = 0;
        }
        e[3] = 255;
    }
}

void CBmpFileDecoder::ConvertMono(const BmpInfoHeader& info, const BmpLayoutFound& layout)
{
    Trace(TRACE_PROGRESS, "Decoding 1 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32)
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index1ToBgra), ColorTable());
    else ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index1ToIndex), nullptr);
}

void CBmpFileDecoder::ConvertQuarters(const BmpInfoHeader& info, const BmpLayoutFound& layout)
{
    Trace(TRACE_PROGRESS, "Decoding 2 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32)
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index2ToBgra), ColorTable());
    else ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index2ToIndex), nullptr);
}

void CBmpFileDecoder::ConvertNibbles(const BmpInfoHeader& info, const BmpLayoutFound& layout)
{
    Trace(TRACE_PROGRESS, "Decoding uncompressed 4 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32)
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index4ToBgra), ColorTable());
    else ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index4ToIndex), nullptr);
}

void CBmpFileDecoder::ConvertBytes(const BmpInfoHeader& info, const BmpLayoutFound& layout)
{
    Trace(TRACE_PROGRESS, "Decoding uncompressed 8 bit per pixel bitmap.\n");
    if (m_requestedDepth == 32)
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Index8ToBgra), ColorTable());
    else ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Copy8), nullptr);
}

void CBmpFileDecoder::ConvertRgb16(const BmpInfoHeader&, const BmpLayoutFound& layout)
{
    Trace(TRACE_PROGRESS, "Decoding 16 bit per pixel bitmap.\n");
    const uint32_t masks[3] = {layout.red, layout.green, layout.blue};
    ConvertMasked<2>(m_source, BmpRowSink{this}, layout.topDown, layout, layout.masked ? masks : kMasks555);
}

void CBmpFileDecoder::ConvertRgb24(const BmpInfoHeader& info, const BmpLayoutFound& layout)
{
    Trace(TRACE_PROGRESS, "Decoding 24 bit per pixel bitmap.\n");
    ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Bgr24ToBgra), nullptr);
}

void CBmpFileDecoder::CopyRgb32(const BmpInfoHeader& info, const BmpLayoutFound& layout, bool alpha)
{
    Trace(TRACE_PROGRESS, "Decoding 32 bit per pixel bitmap.\n");
    // The standard masks are the layout of unmasked pixels: their fourth
    // byte is alpha or nothing.
    const bool standard = !layout.masked || (layout.red == kStandardMasks[0] && layout.green == kStandardMasks[1] &&
                                             layout.blue == kStandardMasks[2] && (layout.alpha == 0 || layout.alpha == kStandardAlpha));
    if (layout.masked && standard) {
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(alpha ? Conversion::Copy32 : Conversion::BgrxToBgra),
                    nullptr);
        return;
    }
    if (!layout.masked) {
        // Fourth bytes that are all 0 are no alpha: each row is looked at
        // while it is in the cache and made opaque. Files with alpha show a
        // non-zero byte within the first rows, and are then decoded again
        // into a bitmap made with the flag, their fourth bytes kept.
        const int32_t start = m_source->Offset();
        const RowProc opaque = PickRowProc(Conversion::BgrxToBgra);
        bool found = false;
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, [&](uint8_t* d, const uint8_t* s, int32_t w) {
            if (!found && !(found = AnyFourthByteSet(s, 4 * int64_t(w)))) opaque(d, s, w, nullptr);
        });
        if (!found) return;
        // Streamed again from the start, the reduction begun anew.
        StreamBand(1);
        m_bitmap->Create(m_bitmap->Width(), m_bitmap->Height(), 32, true);
        m_source->Rewind(start);
        ConvertRows(m_source, BmpRowSink{this}, info.biBitCount, layout.topDown, PickRowProc(Conversion::Copy32), nullptr);
        return;
    }
    const uint32_t masks[3] = {layout.red, layout.green, layout.blue};
    ConvertMasked<4>(m_source, BmpRowSink{this}, layout.topDown, layout, masks);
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
    auto unpack = [&] {
        if (nibbles) return bgra ? UnpackRleRows<4, true>(m_source, BmpRowSink{this}, ColorTable(), absolute)
                                 : UnpackRleRows<1, true>(m_source, BmpRowSink{this}, ColorTable(), absolute);
        return bgra ? UnpackRleRows<4, false>(m_source, BmpRowSink{this}, ColorTable(), absolute)
                    : UnpackRleRows<1, false>(m_source, BmpRowSink{this}, ColorTable(), absolute);
    };
    const int32_t start = m_source->Offset();
    // Unwritten pixels are transparent at depth 32, which the alpha flag
    // must say from the bitmap's creation on (a size-bounded decode weighs
    // colours by it). Such streams are rare: they are decoded again into a
    // bitmap made with the flag, rather than every stream walked twice.
    if (unpack() && bgra) {
        // Streamed again from the start, the reduction begun anew.
        StreamBand(1);
        m_bitmap->Create(m_bitmap->Width(), m_bitmap->Height(), 32, true);
        m_source->Rewind(start);
        unpack();
    }
}
