// Colour management on request: conversion to sRGB from embedded ICC
// profiles (JPEG, PNG, TIFF) and PNG's colour chunks, against ImageMagick's
// own conversion where it is installed and against the transfer formulas
// elsewhere; what happens to profiles that cannot be used; and that nothing
// changes while it is off.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/ColourManagement.h"
#include "libdecoders/JpegFileDecoder.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/TiffFileDecoder.h"
#include "tools/samples/IccProfiles.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/TiffEncode.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class D>
std::unique_ptr<CTestBitmap> Decode(const Bytes& file, bool colour, int32_t depth = 32)
{
    D decoder;
    decoder.SetColourManagement(colour);
    return DecodeBytes(file, depth, decoder);
}

Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

constexpr int32_t kW = 96, kH = 64;

Bytes ScenePng(int colorType = 2)
{
    PngImage img;
    img.width = kW, img.height = kH, img.colorType = colorType;
    const Bytes rgb = RenderScene(kW, kH);
    if (colorType == 0) {
        for (size_t i = 0; i < rgb.size(); i += 3) img.pixels.push_back(rgb[i + 1]);
    } else if (colorType == 3) {
        // 64 colours: two bits of each component.
        for (int i = 0; i < 64; ++i) img.palette.insert(img.palette.end(), {uint8_t((i >> 4) * 85), uint8_t((i >> 2 & 3) * 85), uint8_t((i & 3) * 85)});
        for (size_t i = 0; i < rgb.size(); i += 3) img.pixels.push_back(uint8_t((rgb[i] >> 6) << 4 | (rgb[i + 1] >> 6) << 2 | rgb[i + 2] >> 6));
    } else {
        img.pixels = rgb;
    }
    return EncodePng(img);
}

Bytes SceneJpeg(JpegStore store = JpegStore::YCbCr)
{
    const Bytes rgb = RenderScene(kW, kH);
    JpegOptions o;
    o.store = store, o.quality = 95, o.hSamp = o.vSamp = 1;
    if (store == JpegStore::Grey) {
        Bytes grey;
        for (size_t i = 0; i < rgb.size(); i += 3) grey.push_back(rgb[i + 1]);
        return EncodeJpeg(kW, kH, grey, o);
    }
    return EncodeJpeg(kW, kH, rgb, o);
}

// Inks for the scene, as the plain arithmetic reads them back, inverted
// when stored behind an Adobe segment.
Bytes SceneInks(bool inverted)
{
    const Bytes rgb = RenderScene(kW, kH);
    Bytes out;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const int m = std::max<int>(rgb[i], std::max(rgb[i + 1], rgb[i + 2]));
        for (int c = 0; c < 3; ++c) out.push_back(uint8_t(255 - (m ? (255 * rgb[i + c] + m / 2) / m : 0)));
        out.push_back(uint8_t(255 - m));
    }
    if (inverted)
        for (auto& b : out) b = uint8_t(255 - b);
    return out;
}

Bytes CmykJpeg(bool adobe)
{
    JpegOptions o;
    o.store = JpegStore::Cmyk, o.quality = 95, o.hSamp = o.vSamp = 1, o.adobeMarker = adobe;
    return EncodeJpeg(kW, kH, SceneInks(adobe), o);
}

// sRGB's encoding of a linear light value.
double SrgbEncode(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// Over blue, green and red.
int MaxDifference(const CBitmapBase& a, const CBitmapBase& b)
{
    int worst = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(a.RowTable()[y][4 * x + c]) - int(b.RowTable()[y][4 * x + c])));
    return worst;
}

// Traces at level 2 into a file of its own for the length of one check.
class ColourTrace : public ::testing::Test {
protected:
    ~ColourTrace() override
    {
        ClearTraceFileName();
        SetTraceLevel(0);
        SetColourMemoryBudget(0);
    }
    std::string Start()
    {
        const std::string log = m_dir.Path() + "/trace.log";
        std::remove(log.c_str());
        SetTraceLevel(2);
        SetTraceFileName(log.c_str());
        return log;
    }
    std::string Stop(const std::string& log)
    {
        ClearTraceFileName();
        SetTraceLevel(0);
        return ReadTraceLog(log);
    }
    CTempDir m_dir;
};

// ---- Conversions

TEST(ColourManagement, IsOffByDefaultAndForwardedByAutoDetection)
{
    const Bytes png = WithPngChunks(ScenePng(), {IccpChunk(AdobeRgbProfile())});
    CPngFileDecoder fresh;
    EXPECT_FALSE(fresh.ColourManagement());
    const auto plain = DecodeBytes<CPngFileDecoder>(png, 32);
    EXPECT_EQ(VisiblePixels(*plain), VisiblePixels(*DecodeBytes<CPngFileDecoder>(ScenePng(), 32)));

    const auto managed = Decode<CPngFileDecoder>(png, true);
    EXPECT_NE(VisiblePixels(*managed), VisiblePixels(*plain));
    CAutoDetectDecoder detect;
    detect.SetColourManagement(true);
    EXPECT_EQ(VisiblePixels(*DecodeBytes(png, 32, detect)), VisiblePixels(*managed));
    // One decoder object, switched off again: the plain pixels.
    detect.SetColourManagement(false);
    EXPECT_EQ(VisiblePixels(*DecodeBytes(png, 32, detect)), VisiblePixels(*plain));
}

// Adobe RGB's red primary is sRGB's: pure red stays; its green is wider,
// and a mid grey keeps its level within the curves' difference.
TEST(ColourManagement, AdobeRgbProfileIsConvertedInEveryFormat)
{
    const Bytes profile = AdobeRgbProfile();
    PngImage img;
    img.width = 3, img.height = 1, img.pixels = {255, 0, 0, 0, 200, 0, 128, 128, 128};
    TiffImage tif;
    tif.width = 3, tif.height = 1, tif.rows = img.pixels, tif.iccProfile = profile;
    JpegOptions o;
    o.quality = 100, o.hSamp = o.vSamp = 1;
    struct Case {
        const char* name;
        std::unique_ptr<CTestBitmap> bmp;
    } cases[] = {
        {"PNG", Decode<CPngFileDecoder>(WithPngChunks(EncodePng(img), {IccpChunk(profile)}), true)},
        {"TIFF", Decode<CTiffFileDecoder>(EncodeTiff(tif), true)},
        {"JPEG", Decode<CJpegFileDecoder>(WithAppSegments(EncodeJpeg(3, 1, img.pixels, o), IccSegments(profile, 1)), true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* p = c.bmp->RowTable()[0];
        EXPECT_LE(std::abs(p[2] - 255) + p[1] + p[0], 6) << "red";
        // Adobe RGB's green lies outside sRGB: red and blue clip to 0.
        EXPECT_LE(p[4 + 2] + p[4 + 0], 6) << "green";
        EXPECT_GT(p[4 + 1], 190) << "green";
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[8 + k], 128, 3) << "grey";
        EXPECT_EQ(p[3], 255);
    }
}

// The fourth byte (alpha) goes through; an 8-bit palette is converted
// like the pixels it gives at 32 bits.
TEST(ColourManagement, PaletteAndAlphaFollowTheirPixels)
{
    const Bytes profile = AdobeRgbProfile();
    const Bytes paletted = WithPngChunks(ScenePng(3), {IccpChunk(profile)});
    const auto at8 = Decode<CPngFileDecoder>(paletted, true, 0);
    const auto at32 = Decode<CPngFileDecoder>(paletted, true, 32);
    ASSERT_EQ(at8->Depth(), 8);
    ASSERT_EQ(at32->Depth(), 32);
    EXPECT_EQ(VisiblePixels(*at8), VisiblePixels(*DecodeBytes<CPngFileDecoder>(paletted, 0)));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const uint8_t* e = at8->Palette() + 4 * at8->RowTable()[y][x];
            ASSERT_EQ(Bytes(e, e + 4), Bytes(at32->RowTable()[y] + 4 * x, at32->RowTable()[y] + 4 * x + 4)) << x << "," << y;
        }

    PngImage rgba;
    rgba.width = kW, rgba.height = kH, rgba.colorType = 6, rgba.pixels = RenderScene(kW, kH, true);
    const Bytes png = WithPngChunks(EncodePng(rgba), {IccpChunk(profile)});
    const auto plain = DecodeBytes<CPngFileDecoder>(png, 32), managed = Decode<CPngFileDecoder>(png, true);
    ASSERT_TRUE(managed->AlphaFlag());
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(managed->RowTable()[y][4 * x + 3], plain->RowTable()[y][4 * x + 3]);
    EXPECT_NE(VisiblePixels(*managed), VisiblePixels(*plain));
}

// A grey profile maps each level through its curve: a linear one puts
// level v at sRGB's encoding of v / 255, in the palette at 8 bits and in
// the pixels at 32.
TEST(ColourManagement, GreyProfileGivesSrgbGreys)
{
    const Bytes jpeg = WithAppSegments(SceneJpeg(JpegStore::Grey), IccSegments(LinearGreyProfile(), 1));
    const auto at8 = Decode<CJpegFileDecoder>(jpeg, true, 0);
    ASSERT_EQ(at8->Depth(), 8);
    for (int v = 0; v < 256; v += 5) {
        const uint8_t* e = at8->Palette() + 4 * v;
        const double want = 255 * SrgbEncode(v / 255.0);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], want, 1.5) << "level " << v;
        EXPECT_EQ(e[3], 255);
    }
    const auto at32 = Decode<CJpegFileDecoder>(jpeg, true, 32);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const uint8_t* e = at8->Palette() + 4 * at8->RowTable()[y][x];
            ASSERT_EQ(PixelAt(*at32, x, y), uint32_t(e[0] | e[1] << 8 | e[2] << 16 | 0xFF000000u)) << x << "," << y;
        }
}

// Without a profile, gAMA and cHRM say what the samples are; an sRGB
// chunk says they are sRGB already, whatever else is there.
TEST(ColourManagement, PngColourChunksWithoutProfile)
{
    const Bytes linear = Be32(100000);
    // sRGB's own white point and primaries, x 100000.
    Bytes srgbPrimaries;
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
        const Bytes b = Be32(v);
        srgbPrimaries.insert(srgbPrimaries.end(), b.begin(), b.end());
    }
    struct Case {
        const char* name;
        int colorType;
        std::vector<Bytes> chunks;
        bool linearLight;  // else: the samples stay (within a level or two)
    };
    const Case kCases[] = {
        {"gAMA 1.0", 2, {PngChunk("gAMA", linear)}, true},
        {"gAMA 1.0 with sRGB's cHRM", 2, {PngChunk("gAMA", linear), PngChunk("cHRM", srgbPrimaries)}, true},
        {"grey, gAMA 1.0", 0, {PngChunk("gAMA", linear)}, true},
        {"sRGB chunk beside gAMA 1.0", 2, {PngChunk("sRGB", {0}), PngChunk("gAMA", linear)}, false},
        {"cHRM alone: sRGB's primaries and curve", 2, {PngChunk("cHRM", srgbPrimaries)}, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes png = WithPngChunks(ScenePng(c.colorType), c.chunks);
        const auto plain = DecodeBytes<CPngFileDecoder>(png, 32), managed = Decode<CPngFileDecoder>(png, true);
        int worst = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int v = plain->RowTable()[y][4 * x + k];
                    const double want = c.linearLight ? 255 * SrgbEncode(v / 255.0) : v;
                    worst = std::max(worst, int(std::lround(std::abs(managed->RowTable()[y][4 * x + k] - want) * 2)));
                }
        EXPECT_LE(worst, c.linearLight ? 3 : 2) << "in half levels";
        if (c.colorType == 0) {
            const auto at8 = Decode<CPngFileDecoder>(png, true, 0);
            ASSERT_EQ(at8->Depth(), 8);
            EXPECT_NEAR(at8->Palette()[4 * 128], 255 * SrgbEncode(128 / 255.0), 1.5);
        }
    }
}

// A profile split over several segments is put together by their numbers,
// in whatever order the segments come.
TEST(ColourManagement, JpegProfileInSeveralSegments)
{
    const Bytes profile = AdobeRgbProfile(), jpeg = SceneJpeg();
    const auto whole = Decode<CJpegFileDecoder>(WithAppSegments(jpeg, IccSegments(profile, 1)), true);
    EXPECT_NE(VisiblePixels(*whole), VisiblePixels(*DecodeBytes<CJpegFileDecoder>(jpeg, 32)));
    std::vector<Bytes> parts = IccSegments(profile, 3);
    EXPECT_EQ(VisiblePixels(*Decode<CJpegFileDecoder>(WithAppSegments(jpeg, parts), true)), VisiblePixels(*whole));
    std::swap(parts[0], parts[2]);
    EXPECT_EQ(VisiblePixels(*Decode<CJpegFileDecoder>(WithAppSegments(jpeg, parts), true)), VisiblePixels(*whole));
}

// CMYK through a profile that says what the plain arithmetic says comes out
// near that arithmetic (its table and the Lab round trip cost a few levels), for inverted (Adobe) and plain JPEG inks and for
// TIFF; through a profile of the wrong kind it is the arithmetic exactly.
TEST_F(ColourTrace, CmykThroughItsProfile)
{
    const Bytes cmyk = PlainCmykProfile(), rgb = AdobeRgbProfile();
    TiffImage tif;
    tif.width = kW, tif.height = kH, tif.samplesPerPixel = 4, tif.photometric = 5, tif.rows = SceneInks(false);
    const Bytes plainTiff = EncodeTiff(tif);
    tif.iccProfile = cmyk;
    for (bool adobe : {false, true}) {
        SCOPED_TRACE(adobe ? "Adobe" : "plain inks");
        const Bytes jpeg = CmykJpeg(adobe);
        const auto arithmetic = DecodeBytes<CJpegFileDecoder>(jpeg, 32);
        const auto managed = Decode<CJpegFileDecoder>(WithAppSegments(jpeg, IccSegments(cmyk)), true);
        EXPECT_LE(MaxDifference(*managed, *arithmetic), 8);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) ASSERT_EQ(managed->RowTable()[y][4 * x + 3], 255);

        const std::string log = Start();
        const auto unfit = Decode<CJpegFileDecoder>(WithAppSegments(jpeg, IccSegments(rgb, 1)), true);
        EXPECT_EQ(VisiblePixels(*unfit), VisiblePixels(*arithmetic));
        EXPECT_NE(Stop(log).find("Colour profile not used (its colour space does not fit the image): CMYK converted without it.\n"),
                  std::string::npos);
    }
    const auto arithmetic = DecodeBytes<CTiffFileDecoder>(plainTiff, 32);
    const auto managedTiff = Decode<CTiffFileDecoder>(EncodeTiff(tif), true);
    EXPECT_LE(MaxDifference(*managedTiff, *arithmetic), 8);
    // The same inks in separate planes, and tiled, go through the profile
    // alike: the same pixels, no alpha flag.
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled planes" : "planes");
        TiffImage planes = tif;
        planes.planar = 2;
        if (tiled) planes.tileWidth = planes.tileHeight = 16;
        const auto managedPlanes = Decode<CTiffFileDecoder>(EncodeTiff(planes), true);
        EXPECT_FALSE(managedPlanes->AlphaFlag());
        EXPECT_EQ(VisiblePixels(*managedPlanes), VisiblePixels(*managedTiff));
    }

    // A size-bounded decode reads the TIFF in bands of strips: the inks must
    // come through those as they do through the whole raster. The thumbnail
    // averages inks before converting them (the arithmetic multiplies two
    // of them), which costs a few more levels than the whole picture;
    // inks read as colours would be off by over a hundred.
    tif.rowsPerStrip = 8;
    CTiffFileDecoder managed, plain;
    managed.SetColourManagement(true);
    managed.SetMaxSize(kW / 2, kH / 2);
    plain.SetMaxSize(kW / 2, kH / 2);
    const auto managedThumb = DecodeBytes(EncodeTiff(tif), 32, managed);
    tif.iccProfile.clear();
    const auto plainThumb = DecodeBytes(EncodeTiff(tif), 32, plain);
    ASSERT_EQ(managedThumb->Width(), kW / 2);
    EXPECT_LE(MaxDifference(*managedThumb, *plainThumb), 16);
}

// ---- Profiles that cannot be used: the pixels as stored, one trace line.

TEST_F(ColourTrace, UnusableProfilesLeaveThePixels)
{
    Bytes garbage(400);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
    const Bytes jpeg = SceneJpeg(), adobe = AdobeRgbProfile();
    TiffImage tif;
    tif.width = kW, tif.height = kH, tif.rows = RenderScene(kW, kH), tif.iccProfile = garbage;
    struct Case {
        const char* name;
        int kind;  // 0 JPEG, 1 TIFF
        Bytes file;
        const char* line;
    };
    const Case kCases[] = {
        {"JPEG, garbage profile", 0, WithAppSegments(jpeg, IccSegments(garbage, 1)),
         "Colour profile not used (malformed profile"},
        {"JPEG, two of three segments", 0, WithAppSegments(jpeg, {IccSegments(adobe, 3)[0], IccSegments(adobe, 3)[1]}),
         "Colour profile not used (incomplete or inconsistent ICC_PROFILE segments): pixels left as stored.\n"},
        {"JPEG, segments that disagree on their count", 0, WithAppSegments(jpeg, {IccSegments(adobe, 2)[0], IccSegments(adobe, 2, 3)[1]}),
         "Colour profile not used (incomplete or inconsistent ICC_PROFILE segments): pixels left as stored.\n"},
        {"colour JPEG, grey profile", 0, WithAppSegments(jpeg, IccSegments(LinearGreyProfile(), 1)),
         "Colour profile not used (its colour space does not fit the image): pixels left as stored.\n"},
        {"TIFF, garbage profile", 1, EncodeTiff(tif), "Colour profile not used (malformed profile"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string log = Start();
        const auto managed = c.kind == 0 ? Decode<CJpegFileDecoder>(c.file, true) : Decode<CTiffFileDecoder>(c.file, true);
        const std::string text = Stop(log);
        const auto plain = c.kind == 0 ? DecodeBytes<CJpegFileDecoder>(c.file, 32) : DecodeBytes<CTiffFileDecoder>(c.file, 32);
        EXPECT_EQ(VisiblePixels(*managed), VisiblePixels(*plain));
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

// lcms2's allocations fail cleanly: the pixels as stored (CMYK by the plain
// arithmetic), a trace line, no error.
TEST_F(ColourTrace, OutOfMemoryLeavesThePixels)
{
    SetColourMemoryBudget(2048);
    const Bytes rgbJpeg = WithAppSegments(SceneJpeg(), IccSegments(AdobeRgbProfile(), 1));
    const Bytes cmykJpeg = WithAppSegments(CmykJpeg(true), IccSegments(PlainCmykProfile()));
    for (const Bytes* file : {&rgbJpeg, &cmykJpeg}) {
        const std::string log = Start();
        const auto managed = Decode<CJpegFileDecoder>(*file, true);
        const std::string text = Stop(log);
        EXPECT_EQ(VisiblePixels(*managed), VisiblePixels(*DecodeBytes<CJpegFileDecoder>(*file, 32)));
        EXPECT_NE(text.find("Colour profile not used (out of memory)"), std::string::npos) << text;
    }
    SetColourMemoryBudget(0);
    EXPECT_NE(VisiblePixels(*Decode<CJpegFileDecoder>(rgbJpeg, true)), VisiblePixels(*DecodeBytes<CJpegFileDecoder>(rgbJpeg, 32)));
}

// ---- Against ImageMagick: a photo in Adobe RGB (1998) with the profile
// embedded, as JPEG, PNG and TIFF, made by ImageMagick with the profiles of
// icc-profiles-free at test time; the decode with colour management is
// within 1 % RMSE of ImageMagick's own conversion to sRGB.

#if !defined(_WIN32)
constexpr const char* kIccDir = "/usr/share/color/icc";

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// RMSE over red, green and blue, as a fraction of 255.
double Rmse(const CBitmapBase& bmp, const Bytes& rgb)
{
    double sum = 0;
    for (int32_t y = 0; y < bmp.Height(); ++y)
        for (int32_t x = 0; x < bmp.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(bmp.RowTable()[y][4 * x + 2 - c]) - rgb[(size_t(y) * size_t(bmp.Width()) + size_t(x)) * 3 + size_t(c)];
                sum += d * d;
            }
    return std::sqrt(sum / (double(bmp.Width()) * bmp.Height() * 3)) / 255;
}

TEST(ColourManagement, AdobeRgbPhotoMatchesImageMagick)
{
    const std::string srgb = std::string(kIccDir) + "/sRGB.icc", adobe = std::string(kIccDir) + "/compatibleWithAdobeRGB1998.icc";
    if (!std::filesystem::exists(srgb) || !std::filesystem::exists(adobe) || !RunQuietly("convert -version"))
        GTEST_SKIP() << "ImageMagick or icc-profiles-free is not installed";
    CTempDir dir;
    const int32_t w = 320, h = 200;
    PngImage img;
    img.width = w, img.height = h, img.pixels = RenderScene(w, h);
    const std::string source = dir.Write("source.png", EncodePng(img));
    struct Case {
        const char* ext;
        const char* options;
    };
    // JPEG at 4:4:4 and quality 100, so that the two decoders' own
    // differences (ImageMagick upsamples and transforms otherwise) stay small.
    const Case kCases[] = {{"png", ""}, {"tif", "-compress none"}, {"jpg", "-quality 100 -sampling-factor 1x1"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ext);
        const std::string file = dir.Path() + "/adobe." + c.ext, ref = dir.Path() + "/ref.rgb";
        ASSERT_TRUE(RunQuietly("convert '" + source + "' -profile '" + srgb + "' -profile '" + adobe + "' " + c.options + " '" + file + "'"));
        ASSERT_TRUE(RunQuietly("convert '" + file + "' -profile '" + srgb + "' -depth 8 'rgb:" + ref + "'"));
        const Bytes want = ReadFileBytes(ref);
        ASSERT_EQ(want.size(), size_t(w) * h * 3);
        CAutoDetectDecoder decoder;
        const Bytes data = ReadFileBytes(file);
        const auto plain = DecodeBytes(data, 32, decoder);
        decoder.SetColourManagement(true);
        const auto managed = DecodeBytes(data, 32, decoder);
        EXPECT_LT(Rmse(*managed, want), 0.01);
        // The check has teeth: the stored pixels are far off.
        EXPECT_GT(Rmse(*plain, want), 0.03);
    }
}
#endif

}  // namespace
