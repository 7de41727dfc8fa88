#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "libdecoders/JpegFileDecoder.h"
#include "libdecoders/JpegMemorySource.h"

#include <jerror.h>

#include "tools/samples/JpegEncode.h"
#include "tools/samples/PictWriter.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The library prints the first warning of each decode to stderr, as it
// should; sweeps over thousands of damaged streams keep the test log short.
class CQuietStderr {
public:
#if !defined(_WIN32)
    CQuietStderr() : m_saved(dup(2))
    {
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2), close(null);
    }
    ~CQuietStderr()
    {
        std::fflush(stderr);
        if (m_saved >= 0) dup2(m_saved, 2), close(m_saved);
    }

private:
    int m_saved;
#else
    // Nothing to silence here; user-provided so that the guards are not
    // "unused" variables.
    CQuietStderr() {}
    ~CQuietStderr() {}
#endif
};

// 64 x 32 of eight flat 16 x 16 tiles: with 2 x 2 chroma subsampling every
// chroma block is flat too, so the decode stays close to the source.
Bytes Tiles(int channels)
{
    static const uint8_t kColours[8][4] = {{200, 30, 40, 0},   {20, 180, 60, 30},  {30, 40, 220, 60},  {240, 240, 240, 90},
                                           {10, 10, 10, 120},  {250, 200, 0, 150}, {0, 200, 200, 200}, {128, 128, 128, 250}};
    Bytes out;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* c = kColours[(y / 16) * 4 + x / 16];
            for (int k = 0; k < channels; ++k) out.push_back(c[k]);
        }
    return out;
}

// Largest difference between the decoded bytes (at the positions of blue,
// green, red and the fourth byte) and the source channels in the order given.
int MaxError(const CBitmapBase& bmp, const Bytes& src, int channels, std::initializer_list<int> order)
{
    int worst = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const uint8_t* p = bmp.RowTable()[y] + 4 * x;
            const uint8_t* s = src.data() + (size_t(y) * size_t(bmp.Width()) + size_t(x)) * size_t(channels);
            int k = 0;
            for (int c : order) worst = std::max(worst, std::abs(int(p[k++]) - int(s[c])));
        }
    return worst;
}

JpegOptions With(JpegStore store, int h, int v, bool progressive = false, bool arithmetic = false, int restartRows = 0)
{
    JpegOptions o;
    o.store = store, o.hSamp = h, o.vSamp = v, o.progressive = progressive, o.arithmetic = arithmetic;
    o.restartRows = restartRows;
    o.quality = 100;
    return o;
}

TEST(JpegDecoder, ColourDecodesToBlueGreenRedAnd255)
{
    struct Case {
        const char* name;
        JpegOptions options;
        int32_t requested;
    };
    const Case kCases[] = {
        {"baseline 4:2:0, depth 32", With(JpegStore::YCbCr, 2, 2), 32},
        {"baseline 4:2:0, depth 0", With(JpegStore::YCbCr, 2, 2), 0},
        {"baseline 4:2:0, depth 8", With(JpegStore::YCbCr, 2, 2), 8},
        {"4:2:2 arithmetic-coded", With(JpegStore::YCbCr, 2, 1, false, true), 32},
        {"4:4:4 progressive with restarts", With(JpegStore::YCbCr, 1, 1, true, false, 1), 32},
        {"RGB-coded, no colour transform", With(JpegStore::Rgb, 1, 1), 0},
    };
    const Bytes rgb = Tiles(3);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto bmp = DecodeBytes<CJpegFileDecoder>(EncodeJpeg(64, 32, rgb, c.options), c.requested);
        ASSERT_EQ(bmp->Depth(), 32);
        EXPECT_FALSE(bmp->AlphaFlag());
        ASSERT_EQ(bmp->Width(), 64);
        ASSERT_EQ(bmp->Height(), 32);
        EXPECT_LE(MaxError(*bmp, rgb, 3, {2, 1, 0}), 6);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(bmp->RowTable()[y][4 * x + 3], 255);
    }
}

TEST(JpegDecoder, GreyGivesSamplesAt8BitsAndSpreadsThemAt32)
{
    Bytes grey;
    for (int i = 0; i < 64 * 32; ++i) grey.push_back(uint8_t((i % 64) * 4));
    const Bytes jpeg = EncodeJpeg(64, 32, grey, With(JpegStore::Grey, 1, 1));
    auto at8 = DecodeBytes<CJpegFileDecoder>(jpeg, 0);
    ASSERT_EQ(at8->Depth(), 8);
    EXPECT_FALSE(at8->AlphaFlag());
    int worst = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) worst = std::max(worst, std::abs(at8->RowTable()[y][x] - grey[size_t(y) * 64 + size_t(x)]));
    EXPECT_LE(worst, 3);
    const uint8_t* e = at8->Palette() + 4 * 200;
    EXPECT_EQ(Bytes(e, e + 4), (Bytes{200, 200, 200, 255}));

    auto at32 = DecodeBytes<CJpegFileDecoder>(jpeg, 32);
    ASSERT_EQ(at32->Depth(), 32);
    EXPECT_FALSE(at32->AlphaFlag());
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t v = at8->RowTable()[y][x];
            ASSERT_EQ(PixelAt(*at32, x, y), 0xFF000000u | v << 16 | v << 8 | v) << x << "," << y;
        }
}

// The library's own C, M, Y, K bytes for data, decoded with the decoder's
// settings, and whether it saw an Adobe segment.
Bytes LibraryInks(const Bytes& data, bool* adobe)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&cinfo);
    EXPECT_EQ(cinfo.out_color_space, JCS_CMYK);
    *adobe = cinfo.saw_Adobe_marker != 0;
    Bytes out(size_t(cinfo.output_width) * cinfo.output_height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// CMYK shows as the picture every viewer shows, with libtiff's arithmetic
// (so that a CMYK JPEG and a CMYK TIFF agree): exactly on the library's ink
// bytes, and near the colours the inks stand for. Photoshop's files (behind
// an Adobe segment, and all YCCK) hold the inks inverted.
TEST(JpegDecoder, CmykAndYcckDecodeToTheirColours)
{
    const Bytes plain = Tiles(4);
    Bytes inverted(plain);
    for (auto& b : inverted) b = uint8_t(255 - b);
    Bytes rgb;
    for (size_t i = 0; i < plain.size(); i += 4)
        for (int c = 0; c < 3; ++c) rgb.push_back(uint8_t((255 - plain[i + c]) * (255 - plain[i + 3]) / 255));
    struct Case {
        const char* name;
        JpegStore store;
        bool adobe;
        const Bytes* inks;
        int h, v;
    };
    const Case kCases[] = {
        {"CMYK, no Adobe segment", JpegStore::Cmyk, false, &plain, 1, 1},
        {"CMYK behind an Adobe segment", JpegStore::Cmyk, true, &inverted, 1, 1},
        {"CMYK behind an Adobe segment, K subsampled", JpegStore::Cmyk, true, &inverted, 2, 2},
        {"YCCK", JpegStore::Ycck, true, &inverted, 2, 2},
    };
    for (const auto& c : kCases) {
        JpegOptions o = With(c.store, c.h, c.v);
        o.adobeMarker = c.adobe;
        const Bytes jpeg = EncodeJpeg(64, 32, *c.inks, o);
        bool adobe = false;
        const Bytes inks = LibraryInks(jpeg, &adobe);
        ASSERT_EQ(adobe, c.adobe) << c.name;
        for (int32_t depth : {0, 8, 32}) {
            SCOPED_TRACE(testing::Message() << c.name << ", depth " << depth);
            auto bmp = DecodeBytes<CJpegFileDecoder>(jpeg, depth);
            ASSERT_EQ(bmp->Depth(), 32);
            EXPECT_FALSE(bmp->AlphaFlag());
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) {
                    const uint8_t* k = inks.data() + (size_t(y) * 64 + size_t(x)) * 4;
                    auto ink = [&](int i) { return adobe ? k[i] * k[3] / 255 : (255 - k[i]) * (255 - k[3]) / 255; };
                    const uint32_t want = 0xFF000000u | uint32_t(ink(0)) << 16 | uint32_t(ink(1)) << 8 | uint32_t(ink(2));
                    ASSERT_EQ(PixelAt(*bmp, x, y), want) << x << "," << y;
                }
            EXPECT_LE(MaxError(*bmp, rgb, 3, {2, 1, 0}), 12);
        }
    }
}

// Successive approximation loses nothing, so a progressive file decodes to
// exactly the bitmap of its sequential twin, even one of 190 scans.
TEST(JpegDecoder, ProgressiveEqualsItsBaselineTwin)
{
    const Bytes rgb = RenderScene(99, 61);
    Bytes grey;
    for (size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i + 1]);
    struct Twin {
        const char* name;
        const Bytes* pixels;
        JpegOptions plain, progressive;
    };
    JpegOptions greyPlain = With(JpegStore::Grey, 1, 1), greyExhaustive = greyPlain;
    greyExhaustive.exhaustiveScans = true;
    const Twin kTwins[] = {
        {"colour 4:2:0", &rgb, With(JpegStore::YCbCr, 2, 2), With(JpegStore::YCbCr, 2, 2, true)},
        {"grey", &grey, greyPlain, With(JpegStore::Grey, 1, 1, true)},
        {"grey, 190 scans", &grey, greyPlain, greyExhaustive},
    };
    for (const auto& t : kTwins) {
        SCOPED_TRACE(t.name);
        const Bytes a = EncodeJpeg(99, 61, *t.pixels, t.plain), b = EncodeJpeg(99, 61, *t.pixels, t.progressive);
        ASSERT_NE(a, b);
        EXPECT_EQ(VisiblePixels(*DecodeBytes<CJpegFileDecoder>(b, 32)), VisiblePixels(*DecodeBytes<CJpegFileDecoder>(a, 32)));
    }
}

// The frame header's fields: marker at at, length, precision at +4, height
// at +5, width at +7, components at +9.
size_t FindFrame(const Bytes& b)
{
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) return i;
    return 0;
}

Bytes PatchFrame(Bytes b, int marker, int precision, int width, int height)
{
    const size_t at = FindFrame(b);
    EXPECT_NE(at, 0u);
    if (marker >= 0) b[at + 1] = uint8_t(marker);
    if (precision >= 0) b[at + 4] = uint8_t(precision);
    if (height >= 0) b[at + 5] = uint8_t(height >> 8), b[at + 6] = uint8_t(height);
    if (width >= 0) b[at + 7] = uint8_t(width >> 8), b[at + 8] = uint8_t(width);
    return b;
}

struct FailureCase {
    const char* name;
    Bytes data;
    int32_t code;
    const char* text;
};

std::vector<FailureCase> FailureCases()
{
    const Bytes small = EncodeJpeg(64, 32, Tiles(3), With(JpegStore::YCbCr, 2, 2));
    JpegOptions manyScans = With(JpegStore::YCbCr, 1, 1);
    manyScans.exhaustiveScans = true;  // 568 scans
    JpegOptions two = With(JpegStore::Other, 1, 1), five = two;
    five.components = 5;
    return {
        {"PNG data", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 6, "Decoder error: Not a JPEG file: starts with 0x89 0x50\n\n"},
        {"no data: the end marker is all there is", {}, 6, "Decoder error: Not a JPEG file: starts with 0xff 0xd9\n\n"},
        {"start and end of image only", {0xFF, 0xD8, 0xFF, 0xD9}, 6, "Decoder error: JPEG datastream contains no image\n\n"},
        {"marker length past the end", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x', 'i', 'f'}, 6,
         "Decoder error: JPEG datastream contains no image\n\n"},
        {"cut inside the frame header", Bytes(small.begin(), small.begin() + long(FindFrame(small)) + 6), 6,
         "Decoder error: Bogus marker length\n\n"},
        {"lossless", PatchFrame(small, 0xC3, -1, -1, -1), 6, "Decoder error: Unsupported JPEG process: SOF type 0xc3\n\n"},
        {"12-bit samples", PatchFrame(small, -1, 12, -1, -1), 6, "Decoder error: Unsupported JPEG data precision 12\n\n"},
        {"width 0", PatchFrame(small, -1, -1, 0, -1), 6, "Decoder error: Empty JPEG image (DNL not supported)\n\n"},
        {"two components", EncodeJpeg(64, 32, Bytes(64 * 32 * 2, 90), two), 6,
         "Decoder error: Unsupported color conversion request\n\n"},
        {"five components", EncodeJpeg(64, 32, Bytes(64 * 32 * 5, 90), five), 6,
         "Decoder error: Unsupported color conversion request\n\n"},
        {"568 scans", EncodeJpeg(64, 32, Tiles(3), manyScans), 6, "Decoder error: JPEG data has more than 500 scans\n\n"},
        // Three components of 128 x 64 blocks: the cap falls with the blocks.
        {"568 scans over 1024 x 512", EncodeJpeg(1024, 512, Bytes(1024 * 512 * 3, 90), manyScans), 6,
         "Decoder error: JPEG data has more than 333 scans\n\n"},
        {"2048 x 1024 colour", PatchFrame(small, -1, -1, 2048, 1024), 9, "Bitmap size too large.\n"},
    };
}

TEST(JpegDecoder, FailuresCarryTheLibraryMessage)
{
    CJpegFileDecoder decoder;
    CQuietStderr quiet;
    for (const auto& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        auto e = CatchError([&] { DecodeBytes(c.data, 32, decoder); });
        ASSERT_TRUE(e.thrown);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.text);
    }
}

// A few hundred bytes that declare 65500 x 65500: refused before the library
// allocates coefficient buffers for that size.
TEST(JpegDecoder, HugeDeclaredSizeFailsAtOnce)
{
    const Bytes rgb = Tiles(3);
    Bytes grey(64 * 32, 77);
    struct Case {
        const char* name;
        Bytes jpeg;
        int32_t requested;
    };
    const Case kCases[] = {
        {"baseline colour", EncodeJpeg(64, 32, rgb, With(JpegStore::YCbCr, 2, 2)), 32},
        {"progressive colour", EncodeJpeg(64, 32, rgb, With(JpegStore::YCbCr, 2, 2, true)), 32},
        {"progressive grey at 8 bits", EncodeJpeg(64, 32, grey, With(JpegStore::Grey, 1, 1, true)), 0},
    };
    CJpegFileDecoder decoder;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes huge = PatchFrame(c.jpeg, -1, -1, 65500, 65500);
        const auto start = std::chrono::steady_clock::now();
        auto e = CatchError([&] { DecodeBytes(huge, c.requested, decoder); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(e.code, 9);
        EXPECT_EQ(e.text, "Bitmap size too large.\n");
        EXPECT_LT(seconds, 0.5);
    }
}

// The library's memory cap follows a raised size limit. A progressive
// 4:4:4 image keeps 6 bytes of coefficients a pixel: at 3072 x 2048 that is
// 36 MiB, more than the cap at the default limit allows, while the bitmap
// (24 MiB) fits a 32 MiB limit. The stream ends after its first rows, which
// the decoder takes as the end of the data.
TEST(JpegDecoder, MemoryCapFollowsARaisedSizeLimit)
{
    const Bytes small = EncodeJpeg(64, 32, Tiles(3), With(JpegStore::YCbCr, 1, 1, true));
    const Bytes large = PatchFrame(small, -1, -1, 3072, 2048);
    CJpegFileDecoder decoder;
    CQuietStderr quiet;
    EXPECT_EQ(CatchError([&] { DecodeBytes(large, 32, decoder); }).code, DERR_TOO_LARGE);
    ASSERT_TRUE(SetBitmapSizeLimit(32 << 20));
    const auto e = CatchError([&] {
        auto b = DecodeBytes(large, 32, decoder);
        EXPECT_EQ(b->Width(), 3072);
    });
    SetBitmapSizeLimit(kBitmapSizeLimit);
    EXPECT_FALSE(e.thrown) << e.text;
}

TEST(JpegDecoder, DecodesAgainAfterAFailure)
{
    const Bytes good = EncodeJpeg(64, 32, Tiles(3), With(JpegStore::YCbCr, 2, 2, true));
    const Bytes expected = VisiblePixels(*DecodeBytes<CJpegFileDecoder>(good, 32));
    CJpegFileDecoder decoder;
    CQuietStderr quiet;
    const Bytes baseline = EncodeJpeg(64, 32, Tiles(3), With(JpegStore::YCbCr, 2, 2));
    size_t sos = 0;
    while (sos + 1 < baseline.size() && !(baseline[sos] == 0xFF && baseline[sos + 1] == 0xDA)) ++sos;
    const Bytes cutMidScan(baseline.begin(), baseline.begin() + long((sos + baseline.size()) / 2));
    for (const auto& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CatchError([&] { DecodeBytes(c.data, 32, decoder); }).thrown);
        EXPECT_EQ(VisiblePixels(*DecodeBytes(good, 32, decoder)), expected);
        // A decode that warned does not change the next one either.
        auto w = CatchError([&] { DecodeBytes(cutMidScan, 0, decoder); });
        EXPECT_FALSE(w.thrown) << w.text;
    }
}

// The library completes a stream cut inside the scan data; rows it had the
// data for come out as in the full decode.
TEST(JpegDecoder, StreamCutInsideTheScanDecodes)
{
    const Bytes rgb = RenderScene(64, 64);
    const Bytes full = EncodeJpeg(64, 64, rgb, With(JpegStore::YCbCr, 2, 2));
    const auto whole = DecodeBytes<CJpegFileDecoder>(full, 32);
    CQuietStderr quiet;
    const Bytes cut(full.begin(), full.end() - long(full.size() / 3));
    std::unique_ptr<CTestBitmap> part;
    EXPECT_FALSE(CatchError([&] { part = DecodeBytes<CJpegFileDecoder>(cut, 32); }).thrown);
    ASSERT_TRUE(part);
    EXPECT_EQ(VisibleRow(*part, 0), VisibleRow(*whole, 0));
    EXPECT_EQ(VisibleRow(*part, 15), VisibleRow(*whole, 15));
    EXPECT_NE(VisiblePixels(*part), VisiblePixels(*whole));
}

TEST(JpegDecoder, TruncationsNeverCrashAndFailOnlyWithKnownCodes)
{
    // Every prefix of the first and last kilobyte and a stride of 5 in
    // between (the samples are up to 16 KB; all prefixes would take minutes
    // under the sanitizers). A prefix may decode: the library completes
    // a cut-off scan.
    CJpegFileDecoder decoder;
    CQuietStderr quiet;
    for (const auto& s : JpegSamples()) {
        SCOPED_TRACE(s.name);
        const size_t n = s.bytes.size();
        for (size_t len = 0; len < n; len += (len < 1024 || len + 1024 > n) ? 1 : 5) {
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + long(len));
            auto e = CatchError([&] { DecodeBytes(cut, len % 2 ? 0 : 32, decoder); });
            if (e.thrown) {
                ASSERT_TRUE(e.code == 6 || e.code == 9) << len << " " << e.text;
            }
        }
    }
}

TEST(JpegMemorySource, SkipStopsAtTheEndAndFillHandsOutTheEndMarker)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) ++c->err->num_warnings;
    };
    jpeg_source_mgr src{};
    cinfo.src = &src;
    const JOCTET data[10] = {};
    struct Case {
        long skip;
        size_t offset, left;
    };
    const Case kCases[] = {{3, 3, 7}, {10, 10, 0}, {0, 0, 10}, {-4, 0, 10}, {11, 10, 0}, {1L << 30, 10, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.skip);
        src.next_input_byte = data;
        src.bytes_in_buffer = sizeof data;
        SkipJpegInput(&cinfo, c.skip);
        EXPECT_EQ(size_t(src.next_input_byte - data), c.offset);
        EXPECT_EQ(src.bytes_in_buffer, c.left);
    }
    for (long warnings = 1; warnings <= 2; ++warnings) {
        EXPECT_TRUE(FillJpegInput(&cinfo));
        ASSERT_EQ(src.bytes_in_buffer, 2u);
        EXPECT_EQ(src.next_input_byte[0], 0xFF);
        EXPECT_EQ(src.next_input_byte[1], 0xD9);
        EXPECT_EQ(err.num_warnings, warnings);
        EXPECT_EQ(err.msg_code, JWRN_JPEG_EOF);
    }
}

// What a decode writes to the standard error stream, caught in a file.
#if !defined(_WIN32)
class CCapturedStderr {
public:
    explicit CCapturedStderr(const std::string& path) : m_path(path), m_saved(dup(2))
    {
        std::fflush(stderr);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 2), close(fd);
    }
    CCapturedStderr(const CCapturedStderr&) = delete;
    CCapturedStderr& operator=(const CCapturedStderr&) = delete;
    ~CCapturedStderr() { Restore(); }
    std::string Text()
    {
        Restore();
        const auto bytes = ReadFileBytes(m_path);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    void Restore()
    {
        std::fflush(stderr);
        if (m_saved >= 0) dup2(m_saved, 2), close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved;
};
#endif

// A damaged stream decodes with the library's warning: to the handler where
// one is set, through every decoder that reaches the JPEG decoder, and to
// standard error (the first of each decode, as libjpeg writes it) where none
// is.
TEST(JpegDecoder, WarningsGoToTheHandlerOrElseToStandardError)
{
    const Bytes full = EncodeJpeg(64, 32, Tiles(3), With(JpegStore::YCbCr, 2, 2));
    size_t sos = 0;
    while (sos + 1 < full.size() && !(full[sos] == 0xFF && full[sos + 1] == 0xDA)) ++sos;
    const Bytes cut(full.begin(), full.begin() + long((sos + full.size()) / 2));
    // Stray bytes in the header, met again by every read of it.
    Bytes strayInHeader = full;
    strayInHeader.insert(strayInHeader.begin() + long(sos), {0x12, 0x34, 0x56});
    pict::QuickTimeImage record;
    record.data = cut;
    record.width = 64;
    record.height = 32;
    pict::CPictWriter picture(2);
    picture.ExtendedHeader();
    picture.QuickTime(pict::QuickTimeData(record));
    const Bytes pictWithCutRecord = picture.Finish();

    struct Case {
        const char* name;
        Bytes data;
        const char* warning;
    };
    const Case kCases[] = {
        {"cut inside the scan", cut, "Premature end of JPEG file"},
        {"stray bytes before the scan", strayInHeader, "Corrupt JPEG data: 3 extraneous bytes before marker 0xda"},
        {"a PICT's cut JPEG record", pictWithCutRecord, "Premature end of JPEG file"},
    };
    struct Heard {
        std::vector<std::string> lines;
        static void Note(void* context, const char* text) { static_cast<Heard*>(context)->lines.push_back(text); }
    };
    CTempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool isJpeg = c.data[0] == 0xFF;
        for (int withHandler = 0; withHandler < 2; ++withHandler) {
            SCOPED_TRACE(withHandler ? "handler" : "none");
            CAutoDetectDecoder autoDetect;
            CJpegFileDecoder jpeg;
            std::vector<CImageDecoder*> decoders = {&autoDetect};
            if (isJpeg) decoders.push_back(&jpeg);
            for (CImageDecoder* decoder : decoders) {
                Heard heard;
                if (withHandler) decoder->SetWarningHandler(&Heard::Note, &heard);
#if !defined(_WIN32)
                CCapturedStderr err(dir.Path() + "/err.txt");
#endif
                // Two decodes: each says its first warning.
                for (int i = 0; i < 2; ++i) {
                    const auto e = CatchError([&] { DecodeBytes(c.data, 32, *decoder); });
                    EXPECT_FALSE(e.thrown) << e.text;
                }
                const std::vector<std::string> twice = {c.warning, c.warning};
                EXPECT_EQ(heard.lines, withHandler ? twice : std::vector<std::string>());
#if !defined(_WIN32)
                EXPECT_EQ(err.Text(), withHandler ? std::string() : std::string(c.warning) + "\n" + c.warning + "\n");
#endif
            }
        }
    }
}

}  // namespace
