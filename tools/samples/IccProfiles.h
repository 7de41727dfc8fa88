#pragma once
// ICC profiles made with lcms2, for the colour-management tests, benchmarks
// and fuzz seeds; and the ways to put one into an encoded file.

#include <cstdint>
#include <vector>

// Adobe RGB (1998)'s primaries, white point and gamma (563/256).
std::vector<uint8_t> AdobeRgbProfile();
// Grey with a linear tone curve: level v stands for v / 255 of the light.
std::vector<uint8_t> LinearGreyProfile();
// A CMYK output profile whose table (gridPoints a side) says what the plain
// arithmetic says: inks to the sRGB colour (255 - C)(255 - K) / 255 and so
// on, to Lab.
std::vector<uint8_t> PlainCmykProfile(int gridPoints = 17);

// The bodies of APP2 ICC_PROFILE segments carrying profile in count parts
// (0: as few as fit), numbered 1 to count; each says there are declared
// (0: count) parts.
std::vector<std::vector<uint8_t>> IccSegments(const std::vector<uint8_t>& profile, int count = 0, int declared = 0);
// jpeg with APP2 segments of the given bodies right after its SOI marker.
std::vector<uint8_t> WithAppSegments(const std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& bodies);

// A PNG chunk (length, type, data, CRC) and a PNG with chunks right after
// its IHDR chunk; an iCCP chunk for profile.
std::vector<uint8_t> PngChunk(const char* type, const std::vector<uint8_t>& data);
std::vector<uint8_t> WithPngChunks(const std::vector<uint8_t>& png, const std::vector<std::vector<uint8_t>>& chunks);
std::vector<uint8_t> IccpChunk(const std::vector<uint8_t>& profile);
