// BMP and TGA decoding speed, from memory and through DecodeFile, read
// against a warm memcpy of the same output size and against stb_image.
//
// Counters: "x_memcpy" is the decode time over the time of copying the
// 4-byte output into warm memory; "stb_x" is stb_image's time over ours on
// the same bytes (where stb_image reads the format).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchUtil.h"
#include "decoders/BmpFileDecoder.h"
#include "decoders/TargaDecoder.h"
#include "tools/samples/BmpWriter.h"
#include "tools/samples/TgaWriter.h"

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

// A picture with gradients, a disc and a noisy band, so that the RLE
// encoders write both runs and literal stretches.
void PictureRgba(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* bgra)
{
    const double fx = double(x) / w, fy = double(y) / h;
    const double dx = fx - 0.5, dy = fy - 0.5;
    uint8_t b = uint8_t(255 * fx), g = uint8_t(255 * fy), r = uint8_t(x / 64 * 16), a = 255;
    if (dx * dx + dy * dy < 0.08) b = 40, g = 200, r = 240;
    if (fy > 0.8) {
        const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
        b = uint8_t(v >> 8), g = uint8_t(v >> 16), a = uint8_t(v >> 24);
    }
    bgra[0] = b, bgra[1] = g, bgra[2] = r, bgra[3] = a;
}

std::vector<uint8_t> Bmp24(int32_t w, int32_t h)
{
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            PictureRgba(x, y, w, h, c);
            px[size_t(y) * w + x] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
        }
    BmpLayout s;
    s.width = w, s.height = h, s.bpp = 24;
    s.data = PackBmpRows(w, h, 24, px);
    return WriteBmp(s);
}

std::vector<uint8_t> BmpRle8(int32_t w, int32_t h)
{
    std::vector<uint8_t> idx(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - w * 0.5, dy = y - h * 0.5;
            idx[size_t(y) * w + x] = y > h * 3 / 4 ? uint8_t(x * 7 + y) : uint8_t(std::sqrt(dx * dx + dy * dy) / 6);
        }
    BmpLayout s;
    s.width = w, s.height = h, s.bpp = 8, s.compression = 1;
    for (int i = 0; i < 256; ++i) s.palette.push_back(uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 3 & 255));
    s.data = EncodeBmpRle8(w, h, idx);
    return WriteBmp(s);
}

std::vector<uint8_t> Tga(int32_t w, int32_t h, int depth, bool rle)
{
    std::vector<uint8_t> px;
    px.reserve(size_t(w) * size_t(h) * 4);
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            PictureRgba(x, y, w, h, c);
            px.insert(px.end(), c, c + depth / 8);
        }
    TgaLayout s;
    s.imageType = rle ? 10 : 2;
    s.width = uint16_t(w), s.height = uint16_t(h), s.pixelDepth = uint8_t(depth);
    s.data = rle ? EncodeTgaRle(px, depth / 8, 0) : px;
    return WriteTga(s);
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

enum Image { BMP24, BMP_RLE8, TGA_RLE32, TGA_RAW24 };

const std::vector<uint8_t>& ImageBytes(Image kind, int32_t w, int32_t h)
{
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> cache;
    const std::string key = std::to_string(kind) + "/" + std::to_string(w) + "x" + std::to_string(h);
    for (const auto& [k, v] : cache)
        if (k == key) return v;
    std::vector<uint8_t> bytes;
    switch (kind) {
    case BMP24: bytes = Bmp24(w, h); break;
    case BMP_RLE8: bytes = BmpRle8(w, h); break;
    case TGA_RLE32: bytes = Tga(w, h, 32, true); break;
    case TGA_RAW24: bytes = Tga(w, h, 24, false); break;
    }
    cache.emplace_back(key, std::move(bytes));
    return cache.back().second;
}

[[maybe_unused]] bool StbReads(Image kind) { return kind != BMP_RLE8; }

template <class D>
void Run(benchmark::State& state, Image kind, bool fromFile)
{
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const auto& bytes = ImageBytes(kind, w, h);
    std::string path;
    if (fromFile) path = Files().Write("image" + std::to_string(kind) + "_" + std::to_string(w) + ".bin", bytes);

    D decoder;
    CMemDibBitmap bitmap;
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
    // bitmap right after the timed loop.
    const double ours = MedianSeconds(decodeOnce, 15);
    state.counters["x_memcpy"] = ours / MemcpySeconds(w, h);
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
        state.counters["stb_x"] = stb / ours;
    }
#endif
}

#if DIBDECODE_HAVE_STB
void BM_Stb(benchmark::State& state, Image kind)
{
    const auto& bytes = ImageBytes(kind, int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        int sw = 0, sh = 0, n = 0;
        stbi_uc* p = stbi_load_from_memory(bytes.data(), int(bytes.size()), &sw, &sh, &n, 4);
        if (!p) state.SkipWithError("stb_image refused the image");
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
    SetPixelCounters(state, state.range(0) * state.range(1));
}
BENCHMARK_CAPTURE(BM_Stb, bmp24, BMP24)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, tga_rle32, TGA_RLE32)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stb, tga_raw24, TGA_RAW24)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
#endif

void BM_Bmp(benchmark::State& state, Image kind, bool fromFile) { Run<CBmpFileDecoder>(state, kind, fromFile); }
void BM_Tga(benchmark::State& state, Image kind, bool fromFile) { Run<CTargaDecoder>(state, kind, fromFile); }

}  // namespace

BENCHMARK_CAPTURE(BM_Bmp, bmp24_memory, BMP24, false)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp24_file, BMP24, true)->Args({2048, 1023})->Args({256, 256})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp_rle8_memory, BMP_RLE8, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bmp, bmp_rle8_file, BMP_RLE8, true)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_rle32_memory, TGA_RLE32, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_rle32_file, TGA_RLE32, true)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_raw24_memory, TGA_RAW24, false)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tga, tga_raw24_file, TGA_RAW24, true)->Args({2048, 1023})->Unit(benchmark::kMillisecond);
