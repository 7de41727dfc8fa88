// The opcode stream of a PICT picture: file header, opcode table and the walk
// that passes over drawing opcodes and collects the pixel records.

#include <cstring>

#include "bitmap/BitmapBase.h"
#include "decoders/MacPictDecoder.h"
#include "decoders/MacPictOpcodes.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/JpegFileDecoder.h"

using enum PictSizing;

namespace {

constexpr PictOpcode Reserved(PictSizing sizing, int32_t length)
{
    return {"reserved", sizing, length, "reserved for Apple use", true};
}

}  // namespace

const PictOpcode PictOpcodeTable[kPictOpcodeCount] = {
    {"NOP", Fixed, 0, "nop"},  // 0x00
    {"Clip", Region, 0, "clip"},  // 0x01
    {"BkPat", Fixed, 8, "background pattern"},  // 0x02
    {"TxFont", Fixed, 2, "text font (word)"},  // 0x03
    {"TxFace", Fixed, 1, "text face (byte)"},  // 0x04
    {"TxMode", Fixed, 2, "text mode (word)"},  // 0x05
    {"SpExtra", Fixed, 4, "space extra (fixed point)"},  // 0x06
    {"PnSize", Fixed, 4, "pen size (point)"},  // 0x07
    {"PnMode", Fixed, 2, "pen mode (word)"},  // 0x08
    {"PnPat", Fixed, 8, "pen pattern"},  // 0x09
    {"FillPat", Fixed, 8, "fill pattern"},  // 0x0A
    {"OvSize", Fixed, 4, "oval size (point)"},  // 0x0B
    {"Origin", Fixed, 4, "dh, dv (word)"},  // 0x0C
    {"TxSize", Fixed, 2, "text size (word)"},  // 0x0D
    {"FgColor", Fixed, 4, "foreground color (longword)"},  // 0x0E
    {"BkColor", Fixed, 4, "background color (longword)"},  // 0x0F
    {"TxRatio", Fixed, 8, "numerator (point), denominator (point)"},  // 0x10
    {"Version", Fixed, 1, "version (byte)"},  // 0x11
    {"BkPixPat", ColorPattern, 0, "color background pattern"},  // 0x12
    {"PnPixPat", ColorPattern, 0, "color pen pattern"},  // 0x13
    {"FillPixPat", ColorPattern, 0, "color fill pattern"},  // 0x14
    {"PnLocHFrac", Fixed, 2, "fractional pen position"},  // 0x15
    {"ChExtra", Fixed, 2, "extra for each character"},  // 0x16
    Reserved(Fixed, 0),  // 0x17
    Reserved(Fixed, 0),  // 0x18
    Reserved(Fixed, 0),  // 0x19
    {"RGBFgCol", Fixed, 6, "RGB foreColor"},  // 0x1A
    {"RGBBkCol", Fixed, 6, "RGB backColor"},  // 0x1B
    {"HiliteMode", Fixed, 0, "hilite mode flag"},  // 0x1C
    {"HiliteColor", Fixed, 6, "RGB hilite color"},  // 0x1D
    {"DefHilite", Fixed, 0, "Use default hilite color"},  // 0x1E
    {"OpColor", Fixed, 6, "RGB OpColor for arithmetic modes"},  // 0x1F
    {"Line", Fixed, 8, "pnLoc (point), newPt (point)"},  // 0x20
    {"LineFrom", Fixed, 4, "newPt (point)"},  // 0x21
    {"ShortLine", Fixed, 6, "pnLoc (point, dh, dv (-128 .. 127))"},  // 0x22
    {"ShortLineFrom", Fixed, 2, "dh, dv (-128 .. 127)"},  // 0x23
    Reserved(WordCount, 0),  // 0x24
    Reserved(WordCount, 0),  // 0x25
    Reserved(WordCount, 0),  // 0x26
    Reserved(WordCount, 0),  // 0x27
    {"LongText", ByteCount, 4, "txLoc (point), count (0..255), text"},  // 0x28
    {"DHText", ByteCount, 1, "dh (0..255), count (0..255), text"},  // 0x29
    {"DVText", ByteCount, 1, "dv (0..255), count (0..255), text"},  // 0x2A
    {"DHDVText", ByteCount, 2, "dh, dv (0..255), count (0..255), text"},  // 0x2B
    Reserved(WordCount, 0),  // 0x2C
    Reserved(WordCount, 0),  // 0x2D
    Reserved(WordCount, 0),  // 0x2E
    Reserved(WordCount, 0),  // 0x2F
    {"frameRect", Fixed, 8, "rect"},  // 0x30
    {"paintRect", Fixed, 8, "rect"},  // 0x31
    {"eraseRect", Fixed, 8, "rect"},  // 0x32
    {"invertRect", Fixed, 8, "rect"},  // 0x33
    {"fillRect", Fixed, 8, "rect"},  // 0x34
    Reserved(Fixed, 8),  // 0x35
    Reserved(Fixed, 8),  // 0x36
    Reserved(Fixed, 8),  // 0x37
    {"frameSameRect", Fixed, 0, "rect"},  // 0x38
    {"paintSameRect", Fixed, 0, "rect"},  // 0x39
    {"eraseSameRect", Fixed, 0, "rect"},  // 0x3A
    {"invertSameRect", Fixed, 0, "rect"},  // 0x3B
    {"fillSameRect", Fixed, 0, "rect"},  // 0x3C
    Reserved(Fixed, 0),  // 0x3D
    Reserved(Fixed, 0),  // 0x3E
    Reserved(Fixed, 0),  // 0x3F
    {"frameRRect", Fixed, 8, "rect"},  // 0x40
    {"paintRRect", Fixed, 8, "rect"},  // 0x41
    {"eraseRRect", Fixed, 8, "rect"},  // 0x42
    {"invertRRect", Fixed, 8, "rect"},  // 0x43
    {"fillRRrect", Fixed, 8, "rect"},  // 0x44
    Reserved(Fixed, 8),  // 0x45
    Reserved(Fixed, 8),  // 0x46
    Reserved(Fixed, 8),  // 0x47
    {"frameSameRRect", Fixed, 0, "rect"},  // 0x48
    {"paintSameRRect", Fixed, 0, "rect"},  // 0x49
    {"eraseSameRRect", Fixed, 0, "rect"},  // 0x4A
    {"invertSameRRect", Fixed, 0, "rect"},  // 0x4B
    {"fillSameRRect", Fixed, 0, "rect"},  // 0x4C
    Reserved(Fixed, 0),  // 0x4D
    Reserved(Fixed, 0),  // 0x4E
    Reserved(Fixed, 0),  // 0x4F
    {"frameOval", Fixed, 8, "rect"},  // 0x50
    {"paintOval", Fixed, 8, "rect"},  // 0x51
    {"eraseOval", Fixed, 8, "rect"},  // 0x52
    {"invertOval", Fixed, 8, "rect"},  // 0x53
    {"fillOval", Fixed, 8, "rect"},  // 0x54
    Reserved(Fixed, 8),  // 0x55
    Reserved(Fixed, 8),  // 0x56
    Reserved(Fixed, 8),  // 0x57
    {"frameSameOval", Fixed, 0, "rect"},  // 0x58
    {"paintSameOval", Fixed, 0, "rect"},  // 0x59
    {"eraseSameOval", Fixed, 0, "rect"},  // 0x5A
    {"invertSameOval", Fixed, 0, "rect"},  // 0x5B
    {"fillSameOval", Fixed, 0, "rect"},  // 0x5C
    Reserved(Fixed, 0),  // 0x5D
    Reserved(Fixed, 0),  // 0x5E
    Reserved(Fixed, 0),  // 0x5F
    {"frameArc", Fixed, 12, "rect, startAngle, arcAngle"},  // 0x60
    {"paintArc", Fixed, 12, "rect, startAngle, arcAngle"},  // 0x61
    {"eraseArc", Fixed, 12, "rect, startAngle, arcAngle"},  // 0x62
    {"invertArc", Fixed, 12, "rect, startAngle, arcAngle"},  // 0x63
    {"fillArc", Fixed, 12, "rect, startAngle, arcAngle"},  // 0x64
    Reserved(Fixed, 12),  // 0x65
    Reserved(Fixed, 12),  // 0x66
    Reserved(Fixed, 12),  // 0x67
    {"frameSameArc", Fixed, 4, "rect, startAngle, arcAngle"},  // 0x68
    {"paintSameArc", Fixed, 4, "rect, startAngle, arcAngle"},  // 0x69
    {"eraseSameArc", Fixed, 4, "rect, startAngle, arcAngle"},  // 0x6A
    {"invertSameArc", Fixed, 4, "rect, startAngle, arcAngle"},  // 0x6B
    {"fillSameArc", Fixed, 4, "rect, startAngle, arcAngle"},  // 0x6C
    Reserved(Fixed, 4),  // 0x6D
    Reserved(Fixed, 4),  // 0x6E
    Reserved(Fixed, 4),  // 0x6F
    {"framePoly", PolyOrRegion, 0, "poly"},  // 0x70
    {"paintPoly", PolyOrRegion, 0, "poly"},  // 0x71
    {"erasePoly", PolyOrRegion, 0, "poly"},  // 0x72
    {"invertPoly", PolyOrRegion, 0, "poly"},  // 0x73
    {"fillPoly", PolyOrRegion, 0, "poly"},  // 0x74
    Reserved(PolyOrRegion, 0),  // 0x75
    Reserved(PolyOrRegion, 0),  // 0x76
    Reserved(PolyOrRegion, 0),  // 0x77
    {"frameSamePoly", Fixed, 0, "poly (NYI)"},  // 0x78
    {"paintSamePoly", Fixed, 0, "poly (NYI)"},  // 0x79
    {"eraseSamePoly", Fixed, 0, "poly (NYI)"},  // 0x7A
    {"invertSamePoly", Fixed, 0, "poly (NYI)"},  // 0x7B
    {"fillSamePoly", Fixed, 0, "poly (NYI)"},  // 0x7C
    Reserved(Fixed, 0),  // 0x7D
    Reserved(Fixed, 0),  // 0x7E
    Reserved(Fixed, 0),  // 0x7F
    {"frameRgn", PolyOrRegion, 0, "region"},  // 0x80
    {"paintRgn", PolyOrRegion, 0, "region"},  // 0x81
    {"eraseRgn", PolyOrRegion, 0, "region"},  // 0x82
    {"invertRgn", PolyOrRegion, 0, "region"},  // 0x83
    {"fillRgn", PolyOrRegion, 0, "region"},  // 0x84
    Reserved(PolyOrRegion, 0),  // 0x85
    Reserved(PolyOrRegion, 0),  // 0x86
    Reserved(PolyOrRegion, 0),  // 0x87
    {"frameSameRgn", Fixed, 0, "region (NYI)"},  // 0x88
    {"paintSameRgn", Fixed, 0, "region (NYI)"},  // 0x89
    {"eraseSameRgn", Fixed, 0, "region (NYI)"},  // 0x8A
    {"invertSameRgn", Fixed, 0, "region (NYI)"},  // 0x8B
    {"fillSameRgn", Fixed, 0, "region (NYI)"},  // 0x8C
    Reserved(Fixed, 0),  // 0x8D
    Reserved(Fixed, 0),  // 0x8E
    Reserved(Fixed, 0),  // 0x8F
    {"BitsRect", Bits, 0, "copybits, rect clipped"},  // 0x90
    {"BitsRgn", Bits, 0, "copybits, rgn clipped"},  // 0x91
    Reserved(WordCount, 0),  // 0x92
    Reserved(WordCount, 0),  // 0x93
    Reserved(WordCount, 0),  // 0x94
    Reserved(WordCount, 0),  // 0x95
    Reserved(WordCount, 0),  // 0x96
    Reserved(WordCount, 0),  // 0x97
    {"PackBitsRect", Bits, 0, "packed copybits, rect clipped"},  // 0x98
    {"PackBitsRgn", Bits, 0, "packed copybits, rgn clipped"},  // 0x99
    {"Opcode_9A", DirectBits, 0, "the mysterious opcode 9A"},  // 0x9A
    Reserved(WordCount, 0),  // 0x9B
    Reserved(WordCount, 0),  // 0x9C
    Reserved(WordCount, 0),  // 0x9D
    Reserved(WordCount, 0),  // 0x9E
    Reserved(WordCount, 0),  // 0x9F
    {"ShortComment", Fixed, 2, "kind (word)"},  // 0xA0
    {"LongComment", WordCount, 2, "kind (word), size (word), data"},  // 0xA1
};

// Apple reserved the opcodes above the table with these data sizes, so that
// old readers can pass over opcodes defined after them. Every value from
// 0xA2 up falls into one range.
const PictReservedRange PictReservedRanges[kPictReservedRangeCount] = {
    {0x00A2, 0x00AF, WordCount},
    {0x00B0, 0x00CF, Fixed},
    {0x00D0, 0x00FE, LongCount},
    {0x0100, 0x7FFF, ByOpcode},
    {0x8000, 0x80FF, Fixed},
    {0x8100, 0xFFFF, LongCount},  // 0xFFFF ends the picture before this is asked
};

namespace {

constexpr int32_t kPreambleSize = 512;
constexpr uint32_t kExtendedHeaderOpcode = 0x0C00;
constexpr uint32_t kQuickTimeOpcode = 0x8200;
constexpr int32_t kExtendedHeaderSize = 24;

// QuickTime compressed data (0x8200): a fixed header, then an optional matte
// (its image description and data), a mask region, the image description
// and the compressed data.
constexpr int64_t kQtMatrix = 2;      // 3 x 3: fixed-point a b, fract u; c d v; tx ty, fract w
constexpr int64_t kQtMatteSize = 38;
constexpr int64_t kQtSrcRect = 52;
constexpr int64_t kQtMaskSize = 64;
constexpr int64_t kQtHeaderSize = 68;
// Image description: its size, codec, ..., data size at 44; 86 bytes at least.
constexpr int64_t kIdCodec = 4;
constexpr int64_t kIdDataSize = 44;
constexpr int64_t kIdMinSize = 86;
constexpr uint32_t kJpegCodec = 0x6A706567;  // 'jpeg'
constexpr int32_t kFixedOne = 0x10000;
constexpr int32_t kFractOne = 0x40000000;

// A picture whose later records are cut off ends with what it has; every
// record still costs its walk, so their number is bounded. Real bands number
// one per few rows of the picture.
constexpr size_t kMaxRecords = 16384;

}  // namespace

CMacPictDecoder::CMacPictDecoder(CJpegFileDecoder* jpeg)
    : m_jpeg(jpeg),
      m_version(0),
      m_depth(0),
      m_palette(nullptr),
      m_palettesDiffer(false),
      m_firstPalette(),
      m_haveFirstPalette(false),
      m_quickTime(),
      m_into(false),
      m_quiet(false),
      m_rows(nullptr),
      m_rowX(0)
{
}

CMacPictDecoder::~CMacPictDecoder() = default;

uint16_t CMacPictDecoder::read16() { return GetBe16(m_source->TakeBytes(2)); }

uint32_t CMacPictDecoder::read32() { return GetBe32(m_source->TakeBytes(4)); }

void CMacPictDecoder::DoDecode()
{
    // Nothing of an earlier decode may steer this one, and its record list
    // is not kept beyond it.
    struct CReset {
        CMacPictDecoder& d;
        explicit CReset(CMacPictDecoder& decoder) : d(decoder) { Clear(); }
        ~CReset() { Clear(); }
        void Clear()
        {
            std::vector<PictRecord>().swap(d.m_records);
            d.m_version = 0;
            d.m_depth = 0;
            d.m_palette = nullptr;
            d.m_palettesDiffer = false;
            d.m_haveFirstPalette = false;
            d.m_quickTime = {};
            d.m_into = false;
            d.m_quiet = false;
            d.m_rows = nullptr;
            d.m_rowX = 0;
        }
    } reset(*this);
    Trace(TRACE_PROGRESS, "Decoding mac pict.\n");
    m_source->Skip(kPreambleSize);
    readPictHeader();
    interpretOpcodes();
    drawPicture();
}

void CMacPictDecoder::readPictHeader()
{
    m_source->Skip(2 + 8);  // picture size and frame: the pixel records size the bitmap
    // Writers pad the version opcode of version 2 to a word with a zero
    // byte; some pad more.
    uint8_t b = 0;
    while ((b = m_source->TakeByte()) == 0) {
    }
    if (b != 0x11) RaiseError(DERR_BAD_SIGNATURE, "Error decoding pict: Version number missing.");
    const uint8_t version = m_source->TakeByte();
    if (version == 1) {
        m_version = 1;
    } else if (version == 2 && m_source->TakeByte() == 0xFF) {
        m_version = 2;
    } else {
        RaiseError(DERR_BAD_SIGNATURE, "Illegal version number.");
    }
    TraceF(TRACE_PROGRESS, "PICT version %d found.\n", int(m_version));
}

void CMacPictDecoder::skipRegionData()
{
    // The size counts its own two bytes; a smaller one is refused by Skip.
    m_source->Skip(int64_t(read16()) - 2);
}

void CMacPictDecoder::skipRegion()
{
    if (!m_quiet) Trace(TRACE_DETAIL, "Skipping polygon or region.\n");
    skipRegionData();
}

uint32_t CMacPictDecoder::readOpcode()
{
    if (m_version == 1) return m_source->TakeByte();
    // Version 2 opcodes start at even offsets; the data before may be odd.
    if (m_source->Offset() & 1) m_source->Skip(1);
    return read16();
}

void CMacPictDecoder::interpretOpcodes()
{
    for (;;) {
        try {
            const uint32_t opcode = readOpcode();
            if (opcode == 0x00FF || opcode == 0xFFFF) {
                Trace(TRACE_PROGRESS, "Opcode: End of pict.\n");
                if (m_records.empty()) RaiseError(DERR_UNSUPPORTED, "PICT contained only vector data!\n");
                return;
            }
            if (opcode < uint32_t(kPictOpcodeCount))
                tableOpcode(opcode);
            else
                extendedOpcode(opcode);
        } catch (const CTextException& e) {
            // Refusals stand until a record is in; after that, data cut off
            // or damaged further on ends the picture with what it has. Running
            // out of memory is no damage in the file: the picture it would
            // end is not the file's.
            if (m_records.empty() || e.GetCode() == DERR_NO_MEMORY) throw;
            TraceF(TRACE_PROGRESS, "Picture ends at damaged data after %d pixel records.\n", int(m_records.size()));
            return;
        }
        if (m_records.size() >= kMaxRecords) {
            TraceF(TRACE_PROGRESS, "Picture ends after %d pixel records.\n", int(m_records.size()));
            return;
        }
    }
}

void CMacPictDecoder::tableOpcode(uint32_t opcode)
{
    const PictOpcode& row = PictOpcodeTable[opcode];
    if (row.reserved)
        TraceF(TRACE_PROGRESS, "Opcode: reserved=0x%x\n", unsigned(opcode));
    else
        TraceF(TRACE_PROGRESS, "Opcode: %s\n", row.name);
    opcodeData(opcode, row.sizing, row.length);
}

void CMacPictDecoder::extendedOpcode(uint32_t opcode)
{
    if (opcode == kExtendedHeaderOpcode) {
        Trace(TRACE_PROGRESS, "Opcode: Header.\n");
        m_source->Skip(kExtendedHeaderSize);
        return;
    }
    if (opcode == kQuickTimeOpcode) {
        Trace(TRACE_PROGRESS, "Opcode: JPEG.\n");
        readQuickTime();
        return;
    }
    TraceF(TRACE_PROGRESS, "Opcode: reserved 0x%x.\n", unsigned(opcode));
    for (const PictReservedRange& range : PictReservedRanges)
        if (opcode >= range.first && opcode <= range.last) {
            opcodeData(opcode, range.sizing, 0);
            return;
        }
}

void CMacPictDecoder::opcodeData(uint32_t opcode, PictSizing sizing, int32_t length)
{
    switch (sizing) {
    case PictSizing::Fixed:
        m_source->Skip(length);
        return;
    case PictSizing::WordCount:
        m_source->Skip(length);
        m_source->Skip(read16());
        return;
    case PictSizing::ByteCount:
        m_source->Skip(length);
        m_source->Skip(m_source->TakeByte());
        return;
    case PictSizing::LongCount:
        m_source->Skip(read32());
        return;
    case PictSizing::ByOpcode:
        m_source->Skip(opcode >> 7);
        return;
    case PictSizing::Region:
        skipRegionData();
        return;
    case PictSizing::PolyOrRegion:
        skipRegion();
        return;
    case PictSizing::ColorPattern:
        pixPat();
        return;
    case PictSizing::Bits:
        scanBitsRecord(uint16_t(opcode));
        return;
    case PictSizing::DirectBits:
        scanDirectRecord();
        return;
    }
}

void CMacPictDecoder::readQuickTime()
{
    const uint32_t length = read32();
    const int32_t start = m_source->Offset();
    // A length past the end is the truncation it is; inside the data, every
    // field below is checked against the length.
    const uint8_t* data = m_source->TakeBytes(int32_t(length));
    const int64_t size = int64_t(length);
    auto fits = [size](int64_t at, int64_t n) { return at >= 0 && n >= 0 && at <= size && n <= size - at; };

    // Only a first record is refused: QuickTime data after one is passed
    // over, as readers without QuickTime pass over all of it.
    const bool first = m_records.empty();
    // The records after QuickTime data that is not drawn are all a reader
    // without QuickTime has of it.
    m_quickTime.standIns = false;
    auto refuse = [first](const char* text) {
        if (first) RaiseError(DERR_UNSUPPORTED, text);
        Trace(TRACE_PROGRESS, "Passing over quicktime data.\n");
    };
    const char* const unrecognized = "PICT file contains unrecognized quicktime data.\n";
    const char* const unsupported = "Library not compiled for PICT/JPEG.";

    if (!fits(0, kQtHeaderSize)) return refuse(unrecognized);
    int64_t at = kQtHeaderSize;
    const uint32_t matteSize = GetBe32(data + kQtMatteSize);
    if (matteSize) {
        if (!fits(at, 4)) return refuse(unrecognized);
        at += GetBe32(data + at);  // the matte's image description
        at += matteSize;
    }
    at += GetBe32(data + kQtMaskSize);
    if (!fits(at, kIdMinSize)) return refuse(unrecognized);
    const uint8_t* description = data + at;
    const uint32_t idSize = GetBe32(description);
    if (idSize < kIdMinSize || !fits(at, idSize)) return refuse(unrecognized);
    if (GetBe32(description + kIdCodec) != kJpegCodec) return refuse(unrecognized);

    // Drawn unscaled: only a matrix that moves the image is followed.
    const uint8_t* m = data + kQtMatrix;
    const auto element = [m](int i) { return int32_t(GetBe32(m + 4 * i)); };
    if (element(0) != kFixedOne || element(1) != 0 || element(2) != 0 || element(3) != 0 ||
        element(4) != kFixedOne || element(5) != 0 || element(8) != kFractOne)
        return refuse(unsupported);
    if (!m_jpeg) return refuse(unsupported);

    const int64_t streamAt = at + idSize;
    const int64_t rest = size - streamAt;
    const uint32_t dataSize = GetBe32(description + kIdDataSize);
    const int64_t streamLength = dataSize && int64_t(dataSize) < rest ? int64_t(dataSize) : rest;
    int32_t width = 0, height = 0;
    m_jpeg->ReadImageSize(data + streamAt, int32_t(streamLength), &width, &height);

    PictRecord record;
    record.kind = PictRecord::Jpeg;
    record.opcode = uint16_t(kQuickTimeOpcode);
    record.start = start + int32_t(streamAt);
    record.streamLength = int32_t(streamLength);
    // The whole-pixel part of the translation (the third row's fixed-point
    // values) moves the source rectangle.
    const uint8_t* src = data + kQtSrcRect;
    record.top = int32_t(int16_t(GetBe16(src))) + (element(7) >> 16);
    record.left = int32_t(int16_t(GetBe16(src + 2))) + (element(6) >> 16);
    record.width = width;
    record.height = height;
    record.depth = 32;
    TraceF(TRACE_PROGRESS, "QuickTime JPEG image %d x %d at (%d,%d).\n", int(width), int(height), int(record.left),
           int(record.top));
    addRecord(record, nullptr);
}
