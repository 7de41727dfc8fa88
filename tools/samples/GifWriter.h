#pragma once
// A GIF writer of our own for the samples, tests and fuzz seeds: frames of
// palette indices, LZW-compressed, with the optional parts a decoder has to
// get right (local tables, interlacing, transparency, frame offsets).

#include <cstdint>
#include <vector>

struct GifFrame {
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;        // width x height, rows top first
    std::vector<uint8_t> localPalette;   // red, green, blue triples; empty: the global one
    bool interlaced = false;
    int transparent = -1;                // a transparent index, or -1
    int delay = 0;                       // hundredths of a second, with a control extension
    int disposal = 0;
    bool control = false;                // write a graphic control extension
};

struct GifImage {
    bool gif89 = true;
    int32_t width = 0, height = 0;       // the logical screen
    std::vector<uint8_t> globalPalette;  // red, green, blue triples (2 to 256 entries)
    uint8_t background = 0;
    bool loop = false;                   // a NETSCAPE2.0 looping extension
    std::vector<GifFrame> frames;
};

std::vector<uint8_t> EncodeGif(const GifImage& image);
// The LZW data of indices at a minimum code size, as sub-blocks with their
// terminator (what follows the code size byte). A full table is cleared
// (clearWhenFull), or kept, with 12-bit codes, until the data ends, as
// some encoders do.
std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& indices, int minCodeSize, bool clearWhenFull = true);
