#pragma once
// The images every benchmark decodes, made once per size and kept. Most are
// the photo-like picture of tools/samples (what users decode); the "graphic"
// ones are the flat synthetic picture that run-length formats are made for.

#include <cstdint>
#include <string>
#include <vector>

enum class BenchImage {
    Bmp24,         // photo, 24-bit BMP
    BmpRle8,       // paletted photo, RLE8
    BmpRle8Graphic,
    Bmp16,         // photo, 16-bit BMP with 5-6-5 bit fields
    Bmp24TopDown,  // photo, 24-bit BMP behind a V5 header, top row first
    Bmp32,         // photo, 32-bit BMP whose fourth bytes are all 0 (opaque)
    TgaRaw24,      // photo, uncompressed 24-bit TGA, bottom row first
    TgaRle32,      // photo with alpha, RLE 32-bit TGA, packets across rows
    TgaRle32Graphic,
    TgaRle32Opaque, // the photo as TgaRle32 without declared alpha: shown opaque
    PngRgb,        // photo, 8-bit RGB PNG
    PngRgba,
    PngPalette,    // paletted photo
    Jpeg420,       // photo, quality 90, 4:2:0
    Gif,           // paletted photo
    WebpLossy,     // photo, quality 80 (in builds with libwebp)
    WebpLossless,  // photo
};

const std::vector<uint8_t>& BenchImageBytes(BenchImage kind, int32_t width, int32_t height);
const char* BenchImageName(BenchImage kind);
// The magick a peer library is told to read the bytes as.
const char* BenchImageFormat(BenchImage kind);
