// Format detection by content and dispatch.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/Samples.h"

namespace {

// Filler bytes are 0xEE, not zero, so a field that a case leaves unset cannot match a zero test by
// luck. Offsets must lie below size, since the indexing is unchecked.
std::vector<uint8_t> Bytes(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> set)
{
    std::vector<uint8_t> d(size, 0xEE);
    for (auto [at, v] : set) d[at] = v;
    return d;
}

int32_t Detect(const std::vector<uint8_t>& d)
{
    // Exact-size copy: detection must not read past short data.
    std::vector<uint8_t> exact(d);
    // Length and pointer go in separately, so the empty case calls with a size of 0 and a pointer
    // that may not be read at all.
    return CAutoDetectDecoder::DetectFormat(exact.data(), int32_t(exact.size()));
}

TEST(Detect, Table)
{
    // A minimal TGA header of 18 bytes with no pixels behind it: no colour map (offset 1), image
    // type 2 (offset 2), 4 x 4 pixels (offsets 12 and 14) and 24 bits a pixel (offset 16).
    // Detection has to decide from these fields, as there is no signature at the start.
    const std::vector<uint8_t> tgaHeader = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    std::vector<uint8_t> tga12 = tgaHeader;
    // Only the depth byte differs from the accepted header, so a refusal can come from nothing
    // else.
    tga12[16] = 12;
    struct Case { const char* name; std::vector<uint8_t> data; int32_t kind; };
    // Most accepted inputs have a near twin that must fail by one detail. The PICT rows set bytes
    // from offset 522, which is the 512-byte file header plus 10 bytes of size and frame; the same
    // bytes count in 541 bytes of data but not in 540. The BigTIFF rows need the offset size 8 and
    // a zero pad in the byte order that the first two letters announce: 08 00 00 00 after II, 00
    // 08 00 00 after MM.
    const Case cases[] = {
        {"BM and anything", {'B', 'M'}, FORMAT_BMP},
        {"BMP wins over a TGA-looking header", Bytes(18, {{0, 'B'}, {1, 'M'}, {2, 2}, {7, 0}, {16, 24}}), FORMAT_BMP},
        {"true-colour TGA", tgaHeader, FORMAT_TGA},
        {"TGA depth 12", tga12, FORMAT_UNKNOWN},
        {"TGA type 0 passes", Bytes(18, {{1, 0}, {2, 0}, {7, 0}, {16, 8}}), FORMAT_TGA},
        {"TGA map type 2", Bytes(18, {{1, 2}, {2, 1}, {7, 24}, {16, 8}}), FORMAT_UNKNOWN},
        {"II*0", {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0}, FORMAT_TIFF},
        {"MM0*", {0x4D, 0x4D, 0x00, 0x2A, 0, 0, 0, 8}, FORMAT_TIFF},
        {"BigTIFF II+", {0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00, 16, 0, 0, 0, 0, 0, 0, 0}, FORMAT_TIFF},
        {"BigTIFF MM0+", {0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 16}, FORMAT_TIFF},
        {"BigTIFF with 4-byte offsets", {0x49, 0x49, 0x2B, 0x00, 0x04, 0x00, 0x00, 0x00, 16, 0, 0, 0}, FORMAT_UNKNOWN},
        {"BigTIFF offset size in the other order", {0x49, 0x49, 0x2B, 0x00, 0x00, 0x08, 0x00, 0x00}, FORMAT_UNKNOWN},
        {"BigTIFF pad not zero", {0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x01}, FORMAT_UNKNOWN},
        {"BigTIFF cut before the pad", {0x49, 0x49, 0x2B, 0x00, 0x08, 0x00}, FORMAT_UNKNOWN},
        {"II+ of mixed order", {0x49, 0x49, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x00}, FORMAT_UNKNOWN},
        {"PICT v2 in 541 bytes", Bytes(541, {{522, 0x00}, {523, 0x11}, {524, 0x02}, {525, 0xFF}}), FORMAT_PICT},
        {"PICT v2 in 540 bytes", Bytes(540, {{522, 0x00}, {523, 0x11}, {524, 0x02}, {525, 0xFF}}), FORMAT_UNKNOWN},
        {"PICT v1", Bytes(600, {{522, 0x11}, {523, 0x01}}), FORMAT_PICT},
        {"PICT v1 after a zero", Bytes(600, {{522, 0x00}, {523, 0x11}, {524, 0x01}}), FORMAT_PICT},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, FORMAT_JPEG},
        {"FF D8 then another byte", {0xFF, 0xD8, 0x00, 0xE0}, FORMAT_UNKNOWN},
        {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, FORMAT_PNG},
        {"RIFF WEBP", {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
         DIBDECODE_WEBP ? FORMAT_WEBP : FORMAT_UNKNOWN},
        {"RIFF WAVE", {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}, FORMAT_UNKNOWN},
        {"RIFF cut before its type", {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E', 'B'}, FORMAT_UNKNOWN},
        {"GIF87a", {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0}, FORMAT_GIF},
        {"GIF89a", {'G', 'I', 'F', '8', '9', 'a'}, FORMAT_GIF},
        {"GIF88a", {'G', 'I', 'F', '8', '8', 'a'}, FORMAT_UNKNOWN},
        {"GIF89 cut", {'G', 'I', 'F', '8', '9'}, FORMAT_UNKNOWN},
        {"empty", {}, FORMAT_UNKNOWN},
        {"one byte B", {'B'}, FORMAT_UNKNOWN},
        {"short JPEG", {0xFF, 0xD8}, FORMAT_UNKNOWN},
        {"text", {'h', 'e', 'l', 'l', 'o'}, FORMAT_UNKNOWN},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row it was.
    for (const auto& c : cases) EXPECT_EQ(Detect(c.data), c.kind) << c.name;
}

TEST(Detect, FormatsInDetectionOrderWithTheirNames)
{
    struct Row { int32_t kind; const char* name; };
    // The order matters because the first match wins, as the BMP row over a TGA-looking header
    // shows in the table test. The WebP row stands under the same switch as its decoder, so the
    // array's size follows the build.
    const Row kOrder[] = {{FORMAT_BMP, "BMP"},   {FORMAT_TGA, "TGA"},   {FORMAT_TIFF, "TIFF"},
                          {FORMAT_PICT, "PICT"}, {FORMAT_JPEG, "JPEG"}, {FORMAT_PNG, "PNG"},
#if DIBDECODE_WEBP
                          {FORMAT_WEBP, "WebP"},
#endif
                          {FORMAT_GIF, "GIF"}};
    // This has to be an ASSERT: the loop below indexes kOrder up to FormatCount(), and a larger
    // count would read past the array.
    ASSERT_EQ(CAutoDetectDecoder::FormatCount(), int32_t(std::size(kOrder)));
    for (int32_t i = 0; i < CAutoDetectDecoder::FormatCount(); ++i) {
        EXPECT_EQ(CAutoDetectDecoder::FormatAt(i), kOrder[i].kind) << i;
        EXPECT_STREQ(CAutoDetectDecoder::FormatName(kOrder[i].kind), kOrder[i].name);
    }
    // The two nearest indices outside the range, one on either side, answer with the unknown
    // format instead of reading beyond the list.
    for (int32_t outside : {-1, int32_t(std::size(kOrder))}) EXPECT_EQ(CAutoDetectDecoder::FormatAt(outside), FORMAT_UNKNOWN);
    // The cast gives the braces one element type; without it the enumerator and the plain integers
    // could not share an initializer list.
    for (int32_t kind : {int32_t(FORMAT_UNKNOWN), 9, -1}) EXPECT_STREQ(CAutoDetectDecoder::FormatName(kind), "unknown");
}

TEST(Detect, UnknownDataFailsBeforeTheBitmapIsTouched)
{
    CAutoDetectDecoder d;
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    CByteSource source;
    source.Open("memory", text.data(), int32_t(text.size()));
    CTestBitmap bitmap;  // as constructed: 16 x 16 at depth 8
    // A non-zero pattern in all 16 rows makes a stray clear of the bitmap visible, which a zeroed
    // one would hide.
    std::memset(bitmap.Pixels(), 0x5A, size_t(bitmap.RowStride()) * 16);
    const std::vector<uint8_t> pixels = VisiblePixels(bitmap);
    // The palette is 256 entries of 4 bytes, so 1,024 bytes are kept for the comparison after the
    // failure.
    const std::vector<uint8_t> palette(bitmap.Palette(), bitmap.Palette() + 256 * 4);

    // The depth 32 is a valid request, so the error can only come from the content.
    const auto e = CatchError([&] { d.DecodeSource(&source, &bitmap, 32); });
    EXPECT_EQ(e.code, DERR_UNKNOWN_FORMAT);
    EXPECT_EQ(e.text, "Decoder error: Unknown file type.\n");
    // No create call and unchanged dimensions together show that the bitmap was not made anew at
    // the same size either.
    EXPECT_EQ(bitmap.createCount, 0);
    EXPECT_EQ(bitmap.Width(), 16);
    EXPECT_EQ(bitmap.Height(), 16);
    EXPECT_EQ(bitmap.Depth(), 8);
    EXPECT_EQ(VisiblePixels(bitmap), pixels);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.Palette(), bitmap.Palette() + 256 * 4), palette);
    EXPECT_EQ(source.Cursor(), text.data()) << "nothing read either";
}

// The inputs hold little more than what detection needs. Whatever error the decode then ends in is
// caught and ignored; what counts is LastFormat() and the first two lines of the log.
TEST(Detect, TracesTheKindAfterTheBanner)
{
    const std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    struct Case { std::vector<uint8_t> data; int32_t kind; const char* line; };
    const Case cases[] = {
        {{'B', 'M'}, FORMAT_BMP, "Windows bitmap recognized.\n"},
        {tga, FORMAT_TGA, "TGA file recognized.\n"},
        {{0x49, 0x49, 0x2A, 0x00}, FORMAT_TIFF, "TIFF file recognized.\n"},
        {Bytes(541, {{522, 0x00}, {523, 0x11}, {524, 0x02}, {525, 0xFF}}), FORMAT_PICT, "Mac PICT recognized.\n"},
        {{0xFF, 0xD8, 0xFF}, FORMAT_JPEG, "JPEG file recognized.\n"},
        {{0x89, 'P', 'N', 'G'}, FORMAT_PNG, "PNG file recognized.\n"},
    };
    CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each kind gets a log of its own, so that text from an earlier case cannot stand at the
        // start of the next one.
        const std::string log = dir.Path() + "/trace-" + std::to_string(c.kind) + ".log";
        // Each case is written under the same .tga name, whatever its content, so a decoder chosen
        // by extension would fail here.
        const std::string path = dir.Write("pic.tga", c.data);
        SetTraceLevel(2);
        SetTraceFileName(log.c_str());
        {
            // The inner block ends the decoder's life before the trace file name is looked at
            // below; the destructor is what clears that name.
            CAutoDetectDecoder d;
            CMemDibBitmap b;
            CatchError([&] { d.DecodeFile(path.c_str(), &b, 32); });
            EXPECT_EQ(d.LastFormat(), c.kind);
        }
        SetTraceLevel(0);
        const std::string s = ReadTraceLog(log);
        const std::string expected = "--- Decoding file " + path + ". ---\n" + c.line;
        // Only the beginning is compared, because lines of the failing decode may follow the
        // recognition line.
        EXPECT_EQ(s.substr(0, expected.size()), expected);
        EXPECT_EQ(GetTraceFileName(), "") << "destroying the decoders turned tracing off";
    }
}

// The same refusal is expected for a recognizable BMP and for plain text. If detection ran first,
// the text would fail with the unknown-format error instead, and the log would show a banner or a
// recognition line.
TEST(Detect, RefusesAnUnsupportedDepthBeforeDetectingOrTracing)
{
    CTempDir dir;
    const std::string log = dir.Path() + "/trace.log";
    const std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    const std::vector<uint8_t> unknown = {'h', 'e', 'l', 'l', 'o'};
    const std::string expected = "Decoder error: Requested depth 24 is not supported.\n";
    for (const auto* content : {&bmp, &unknown}) {
        const std::string path = dir.Write("image.bin", *content);
        for (bool fromFile : {true, false}) {
            // Tracing is set up anew in each round, since destroying the decoder of the round
            // before has cleared the file name.
            SetTraceLevel(3);
            SetTraceFileName(log.c_str());
            // The log is compared as a whole, so the line left by an earlier round has to go
            // first.
            std::filesystem::remove(log);
            // Declared outside the block so that the error outlives the decoder that raised it.
            CaughtError e;
            {
                CAutoDetectDecoder d;
                e = fromFile ? CatchError([&] {
                    CMemDibBitmap b;
                    d.DecodeFile(path.c_str(), &b, 24);
                })
                             : CatchError([&] { DecodeBytes(*content, 24, d); });
            }
            SetTraceLevel(0);
            SCOPED_TRACE(std::string(content == &bmp ? "BMP" : "unknown") + (fromFile ? " from a file" : " from memory"));
            EXPECT_EQ(e.code, DERR_UNSUPPORTED);
            EXPECT_EQ(e.text, expected);
            // A log that was never written opens as a failed stream and reads as an empty string,
            // which then fails the comparison below.
            std::ifstream in(log);
            const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(s, expected) << "no banner and no recognition line before the refusal";
        }
    }
}

}  // namespace

// Only TIFF files have pages: the first sample of every other format decodes
// as page 0, one page counted, and is refused as page 1 before it is decoded.
// A JPEG asked for as page 1 leaves nothing behind for the JPEG records of a
// PICT decoded next.
TEST(Detect, OtherFormatsHavePageZeroOnly)
{
    const std::vector<SampleFile> firsts = {BmpSamples().front(), TgaSamples().front(), PictSamples().front(),
                                            PngSamples().front(), JpegSamples().front()};
    for (const SampleFile& f : firsts) {
        SCOPED_TRACE(f.name);
        CAutoDetectDecoder decoder;
        DecodeBytes(f.bytes, 32, decoder);
        EXPECT_EQ(decoder.PageCount(), 1);
        // Pages count from 0, so 1 asks for a second page. The setting stays with the decoder
        // until it is changed.
        decoder.SetPage(1);
        const auto err = CatchError([&] {
            CByteSource source;
            source.Open("memory", f.bytes.data(), int32_t(f.bytes.size()));
            CTestBitmap b;
            decoder.DecodeSource(&source, &b, 32);
        });
        EXPECT_EQ(err.code, DERR_UNSUPPORTED);
        EXPECT_EQ(err.text, "Decoder error: No page 1: the file has one page only.\n");
        // The refused request leaves the count at 1, so a caller can still ask how many pages
        // there are.
        EXPECT_EQ(decoder.PageCount(), 1);
    }

    // One decoder serves all the remaining steps, so that state left by one decode would show in
    // the next.
    CAutoDetectDecoder decoder;
    EXPECT_EQ(decoder.PageCount(), 0);
    CatchError([&] { DecodeBytes(std::vector<uint8_t>{'h', 'i'}, 32, decoder); });
    EXPECT_EQ(decoder.PageCount(), 0) << "no format, no count";
    decoder.SetPage(1);
    EXPECT_TRUE(CatchError([&] { DecodeBytes(JpegSamples().front().bytes, 32, decoder); }).thrown);
    // Back to page 0, or the PICT would be refused just as the JPEG was.
    decoder.SetPage(0);
    for (const SampleFile& f : PictSamples())
        if (f.name == "pict_v2_quicktime_jpeg.pict") {
            auto bmp = DecodeBytes(f.bytes, 32, decoder);
            // A test bitmap starts out 16 pixels wide, so a greater width shows that the PICT
            // really created its picture.
            EXPECT_GT(bmp->Width(), 16);
        }
}
