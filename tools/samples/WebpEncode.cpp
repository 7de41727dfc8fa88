/*
 * Turns raw pixels into WebP files in memory and wraps finished files in the mux container to add
 * a colour profile or build an animation. The encoders return plain byte vectors, which are also
 * what the two mux functions take as input, so calls chain: encode first, then wrap. Library
 * buffers and mux objects are released here, and failed encoding or assembly surfaces as
 * std::runtime_error.
 */
#include "tools/samples/WebpEncode.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <stdexcept>

namespace {

// Takes ownership of a buffer allocated by libwebp: it is copied into the result and released with
// WebPFree, so callers must not free it again.
std::vector<uint8_t> Encoded(uint8_t* bytes, size_t size)
{
    if (!bytes || !size) throw std::runtime_error("WebP encoding failed");
    std::vector<uint8_t> out(bytes, bytes + size);
    WebPFree(bytes);
    return out;
}

std::vector<uint8_t> Assembled(WebPMux* mux)
{
    WebPData data;
    WebPDataInit(&data);
    const WebPMuxError e = WebPMuxAssemble(mux, &data);
    // The assembled data is a separate allocation, so the mux can go before the check, which
    // covers both outcomes.
    WebPMuxDelete(mux);
    if (e != WEBP_MUX_OK) throw std::runtime_error("WebP muxing failed");
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

}  // namespace

std::vector<uint8_t> EncodeWebpLossy(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels, float quality)
{
    uint8_t* bytes = nullptr;
    // Rows are tightly packed: at width 160 the stride is 640 bytes with alpha, 480 without.
    const size_t size = channels == 4 ? WebPEncodeRGBA(pixels.data(), w, h, w * 4, quality, &bytes)
                                      : WebPEncodeRGB(pixels.data(), w, h, w * 3, quality, &bytes);
    return Encoded(bytes, size);
}

std::vector<uint8_t> EncodeWebpLossless(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels, bool exact)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw std::runtime_error("WebP encoding failed");
    config.lossless = 1;
    config.exact = exact ? 1 : 0;
    // Must be set before the import, which would otherwise convert the pixels to subsampled YUV
    // and lose colour.
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = (channels == 4 ? WebPPictureImportRGBA(&picture, pixels.data(), w * 4)
                                   : WebPPictureImportRGB(&picture, pixels.data(), w * 3)) &&
                    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    if (!ok) {
        WebPMemoryWriterClear(&writer);
        throw std::runtime_error("WebP encoding failed");
    }
    // The writer's memory passes to Encoded, hence no WebPMemoryWriterClear on this path.
    return Encoded(writer.mem, writer.size);
}

std::vector<uint8_t> WebpWithIcc(const std::vector<uint8_t>& webp, const std::vector<uint8_t>& profile)
{
    const WebPData image{webp.data(), webp.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    const WebPData icc{profile.data(), profile.size()};
    if (!mux || WebPMuxSetChunk(mux, "ICCP", &icc, 1) != WEBP_MUX_OK) {
        WebPMuxDelete(mux);
        throw std::runtime_error("WebP muxing failed");
    }
    return Assembled(mux);
}

std::vector<uint8_t> WebpAnimation(int32_t canvasWidth, int32_t canvasHeight, const std::vector<WebpFrame>& frames)
{
    WebPMux* mux = WebPMuxNew();
    if (!mux || WebPMuxSetCanvasSize(mux, canvasWidth, canvasHeight) != WEBP_MUX_OK) {
        WebPMuxDelete(mux);
        throw std::runtime_error("WebP muxing failed");
    }
    // Background colour 0, then loop count 0, which means endless.
    const WebPMuxAnimParams params{0, 0};
    WebPMuxSetAnimationParams(mux, &params);
    for (const WebpFrame& f : frames) {
        WebPMuxFrameInfo info{};
        info.bitstream = {f.bitstream.data(), f.bitstream.size()};
        info.x_offset = f.x;
        info.y_offset = f.y;
        // Milliseconds, so three frames last 0.3 seconds.
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = f.disposeToBackground ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
        info.blend_method = f.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
        if (WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK) {
            WebPMuxDelete(mux);
            throw std::runtime_error("WebP muxing failed");
        }
    }
    return Assembled(mux);
}
