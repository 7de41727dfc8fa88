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

// Enters name and makes its file with create (the descriptor, or -1 with
// errno set) under the lock: the cleanup, which keeps the lock once it has
// it, then either finds the name with its file made or runs before and the
// file is never made. Returns the descriptor; *slot is the name's slot, or
// -1 when the file could not be made (errno says why).
int CreateRegisteredTemporary(const std::string& name, int (*create)(const char* name), int* slot);
// Clears slot, which the caller holds no lock for; nothing for -1.
void ForgetTemporary(int slot);

// A name for a new temporary beside target: a dot, target's name (cut so
// that the whole stays within a file name's 255 bytes), the process and a
// number of this process's own, then COutputFile::TemporarySuffix().
// separators: the characters that end a folder in a path.
std::string TemporaryNameBeside(const std::string& target, const char* separators, unsigned long processId);
