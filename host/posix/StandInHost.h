#pragma once
// The stand-in for the host shell's API library (librkapi.so): it takes the
// two registration calls like the host would and records them, so that a
// test host can see what the module asked for, in which order, and call the
// registered callback itself.

#include <cstdint>

#include "host/rkapi.h"

#define STANDIN_EXPORT __attribute__((visibility("default")))

enum : int32_t {
    STANDIN_ADD = 1,
    STANDIN_REMOVE = 2,
};

struct StandInCall {
    int32_t kind;                // STANDIN_ADD or STANDIN_REMOVE
    char extension[16];          // as passed, cut to fit; "" for a null one
    ImageFilterProc callback;
    int32_t result;              // what the call returned to the module
};

extern "C" {
// Every call since the last reset, oldest first. False past the end.
STANDIN_EXPORT int32_t StandInCallCount();
STANDIN_EXPORT bool StandInGetCall(int32_t index, StandInCall* call);
// The registrations the host holds now, in the order they were added.
STANDIN_EXPORT int32_t StandInFilterCount();
STANDIN_EXPORT bool StandInGetFilter(int32_t index, StandInCall* filter);
// Forgets the calls (the registrations stay).
STANDIN_EXPORT void StandInClearCalls();
}
