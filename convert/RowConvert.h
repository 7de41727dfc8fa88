#pragma once
// Row converters: every decoder turns its source rows into bitmap rows
// (4-byte blue, green, red, fourth byte; or 1-byte palette indices) through
// one of these. A decoder picks its converter once per image (the PICT
// decoder once per record); the inner loops carry no format branches and no
// bounds checks, since the caller has taken the row's source bytes as one
// checked unit.
//
// Where the processor has faster instructions (SSSE3, AVX2) the pick gives a
// variant compiled for them, chosen once per process. Every variant gives
// exactly the bytes of the portable one. DIBDECODE_FORCE_PORTABLE=1 in the
// environment makes every pick the portable one, so that the tests run both
// paths on any machine.
//
// Internal to the library: no public header includes this one, and it is not
// installed.

#include <cstdint>
#include <cstring>
#include <vector>

namespace rowconvert {

// dst receives width pixels made from src. palette: 256 entries of 4 bytes
// in destination layout, all initialised, so that every index of 8 bits or
// fewer stays inside it (the 1-bit converters read entries 0 and 1 only);
// converters that need none ignore it.
using RowProc = void (*)(uint8_t* dst, const uint8_t* src, int32_t width, const uint8_t* palette);

enum class Conversion : int {
    Copy8,          // 1-byte pixels as they are
    Index4ToIndex,  // two pixels a byte, leftmost in the high nibble
    Index2ToIndex,  // four pixels a byte, leftmost in the top two bits
    Index1ToIndex,  // eight pixels a byte, leftmost in the top bit
    Index8ToBgra,   // the palette entry of each byte
    Index4ToBgra,
    Index2ToBgra,
    Index1ToBgra,
    Bgr24ToBgra,    // blue, green, red; fourth byte 255
    Rgb24ToBgra,    // red, green, blue; fourth byte 255
    Copy32,         // 4-byte pixels as they are
    RgbaToBgra,     // red, green, blue, alpha; dst may equal src
    AbgrToBgra,     // alpha, blue, green, red; dst may equal src
    Grey8ToBgra,    // blue = green = red = the byte; fourth byte 255
    X555LeToBgra,   // 16-bit little-endian x RRRRR GGGGG BBBBB; fourth byte 255
    A1555LeToBgra,  // the same with the top bit as alpha 255, else 0
    X555BeToBgra,   // 16-bit big-endian x RRRRR GGGGG BBBBB; fourth byte 255
    Planes3ToBgra,  // red, green and blue planes of width bytes, one after the other
    Planes4ToBgra,  // alpha, red, green and blue planes
    BgrxToBgra,     // blue, green, red, an unused byte; fourth byte 255
    GreyAlphaToBgra,  // grey, alpha: blue = green = red = grey
    GreyXToBgra,    // grey, an unused byte; fourth byte 255
    // C, M, Y, K as the JPEG library hands them out; fourth byte 255; dst may
    // equal src. Red = (255 - C)(255 - K) / 255, truncated, green from M,
    // blue from Y: libtiff's arithmetic for CMYK, so both formats agree.
    CmykToBgra,
    // The same for data stored inverted (behind an Adobe marker, as
    // Photoshop writes it): red = C x K / 255 on the bytes as they are.
    InvertedCmykToBgra,
    Count
};

// The converter for c: the fastest variant this processor runs, or the
// portable one when DIBDECODE_FORCE_PORTABLE is set.
RowProc PickRowProc(Conversion c);

// For the tests: every variant of c this processor can run, portable first.
struct RowProcVariant {
    const char* name;  // "portable", "ssse3", "avx2"
    RowProc proc;
};
std::vector<RowProcVariant> RowProcVariants(Conversion c);
// True when PickRowProc(c) is the portable converter.
bool PicksPortable(Conversion c);
// True when the picks give the portable converters only.
bool PortableForced();

// count grey palette entries (blue = green = red, fourth byte 255) spread
// evenly from 0 to top: entry i = i x top / (count - 1).
void FillGreyRamp(uint8_t* entries, int32_t count, int32_t top);

// Stores one destination pixel of pixelBytes (1 or 4) count times: the runs
// of the run-length formats.
inline void FillPixels(uint8_t* d, const uint8_t* pixel, int32_t count, int32_t pixelBytes)
{
    if (pixelBytes == 1) {
        std::memset(d, pixel[0], size_t(count));
        return;
    }
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    for (int32_t x = 0; x < count; ++x, d += 4) std::memcpy(d, &v, 4);
}

// Copies count 4-byte pixels in 16-byte moves, inline: for short copies
// (the literal packets of the run-length formats, at most 128 pixels) where a
// call to memcpy costs more than the copy.
inline void CopyPixels32(uint8_t* d, const uint8_t* s, int32_t count)
{
    int32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        uint8_t block[16];
        std::memcpy(block, s + 4 * x, 16);
        std::memcpy(d + 4 * x, block, 16);
    }
    for (; x < count; ++x) {
        uint32_t v;
        std::memcpy(&v, s + 4 * x, 4);
        std::memcpy(d + 4 * x, &v, 4);
    }
}

}  // namespace rowconvert
