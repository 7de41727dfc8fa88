#include "decoders/TargaDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

using namespace rowconvert;

namespace {

constexpr int32_t kHeaderSize = 18;
constexpr int32_t kTableEntries = 256;
constexpr uint8_t kTopRowFirst = 0x20;

bool IsPixelSize(int32_t bits) { return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32; }

int32_t BytesPerPixel(int32_t bits) { return (bits + 7) / 8; }

// The TGA 2.0 footer, the file's last 26 bytes: the extension area's offset,
// the developer area's offset, then this signature, "." and a zero byte.
constexpr char kFooterSignature[] = "TRUEVISION-XFILE";
constexpr int32_t kFooterSize = 26;
constexpr int32_t kFooterSignatureAt = 8;
// The extension area begins with its own size, 495 in TGA 2.0; its last
// byte, the attributes type, says what the pixels' attribute bits hold.
constexpr int32_t kExtensionSize = 495;
constexpr int32_t kAttributesTypeAt = 494;

// The extension area's attributes type, or -1 when the file has no footer or
// no extension area of the known size inside it. The offsets come from the
// file, so each is checked against the data before anything is read there.
int32_t ExtensionAttributesType(const uint8_t* data, int32_t size)
{
    if (size < kHeaderSize + kFooterSize) return -1;
    const uint8_t* footer = data + (size - kFooterSize);
    if (std::memcmp(footer + kFooterSignatureAt, kFooterSignature, sizeof kFooterSignature - 1) != 0) return -1;
    // The area lies between the header and the footer.
    const uint32_t offset = GetLe32(footer);
    const uint32_t room = uint32_t(size - kFooterSize);
    if (offset < uint32_t(kHeaderSize) || room < uint32_t(kExtensionSize) || offset > room - uint32_t(kExtensionSize)) return -1;
    const uint8_t* area = data + offset;
    if (GetLe16(area) != kExtensionSize) return -1;
    return area[kAttributesTypeAt];
}

// Whether the pixels' attribute bits are alpha. The descriptor's low four
// bits count them; an extension area's attributes type, where there is one,
// says what they hold and overrides the count: no alpha (0), data to ignore
// (1) or keep (2), alpha (3), premultiplied alpha (4). Files that declare
// nothing are shown opaque: many writers leave the attribute byte of 32-bit
// pixels zero.
bool DeclaresAlpha(const TgaHeader& header, int32_t attributesType)
{
    if (attributesType >= 0 && attributesType <= 2) return false;
    if (attributesType == 3 || attributesType == 4) return true;
    return (header.descriptor & 0x0F) != 0;
}

bool IsGreyType(uint8_t imageType) { return imageType == 3 || imageType == 11; }

// How pixels of a bit size become destination pixels at a destination
// depth. 8-bit pixels at depth 8 are indices and are copied as they are.
// 16-bit pixels of a grey image are a grey byte and an attribute byte; the
// attribute bits, in the top bit of a 16-bit colour pixel and the fourth byte
// of a 32-bit one, are alpha only where the file says so (else 255).
RowProc PickPixelProc(int32_t bits, int32_t depth, bool alpha, bool grey)
{
    if (depth == 8) return PickRowProc(Conversion::Copy8);
    switch (bits) {
    case 8: return PickRowProc(Conversion::Index8ToBgra);
    case 15: return PickRowProc(Conversion::X555LeToBgra);
    case 16:
        if (grey) return PickRowProc(alpha ? Conversion::GreyAlphaToBgra : Conversion::GreyXToBgra);
        return PickRowProc(alpha ? Conversion::A1555LeToBgra : Conversion::X555LeToBgra);
    case 24: return PickRowProc(Conversion::Bgr24ToBgra);
    default: return PickRowProc(alpha ? Conversion::Copy32 : Conversion::BgrxToBgra);
    }
}

// Literal packets of 4-byte pixels are copied inline on Windows unless a
// converter wider than the inline copy's 16-byte moves is picked: the
// portable one there calls memcpy in the C runtime DLL, and under Wine that
// call took 1.1 times as long as the inline copy at 128 pixels and 2.5 times
// at 16. glibc's memcpy is faster than the inline copy from about 64 pixels
// on.
#if defined(_WIN32)
constexpr bool kPortableCopiesInline = true;
#else
constexpr bool kPortableCopiesInline = false;
#endif

void FillGreyTable(uint8_t* table) { FillGreyRamp(table, kTableEntries, 255); }

// The fourth byte of a pixel read as a word.
constexpr uint32_t kFourthByte = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;

// CopyPixels32 with each fourth byte made 255.
inline void CopyOpaquePixels32(uint8_t* d, const uint8_t* s, int32_t count)
{
    int32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        uint32_t block[4];
        std::memcpy(block, s + 4 * x, 16);
        for (uint32_t& v : block) v |= kFourthByte;
        std::memcpy(d + 4 * x, block, 16);
    }
    for (; x < count; ++x) {
        uint32_t v;
        std::memcpy(&v, s + 4 * x, 4);
        v |= kFourthByte;
        std::memcpy(d + 4 * x, &v, 4);
    }
}

// How the pixels of a packet reach a row. 4-byte pixels kept as they are
// need no converter for runs and short literals: those are filled and copied
// inline, and the packet loop, making no call for them, keeps its cursor in a
// register (around a converter call it stores the cursor and reloads it).
template <bool Opaque>
struct WordPixels {
    // Long literals go to the converter, which calls the C library's memcpy
    // or moves 32 bytes a step: a memcpy written here, of at most 512 bytes,
    // is inlined as a slower string move.
    RowProc copy;
    bool copyInline;
    static int32_t SourceBytes() { return 4; }
    static int32_t PixelBytes() { return 4; }
    // A word read back right after a converter's byte stores would wait
    // for them; this one is read from the source.
    static void Load(uint8_t* pixel, const uint8_t* src)
    {
        std::memcpy(pixel, src, 4);
        if (Opaque) pixel[3] = 255;
    }
    void Literal(uint8_t* d, const uint8_t* src, int32_t n) const
    {
        if (copyInline || n < 64) {
            if (Opaque)
                CopyOpaquePixels32(d, src, n);
            else
                CopyPixels32(d, src, n);
        } else {
            copy(d, src, n, nullptr);
        }
    }
};

struct ConvertedPixels {
    RowProc proc;
    const uint8_t* table;
    int32_t sourceBytes;
    int32_t pixelBytes;
    int32_t SourceBytes() const { return sourceBytes; }
    int32_t PixelBytes() const { return pixelBytes; }
    // A run's pixel is converted once.
    void Load(uint8_t* pixel, const uint8_t* src) const { proc(pixel, src, 1, table); }
    void Literal(uint8_t* d, const uint8_t* src, int32_t n) const { proc(d, src, n, table); }
};

// Packets run across rows; the rest of a packet that passes the last row is
// dropped. rows(i) is the i-th row in the file's order, asked for once the
// row before it is complete (and reported through done(i - 1)).
template <class Pixels, class Rows, class Done>
void ExpandPackets(CByteSource* from, const Rows& rows, const Done& done, int32_t w, int32_t h, const Pixels& pixels)
{
    const int32_t srcBytes = pixels.SourceBytes(), ps = pixels.PixelBytes();
    CByteReader source(from);
    int32_t i = 0, x = 0;
    uint8_t* row = rows(0);
    for (;;) {
        // A packet, header and pixel bytes, is taken as one unit: the header
        // is looked at in place first to learn the packet's size.
        if (source.Remaining() < 1) source.TakeBytes(1);  // raises
        const uint8_t packet = *source.Cursor();
        int32_t count = (packet & 0x7F) + 1;
        const bool run = packet & 0x80;
        const uint8_t* src = source.TakeBytes(1 + (run ? srcBytes : count * srcBytes)) + 1;
        uint8_t pixel[4] = {0, 0, 0, 0};
        if (run) pixels.Load(pixel, src);
        if (count < w - x) {
            // Most packets end inside their row.
            uint8_t* d = row + size_t(x) * ps;
            if (run)
                FillPixels(d, pixel, count, ps);
            else
                pixels.Literal(d, src, count);
            x += count;
            continue;
        }
        while (count > 0) {
            const int32_t n = std::min(count, w - x);
            uint8_t* d = row + size_t(x) * ps;
            if (run) {
                FillPixels(d, pixel, n, ps);
            } else {
                pixels.Literal(d, src, n);
                src += n * srcBytes;
            }
            count -= n;
            x += n;
            if (x == w) {
                done(i);
                if (++i == h) return;
                row = rows(i);
                x = 0;
            }
        }
    }
}

}  // namespace

CTargaDecoder::CTargaDecoder() = default;

CTargaDecoder::~CTargaDecoder() = default;

void CTargaDecoder::DoDecode()
{
    Trace(TRACE_PROGRESS, "Decoding TGA.\n");
    const TgaHeader header = ReadHeader();
    if (!IsPixelSize(header.pixelDepth)) RaiseError(DERR_BAD_FORMAT, "Unsupported TGA pixel depth.");
    int32_t depth = ChooseTargetBpp(header.pixelDepth);
    // Pixels wider than a byte cannot be palette indices.
    if (depth == 8 && header.pixelDepth > 8) depth = m_requestedDepth = 32;
    const bool grey = IsGreyType(header.imageType);
    const bool declared = DeclaresAlpha(header, ExtensionAttributesType(m_source->Start(), m_source->Size()));
    // 8-bit pixels of a colour image show the colour map's entries, whose
    // alpha counts like the pixels' own.
    const bool mapAlpha = header.pixelDepth == 8 && !grey && header.colorMapType != 0 &&
                          (header.colorMapEntrySize == 16 || header.colorMapEntrySize == 32);
    const bool alpha = declared && depth == 32 && (header.pixelDepth == 16 || header.pixelDepth == 32 || mapAlpha);
    // Every row is written once, and complete before the next is begun: a
    // size-bounded decode needs a band of one.
    StreamBand(1);
    m_bitmap->Create(header.width, header.height, uint16_t(depth), alpha);

    // The table starts as the grey ramp, so indices that no colour map
    // covers, and 8-bit images that have none, read as grey.
    auto* table = static_cast<uint8_t*>(AllocScratch(kTableEntries * 4));
    if (!table) RaiseError(DERR_NO_MEMORY, "Out of memory for palette.");
    FillGreyTable(table);
    if (header.colorMapType != 0) ReadColorMap(header, table, declared);
    if (grey) FillGreyTable(table);
    // A grey image keeps grey indices at depth 8 as well, whatever colour
    // map it carries.
    if (depth == 8 && header.colorMapType != 0) m_bitmap->SetPalette(table);

    bool runLength = false;
    switch (header.imageType) {
    case 1: case 2: case 3: break;
    case 9: case 10: case 11: runLength = true; break;
    default: RaiseError(DERR_BAD_FORMAT, "Unknown TGA image type.");
    }
    ReadImage(header, runLength, table, declared);
}

TgaHeader CTargaDecoder::ReadHeader()
{
    const uint8_t* p = m_source->TakeBytes(kHeaderSize);
    TgaHeader h;
    h.idLength = p[0];
    h.colorMapType = p[1];
    h.imageType = p[2];
    h.firstEntryIndex = GetLe16(p + 3);
    h.colorMapLength = GetLe16(p + 5);
    h.colorMapEntrySize = p[7];
    h.xOrigin = GetLe16(p + 8);
    h.yOrigin = GetLe16(p + 10);
    h.width = GetLe16(p + 12);
    h.height = GetLe16(p + 14);
    h.pixelDepth = p[16];
    h.descriptor = p[17];
    m_source->Skip(h.idLength);
    return h;
}

void CTargaDecoder::ReadColorMap(const TgaHeader& header, uint8_t* table, bool alpha)
{
    const int32_t bits = header.colorMapEntrySize;
    // Entries of size 0 take no bytes and read as all zero.
    if (bits != 0 && !IsPixelSize(bits)) RaiseError(DERR_BAD_FORMAT, "Unsupported TGA colour map entry size.");
    const int32_t entryBytes = BytesPerPixel(bits);
    const uint8_t* src = m_source->TakeBytes(entryBytes * header.colorMapLength);
    const RowProc proc = bits == 0 ? nullptr : PickPixelProc(bits, 32, alpha, false);
    // Entries past the end of the table are consumed and ignored. 8-bit
    // entries look up the table as it stands, entry by entry.
    const int32_t end = std::min<int32_t>(int32_t(header.firstEntryIndex) + header.colorMapLength, kTableEntries);
    for (int32_t i = header.firstEntryIndex, k = 0; i < end; ++i, ++k) {
        uint8_t* e = table + 4 * i;
        if (proc) {
            uint8_t pixel[4];
            proc(pixel, src + k * entryBytes, 1, table);
            std::memcpy(e, pixel, 4);
        } else {
            std::memset(e, 0, 4);
        }
    }
}

void CTargaDecoder::ReadImage(const TgaHeader& header, bool runLength, const uint8_t* table, bool alpha)
{
    if (header.width == 0 || header.height == 0) return;
    if (runLength) {
        ExpandRle(header, table, alpha);
        return;
    }
    const int32_t w = header.width, h = header.height;
    const bool topFirst = header.descriptor & kTopRowFirst;
    const RowProc proc = PickPixelProc(header.pixelDepth, m_requestedDepth, alpha, IsGreyType(header.imageType));
    const int32_t rowBytes = w * BytesPerPixel(header.pixelDepth);
    // A streamed decode has no row table; every other has one.
    uint8_t** const rows = m_bitmap->RowTable();
    for (int32_t i = 0; i < h; ++i) {
        const int32_t y = topFirst ? i : h - 1 - i;
        proc(rows ? rows[y] : Row(y), m_source->TakeBytes(rowBytes), w, table);
        RowsWritten(y, 1);
    }
}

void CTargaDecoder::ExpandRle(const TgaHeader& header, const uint8_t* table, bool alpha)
{
    const bool topFirst = header.descriptor & kTopRowFirst;
    const int32_t w = header.width, h = header.height;
    auto at = [topFirst, h](int32_t i) { return topFirst ? i : h - 1 - i; };
    // A streamed decode has no row table; every other has one.
    uint8_t** const rowTable = m_bitmap->RowTable();
    auto rows = [this, at, rowTable](int32_t i) { return rowTable ? rowTable[at(i)] : Row(at(i)); };
    auto done = [this, at](int32_t i) { RowsWritten(at(i), 1); };
    if (header.pixelDepth == 32 && m_requestedDepth == 32) {
        const Conversion c = alpha ? Conversion::Copy32 : Conversion::BgrxToBgra;
        const bool copyInline = kPortableCopiesInline && PicksPortable(c);
        if (alpha)
            ExpandPackets(m_source, rows, done, w, h, WordPixels<false>{PickRowProc(c), copyInline});
        else
            ExpandPackets(m_source, rows, done, w, h, WordPixels<true>{PickRowProc(c), copyInline});
    } else {
        const int32_t ps = m_requestedDepth == 32 ? 4 : 1;
        const ConvertedPixels pixels{PickPixelProc(header.pixelDepth, m_requestedDepth, alpha, IsGreyType(header.imageType)),
                                     table, BytesPerPixel(header.pixelDepth), ps};
        ExpandPackets(m_source, rows, done, w, h, pixels);
    }
}
