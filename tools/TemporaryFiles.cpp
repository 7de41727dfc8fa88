/*
 * Keeps the locked list of open temporaries and builds their names; a slot index ties each
 * COutputFile to its entry until ForgetTemporary frees it.
 */
#include "tools/TemporaryFiles.h"

#include <atomic>
#include <cerrno>

#include "tools/ToolSystem.h"

CLiveTemporaries& LiveTemporaries()
{
    static CLiveTemporaries* live = new CLiveTemporaries;
    return *live;
}

int CreateRegisteredTemporary(const std::string& name, int (*create)(const char* name), int* slot)
{
    CLiveTemporaries& t = LiveTemporaries();
    std::lock_guard<std::mutex> hold(t.lock);
    size_t i = 0;
    while (i < t.names.size() && !t.names[i].empty()) ++i;
    // Slots are reused but never erased, so an index handed out stays right while the list grows.
    if (i == t.names.size()) t.names.emplace_back();
    const int fd = create(name.c_str());
    if (fd < 0) {
        *slot = -1;
        return -1;
    }
    // Entered only after create succeeded: a failed attempt leaves the slot free.
    t.names[i] = name;
    *slot = int(i);
    return fd;
}

void ForgetTemporary(int slot)
{
    if (slot < 0) return;
    CLiveTemporaries& t = LiveTemporaries();
    std::lock_guard<std::mutex> hold(t.lock);
    t.names[size_t(slot)].clear();
}

std::string TemporaryNameBeside(const std::string& target, const char* separators, unsigned long processId)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = target.find_last_of(separators);
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Cut to 180 bytes: with a 20-digit process id, a 10-digit counter and the 15-byte suffix the
    // name has 228.
    const std::string name = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 180);
    return folder + "." + name + "." + std::to_string(processId) + "-" + std::to_string(counter.fetch_add(1)) +
           COutputFile::TemporarySuffix();
}

COutputFile::~COutputFile() { Discard(); }

const char* COutputFile::TemporarySuffix() { return ".dibdecode-part"; }

void COutputFile::Forget()
{
    ForgetTemporary(m_slot);
    m_slot = -1;
}
