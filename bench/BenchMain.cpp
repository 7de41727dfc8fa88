// The benchmarks' shared pieces: memcpy and first-touch baselines that every
// decoder's figures are read against.

#include <benchmark/benchmark.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchUtil.h"

namespace {

#if !defined(_WIN32)
// Keep freed blocks in the heap instead of returning them to the system, so
// that a decode measures the decoder on warm memory; BM_FirstTouch shows what
// fresh pages cost on their own. (The Windows heap gives large blocks back
// whatever it is told: there the bitmap keeps its own, see CWarmBitmap.)
const bool kWarmHeap = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();
#endif

// Fresh pages of n bytes, and giving them back.
void* MapFresh(size_t n)
{
#if defined(_WIN32)
    return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : m;
#endif
}

void Unmap(void* m, size_t n)
{
#if defined(_WIN32)
    (void)n;
    VirtualFree(m, 0, MEM_RELEASE);
#else
    munmap(m, n);
#endif
}

// Copying the output size into warm memory: the floor for any decoder that
// writes every output byte once.
void BM_MemcpyWarm(benchmark::State& state)
{
    const size_t n = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    std::vector<uint8_t> src(n, 1), dst(n, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, state.range(0) * state.range(1));
}

// Page faults of fresh output memory, which a decode into a newly created
// bitmap pays on top of its own work. Mapped directly, since the heap keeps
// freed bitmaps warm on purpose (above).
void BM_FirstTouch(benchmark::State& state)
{
    const size_t n = size_t(state.range(0)) * size_t(state.range(1)) * 4;
    const int64_t faultsBefore = PageFaults();
    for (auto _ : state) {
        void* m = MapFresh(n);
        if (!m) {
            state.SkipWithError("no fresh pages");
            break;
        }
        uint8_t* p = static_cast<uint8_t*>(m);
        for (size_t i = 0; i < n; i += 4096) p[i] = 1;
        benchmark::DoNotOptimize(p);
        Unmap(m, n);
    }
    SetFaultCounter(state, faultsBefore);
    SetPixelCounters(state, state.range(0) * state.range(1));
}

}  // namespace

int64_t PageFaults()
{
#if defined(_WIN32)
    // Under Wine the count Windows gives stands still. scripts/bench-compare.sh
    // names the Linux process (the one Wine runs this program in) in
    // BENCH_UNIX_PID, and its Z: drive shows that process's count, the tenth
    // field of /proc/PID/stat (the name, the second field, is in parentheses
    // and may hold spaces).
    static const char* const unixPid = std::getenv("BENCH_UNIX_PID");
    if (!unixPid) {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? int64_t(counters.PageFaultCount)
                                                                                      : 0;
    }
    char path[64], text[1024] = {};
    std::snprintf(path, sizeof path, "Z:\\proc\\%s\\stat", unixPid);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    const char* p = std::strrchr(text, ')');
    for (int field = 2; p && field < 10; ++field) p = std::strchr(p + 1, ' ');
    return p ? std::strtoll(p + 1, nullptr, 10) : 0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t(usage.ru_minflt) + int64_t(usage.ru_majflt);
#endif
}

BENCHMARK(BM_MemcpyWarm)->Args({2048, 1023})->Args({256, 256});
BENCHMARK(BM_FirstTouch)->Args({2048, 1023})->Args({256, 256});

BENCHMARK_MAIN();
