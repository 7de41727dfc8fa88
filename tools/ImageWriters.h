#pragma once
// What dibdecode writes a decoded bitmap as.

#include <cstdio>
#include <string>

class CMemDibBitmap;

enum class OutputKind { Png, Bmp, Raw };

// "png", "bmp" or "raw" (any case) to a kind; false for anything else.
bool OutputKindFromName(const std::string& name, OutputKind& kind);
const char* OutputKindExtension(OutputKind kind);

// PNG: 8-bit bitmaps as paletted PNG, 32-bit ones as RGBA when the alpha
// flag is set, else RGB. BMP: the packed DIB behind a file header. Raw: rows
// top first, no padding. False when the data could not all be written; why
// then tells the PNG writer's own reason, if it had one.
bool WriteBitmap(std::FILE* f, const CMemDibBitmap& bitmap, OutputKind kind, std::string* why = nullptr);
