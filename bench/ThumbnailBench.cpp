// Thumbnails: the two-stage reduction alone (rows of a 12-megapixel picture
// pushed from memory, and the Lanczos stage on the intermediate a JPEG's
// scaled decode leaves), and whole size-bounded decodes of a 12-megapixel
// JPEG and TGA to 256 pixels. Pixel counters count the source's pixels.

#include <memory>
#include <vector>

#include "BenchUtil.h"
#include "convert/Downscale.h"
#include "decoders/TargaDecoder.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/TgaWriter.h"

namespace {

constexpr int32_t kWidth = 4032, kHeight = 3024, kBox = 256;

// Blue, green, red, alpha pixels of the photo scene, rows top first.
const std::vector<uint8_t>& Photo32(int32_t w, int32_t h)
{
    // One picture is kept at a time. A call for another size refills the same vector, so a caller
    // must be done with the reference it holds before asking for a different size.
    static std::vector<uint8_t> px;
    static int32_t made = 0;
    if (made != w * h) {
        const auto rgb = RenderPhoto(w, h, 3);
        // Filling with 255 first makes every pixel opaque; the loop below writes only the three
        // colour bytes.
        px.assign(size_t(w) * h * 4, 255);
        // Reverses the channel order: for k = 0 the blue byte comes from rgb[3 * i + 2], for k = 2
        // the red one from rgb[3 * i].
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (int k = 0; k < 3; ++k) px[4 * i + k] = rgb[3 * i + 2 - k];
        made = w * h;
    }
    return px;
}

// The alpha flag goes to both the bitmap and the reducer. The source is opaque either way, so the
// two variants differ in the path taken, not in the pixels.
void Reduce(benchmark::State& state, bool alpha)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const auto& px = Photo32(w, h);
    int32_t ow, oh;
    rowconvert::FitInBox(w, h, kBox, kBox, &ow, &oh);
    CMemDibBitmap out;
    out.Create(ow, oh, 32, alpha);
    for (auto _ : state) {
        // A new reducer for each pass, so its set-up is timed too. Rows go in from the top, one by
        // one, between Begin and Finish; the output bitmap is created once, outside the loop.
        rowconvert::CBoxDownscaler down;
        down.Begin(w, h, &out, alpha);
        for (int32_t y = 0; y < h; ++y) down.PushRow(y, px.data() + size_t(y) * w * 4);
        down.Finish();
        benchmark::DoNotOptimize(out.Pixels());
    }
    SetPixelCounters(state, int64_t(w) * h);
}

void Lanczos(benchmark::State& state)
{
    // What JPEG's decode at 2/8 hands a 256-pixel thumbnail of 4032 x 3024.
    const int32_t w = kWidth / 4, h = kHeight / 4;
    const auto& px = Photo32(w, h);
    CMemDibBitmap out;
    // 256 * 3 / 4 = 192 rows, which keeps the 4:3 shape of the 1008 x 756 source.
    out.Create(kBox, kBox * 3 / 4, 32, false);
    for (auto _ : state) {
        rowconvert::LanczosResample(px.data(), w, h, size_t(w) * 4, false, &out);
        benchmark::DoNotOptimize(out.Pixels());
    }
    SetPixelCounters(state, int64_t(w) * h);
}

// The decoder and its size bound are set up once and kept, while the source and the bitmap are new
// on each pass, so the bitmap's allocation is part of the time.
template <class D>
void Decode(benchmark::State& state, const std::vector<uint8_t>& file)
{
    D decoder;
    decoder.SetMaxSize(kBox, kBox);
    for (auto _ : state) {
        CByteSource source;
        source.Open("bench", file.data(), int32_t(file.size()));
        CMemDibBitmap bitmap;
        decoder.DecodeSource(&source, &bitmap, 32);
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetPixelCounters(state, int64_t(kWidth) * kHeight);
}

void Jpeg(benchmark::State& state)
{
    // Encoded on the first call and kept, since the benchmark library may call the function
    // repeatedly and encoding 12 megapixels each time would only delay the run.
    static const auto file = EncodeJpeg(kWidth, kHeight, RenderPhoto(kWidth, kHeight, 3));
    Decode<CAutoDetectDecoder>(state, file);
}

void Tga(benchmark::State& state, bool rle)
{
    // Slot 0 holds the raw file and slot 1 the run-length one; an empty slot means that the file
    // has not been built yet.
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t>& file = files[rle];
    if (file.empty()) {
        const auto& px = Photo32(kWidth, kHeight);
        std::vector<uint8_t> bgr(size_t(kWidth) * kHeight * 3);
        // Drops the alpha byte and keeps the order, as TGA stores 24-bit pixels blue first: pixel
        // 1 goes from px[4..6] to bgr[3..5].
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            for (int k = 0; k < 3; ++k) bgr[3 * i + k] = px[4 * i + k];
        TgaLayout t;
        // In TGA, type 2 is uncompressed true colour and type 10 the same with run-length packets,
        // so this must agree with the data chosen below.
        t.imageType = rle ? 10 : 2;
        t.width = uint16_t(kWidth);
        t.height = uint16_t(kHeight);
        t.pixelDepth = 24;
        // Bit 5 of the descriptor says that the top row comes first, which is how Photo32 lays out
        // its rows.
        t.descriptor = 0x20;
        t.data = rle ? EncodeTgaRle(bgr, 3, 0) : bgr;
        file = WriteTga(t);
    }
    Decode<CTargaDecoder>(state, file);
}

}  // namespace

// The two Args values arrive in Reduce as state.range(0) and state.range(1), the source's width
// and height.
BENCHMARK_CAPTURE(Reduce, opaque, false)->Name("Thumbnail/reduce")->Args({kWidth, kHeight})->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Reduce, alpha, true)->Name("Thumbnail/reduce_alpha")->Args({kWidth, kHeight})->Unit(benchmark::kMillisecond);
BENCHMARK(Lanczos)->Name("Thumbnail/lanczos_1008x756")->Unit(benchmark::kMillisecond);
BENCHMARK(Jpeg)->Name("Thumbnail/jpeg_4032x3024")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tga, raw, false)->Name("Thumbnail/tga_raw24_4032x3024")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tga, rle, true)->Name("Thumbnail/tga_rle24_4032x3024")->Unit(benchmark::kMillisecond);
