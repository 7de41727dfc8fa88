#include <webp/encode.h>
#include <webp/mux.h>

#include <stdexcept>

#include "tools/samples/IccProfiles.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/Samples.h"

namespace {

constexpr int32_t kW = 160, kH = 120;

std::vector<uint8_t> Encoded(uint8_t* bytes, size_t size)
{
    if (!bytes || !size) throw std::runtime_error("WebP encoding failed");
    std::vector<uint8_t> out(bytes, bytes + size);
    WebPFree(bytes);
    return out;
}

std::vector<uint8_t> Lossy(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels, float quality = 80)
{
    uint8_t* bytes = nullptr;
    const size_t size = channels == 4 ? WebPEncodeRGBA(pixels.data(), w, h, w * 4, quality, &bytes)
                                      : WebPEncodeRGB(pixels.data(), w, h, w * 3, quality, &bytes);
    return Encoded(bytes, size);
}

std::vector<uint8_t> Lossless(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels)
{
    uint8_t* bytes = nullptr;
    const size_t size = channels == 4 ? WebPEncodeLosslessRGBA(pixels.data(), w, h, w * 4, &bytes)
                                      : WebPEncodeLosslessRGB(pixels.data(), w, h, w * 3, &bytes);
    return Encoded(bytes, size);
}

std::vector<uint8_t> Assembled(WebPMux* mux)
{
    WebPData data;
    WebPDataInit(&data);
    const WebPMuxError e = WebPMuxAssemble(mux, &data);
    WebPMuxDelete(mux);
    if (e != WEBP_MUX_OK) throw std::runtime_error("WebP muxing failed");
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

std::vector<uint8_t> WithIcc(const std::vector<uint8_t>& webp, const std::vector<uint8_t>& profile)
{
    const WebPData image{webp.data(), webp.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    const WebPData icc{profile.data(), profile.size()};
    if (!mux || WebPMuxSetChunk(mux, "ICCP", &icc, 1) != WEBP_MUX_OK) throw std::runtime_error("WebP muxing failed");
    return Assembled(mux);
}

// Three frames on a 120 x 90 canvas: the first a lossy one that covers part
// of it, blended over the transparent canvas, then two lossless ones with
// alpha.
std::vector<uint8_t> Animation()
{
    WebPMux* mux = WebPMuxNew();
    if (!mux || WebPMuxSetCanvasSize(mux, 120, 90) != WEBP_MUX_OK) throw std::runtime_error("WebP muxing failed");
    const WebPMuxAnimParams params{0xFFFFFFFFu, 0};
    WebPMuxSetAnimationParams(mux, &params);
    for (int i = 0; i < 3; ++i) {
        const int32_t w = 90 - 10 * i, h = 70 - 8 * i;
        const std::vector<uint8_t> frame = i == 0 ? Lossy(RenderPhoto(w, h, 3), w, h, 3)
                                                  : Lossless(RenderPhoto(w, h, 4), w, h, 4);
        WebPMuxFrameInfo info{};
        info.bitstream = {frame.data(), frame.size()};
        info.x_offset = 10 + 8 * i;
        info.y_offset = 6 + 4 * i;
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_BLEND;
        if (WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK) throw std::runtime_error("WebP muxing failed");
    }
    return Assembled(mux);
}

}  // namespace

std::vector<SampleFile> WebpSamples()
{
    std::vector<SampleFile> out;
    const std::vector<uint8_t> rgb = RenderPhoto(kW, kH, 3), rgba = RenderPhoto(kW, kH, 4);
    out.push_back({"webp_lossy_photo.webp", Lossy(rgb, kW, kH, 3)});
    out.push_back({"webp_lossy_alpha.webp", Lossy(rgba, kW, kH, 4)});
    out.push_back({"webp_lossless_photo.webp", Lossless(rgb, kW, kH, 3)});
    out.push_back({"webp_lossless_alpha.webp", Lossless(rgba, kW, kH, 4)});
    // An odd size: the chroma planes are rounded up.
    out.push_back({"webp_lossy_odd.webp", Lossy(RenderPhoto(75, 33, 3), 75, 33, 3, 90)});
    out.push_back({"webp_animated.webp", Animation()});
    out.push_back({"webp_lossy_icc.webp", WithIcc(Lossy(rgb, kW, kH, 3), AdobeRgbProfile())});
    return out;
}
