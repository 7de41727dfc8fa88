// Each benchmark image decoded by us (through the auto-detecting decoder, as
// a user calls it) and by every peer library installed that reads it, into
// blue, green, red, alpha bytes in warm memory (RGBA where the peer only
// offers that): stb_image, ImageMagick, GraphicsMagick, libspng. One line per
// decoder and image, side by side, so that the figures compare in one run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "BenchUtil.h"
#include "GraphicsMagickPeer.h"
#include "framework/AutoDetectDecoder.h"

#if DIBDECODE_HAVE_STB
#include <stb_image.h>
#endif
#if DIBDECODE_HAVE_MAGICK
#include <magick/MagickCore.h>
#endif
#if DIBDECODE_HAVE_SPNG
#include <spng.h>
#endif

namespace {

// The WebP kinds join the list only in a build with WebP support. A kind added here is offered to
// every peer but stb_image and libspng, which registration filters by kind and by format name.
const BenchImage kImages[] = {BenchImage::Bmp24,    BenchImage::BmpRle8,  BenchImage::TgaRaw24,
                              BenchImage::TgaRle32, BenchImage::PngRgb,   BenchImage::PngRgba,
                              BenchImage::PngPalette, BenchImage::Jpeg420, BenchImage::Gif,
#if DIBDECODE_WEBP
                              BenchImage::WebpLossy, BenchImage::WebpLossless,
#endif
};
const std::pair<int32_t, int32_t> kSizes[] = {{2048, 1023}, {256, 256}};

void Ours(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    DecodeFromMemory<CAutoDetectDecoder>(state, BenchImageBytes(kind, w, h));
}

#if DIBDECODE_HAVE_STB
// The library allocates the pixels itself on every pass, so its time includes a malloc and a free
// that the peers writing into a buffer kept across passes don't show here.
void Stb(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    const auto& bytes = BenchImageBytes(kind, w, h);
    for (auto _ : state) {
        int sw = 0, sh = 0, n = 0;
        // The final 4 asks for four channels whatever the file holds; n receives the file's own
        // count and is not used.
        stbi_uc* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &sw, &sh, &n, 4);
        // SkipWithError only marks the run as failed and doesn't leave the loop, so the break is
        // needed, here and in the other peers.
        if (!p) {
            state.SkipWithError("stb_image refused the image");
            break;
        }
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    SetPixelCounters(state, int64_t(w) * h);
}
#endif

#if DIBDECODE_HAVE_MAGICK
void ImageMagick(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    // The benchmark library may call this function several times while it settles on an iteration
    // count. The static makes the library's start-up and its thread limit happen once per process,
    // before the timed loop.
    static const bool ready = [] {
        MagickCoreGenesis(nullptr, MagickFalse);
        SetMagickResourceLimit(ThreadResource, 1);  // one thread, as ours
        return true;
    }();
    (void)ready;
    const auto& bytes = BenchImageBytes(kind, w, h);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    ExceptionInfo* exception = AcquireExceptionInfo();
    ImageInfo* info = CloneImageInfo(nullptr);
    // The format is named outright because the bytes come without a file name, and a format such
    // as TGA has no signature at its start to be recognised by.
    std::strcpy(info->magick, BenchImageFormat(kind));
    for (auto _ : state) {
        ::Image* image = BlobToImage(info, bytes.data(), bytes.size(), exception);
        // Reading the blob gives an image in the library's own pixel form; the export then turns
        // it into BGRA bytes, so both steps are timed. A null image short-circuits the export.
        if (!image || !ExportImagePixels(image, 0, 0, size_t(w), size_t(h), "BGRA", CharPixel, out.data(), exception)) {
            state.SkipWithError("ImageMagick could not read the image");
            // The image exists here when the read worked and the export failed; it must be
            // released before the break, which skips the release below.
            if (image) DestroyImage(image);
            break;
        }
        DestroyImage(image);
        benchmark::DoNotOptimize(out.data());
    }
    DestroyImageInfo(info);
    DestroyExceptionInfo(exception);
    SetPixelCounters(state, int64_t(w) * h);
}
#endif

// Stands outside any #if because the library is looked up at run time; registration asks
// GraphicsMagickAvailable() instead.
void GraphicsMagick(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    const auto& bytes = BenchImageBytes(kind, w, h);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (auto _ : state) {
        if (!GraphicsMagickDecode(bytes.data(), bytes.size(), BenchImageFormat(kind), out.data(), out.size())) {
            state.SkipWithError("GraphicsMagick could not read the image");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetPixelCounters(state, int64_t(w) * h);
}

#if DIBDECODE_HAVE_SPNG
void Spng(benchmark::State& state, BenchImage kind, int32_t w, int32_t h)
{
    const auto& bytes = BenchImageBytes(kind, w, h);
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (auto _ : state) {
        // A context serves one image only, so each pass makes and frees its own, and that cost is
        // part of the figure.
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, bytes.data(), bytes.size());
        size_t n = 0;
        // The libspng calls return non-zero on error. The size is checked before decoding so that
        // the output can't overrun the buffer: 2048 x 1023 pixels need 2048 * 1023 * 4 = 8380416
        // bytes, exactly what out holds.
        if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &n) || n > out.size() ||
            spng_decode_image(ctx, out.data(), n, SPNG_FMT_RGBA8, 0)) {
            spng_ctx_free(ctx);
            state.SkipWithError("libspng could not read the image");
            break;
        }
        spng_ctx_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    SetPixelCounters(state, int64_t(w) * h);
}
#endif

// Called only where stb_image is built in, hence maybe_unused. It names the kinds to leave out, so
// a new kind counts as readable until it is listed here.
[[maybe_unused]] bool StbReads(BenchImage kind)
{
    return kind != BenchImage::BmpRle8 && kind != BenchImage::BmpRle8Graphic && kind != BenchImage::WebpLossy &&
           kind != BenchImage::WebpLossless;
}

// The lambda runs while the program's statics are initialised, which puts the benchmarks in the
// registry before main runs them. The bool exists only to trigger it.
const bool kRegistered = [] {
    for (const auto& [w, h] : kSizes)
        for (BenchImage kind : kImages) {
            const std::string tail = std::string(BenchImageName(kind)) + "/" + std::to_string(w) + "x" + std::to_string(h);
            // Registers one line under a name ending in the size and the decoder, such as
            // 256x256/dibdecode. All functions share one signature, so a plain pointer is enough
            // and kind, w and h are passed on at each run.
            auto add = [&](const char* who, void (*fn)(benchmark::State&, BenchImage, int32_t, int32_t)) {
                benchmark::RegisterBenchmark(("BM_Peer/" + tail + "/" + who).c_str(), fn, kind, w, h)
                    ->Unit(benchmark::kMillisecond);
            };
            add("dibdecode", Ours);
#if DIBDECODE_HAVE_STB
            if (StbReads(kind)) add("stb_image", Stb);
#endif
#if DIBDECODE_HAVE_MAGICK
            add("ImageMagick", ImageMagick);
#endif
            if (GraphicsMagickAvailable()) add("GraphicsMagick", GraphicsMagick);
#if DIBDECODE_HAVE_SPNG
            // The name is made a std::string so that the text is compared; comparing the bare
            // pointer with the literal would compare addresses.
            if (std::string(BenchImageFormat(kind)) == "PNG") add("libspng", Spng);
#endif
        }
    return true;
}();

}  // namespace
