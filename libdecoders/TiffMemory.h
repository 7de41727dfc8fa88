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

// What the library reported during one decode. Each decode has its own, and
// the library hands it back to the handlers as their user data, so that
// decodes on other threads never see each other's messages.
struct TiffMessages {
    // The last error message; empty until the library reports one.
    char errorText[kLineBufferSize] = "";
    // Errors recorded so far, so that a decode can tell a message of its own
    // from none at all.
    uint32_t errorCount = 0;
};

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
    // Where TiffMemWrite records its error; may be null.
    TiffMessages* messages;
};

// Opens the data read-only as "MemSource", offered to the library as a
// mapped file (TiffMemMap) that it reads in place, with one allocation
// inside the library bounded to TiffMaxSingleAlloc(), and with the library's
// errors and warnings for this handle going to TiffErrorHandler and
// TiffWarningHandler with messages as their user data (never to the
// process-wide handlers, which belong to whoever else in the process uses
// the library). Returns null when the library refuses the data (the reason
// is in messages) or when the handle cannot be allocated. The handle is
// owned by the returned TIFF and freed by TIFFClose through TiffMemClose.
TIFF* OpenTiffInMemory(const uint8_t* data, int32_t size, TiffMessages* messages);

// The number of directories (pages) in the file's chain, at least 1 for a
// TIFF that opened. The walk reads only each directory's count and link; a
// link that leads outside the data or back into the chain ends it. What the
// library reports on the way is left out of messages, so that the decode of
// a page reads as it would without the count, unless it ran out of memory.
int32_t TiffPageCount(TIFF* tif, TiffMessages* messages);

// Large enough for any strip or tile of an image within the bitmap size
// limit, small enough that a hostile header cannot make the library reserve
// gigabytes: 64 MiB at the default limit (eight times it), and four times a
// raised limit (16 bytes of samples for each 4-byte bitmap pixel), within
// what the platform's sizes can count.
constexpr int64_t kTiffMaxSingleAlloc = int64_t(64) << 20;
// True when a message of libtiff's (or of libjpeg or zlib through it) says
// that a block could not be allocated.
bool TiffSaysOutOfMemory(const char* text);

int64_t TiffMaxSingleAlloc();

tmsize_t TiffMemRead(thandle_t handle, void* buffer, tmsize_t count);
tmsize_t TiffMemWrite(thandle_t handle, void* buffer, tmsize_t count);
toff_t TiffMemSeek(thandle_t handle, toff_t offset, int whence);
int TiffMemClose(thandle_t handle);
toff_t TiffMemSize(thandle_t handle);
int TiffMemMap(thandle_t handle, void** base, toff_t* size);
void TiffMemUnmap(thandle_t handle, void* base, toff_t size);

// The per-handle handlers; userData is the decode's TiffMessages. Both
// return 1: the message is dealt with, and the library passes it on to no
// process-wide handler.
// Records the message in the errorText (cut to fit) and returns: the library
// then fails the call, and the decoder raises once it is back in C++.
int TiffErrorHandler(TIFF* tif, void* userData, const char* module, const char* format, va_list args);
// Sends "Warning in LIBTIFF: <message>\n" to the trace log at level 2.
int TiffWarningHandler(TIFF* tif, void* userData, const char* module, const char* format, va_list args);
