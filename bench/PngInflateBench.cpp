// The PNG decoder with its image data inflated ahead by libdeflate, the same
// decoder with libpng inflating everything itself, and libpng driven
// directly with the same transforms into the same rows: RGB, RGBA and
// palette pictures.

#include <benchmark/benchmark.h>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "BenchUtil.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/PngInflate.h"
#include "tools/samples/PngEncode.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Kind { Rgb, Rgba, Palette };

const char* KindName(Kind kind) { return kind == Kind::Rgb ? "rgb" : kind == Kind::Rgba ? "rgba" : "palette"; }

// The scene with grain on it, as a photo has, so that the data does not
// shrink to nothing; the palette picture takes 8 x 8 x 4 levels of it.
const Bytes& PngBytes(Kind kind, int32_t w, int32_t h)
{
    static std::map<std::tuple<Kind, int32_t, int32_t>, Bytes> cache;
    Bytes& b = cache[{kind, w, h}];
    if (!b.empty()) return b;
    const bool alpha = kind == Kind::Rgba;
    Bytes pixels = RenderScene(w, h, alpha);
    uint32_t seed = 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (alpha && i % 4 == 3) continue;
        seed = seed * 1103515245u + 12345u;
        const int v = pixels[i] + int(seed >> 29) - 4;
        pixels[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    PngImage img;
    img.width = w, img.height = h, img.bitDepth = 8;
    img.colorType = alpha ? 6 : 2;
    if (kind == Kind::Palette) {
        img.colorType = 3;
        for (int i = 0; i < 256; ++i) {
            img.palette.push_back(uint8_t((i >> 5) * 255 / 7));
            img.palette.push_back(uint8_t((i >> 2 & 7) * 255 / 7));
            img.palette.push_back(uint8_t((i & 3) * 85));
        }
        Bytes indices(size_t(w) * size_t(h));
        for (size_t i = 0; i < indices.size(); ++i) {
            const uint8_t* p = &pixels[3 * i];
            indices[i] = uint8_t((p[0] >> 5) << 5 | (p[1] >> 5) << 2 | p[2] >> 6);
        }
        pixels = std::move(indices);
    }
    img.pixels = std::move(pixels);
    b = EncodePng(img);
    return b;
}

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

void Ours(benchmark::State& state, Kind kind, int32_t w, int32_t h)
{
    DecodeFromMemory<CPngFileDecoder>(state, PngBytes(kind, w, h));
}

void OursWithZlib(benchmark::State& state, Kind kind, int32_t w, int32_t h)
{
    SetPngInflateEnabled(false);
    DecodeFromMemory<CPngFileDecoder>(state, PngBytes(kind, w, h));
    SetPngInflateEnabled(true);
}

void Libpng(benchmark::State& state, Kind kind, int32_t w, int32_t h)
{
    const Bytes& file = PngBytes(kind, w, h);
    // The rows of a bitmap like the decoder's, so that both write the same
    // memory layout.
    CWarmBitmap bitmap;
    bitmap.Create(w, h, 32, kind == Kind::Rgba);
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
        for (Kind kind : {Kind::Rgb, Kind::Rgba, Kind::Palette}) {
            const std::string tail = std::string(KindName(kind)) + "/" + std::to_string(w) + "x" + std::to_string(h);
            auto add = [&](const char* who, void (*fn)(benchmark::State&, Kind, int32_t, int32_t)) {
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
