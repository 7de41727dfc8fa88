#pragma once
// What the process holds at one moment: kernel handles, heap blocks,
// committed private memory and threads. Taken before and after loading and
// unloading a module, it shows what the module left behind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ProcessCensus {
    std::vector<uintptr_t> handles;  // every valid handle value, ascending
    size_t heapBytes = 0;            // busy blocks of every process heap
    size_t heapBlocks = 0;
    size_t privateBytes = 0;  // committed private pages of the address space
    int threads = 0;
};

// Fills census in place; a census reused from one call to the next keeps its
// storage, so that taking it does not itself move the heap figures.
void TakeCensus(ProcessCensus& census);

// "0x5c Event, 0x60 Thread": the handles of now that were not in before.
std::string NewHandles(const ProcessCensus& before, const ProcessCensus& now);
