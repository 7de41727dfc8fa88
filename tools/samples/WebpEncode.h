#pragma once
// WebP writing through libwebp's encoder and muxer, for the samples, the
// tests and the benchmarks. Builds with libwebp only (DIBDECODE_WEBP).

#include <cstdint>
#include <vector>

// pixels: rows top first, red, green, blue (channels 3) or with alpha (4).
std::vector<uint8_t> EncodeWebpLossy(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels,
                                     float quality = 80);
// Lossless; with exact, the colour under fully transparent pixels is kept.
std::vector<uint8_t> EncodeWebpLossless(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int channels,
                                        bool exact = false);
// webp with an ICCP chunk carrying profile.
std::vector<uint8_t> WebpWithIcc(const std::vector<uint8_t>& webp, const std::vector<uint8_t>& profile);

struct WebpFrame {
    std::vector<uint8_t> bitstream;  // a still WebP file
    int32_t x = 0, y = 0;            // even offsets on the canvas
    bool blend = true;               // else the frame replaces what lies below
    bool disposeToBackground = false;
};
// An animation of frames on a canvas, looping forever.
std::vector<uint8_t> WebpAnimation(int32_t canvasWidth, int32_t canvasHeight, const std::vector<WebpFrame>& frames);
