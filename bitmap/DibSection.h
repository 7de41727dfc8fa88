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
