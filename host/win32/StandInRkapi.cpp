/*
 * Keeps a log of registration calls and a table of the registrations still held, both in static
 * arrays. Adding and removing change the table and pass their outcome through Record, so refused
 * calls are logged too. The log only grows until StandInReset, while the table shrinks with each
 * successful removal.
 */
#include "host/win32/StandInRkapi.h"

#include <cstring>

namespace {

// Fixed storage: the module calls in from its own start-up and shut-down,
// when nothing here may fail.
constexpr int32_t kMaxEvents = 64;
StandInEvent g_events[kMaxEvents];
int32_t g_eventCount = 0;
int32_t g_held = 0;

struct Registration {
    char extension[15];
    ImageFilterProc callback;
};
Registration g_registrations[kMaxEvents];

// Hands result back so that callers can log and return in one statement, even when the log is full
// and the call goes unrecorded.
int32_t Record(char op, const char* extension, ImageFilterProc callback, int32_t result)
{
    if (g_eventCount < kMaxEvents) {
        StandInEvent& e = g_events[g_eventCount++];
        e.op = op;
        std::memset(e.extension, 0, sizeof e.extension);
        if (extension) std::strncpy(e.extension, extension, sizeof e.extension - 1);
        e.callback = callback;
        e.result = result;
    }
    return result;
}

}  // namespace

extern "C" {

int32_t DIBDECODE_CALL AddImageFilter(const char* extension, ImageFilterProc callback)
{
    if (!extension || !callback || g_held == kMaxEvents) return Record('A', extension, callback, 0);
    Registration& r = g_registrations[g_held++];
    std::memset(r.extension, 0, sizeof r.extension);
    std::strncpy(r.extension, extension, sizeof r.extension - 1);
    r.callback = callback;
    return Record('A', extension, callback, 1);
}

// 1 when the pair was registered, 0 otherwise.
int32_t DIBDECODE_CALL RemoveImageFilter(const char* extension, ImageFilterProc callback)
{
    for (int32_t i = 0; extension && i < g_held; ++i) {
        if (g_registrations[i].callback == callback && std::strcmp(g_registrations[i].extension, extension) == 0) {
            // Closes the gap and keeps the order: with 5 held and i = 1, three entries move down.
            std::memmove(&g_registrations[i], &g_registrations[i + 1], sizeof(Registration) * size_t(g_held - i - 1));
            --g_held;
            return Record('R', extension, callback, 1);
        }
    }
    return Record('R', extension, callback, 0);
}

// The pointer leads to the live log, so entries read after a reset may be overwritten by new
// calls.
const StandInEvent* DIBDECODE_CALL StandInEvents(int32_t* count)
{
    if (count) *count = g_eventCount;
    return g_events;
}

int32_t DIBDECODE_CALL StandInRegistrationCount() { return g_held; }

void DIBDECODE_CALL StandInReset()
{
    g_eventCount = 0;
    g_held = 0;
}

}  // extern "C"
