#pragma once
// What the dibdecode tool needs of the operating system beyond the C++
// library: output files that appear whole or not at all, the cleanup on an
// interrupt, and the machine's memory. One file per platform implements it.

#include <cstdint>
#include <cstdio>
#include <string>

// A file written under a hidden temporary name in its target's folder and
// moved to the target only once it is complete and on disk, so that the
// target is either what it was or the whole new file. The temporary is
// removed on every other way out: a failure, destruction without Commit, or
// an interrupt (see InstallInterruptCleanup).
class COutputFile {
public:
    COutputFile() = default;
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;
    ~COutputFile();

    // Creates the temporary beside target. False with the system's error
    // number in err when it cannot be made.
    bool Open(const std::string& target, int& err);
    std::FILE* Stream() const { return m_file; }
    // Flushes, syncs and closes the temporary and moves it to the target:
    // over an existing file only with replace; without, a target that exists
    // (also one that appeared since it was checked) is left as it is and err
    // is EEXIST. On any failure the temporary is removed and err tells why:
    // the first error a write met, if one did.
    bool Commit(bool replace, int& err);
    // The first error the system gave a write so far (after flushing what
    // is buffered), 0 when none did: why a writer that failed failed.
    int WriteError();
    // Removes the temporary (nothing when none is open).
    void Discard();

    // The hidden temporaries' names start with a dot and end in this.
    static const char* TemporarySuffix();

private:
    void Forget();

    std::string m_target;
    std::string m_temp;
    std::FILE* m_file = nullptr;
    int m_fd = -1;
    int m_slot = -1;
    int m_writeError = 0;
};

// From here on an interrupt (SIGINT or SIGTERM; Ctrl-C or Ctrl-Break on a
// Windows console) removes every open temporary and then ends the process as
// the interrupt would have. Call it once, before any thread starts.
void InstallInterruptCleanup();

// A name the library's trace log can open to write to standard error. Lines
// written through it and the tool's own messages then all go to the end,
// also when standard error is a file.
const char* StandardErrorForTrace();

// Whether standard error is a terminal, and how wide it is (80 when unknown).
bool StderrIsTerminal();
int TerminalColumns();

// The machine's physical memory in bytes (0 when unknown).
int64_t PhysicalMemory();

// True for the errors of a full disk or an exhausted quota.
bool IsNoSpace(int err);

// The system's text for an error number.
std::string SystemErrorText(int err);
