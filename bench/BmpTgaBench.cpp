// BMP and TGA decoding speed, from memory and through DecodeFile, read
// against a warm memcpy of the same output size, against a tight hand-written
// loop of the same work (the limit), and against stb_image.
//
// Counters: "x_memcpy" is the decode time over the time of copying the
// 4-byte output into warm memory; "x_limit" the decode time over the limit
// loop's on the same bytes and the same bitmap rows; "stb_x" is stb_image's
// time over ours (where stb_image reads the format).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "BenchImages.h"
#include "BenchUtil.h"
#include "decoders/BmpFileDecoder.h"
#include "decoders/TargaDecoder.h"

#if DIBDECODE_HAVE_STB
#include <stb_image.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double MedianSeconds(F&& f, int reps)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double MemcpySeconds(int32_t w, int32_t h)
{
    const size_t n = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> src(n, 1), dst(n, 0);
    return MedianSeconds(
        [&] {
            std::memcpy(dst.data(), src.data(), n);
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        },
        31);
}

// ---- The limits: the same work written as tightly as it goes, trusting
// the input (no checks at all), into the same bitmap rows. ----

#if defined(__x86_64__) || defined(__i386__)
// Blue, green, red to blue, green, red, 255: sixteen pixels from three
// 16-byte loads.
__attribute__((target("ssse3"))) void LimitBgr24Row(uint8_t* d, const uint8_t* s, int32_t w)
{
    const __m128i m = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i a255 = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 48, d += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(a, m), a255));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), m), a255));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), m), a255));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), m), a255));
    }
    for (; x < w; ++x, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
}
#else
void LimitBgr24Row(uint8_t* d, const uint8_t* s, int32_t w)
{
    for (int32_t x = 0; x < w; ++x, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
}
#endif

// Rows bottom first (or top first), each rowStride bytes in the file.
void LimitBgr24(CBitmapBase& bitmap, const uint8_t* data, size_t rowStride, bool topDown = false)
{
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    uint8_t** rows = bitmap.RowTable();
    for (int32_t i = 0; i < h; ++i, data += rowStride) LimitBgr24Row(rows[topDown ? i : h - 1 - i], data, w);
}

// 5-6-5 pixels, bottom row first, each field widened by repeating its top
// bits, through three tables.
void LimitBmp565(CBitmapBase& bitmap, const uint8_t* data)
{
    static const auto tables = [] {
        std::array<std::array<uint8_t, 64>, 2> t{};
        for (uint32_t v = 0; v < 32; ++v) t[0][v] = uint8_t(v << 3 | v >> 2);
        for (uint32_t v = 0; v < 64; ++v) t[1][v] = uint8_t(v << 2 | v >> 4);
        return t;
    }();
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const size_t stride = (size_t(w) * 2 + 3) & ~size_t(3);
    uint8_t** rows = bitmap.RowTable();
    for (int32_t i = 0; i < h; ++i, data += stride) {
        uint8_t* d = rows[h - 1 - i];
        for (int32_t x = 0; x < w; ++x, d += 4) {
            const uint32_t v = uint32_t(data[2 * x] | data[2 * x + 1] << 8);
            d[0] = tables[0][v & 31], d[1] = tables[1][v >> 5 & 63], d[2] = tables[0][v >> 11], d[3] = 255;
        }
    }
}

// 32-bit pixels, bottom row first, the fourth byte made 255.
void LimitBmp32(CBitmapBase& bitmap, const uint8_t* data)
{
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    uint8_t** rows = bitmap.RowTable();
    for (int32_t i = 0; i < h; ++i, data += 4 * size_t(w)) {
        uint8_t* d = rows[h - 1 - i];
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, data + 4 * x, 4);
            v |= 0xFF000000u;
            std::memcpy(d + 4 * x, &v, 4);
        }
    }
}

// An RLE8 stream, bottom row first, through a palette of 4-byte entries.
void LimitRle8(CBitmapBase& bitmap, const uint8_t* p, const uint32_t* pal)
{
    const int32_t h = bitmap.Height();
    uint8_t** rows = bitmap.RowTable();
    int32_t y = 0;
    uint8_t* d = rows[h - 1];
    uint8_t* const end = bitmap.Pixels() + size_t(bitmap.Width()) * size_t(h) * 4;
    for (;;) {
        const uint32_t n = p[0], v = p[1];
        p += 2;
        if (n) {
            // Sixteen pixels at once for the short runs, else eight a step,
            // up to fifteen past the run: the next records write them again,
            // and the rows lie bottom first in one block, so a store past a
            // row's end lands in the next row.
            const uint64_t c = pal[v] * 0x0000000100000001ull;
            if (n <= 16 && d + 64 <= end) {
                for (uint32_t j = 0; j < 8; ++j) std::memcpy(d + 8 * j, &c, 8);
            } else if (d + 4 * ((n + 7) & ~7u) <= end) {
                for (uint32_t k = 0; k < n; k += 8)
                    for (uint32_t j = 0; j < 4; ++j) std::memcpy(d + 4 * k + 8 * j, &c, 8);
            } else {
                for (uint32_t k = 0; k < n; ++k) std::memcpy(d + 4 * k, &c, 4);
            }
            d += 4 * n;
        } else if (v == 0) {
            if (++y == h) return;
            d = rows[h - 1 - y];
        } else if (v == 1) {
            return;
        } else {
            for (uint32_t k = 0; k < v; ++k) std::memcpy(d + 4 * k, &pal[p[k]], 4);
            d += 4 * v;
            p += (v + 1) & ~1u;
        }
    }
}

// 32-bit TGA packets, bottom row first and across rows: the image is one
// run of pixels in the bitmap's memory.
void LimitTgaRle32(CBitmapBase& bitmap, const uint8_t* p)
{
    uint8_t* d = bitmap.Pixels();
    uint8_t* const end = d + size_t(bitmap.Width()) * size_t(bitmap.Height()) * 4;
    while (d < end) {
        const uint32_t n = (p[0] & 0x7F) + 1u;
        if (p[0] & 0x80) {
            uint32_t c;
            std::memcpy(&c, p + 1, 4);
            for (uint32_t k = 0; k < n; ++k) std::memcpy(d + 4 * k, &c, 4);
            p += 5;
        } else {
            // Four pixels a step, then single ones: a plain memcpy of a size
            // known only here becomes "rep movs", slow at these lengths.
            const uint8_t* s = p + 1;
            uint32_t k = 0;
            for (; k + 4 <= n; k += 4) {
                uint64_t a, b;
                std::memcpy(&a, s + 4 * k, 8);
                std::memcpy(&b, s + 4 * k + 8, 8);
                std::memcpy(d + 4 * k, &a, 8);
                std::memcpy(d + 4 * k + 8, &b, 8);
            }
            for (; k < n; ++k) std::memcpy(d + 4 * k, s + 4 * k, 4);
            p += 1 + 4 * n;
        }
        d += 4 * n;
    }
}

// The limit of an image, run on a bitmap the decoder has just created.
void RunLimit(BenchImage kind, const std::vector<uint8_t>& file, CBitmapBase& bitmap)
{
    const int32_t w = bitmap.Width();
    switch (kind) {
    case BenchImage::Bmp24: LimitBgr24(bitmap, file.data() + 54, (size_t(w) * 3 + 3) & ~size_t(3)); break;
    case BenchImage::TgaRaw24: LimitBgr24(bitmap, file.data() + 18, size_t(w) * 3); break;
    case BenchImage::Bmp24TopDown: LimitBgr24(bitmap, file.data() + 14 + 124, (size_t(w) * 3 + 3) & ~size_t(3), true); break;
    case BenchImage::Bmp16: LimitBmp565(bitmap, file.data() + 14 + 40 + 12); break;
    case BenchImage::Bmp32: LimitBmp32(bitmap, file.data() + 54); break;
    case BenchImage::BmpRle8:
    case BenchImage::BmpRle8Graphic: {
        uint32_t pal[256];
        for (int i = 0; i < 256; ++i) {
            std::memcpy(&pal[i], file.data() + 54 + 4 * i, 4);
            pal[i] |= 0xFF000000u;
        }
        LimitRle8(bitmap, file.data() + 54 + 1024, pal);
        break;
    }
    case BenchImage::TgaRle32:
    case BenchImage::TgaRle32Graphic:
    case BenchImage::TgaRle32Opaque: LimitTgaRle32(bitmap, file.data() + 18); break;
    default: break;
    }
    benchmark::DoNotOptimize(bitmap.Pixels());
    benchmark::ClobberMemory();
}

// Files for the DecodeFile figures, written once and removed at exit.
class CBenchFiles {
public:
    CBenchFiles() : m_dir(std::filesystem::temp_directory_path() / ("dibdecode-bench-" + std::to_string(getpid()))) {}
    ~CBenchFiles()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(m_dir);
        const auto path = (m_dir / name).string();
        if (std::filesystem::exists(path)) return path;  // written by an earlier repetition
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

private:
    std::filesystem::path m_dir;
};

CBenchFiles& Files()
{
    static CBenchFiles files;
    return files;
}

[[maybe_unused]] bool StbReads(BenchImage kind) { return kind != BenchImage::BmpRle8 && kind != BenchImage::BmpRle8Graphic; }

template <class D>
void Run(benchmark::State& state, BenchImage kind, bool fromFile)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const auto& bytes = BenchImageBytes(kind, w, h);
    std::string path;
    if (fromFile) path = Files().Write(std::string(BenchImageName(kind)) + "_" + std::to_string(w) + ".bin", bytes);

    D decoder;
    CWarmBitmap bitmap;
    auto decodeOnce = [&] {
        if (fromFile) {
            decoder.DecodeFile(path.c_str(), &bitmap, 32);
        } else {
            CByteSource source;
            source.Open("bench", bytes.data(), int32_t(bytes.size()));
            decoder.DecodeSource(&source, &bitmap, 32);
        }
        benchmark::DoNotOptimize(bitmap.Pixels());
    };
    if (fromFile) {
        for (auto _ : state) decodeOnce();
        SetPixelCounters(state, int64_t(w) * h);
    } else {
        DecodeFromMemory<D>(state, bytes);
    }
    // The ratios come from medians of their own, taken on the same warm
    // bitmap right after the timed loop, the decode and its limit taking
    // turns so that both see the same machine.
    std::vector<double> ours, limit;
    for (int i = 0; i < 15; ++i) {
        ours.push_back(MedianSeconds(decodeOnce, 1));
        limit.push_back(MedianSeconds([&] { RunLimit(kind, bytes, bitmap); }, 1));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(limit.begin(), limit.end());
    const double ourMedian = ours[ours.size() / 2];
    state.counters["x_memcpy"] = ourMedian / MemcpySeconds(w, h);
    state.counters["x_limit"] = ourMedian / limit[limit.size() / 2];
#if DIBDECODE_HAVE_STB
    if (StbReads(kind)) {
        const double stb = MedianSeconds(
            [&] {
                int sw = 0, sh = 0, n = 0;
                stbi_uc* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &sw, &sh, &n, 4);
                benchmark::DoNotOptimize(p);
                stbi_image_free(p);
            },
            9);
        state.counters["stb_x"] = stb / ourMedian;
    }
#endif
}

// The limit loop on its own, into a bitmap of the image's size.
template <class D>
void BM_Limit(benchmark::State& state, BenchImage kind)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const auto& bytes = BenchImageBytes(kind, w, h);
    D decoder;
    CMemDibBitmap bitmap;
    CByteSource source;
    source.Open("bench", bytes.data(), int32_t(bytes.size()));
    decoder.DecodeSource(&source, &bitmap, 32);
    // A limit that does other work than the decoder would mean nothing.
    const size_t n = size_t(w) * size_t(h) * 4;
    const std::vector<uint8_t> decoded(bitmap.Pixels(), bitmap.Pixels() + n);
    std::memset(bitmap.Pixels(), 0, n);
    RunLimit(kind, bytes, bitmap);
    if (std::memcmp(decoded.data(), bitmap.Pixels(), n) != 0) state.SkipWithError("the limit's pixels differ from the decoder's");
    for (auto _ : state) RunLimit(kind, bytes, bitmap);
    SetPixelCounters(state, int64_t(w) * h);
}

#if DIBDECODE_HAVE_STB
void BM_Stb(benchmark::State& state, BenchImage kind)
{
    const auto& bytes = BenchImageBytes(kind, int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        int sw = 0, sh = 0, n = 0;
        stbi_uc* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &sw, &sh, &n, 4);
        if (!p) state.SkipWithError("stb_image refused the image");
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    SetPixelCounters(state, state.range(0) * state.range(1));
}
BENCHMARK_CAPTURE(BM_Stb, bmp24, BenchImage::Bmp24)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, tga_rle32, BenchImage::TgaRle32)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, tga_raw24, BenchImage::TgaRaw24)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
#endif

void BM_Bmp(benchmark::State& state, BenchImage kind, bool fromFile) { Run<CBmpFileDecoder>(state, kind, fromFile); }
void BM_BmpLimit(benchmark::State& state, BenchImage kind) { BM_Limit<CBmpFileDecoder>(state, kind); }
void BM_TgaLimit(benchmark::State& state, BenchImage kind) { BM_Limit<CTargaDecoder>(state, kind); }
void BM_Tga(benchmark::State& state, BenchImage kind, bool fromFile) { Run<CTargaDecoder>(state, kind, fromFile); }

}  // namespace

BENCHMARK_CAPTURE(BM_Bmp, bmp24_memory, BenchImage::Bmp24, false)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp24_file, BenchImage::Bmp24, true)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BmpLimit, bmp24, BenchImage::Bmp24)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp24_topdown_memory, BenchImage::Bmp24TopDown, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BmpLimit, bmp24_topdown, BenchImage::Bmp24TopDown)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp16_memory, BenchImage::Bmp16, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BmpLimit, bmp16, BenchImage::Bmp16)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp32_memory, BenchImage::Bmp32, false)->Args({1448, 1448})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BmpLimit, bmp32, BenchImage::Bmp32)->Args({1448, 1448})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp_rle8_memory, BenchImage::BmpRle8, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp_rle8_file, BenchImage::BmpRle8, true)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BmpLimit, bmp_rle8, BenchImage::BmpRle8)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp_rle8_graphic_memory, BenchImage::BmpRle8Graphic, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BmpLimit, bmp_rle8_graphic, BenchImage::BmpRle8Graphic)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_rle32_memory, BenchImage::TgaRle32, false)->Args({2048, 1023})->Args({256, 256})->Args({16, 16})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_rle32_file, BenchImage::TgaRle32, true)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaLimit, tga_rle32, BenchImage::TgaRle32)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_rle32_graphic_memory, BenchImage::TgaRle32Graphic, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaLimit, tga_rle32_graphic, BenchImage::TgaRle32Graphic)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_rle32_opaque_memory, BenchImage::TgaRle32Opaque, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_raw24_memory, BenchImage::TgaRaw24, false)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_raw24_file, BenchImage::TgaRaw24, true)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TgaLimit, tga_raw24, BenchImage::TgaRaw24)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
