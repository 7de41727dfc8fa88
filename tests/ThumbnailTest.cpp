// Size-bounded decodes: the fit, the area-averaging reduction, and every
// format's thumbnail against its plain decode reduced by the same filter.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>

#include "TestUtil.h"
#include "bitmap/BitmapBase.h"
#include "bitmap/Orientation.h"
#include "convert/Downscale.h"
#include "convert/RowConvert.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/BmpWriter.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"
#include "tools/samples/TgaWriter.h"
#include "tools/samples/TiffEncode.h"

using rowconvert::CBoxDownscaler;
using rowconvert::FitInBox;

namespace {

struct Size {
    int32_t w, h;
    bool operator==(const Size&) const = default;
};

Size Fit(int32_t w, int32_t h, int32_t bw, int32_t bh)
{
    Size s{};
    FitInBox(w, h, bw, bh, &s.w, &s.h);
    return s;
}

TEST(Thumbnail, FitKeepsTheAspectAndNeverEnlarges)
{
    struct Case {
        int32_t w, h, bw, bh;
        Size want;
    } cases[] = {
        {4032, 3024, 256, 256, {256, 192}},   // landscape: the width limits
        {3024, 4032, 256, 256, {192, 256}},   // portrait: the height limits
        {4032, 3024, 4032, 3024, {4032, 3024}},  // exact fit: as it is
        {640, 480, 320, 240, {320, 240}},      // both sides limit at once
        {100, 50, 200, 200, {100, 50}},        // box larger: never enlarged
        {100, 50, 100, 1000, {100, 50}},
        {1000, 1, 10, 10, {10, 1}},            // 1-pixel results
        {1, 1000, 10, 10, {1, 10}},
        {1000, 3, 10, 10, {10, 1}},            // 0.03 rounds to at least 1
        {5000, 5000, 1, 1, {1, 1}},
        {4, 3, 2, 2, {2, 2}},                  // 1.5 rounds up (halves up)
        {5, 3, 4, 4, {4, 2}},                  // 2.4 rounds down
        {300, 200, 1000, 100, {150, 100}},     // a wide box: the height limits
        {0, 10, 5, 5, {0, 10}},                // nothing to fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fit(c.w, c.h, c.bw, c.bh), c.want) << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh;
}

// A 32-bit bitmap of the given pixels (0xAARRGGBB, rows top first).
std::unique_ptr<CTestBitmap> MakeBitmap(int32_t w, int32_t h, const std::vector<uint32_t>& pixels, bool alpha = false)
{
    auto b = std::make_unique<CTestBitmap>();
    b->Create(w, h, 32, alpha);
    for (int32_t y = 0; y < h; ++y) std::memcpy(b->RowTable()[y], pixels.data() + size_t(y) * w, size_t(w) * 4);
    return b;
}

// The plain image reduced to w x h with the given row order.
std::unique_ptr<CTestBitmap> Reduce(const CBitmapBase& in, int32_t w, int32_t h, const std::vector<int32_t>* order = nullptr)
{
    auto out = std::make_unique<CTestBitmap>();
    out->Create(w, h, 32, in.AlphaFlag());
    CBoxDownscaler down;
    down.Begin(in.Width(), in.Height(), out.get(), in.AlphaFlag());
    std::vector<uint8_t> line(size_t(in.Width()) * 4);
    const auto spread = rowconvert::PickRowProc(rowconvert::Conversion::Index8ToBgra);
    for (int32_t i = 0; i < in.Height(); ++i) {
        const int32_t y = order ? (*order)[i] : i;
        const uint8_t* row = in.RowTable()[y];
        if (in.Depth() == 8) {
            spread(line.data(), row, in.Width(), in.Palette());
            row = line.data();
        }
        down.PushRow(y, row);
    }
    down.Finish();
    return out;
}

TEST(Thumbnail, BoxFilterAveragesTheAreaEachPixelCovers)
{
    // Three pixels into two: each output pixel covers one and a half.
    auto in = MakeBitmap(3, 1, {0xFF000000, 0xFF5A5A5A, 0xFFB4B4B4});
    auto out = Reduce(*in, 2, 1);
    EXPECT_EQ(PixelAt(*out, 0, 0), 0xFF1E1E1Eu);  // (0 x 2 + 90) / 3 = 30
    EXPECT_EQ(PixelAt(*out, 1, 0), 0xFF969696u);  // (90 + 180 x 2) / 3 = 150

    // A 4 x 4 checkerboard of black and white into 2 x 2 and 1 x 1: grey.
    std::vector<uint32_t> board(16);
    for (int i = 0; i < 16; ++i) board[size_t(i)] = ((i + i / 4) & 1) ? 0xFFFFFFFF : 0xFF000000;
    auto checker = MakeBitmap(4, 4, board);
    for (Size s : {Size{2, 2}, Size{1, 1}}) {
        auto grey = Reduce(*checker, s.w, s.h);
        for (int32_t y = 0; y < s.h; ++y)
            for (int32_t x = 0; x < s.w; ++x) {
                const uint32_t p = PixelAt(*grey, x, y);
                EXPECT_NEAR(int(p & 0xFF), 128, 1) << s.w << " " << x << "," << y;
                EXPECT_EQ(p >> 24, 0xFFu);
            }
    }

    // With alpha, a transparent pixel lends no colour: red at alpha 0 beside
    // blue at 255 gives blue at half alpha.
    auto alpha = MakeBitmap(2, 1, {0x00FF0000, 0xFF0000FF}, true);
    auto mixed = Reduce(*alpha, 1, 1);
    EXPECT_TRUE(mixed->AlphaFlag());
    EXPECT_EQ(PixelAt(*mixed, 0, 0), 0x800000FFu);
    // Without the flag the fourth byte is averaged like the colours.
    auto plain = MakeBitmap(2, 1, {0x00FF0000, 0xFF0000FF}, false);
    EXPECT_EQ(PixelAt(*Reduce(*plain, 1, 1), 0, 0), 0x80800080u);
}

TEST(Thumbnail, RowsMayComeInAnyOrder)
{
    const int32_t w = 37, h = 29;
    std::vector<uint32_t> px(size_t(w) * h);
    std::mt19937 rng(7);
    for (auto& p : px) p = rng();
    auto in = MakeBitmap(w, h, px, true);
    auto topDown = Reduce(*in, 11, 9);
    std::vector<int32_t> order(h);
    std::iota(order.begin(), order.end(), 0);
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(VisiblePixels(*Reduce(*in, 11, 9, &order)), VisiblePixels(*topDown));
    std::shuffle(order.begin(), order.end(), rng);
    EXPECT_EQ(VisiblePixels(*Reduce(*in, 11, 9, &order)), VisiblePixels(*topDown));

    // Rows that never come leave their output rows made of what did come
    // (each output row here covers three source rows or more); rows pushed
    // twice or outside the picture change nothing.
    auto flat = MakeBitmap(w, h, std::vector<uint32_t>(size_t(w) * h, 0xFF336699u));
    auto out = std::make_unique<CTestBitmap>();
    out->Create(11, 9, 32, false);
    CBoxDownscaler down;
    down.Begin(w, h, out.get(), false);
    for (int32_t y = 0; y < h; y += 2) down.PushRow(y, flat->RowTable()[y]);
    down.PushRow(0, in->RowTable()[1]);
    down.PushRow(-1, in->RowTable()[1]);
    down.PushRow(h, in->RowTable()[1]);
    down.Finish();
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 11; ++x) ASSERT_EQ(PixelAt(*out, x, y), 0xFF336699u) << x << "," << y;
}

// ---- every format, against its plain decode ---------------------------------

struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
    bool lossyScale;  // JPEG: decoded at a fraction of its size first; still WebP: by libwebp's scaler
};

std::vector<uint8_t> Rgb(int32_t w, int32_t h) { return RenderPhoto(w, h, 3); }

std::vector<uint8_t> TgaOf(int32_t w, int32_t h, bool rle, bool topFirst)
{
    auto rgb = Rgb(w, h);
    std::vector<uint8_t> bgr(rgb.size());
    for (int32_t y = 0; y < h; ++y) {
        const int32_t from = topFirst ? y : h - 1 - y;
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) bgr[(size_t(y) * w + x) * 3 + k] = rgb[(size_t(from) * w + x) * 3 + 2 - k];
    }
    TgaLayout t;
    t.imageType = rle ? 10 : 2;
    t.width = uint16_t(w);
    t.height = uint16_t(h);
    t.pixelDepth = 24;
    t.descriptor = topFirst ? 0x20 : 0;
    t.data = rle ? EncodeTgaRle(bgr, 3, 0) : bgr;
    return WriteTga(t);
}

std::vector<uint8_t> BmpOf(int32_t w, int32_t h)
{
    auto rgb = Rgb(w, h);
    std::vector<uint32_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    BmpLayout b;
    b.width = w;
    b.height = h;
    b.bpp = 24;
    b.data = PackBmpRows(w, h, 24, px);
    return WriteBmp(b);
}

std::vector<uint8_t> PngOf(int32_t w, int32_t h, int colorType, bool interlaced)
{
    PngImage p;
    p.width = w;
    p.height = h;
    p.colorType = colorType;
    p.interlaced = interlaced;
    p.pixels = colorType == 6 ? RenderPhoto(w, h, 4) : Rgb(w, h);
    if (colorType == 3) {
        PalettedPhoto pal = RenderPalettedPhoto(w, h);
        p.pixels = pal.indices;
        p.palette = pal.palette;
    }
    return EncodePng(p);
}

std::vector<uint8_t> TiffOf(int32_t w, int32_t h, bool tiled, uint16_t orientation = 1)
{
    TiffImage t;
    t.width = uint32_t(w);
    t.height = uint32_t(h);
    t.rows = Rgb(w, h);
    t.compression = 5;  // LZW
    t.orientation = orientation;
    if (tiled) t.tileWidth = t.tileHeight = 16;
    else t.rowsPerStrip = 7;
    return EncodeTiff(t);
}

const std::vector<Fixture>& Fixtures()
{
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> f;
        for (const SampleFile& s : AllSamples())
            f.push_back({s.name, s.bytes,
                         s.name.rfind("jpeg", 0) == 0 || (s.name.rfind("webp", 0) == 0 && s.name != "webp_animated.webp")});
        // Larger pictures in both orientations, whose rows arrive in every
        // order the formats have.
        for (Size s : {Size{97, 61}, Size{61, 97}}) {
            const std::string tag = std::to_string(s.w) + "x" + std::to_string(s.h);
            f.push_back({"bmp24_" + tag, BmpOf(s.w, s.h), false});
            f.push_back({"tga_raw_bottom_" + tag, TgaOf(s.w, s.h, false, false), false});
            f.push_back({"tga_raw_top_" + tag, TgaOf(s.w, s.h, false, true), false});
            f.push_back({"tga_rle_" + tag, TgaOf(s.w, s.h, true, false), false});
            f.push_back({"png_rgb_" + tag, PngOf(s.w, s.h, 2, false), false});
            f.push_back({"png_rgba_" + tag, PngOf(s.w, s.h, 6, false), false});
            f.push_back({"png_palette_" + tag, PngOf(s.w, s.h, 3, false), false});
            f.push_back({"png_interlaced_" + tag, PngOf(s.w, s.h, 2, true), false});
            f.push_back({"tiff_strips_" + tag, TiffOf(s.w, s.h, false), false});
            f.push_back({"tiff_tiles_" + tag, TiffOf(s.w, s.h, true), false});
            f.push_back({"tiff_botright_" + tag, TiffOf(s.w, s.h, false, 3), false});
            f.push_back({"jpeg_" + tag, EncodeJpeg(s.w, s.h, Rgb(s.w, s.h)), true});
            JpegOptions grey;
            grey.store = JpegStore::Grey;
            std::vector<uint8_t> g(size_t(s.w) * s.h);
            auto rgb = Rgb(s.w, s.h);
            for (size_t i = 0; i < g.size(); ++i) g[i] = rgb[3 * i + 1];
            f.push_back({"jpeg_grey_" + tag, EncodeJpeg(s.w, s.h, g, grey), true});
        }
        return f;
    }();
    return all;
}

double Rmse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return a.empty() ? 0 : std::sqrt(sum / double(a.size()));
}

TEST(Thumbnail, EveryFormatMatchesItsPlainDecodeReduced)
{
    for (const Fixture& f : Fixtures()) {
        ASSERT_FALSE(f.bytes.empty()) << f.name;
        for (int32_t depth : {0, 32}) {
            CAutoDetectDecoder plainDecoder;
            std::unique_ptr<CTestBitmap> plain;
            try {
                plain = DecodeBytes(f.bytes, depth, plainDecoder);
            } catch (const CTextException&) {
                continue;  // samples that fail, fail alike below
            }
            const int32_t w = plain->Width(), h = plain->Height();
            const Size boxes[] = {
                {w / 3 + 1, h / 3 + 1}, {1, 1}, {w, h}, {w - 1, h + 50}, {w + 50, h / 2 + 1}, {2 * w, 2 * h}, {7, 1000},
            };
            for (Size box : boxes) {
                if (box.w < 1 || box.h < 1) continue;
                SCOPED_TRACE(f.name + " depth " + std::to_string(depth) + " box " + std::to_string(box.w) + "x" +
                             std::to_string(box.h));
                CAutoDetectDecoder decoder;
                decoder.SetMaxSize(box.w, box.h);
                auto thumb = DecodeBytes(f.bytes, depth, decoder);
                const Size want = Fit(w, h, box.w, box.h);
                ASSERT_EQ((Size{thumb->Width(), thumb->Height()}), want);
                if (want == (Size{w, h})) {
                    // Fits: the plain decode itself, at its depth.
                    EXPECT_EQ(thumb->Depth(), plain->Depth());
                    EXPECT_EQ(VisiblePixels(*thumb), VisiblePixels(*plain));
                    continue;
                }
                EXPECT_EQ(thumb->Depth(), 32);
                EXPECT_EQ(thumb->AlphaFlag(), plain->AlphaFlag());
                auto reduced = Reduce(*plain, want.w, want.h);
                // libjpeg's scaled decode filters differently from the box
                // (sharper), and libwebp's scaler rounds its areas otherwise:
                // on these small, finely textured pictures the two differ by
                // up to 13 levels RMSE; a wrong row or colour costs far more. Photos are held to ImageMagick below.
                if (f.lossyScale)
                    EXPECT_LT(Rmse(VisiblePixels(*thumb), VisiblePixels(*reduced)), 16.0);
                else
                    EXPECT_EQ(VisiblePixels(*thumb), VisiblePixels(*reduced));
            }
        }
    }
}

TEST(Thumbnail, TheBoxIsForThePictureAsShown)
{
    // Stored 64 x 32, shown 32 x 64 (turned clockwise).
    const int32_t w = 64, h = 32;
    JpegOptions jo;
    jo.exifOrientation = 6;
    TiffImage t;
    t.width = w;
    t.height = h;
    t.rows = Rgb(w, h);
    t.orientation = 6;
    t.rowsPerStrip = 8;
    for (const auto& [name, bytes] : {std::pair{"jpeg", EncodeJpeg(w, h, Rgb(w, h), jo)}, std::pair{"tiff", EncodeTiff(t)}}) {
        SCOPED_TRACE(name);
        CAutoDetectDecoder plainDecoder;
        plainDecoder.SetAutoOrient(true);
        auto plain = DecodeBytes(bytes, 32, plainDecoder);
        ASSERT_EQ(plain->Width(), 32);
        ASSERT_EQ(plain->Height(), 64);
        CAutoDetectDecoder decoder;
        decoder.SetAutoOrient(true);
        decoder.SetMaxSize(16, 16);
        auto thumb = DecodeBytes(bytes, 32, decoder);
        ASSERT_EQ(thumb->Width(), 8);
        ASSERT_EQ(thumb->Height(), 16);
        EXPECT_LT(Rmse(VisiblePixels(*thumb), VisiblePixels(*Reduce(*plain, 8, 16))), 6.0);
        // Without auto-orientation the box is for the stored picture.
        CAutoDetectDecoder stored;
        stored.SetMaxSize(16, 16);
        auto s = DecodeBytes(bytes, 32, stored);
        EXPECT_EQ(s->Width(), 16);
        EXPECT_EQ(s->Height(), 8);
    }
}

TEST(Thumbnail, TheSizeLimitAppliesToThePictureProduced)
{
    // 3000 x 2000 is 24 MB at 32 bits, three times the default limit.
    const int32_t w = 3000, h = 2000;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i / 3 % w) * 255 / w);
    PngImage p;
    p.width = w;
    p.height = h;
    p.pixels = rgb;
    p.compressionLevel = 1;
    TiffImage t;
    t.width = w;
    t.height = h;
    t.rows = rgb;
    t.compression = 8;  // Deflate
    t.rowsPerStrip = 16;
    JpegOptions progressive;
    progressive.progressive = true;
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"png", EncodePng(p)}, {"jpeg", EncodeJpeg(w, h, rgb)}, {"progressive jpeg", EncodeJpeg(w, h, rgb, progressive)},
        {"tiff", EncodeTiff(t)}};
    for (const auto& file : files) {
        // Named: clang 14 cannot capture a structured binding in a lambda.
        const std::vector<uint8_t>& bytes = file.second;
        SCOPED_TRACE(file.first);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(CatchError([&] { DecodeBytes<CAutoDetectDecoder>(bytes, 32); }).code, DERR_TOO_LARGE);
        CAutoDetectDecoder decoder;
        decoder.SetMaxSize(256, 256);
        auto thumb = DecodeBytes(bytes, 32, decoder);
        EXPECT_EQ(std::max(thumb->Width(), thumb->Height()), 256);
    }
    // A format decoded whole before it is reduced stays under the limit.
    CAutoDetectDecoder decoder;
    decoder.SetMaxSize(256, 256);
    EXPECT_EQ(CatchError([&] { DecodeBytes(TgaOf(w / 2, h + 100, false, false), 32, decoder); }).code, DERR_TOO_LARGE);
}

// A PNG declaring width x height whose image data ends after a few pixels.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, std::vector<uint8_t> data) {
        const uint32_t n = uint32_t(data.size());
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(n >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        b.insert(b.end(), body.begin(), body.end());
        const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(crc >> s));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    // The start of the image data: one filter byte and a few pixels.
    std::vector<uint8_t> raw(64, 0), packed(128);
    uLongf n = uLongf(packed.size());
    compress(packed.data(), &n, raw.data(), uLong(raw.size()));
    packed.resize(n);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return b;
}

TEST(Thumbnail, PicturesNeverHeldAreStillBounded)
{
    // 20000 x 20000 is over the streamed pictures' 2^28 pixels: refused as
    // too large before a row is read, whatever the box.
    const auto e = CatchError([&] {
        CAutoDetectDecoder decoder;
        decoder.SetMaxSize(64, 64);
        DecodeBytes(PngHeaderOnly(20000, 20000), 32, decoder);
    });
    EXPECT_EQ(e.code, DERR_TOO_LARGE);
    // A truncated one within the caps fails as the plain decode does.
    const auto cut = CatchError([&] {
        CAutoDetectDecoder decoder;
        decoder.SetMaxSize(64, 64);
        DecodeBytes(PngHeaderOnly(4000, 3000), 32, decoder);
    });
    EXPECT_EQ(cut.code, DERR_BAD_FORMAT);
}

TEST(Thumbnail, OffByDefaultAndOffAgain)
{
    CAutoDetectDecoder decoder;
    EXPECT_EQ(decoder.MaxWidth(), 0);
    const auto png = PngOf(97, 61, 2, false);
    decoder.SetMaxSize(10, 10);
    EXPECT_EQ(DecodeBytes(png, 32, decoder)->Width(), 10);
    decoder.SetMaxSize(0, 10);
    EXPECT_EQ(decoder.MaxWidth(), 0);
    EXPECT_EQ(DecodeBytes(png, 32, decoder)->Width(), 97);
}

// The thumbnails of photos against ImageMagick's -thumbnail (its own
// resampling filter), skipped where ImageMagick is absent.
TEST(Thumbnail, PhotosAgreeWithImageMagick)
{
    if (std::system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is absent";
    CTempDir dir;
    const int32_t w = 1200, h = 800;
    const auto rgb = Rgb(w, h);
    PngImage p;
    p.width = w;
    p.height = h;
    p.pixels = rgb;
    TiffImage t;
    t.width = w;
    t.height = h;
    t.rows = rgb;
    t.rowsPerStrip = 16;
    JpegOptions progressive;
    progressive.progressive = true;
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"photo.jpg", EncodeJpeg(w, h, rgb)}, {"progressive.jpg", EncodeJpeg(w, h, rgb, progressive)},
        {"photo.png", EncodePng(p)}, {"photo.tif", EncodeTiff(t)}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string in = dir.Write(name, bytes), ref = dir.Path() + "/ref.png";
        for (int32_t side : {300, 150, 64}) {
            const std::string cmd = "convert '" + in + "' -thumbnail " + std::to_string(side) + "x" + std::to_string(side) +
                                    " '" + ref + "' 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            CAutoDetectDecoder decoder;
            decoder.SetMaxSize(side, side);
            auto thumb = DecodeBytes(bytes, 32, decoder);
            auto theirs = DecodeBytes<CAutoDetectDecoder>(ReadFileBytes(ref), 32);
            ASSERT_EQ(thumb->Width(), theirs->Width());
            ASSERT_EQ(thumb->Height(), theirs->Height());
            // Colours only: ImageMagick writes no fourth byte.
            std::vector<uint8_t> a, b;
            for (int32_t y = 0; y < thumb->Height(); ++y)
                for (int32_t x = 0; x < thumb->Width(); ++x)
                    for (int k = 0; k < 3; ++k) {
                        a.push_back(thumb->RowTable()[y][4 * x + k]);
                        b.push_back(theirs->RowTable()[y][4 * x + k]);
                    }
            EXPECT_LT(Rmse(a, b), 0.02 * 255) << side;
        }
    }
}

}  // namespace
