// The WebP decoder against libwebp driven directly with the same output
// (blue, green, red, alpha into bottom-up rows: the floor for a thin decoder
// over it), and the GIF decoder at both depths. ImageMagick, GraphicsMagick
// and stb_image decode the same pictures in PeerBench.

#include <benchmark/benchmark.h>

#include <vector>

#include "BenchImages.h"
#include "BenchUtil.h"
#include "decoders/GifFileDecoder.h"

#if DIBDECODE_WEBP
#include <webp/decode.h>

#include "libdecoders/WebpFileDecoder.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

#if DIBDECODE_WEBP
BenchImage WebpKind(const benchmark::State& state) { return state.range(2) ? BenchImage::WebpLossless : BenchImage::WebpLossy; }

void BM_WebpDecoder(benchmark::State& state)
{
    DecodeFromMemory<CWebpFileDecoder>(state, BenchImageBytes(WebpKind(state), int32_t(state.range(0)), int32_t(state.range(1))));
}

void BM_WebpLibwebpDirect(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Bytes& file = BenchImageBytes(WebpKind(state), w, h);
    // Behind a 40-byte header, as a packed DIB lays out its rows.
    std::vector<uint8_t> block(size_t(w) * size_t(h) * 4 + 40);
    uint8_t* top = block.data() + 40 + size_t(h - 1) * size_t(w) * 4;
    for (auto _ : state) {
        WebPDecoderConfig config;
        WebPInitDecoderConfig(&config);
        config.output.colorspace = MODE_BGRA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = top;
        config.output.u.RGBA.stride = -w * 4;
        config.output.u.RGBA.size = size_t(w) * size_t(h) * 4;
        if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) state.SkipWithError("libwebp failed");
        WebPFreeDecBuffer(&config.output);
        benchmark::DoNotOptimize(block.data());
    }
    SetPixelCounters(state, int64_t(w) * h);
}

BENCHMARK(BM_WebpDecoder)->Args({2048, 1023, 0})->Args({256, 256, 0})->Args({2048, 1023, 1})->Args({256, 256, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WebpLibwebpDirect)->Args({2048, 1023, 0})->Args({256, 256, 0})->Args({2048, 1023, 1})->Args({256, 256, 1})->Unit(benchmark::kMicrosecond);
#endif

void BM_GifDecoder(benchmark::State& state)
{
    const Bytes& file = BenchImageBytes(BenchImage::Gif, int32_t(state.range(0)), int32_t(state.range(1)));
    DecodeFromMemory<CGifFileDecoder>(state, file, int32_t(state.range(2)));
}

BENCHMARK(BM_GifDecoder)->Args({2048, 1023, 32})->Args({2048, 1023, 0})->Args({256, 256, 32})->Unit(benchmark::kMicrosecond);

}  // namespace
