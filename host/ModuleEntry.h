#pragma once
// The module's three exports and the image-filter callback it registers.

#include <cstdint>

#include "host/rkapi.h"

#if defined(_WIN32)
#define DIBDECODE_EXPORT
#else
#define DIBDECODE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// record: the host's record; the 32-bit value at byte offset 136 is passed on
// to initModuleEx.
DIBDECODE_EXPORT int32_t DIBDECODE_CALL initModule(uintptr_t a, uintptr_t b, const void* record);
DIBDECODE_EXPORT int32_t DIBDECODE_CALL initModuleEx(uintptr_t a, uintptr_t b, uintptr_t c);
DIBDECODE_EXPORT int32_t DIBDECODE_CALL quitModule();
// Never lets an exception out: a failure is a null handle, its text already
// in the trace log.
DibHandle DIBDECODE_CALL imageFilterCallback(uintptr_t hostValue, const char* path);
}
