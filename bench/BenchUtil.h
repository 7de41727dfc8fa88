#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

// Megapixels per second, read off the counters of every benchmark.
inline void SetPixelCounters(benchmark::State& state, int64_t pixels)
{
    state.counters["MP/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
}

// A packed-DIB bitmap that keeps its block when it is re-created, so that
// the decodes into it write warm memory on every heap (the Windows heap maps
// every large block afresh).
class CWarmBitmap : public CMemDibBitmap {
public:
    ~CWarmBitmap() override
    {
        CWarmBitmap::FreeStorage();
        std::free(m_spare);
    }

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override
    {
        const size_t total = size_t(CheckedPackedSize(width, height, depth));
        if (m_spareSize < total) {
            std::free(m_spare);
            m_spare = static_cast<uint8_t*>(std::malloc(total));
            m_spareSize = m_spare ? total : 0;
            if (!m_spare) RaiseError(DERR_NO_MEMORY, "Out of memory allocating bitmap.");
        }
        m_headerBlock = m_spare, m_blockSize = m_spareSize;
        m_spare = nullptr, m_spareSize = 0;
        WriteBitmapInfoHeader(m_headerBlock, width, height, depth);
        LocatePointers();
        FinishCreate(width, height, depth, alpha);
    }

    void FreeStorage() override
    {
        if (m_headerBlock) {
            std::free(m_spare);
            m_spare = m_headerBlock, m_spareSize = m_blockSize;
            m_headerBlock = nullptr, m_blockSize = 0;
        }
        m_palette = nullptr;
        m_pixels = nullptr;
        FreeRowTable();
    }

private:
    size_t m_blockSize = 0;  // of m_headerBlock, when it is one of ours
    uint8_t* m_spare = nullptr;
    size_t m_spareSize = 0;
};

// The page faults of this process so far. The output bitmap stays warm, but
// a decode whose own buffers come as fresh pages still pays for faulting them
// in: the Windows heap maps every large block afresh, where glibc's keeps
// freed blocks.
int64_t PageFaults();

// "faults": the page faults of each iteration since faultsBefore.
inline void SetFaultCounter(benchmark::State& state, int64_t faultsBefore)
{
    const double faults = double(PageFaults() - faultsBefore);
    state.counters["faults"] = state.iterations() ? faults / double(state.iterations()) : 0.0;
}

// Decodes bytes from memory with decoder D into a bitmap that is reused, so
// that the figure is the decoder's own work on warm output memory.
template <class D>
void DecodeFromMemory(benchmark::State& state, const std::vector<uint8_t>& bytes, int32_t depth = 32)
{
    D decoder;
    CWarmBitmap bitmap;
    int64_t pixels = 0;
    const int64_t faultsBefore = PageFaults();
    for (auto _ : state) {
        CByteSource source;
        source.Open("bench", bytes.data(), int32_t(bytes.size()));
        decoder.DecodeSource(&source, &bitmap, depth);
        pixels = int64_t(bitmap.Width()) * bitmap.Height();
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetFaultCounter(state, faultsBefore);
    SetPixelCounters(state, pixels);
}
