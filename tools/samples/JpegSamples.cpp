#include "tools/samples/IccProfiles.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

#include <algorithm>

namespace {

// Odd sizes, so that the last MCU row and column are partial.
constexpr int32_t kW = 227, kH = 149;

}  // namespace

std::vector<SampleFile> JpegSamples()
{
    const std::vector<uint8_t> rgb = RenderScene(kW, kH);
    std::vector<uint8_t> grey(size_t(kW) * kH), cmyk(size_t(kW) * kH * 4);
    for (size_t i = 0; i < grey.size(); ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        grey[i] = uint8_t((r * 77 + g * 150 + b * 29) >> 8);
        // K = 255 - max, the inks scaled to what is left, and every byte
        // inverted, as Photoshop stores CMYK behind its Adobe segment (which
        // the library writes for both CMYK samples).
        const int m = std::max(r, std::max(g, b));
        auto ink = [m](int v) { return uint8_t(m ? (255 * v + m / 2) / m : 0); };
        cmyk[4 * i] = ink(r), cmyk[4 * i + 1] = ink(g), cmyk[4 * i + 2] = ink(b), cmyk[4 * i + 3] = uint8_t(m);
    }
    std::vector<SampleFile> out;
    auto add = [&out](const char* name, const std::vector<uint8_t>& px, const JpegOptions& o) {
        out.push_back({name, EncodeJpeg(kW, kH, px, o)});
    };
    JpegOptions o;
    add("jpeg_baseline_420.jpg", rgb, o);
    o.progressive = true;
    add("jpeg_progressive_420.jpg", rgb, o);
    o = {};
    o.hSamp = o.vSamp = 1;
    o.restartRows = 2;
    add("jpeg_baseline_444_restart.jpg", rgb, o);
    o = {};
    o.hSamp = 2, o.vSamp = 1;
    o.arithmetic = true;
    add("jpeg_arithmetic_422.jpg", rgb, o);
    o = {};
    o.store = JpegStore::Rgb;
    o.hSamp = o.vSamp = 1;
    add("jpeg_rgb_coded.jpg", rgb, o);
    o = {};
    o.store = JpegStore::Grey;
    o.hSamp = o.vSamp = 1;
    add("jpeg_grey.jpg", grey, o);
    o.progressive = true;
    add("jpeg_grey_progressive.jpg", grey, o);
    o = {};
    o.store = JpegStore::Cmyk;
    o.hSamp = o.vSamp = 1;
    add("jpeg_cmyk.jpg", cmyk, o);
    o.store = JpegStore::Ycck;
    o.hSamp = o.vSamp = 2;
    add("jpeg_ycck.jpg", cmyk, o);

    // Embedded profiles, which colour management converts from: Adobe RGB,
    // and CMYK through a small table.
    out.push_back({"jpeg_adobergb_icc.jpg", WithAppSegments(EncodeJpeg(kW, kH, rgb, JpegOptions{}), IccSegments(AdobeRgbProfile()))});
    o.store = JpegStore::Cmyk;
    o.hSamp = o.vSamp = 1;
    out.push_back({"jpeg_cmyk_icc.jpg", WithAppSegments(EncodeJpeg(kW, kH, cmyk, o), IccSegments(PlainCmykProfile(5)))});
    return out;
}
