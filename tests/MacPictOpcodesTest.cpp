// The PICT opcode stream: header, opcode data of every length kind in both
// versions, the reserved ranges, QuickTime data, the end opcode and the
// trace lines.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "TestUtil.h"
#include "decoders/MacPictDecoder.h"
#include "decoders/MacPictOpcodes.h"
#include "tools/samples/PictWriter.h"

namespace {

using pict::CPictWriter;
using pict::Image;

// A new decoder is built for this call, so no decoder state passes from one stream to the next. A
// failed decode leaves as an exception, which Fail turns into a value the tests can compare.
std::unique_ptr<CTestBitmap> Decode(const std::vector<uint8_t>& bytes, int32_t depth = 32)
{
    CMacPictDecoder decoder(nullptr);
    return DecodeBytes(bytes, depth, decoder);
}

// Drops the bitmap and keeps the outcome. A decode that works comes back with thrown false, which
// ExpectProbe relies on.
CaughtError Fail(const std::vector<uint8_t>& bytes, int32_t depth = 32)
{
    return CatchError([&] { Decode(bytes, depth); });
}

// The full message has a newline added at its end. Texts that bring their own newline, such as the
// one about vector data, therefore end in two.
std::string Line(const std::string& text) { return "Decoder error: " + text + "\n"; }

// The record every stream below ends in: 10 x 2 pixels of 8 bits, packed.
Image Probe()
{
    // Pixels are palette indexes, row after row: the first ten are row 0, the next ten row 1. The
    // two rows differ, so a shifted or swapped row shows up in the comparison.
    Image im;
    im.width = 10;
    im.height = 2;
    im.pixelSize = 8;
    im.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    im.pixels = {1, 1, 1, 2, 3, 0, 0, 0, 0, 1, 3, 3, 3, 3, 3, 3, 2, 1, 0, 2};
    return im;
}

// The bytes a correct decode of Probe gives. At depth 8 these are the indexes themselves;
// otherwise blue, green, red and 255. Index 1 stands for 0xFF0000 and so becomes 0, 0, 255, 255.
std::vector<uint8_t> ProbePixels(int32_t depth)
{
    std::vector<uint8_t> out;
    const Image im = Probe();
    for (uint32_t v : im.pixels) {
        if (depth == 8) {
            out.push_back(uint8_t(v));
        } else {
            const uint32_t c = im.palette[v];
            out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255});
        }
    }
    return out;
}

// A picture of the given version: what drawing writes, then the probe.
std::vector<uint8_t> Stream(int version, const std::function<void(CPictWriter&)>& drawing)
{
    // The probe comes last on purpose. If the decoder passes over too many or too few bytes of
    // what drawing wrote, it reads the next opcode from the wrong place and does not arrive at the
    // probe intact. That is how these tests check a data length without asking the decoder for it.
    CPictWriter w(version);
    drawing(w);
    w.CopyBits(0x98, Probe(), true);
    return w.Finish();
}

void ExpectProbe(const std::vector<uint8_t>& bytes)
{
    // Decodes twice: once for the error text, so that a failure says why, and once for the pixels.
    // A failed ASSERT leaves this helper but not its caller, so a loop over many streams goes on
    // to the next one.
    const CaughtError e = Fail(bytes);
    ASSERT_FALSE(e.thrown) << e.text;
    EXPECT_EQ(VisiblePixels(*Decode(bytes)), ProbePixels(32));
}

// Data bytes after each opcode below 0xA2, as QuickDraw defines them; -1 is
// a 16-bit length word followed by that many bytes, -2 an opcode the loop
// sizes by code of its own (tested on its own below).
int32_t DataLength(int op)
{
    // Single opcodes are settled first and the ranges below take what is left, so the order
    // matters: 0x90 and 0x91 must have returned before the tests for neighbouring ranges are read.
    switch (op) {
    case 0x01: case 0x12: case 0x13: case 0x14: case 0x28: case 0x29: case 0x2A: case 0x2B:
    case 0x90: case 0x91: case 0x98: case 0x99: case 0x9A: case 0xA1:
        return -2;
    case 0x00: case 0x17: case 0x18: case 0x19: case 0x1C: case 0x1E: return 0;
    case 0x04: case 0x11: return 1;
    case 0x03: case 0x05: case 0x08: case 0x0D: case 0x15: case 0x16: case 0x23: case 0xA0: return 2;
    case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0x0F: case 0x21: return 4;
    case 0x1A: case 0x1B: case 0x1D: case 0x1F: case 0x22: return 6;
    case 0x02: case 0x09: case 0x0A: case 0x10: case 0x20: return 8;
    default: break;
    }
    if ((op >= 0x24 && op <= 0x27) || (op >= 0x2C && op <= 0x2F) || (op >= 0x92 && op <= 0x97) ||
        (op >= 0x9B && op <= 0x9F))
        return -1;
    // Polygons, and regions on the next line, begin with a size of their own, so no fixed number
    // fits them.
    if (op >= 0x70 && op <= 0x77) return -2;
    if (op >= 0x80 && op <= 0x87) return -2;
    // The low digit picks the form. 0x30 to 0x37 carry a rectangle of 8 bytes; 0x38 to 0x3F reuse
    // the last one and carry nothing.
    if (op >= 0x30 && op <= 0x5F) return (op & 0x0F) < 8 ? 8 : 0;  // rect, rrect, oval; "same" forms
    // An arc adds two angles of 2 bytes each. 0x60 has 8 + 4 = 12 bytes, while 0x68 reuses the
    // rectangle and keeps the 4 bytes of angles.
    if (op >= 0x60 && op <= 0x6F) return (op & 0x0F) < 8 ? 12 : 4;  // arcs
    // What arrives here is 0x78 to 0x7F and 0x88 to 0x8F. An opcode of 0xA2 or above would also
    // get 0, so such a row needs a case of its own before this line.
    return 0;  // same-poly and same-region forms
}

TEST(MacPictOpcodes, EveryTableRowIsPassedOverInBothVersions)
{
    for (int version : {1, 2}) {
        for (int op = 0; op < kPictOpcodeCount; ++op) {
            const int32_t length = DataLength(op);
            // The writer's Fixed and WithLengthWord cannot form valid data for these, as their
            // size depends on their content.
            if (length == -2) continue;
            SCOPED_TRACE(testing::Message() << "version " << version << ", opcode 0x" << std::hex << op);
            ExpectProbe(Stream(version, [&](CPictWriter& w) {
                // Five is odd, so the data needs an alignment byte in version 2, where opcodes
                // start at even offsets.
                if (length == -1)
                    w.WithLengthWord(uint16_t(op), 5);
                else
                    w.Fixed(uint16_t(op), length);
                // A second one, so an odd data length is followed by the
                // alignment byte in version 2 and by nothing in version 1.
                w.Fixed(0x04, 1);
            }));
        }
    }
}

TEST(MacPictOpcodes, OpcodesSizedByTheirData)
{
    // The patterns below are copies of one another with a few fields changed, so an edit to pat8
    // reaches all of them. The height stays 2 throughout, which fixes the pixel counts: 8 x 2 =
    // 16, 4 x 2 = 8, 260 x 2 = 520 and 16 x 2 = 32.
    Image pat8 = Probe();
    pat8.width = 8;  // rowBytes 8: packed, one-byte counts
    pat8.pixels.resize(16, 1);
    Image pat4 = pat8;
    pat4.width = 4;  // rowBytes 4: unpacked
    pat4.pixels.resize(8);
    Image patWide = pat8;
    // PackBits rows of more than 250 bytes store their packed length in a word instead of a byte;
    // 260 is past that limit.
    patWide.width = 260;  // word counts
    patWide.pixels.assign(520, 2);
    Image pat16 = pat4;
    pat16.pixelSize = 16;
    // Pixels of 16 bits hold their colour directly and have no colour table.
    pat16.palette.clear();
    Image pat1 = pat8;
    pat1.pixelSize = 1;
    pat1.width = 16;  // rowBytes 2: unpacked
    pat1.pixels.assign(32, 1);
    pat1.palette = {0xFFFFFF, 0};

    struct Case {
        const char* name;
        std::function<void(CPictWriter&)> write;
    };
    // The pattern cases capture the images above by reference, so those must stay alive until the
    // loop below has run.
    const Case cases[] = {
        {"clip of 10", [](CPictWriter& w) { w.PolyOrRegion(0x01, 10); }},
        {"clip of 2", [](CPictWriter& w) { w.PolyOrRegion(0x01, 2); }},
        {"LongText of 0", [](CPictWriter& w) { w.Text(0x28, 0); }},
        {"LongText of 255", [](CPictWriter& w) { w.Text(0x28, 255); }},
        {"DHText", [](CPictWriter& w) { w.Text(0x29, 3); }},
        {"DVText", [](CPictWriter& w) { w.Text(0x2A, 4); }},
        {"DHDVText of 5", [](CPictWriter& w) { w.Text(0x2B, 5); }},
        {"polygons and regions",
         [](CPictWriter& w) {
             // The size counts its own two bytes. 0x70 gets 0 + 2 = 2, a size word with nothing
             // behind it, and 0x77 gets 7 + 2 = 9, an odd size that brings in the alignment byte
             // of version 2.
             for (int op : {0x70, 0x74, 0x75, 0x77, 0x80, 0x84, 0x85, 0x87}) w.PolyOrRegion(uint16_t(op), uint16_t(op & 0x0F) + 2);
         }},
        {"LongComment of 0", [](CPictWriter& w) { w.LongComment(100, 0); }},
        {"LongComment of 7", [](CPictWriter& w) { w.LongComment(100, 7); }},
        {"ShortComment", [](CPictWriter& w) { w.ShortComment(130); }},
        {"RGB colour pattern", [](CPictWriter& w) { w.ColorPatternRgb(0x12); }},
        {"pixel pattern, packed", [&](CPictWriter& w) { w.ColorPatternPixMap(0x13, pat8); }},
        {"pixel pattern, unpacked", [&](CPictWriter& w) { w.ColorPatternPixMap(0x14, pat4); }},
        {"pixel pattern, word counts", [&](CPictWriter& w) { w.ColorPatternPixMap(0x12, patWide); }},
        {"pixel pattern, 16 bits", [&](CPictWriter& w) { w.ColorPatternPixMap(0x12, pat16); }},
        {"pixel pattern, 1 bit", [&](CPictWriter& w) { w.ColorPatternPixMap(0x12, pat1); }},
    };
    for (int version : {1, 2})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "version " << version << ": " << c.name);
            ExpectProbe(Stream(version, c.write));
        }
}

TEST(MacPictOpcodes, ReservedRangesSkipTheirData)
{
    struct Case {
        int version;
        uint16_t op;
        uint32_t length;  // for the ranges with a length field
    };
    // The entries sit at or near the borders of the ranges, where a wrong comparison would pick
    // the neighbour's rule: 0x00AF and 0x00B0, 0x00CF and 0x00D0, 0x80FF and 0x8100. Lengths of 0
    // in ranges with a length field check that an empty record is passed over too.
    const Case cases[] = {
        {2, 0x00A2, 3}, {2, 0x00AF, 0},   {2, 0x00B0, 0}, {2, 0x00B5, 0}, {2, 0x00CF, 0},  {2, 0x00D0, 5},
        {2, 0x00D5, 1}, {2, 0x00FE, 0},   {2, 0x0100, 0}, {2, 0x0180, 0}, {2, 0x0BFF, 0},  {2, 0x0C01, 0},
        {2, 0x7FFF, 0}, {2, 0x8000, 0},   {2, 0x8050, 0}, {2, 0x80FF, 0}, {2, 0x8100, 9},  {2, 0x81FF, 2},
        {2, 0x8201, 4}, {2, 0x9000, 300}, {2, 0xFFFE, 1}, {1, 0x00A2, 2}, {1, 0x00B5, 0},  {1, 0x00D5, 3},
        {1, 0x00FE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", opcode 0x" << std::hex << c.op);
        ExpectProbe(Stream(c.version, [&](CPictWriter& w) {
            w.Reserved(c.op, c.length);
            w.Fixed(0x04, 1);
        }));
    }
    // 0x0100 carries 2 bytes, 0x0180 3 and 0x7FFF 255, by hand.
    for (auto [opcode, length] : {std::pair{0x0100, 2}, {0x0180, 3}, {0x7FFF, 255}}) {
        const int op = opcode, bytes = length;  // lambdas cannot capture structured bindings in C++20
        ExpectProbe(Stream(2, [&](CPictWriter& w) {
            w.Opcode(uint16_t(op));
            w.Zeros(bytes);
        }));
    }
    // The header opcode lies between 0x0BFF and 0x0C01 of the table above and has a writer call of
    // its own.
    ExpectProbe(Stream(2, [](CPictWriter& w) { w.ExtendedHeader(); }));
}

TEST(MacPictOpcodes, HeaderVariantsAndErrors)
{
    // Builds a file from raw bytes, for headers that the writer would not produce. The 512 bytes
    // are the preamble; the 10 are 2 of picture size and 8 of frame.
    auto file = [](std::vector<uint8_t> afterFrame) {
        // Preamble, picture size and frame, all zero, in front.
        afterFrame.insert(afterFrame.begin(), 512 + 10, uint8_t(0));
        return afterFrame;
    };
    for (int pad : {0, 1, 2, 7}) {
        SCOPED_TRACE(pad);
        CPictWriter v1(1, pad), v2(2, pad);
        v1.CopyBits(0x98, Probe(), true);
        v2.CopyBits(0x98, Probe(), true);
        ExpectProbe(v1.Finish());
        ExpectProbe(v2.Finish());
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t code;
        std::string text;
    };
    // Zeros ahead of the version opcode are passed over, so a file of zeros runs out of data (code
    // 2). The first other byte must be 0x11: with 0x12 in its place the version counts as missing
    // (code 1).
    const Case cases[] = {
        {"no version opcode", file({0x00, 0x12, 0x01}), 1, "Error decoding pict: Version number missing."},
        {"version 3", file({0x11, 0x03}), 1, "Illegal version number."},
        {"version 0", file({0x11, 0x00}), 1, "Illegal version number."},
        {"version 2 without 0xFF", file({0x00, 0x11, 0x02, 0xFE}), 1, "Illegal version number."},
        {"zeros to the end", file({0, 0, 0}), 2, "Unexpected end of data."},
        {"shorter than the preamble", std::vector<uint8_t>(300, 0x11), 2, "Unexpected end of data."},
        {"no opcode after the version", file({0x11, 0x01}), 2, "Unexpected end of data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaughtError e = Fail(c.bytes);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, Line(c.text));
    }
}

TEST(MacPictOpcodes, EndQuickTimeAndTruncatedLengths)
{
    const std::vector<uint8_t> jpegStart = {0x00, 0x10, 0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        int32_t code;
        std::string text;
    };
    // Unlike Stream, this adds no probe. With no pixels drawn, the error under test is what the
    // decode ends with.
    auto drawn = [](int version, std::function<void(CPictWriter&)> f) {
        CPictWriter w(version);
        f(w);
        return w.Finish();
    };
    // The streams are built when the loop calls make, and the captured names outlive that loop.
    const Case cases[] = {
        {"version 2, vector only",
         [&] { return drawn(2, [](CPictWriter& w) { w.ExtendedHeader(); w.Fixed(0x30, 8); w.Text(0x28, 3); }); }, 6,
         "PICT contained only vector data!\n"},
        {"version 1, vector only", [&] { return drawn(1, [](CPictWriter& w) { w.Fixed(0x50, 8); }); }, 6,
         "PICT contained only vector data!\n"},
        {"version 2, end word 0xFFFF", [&] { return drawn(2, [](CPictWriter& w) { w.Opcode(0xFFFF); }); }, 6,
         "PICT contained only vector data!\n"},
        // The image description decides, not a JPEG start in the data.
        {"QuickTime with a JPEG start but no image description",
         [&] { return drawn(2, [&](CPictWriter& w) { w.QuickTime(jpegStart); }); }, 6,
         "PICT file contains unrecognized quicktime data.\n"},
        {"QuickTime JPEG start at the data's last byte",
         [&] {
             // The 0xFF closes the QuickTime data and the 0xD8 lies behind it. A search that ran
             // one byte past the declared length would see a JPEG start here.
             return drawn(2, [&](CPictWriter& w) {
                 w.QuickTime({0x01, 0xFF});
                 w.Bytes({0xD8, 0xFF});
             });
         },
         6, "PICT file contains unrecognized quicktime data.\n"},
        {"QuickTime without JPEG",
         [&] { return drawn(2, [&](CPictWriter& w) { w.QuickTime({0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xD9}); }); }, 6,
         "PICT file contains unrecognized quicktime data.\n"},
        {"QuickTime length past the end",
         [&] {
             return drawn(2, [&](CPictWriter& w) {
                 w.Opcode(0x8200);
                 w.Long(0x7FFFFFFF);
             });
         },
         2, "Unexpected end of data."},
        {"length word past the end",
         [&] {
             return drawn(2, [&](CPictWriter& w) {
                 w.Opcode(0x24);
                 w.Word(0xFFFF);
             });
         },
         2, "Unexpected end of data."},
        {"32-bit reserved length past the end",
         [&] {
             // Read as a signed number this length is -16, and added to a 32-bit position it would
             // wrap around and move backwards. It has to count as running past the end.
             return drawn(2, [&](CPictWriter& w) {
                 w.Opcode(0x9000);
                 w.Long(0xFFFFFFF0);
             });
         },
         2, "Unexpected end of data."},
        {"region size below its own word",
         [&] {
             // A size includes its own 2 bytes, so 1 would leave -1 bytes to skip.
             return drawn(2, [&](CPictWriter& w) {
                 w.Opcode(0x80);
                 w.Word(1);
             });
         },
         2, "Unexpected end of data."},
        {"unknown pattern type",
         [&] {
             return drawn(2, [&](CPictWriter& w) {
                 w.Opcode(0x12);
                 w.Word(3);
             });
         },
         2, "Unknown pattern type in pixPat."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaughtError e = Fail(c.make());
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, Line(c.text));
    }
}

// Once a record has been drawn, damage further on no longer fails the decode: the walk stops and
// the bitmap drawn so far is returned. The same kind of damage with nothing drawn raises an error,
// as the test above shows.
TEST(MacPictOpcodes, ALaterRecordDrawsOverTheFirstAndDamageAfterItEndsTheWalk)
{
    CPictWriter w(2);
    w.CopyBits(0x98, Probe(), true);
    Image other = Probe();
    other.width = 5;
    // Keeps the first ten indexes, now read as two rows of five. Row 0 is 1, 1, 1, 2, 3, the same
    // as the probe's left half, so the overdrawing shows in row 1, where 0, 0, 0, 0, 1 replaces
    // five 3s.
    other.pixels.resize(10);
    w.CopyBits(0x98, other, true);
    // 0x1234 shifted right by 7 is 36.
    w.Opcode(0x1234);  // its 36 bytes run past the end
    const auto bitmap = Decode(w.Finish());
    ASSERT_EQ(bitmap->Width(), 10);
    ASSERT_EQ(bitmap->Height(), 2);
    std::vector<uint8_t> expected = ProbePixels(32);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const uint32_t c = other.palette[other.pixels[size_t(5 * y + x)]];
            const uint8_t bgra[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 255};
            // Goes from the small record's position to the wide bitmap's. For x = 4, y = 1 the
            // source index is 9 and the target byte is 4 * 14 = 56.
            std::memcpy(&expected[size_t(4 * (10 * y + x))], bgra, 4);
        }
    EXPECT_EQ(VisiblePixels(*bitmap), expected);
}

// Returns the trace of one decode, whether it works or fails. A decoder error is swallowed because
// its text is also written to the trace, where the callers compare it. The level and file name are
// set outside the decoder, so both are put back before returning; otherwise later tests would
// trace too.
std::string TraceOf(const std::vector<uint8_t>& bytes)
{
    CTempDir dir;
    const std::string path = dir.Path() + "/trace.txt";
    CMacPictDecoder decoder(nullptr);
    SetTraceLevel(3);
    SetTraceFileName(path.c_str());
    try {
        DecodeBytes(bytes, 32, decoder);
    } catch (const CTextException&) {
    }
    ClearTraceFileName();
    SetTraceLevel(0);
    // The log is read while dir still exists; the directory belongs to this function.
    return ReadTraceLog(path);
}

TEST(MacPictOpcodes, TraceLines)
{
    Image tiny = Probe();
    tiny.width = 2;
    tiny.height = 1;
    tiny.pixels = {1, 2};
    tiny.palette.resize(2);
    CPictWriter w(2);
    // The records are chosen for their different trace lines: the header, a named table row, a
    // reserved range printed by number, a region with its extra line for the skipped data, and a
    // table row that is itself reserved.
    w.ExtendedHeader();
    w.Fixed(0x04, 1);
    w.Reserved(0x00A5, 2);
    w.PolyOrRegion(0x80, 10);
    w.Fixed(0x17, 0);
    w.Text(0x28, 2);
    w.CopyBits(0x98, tiny, true);
    EXPECT_EQ(TraceOf(w.Finish()),
              "Decoding mac pict.\n"
              "PICT version 2 found.\n"
              "Opcode: Header.\n"
              "Opcode: TxFace\n"
              "Opcode: reserved 0xa5.\n"
              "Opcode: frameRgn\n"
              "Skipping polygon or region.\n"
              "Opcode: reserved=0x17\n"
              "Opcode: LongText\n"
              "Opcode: PackBitsRect\n"
              "PixMap header info:\n"
              "  Bounds: (0,0) (2,1).\n"
              "  version: 0x0\n"
              "  packType: 0\n"
              "  packSize: 0\n"
              "  pixelSize: 8\n"
              "  cmpCount: 1\n"
              "  cmpSize: 8.\n"
              "  planeBytes: 0.\n"
              "Getting color table info.\n"
              "Palette Size:  2\n"
              "Reading Palette.\n"
              "Opcode: End of pict.\n");

    Image bits;
    // Top and left differ so that a swap would show in the trace. Bounds are printed with x first:
    // (4,3) is left and top, and (12,4) is 4 + 8 and 3 + 1.
    bits.top = 3;
    bits.left = 4;
    bits.width = 8;
    bits.height = 1;
    bits.pixelSize = 1;
    bits.pixels.assign(8, 1);
    CPictWriter v1(1);
    v1.CopyBits(0x91, bits, false, 10);
    EXPECT_EQ(TraceOf(v1.Finish()),
              "Decoding mac pict.\n"
              "PICT version 1 found.\n"
              "Opcode: BitsRgn\n"
              "Reading version 1 bitmap.\n"
              "  Bounds (4,3) (12,4).\n"
              "Skipping polygon or region.\n"
              "Opcode: End of pict.\n");

    // The end opcode is traced before the error: that a picture has no pixels is known only once
    // the walk has finished.
    CPictWriter vector(2);
    vector.Opcode(0xA0);
    vector.Word(1);
    EXPECT_EQ(TraceOf(vector.Finish()),
              "Decoding mac pict.\n"
              "PICT version 2 found.\n"
              "Opcode: ShortComment\n"
              "Opcode: End of pict.\n"
              "Decoder error: PICT contained only vector data!\n\n");
    // Here the walk stops at the record itself, so no line for the end of the picture is expected.
    CPictWriter qt(2);
    qt.QuickTime({1, 2});
    EXPECT_EQ(TraceOf(qt.Finish()),
              "Decoding mac pict.\n"
              "PICT version 2 found.\n"
              "Opcode: JPEG.\n"
              "Decoder error: PICT file contains unrecognized quicktime data.\n\n");
}

}  // namespace
