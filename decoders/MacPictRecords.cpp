// The records of a PICT picture that carry pixels: version 1 bitmaps, pixel
// maps with their colour tables, direct-colour pixel maps, and the colour
// patterns that are read only to be passed over.

#include <algorithm>
#include <cstring>

#include "bitmap/BitmapBase.h"
#include "decoders/MacPictDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

namespace {

constexpr int32_t kPaletteEntries = 256;
constexpr int32_t kPaletteBytes = 4 * kPaletteEntries;
constexpr int32_t kRectSize = 8;
constexpr int32_t kPixMapHeaderSize = 36;
// Source and destination rectangles, then the transfer mode.
constexpr int32_t kRectsAndModeSize = 2 * kRectSize + 2;

// Entries a colour table does not set, and everything past the two colours
// of a version 1 bitmap: opaque black.
constexpr uint8_t kUnsetEntry[4] = {0, 0, 0, 255};

struct CBitmapPalette {
    uint8_t bytes[kPaletteBytes];
    constexpr CBitmapPalette() : bytes()
    {
        for (int32_t i = 0; i < kPaletteEntries; ++i)
            for (int32_t k = 0; k < 4; ++k) bytes[4 * i + k] = kUnsetEntry[k];
        // QuickDraw bitmaps: bit 0 paints white, bit 1 black.
        for (int32_t k = 0; k < 4; ++k) bytes[k] = 255;
    }
};
constexpr CBitmapPalette kBitmapPalette;

}  // namespace

void CMacPictDecoder::readBounds(PixMapHeader& header)
{
    const uint8_t* p = m_source->TakeBytes(kRectSize);
    header.top = int16_t(GetBe16(p));
    header.left = int16_t(GetBe16(p + 2));
    header.bottom = int16_t(GetBe16(p + 4));
    header.right = int16_t(GetBe16(p + 6));
}

void CMacPictDecoder::readPixMapHeader(PixMapHeader& header)
{
    const uint8_t* p = m_source->TakeBytes(kPixMapHeaderSize);
    header.version = GetBe16(p);
    header.packType = GetBe16(p + 2);
    header.packSize = GetBe32(p + 4);
    header.hRes = GetBe32(p + 8);
    header.vRes = GetBe32(p + 12);
    header.pixelType = GetBe16(p + 16);
    header.pixelSize = GetBe16(p + 18);
    header.cmpCount = GetBe16(p + 20);
    header.cmpSize = GetBe16(p + 22);
    header.planeBytes = GetBe32(p + 24);
    header.pmTable = GetBe32(p + 28);
    header.pmReserved = GetBe32(p + 32);
    tracePixMapHeader(header);
}

void CMacPictDecoder::tracePixMapHeader(const PixMapHeader& h)
{
    if (m_quiet) return;
    Trace(TRACE_PROGRESS, "PixMap header info:\n");
    TraceF(TRACE_PROGRESS, "%s (%d,%d) (%d,%d).\n", "  Bounds:", int(h.left), int(h.top), int(h.right), int(h.bottom));
    TraceF(TRACE_PROGRESS, "  version: 0x%x\n", unsigned(h.version));
    TraceF(TRACE_PROGRESS, "  packType: %d\n", int(h.packType));
    TraceF(TRACE_PROGRESS, "  packSize: %ld\n", long(h.packSize));
    TraceF(TRACE_PROGRESS, "  pixelSize: %d\n", int(h.pixelSize));
    TraceF(TRACE_PROGRESS, "  cmpCount: %d\n", int(h.cmpCount));
    TraceF(TRACE_PROGRESS, "  cmpSize: %d.\n", int(h.cmpSize));
    TraceF(TRACE_PROGRESS, "  planeBytes: %ld.\n", long(h.planeBytes));
}

int32_t CMacPictDecoder::readColorTable(uint8_t* palette, bool traced)
{
    if (traced) Trace(TRACE_DETAIL, "Getting color table info.\n");
    m_source->Skip(4);  // ctSeed
    const uint16_t flags = read16();
    const uint16_t count = uint16_t(read16() + 1);  // 0xFFFF declares no entries
    if (traced) {
        TraceF(TRACE_PROGRESS, "Palette Size:  %d\n", int(count));
        Trace(TRACE_DETAIL, "Reading Palette.\n");
    }

    for (int32_t i = 0; i < kPaletteEntries; ++i) std::memcpy(palette + 4 * i, kUnsetEntry, 4);
    // Device colour tables (flag 0x8000) list their entries in order and
    // leave the value words undefined.
    const bool inOrder = (flags & 0x8000) != 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = m_source->TakeBytes(8);
        const int32_t index = inOrder ? i : GetBe16(e);
        if (index >= count || index >= kPaletteEntries)
            RaiseError(DERR_BAD_FORMAT, "pixel value greater than colour table size.");
        uint8_t* entry = palette + 4 * index;
        entry[0] = e[6];  // high bytes of blue, green, red
        entry[1] = e[4];
        entry[2] = e[2];
        entry[3] = 255;
    }
    return count;
}

void CMacPictDecoder::createBitmap(const PixMapHeader& header)
{
    // Drawing into a picture of several records, the bitmap exists already.
    if (m_into) return;
    if (m_depth == 32)
        m_bitmap->Create(header.Width(), header.Height(), 32, header.cmpCount == 4);
    else
        m_bitmap->Create(header.Width(), header.Height(), 8, false);
    m_rows = m_bitmap->RowTable();
    m_rowX = 0;
}

void CMacPictDecoder::readBitmapRecord(uint16_t rowBytes, bool hasRegion)
{
    PixMapHeader header;
    readBounds(header);
    m_source->Skip(2 * kRectSize);
    m_palette = kBitmapPalette.bytes;
    if (!m_into) {
        m_depth = ChooseTargetBpp(1);
        m_bitmap->Create(header.Width(), header.Height(), uint16_t(m_depth), false);
        m_rows = m_bitmap->RowTable();
        m_rowX = 0;
        // Indices 0 and 1 mean nothing without the colours they stand for.
        if (m_depth == 8) m_bitmap->SetPalette(kBitmapPalette.bytes);
    }
    m_source->Skip(2);  // transfer mode
    if (hasRegion) skipRegion();
    unpackbits(header, rowBytes, 1);
    m_palette = nullptr;
}

void CMacPictDecoder::readPixMapRecord(uint16_t rowBytes, bool hasRegion)
{
    PixMapHeader header;
    readBounds(header);
    readPixMapHeader(header);
    if (!m_into) m_depth = ChooseTargetBpp(header.pixelSize);
    createBitmap(header);
    uint8_t* palette = static_cast<uint8_t*>(AllocScratch(kPaletteBytes));
    if (!palette) RaiseError(DERR_NO_MEMORY, "Out of memory allocationg color table.");
    readColorTable(palette, !m_quiet);
    m_palette = palette;
    if (m_depth == 8 && !m_into) m_bitmap->SetPalette(palette);
    m_source->Skip(kRectsAndModeSize);
    if (hasRegion) skipRegion();
    switch (header.pixelSize) {
    case 8:
        unpack8(header, rowBytes);
        break;
    case 32:
        unpack32(header, rowBytes, header.cmpCount);
        break;
    default:
        unpackbits(header, rowBytes, header.pixelSize);
        break;
    }
}

void CMacPictDecoder::readDirectRecord()
{
    m_source->Skip(6);  // base address and a rowBytes the rows do not need
    PixMapHeader header;
    readBounds(header);
    readPixMapHeader(header);
    m_source->Skip(kRectsAndModeSize);
    // Direct pixel maps carry no colour table, so indexed pixels would have
    // no colours to stand for.
    if (header.pixelSize <= 8) RaiseError(DERR_BAD_FORMAT, "Indexed pixels without colour table in Opcode_9A.");
    if (!m_into) m_depth = ChooseTargetBpp(header.pixelSize);
    createBitmap(header);
    if (header.pixelSize == 32)
        unpack32(header, 0, header.cmpCount);
    else
        unpackbits(header, 0, header.pixelSize);
}

void CMacPictDecoder::pixPat()
{
    const uint16_t type = read16();
    if (type == 1) {
        m_source->Skip(8);  // the one-bit pattern
        const uint16_t rowBytes = read16();
        PixMapHeader header;
        readBounds(header);
        readPixMapHeader(header);
        // Read only to be passed over: it must not touch the working palette.
        uint8_t table[kPaletteBytes];
        readColorTable(table);
        skipPatternData(header, rowBytes, header.pixelSize);
    } else if (type == 2) {
        m_source->Skip(8 + 6);  // the one-bit pattern and an RGB colour
    } else {
        RaiseError(DERR_BAD_FORMAT, "Unknown pattern type in pixPat.");
    }
}

void CMacPictDecoder::skipPatternData(const PixMapHeader& header, uint16_t rowBytes, uint16_t pixelSize)
{
    int64_t length = pixelSize <= 8 ? (rowBytes & 0x7FFF) : rowBytes;
    if (length == 0) length = pixelSize == 16 ? 2 * int64_t(header.Width()) : header.Width();
    const int32_t height = header.Height();
    if (length < 8) {
        m_source->Skip(length * height);
        return;
    }
    const bool wordCount = length > 250;
    for (int32_t y = 0; y < height; ++y) m_source->Skip(wordCount ? read16() : m_source->TakeByte());
}

int32_t CMacPictDecoder::recordDepth(int32_t sourceBpp) const
{
    // At 8 bits requested, a picture opening with a JPEG image is drawn at
    // 32 (as the JPEG image alone would be), and later records with it.
    if (m_requestedDepth == 8 && !m_records.empty() && m_records.front().kind == PictRecord::Jpeg) return 32;
    if (m_requestedDepth != 0) return m_requestedDepth;
    return sourceBpp <= 8 ? 8 : 32;
}

void CMacPictDecoder::checkFirstRecordSize(const PixMapHeader& header, int32_t depth) const
{
    // The first record is refused where its bitmap would be; later ones
    // count towards the picture's bitmap, which is checked once it is known.
    if (m_records.empty())
        CBitmapBase::CheckedPackedSize(header.Width(), header.Height(), uint16_t(depth));
    else if (header.Width() < 0 || header.Height() < 0)
        RaiseError(DERR_BAD_FORMAT, "PICT record with negative size.");
}

void CMacPictDecoder::skipRows(int64_t rowLength, int32_t height)
{
    if (rowLength < 8) {
        m_source->Skip(rowLength * std::max(height, 0));
        return;
    }
    const bool wordCount = rowLength > 250;
    for (int32_t y = 0; y < height; ++y) m_source->Skip(wordCount ? read16() : m_source->TakeByte());
}

// The checks of the row decoders that do not depend on the pixels, in their
// order, and the rows passed over as those decoders consume them.
void CMacPictDecoder::scanRows(const PixMapHeader& header, uint16_t rowBytes, uint16_t pixelSize, int32_t depth)
{
    const int32_t width = header.Width();
    const int32_t height = header.Height();
    if (pixelSize == 8) {
        int32_t n = rowBytes & 0x7FFF;
        if (n == 0) n = width;
        skipRows(n, height);
        return;
    }
    if (pixelSize == 32) {
        if (depth != 32) RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
        if (header.cmpCount != 3 && header.cmpCount != 4) RaiseError(DERR_BAD_FORMAT, "Bad component count in unpack32.");
        const int64_t length = rowBytes ? int64_t(rowBytes) : int64_t(header.cmpCount) * width;
        // Always packed, whatever the length.
        skipRows(std::max<int64_t>(length, 8), height);
        return;
    }
    int32_t length = pixelSize <= 8 ? (rowBytes & 0x7FFF) : rowBytes;
    if (length == 0) length = width * (pixelSize == 16 ? 2 : 1);
    if (pixelSize != 1 && pixelSize != 2 && pixelSize != 4 && pixelSize != 16)
        RaiseErrorF(DERR_BAD_FORMAT, "Illegal bpp value in unpackbits: %d\n", int(pixelSize));
    if (pixelSize == 16 && depth != 32) RaiseError(DERR_BAD_FORMAT, "Bad bits per pixel in expandBuf8.");
    skipRows(length, height);
}

void CMacPictDecoder::scanBitsRecord(uint16_t opcode)
{
    const uint16_t rowBytes = read16();
    // BitsRgn and PackBitsRgn, the odd opcodes, carry a clipping region.
    const bool hasRegion = (opcode & 1) != 0;
    PictRecord record;
    record.kind = PictRecord::Bits;
    record.opcode = opcode;
    record.rowBytes = rowBytes;
    record.start = m_source->Offset();
    PixMapHeader header, destination;
    uint8_t table[kPaletteBytes];
    const uint8_t* palette = table;
    if (rowBytes & 0x8000) {
        readBounds(header);
        readPixMapHeader(header);
        record.depth = recordDepth(header.pixelSize);
        checkFirstRecordSize(header, record.depth);
        readColorTable(table);
        m_source->Skip(kRectSize);
        readBounds(destination);
        m_source->Skip(2);  // transfer mode
        if (hasRegion) skipRegion();
        scanRows(header, rowBytes, header.pixelSize, record.depth);
        record.alpha = header.cmpCount == 4;
        record.indexed = header.pixelSize <= 8;
    } else {
        Trace(TRACE_PROGRESS, "Reading version 1 bitmap.\n");
        readBounds(header);
        TraceF(TRACE_PROGRESS, "%s (%d,%d) (%d,%d).\n", "  Bounds", int(header.left), int(header.top),
               int(header.right), int(header.bottom));
        m_source->Skip(kRectSize);
        readBounds(destination);
        record.depth = recordDepth(1);
        checkFirstRecordSize(header, record.depth);
        m_source->Skip(2);  // transfer mode
        if (hasRegion) skipRegion();
        scanRows(header, rowBytes, 1, record.depth);
        record.indexed = true;
        palette = kBitmapPalette.bytes;
    }
    record.top = destination.top;
    record.left = destination.left;
    record.width = header.Width();
    record.height = header.Height();
    addRecord(record, palette);
}

void CMacPictDecoder::scanDirectRecord()
{
    PictRecord record;
    record.kind = PictRecord::Direct;
    record.opcode = 0x9A;
    record.start = m_source->Offset();
    m_source->Skip(6);  // base address and rowBytes
    PixMapHeader header, destination;
    readBounds(header);
    readPixMapHeader(header);
    m_source->Skip(kRectSize);
    readBounds(destination);
    m_source->Skip(2);  // transfer mode
    if (header.pixelSize <= 8) RaiseError(DERR_BAD_FORMAT, "Indexed pixels without colour table in Opcode_9A.");
    record.depth = recordDepth(header.pixelSize);
    checkFirstRecordSize(header, record.depth);
    scanRows(header, 0, header.pixelSize, record.depth);
    record.alpha = header.cmpCount == 4;
    record.top = destination.top;
    record.left = destination.left;
    record.width = header.Width();
    record.height = header.Height();
    addRecord(record, nullptr);
}
