// What auto-orientation adds to a decode: the flips in place and the turns
// into a re-created bitmap, on a 2048 x 1023 image at 32 bits (the largest
// the default limit holds) and at 8 bits, beside a memcpy of the same pixels.

#include <cstring>
#include <vector>

#include "BenchUtil.h"
#include "bitmap/Orientation.h"

namespace {

constexpr int32_t kWidth = 2048, kHeight = 1023;

void Orient(benchmark::State& state, int32_t orientation, uint16_t depth)
{
    CMemDibBitmap bitmap;
    bitmap.Create(kWidth, kHeight, depth, false);
    const size_t bytes = size_t(CBitmapBase::PixelBytes(kWidth, kHeight, depth));
    for (size_t i = 0; i < bytes; ++i) bitmap.Pixels()[i] = uint8_t(i * 31);
    for (auto _ : state) {
        ApplyOrientation(&bitmap, orientation);
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetPixelCounters(state, int64_t(kWidth) * kHeight);
}

void Memcpy(benchmark::State& state)
{
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    }
    SetPixelCounters(state, int64_t(kWidth) * kHeight);
}

}  // namespace

BENCHMARK_CAPTURE(Orient, FlipX32, ORIENT_FLIP_X, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Orient, FlipY32, ORIENT_FLIP_Y, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Orient, Turn180_32, ORIENT_TURN_180, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Orient, TurnCw32, ORIENT_TURN_CW, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Orient, Transverse32, ORIENT_TRANSVERSE, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Orient, TurnCw8, ORIENT_TURN_CW, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy)->Name("Orient/memcpy32")->Unit(benchmark::kMillisecond);
