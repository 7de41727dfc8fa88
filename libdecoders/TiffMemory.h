#pragma once
// libtiff glue: client procedures that let the library read TIFF data that is
// already in memory, and the process-wide error and warning handlers.
//
// Internal to the TIFF decoder and its tests: this header brings in tiffio.h,
// which the public decoder header keeps out.

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>

#include "framework/TextException.h"

// The client handle that the library passes back to every procedure.
struct TiffMemoryHandle {
    const uint8_t* data;  // not owned
    int32_t size;
    // 64 bits although the data is below 2 GiB: the library seeks with 64-bit
    // offsets, and a hostile offset must not wrap onto a valid position.
    int64_t position;
    // Set while OpenTiffInMemory waits for the library: a close procedure
    // called from a failed open then leaves the freeing to OpenTiffInMemory,
    // so the handle is freed exactly once whatever the library version does.
    bool opening;
};

// Opens the data read-only as "MemSource", with one allocation inside the
// library bounded to TiffMaxSingleAlloc(). Returns null when the library
// refuses the data (the reason went to TiffErrorHandler) or when the handle
// cannot be allocated. The handle is owned by the returned TIFF and freed by
// TIFFClose through TiffMemClose.
TIFF* OpenTiffInMemory(const uint8_t* data, int32_t size);

// Large enough for any strip or tile of an image within the bitmap size
// limit, small enough that a hostile header cannot make the library reserve
// gigabytes: 64 MiB at the default limit (eight times it), and four times a
// raised limit (16 bytes of samples for each 4-byte bitmap pixel), within
// what the platform's sizes can count.
constexpr int64_t kTiffMaxSingleAlloc = int64_t(64) << 20;
int64_t TiffMaxSingleAlloc();

tmsize_t TiffMemRead(thandle_t handle, void* buffer, tmsize_t count);
tmsize_t TiffMemWrite(thandle_t handle, void* buffer, tmsize_t count);
toff_t TiffMemSeek(thandle_t handle, toff_t offset, int whence);
int TiffMemClose(thandle_t handle);
toff_t TiffMemSize(thandle_t handle);
int TiffMemMap(thandle_t handle, void** base, toff_t* size);
void TiffMemUnmap(thandle_t handle, void* base, toff_t size);

// Records the message in TiffErrorText (cut to fit) and returns: the library
// then fails the call, and the decoder raises once it is back in C++.
void TiffErrorHandler(const char* module, const char* format, va_list args);
// Sends "Warning in LIBTIFF: <message>\n" to the trace log at level 2.
void TiffWarningHandler(const char* module, const char* format, va_list args);

// The last error message the library reported; starts empty, never cleared.
extern char TiffErrorText[kLineBufferSize];
// Counts the errors TiffErrorHandler has recorded, so that a decode can tell
// a message of its own from one left over from an earlier file.
uint32_t TiffErrorCount();
