/*
 * Turns image samples of many widths and kinds into 4-byte pixels in two stages. A function from
 * PickUnpack widens stored samples into 16-bit units, and one from PickAssemble combines each
 * pixel's units into blue, green, red and alpha, or copies four inks as they are. Format decisions
 * are made in the two picks, which return null for combinations they refuse, so the result must be
 * tested before use. Both stages must agree on the units: palette and Lab colours read raw ones,
 * the others values scaled to 0 to 255. Lab pixels pass through LabToBgr, which works from tables
 * built at compile time.
 */
#include "convert/SampleConvert.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace sampleconvert {
namespace {

// v x 255 / max, rounded; max is odd (2^bits - 1), so no value lies halfway.
template <class T>
inline uint16_t ScaleTo8(T v, T max)
{
    // Adding (max - 1) / 2 before the division rounds to nearest: for 5 bits, v = 16 gives (4080 +
    // 15) / 31 = 132. The product needs 64 bits because a 32-bit sample times 255 overflows 32.
    return uint16_t((uint64_t(v) * 255 + (uint64_t(max) - 1) / 2) / uint64_t(max));
}

inline uint16_t ScaleFloat(double f, const SampleFormat& format)
{
    // NaN and minus infinity fail the first test and come out as 0.
    const double t = (f - format.floatMin) / (format.floatMax - format.floatMin) * 255.0;
    if (!(t > 0.0)) return 0;
    // Clamping comes before the cast, since converting a double outside the integer's range is
    // undefined. Plus infinity ends here as 255.
    if (t >= 255.0) return 255;
    return uint16_t(t + 0.5);
}

// Narrow samples, packed from each byte's top bit down. Reads no byte past
// the last that holds a bit of the last sample.
template <bool Scale>
void UnpackBits(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    const uint32_t bits = uint32_t(format.bits);
    const uint32_t mask = (1u << bits) - 1;
    // Flipping the top bit moves two's complement to an unsigned scale in the same order: with 4
    // bits, -8 (1000) becomes 0 and 7 (0111) becomes 15.
    const uint32_t flip = format.kind == SampleKind::Signed ? 1u << (bits - 1) : 0;
    uint32_t acc = 0, have = 0;
    for (uint32_t i = 0; i < count; ++i, dst += step) {
        // Bytes are fetched only when the next sample needs them, which keeps the read within the
        // row. For 12 bits, AB CD EF gives ABC from two bytes with 4 bits left over, then DEF
        // after one more. At most 22 bits are pending for 15-bit samples, so acc loses only bits
        // already used. Each call starts on a byte boundary.
        while (have < bits) {
            acc = acc << 8 | *src++;
            have += 8;
        }
        have -= bits;
        const uint32_t v = (acc >> have & mask) ^ flip;
        *dst = Scale ? ScaleTo8(v, mask) : uint16_t(v);
    }
}

template <bool Scale>
void Unpack8(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    // Scale changes nothing here, as 8-bit samples already span 0 to 255.
    const uint32_t flip = format.kind == SampleKind::Signed ? 0x80 : 0;
    for (uint32_t i = 0; i < count; ++i, dst += step) *dst = uint16_t(src[i] ^ flip);
}

template <bool Scale>
void Unpack16(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    const uint16_t flip = format.kind == SampleKind::Signed ? 0x8000 : 0;
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 2) {
        uint16_t v;
        // The copy allows unaligned rows and reads the machine's own byte order, so the samples
        // must already be in that order.
        std::memcpy(&v, src, 2);
        v ^= flip;
        *dst = Scale ? ScaleTo8<uint32_t>(v, 0xFFFF) : v;
    }
}

void Unpack16High(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat&)
{
    // Keeps the high byte instead of rounding: 0x00FF gives 0 here, where ScaleTo8 gives 1.
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 2) {
        uint16_t v;
        std::memcpy(&v, src, 2);
        *dst = uint16_t(v >> 8);
    }
}

inline uint32_t Native24(const uint8_t* p)
{
    // Three bytes in the machine's order, to match what memcpy gives the 2-, 4- and 8-byte
    // samples.
    if constexpr (std::endian::native == std::endian::little) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
}

void Unpack24(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    const uint32_t flip = format.kind == SampleKind::Signed ? 0x800000 : 0;
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 3) *dst = ScaleTo8<uint32_t>(Native24(src) ^ flip, 0xFFFFFF);
}

void Unpack32(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    const uint32_t flip = format.kind == SampleKind::Signed ? 0x80000000u : 0;
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 4) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        *dst = ScaleTo8<uint32_t>(v ^ flip, 0xFFFFFFFFu);
    }
}

// A float narrower than 32 bits, as image files store them: 1 sign bit,
// then exponentBits of exponent (biased by half its range) and
// fractionBits of fraction, with IEEE's rules for zero exponents and full
// ones. IEEE half is 5 and 10; the 24-bit float of image files 7 and 16.
inline double NarrowFloatToDouble(uint32_t f, int exponentBits, int fractionBits)
{
    const uint32_t full = (1u << exponentBits) - 1;
    const int bias = int(full >> 1);
    // For half 0x3C00, e is 15 and m is 0, so the last branch below gives 1024 x 2^(15 - 15 - 10)
    // = 1.
    const uint32_t e = f >> fractionBits & full, m = f & ((1u << fractionBits) - 1);
    double v;
    // Zero and subnormals have no implied top bit and use the exponent of e = 1: half 0x0001 is
    // 2^-24.
    if (e == 0) v = std::ldexp(double(m), 1 - bias - fractionBits);
    else if (e == full) v = m ? NAN : INFINITY;
    else v = std::ldexp(double(m | 1u << fractionBits), int(e) - bias - fractionBits);
    return f >> (exponentBits + fractionBits) & 1 ? -v : v;
}

inline double HalfToDouble(uint32_t h) { return NarrowFloatToDouble(h, 5, 10); }
inline double Float24ToDouble(uint32_t f) { return NarrowFloatToDouble(f, 7, 16); }

void UnpackHalf(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 2) {
        uint16_t v;
        std::memcpy(&v, src, 2);
        *dst = ScaleFloat(HalfToDouble(v), format);
    }
}

void UnpackFloat24(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 3) *dst = ScaleFloat(Float24ToDouble(Native24(src)), format);
}

void UnpackFloat32(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 4) {
        float v;
        std::memcpy(&v, src, 4);
        *dst = ScaleFloat(double(v), format);
    }
}

void UnpackFloat64(const uint8_t* src, uint32_t count, uint16_t* dst, ptrdiff_t step, const SampleFormat& format)
{
    for (uint32_t i = 0; i < count; ++i, dst += step, src += 8) {
        double v;
        std::memcpy(&v, src, 8);
        *dst = ScaleFloat(v, format);
    }
}

// ---- Lab ----

// x^(1/5) by Newton's method from above, in basic operations only: the
// same bits wherever it runs, and at compile time.
constexpr double FifthRoot(double c)
{
    // 1 is at or above the root for c up to 1, the range SrgbToLinear passes in. The step count is
    // fixed, so there is no tolerance to choose.
    double y = 1.0;
    for (int i = 0; i < 64; ++i) y = (4.0 * y + c / (y * y * y * y)) / 5.0;
    return y;
}

// The sRGB decoding of an encoded value s (0 to 1).
constexpr double SrgbToLinear(double s)
{
    if (s <= 0.04045) return s / 12.92;
    const double x = (s + 0.055) / 1.055;
    const double x2 = x * x;
    return x2 * FifthRoot(x2);  // x^2.4 = x^2 * (x^2)^(1/5)
}

// kThresholds[v]: the linear value from which the encoded byte is v or
// more (v - 0.5 encoded); entry 0 is below every value.
constexpr std::array<double, 256> MakeThresholds()
{
    std::array<double, 256> t{};
    t[0] = -1.0;
    // The half step makes EncodeSrgb round to the nearest byte in encoded space. The entries must
    // rise for its search to work.
    for (int v = 1; v < 256; ++v) t[size_t(v)] = SrgbToLinear((double(v) - 0.5) / 255.0);
    return t;
}
constexpr std::array<double, 256> kThresholds = MakeThresholds();

inline uint8_t EncodeSrgb(double linear)
{
    // The largest v whose threshold the value reaches.
    uint32_t v = 0;
    // Eight halving steps build v from its top bit down, so the index stays within 1 to 255 and
    // entry 0 is never read. Values below the first threshold, negative ones and NaN give 0; 1 and
    // above pass every test and give 255.
    for (uint32_t half = 128; half > 0; half >>= 1)
        if (linear >= kThresholds[v + half]) v += half;
    return uint8_t(v);
}

// Where the cube and the straight part of the Lab curve meet: at t = 6/29 both branches of
// LabInverse give (6/29)^3.
constexpr double kEpsilon = 6.0 / 29.0;
constexpr double kD50[3] = {0.96422, 1.0, 0.82521};

// D50 XYZ to linear sRGB with the Bradford adaptation to D65 folded in, each
// row scaled so that the D50 white gives exactly 1: neutral greys then come
// out neutral.
struct Matrix {
    double m[3][3];
};
constexpr Matrix MakeLabMatrix()
{
    Matrix a = {{{3.1338561, -1.6168667, -0.4906146}, {-0.9787684, 1.9161415, 0.0334540}, {0.0719453, -0.2289914, 1.4052427}}};
    for (auto& row : a.m) {
        // The white sum is taken before the row is altered. With a = b = 0, XYZ is a multiple of
        // this white, so all three rows return the same value apart from rounding.
        const double white = row[0] * kD50[0] + row[1] * kD50[1] + row[2] * kD50[2];
        for (double& v : row) v /= white;
    }
    return a;
}
constexpr Matrix kLabToSrgb = MakeLabMatrix();

inline double LabInverse(double t)
{
    return t > kEpsilon ? t * t * t : 3.0 * kEpsilon * kEpsilon * (t - 4.0 / 29.0);
}

// ---- pixel assembly ----

template <Colour C>
constexpr bool kRawUnits = C == Colour::Palette || C == Colour::CieLab || C == Colour::IccLab || C == Colour::ItuLab;

// Writes blue, green, red of one pixel.
template <Colour C>
inline void ColourOf(uint8_t* d, const uint16_t* u, const PixelFormat& f)
{
    if constexpr (C == Colour::Grey) {
        d[0] = d[1] = d[2] = uint8_t(u[0]);
    } else if constexpr (C == Colour::GreyInverted) {
        d[0] = d[1] = d[2] = uint8_t(255 - u[0]);
    } else if constexpr (C == Colour::Rgb) {
        d[0] = uint8_t(u[2]), d[1] = uint8_t(u[1]), d[2] = uint8_t(u[0]);
    } else if constexpr (C == Colour::Cmyk) {
        // The inks are inverted before multiplying, and the division truncates: C = 100 and K =
        // 100 give red 155 x 155 / 255 = 94.
        const uint32_t k = 255 - u[3];
        d[0] = uint8_t(k * (255 - u[2]) / 255), d[1] = uint8_t(k * (255 - u[1]) / 255), d[2] = uint8_t(k * (255 - u[0]) / 255);
    } else if constexpr (C == Colour::Palette) {
        // An index past the palette takes the last entry, which needs paletteEntries above 0;
        // PickAssemble checks that.
        const uint32_t i = u[0] < f.paletteEntries ? u[0] : f.paletteEntries - 1;
        std::memcpy(d, f.palette + 4 * size_t(i), 3);
    } else {
        const double max = f.rawBits == 16 ? 65535.0 : 255.0;
        const double L = double(u[0]) * 100.0 / max;
        double a, b;
        if constexpr (C == Colour::CieLab) {
            // Here a and b are read as two's complement, in 256ths when 16 bits wide: 0xFF00 is
            // -1. They must therefore be unpacked as Unsigned, or the sign flip would shift them.
            if (f.rawBits == 16) a = double(int16_t(u[1])) / 256.0, b = double(int16_t(u[2])) / 256.0;
            else a = double(int8_t(u[1])), b = double(int8_t(u[2]));
        } else if constexpr (C == Colour::IccLab) {
            // Here a and b are offset by 128 instead: 0x80, or 0x8000 in 16 bits, is 0.
            const double unit = f.rawBits == 16 ? 256.0 : 1.0;
            a = double(u[1]) / unit - 128.0, b = double(u[2]) / unit - 128.0;
        } else {
            // This encoding stretches the full code range over -85 to 85 for a and -75 to 125 for
            // b.
            a = -85.0 + double(u[1]) * 170.0 / max, b = -75.0 + double(u[2]) * 200.0 / max;
        }
        LabToBgr(L, a, b, d);
    }
}

template <Colour C, Alpha A>
void Assemble(uint8_t* dst, const uint16_t* units, int32_t width, const PixelFormat& f)
{
    // The stride covers all samples of a pixel, so extra ones that no colour or alpha uses are
    // stepped over.
    const ptrdiff_t spp = f.samplesPerPixel;
    // Raw units are at most 16 bits wide; scaled ones need no maximum.
    const uint32_t rawMax = kRawUnits<C> ? (1u << f.rawBits) - 1 : 0;
    for (int32_t x = 0; x < width; ++x, dst += 4, units += spp) {
        if constexpr (C == Colour::Inks) {
            // The fourth byte is an ink here, not alpha, which is why PickAssemble accepts Inks
            // only with Alpha::None.
            dst[0] = uint8_t(units[0]), dst[1] = uint8_t(units[1]), dst[2] = uint8_t(units[2]), dst[3] = uint8_t(units[3]);
            continue;
        } else {
            ColourOf<C>(dst, units, f);
            if constexpr (A == Alpha::None) {
                dst[3] = 255;
            } else {
                uint32_t a = units[f.alphaIndex];
                // Raw units leave alpha unscaled too, so it is brought to 0 to 255 here, the scale
                // of the colour bytes it is used with below.
                if constexpr (kRawUnits<C>) a = ScaleTo8(a, rawMax);
                dst[3] = uint8_t(a);
                if constexpr (A == Alpha::Associated) {
                    dst[0] = Unpremultiply(dst[0], a), dst[1] = Unpremultiply(dst[1], a), dst[2] = Unpremultiply(dst[2], a);
                }
            }
        }
    }
}

template <Colour C>
AssembleProc PickForColour(Alpha alpha)
{
    switch (alpha) {
    case Alpha::None: return Assemble<C, Alpha::None>;
    case Alpha::Straight: return Assemble<C, Alpha::Straight>;
    case Alpha::Associated: return Assemble<C, Alpha::Associated>;
    }
    return nullptr;
}

}  // namespace

UnpackProc PickUnpack(const SampleFormat& format, Units units)
{
    const int32_t bits = format.bits;
    if (format.kind == SampleKind::Float) {
        // Floats have no raw form, so palette and Lab colours cannot be fed from them.
        if (units != Units::Scaled) return nullptr;
        switch (bits) {
        case 16: return UnpackHalf;
        case 24: return UnpackFloat24;
        case 32: return UnpackFloat32;
        case 64: return UnpackFloat64;
        default: return nullptr;
        }
    }
    const bool scale = units == Units::Scaled;
    if (bits == 8) return scale ? Unpack8<true> : Unpack8<false>;
    // This test must precede the general 16-bit one, which would otherwise take these samples.
    // Signed samples ignore highByte.
    if (bits == 16 && scale && format.highByte && format.kind == SampleKind::Unsigned) return Unpack16High;
    if (bits == 16) return scale ? Unpack16<true> : Unpack16<false>;
    if (bits >= 1 && bits < 16) return scale ? UnpackBits<true> : UnpackBits<false>;
    // A raw unit must fit 16 bits, so wider integers are available only scaled.
    if (!scale) return nullptr;
    if (bits == 24) return Unpack24;
    if (bits == 32) return Unpack32;
    return nullptr;
}

AssembleProc PickAssemble(const PixelFormat& f)
{
    // Assemble indexes units without checks, so the sample count and alpha position are settled
    // here, once per pick.
    if (f.samplesPerPixel < 1 || (f.alpha != Alpha::None && (f.alphaIndex < 0 || f.alphaIndex >= f.samplesPerPixel))) return nullptr;
    switch (f.colour) {
    case Colour::Grey: return PickForColour<Colour::Grey>(f.alpha);
    case Colour::GreyInverted: return PickForColour<Colour::GreyInverted>(f.alpha);
    case Colour::Rgb: return f.samplesPerPixel >= 3 ? PickForColour<Colour::Rgb>(f.alpha) : nullptr;
    case Colour::Cmyk: return f.samplesPerPixel >= 4 ? PickForColour<Colour::Cmyk>(f.alpha) : nullptr;
    case Colour::Inks: return f.samplesPerPixel >= 4 && f.alpha == Alpha::None ? Assemble<Colour::Inks, Alpha::None> : nullptr;
    case Colour::Palette:
        // The limit on rawBits also keeps the shift that forms rawMax in Assemble within range.
        return f.palette && f.paletteEntries > 0 && f.rawBits >= 1 && f.rawBits <= 16 ? PickForColour<Colour::Palette>(f.alpha) : nullptr;
    case Colour::CieLab:
    case Colour::IccLab:
    case Colour::ItuLab:
        if (f.samplesPerPixel < 3 || (f.rawBits != 8 && f.rawBits != 16)) return nullptr;
        if (f.colour == Colour::CieLab) return PickForColour<Colour::CieLab>(f.alpha);
        if (f.colour == Colour::IccLab) return PickForColour<Colour::IccLab>(f.alpha);
        return PickForColour<Colour::ItuLab>(f.alpha);
    }
    return nullptr;
}

void LabToBgr(double L, double a, double b, uint8_t* bgr)
{
    // Undoes L = 116 fy - 16. For L = 50 and a = b = 0, all three are 0.569, whose cube 0.184
    // encodes to 119 in each channel.
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + a / 500.0, fz = fy - b / 200.0;
    // XYZ relative to the D50 white.
    const double X = kD50[0] * LabInverse(fx), Y = LabInverse(fy), Z = kD50[2] * LabInverse(fz);
    const auto& m = kLabToSrgb.m;
    const double r = m[0][0] * X + m[0][1] * Y + m[0][2] * Z;
    const double g = m[1][0] * X + m[1][1] * Y + m[1][2] * Z;
    const double bl = m[2][0] * X + m[2][1] * Y + m[2][2] * Z;
    // Colours outside sRGB give linear values below 0 or above 1, which EncodeSrgb limits to 0 and
    // 255 channel by channel.
    bgr[0] = EncodeSrgb(bl), bgr[1] = EncodeSrgb(g), bgr[2] = EncodeSrgb(r);
}

}  // namespace sampleconvert
