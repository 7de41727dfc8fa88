#pragma once
// The stand-in for the host shell's rkapi.dll: it records every
// registration call, so that the test host can check what the module did.

#include <cstdint>

#include "host/rkapi.h"

struct StandInEvent {
    char op;  // 'A' for AddImageFilter, 'R' for RemoveImageFilter
    char extension[15];
    ImageFilterProc callback;
    int32_t result;
};

extern "C" {
// All calls so far, oldest first; *count receives their number.
const StandInEvent* DIBDECODE_CALL StandInEvents(int32_t* count);
// Registrations added and not yet removed.
int32_t DIBDECODE_CALL StandInRegistrationCount();
void DIBDECODE_CALL StandInReset();
}
