// Every row converter, each variant this processor runs, on one row of 2048
// pixels in cache: what the SIMD variants gain over the portable ones.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchUtil.h"
#include "convert/RowConvert.h"

namespace {

using rowconvert::Conversion;

// Convert's benchmarks look names up as kNames[c], where c is the value cast to Conversion, so the
// entries must stay in the order of the enumerators. The assert below catches a missing or extra
// name, not two that are swapped.
const char* const kNames[] = {"Copy8",        "Index4ToIndex", "Index2ToIndex", "Index1ToIndex", "Index8ToBgra",
                              "Index4ToBgra", "Index2ToBgra",  "Index1ToBgra",  "Bgr24ToBgra",   "Rgb24ToBgra",
                              "Copy32",       "RgbaToBgra",    "AbgrToBgra",    "Grey8ToBgra",   "X555LeToBgra",
                              "A1555LeToBgra", "X555BeToBgra", "Planes3ToBgra", "Planes4ToBgra",
                              "BgrxToBgra",   "GreyAlphaToBgra", "GreyXToBgra", "CmykToBgra",
                              "InvertedCmykToBgra"};
static_assert(sizeof kNames / sizeof kNames[0] == size_t(Conversion::Count));

constexpr int32_t kWidth = 2048;

void Convert(benchmark::State& state, rowconvert::RowProc proc)
{
    // Both rows get 4 bytes a pixel, 8192 in all, whatever the conversion needs; the palette is
    // 256 entries of 4 bytes. Every conversion gets the palette pointer.
    std::vector<uint8_t> src(size_t(kWidth) * 4), dst(size_t(kWidth) * 4), palette(1024);
    // The shift adds 1 every 32 bytes, so the pattern does not repeat after 256: byte 0 is 0, byte
    // 256 is 8.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + (i >> 5));
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 13);
    for (auto _ : state) {
        proc(dst.data(), src.data(), kWidth, palette.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, kWidth);
}

const bool kRegistered = [] {
    for (int c = 0; c < int(Conversion::Count); ++c)
        for (const auto& v : rowconvert::RowProcVariants(Conversion(c)))
            benchmark::RegisterBenchmark(("BM_Convert/" + std::string(kNames[c]) + "/" + v.name).c_str(), Convert, v.proc);
    return true;
}();

}  // namespace
