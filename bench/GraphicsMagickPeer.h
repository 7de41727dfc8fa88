#pragma once
// GraphicsMagick as a benchmark peer. Its functions have the same names as
// ImageMagick's, which the benchmark links, so it is loaded at run time with
// its own symbols bound first, and reached only through this file.

#include <cstddef>
#include <cstdint>

// False when the library is not installed.
bool GraphicsMagickAvailable();
// Reads the bytes as the given format and exports blue, green, red, alpha
// bytes into out (width x height x 4). False on any failure.
bool GraphicsMagickDecode(const uint8_t* bytes, size_t size, const char* format, uint8_t* out, size_t outBytes);
