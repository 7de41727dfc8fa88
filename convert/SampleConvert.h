#pragma once
// Sample converters for formats that store samples of any width and kind
// (TIFF): a row of stored samples is first unpacked into 16-bit units, then
// the units of each pixel are assembled into a bitmap pixel (blue, green,
// red, alpha). Both steps are picked once per image; their loops carry no
// branches on the layout.
//
// Internal to the library (not installed).

#include <cstddef>
#include <cstdint>

namespace sampleconvert {

enum class SampleKind : uint8_t { Unsigned, Signed, Float };

struct SampleFormat {
    int32_t bits = 8;  // 1 to 16, 24, 32 for integers; 16, 24, 32, 64 for floats
    SampleKind kind = SampleKind::Unsigned;
    // Floats: the stored values shown as 0 and 255 (0.0 and 1.0 unless the
    // file says otherwise).
    double floatMin = 0.0, floatMax = 1.0;
    // Unsigned 16-bit samples scaled by their high byte (truncated) rather
    // than rounded: how 16-bit grey has always been shown here.
    bool highByte = false;
};

// What the units hold.
enum class Units : uint8_t {
    Scaled,  // each sample scaled to 0-255, rounded
    Raw,     // each sample's stored bits (integers of at most 16 bits)
};

// Unpacks count samples from src (which starts on a byte) into dst[0],
// dst[step], dst[2 * step]... Samples of 16 bits or more are in the
// machine's byte order; narrower ones are packed from the top bit of each
// byte down.
using UnpackProc = void (*)(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format);

// Null when the format cannot be unpacked into those units.
UnpackProc PickUnpack(const SampleFormat& format, Units units);

// How a pixel's units make a colour.
enum class Colour : uint8_t {
    Grey,          // scaled grey, black at 0
    GreyInverted,  // scaled grey, white at 0
    Rgb,           // scaled red, green, blue
    Cmyk,          // scaled inks: red = (255 - C)(255 - K) / 255, truncated
    Inks,          // scaled inks kept as the bytes C, M, Y, K (for a profile)
    Palette,       // a raw index into the palette
    CieLab,        // raw L (0 to 100 over the full range), a and b signed
    IccLab,        // raw L, a and b offset by half the range
    ItuLab,        // raw L, a and b over the ITU default ranges
};

enum class Alpha : uint8_t {
    None,         // fourth byte 255
    Straight,     // as stored
    Associated,   // stored premultiplied: the colours are divided by it
};

struct PixelFormat {
    Colour colour = Colour::Rgb;
    Alpha alpha = Alpha::None;
    int32_t samplesPerPixel = 3;  // units per pixel
    int32_t alphaIndex = 0;       // which unit is alpha
    // Raw units: their width in bits (alpha is then scaled from it).
    int32_t rawBits = 8;
    // Palette: paletteEntries entries of blue, green, red, 255; an index
    // past the last takes the last.
    const uint8_t* palette = nullptr;
    uint32_t paletteEntries = 0;
};

// Makes width bitmap pixels from width x samplesPerPixel units.
using AssembleProc = void (*)(uint8_t* dst, const uint16_t* units, int32_t width, const PixelFormat& format);

AssembleProc PickAssemble(const PixelFormat& format);

// The un-premultiplication of one 8-bit colour value by its alpha.
inline uint8_t Unpremultiply(uint32_t c, uint32_t a)
{
    if (a == 0) return 0;
    const uint32_t v = (c * 255 + a / 2) / a;
    return uint8_t(v > 255 ? 255 : v);
}

// CIE L*a*b* (D50) to 8-bit sRGB through a Bradford adaptation to D65, in
// IEEE doubles with basic operations only, so the bytes are the same on every
// platform. L from 0 to 100.
void LabToBgr(double L, double a, double b, uint8_t* bgr);

}  // namespace sampleconvert
