#include "decoders/TargaDecoder.h"

#include <algorithm>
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

// How pixels of a bit size become destination pixels at a destination
// depth. 8-bit pixels at depth 8 are indices and are copied as they are.
RowProc PickPixelProc(int32_t bits, int32_t depth)
{
    if (depth == 8) return PickRowProc(Conversion::Copy8);
    switch (bits) {
    case 8: return PickRowProc(Conversion::Index8ToBgra);
    case 15: return PickRowProc(Conversion::X555LeToBgra);
    case 16: return PickRowProc(Conversion::A1555LeToBgra);
    case 24: return PickRowProc(Conversion::Bgr24ToBgra);
    default: return PickRowProc(Conversion::Copy32);
    }
}

// Literal packets of 4-byte pixels are copied inline on Windows, where memcpy
// is a call into the C runtime DLL: under Wine that call took 1.1 times as
// long as the inline copy at 128 pixels and 2.5 times at 16. glibc's memcpy
// is faster than the inline copy from about 64 pixels on.
#if defined(_WIN32)
constexpr bool kCopyLiteralsInline = true;
#else
constexpr bool kCopyLiteralsInline = false;
#endif

void FillGreyTable(uint8_t* table) { FillGreyRamp(table, kTableEntries, 255); }

// How the pixels of a packet reach a row. 4-byte pixels kept as they are
// need no converter for runs and short literals: those are filled and copied
// inline, and the packet loop, making no call for them, keeps its cursor in a
// register (around a converter call it stores the cursor and reloads it).
struct WordPixels {
    // Long literals go to the converter, which calls the C library's memcpy:
    // a memcpy written here, of at most 512 bytes, is inlined as a slower
    // string move.
    RowProc copy;
    static int32_t SourceBytes() { return 4; }
    static int32_t PixelBytes() { return 4; }
    // A word read back right after a converter's byte stores would wait
    // for them; this one is read from the source.
    static void Load(uint8_t* pixel, const uint8_t* src) { std::memcpy(pixel, src, 4); }
    void Literal(uint8_t* d, const uint8_t* src, int32_t n) const
    {
        if (kCopyLiteralsInline || n < 64)
            CopyPixels32(d, src, n);
        else
            copy(d, src, n, nullptr);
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
// dropped.
template <class Pixels>
void ExpandPackets(CByteSource* from, uint8_t** rows, int32_t w, int32_t h, bool topFirst, const Pixels& pixels)
{
    const int32_t srcBytes = pixels.SourceBytes(), ps = pixels.PixelBytes();
    CByteReader source(from);
    int32_t i = 0, x = 0;
    uint8_t* row = rows[topFirst ? 0 : h - 1];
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
                if (++i == h) return;
                row = rows[topFirst ? i : h - 1 - i];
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
    const bool alpha = header.pixelDepth == 16 || header.pixelDepth == 32;
    m_bitmap->Create(header.width, header.height, uint16_t(depth), alpha);

    // The table starts as the grey ramp, so indices that no colour map
    // covers, and 8-bit images that have none, read as grey.
    auto* table = static_cast<uint8_t*>(AllocScratch(kTableEntries * 4));
    if (!table) RaiseError(DERR_NO_MEMORY, "Out of memory for palette.");
    FillGreyTable(table);
    if (header.colorMapType != 0) ReadColorMap(header, table);
    const bool grey = header.imageType == 3 || header.imageType == 11;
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
    ReadImage(header, runLength, table);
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

void CTargaDecoder::ReadColorMap(const TgaHeader& header, uint8_t* table)
{
    const int32_t bits = header.colorMapEntrySize;
    // Entries of size 0 take no bytes and read as all zero.
    if (bits != 0 && !IsPixelSize(bits)) RaiseError(DERR_BAD_FORMAT, "Unsupported TGA colour map entry size.");
    const int32_t entryBytes = BytesPerPixel(bits);
    const uint8_t* src = m_source->TakeBytes(entryBytes * header.colorMapLength);
    const RowProc proc = bits == 0 ? nullptr : PickPixelProc(bits, 32);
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

void CTargaDecoder::ReadImage(const TgaHeader& header, bool runLength, const uint8_t* table)
{
    if (header.width == 0 || header.height == 0) return;
    if (runLength) {
        ExpandRle(header, table);
        return;
    }
    const int32_t w = header.width, h = header.height;
    const bool topFirst = header.descriptor & kTopRowFirst;
    const RowProc proc = PickPixelProc(header.pixelDepth, m_requestedDepth);
    const int32_t rowBytes = w * BytesPerPixel(header.pixelDepth);
    uint8_t** rows = m_bitmap->RowTable();
    for (int32_t i = 0; i < h; ++i) proc(rows[topFirst ? i : h - 1 - i], m_source->TakeBytes(rowBytes), w, table);
}

void CTargaDecoder::ExpandRle(const TgaHeader& header, const uint8_t* table)
{
    const bool topFirst = header.descriptor & kTopRowFirst;
    uint8_t** rows = m_bitmap->RowTable();
    if (header.pixelDepth == 32 && m_requestedDepth == 32) {
        ExpandPackets(m_source, rows, header.width, header.height, topFirst, WordPixels{PickRowProc(Conversion::Copy32)});
    } else {
        const int32_t ps = m_requestedDepth == 32 ? 4 : 1;
        const ConvertedPixels pixels{PickPixelProc(header.pixelDepth, m_requestedDepth), table,
                                     BytesPerPixel(header.pixelDepth), ps};
        ExpandPackets(m_source, rows, header.width, header.height, topFirst, pixels);
    }
}
