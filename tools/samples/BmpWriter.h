#pragma once
// Builds BMP files for the sample images and the tests: headers written
// field by field, pixel data packed into padded bottom-up rows or encoded as
// RLE4/RLE8 streams.

#include <cstdint>
#include <vector>

struct BmpLayout {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bpp = 24;
    uint32_t compression = 0;            // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 alpha bit fields
    std::vector<uint32_t> palette;       // 0x00RRGGBB, written as blue, green, red, 0
    int64_t clrUsed = -1;                // -1: the palette's size
    uint32_t infoSize = 40;              // biSize as written; the header is always 40 bytes
    uint32_t offBits = 0;                // 0: the true offset of the pixel data
    std::vector<uint8_t> data;           // pixel data or RLE stream, written as given
    std::vector<uint32_t> masks;         // colour masks, written after the info header
    uint32_t gap = 0;                    // bytes (0x5A) between the palette and the pixel data
    // A longer info header written whole (52, 56, 108 or 124 bytes; biSize
    // then says so): the masks go inside it, a V4 or V5 one declares sRGB.
    uint32_t headerBytes = 40;
};

std::vector<uint8_t> WriteBmp(const BmpLayout& layout);

// Packs pixels (rows top first; palette indices at 1, 4 and 8 bits,
// 0xAARRGGBB at 24 and 32) into bottom-up rows padded to 4 bytes.
std::vector<uint8_t> PackBmpRows(int32_t width, int32_t height, uint16_t bpp, const std::vector<uint32_t>& pixels);

// Encodes palette indices (rows top first) as an RLE8 or RLE4 stream with
// encoded and absolute runs, an end-of-line after every row and an
// end-of-bitmap at the end.
std::vector<uint8_t> EncodeBmpRle8(int32_t width, int32_t height, const std::vector<uint8_t>& indices);
std::vector<uint8_t> EncodeBmpRle4(int32_t width, int32_t height, const std::vector<uint8_t>& indices);
