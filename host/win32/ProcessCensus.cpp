/*
 * Measures the calling process so that two moments can be compared. TakeCensus counts threads,
 * probes handle values, then walks heaps and address space, filling the caller's struct. The heap
 * walk comes after the handle list has its storage, so that storage is already in the heap
 * figures. NewHandles compares two results by handle value and asks ntdll for the type of each
 * added one.
 */
#include "host/win32/ProcessCensus.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

namespace {

// Handle values are multiples of 4; a process that holds more than this many
// handles is far beyond anything the tests do.
constexpr uintptr_t kLastHandleValue = 0x10000;

int CountThreads()
{
    // The thread snapshot covers the whole system whatever process id is passed, hence the owner
    // test in the loop.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    // Thread32First fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    ::CloseHandle(snapshot);
    return count;
}

void WalkHeaps(ProcessCensus& census)
{
    HANDLE heaps[64];
    const DWORD n = std::min<DWORD>(::GetProcessHeaps(64, heaps), 64);
    for (DWORD i = 0; i < n; ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry;
        // A null lpData makes HeapWalk start at the heap's first entry.
        entry.lpData = nullptr;
        while (::HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                census.heapBytes += entry.cbData;
                ++census.heapBlocks;
            }
        }
        ::HeapUnlock(heaps[i]);
    }
}

size_t CommittedPrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    for (uintptr_t at = 0; ::VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        // In a 32-bit address space the sum can wrap at the top: 0xFFFF0000 + 0x10000 gives 0, and
        // the walk would start over.
        if (next <= at) break;
        at = next;
    }
    return total;
}

// The object type behind a handle, through ntdll (diagnostics only).
std::string TypeName(uintptr_t value)
{
    typedef LONG(NTAPI * QueryObject)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query =
        reinterpret_cast<QueryObject>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    struct {
        USHORT length;
        USHORT maximum;
        const wchar_t* buffer;
        uint8_t rest[512];
    } info;
    ULONG size = 0;
    const int kObjectTypeInformation = 2;
    if (!query || query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, &info, sizeof info, &size) < 0 || !info.buffer)
        return "?";
    std::string name;
    // The length is in bytes: "Event" has 10, so 5 characters are copied.
    for (USHORT i = 0; i < info.length / 2; ++i) name += char(info.buffer[i]);
    return name;
}

}  // namespace

void TakeCensus(ProcessCensus& census)
{
    census.threads = CountThreads();
    // CountThreads has closed its snapshot by now, so that handle is not listed.
    census.handles.clear();
    // At most 16383 values (4 to 0xFFFC) follow, so push_back never reallocates.
    census.handles.reserve(kLastHandleValue / 4);
    // Wine's GetProcessHandleCount always answers 0: try every value.
    for (uintptr_t value = 4; value < kLastHandleValue; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) census.handles.push_back(value);
    }
    census.heapBytes = census.heapBlocks = 0;
    WalkHeaps(census);
    census.privateBytes = CommittedPrivateBytes();
}

std::string NewHandles(const ProcessCensus& before, const ProcessCensus& now)
{
    std::string out;
    for (uintptr_t value : now.handles) {
        // The search relies on the ascending order of TakeCensus. A handle closed and reopened
        // under the same value counts as old.
        if (std::binary_search(before.handles.begin(), before.handles.end(), value)) continue;
        char line[64];
        std::snprintf(line, sizeof line, "%s0x%x %s", out.empty() ? "" : ", ", unsigned(value), TypeName(value).c_str());
        out += line;
    }
    return out;
}
