#pragma once
// Builds TGA files for the sample images and the tests: the 18-byte header
// written field by field, then the ID field, the colour map and the image
// data as given; plus a run-length encoder for the image data.

#include <cstdint>
#include <vector>

struct TgaLayout {
    std::vector<uint8_t> id;        // image ID field; its size is the ID length
    uint8_t colorMapType = 0;
    uint8_t imageType = 2;
    uint16_t firstEntryIndex = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 24;
    uint8_t descriptor = 0;         // 0x20: top row first
    std::vector<uint8_t> colorMap;  // written as given
    std::vector<uint8_t> data;      // image data, written as given
    // 0 to 255: a TGA 2.0 extension area with this attributes type, and the
    // footer, follow the image data; -1: neither.
    int32_t attributesType = -1;
};

std::vector<uint8_t> WriteTga(const TgaLayout& layout);

// Run-length encodes pixels of bytesPerPixel bytes each, in file order.
// With rowWidth > 0 no packet crosses the end of a row of that many pixels;
// with 0 packets run on across rows, as many encoders write them.
std::vector<uint8_t> EncodeTgaRle(const std::vector<uint8_t>& pixels, int32_t bytesPerPixel, int32_t rowWidth);
