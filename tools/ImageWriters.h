#pragma once
// What dibdecode writes a decoded bitmap as.

#include <cstdio>
#include <string>

class CMemDibBitmap;

enum class OutputKind { Png, Bmp, Raw, Jpeg };

// "png", "bmp", "raw", "jpg" or "jpeg" (any case) to a kind; false for
// anything else.
bool OutputKindFromName(const std::string& name, OutputKind& kind);
// The extension written: "png", "bmp", "raw" or "jpg".
const char* OutputKindExtension(OutputKind kind);

// The deflate level that PNG output gets unless told otherwise: on 8-megapixel
// photos, faster than libvips' PNG writer at its default and files within 3 %
// of ImageMagick's (scripts/bench-writers.sh); levels above it cost up to ten
// times the time for a few percent.
constexpr int kDefaultPngCompression = 5;
constexpr int kMaxPngCompression = 9;
constexpr int kDefaultJpegQuality = 90;

struct WriteOptions {
    int compression = kDefaultPngCompression;  // PNG: 0 (stored) to 9
    int quality = kDefaultJpegQuality;         // JPEG: 1 to 100
};

// PNG: 8-bit bitmaps as paletted PNG, 32-bit ones as RGBA when the alpha
// flag is set, else RGB. BMP: the packed DIB behind a file header. Raw: rows
// top first, no padding. JPEG: baseline YCbCr, colour at half resolution
// below quality 90 and at full resolution from 90 on; 8-bit bitmaps through
// their palette, and a picture with alpha composited on white, since JPEG
// has no alpha and the colour under a transparent pixel is often black or
// arbitrary. False when the data could not all be written; why then tells
// the writer's own reason, if it had one.
bool WriteBitmap(std::FILE* f, const CMemDibBitmap& bitmap, OutputKind kind, std::string* why = nullptr,
                 const WriteOptions& options = {});
