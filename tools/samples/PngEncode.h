#pragma once
// PNG writing through libpng, for the samples, the tests and the benchmarks,
// and a test picture to feed it.

#include <cstddef>
#include <cstdint>
#include <vector>

struct PngImage {
    int32_t width = 0;
    int32_t height = 0;
    int colorType = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bitDepth = 8;
    bool interlaced = false;
    // Rows as the file stores them: samples of 16 bits big-endian, samples
    // below 8 bits packed leftmost first; PngRowBytes() bytes a row.
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;     // red, green, blue triples
    std::vector<uint8_t> trnsAlpha;   // tRNS of a palette image, one per entry
    std::vector<uint16_t> trnsColor;  // tRNS of a grey (1 value) or RGB (3) image
    int compressionLevel = 6;
};

size_t PngRowBytes(int32_t width, int colorType, int bitDepth);

// Raises nothing: a PngImage that libpng refuses gives an empty vector.
std::vector<uint8_t> EncodePng(const PngImage& image);

// A small landscape (sky, sun, hills, water), 8-bit samples: RGB, or RGBA with
// a soft round alpha mask when alpha is set.
std::vector<uint8_t> RenderScene(int32_t width, int32_t height, bool alpha = false);
