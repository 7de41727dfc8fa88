#pragma once
// A picture that behaves like a photograph for the encoders: the landscape of
// RenderScene, with soft shading, fine texture and sensor-like noise, so that
// hardly two neighbouring pixels are equal. Decoders and compressors see
// on it what they see on real photos (the plain scene compresses about twice
// as well as photos do, which makes every figure taken on it look too good).

#include <cstdint>
#include <vector>

// 8-bit samples, rows top first: red, green, blue (and alpha, a soft round
// mask, when channels is 4). The same arguments give the same picture.
std::vector<uint8_t> RenderPhoto(int32_t width, int32_t height, int channels = 3);

// The photo reduced to 256 colours (a 6 x 7 x 6 cube and 4 greys), one index
// a pixel, with its palette as red, green, blue triples: what a paletted
// photo (RLE8 BMP, 8-bit PNG) holds. Flat areas give runs, textured ones
// literals.
struct PalettedPhoto {
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette;  // 256 x red, green, blue
};
PalettedPhoto RenderPalettedPhoto(int32_t width, int32_t height);
