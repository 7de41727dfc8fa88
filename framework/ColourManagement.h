#pragma once
// Conversion of a decoded bitmap to sRGB through lcms2, from what a decoder
// found of the image's colour space. Internal to the library: not installed.

#include "framework/ImageDecoder.h"

class CBitmapBase;

// Converts the 32-bit pixels of bitmap (blue, green, red; the fourth byte
// kept), or the palette of an 8-bit one, in place. Rows that hold ink bytes
// (found.inks) become blue, green, red, 255 in every case: through the
// profile when it serves, else with the plain CMYK arithmetic of the row
// converters. Whatever cannot be used (a malformed or unsupported profile,
// one that does not fit the image, lcms2 out of memory) leaves the pixels
// as stored and writes one trace line; it never throws.
//
// Every call makes its own lcms2 context (no global plug-ins, its memory
// from a bounded allocator of its own) and frees it again: nothing is
// cached between calls.
void ConvertToSrgb(CBitmapBase* bitmap, const CImageDecoder::ColourFound& found);

// For the tests: the most the lcms2 context of one call may hold at once
// (bytes); 0 puts the default back.
void SetColourMemoryBudget(size_t bytes);
