#include "framework/AllocationRecord.h"

#include <atomic>
#include <cstddef>

namespace {

// Initial-exec on ELF: a dynamic TLS block is allocated on a thread's first
// access, and ld.so aborts when that allocation fails; the static TLS area
// is there from the thread's start. Windows builds count per process (the
// emulated TLS of mingw allocates on first access too): a failure on another
// thread of the module may then fail this decode as well, which only happens
// while memory runs out anyway.
#if defined(_WIN32)
std::atomic_uint32_t g_failures{0};
#elif defined(__GNUC__)
__thread uint32_t t_failures __attribute__((tls_model("initial-exec"))) = 0;
#else
thread_local uint32_t t_failures = 0;
#endif

}  // namespace

#if defined(_WIN32)
uint32_t AllocationFailures() { return g_failures.load(std::memory_order_relaxed); }
void NoteAllocationFailure() { g_failures.fetch_add(1, std::memory_order_relaxed); }
#else
uint32_t AllocationFailures() { return t_failures; }
void NoteAllocationFailure() { ++t_failures; }
#endif

#if defined(DIBDECODE_WRAP_ALLOCATOR)
// The linker's --wrap sends every malloc, calloc and realloc of the objects
// it links here (the static image libraries' as well as ours); __real_*
// are the C library's.
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);

void* __wrap_malloc(size_t size)
{
    void* p = __real_malloc(size);
    if (!p && size) NoteAllocationFailure();
    return p;
}

void* __wrap_calloc(size_t count, size_t size)
{
    void* p = __real_calloc(count, size);
    if (!p && count && size) NoteAllocationFailure();
    return p;
}

void* __wrap_realloc(void* old, size_t size)
{
    void* p = __real_realloc(old, size);
    if (!p && size) NoteAllocationFailure();
    return p;
}
}

bool LibraryAllocationsCounted() { return true; }
#else
bool LibraryAllocationsCounted() { return false; }
#endif
