#include "host/posix/StandInHost.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Filter {
    std::string extension;
    ImageFilterProc callback;
};

std::vector<StandInCall> g_calls;
std::vector<Filter> g_filters;
// Every call gets its own result (its number, counted from 1), so that a
// caller passing a result on can be seen to pass on the right one.
int32_t g_serial = 0;

int32_t Record(int32_t kind, const char* extension, ImageFilterProc callback, bool held)
{
    StandInCall call{};
    call.kind = kind;
    std::snprintf(call.extension, sizeof call.extension, "%s", extension ? extension : "");
    call.callback = callback;
    ++g_serial;
    // A removal of something never registered fails, as the host's would.
    call.result = held ? g_serial : 0;
    g_calls.push_back(call);
    return call.result;
}

void Fill(const Filter& f, StandInCall* out)
{
    *out = StandInCall{};
    out->kind = STANDIN_ADD;
    std::snprintf(out->extension, sizeof out->extension, "%s", f.extension.c_str());
    out->callback = f.callback;
}

}  // namespace

extern "C" {

STANDIN_EXPORT int32_t DIBDECODE_CALL AddImageFilter(const char* extension, ImageFilterProc callback)
{
    // The extension is the module's constant; copy it, the module may go.
    g_filters.push_back(Filter{extension ? extension : "", callback});
    return Record(STANDIN_ADD, extension, callback, true);
}

STANDIN_EXPORT int32_t DIBDECODE_CALL RemoveImageFilter(const char* extension, ImageFilterProc callback)
{
    const std::string ext = extension ? extension : "";
    for (auto it = g_filters.begin(); it != g_filters.end(); ++it) {
        if (it->extension == ext && it->callback == callback) {
            g_filters.erase(it);
            return Record(STANDIN_REMOVE, extension, callback, true);
        }
    }
    return Record(STANDIN_REMOVE, extension, callback, false);
}

int32_t StandInCallCount() { return int32_t(g_calls.size()); }

bool StandInGetCall(int32_t index, StandInCall* call)
{
    if (!call || index < 0 || size_t(index) >= g_calls.size()) return false;
    *call = g_calls[size_t(index)];
    return true;
}

int32_t StandInFilterCount() { return int32_t(g_filters.size()); }

bool StandInGetFilter(int32_t index, StandInCall* filter)
{
    if (!filter || index < 0 || size_t(index) >= g_filters.size()) return false;
    Fill(g_filters[size_t(index)], filter);
    return true;
}

void StandInClearCalls() { g_calls.clear(); }

}  // extern "C"
