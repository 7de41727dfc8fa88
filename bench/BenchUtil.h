#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/ByteSource.h"

// Megapixels per second, read off the counters of every benchmark.
inline void SetPixelCounters(benchmark::State& state, int64_t pixels)
{
    state.counters["MP/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Decodes bytes from memory with decoder D into a bitmap that is reused, so
// that the figure is the decoder's own work on warm output memory.
template <class D>
void DecodeFromMemory(benchmark::State& state, const std::vector<uint8_t>& bytes, int32_t depth = 32)
{
    D decoder;
    CMemDibBitmap bitmap;
    int64_t pixels = 0;
    for (auto _ : state) {
        CByteSource source;
        source.Open("bench", bytes.data(), int32_t(bytes.size()));
        decoder.DecodeSource(&source, &bitmap, depth);
        pixels = int64_t(bitmap.Width()) * bitmap.Height();
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetPixelCounters(state, pixels);
}
