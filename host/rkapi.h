#pragma once
// The host shell's API (rkapi.dll) as this module uses it.

#include <cstdint>

#if defined(_WIN32)
#define DIBDECODE_CALL __cdecl
#else
#define DIBDECODE_CALL
#endif

// HBITMAP on Windows: a DIB section of 32 bits per pixel that the host owns.
typedef void* DibHandle;
typedef DibHandle(DIBDECODE_CALL* ImageFilterProc)(uintptr_t hostValue, const char* path);

extern "C" {
int32_t DIBDECODE_CALL AddImageFilter(const char* extension, ImageFilterProc callback);
int32_t DIBDECODE_CALL RemoveImageFilter(const char* extension, ImageFilterProc callback);
}
