#pragma once
// The platform layer behind CGdiDibBitmap: a pixel buffer that can outlive
// the bitmap object and be handed to the host. On Windows a DIB section
// (CreateDIBSection / DeleteObject); elsewhere a separately owned buffer
// behind an opaque handle.

#include <cstdint>

using DibSectionHandle = void*;  // HBITMAP on Windows

// info: a BITMAPINFOHEADER followed by its palette. Returns null (and leaves
// *pixels null) when the section cannot be created.
DibSectionHandle CreateDibSection(const uint8_t* info, uint8_t** pixels);
void DeleteDibSection(DibSectionHandle section);

#if !defined(_WIN32)
// What a host needs to read a section it was handed (on Windows, GetObject
// with a DIBSECTION tells the same). The pixels are rows bottom-up, each
// stride bytes, as in every bitmap of this library.
struct DibSectionInfo {
    int32_t width;
    int32_t height;
    uint16_t depth;
    int32_t stride;
    uint8_t* pixels;
};

// False for a null handle.
bool DescribeDibSection(DibSectionHandle section, DibSectionInfo* info);
#endif
