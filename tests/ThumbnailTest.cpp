// Size-bounded decodes: the fit, the area-averaging reduction, and every
// format's thumbnail against its plain decode reduced by the same filter.

#include <gtest/gtest.h>

#include <zlib.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <tuple>

#include "TestUtil.h"
#include "bitmap/BitmapBase.h"
#include "bitmap/Orientation.h"
#include "bitmap/ShrinkBitmap.h"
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
        {0, 10, 5, 5, {0, 5}},                 // empty: each side held to the box
        {300, 0, 13, 9, {13, 0}},
        {3, 0, 13, 9, {3, 0}},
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

// ---- references computed here in plain double arithmetic --------------------

double Rmse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return a.empty() ? 0 : std::sqrt(sum / double(a.size()));
}

std::vector<uint8_t> Rgb(int32_t w, int32_t h) { return RenderPhoto(w, h, 3); }

// Premultiplied (or plain) channels of a 32-bit bitmap as doubles, 4 a pixel.
std::vector<double> Channels(const CBitmapBase& in, bool alpha)
{
    std::vector<double> v(size_t(in.Width()) * in.Height() * 4);
    for (int32_t y = 0; y < in.Height(); ++y)
        for (int32_t x = 0; x < in.Width(); ++x) {
            const uint8_t* p = in.RowTable()[y] + 4 * x;
            const double a = alpha ? p[3] / 255.0 : 1.0;
            double* d = &v[(size_t(y) * in.Width() + x) * 4];
            for (int k = 0; k < 3; ++k) d[k] = p[k] * a;
            d[3] = p[3];
        }
    return v;
}

// Back to 8-bit pixels: clamped, and colours divided by their alpha.
std::vector<uint8_t> ToPixels(const std::vector<double>& v, bool alpha)
{
    std::vector<uint8_t> out(v.size());
    for (size_t i = 0; i < v.size(); i += 4) {
        const double a = std::clamp(v[i + 3], 0.0, 255.0);
        out[i + 3] = uint8_t(std::lround(a));
        for (int k = 0; k < 3; ++k) {
            double c = alpha ? (a > 0 ? std::clamp(v[i + k], 0.0, a) * 255.0 / a : 0.0) : std::clamp(v[i + k], 0.0, 255.0);
            out[i + k] = uint8_t(std::lround(c));
        }
    }
    return out;
}

// One side's weights: out x in, row by row.
using Weights = std::vector<std::vector<double>>;

// The exact area average: output pixel x covers [x W / n, (x + 1) W / n).
Weights AreaWeights(int32_t in, int32_t out)
{
    Weights w(size_t(out), std::vector<double>(size_t(in), 0.0));
    for (int32_t x = 0; x < out; ++x) {
        const double lo = double(x) * in / out, hi = double(x + 1) * in / out;
        for (int32_t j = 0; j < in; ++j) w[x][j] = std::max(0.0, std::min(hi, j + 1.0) - std::max(lo, double(j))) * out / in;
    }
    return w;
}

double Lanczos3(double t)
{
    t = std::fabs(t);
    if (t >= 3) return 0;
    if (t < 1e-12) return 1;
    const double pt = std::numbers::pi * t;
    return 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
}

// Lanczos-3 stretched by the reduction's scale, edge pixels repeated: the
// output covers [start, start + length) of the source's pixels.
Weights LanczosWeights(int32_t in, int32_t out, double start = 0, double length = -1)
{
    if (length < 0) length = in;
    const double scale = std::max(1.0, length / out);
    Weights w(size_t(out), std::vector<double>(size_t(in), 0.0));
    for (int32_t x = 0; x < out; ++x) {
        const double c = start + (x + 0.5) * length / out;
        double sum = 0;
        for (int32_t j = int32_t(std::floor(c - 3 * scale)) - 1; j <= int32_t(std::ceil(c + 3 * scale)) + 1; ++j) {
            const double v = Lanczos3((j + 0.5 - c) / scale);
            w[x][std::clamp(j, 0, in - 1)] += v;
            sum += v;
        }
        for (double& v : w[x]) v /= sum;
    }
    return w;
}

// The picture resampled with separate weights across and down.
std::vector<uint8_t> Resample(const CBitmapBase& in, const Weights& across, const Weights& down)
{
    const bool alpha = in.AlphaFlag();
    const int32_t w = in.Width(), h = in.Height(), ow = int32_t(across.size()), oh = int32_t(down.size());
    const auto v = Channels(in, alpha);
    std::vector<double> mid(size_t(ow) * h * 4, 0.0), out(size_t(ow) * oh * 4, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < ow; ++x)
            for (int32_t j = 0; j < w; ++j)
                if (across[x][j] != 0)
                    for (int k = 0; k < 4; ++k) mid[(size_t(y) * ow + x) * 4 + k] += across[x][j] * v[(size_t(y) * w + j) * 4 + k];
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t j = 0; j < h; ++j)
            if (down[y][j] != 0)
                for (int32_t x = 0; x < ow; ++x)
                    for (int k = 0; k < 4; ++k) out[(size_t(y) * ow + x) * 4 + k] += down[y][j] * mid[(size_t(j) * ow + x) * 4 + k];
    return ToPixels(out, alpha);
}

std::unique_ptr<CTestBitmap> RandomBitmap(int32_t w, int32_t h, bool alpha, uint32_t seed)
{
    std::vector<uint32_t> px(size_t(w) * h);
    std::mt19937 rng(seed);
    for (auto& p : px) p = rng();
    return MakeBitmap(w, h, px, alpha);
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int most = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

TEST(Thumbnail, LanczosStageMatchesAReferenceFilter)
{
    struct Case {
        int32_t w, h, ow, oh;
    } cases[] = {
        {40, 30, 17, 11},  // odd scales
        {64, 48, 32, 24},  // exactly 2: taps on half pixels
        {31, 9, 10, 9},    // one side not reduced: taken as it is
        {50, 50, 7, 49},   // just under 1 on one side, by 7 on the other
        {5, 300, 1, 37},   // a single column
    };
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.ow << "x" << c.oh << (alpha ? " alpha" : ""));
            auto in = RandomBitmap(c.w, c.h, alpha, uint32_t(c.w * 31 + c.h));
            CTestBitmap out;
            out.Create(c.ow, c.oh, 32, alpha);
            rowconvert::LanczosResample(in->Pixels() + size_t(c.h - 1) * in->RowStride(), c.w, c.h,
                                        size_t(-int64_t(in->RowStride())), alpha, &out);
            const auto want = Resample(*in, LanczosWeights(c.w, c.ow), LanczosWeights(c.h, c.oh));
            // The weights have 14 bits and the table steps of 1/1024: a
            // level at most apart (random pixels ring the most).
            EXPECT_LE(MaxDifference(VisiblePixels(out), want), 1);
        }
}

TEST(Thumbnail, TheBoxStageStopsAtTwiceTheOutput)
{
    // The box stage takes whole factors that leave at least twice the
    // output; the Lanczos stage makes the rest. On random pixels the whole
    // chain is held to the reference chain.
    struct Case {
        int32_t w, h, ow, oh, kx, ky, iw, ih;
    } cases[] = {
        {200, 150, 20, 15, 5, 5, 40, 30},    // by 5, exactly twice
        {203, 151, 20, 15, 5, 5, 41, 31},    // odd: the last box is part of one
        {100, 90, 40, 30, 1, 1, 100, 90},    // under 4 times: no box stage
        {999, 7, 10, 7, 49, 1, 21, 7},       // across only
    };
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (alpha ? " alpha" : ""));
            auto in = RandomBitmap(c.w, c.h, alpha, 3);
            auto out = Reduce(*in, c.ow, c.oh);
            CTestBitmap probe;
            probe.Create(c.ow, c.oh, 32, alpha);
            CBoxDownscaler down;
            down.Begin(c.w, c.h, &probe, alpha);
            EXPECT_EQ(down.IntermediateWidth(), c.iw);
            EXPECT_EQ(down.IntermediateHeight(), c.ih);
            // The reference: the box stage as an area average onto the
            // intermediate, then Lanczos from it, in doubles.
            const int32_t kx = c.kx, ky = c.ky;
            auto box = [](int32_t in, int32_t k, int32_t n) {
                Weights w(size_t(n), std::vector<double>(size_t(in), 0.0));
                for (int32_t x = 0; x < n; ++x) {
                    const int32_t from = x * k, to = std::min(in, from + k);
                    for (int32_t j = from; j < to; ++j) w[x][j] = 1.0 / (to - from);
                }
                return w;
            };
            auto compose = [](const Weights& second, const Weights& first) {
                Weights w(second.size(), std::vector<double>(first[0].size(), 0.0));
                for (size_t x = 0; x < second.size(); ++x)
                    for (size_t m = 0; m < first.size(); ++m)
                        for (size_t j = 0; j < first[0].size(); ++j) w[x][j] += second[x][m] * first[m][j];
                return w;
            };
            // The intermediate's extent is the source's over the factor.
            const Weights across = compose(LanczosWeights(c.iw, c.ow, 0, double(c.w) / kx), box(c.w, kx, c.iw));
            const Weights downW = compose(LanczosWeights(c.ih, c.oh, 0, double(c.h) / ky), box(c.h, ky, c.ih));
            // Not the same bytes: the intermediate is rounded to 8 bits.
            EXPECT_LE(MaxDifference(VisiblePixels(*out), Resample(*in, across, downW)), alpha ? 3 : 2);
        }
}

TEST(Thumbnail, UniformColoursKeepTheirValueAtEveryAlpha)
{
    // (200, 100, 50) beside transparent black must stay (200, 100, 50)
    // wherever alpha is left, however low.
    for (uint32_t a = 1; a < 256; ++a) {
        std::vector<uint32_t> px(60 * 40, a << 24 | 0xC86432);
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 20; ++x) px[size_t(y) * 60 + x] = 0;  // the left third transparent
        auto in = MakeBitmap(60, 40, px, true);
        for (Size s : {Size{13, 9}, Size{30, 20}, Size{3, 2}}) {
            auto out = Reduce(*in, s.w, s.h);
            for (int32_t y = 0; y < s.h; ++y)
                for (int32_t x = 0; x < s.w; ++x) {
                    const uint32_t p = PixelAt(*out, x, y);
                    if ((p >> 24) == 0) {
                        ASSERT_EQ(p, 0u) << a << " " << x << "," << y;
                        continue;
                    }
                    ASSERT_EQ(p & 0xFFFFFF, 0xC86432u) << "alpha " << a << " at " << x << "," << y << " of " << s.w;
                    // Away from the edge, the alpha too.
                    if (s.w >= 13 && x >= s.w * 2 / 3) {
                        ASSERT_EQ(p >> 24, a) << x << "," << y;
                    }
                }
        }
    }
}

TEST(Thumbnail, RowsMayComeInAnyOrder)
{
    const int32_t w = 137, h = 129;
    for (bool alpha : {false, true}) {
        auto in = RandomBitmap(w, h, alpha, 7);
        // By a factor of 3 (box and Lanczos) and of under 4 (Lanczos only).
        for (Size s : {Size{21, 19}, Size{40, 37}}) {
            auto topDown = Reduce(*in, s.w, s.h);
            std::vector<int32_t> order(h);
            std::iota(order.begin(), order.end(), 0);
            std::reverse(order.begin(), order.end());
            EXPECT_EQ(VisiblePixels(*Reduce(*in, s.w, s.h, &order)), VisiblePixels(*topDown));
            std::mt19937 rng(5);
            std::shuffle(order.begin(), order.end(), rng);
            EXPECT_EQ(VisiblePixels(*Reduce(*in, s.w, s.h, &order)), VisiblePixels(*topDown));

            // Rows that never come count as black, as the rows a plain
            // decode never writes; rows outside the picture change nothing.
            auto holes = MakeBitmap(w, h, std::vector<uint32_t>(size_t(w) * h, 0), alpha);
            for (int32_t y = 0; y < h; y += 2) std::memcpy(holes->RowTable()[y], in->RowTable()[y], size_t(w) * 4);
            auto out = std::make_unique<CTestBitmap>();
            out->Create(s.w, s.h, 32, alpha);
            CBoxDownscaler down;
            down.Begin(w, h, out.get(), alpha);
            for (int32_t y = 0; y < h; y += 2) down.PushRow(y, in->RowTable()[y]);
            down.PushRow(-1, in->RowTable()[1]);
            down.PushRow(h, in->RowTable()[1]);
            down.Finish();
            EXPECT_EQ(VisiblePixels(*out), VisiblePixels(*Reduce(*holes, s.w, s.h)));
        }
    }
}

// ---- geometry ----------------------------------------------------------------

// Where the bright part of a picture of two greys lies: the centroid of
// its mass (the green channel's level between the two greys) and the
// mass, in output pixels.
struct Mass {
    double x = 0, y = 0, area = 0;
};

Mass BrightMass(const std::vector<uint8_t>& bgra, int32_t w, int32_t h, double lo, double hi)
{
    Mass m;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double v = (bgra[(size_t(y) * w + x) * 4 + 1] - lo) / (hi - lo);
            m.x += (x + 0.5) * v, m.y += (y + 0.5) * v, m.area += v;
        }
    m.x /= m.area, m.y /= m.area;
    return m;
}

constexpr int kDark = 60, kBright = 190;

// Dark grey with a bright rectangle off the centre, towards the far corner
// where a misplaced scale moves things most.
std::vector<uint8_t> TwoGreys(int32_t w, int32_t h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3, kDark);
    for (int32_t y = h * 3 / 5; y < h * 17 / 20; ++y)
        for (int32_t x = w * 11 / 20; x < w * 9 / 10; ++x)
            for (int k = 0; k < 3; ++k) rgb[(size_t(y) * w + x) * 3 + k] = kBright;
    return rgb;
}

// The thumbnail's bright part sits where an exact area average of the
// plain decode puts it, to a tenth of an output pixel.
void ExpectPlacedAsTheAreaAverage(const CBitmapBase& plain, const CBitmapBase& thumb)
{
    const auto want = Resample(plain, AreaWeights(plain.Width(), thumb.Width()), AreaWeights(plain.Height(), thumb.Height()));
    const Mass a = BrightMass(want, thumb.Width(), thumb.Height(), kDark, kBright);
    const Mass b = BrightMass(VisiblePixels(thumb), thumb.Width(), thumb.Height(), kDark, kBright);
    EXPECT_NEAR(b.x, a.x, 0.1) << thumb.Width() << "x" << thumb.Height();
    EXPECT_NEAR(b.y, a.y, 0.1) << thumb.Width() << "x" << thumb.Height();
    EXPECT_NEAR(b.area / a.area, 1.0, 0.02);
}

TEST(Thumbnail, PixelsSitWhereAnAreaAverageOfTheFullPicturePutsThem)
{
    // Odd sizes through every order of rows, by whole factors and not.
    for (Size s : {Size{203, 151}, Size{151, 203}, Size{1001, 307}}) {
        const auto rgb = TwoGreys(s.w, s.h);
        PngImage p;
        p.width = s.w;
        p.height = s.h;
        p.pixels = rgb;
        std::vector<uint8_t> bgr(rgb.size());
        for (int32_t y = 0; y < s.h; ++y)
            for (int32_t x = 0; x < s.w; ++x)
                for (int k = 0; k < 3; ++k)
                    bgr[(size_t(s.h - 1 - y) * s.w + x) * 3 + k] = rgb[(size_t(y) * s.w + x) * 3 + 2 - k];
        TgaLayout t;
        t.imageType = 2;
        t.width = uint16_t(s.w);
        t.height = uint16_t(s.h);
        t.pixelDepth = 24;
        t.data = bgr;
        for (const auto& [name, bytes] : {std::pair{"png", EncodePng(p)}, std::pair{"tga bottom-up", WriteTga(t)}}) {
            auto plain = DecodeBytes<CAutoDetectDecoder>(bytes, 32);
            // Boxes that leave the bright part a few pixels from the edges,
            // where the filters differ in more than placement.
            for (int32_t box : {97, 50, 31}) {
                SCOPED_TRACE(testing::Message() << name << " " << s.w << "x" << s.h << " in " << box);
                CAutoDetectDecoder decoder;
                decoder.SetMaxSize(box, box);
                ExpectPlacedAsTheAreaAverage(*plain, *DecodeBytes(bytes, 32, decoder));
            }
        }
    }
}

TEST(Thumbnail, JpegPixelsSitRightAtEveryScaleAndOrientation)
{
    // Sides that are no multiple of the block at any scale: the library's
    // scaled sizes round up, so its last pixels stand for less than a
    // pixel's share.
    const int32_t w = 803, h = 601;
    const auto rgb = TwoGreys(w, h);
    // The largest box that each scale n/8 is chosen for: the scaled
    // picture at least twice the box's.
    std::map<int, int32_t> boxFor;
    for (int32_t box = 8; box < w / 2; ++box) {
        const int32_t fitH = int32_t((2 * int64_t(h) * box + w) / (2 * w));
        int chosen = 8;
        for (int k = 1; k < 8; ++k)
            if ((w * k + 7) / 8 >= 2 * box && (h * k + 7) / 8 >= 2 * fitH) {
                chosen = k;
                break;
            }
        boxFor[chosen] = box;
    }
    std::vector<int32_t> boxes;
    for (const auto& [n, box] : boxFor) boxes.push_back(box);
    ASSERT_EQ(boxes.size(), 8u);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        JpegOptions jo;
        jo.quality = 98;
        jo.exifOrientation = orientation;
        const auto bytes = EncodeJpeg(w, h, rgb, jo);
        CAutoDetectDecoder plainDecoder;
        plainDecoder.SetAutoOrient(true);
        auto plain = DecodeBytes(bytes, 32, plainDecoder);
        for (int32_t box : boxes) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << " box " << box);
            CAutoDetectDecoder decoder;
            decoder.SetAutoOrient(true);
            decoder.SetMaxSize(box, box);
            ExpectPlacedAsTheAreaAverage(*plain, *DecodeBytes(bytes, 32, decoder));
        }
    }
}

TEST(Thumbnail, CropFillsTheBoxAndKeepsTheCentre)
{
    struct Case {
        int32_t w, h, bw, bh;
        Size want;
        double start[2], length[2];  // of each side, as fractions
    } cases[] = {
        {300, 100, 50, 50, {50, 50}, {1.0 / 3, 0}, {1.0 / 3, 1}},      // the width is cut
        {100, 300, 50, 20, {50, 20}, {0, 13.0 / 30}, {1, 2.0 / 15}},  // the height is cut
        {400, 300, 200, 150, {200, 150}, {0, 0}, {1, 1}},             // same aspect: nothing cut
        {100, 50, 64, 64, {64, 50}, {0.18, 0}, {0.64, 1}},            // not reduced: cut on whole pixels
        {101, 50, 64, 64, {64, 50}, {19.0 / 101, 0}, {64.0 / 101, 1}},  // odd overflow
        {40, 30, 100, 100, {40, 30}, {0, 0}, {1, 1}},                 // smaller than the box: as it is
    };
    for (const Case& c : cases) {
        Size got;
        uint64_t start[2], length[2];
        rowconvert::FillBox(c.w, c.h, c.bw, c.bh, &got.w, &got.h, start, length);
        EXPECT_EQ(got, c.want) << c.w << "x" << c.h;
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(start[k] / 4294967296.0, c.start[k], 1e-9) << c.w << "x" << c.h << " side " << k;
            EXPECT_NEAR(length[k] / 4294967296.0, c.length[k], 1e-9) << c.w << "x" << c.h << " side " << k;
        }
    }

    // Through the decoder: the window's pixels filtered as the reference
    // filter does, neighbours outside the window included.
    auto rgb = Rgb(300, 100);
    PngImage p;
    p.width = 300;
    p.height = 100;
    p.pixels = rgb;
    const auto png = EncodePng(p);
    auto plain = DecodeBytes<CAutoDetectDecoder>(png, 32);
    CAutoDetectDecoder decoder;
    decoder.SetMaxSize(50, 50);
    decoder.SetCrop(true);
    auto thumb = DecodeBytes(png, 32, decoder);
    ASSERT_EQ((Size{thumb->Width(), thumb->Height()}), (Size{50, 50}));
    EXPECT_LE(MaxDifference(VisiblePixels(*thumb), Resample(*plain, LanczosWeights(300, 50, 100, 100), LanczosWeights(100, 50))), 1);
    // Not reduced (the box is wider than the picture): the centre's own
    // rows.
    decoder.SetMaxSize(320, 80);
    auto cut = DecodeBytes(png, 32, decoder);
    ASSERT_EQ((Size{cut->Width(), cut->Height()}), (Size{300, 80}));
    const auto all = VisiblePixels(*plain), part = VisiblePixels(*cut);
    EXPECT_LE(MaxDifference(part, std::vector<uint8_t>(all.begin() + 10 * 300 * 4, all.begin() + 90 * 300 * 4)), 1);
    // A JPEG, scaled by the library first, fills the box as well.
    auto jpeg = DecodeBytes(EncodeJpeg(300, 100, rgb), 32, decoder);
    EXPECT_EQ((Size{jpeg->Width(), jpeg->Height()}), (Size{300, 80}));
    decoder.SetMaxSize(30, 30);
    jpeg = DecodeBytes(EncodeJpeg(300, 100, rgb), 32, decoder);
    EXPECT_EQ((Size{jpeg->Width(), jpeg->Height()}), (Size{30, 30}));
    EXPECT_LT(Rmse(VisiblePixels(*jpeg), Resample(*plain, LanczosWeights(300, 30, 100, 100), LanczosWeights(100, 30))), 3.0);
}

TEST(Thumbnail, AnEmptyPictureIsHeldToTheBox)
{
    for (const auto& [w, h, want] : {std::tuple{300, 0, Size{13, 0}}, std::tuple{0, 200, Size{0, 9}}, std::tuple{5, 0, Size{5, 0}}}) {
        TgaLayout t;
        t.imageType = 2;
        t.width = uint16_t(w);
        t.height = uint16_t(h);
        t.pixelDepth = 24;
        CAutoDetectDecoder decoder;
        decoder.SetMaxSize(13, 9);
        auto b = DecodeBytes(WriteTga(t), 32, decoder);
        EXPECT_EQ((Size{b->Width(), b->Height()}), want) << w << "x" << h;
    }
}

TEST(Thumbnail, CloseToOneLanczosPassOverTheFullPicture)
{
    // A zone plate (rings up to the Nyquist limit at the corners) and a
    // photo: the box stage then Lanczos stays near a single Lanczos pass
    // over the full picture, much nearer than an exact area average, which
    // blurs and aliases (zone plate: 3.5 and 5.3 levels RMSE here against
    // the average's 5.8 and 8.5; photo: 0.5 against 1.6 and 1.1).
    const int32_t n = 601;
    std::vector<uint32_t> zone(size_t(n) * n);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const double r2 = (x - 300.0) * (x - 300.0) + (y - 300.0) * (y - 300.0);
            const uint32_t v = uint32_t(std::lround(127.5 + 127.5 * std::cos(r2 * std::numbers::pi / (2 * 300.0))));
            zone[size_t(y) * n + x] = 0xFF000000u | v << 16 | v << 8 | v;
        }
    const auto rgb = Rgb(n, n);
    std::vector<uint32_t> photo(size_t(n) * n);
    for (size_t i = 0; i < photo.size(); ++i) photo[i] = 0xFF000000u | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    for (const auto& [name, px, most] : {std::tuple{"zone plate", &zone, 6.0}, std::tuple{"photo", &photo, 0.8}}) {
        auto in = MakeBitmap(n, n, *px);
        for (int32_t side : {97, 150}) {
            const auto one = Resample(*in, LanczosWeights(n, side), LanczosWeights(n, side));
            const double ours = Rmse(VisiblePixels(*Reduce(*in, side, side)), one);
            const double area = Rmse(Resample(*in, AreaWeights(n, side), AreaWeights(n, side)), one);
            EXPECT_LT(ours, most) << name << " " << side;
            EXPECT_LT(ours, 0.7 * area) << name << " " << side;
        }
    }
}

// FNV-1a of the bytes.
uint64_t Hash(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 14695981039346656037u;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211u;
    return h;
}

TEST(Thumbnail, TheSameBytesOnEveryPlatform)
{
    // Integer arithmetic only: these hashes hold on every build (the tests
    // run natively and under Wine alike). A change to the filter changes
    // them on purpose, and then they are written anew.
    struct Case {
        int32_t w, h, ow, oh;
        bool alpha;
        uint64_t want;
    } cases[] = {
        {211, 157, 30, 22, false, 10435813402310996632u},
        {211, 157, 30, 22, true, 5272302998944843499u},
        {97, 300, 41, 127, true, 5510753896897749487u},
    };
    for (const Case& c : cases) {
        auto in = RandomBitmap(c.w, c.h, c.alpha, 11);
        EXPECT_EQ(Hash(VisiblePixels(*Reduce(*in, c.ow, c.oh))), c.want) << c.w << "x" << c.h << " " << c.alpha;
    }
}

TEST(Thumbnail, ABandStreamKeepsNothingPerSourceRow)
{
    // 16,777,216 rows of 3 pixels through a band of one: no row table (it
    // alone would be 128 MB), and the reduction holds only what its output
    // needs.
    CTestBitmap target;
    CShrinkBitmap shrink(&target, 4, 4, nullptr);
    shrink.StreamRows(1);
    const int32_t h = 1 << 24;
    shrink.Create(3, h, 32, false);
    EXPECT_EQ(shrink.RowTable(), nullptr);
    EXPECT_LT(shrink.MemoryUsed(), 1024);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = shrink.Row(y);
        const uint8_t v = y < h / 2 ? 40 : 200;
        std::memset(row, v, 12);
        shrink.RowsWritten(y, 1);
    }
    shrink.Finish();
    ASSERT_EQ((Size{target.Width(), target.Height()}), (Size{1, 4}));
    // The upper half dark, the lower light: Lanczos rings a little at the
    // step, clamped.
    EXPECT_NEAR(int(PixelAt(target, 0, 0) & 0xFF), 40, 2);
    EXPECT_NEAR(int(PixelAt(target, 0, 3) & 0xFF), 200, 2);
}

TEST(Thumbnail, ATallFileDecodesInMemoryThatFollowsTheBox)
{
#ifdef _WIN32
    GTEST_SKIP() << "peak memory is read through getrusage";
#else
    // 1 x 16,777,216 grey pixels in compressed strips: a table of the
    // source's rows alone would be 128 MB, the band and the reduction are a
    // few KB.
    TiffImage t;
    t.width = 1, t.height = uint32_t(1) << 24;
    t.samplesPerPixel = 1, t.photometric = 1;
    t.compression = 8;  // deflate
    t.rowsPerStrip = 65536;
    t.rows.resize(t.height);
    for (uint32_t y = 0; y < t.height; ++y) t.rows[y] = y < t.height / 2 ? 30 : 220;
    const std::vector<uint8_t> bytes = EncodeTiff(t);
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t>().swap(t.rows);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    CAutoDetectDecoder decoder;
    decoder.SetMaxSize(4, 4);
    const auto thumb = DecodeBytes(bytes, 32, decoder);
    getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ((Size{thumb->Width(), thumb->Height()}), (Size{1, 4}));
    // The dark top, the light bottom (Lanczos rings a little at the step).
    EXPECT_NEAR(int(PixelAt(*thumb, 0, 0) & 0xFF), 30, 4);
    EXPECT_NEAR(int(PixelAt(*thumb, 0, 3) & 0xFF), 220, 4);
    // Peak growth in KB, with room for the libraries' own buffers.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
#endif
}

// ---- every format, against its plain decode ---------------------------------

struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
    bool lossyScale;  // JPEG: decoded at a fraction of its size first; still WebP: by libwebp's scaler
};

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

// 32-bit rows without masks (their fourth bytes all 0, or alpha from the
// middle row on, which is only found late), or 8-bit ones; bottom-up or
// top-down.
std::vector<uint8_t> BmpKindOf(int32_t w, int32_t h, int kind, bool topDown)
{
    auto rgb = Rgb(w, h);
    std::vector<uint32_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t a = kind == 1 && int32_t(i / w) >= h / 2 ? uint32_t(i * 7 % 256) : 0;
        px[i] = kind == 2 ? rgb[3 * i] : a << 24 | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    }
    BmpLayout b;
    b.width = w;
    b.height = topDown ? -h : h;
    b.bpp = kind == 2 ? 8 : 32;
    if (kind == 2)
        for (uint32_t v = 0; v < 256; ++v) b.palette.push_back(v << 16 | (255 - v) << 8 | (v * 3 & 255));
    b.data = PackBmpRows(w, h, b.bpp, px);
    return WriteBmp(b);
}

// RLE8 rows of the picture's green; holes: a delta two lines up and across
// from the middle of the third line, a line ended short, and an end of
// bitmap before the top line, which leave pixels unwritten.
std::vector<uint8_t> BmpRleOf(int32_t w, int32_t h, bool holes)
{
    auto rgb = Rgb(w, h);
    std::vector<uint8_t> g(size_t(w) * h);
    for (size_t i = 0; i < g.size(); ++i) g[i] = rgb[3 * i + 1];
    BmpLayout b;
    b.width = w;
    b.height = h;
    b.bpp = 8;
    b.compression = 1;
    for (uint32_t v = 0; v < 256; ++v) b.palette.push_back(v << 16 | v << 8 | (255 - v));
    if (!holes) {
        b.data = EncodeBmpRle8(w, h, g);
        return WriteBmp(b);
    }
    // Rows bottom first, each of runs of up to 255 pixels.
    auto line = [&](int32_t y, int32_t from, int32_t to) {
        for (int32_t x = from; x < to;) {
            const int32_t n = std::min(255, to - x);
            b.data.push_back(uint8_t(n));
            b.data.push_back(g[size_t(y) * w + x]);
            x += n;
        }
    };
    for (int32_t k = 0; k < h - 1; ++k) {
        const int32_t y = h - 1 - k;
        if (k == 2) {
            line(y, 0, w / 2);
            b.data.insert(b.data.end(), {0, 2, 3, 2});  // 3 right, 2 up
            line(y - 2, w / 2 + 3, w);
            b.data.insert(b.data.end(), {0, 0});
            k += 2;
            continue;
        }
        line(y, 0, k == 5 ? w / 3 : w);
        b.data.insert(b.data.end(), {0, 0});
    }
    b.data.insert(b.data.end(), {0, 1});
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
            f.push_back({"bmp32_zero_fourth_" + tag, BmpKindOf(s.w, s.h, 0, false), false});
            f.push_back({"bmp32_late_alpha_" + tag, BmpKindOf(s.w, s.h, 1, false), false});
            f.push_back({"bmp32_late_alpha_top_" + tag, BmpKindOf(s.w, s.h, 1, true), false});
            f.push_back({"bmp8_top_" + tag, BmpKindOf(s.w, s.h, 2, true), false});
            f.push_back({"bmp_rle8_" + tag, BmpRleOf(s.w, s.h, false), false});
            f.push_back({"bmp_rle8_holes_" + tag, BmpRleOf(s.w, s.h, true), false});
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
            // The late-alpha fixtures must show it, or they test nothing.
            const bool lateAlpha =
                f.name.find("_holes_") != std::string::npos || f.name.find("_late_alpha_") != std::string::npos;
            if (depth == 32 && lateAlpha) {
                EXPECT_TRUE(plain->AlphaFlag()) << f.name;
            }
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
                // libjpeg's scaled decode (at least twice the output) is
                // not the full decode: on these small, finely textured
                // pictures the two differ by up to 1.5 levels RMSE; a wrong
                // row, a misplaced scale or a colour costs far more. Photos
                // are held to ImageMagick below. libwebp scales a lossy
                // picture in YUV, its colour from the half-size chroma
                // planes, which puts odd-sized pictures' edges further
                // apart (up to about 6).
                // A TIFF stored flipped or turned (Orientation 3, 5 to 8) is
                // reduced as stored and moved after: the box stage groups its
                // whole factors from the other end and the Lanczos stage runs
                // its passes in the other order: on these finely textured
                // pictures a few levels apart at the largest factors, where a
                // wrong row or a misplaced scale costs tens of levels RMSE.
                const bool turned =
                    f.name.find("_orient") != std::string::npos || f.name.find("_botright") != std::string::npos;
                const bool webp = f.name.rfind("webp", 0) == 0;
                if (f.lossyScale)
                    EXPECT_LT(Rmse(VisiblePixels(*thumb), VisiblePixels(*reduced)), webp ? 8.0 : 3.0);
                else if (turned)
                    EXPECT_LT(Rmse(VisiblePixels(*thumb), VisiblePixels(*reduced)), 2.5);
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
        // Without auto-orientation the box is for the stored JPEG picture;
        // a TIFF is always shown as its tag says.
        CAutoDetectDecoder stored;
        stored.SetMaxSize(16, 16);
        auto s = DecodeBytes(bytes, 32, stored);
        const bool tiff = std::string(name) == "tiff";
        EXPECT_EQ(s->Width(), tiff ? 8 : 16);
        EXPECT_EQ(s->Height(), tiff ? 16 : 8);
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
    // A form decoded whole before it is reduced (interlaced PNG) stays under
    // the limit; TGA and BMP stream.
    CAutoDetectDecoder decoder;
    decoder.SetMaxSize(256, 256);
    const int32_t rw = w / 2, rh = h + 100;
    EXPECT_EQ(CatchError([&] { DecodeBytes(PngOf(rw, rh, 2, true), 32, decoder); }).code, DERR_TOO_LARGE);
    BmpLayout rle8;
    rle8.width = rw, rle8.height = rh, rle8.bpp = 8, rle8.compression = 1;
    rle8.palette.assign(256, 0x336699);
    rle8.data = EncodeBmpRle8(rw, rh, std::vector<uint8_t>(size_t(rw) * rh, 7));
    const std::pair<const char*, std::vector<uint8_t>> streamed[] = {{"bmp", BmpOf(rw, rh)},
                                                                     {"bmp rle8", WriteBmp(rle8)},
                                                                     {"tga", TgaOf(rw, rh, false, false)},
                                                                     {"tga rle", TgaOf(rw, rh, true, false)}};
    for (const auto& file : streamed) {
        const std::vector<uint8_t>& bytes = file.second;
        SCOPED_TRACE(file.first);
        auto thumb = DecodeBytes(bytes, 32, decoder);
        EXPECT_EQ(std::max(thumb->Width(), thumb->Height()), 256);
    }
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

namespace {

// A TIFF under a box is its plain decode reduced, row for row: a damaged
// strip leaves in both what the library delivered, and a picture whose plain
// decode is over the size limit streams in bands of whole tile rows whatever
// the limit (a tiled file 8000 pixels wide thumbnails at the default limit).
TEST(Thumbnail, TiffUnderABoxIsItsPlainDecodeReduced)
{
    TiffImage damaged;
    damaged.width = 96, damaged.height = 64, damaged.rowsPerStrip = 8, damaged.compression = 5;  // LZW
    damaged.rows = SceneRgb(96, 64);
    std::vector<uint8_t> broken = EncodeTiff(damaged);
    ASSERT_FALSE(broken.empty());
    // Junk over the middle of the strip data (the directory follows it).
    for (size_t i = broken.size() / 3; i < broken.size() / 3 + 40; ++i) broken[i] = 0xFF;
    {
        const auto clean = DecodeBytes<CAutoDetectDecoder>(EncodeTiff(damaged), 32);
        const auto hurt = DecodeBytes<CAutoDetectDecoder>(broken, 32);
        ASSERT_NE(VisiblePixels(*clean), VisiblePixels(*hurt)) << "the junk must damage a strip";
    }

    TiffImage wide;
    wide.width = 8000, wide.height = 300, wide.tileWidth = wide.tileHeight = 256, wide.compression = 5;  // LZW
    wide.rows = SceneRgb(8000, 300);
    const std::vector<uint8_t> tiled = EncodeTiff(wide);
    ASSERT_FALSE(tiled.empty());

    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        int32_t box, w, h;
    } cases[] = {{"damaged strips", broken, 32, 32, 21}, {"8000 wide, tiled", tiled, 200, 200, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAutoDetectDecoder bounded;
        bounded.SetMaxSize(c.box, c.box);
        const auto thumb = DecodeBytes(c.bytes, 32, bounded);
        ASSERT_EQ(thumb->Width(), c.w);
        ASSERT_EQ(thumb->Height(), c.h);
        ASSERT_TRUE(SetBitmapSizeLimit(64 << 20));
        std::unique_ptr<CTestBitmap> plain;
        const auto e = CatchError([&] { plain = DecodeBytes<CAutoDetectDecoder>(c.bytes, 32); });
        SetBitmapSizeLimit(kBitmapSizeLimit);
        ASSERT_FALSE(e.thrown) << e.text;
        const auto reduced = Reduce(*plain, c.w, c.h);
        for (int32_t y = 0; y < c.h; ++y)
            ASSERT_EQ(0, std::memcmp(thumb->RowTable()[y], reduced->RowTable()[y], size_t(c.w) * 4)) << "row " << y;
    }
}

}  // namespace
