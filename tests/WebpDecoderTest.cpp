// The WebP decoder: each kind of still picture against libwebp's own
// decode, straight alpha, the first frame of an animation composited, ICC
// profiles, size limits, and damaged files.

#include <gtest/gtest.h>

#if DIBDECODE_WEBP

#include <webp/decode.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "bitmap/BitmapBase.h"
#include "framework/AutoDetectDecoder.h"
#include "libdecoders/WebpFileDecoder.h"
#include "tools/samples/IccProfiles.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"
#include "tools/samples/WebpEncode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// libwebp's plain decode: blue, green, red, alpha, rows top first.
Bytes LibwebpPixels(const Bytes& file, int* w, int* h)
{
    uint8_t* p = WebPDecodeBGRA(file.data(), file.size(), w, h);
    if (!p) return {};
    Bytes out(p, p + size_t(*w) * size_t(*h) * 4);
    WebPFree(p);
    return out;
}

// RGBA pixels whose alpha never reaches 0 (so that the lossless encoder
// keeps every colour) nor stays 255.
Bytes Translucent(int32_t w, int32_t h)
{
    Bytes rgba = RenderPhoto(w, h, 4);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = uint8_t(1 + (i / 4 * 37) % 254);
    return rgba;
}

Bytes RgbaToBgra(Bytes p)
{
    for (size_t i = 0; i < p.size(); i += 4) std::swap(p[i], p[i + 2]);
    return p;
}

struct Failure {
    int32_t code = 0;
    std::string text;
};

template <class Setup>
Failure FailureOf(const Bytes& bytes, Setup setup)
{
    try {
        CWebpFileDecoder decoder;
        setup(decoder);
        DecodeBytes(bytes, 32, decoder);
    } catch (const CTextException& e) {
        return {e.GetCode(), e.GetText()};
    }
    return {};
}
Failure FailureOf(const Bytes& bytes)
{
    return FailureOf(bytes, [](CWebpFileDecoder&) {});
}

TEST(WebpDecoder, StillPicturesMatchLibwebpAtEveryDepth)
{
    for (const SampleFile& s : WebpSamples()) {
        if (s.name == "webp_animated.webp") continue;
        SCOPED_TRACE(s.name);
        int w = 0, h = 0;
        const Bytes reference = LibwebpPixels(s.bytes, &w, &h);
        ASSERT_FALSE(reference.empty());
        WebPBitstreamFeatures features;
        ASSERT_EQ(WebPGetFeatures(s.bytes.data(), s.bytes.size(), &features), VP8_STATUS_OK);
        for (int32_t depth : {0, 8, 32}) {
            auto b = DecodeBytes<CWebpFileDecoder>(s.bytes, depth);
            ASSERT_EQ(b->Width(), w);
            ASSERT_EQ(b->Height(), h);
            EXPECT_EQ(b->Depth(), 32);
            EXPECT_EQ(b->AlphaFlag(), features.has_alpha != 0);
            const Bytes pixels = VisiblePixels(*b);
            EXPECT_EQ(pixels, reference);
            if (!features.has_alpha) {
                for (size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 255) << i;
            }
        }
    }
}

// Rows 0 and 1 exchanged in memory: libwebp cannot write such rows with one
// stride, so the decoder copies them from the library's buffer.
class CUnevenBitmap : public CTestBitmap {
protected:
    void BuildRowTable() override
    {
        CTestBitmap::BuildRowTable();
        if (m_height > 1) std::swap(m_rowTable[0], m_rowTable[1]);
    }
};

TEST(WebpDecoder, RowsNotEvenlySpacedStillGetThePicture)
{
    for (const char* name : {"webp_lossy_alpha.webp", "webp_lossless_photo.webp"}) {
        Bytes file;
        for (const SampleFile& s : WebpSamples())
            if (s.name == name) file = s.bytes;
        int w = 0, h = 0;
        const Bytes reference = LibwebpPixels(file, &w, &h);
        CByteSource source;
        source.Open("memory", file.data(), int32_t(file.size()));
        CUnevenBitmap bitmap;
        CWebpFileDecoder decoder;
        decoder.DecodeSource(&source, &bitmap, 32);
        EXPECT_EQ(VisiblePixels(bitmap), reference) << name;
    }
}

TEST(WebpDecoder, LosslessAlphaIsStraight)
{
    const int32_t w = 33, h = 17;
    const Bytes rgba = Translucent(w, h);
    auto b = DecodeBytes<CWebpFileDecoder>(EncodeWebpLossless(rgba, w, h, 4), 32);
    EXPECT_TRUE(b->AlphaFlag());
    EXPECT_EQ(VisiblePixels(*b), RgbaToBgra(rgba));
}

TEST(WebpDecoder, AnimationGivesItsFirstFrameComposited)
{
    const int32_t fw = 20, fh = 10;
    const Bytes first = Translucent(fw, fh);
    WebpFrame a;
    a.bitstream = EncodeWebpLossless(first, fw, fh, 4);
    a.x = 6, a.y = 4;
    WebpFrame b;  // covers the canvas; never shown
    b.bitstream = EncodeWebpLossless(Bytes(size_t(40) * 30 * 3, 77), 40, 30, 3);
    const Bytes file = WebpAnimation(40, 30, {a, b});

    CAutoDetectDecoder detect;
    auto bitmap = DecodeBytes(file, 0, detect);
    EXPECT_EQ(detect.LastFormat(), FORMAT_WEBP);
    ASSERT_EQ(bitmap->Width(), 40);
    ASSERT_EQ(bitmap->Height(), 30);
    EXPECT_TRUE(bitmap->AlphaFlag());
    const Bytes bgra = RgbaToBgra(first);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const bool inside = x >= 6 && x < 6 + fw && y >= 4 && y < 4 + fh;
            const uint8_t* p = bitmap->RowTable()[y] + 4 * x;
            // Blended over the transparent canvas, a pixel is the frame's own.
            const Bytes want = inside ? Bytes(&bgra[(size_t(y - 4) * fw + size_t(x - 6)) * 4],
                                              &bgra[(size_t(y - 4) * fw + size_t(x - 6)) * 4] + 4)
                                      : Bytes(4, 0);
            ASSERT_EQ(Bytes(p, p + 4), want) << x << "," << y;
        }

    // Opaque frames, the first covering the canvas: flag clear, 255 in
    // every fourth byte.
    WebpFrame full;
    full.bitstream = EncodeWebpLossless(Bytes(size_t(40) * 30 * 3, 90), 40, 30, 3);
    auto opaque = DecodeBytes<CWebpFileDecoder>(WebpAnimation(40, 30, {full, b}), 32);
    EXPECT_FALSE(opaque->AlphaFlag());
    Bytes grey;
    for (int i = 0; i < 40 * 30; ++i) grey.insert(grey.end(), {90, 90, 90, 255});
    EXPECT_EQ(VisiblePixels(*opaque), grey);

    // An opaque frame that leaves part of the canvas uncovered: the
    // uncovered part is transparent, and the flag says so.
    WebpFrame part;
    part.bitstream = EncodeWebpLossless(Bytes(size_t(10) * 10 * 3, 90), 10, 10, 3);
    part.x = 2;
    auto uncovered = DecodeBytes<CWebpFileDecoder>(WebpAnimation(40, 30, {part, b}), 32);
    EXPECT_TRUE(uncovered->AlphaFlag());
    EXPECT_EQ(uncovered->RowTable()[20][0 + 3], 0);
    EXPECT_EQ(uncovered->RowTable()[5][4 * 5 + 3], 255);
}

TEST(WebpDecoder, IccProfileConvertsLikeThePngOne)
{
    const int32_t w = 24, h = 16;
    const Bytes rgb = RenderPhoto(w, h, 3);
    const Bytes profile = AdobeRgbProfile();
    PngImage png;
    png.width = w, png.height = h, png.colorType = 2;
    png.pixels = rgb;
    const Bytes pngFile = WithPngChunks(EncodePng(png), {IccpChunk(profile)});
    const Bytes webpFile = WebpWithIcc(EncodeWebpLossless(rgb, w, h, 3), profile);

    CAutoDetectDecoder decoder;
    decoder.SetColourManagement(true);
    const Bytes fromPng = VisiblePixels(*DecodeBytes(pngFile, 32, decoder));
    const Bytes fromWebp = VisiblePixels(*DecodeBytes(webpFile, 32, decoder));
    EXPECT_EQ(fromWebp, fromPng);
    decoder.SetColourManagement(false);
    EXPECT_NE(VisiblePixels(*DecodeBytes(webpFile, 32, decoder)), fromWebp);
}

// A lossless header of a w x h picture and a few bytes of data.
Bytes LosslessHeader(uint32_t w, uint32_t h)
{
    const uint32_t bits = (w - 1) | (h - 1) << 14;
    Bytes chunk = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24), 0, 0, 0, 0, 0};
    Bytes file;
    for (int b : std::initializer_list<int>{'R', 'I', 'F', 'F', 12 + int(chunk.size()), 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                  int(chunk.size()), 0, 0, 0})
        file.push_back(uint8_t(b));
    for (uint8_t b : chunk) file.push_back(b);
    return file;
}

TEST(WebpDecoder, SizeLimitsComeBeforeTheLibraryAllocates)
{
    // 16384 x 16384: a gigabyte as 32-bit pixels, and lossless data that
    // libwebp would keep whole even when scaling it down.
    const Bytes huge = LosslessHeader(16384, 16384);
    EXPECT_EQ(FailureOf(huge).code, DERR_TOO_LARGE);
    const Failure boxed = FailureOf(huge, [](CWebpFileDecoder& d) { d.SetMaxSize(64, 64); });
    EXPECT_EQ(boxed.code, DERR_TOO_LARGE);
    EXPECT_EQ(boxed.text, "Decoder error: The WebP image is too large to reduce.\n");

    // An animation's canvas is refused before libwebp allocates it.
    WebpFrame small;
    small.bitstream = EncodeWebpLossless(Bytes(16 * 16 * 3, 5), 16, 16, 3);
    EXPECT_EQ(FailureOf(WebpAnimation(10000, 10000, {small})).code, DERR_TOO_LARGE);
}

TEST(WebpDecoder, DamagedFilesFailCleanly)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    Bytes garbage;
    for (int b : std::initializer_list<int>{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 24, 0, 0, 0})
        garbage.push_back(uint8_t(b));
    for (int i = 0; i < 24; ++i) garbage.push_back(uint8_t(0x55 + i));
    const Case cases[] = {
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "Decoder error: Not a WebP file.\n"},
        {"too short", Bytes{'R', 'I', 'F', 'F'}, "Decoder error: Not a WebP file.\n"},
        {"garbage VP8 data", garbage, "Decoder error: The WebP data is corrupt.\n"},
    };
    for (const Case& c : cases) {
        const Failure f = FailureOf(c.file);
        EXPECT_EQ(f.code, DERR_BAD_FORMAT) << c.name;
        EXPECT_EQ(f.text, c.text) << c.name;
    }
    // Every cut of every sample fails with a code of its own, never reads
    // past the data (DecodeBytes copies it into a buffer of its exact size),
    // and never leaves a bitmap half written behind a success.
    for (const SampleFile& s : WebpSamples()) {
        for (size_t n = 0; n + 1 < s.bytes.size(); n += n < 64 ? 1 : 37) {
            const Failure f = FailureOf(Bytes(s.bytes.begin(), s.bytes.begin() + n));
            EXPECT_EQ(f.code, DERR_BAD_FORMAT) << s.name << " cut at " << n << ": " << f.text;
        }
    }
}

}  // namespace

#endif  // DIBDECODE_WEBP
