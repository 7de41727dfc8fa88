// The PNG decoder with its image data inflated ahead by libdeflate, the same
// decoder with libpng inflating everything itself, and libpng driven
// directly with the same transforms into the same rows, on the RGB, RGBA and
// palette photos of BenchImages.h.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "BenchUtil.h"
#include "LibpngDirect.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/PngInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

const BenchImage kImages[] = {BenchImage::PngRgb, BenchImage::PngRgba, BenchImage::PngPalette};

void Ours(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    DecodeFromMemory<CPngFileDecoder>(state, BenchImageBytes(kind, w, h));
}

void OursWithZlib(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    SetPngInflateEnabled(false);
    DecodeFromMemory<CPngFileDecoder>(state, BenchImageBytes(kind, w, h));
    SetPngInflateEnabled(true);
}

void Libpng(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    const Bytes& file = BenchImageBytes(kind, w, h);
    // The rows of a bitmap like the decoder's, so that both write the same
    // memory layout.
    CWarmBitmap bitmap;
    bitmap.Create(w, h, 32, kind == BenchImage::PngRgba);
    for (auto _ : state) {
        if (!LibpngDirect(file, bitmap.RowTable())) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetPixelCounters(state, int64_t(w) * h);
}

const bool kRegistered = [] {
    for (auto [w, h] : {std::pair{2048, 1023}, std::pair{256, 256}})
        for (BenchImage kind : kImages) {
            const std::string tail = std::string(BenchImageName(kind)) + "/" + std::to_string(w) + "x" + std::to_string(h);
            auto add = [&](const char* who, void (*fn)(benchmark::State&, BenchImage, int32_t, int32_t)) {
                benchmark::RegisterBenchmark(("BM_PngInflate/" + tail + "/" + who).c_str(), fn, kind, w, h)
                    ->Unit(benchmark::kMillisecond);
            };
            add("dibdecode", Ours);
            add("dibdecode-zlib", OursWithZlib);
            add("libpng", Libpng);
        }
    return true;
}();

}  // namespace
