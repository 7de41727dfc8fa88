#pragma once
// The hidden temporaries that COutputFile has open at this moment, shared by
// both platforms' files: each platform's interrupt cleanup removes them.

#include <mutex>
#include <string>
#include <vector>

// The cleanup takes the lock and never gives it back: no worker can then
// move a temporary into place or start a new one while it removes them.
struct CLiveTemporaries {
    std::mutex lock;
    std::vector<std::string> names;  // empty: a free slot
};

// Made on first use and never destroyed: it outlives every thread at exit.
CLiveTemporaries& LiveTemporaries();

// Enters name (before the file exists, so that an interrupt between the two
// steps cannot leave it behind); returns its slot.
int RegisterTemporary(const std::string& name);
// Clears slot, which the caller holds no lock for; nothing for -1.
void ForgetTemporary(int slot);

// A name for a new temporary beside target: a dot, target's name (cut so
// that the whole stays within a file name's 255 bytes), the process and a
// number of this process's own, then COutputFile::TemporarySuffix().
// separators: the characters that end a folder in a path.
std::string TemporaryNameBeside(const std::string& target, const char* separators, unsigned long processId);
