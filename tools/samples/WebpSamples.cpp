#include "tools/samples/IccProfiles.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/Samples.h"
#include "tools/samples/WebpEncode.h"

namespace {

constexpr int32_t kW = 160, kH = 120;

// Three frames on a 120 x 90 canvas: the first a lossy one that covers part
// of it, then two lossless ones with alpha, blended over what lies below.
std::vector<uint8_t> Animation()
{
    std::vector<WebpFrame> frames;
    for (int i = 0; i < 3; ++i) {
        const int32_t w = 90 - 10 * i, h = 70 - 8 * i;
        WebpFrame f;
        f.bitstream = i == 0 ? EncodeWebpLossy(RenderPhoto(w, h, 3), w, h, 3)
                             : EncodeWebpLossless(RenderPhoto(w, h, 4), w, h, 4);
        f.x = 10 + 8 * i;
        f.y = 6 + 4 * i;
        frames.push_back(f);
    }
    return WebpAnimation(120, 90, frames);
}

}  // namespace

std::vector<SampleFile> WebpSamples()
{
    std::vector<SampleFile> out;
    const std::vector<uint8_t> rgb = RenderPhoto(kW, kH, 3), rgba = RenderPhoto(kW, kH, 4);
    out.push_back({"webp_lossy_photo.webp", EncodeWebpLossy(rgb, kW, kH, 3)});
    out.push_back({"webp_lossy_alpha.webp", EncodeWebpLossy(rgba, kW, kH, 4)});
    out.push_back({"webp_lossless_photo.webp", EncodeWebpLossless(rgb, kW, kH, 3)});
    out.push_back({"webp_lossless_alpha.webp", EncodeWebpLossless(rgba, kW, kH, 4)});
    // An odd size: the chroma planes are rounded up.
    out.push_back({"webp_lossy_odd.webp", EncodeWebpLossy(RenderPhoto(75, 33, 3), 75, 33, 3, 90)});
    out.push_back({"webp_animated.webp", Animation()});
    out.push_back({"webp_lossy_icc.webp", WebpWithIcc(EncodeWebpLossy(rgb, kW, kH, 3), AdobeRgbProfile())});
    return out;
}
