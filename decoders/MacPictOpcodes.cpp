// The opcode stream of a PICT picture: file header, opcode table and the loop
// that passes over drawing opcodes until the first pixel record.

#include <cstring>

#include "bitmap/BitmapBase.h"
#include "decoders/MacPictDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

// Rows whose data the loop sizes by code of its own (regions, text,
// polygons, comments, colour patterns, pixel records) store 0.
const PictOpcode PictOpcodeTable[kPictOpcodeCount] = {
    {"NOP", 0, "nop"},  // 0x00
    {"Clip", 0, "clip"},  // 0x01
    {"BkPat", 8, "background pattern"},  // 0x02
    {"TxFont", 2, "text font (word)"},  // 0x03
    {"TxFace", 1, "text face (byte)"},  // 0x04
    {"TxMode", 2, "text mode (word)"},  // 0x05
    {"SpExtra", 4, "space extra (fixed point)"},  // 0x06
    {"PnSize", 4, "pen size (point)"},  // 0x07
    {"PnMode", 2, "pen mode (word)"},  // 0x08
    {"PnPat", 8, "pen pattern"},  // 0x09
    {"FillPat", 8, "fill pattern"},  // 0x0A
    {"OvSize", 4, "oval size (point)"},  // 0x0B
    {"Origin", 4, "dh, dv (word)"},  // 0x0C
    {"TxSize", 2, "text size (word)"},  // 0x0D
    {"FgColor", 4, "foreground color (longword)"},  // 0x0E
    {"BkColor", 4, "background color (longword)"},  // 0x0F
    {"TxRatio", 8, "numerator (point), denominator (point)"},  // 0x10
    {"Version", 1, "version (byte)"},  // 0x11
    {"BkPixPat", 0, "color background pattern"},  // 0x12
    {"PnPixPat", 0, "color pen pattern"},  // 0x13
    {"FillPixPat", 0, "color fill pattern"},  // 0x14
    {"PnLocHFrac", 2, "fractional pen position"},  // 0x15
    {"ChExtra", 2, "extra for each character"},  // 0x16
    {"reserved", 0, "reserved for Apple use"},  // 0x17
    {"reserved", 0, "reserved for Apple use"},  // 0x18
    {"reserved", 0, "reserved for Apple use"},  // 0x19
    {"RGBFgCol", 6, "RGB foreColor"},  // 0x1A
    {"RGBBkCol", 6, "RGB backColor"},  // 0x1B
    {"HiliteMode", 0, "hilite mode flag"},  // 0x1C
    {"HiliteColor", 6, "RGB hilite color"},  // 0x1D
    {"DefHilite", 0, "Use default hilite color"},  // 0x1E
    {"OpColor", 6, "RGB OpColor for arithmetic modes"},  // 0x1F
    {"Line", 8, "pnLoc (point), newPt (point)"},  // 0x20
    {"LineFrom", 4, "newPt (point)"},  // 0x21
    {"ShortLine", 6, "pnLoc (point, dh, dv (-128 .. 127))"},  // 0x22
    {"ShortLineFrom", 2, "dh, dv (-128 .. 127)"},  // 0x23
    {"reserved", -1, "reserved for Apple use"},  // 0x24
    {"reserved", -1, "reserved for Apple use"},  // 0x25
    {"reserved", -1, "reserved for Apple use"},  // 0x26
    {"reserved", -1, "reserved for Apple use"},  // 0x27
    {"LongText", 0, "txLoc (point), count (0..255), text"},  // 0x28
    {"DHText", 0, "dh (0..255), count (0..255), text"},  // 0x29
    {"DVText", 0, "dv (0..255), count (0..255), text"},  // 0x2A
    {"DHDVText", 0, "dh, dv (0..255), count (0..255), text"},  // 0x2B
    {"reserved", -1, "reserved for Apple use"},  // 0x2C
    {"reserved", -1, "reserved for Apple use"},  // 0x2D
    {"reserved", -1, "reserved for Apple use"},  // 0x2E
    {"reserved", -1, "reserved for Apple use"},  // 0x2F
    {"frameRect", 8, "rect"},  // 0x30
    {"paintRect", 8, "rect"},  // 0x31
    {"eraseRect", 8, "rect"},  // 0x32
    {"invertRect", 8, "rect"},  // 0x33
    {"fillRect", 8, "rect"},  // 0x34
    {"reserved", 8, "reserved for Apple use"},  // 0x35
    {"reserved", 8, "reserved for Apple use"},  // 0x36
    {"reserved", 8, "reserved for Apple use"},  // 0x37
    {"frameSameRect", 0, "rect"},  // 0x38
    {"paintSameRect", 0, "rect"},  // 0x39
    {"eraseSameRect", 0, "rect"},  // 0x3A
    {"invertSameRect", 0, "rect"},  // 0x3B
    {"fillSameRect", 0, "rect"},  // 0x3C
    {"reserved", 0, "reserved for Apple use"},  // 0x3D
    {"reserved", 0, "reserved for Apple use"},  // 0x3E
    {"reserved", 0, "reserved for Apple use"},  // 0x3F
    {"frameRRect", 8, "rect"},  // 0x40
    {"paintRRect", 8, "rect"},  // 0x41
    {"eraseRRect", 8, "rect"},  // 0x42
    {"invertRRect", 8, "rect"},  // 0x43
    {"fillRRrect", 8, "rect"},  // 0x44
    {"reserved", 8, "reserved for Apple use"},  // 0x45
    {"reserved", 8, "reserved for Apple use"},  // 0x46
    {"reserved", 8, "reserved for Apple use"},  // 0x47
    {"frameSameRRect", 0, "rect"},  // 0x48
    {"paintSameRRect", 0, "rect"},  // 0x49
    {"eraseSameRRect", 0, "rect"},  // 0x4A
    {"invertSameRRect", 0, "rect"},  // 0x4B
    {"fillSameRRect", 0, "rect"},  // 0x4C
    {"reserved", 0, "reserved for Apple use"},  // 0x4D
    {"reserved", 0, "reserved for Apple use"},  // 0x4E
    {"reserved", 0, "reserved for Apple use"},  // 0x4F
    {"frameOval", 8, "rect"},  // 0x50
    {"paintOval", 8, "rect"},  // 0x51
    {"eraseOval", 8, "rect"},  // 0x52
    {"invertOval", 8, "rect"},  // 0x53
    {"fillOval", 8, "rect"},  // 0x54
    {"reserved", 8, "reserved for Apple use"},  // 0x55
    {"reserved", 8, "reserved for Apple use"},  // 0x56
    {"reserved", 8, "reserved for Apple use"},  // 0x57
    {"frameSameOval", 0, "rect"},  // 0x58
    {"paintSameOval", 0, "rect"},  // 0x59
    {"eraseSameOval", 0, "rect"},  // 0x5A
    {"invertSameOval", 0, "rect"},  // 0x5B
    {"fillSameOval", 0, "rect"},  // 0x5C
    {"reserved", 0, "reserved for Apple use"},  // 0x5D
    {"reserved", 0, "reserved for Apple use"},  // 0x5E
    {"reserved", 0, "reserved for Apple use"},  // 0x5F
    {"frameArc", 12, "rect, startAngle, arcAngle"},  // 0x60
    {"paintArc", 12, "rect, startAngle, arcAngle"},  // 0x61
    {"eraseArc", 12, "rect, startAngle, arcAngle"},  // 0x62
    {"invertArc", 12, "rect, startAngle, arcAngle"},  // 0x63
    {"fillArc", 12, "rect, startAngle, arcAngle"},  // 0x64
    {"reserved", 12, "reserved for Apple use"},  // 0x65
    {"reserved", 12, "reserved for Apple use"},  // 0x66
    {"reserved", 12, "reserved for Apple use"},  // 0x67
    {"frameSameArc", 4, "rect, startAngle, arcAngle"},  // 0x68
    {"paintSameArc", 4, "rect, startAngle, arcAngle"},  // 0x69
    {"eraseSameArc", 4, "rect, startAngle, arcAngle"},  // 0x6A
    {"invertSameArc", 4, "rect, startAngle, arcAngle"},  // 0x6B
    {"fillSameArc", 4, "rect, startAngle, arcAngle"},  // 0x6C
    {"reserved", 4, "reserved for Apple use"},  // 0x6D
    {"reserved", 4, "reserved for Apple use"},  // 0x6E
    {"reserved", 4, "reserved for Apple use"},  // 0x6F
    {"framePoly", 0, "poly"},  // 0x70
    {"paintPoly", 0, "poly"},  // 0x71
    {"erasePoly", 0, "poly"},  // 0x72
    {"invertPoly", 0, "poly"},  // 0x73
    {"fillPoly", 0, "poly"},  // 0x74
    {"reserved", 0, "reserved for Apple use"},  // 0x75
    {"reserved", 0, "reserved for Apple use"},  // 0x76
    {"reserved", 0, "reserved for Apple use"},  // 0x77
    {"frameSamePoly", 0, "poly (NYI)"},  // 0x78
    {"paintSamePoly", 0, "poly (NYI)"},  // 0x79
    {"eraseSamePoly", 0, "poly (NYI)"},  // 0x7A
    {"invertSamePoly", 0, "poly (NYI)"},  // 0x7B
    {"fillSamePoly", 0, "poly (NYI)"},  // 0x7C
    {"reserved", 0, "reserved for Apple use"},  // 0x7D
    {"reserved", 0, "reserved for Apple use"},  // 0x7E
    {"reserved", 0, "reserved for Apple use"},  // 0x7F
    {"frameRgn", 0, "region"},  // 0x80
    {"paintRgn", 0, "region"},  // 0x81
    {"eraseRgn", 0, "region"},  // 0x82
    {"invertRgn", 0, "region"},  // 0x83
    {"fillRgn", 0, "region"},  // 0x84
    {"reserved", 0, "reserved for Apple use"},  // 0x85
    {"reserved", 0, "reserved for Apple use"},  // 0x86
    {"reserved", 0, "reserved for Apple use"},  // 0x87
    {"frameSameRgn", 0, "region (NYI)"},  // 0x88
    {"paintSameRgn", 0, "region (NYI)"},  // 0x89
    {"eraseSameRgn", 0, "region (NYI)"},  // 0x8A
    {"invertSameRgn", 0, "region (NYI)"},  // 0x8B
    {"fillSameRgn", 0, "region (NYI)"},  // 0x8C
    {"reserved", 0, "reserved for Apple use"},  // 0x8D
    {"reserved", 0, "reserved for Apple use"},  // 0x8E
    {"reserved", 0, "reserved for Apple use"},  // 0x8F
    {"BitsRect", 0, "copybits, rect clipped"},  // 0x90
    {"BitsRgn", 0, "copybits, rgn clipped"},  // 0x91
    {"reserved", -1, "reserved for Apple use"},  // 0x92
    {"reserved", -1, "reserved for Apple use"},  // 0x93
    {"reserved", -1, "reserved for Apple use"},  // 0x94
    {"reserved", -1, "reserved for Apple use"},  // 0x95
    {"reserved", -1, "reserved for Apple use"},  // 0x96
    {"reserved", -1, "reserved for Apple use"},  // 0x97
    {"PackBitsRect", 0, "packed copybits, rect clipped"},  // 0x98
    {"PackBitsRgn", 0, "packed copybits, rgn clipped"},  // 0x99
    {"Opcode_9A", 0, "the mysterious opcode 9A"},  // 0x9A
    {"reserved", -1, "reserved for Apple use"},  // 0x9B
    {"reserved", -1, "reserved for Apple use"},  // 0x9C
    {"reserved", -1, "reserved for Apple use"},  // 0x9D
    {"reserved", -1, "reserved for Apple use"},  // 0x9E
    {"reserved", -1, "reserved for Apple use"},  // 0x9F
    {"ShortComment", 2, "kind (word)"},  // 0xA0
    {"LongComment", 0, "kind (word), size (word), data"},  // 0xA1
};

namespace {

constexpr int32_t kPreambleSize = 512;
constexpr uint32_t kExtendedHeaderOpcode = 0x0C00;
constexpr uint32_t kQuickTimeOpcode = 0x8200;
constexpr int32_t kExtendedHeaderSize = 24;

}  // namespace

CMacPictDecoder::CMacPictDecoder(CJpegFileDecoder* jpeg)
    : m_jpeg(jpeg), m_version(0), m_depth(0), m_palette(nullptr)
{
}

CMacPictDecoder::~CMacPictDecoder() = default;

uint16_t CMacPictDecoder::read16() { return GetBe16(m_source->TakeBytes(2)); }

uint32_t CMacPictDecoder::read32() { return GetBe32(m_source->TakeBytes(4)); }

void CMacPictDecoder::DoDecode()
{
    // Nothing of an earlier decode may steer this one.
    m_version = 0;
    m_depth = 0;
    m_palette = nullptr;
    Trace(TRACE_PROGRESS, "Decoding mac pict.\n");
    m_source->Skip(kPreambleSize);
    readPictHeader();
    interpretOpcodes();
}

void CMacPictDecoder::readPictHeader()
{
    m_source->Skip(2 + 8);  // picture size and frame: the pixel record sizes the bitmap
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

void CMacPictDecoder::skipRegion()
{
    Trace(TRACE_DETAIL, "Skipping polygon or region.\n");
    // The size counts its own two bytes; a smaller one is refused by Skip.
    m_source->Skip(int64_t(read16()) - 2);
}

void CMacPictDecoder::interpretOpcodes()
{
    for (;;) {
        uint32_t opcode;
        if (m_version == 2) {
            if (m_source->Offset() & 1) m_source->Skip(1);
            opcode = read16();
        } else {
            opcode = m_source->TakeByte();
        }

        if (opcode == 0x00FF || opcode == 0xFFFF) {
            Trace(TRACE_PROGRESS, "Opcode: End of pict.\n");
            RaiseError(DERR_UNSUPPORTED, "PICT contained only vector data!\n");
        }

        if (opcode < uint32_t(kPictOpcodeCount)) {
            const PictOpcode& row = PictOpcodeTable[opcode];
            if (std::strcmp(row.name, "reserved") == 0)
                TraceF(TRACE_PROGRESS, "Opcode: reserved=0x%x\n", unsigned(opcode));
            else
                TraceF(TRACE_PROGRESS, "Opcode: %s\n", row.name);

            switch (opcode) {
            case 0x01:
                m_source->Skip(int64_t(read16()) - 2);
                break;
            case 0x12:
            case 0x13:
            case 0x14:
                pixPat();
                break;
            case 0x28:
                m_source->Skip(4);
                m_source->Skip(m_source->TakeByte());
                break;
            case 0x29:
            case 0x2A:
                m_source->Skip(1);
                m_source->Skip(m_source->TakeByte());
                break;
            case 0x2B:
                m_source->Skip(2);
                m_source->Skip(m_source->TakeByte());
                break;
            case 0x70: case 0x71: case 0x72: case 0x73:
            case 0x74: case 0x75: case 0x76: case 0x77:
            case 0x80: case 0x81: case 0x82: case 0x83:
            case 0x84: case 0x85: case 0x86: case 0x87:
                skipRegion();
                break;
            case 0x90:
            case 0x91:
            case 0x98:
            case 0x99: {
                const uint16_t rowBytes = read16();
                const bool hasRegion = (opcode & 1) != 0;
                if (rowBytes & 0x8000)
                    readPixMapRecord(rowBytes, hasRegion);
                else
                    readBitmapRecord(rowBytes, hasRegion);
                return;
            }
            case 0x9A:
                readDirectRecord();
                return;
            case 0xA1:
                m_source->Skip(2);
                m_source->Skip(read16());
                break;
            default:
                if (row.length < 0)
                    m_source->Skip(read16());
                else
                    m_source->Skip(row.length);
                break;
            }
            continue;
        }

        if (opcode == kExtendedHeaderOpcode) {
            Trace(TRACE_PROGRESS, "Opcode: Header.\n");
            m_source->Skip(kExtendedHeaderSize);
            continue;
        }
        if (opcode == kQuickTimeOpcode) {
            Trace(TRACE_PROGRESS, "Opcode: JPEG.\n");
            readQuickTime();
        }

        // Apple reserved the rest with the data sizes below, so that old
        // readers can pass over opcodes defined after them.
        TraceF(TRACE_PROGRESS, "Opcode: reserved 0x%x.\n", unsigned(opcode));
        if (opcode <= 0x00AF) {
            m_source->Skip(read16());
        } else if (opcode <= 0x00CF) {
            // no data
        } else if (opcode <= 0x00FE) {
            m_source->Skip(read32());
        } else if (opcode <= 0x7FFF) {
            m_source->Skip(opcode >> 7);
        } else if (opcode <= 0x80FF) {
            // no data
        } else {
            m_source->Skip(read32());
        }
    }
}

void CMacPictDecoder::readQuickTime()
{
    const uint32_t length = read32();
    // Scan the positions the data spans, but never past the end of the
    // source: a length beyond it is reported as the truncation it is.
    const int32_t remaining = m_source->Remaining();
    const int64_t scan = length < uint32_t(remaining) ? int64_t(length) : int64_t(remaining);
    const uint8_t* p = m_source->Cursor();
    const uint8_t* end = p + remaining;
    for (int64_t i = 0; i < scan; ++i) {
        const uint8_t* q = static_cast<const uint8_t*>(std::memchr(p + i, 0xFF, size_t(scan - i)));
        if (!q) break;
        i = q - p;
        if (end - q >= 3 && q[1] == 0xD8 && q[2] == 0xFF)
            RaiseError(DERR_UNSUPPORTED, "Library not compiled for PICT/JPEG.");
    }
    m_source->Skip(length);
    RaiseError(DERR_UNSUPPORTED, "PICT file contains unrecognized quicktime data.\n");
}
