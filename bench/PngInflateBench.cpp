// The PNG decoder with its image data inflated ahead by libdeflate, the same
// decoder with libpng inflating everything itself, and libpng driven
// directly with the same transforms into the same rows, on the RGB, RGBA and
// palette photos of BenchImages.h.

#include <benchmark/benchmark.h>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "BenchUtil.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/PngInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

const BenchImage kImages[] = {BenchImage::PngRgb, BenchImage::PngRgba, BenchImage::PngPalette};

struct PngMemory {
    const uint8_t* at;
    size_t left;
};

void ReadMemory(png_structp png, png_bytep dst, png_size_t n)
{
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    if (n > m->left) png_error(png, "Read Error");
    std::memcpy(dst, m->at, n);
    m->at += n, m->left -= n;
}

// What the decoder asks of libpng at depth 32, without the decoder.
bool LibpngDirect(const Bytes& file, uint8_t** rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngMemory mem{file.data(), file.size()};
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &mem, ReadMemory);
        png_read_info(png, info);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
        png_set_bgr(png);
        if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 255, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        png_read_image(png, rows);
        png_read_end(png, info);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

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
