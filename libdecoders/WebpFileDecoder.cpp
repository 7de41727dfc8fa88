#include "libdecoders/WebpFileDecoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "bitmap/ShrinkBitmap.h"
#include "convert/Downscale.h"
#include "framework/AllocationRecord.h"
#include "framework/ByteSource.h"
#include "framework/SettingsLock.h"
#include "framework/TextException.h"

#if defined(_WIN32)
// libwebp picks its SIMD routines on first use, per family, into global
// function pointers; on Windows it does so without a lock. The decoding
// families are set up here once, under a lock, before any decode, so that
// decodes on several threads only ever read those pointers.
extern "C" {
void VP8DspInit(void);
void VP8LDspInit(void);
void VP8FiltersInit(void);
void WebPInitAlphaProcessing(void);
void WebPInitSamplers(void);
void WebPInitUpsamplers(void);
void WebPInitYUV444Converters(void);
void WebPRescalerDspInit(void);
}
#endif

namespace {

void PrepareLibrary()
{
#if defined(_WIN32)
    static std::atomic<bool> ready{false};
    if (ready.load(std::memory_order_acquire)) return;
    CSettingsLock lock;
    if (ready.load(std::memory_order_relaxed)) return;
    VP8DspInit();
    VP8LDspInit();
    VP8FiltersInit();
    WebPInitAlphaProcessing();
    WebPInitSamplers();
    WebPInitUpsamplers();
    WebPInitYUV444Converters();
    WebPRescalerDspInit();
    ready.store(true, std::memory_order_release);
#endif
}

// libwebp reports through status codes and never jumps or calls back, so
// no library guard is needed: each status becomes the system's error here.
[[noreturn]] void RaiseStatus(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        NoteAllocationFailure();
        RaiseError(DERR_NO_MEMORY, "Out of memory decoding the WebP image.");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        RaiseError(DERR_UNSUPPORTED, "The WebP image uses a feature that is not supported.");
    case VP8_STATUS_NOT_ENOUGH_DATA:
        RaiseError(DERR_BAD_FORMAT, "The WebP data ends early.");
    default:
        RaiseError(DERR_BAD_FORMAT, "The WebP data is corrupt.");
    }
}

// libwebp also takes a bare VP8 or VP8L stream; this decoder serves files
// recognised by their RIFF header only.
void CheckContainer(const uint8_t* data, size_t size)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        RaiseError(DERR_BAD_FORMAT, "Not a WebP file.");
}

// libwebp's own buffers for a picture decoded whole: the lossless decoder
// keeps every pixel as a 32-bit word, the lossy one a plane of alpha. They
// may take what a bitmap may, four times over, as the PNG library may;
// a size-bounded decode needs no more than that either.
bool LibraryBuffersFit(int32_t width, int32_t height, int format, bool alpha)
{
    const int64_t pixels = int64_t(width) * height;
    const int64_t bytes = format == 2 ? 4 * pixels : alpha ? pixels : 0;
    return bytes <= 4 * BitmapSizeLimit();
}

// Rows of the bitmap, top first, evenly spaced (as every bitmap form lays
// them out): libwebp then writes them straight in, with a negative stride
// for bottom-up rows. The step in bytes, or 0 when they are not.
ptrdiff_t EvenRowStep(uint8_t* const* rows, int32_t height)
{
    if (height < 2) return 0;
    const ptrdiff_t step = rows[1] - rows[0];
    for (int32_t y = 2; y < height; ++y)
        if (rows[y] - rows[y - 1] != step) return 0;
    return step;
}

struct AnimDecoderDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct DemuxDelete {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Rows a size-bounded decode of an animation frame hands on at once.
constexpr int32_t kBandRows = 16;

}  // namespace

CWebpFileDecoder::CWebpFileDecoder() = default;
CWebpFileDecoder::~CWebpFileDecoder() = default;

void CWebpFileDecoder::DoDecode()
{
    const uint8_t* data = m_source->Cursor();
    const size_t size = size_t(m_source->Remaining());
    CheckContainer(data, size);
    PrepareLibrary();

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) RaiseError(DERR_UNSUPPORTED, "The WebP library does not match its headers.");
    const VP8StatusCode status = WebPGetFeatures(data, size, &config.input);
    if (status != VP8_STATUS_OK) RaiseStatus(status);
    const WebPBitstreamFeatures& f = config.input;
    // Every picture comes out as blue, green, red, alpha: 8-bit output of
    // such data would lose what the file holds.
    m_requestedDepth = 32;
    if (ColourManagement()) FindColourProfile(data, size);
    if (f.has_animation)
        DecodeFirstFrame(data, size, f.has_alpha != 0);
    else
        DecodeStill(config, data, size);
}

void CWebpFileDecoder::DecodeStill(WebPDecoderConfig& config, const uint8_t* data, size_t size)
{
    const WebPBitstreamFeatures& f = config.input;
    const bool alpha = f.has_alpha != 0;
    int32_t width = f.width, height = f.height;
    int32_t boxWidth, boxHeight;
    // A crop fills the box and cuts: libwebp's scaler only fits, so a
    // cropped thumbnail is reduced from the whole picture.
    if (StoredBox(&boxWidth, &boxHeight) && !Crop()) {
        int32_t fitWidth, fitHeight;
        rowconvert::FitInBox(width, height, boxWidth, boxHeight, &fitWidth, &fitHeight);
        if (fitWidth < width || fitHeight < height) {
            // libwebp reduces the rows as it decodes them (averaging areas,
            // colours weighted by alpha), so the full-size picture never
            // exists outside its own buffers. It stops at twice the fitted
            // size, as JPEG's scaled decode does, and the Lanczos stage does
            // the rest: averaging all the way is the softer picture.
            if (int64_t(width) * height > ShrinkSourcePixelLimit() || !LibraryBuffersFit(width, height, f.format, alpha))
                RaiseError(DERR_TOO_LARGE, "The WebP image is too large to reduce.");
            const int32_t scaledWidth = int32_t(std::min<int64_t>(width, 2 * int64_t(fitWidth)));
            const int32_t scaledHeight = int32_t(std::min<int64_t>(height, 2 * int64_t(fitHeight)));
            // The scaled picture spans the whole one exactly: no n/8 sizes
            // rounded up to place its pixels by.
            SetFullSize(width, height, 0, 0);
            config.options.use_scaling = 1;
            config.options.scaled_width = scaledWidth;
            config.options.scaled_height = scaledHeight;
            width = scaledWidth;
            height = scaledHeight;
        }
    }
    // The size limit refuses a huge picture before libwebp allocates for it.
    m_bitmap->Create(width, height, 32, alpha);
    uint8_t** rows = m_bitmap->RowTable();
    config.output.colorspace = MODE_BGRA;
    const ptrdiff_t step = EvenRowStep(rows, height);
    const size_t rowBytes = size_t(width) * 4;
    if (step != 0 || height == 1) {
        const size_t span = size_t(step < 0 ? -step : step);
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = rows[0];
        config.output.u.RGBA.stride = int(step != 0 ? step : ptrdiff_t(rowBytes));
        config.output.u.RGBA.size = span * size_t(height - 1) + rowBytes;
    }
    const VP8StatusCode status = WebPDecode(data, size, &config);
    // With the library's own buffer (rows not evenly spaced) the rows are
    // copied; the buffer goes however the decode ended.
    std::unique_ptr<WebPDecBuffer, void (*)(WebPDecBuffer*)> output(&config.output, WebPFreeDecBuffer);
    if (status != VP8_STATUS_OK) RaiseStatus(status);
    if (!config.output.is_external_memory) {
        const WebPRGBABuffer& out = config.output.u.RGBA;
        for (int32_t y = 0; y < height; ++y) std::memcpy(rows[y], out.rgba + size_t(y) * size_t(out.stride), rowBytes);
    }
}

// The first frame composited on the canvas as the format says: the canvas
// starts transparent, and the frame is blended over it or replaces it as
// its blending flag says.
void CWebpFileDecoder::DecodeFirstFrame(const uint8_t* data, size_t size, bool alpha)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) RaiseError(DERR_UNSUPPORTED, "The WebP library does not match its headers.");
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    WebPData input{data, size};
    // The canvas size, read first: the library allocates the whole canvas,
    // so the size limit refuses a huge one before that happens.
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&input));
    if (!demux) RaiseError(DERR_BAD_FORMAT, "The WebP animation is corrupt.");
    const int32_t width = int32_t(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int32_t height = int32_t(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    demux.reset();
    CBitmapBase::CheckedPackedSize(width, height, 32);

    std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> anim(WebPAnimDecoderNew(&input, &options));
    if (!anim) RaiseError(DERR_BAD_FORMAT, "The WebP animation is corrupt.");
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas)
        RaiseError(DERR_BAD_FORMAT, "The first frame of the WebP animation is corrupt.");
    const size_t rowBytes = size_t(width) * 4;
    // A frame that leaves part of the canvas uncovered shows it transparent,
    // even in a file that declares no alpha.
    if (!alpha)
        for (size_t i = 3; i < rowBytes * size_t(height) && !alpha; i += 4) alpha = canvas[i] != 255;
    StreamBand(kBandRows);
    m_bitmap->Create(width, height, 32, alpha);
    for (int32_t y = 0; y < height; y += kBandRows) {
        const int32_t n = std::min(kBandRows, height - y);
        for (int32_t k = y; k < y + n; ++k) std::memcpy(Row(k), canvas + size_t(k) * rowBytes, rowBytes);
        RowsWritten(y, n);
    }
}

void CWebpFileDecoder::FindColourProfile(const uint8_t* data, size_t size)
{
    WebPData input{data, size};
    std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&input));
    // A file the demuxer refuses fails in the decode with its own message.
    if (!demux) return;
    if (!(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG)) return;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
        CopyColourProfile(chunk.chunk.bytes, chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}
