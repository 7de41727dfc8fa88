// The PNG and JPEG decoders against the libraries driven directly with the
// same settings (the floor for a thin decoder over them), and against
// stb_image where it is installed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "BenchImages.h"
#include "BenchUtil.h"
#include "LibpngDirect.h"
#include "libdecoders/JpegFileDecoder.h"
#include "libdecoders/PngFileDecoder.h"

#if DIBDECODE_HAVE_STB
#include <stb_image.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// The photo-like pictures every benchmark decodes (BenchImages.h).
const Bytes& PngFile(int32_t w, int32_t h, BenchImage kind = BenchImage::PngRgb) { return BenchImageBytes(kind, w, h); }

const Bytes& JpegFile(int32_t w, int32_t h) { return BenchImageBytes(BenchImage::Jpeg420, w, h); }

// Output rows laid out as the bitmap lays them: bottom-up, top row last,
// and at the offset a packed DIB puts them (behind the 40-byte header), which
// costs the libraries' row stores some speed by itself.
struct RowBuffer {
    // Members are initialised in the order declared, so block must stay ahead of pixels, which
    // points into it. A copy of this struct would still point into the block of the original; pass
    // it by reference.
    std::vector<uint8_t> block;
    uint8_t* pixels;
    std::vector<uint8_t*> rows;
    RowBuffer(int32_t w, int32_t h, size_t offset)
        : block(size_t(w) * size_t(h) * 4 + offset), pixels(block.data() + offset), rows(size_t(h))
    {
        // Rows need no padding, as 4 bytes a pixel is always a multiple of 4. At 256 x 256,
        // rows[0] is 261,120 bytes past pixels (255 x 1024) and rows[255] is pixels itself.
        for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = pixels + size_t(h - 1 - y) * size_t(w) * 4;
    }
};

// ---- PNG ----

void BM_PngDecoder(benchmark::State& state)
{
    DecodeFromMemory<CPngFileDecoder>(state, PngFile(int32_t(state.range(0)), int32_t(state.range(1))));
}

void BM_PngLibpngDirect(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Bytes& file = PngFile(w, h);
    // The third argument is the distance of the pixels from the start of the block.
    RowBuffer out(w, h, size_t(state.range(2)));
    for (auto _ : state) {
        if (!LibpngDirect(file, out.rows.data())) state.SkipWithError("libpng failed");
        benchmark::DoNotOptimize(out.pixels);
    }
    SetPixelCounters(state, int64_t(w) * h);
}

// ---- JPEG ----

void BM_JpegDecoder(benchmark::State& state)
{
    DecodeFromMemory<CJpegFileDecoder>(state, JpegFile(int32_t(state.range(0)), int32_t(state.range(1))));
}

struct JpegDirectError {
    // Must stay the first member: libjpeg hands back only a pointer to mgr, which JpegDirectExit
    // casts to the whole struct to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process. This one
// jumps back into JpegDirect, which reports false.
void JpegDirectExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegDirectError*>(cinfo->err)->jump, 1); }

bool JpegDirect(jpeg_decompress_struct* cinfo, JpegDirectError* err, const Bytes& file, RowBuffer& out)
{
    // Set anew on each call, since a jump target is valid only while the function that set it is
    // running. The abort puts the record back into a state from which the next call can start.
    if (setjmp(err->jump)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    jpeg_mem_src(cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(cinfo, TRUE);
    // jpeg_read_header fills in default parameters, so these settings must follow it, and they
    // must precede jpeg_start_decompress, which acts on them.
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->dct_method = JDCT_FLOAT;
    // A libjpeg-turbo extension: 4 bytes a pixel with the last one unused, which matches the row
    // length of RowBuffer.
    cinfo->out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(cinfo);
    // One call may deliver fewer rows than asked for. output_scanline counts those done, so each
    // pass goes on from there.
    while (cinfo->output_scanline < cinfo->output_height)
        jpeg_read_scanlines(cinfo, out.rows.data() + cinfo->output_scanline, cinfo->output_height - cinfo->output_scanline);
    jpeg_finish_decompress(cinfo);
    return true;
}

void BM_JpegLibjpegDirect(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Bytes& file = JpegFile(w, h);
    RowBuffer out(w, h, size_t(state.range(2)));
    // One record for every decode, as the decoder keeps its own.
    jpeg_decompress_struct cinfo{};
    JpegDirectError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegDirectExit;
    jpeg_create_decompress(&cinfo);
    for (auto _ : state) {
        if (!JpegDirect(&cinfo, &err, file, out)) state.SkipWithError("libjpeg failed");
        benchmark::DoNotOptimize(out.pixels);
    }
    jpeg_destroy_decompress(&cinfo);
    SetPixelCounters(state, int64_t(w) * h);
}

// The plain decode and libjpeg driven directly with the same settings, in
// turns within one loop (the first of the two alternating), so that a busy
// machine slows both alike. "ratio" is the decoder's total time over the
// direct drive's, "ratio_min" the same of their fastest decodes; the time per
// iteration is one decode of each.
void BM_JpegPlainVsDirect(benchmark::State& state)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Bytes& file = JpegFile(w, h);
    CJpegFileDecoder decoder;
    CWarmBitmap bitmap;
    RowBuffer out(w, h, 40);
    jpeg_decompress_struct cinfo{};
    JpegDirectError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegDirectExit;
    jpeg_create_decompress(&cinfo);
    using Clock = std::chrono::steady_clock;
    double ours = 0, direct = 0, oursMin = 1e30, directMin = 1e30;
    auto timeOurs = [&] {
        const auto t0 = Clock::now();
        CByteSource source;
        source.Open("bench", file.data(), int32_t(file.size()));
        decoder.DecodeSource(&source, &bitmap, 32);
        benchmark::DoNotOptimize(bitmap.Pixels());
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        ours += t, oursMin = std::min(oursMin, t);
    };
    auto timeDirect = [&] {
        const auto t0 = Clock::now();
        if (!JpegDirect(&cinfo, &err, file, out)) state.SkipWithError("libjpeg failed");
        benchmark::DoNotOptimize(out.pixels);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        direct += t, directMin = std::min(directMin, t);
    };
    bool oursFirst = true;
    for (auto _ : state) {
        if (oursFirst) {
            timeOurs();
            timeDirect();
        } else {
            timeDirect();
            timeOurs();
        }
        oursFirst = !oursFirst;
    }
    jpeg_destroy_decompress(&cinfo);
    if (direct > 0) state.counters["ratio"] = ours / direct;
    if (directMin > 0) state.counters["ratio_min"] = oursMin / directMin;
    SetPixelCounters(state, 2 * int64_t(w) * h);
}

#if DIBDECODE_HAVE_STB
void StbDecode(benchmark::State& state, const Bytes& file)
{
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
        if (!p) state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    SetPixelCounters(state, state.range(0) * state.range(1));
}

void BM_PngStbImage(benchmark::State& state) { StbDecode(state, PngFile(int32_t(state.range(0)), int32_t(state.range(1)))); }
void BM_JpegStbImage(benchmark::State& state) { StbDecode(state, JpegFile(int32_t(state.range(0)), int32_t(state.range(1)))); }
#endif

}  // namespace

// Side by side: decoder, library directly, peer.
BENCHMARK(BM_PngDecoder)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PngLibpngDirect)->Args({2048, 1023, 40})->Args({256, 256, 40})->Args({2048, 1023, 0})->Args({256, 256, 0})->Unit(benchmark::kMicrosecond);
#if DIBDECODE_HAVE_STB
BENCHMARK(BM_PngStbImage)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_JpegDecoder)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegLibjpegDirect)->Args({2048, 1023, 40})->Args({256, 256, 40})->Args({2048, 1023, 0})->Args({256, 256, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegPlainVsDirect)->Args({2048, 1023})->Unit(benchmark::kMicrosecond);
#if DIBDECODE_HAVE_STB
BENCHMARK(BM_JpegStbImage)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMicrosecond);
#endif
