#pragma once
// Row conversion functions of the own-format decoders. Each turns width
// source pixels of one layout into destination pixels (4-byte blue, green,
// red, fourth byte, or 1-byte palette indices). One function is picked per
// image, so the inner loops carry no format branches and no bounds checks:
// the caller has taken the source bytes as one checked unit.

#include <bit>
#include <cstdint>
#include <cstring>

namespace rowconvert {

// palette: 256 entries of 4 bytes in destination layout, all initialised, so
// that every index of 8 bits or fewer stays inside it.
using RowProc = void (*)(uint8_t* dst, const uint8_t* src, int32_t width, const uint8_t* palette);

inline void Copy8(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { std::memcpy(d, s, size_t(w)); }

inline void Copy32(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { std::memcpy(d, s, size_t(w) * 4); }

inline void Index8ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal)
{
    for (int32_t x = 0; x < w; ++x, d += 4) std::memcpy(d, pal + 4 * s[x], 4);
}

// Leftmost pixel in the high nibble.
inline void Index4ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    int32_t x = 0;
    for (; x + 1 < w; x += 2, ++s) {
        d[x] = uint8_t(*s >> 4);
        d[x + 1] = uint8_t(*s & 0x0F);
    }
    if (x < w) d[x] = uint8_t(*s >> 4);
}

inline void Index4ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal)
{
    int32_t x = 0;
    for (; x + 1 < w; x += 2, ++s, d += 8) {
        std::memcpy(d, pal + 4 * (*s >> 4), 4);
        std::memcpy(d + 4, pal + 4 * (*s & 0x0F), 4);
    }
    if (x < w) std::memcpy(d, pal + 4 * (*s >> 4), 4);
}

// Leftmost pixel in the most significant bit.
inline void Index1ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x) d[x] = uint8_t((s[x >> 3] >> (7 - (x & 7))) & 1);
}

inline void Index1ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal)
{
    for (int32_t x = 0; x < w; ++x, d += 4) std::memcpy(d, pal + 4 * ((s[x >> 3] >> (7 - (x & 7))) & 1), 4);
}

inline uint32_t LoadLe32Unaligned(const uint8_t* s)
{
    uint32_t v;
    std::memcpy(&v, s, 4);
    return v;
}

inline void StoreNative32(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 4); }

inline void Bgr24ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    int32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels from three 4-byte loads, which stay inside the 12
        // source bytes of those pixels.
        for (; x + 4 <= w; x += 4, s += 12, d += 16) {
            const uint32_t a = LoadLe32Unaligned(s), b = LoadLe32Unaligned(s + 4), c = LoadLe32Unaligned(s + 8);
            StoreNative32(d, a | 0xFF000000u);
            StoreNative32(d + 4, (a >> 24 | b << 8) | 0xFF000000u);
            StoreNative32(d + 8, (b >> 16 | c << 16) | 0xFF000000u);
            StoreNative32(d + 12, c >> 8 | 0xFF000000u);
        }
    }
    for (; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

// 5-bit components widened by a shift alone (31 becomes 248), as the format's
// first readers did.
inline uint32_t Rgb555Pixel(uint32_t v)
{
    return (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19;
}

inline void Store32(uint8_t* d, uint32_t v)
{
    d[0] = uint8_t(v);
    d[1] = uint8_t(v >> 8);
    d[2] = uint8_t(v >> 16);
    d[3] = uint8_t(v >> 24);
}

// 16-bit little-endian pixels, top bit ignored; alpha 255.
inline void X555ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4) Store32(d, Rgb555Pixel(uint32_t(s[0] | s[1] << 8)) | 0xFF000000u);
}

// 16-bit little-endian pixels whose top bit gives alpha 0x80, else 0.
inline void A1555ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4)
        Store32(d, Rgb555Pixel(uint32_t(s[0] | s[1] << 8)) | (s[1] & 0x80 ? 0x80000000u : 0u));
}

// Stores one destination pixel of pixelBytes (1 or 4) count times.
inline void FillPixels(uint8_t* d, const uint8_t* pixel, int32_t count, int32_t pixelBytes)
{
    if (pixelBytes == 1) {
        std::memset(d, pixel[0], size_t(count));
        return;
    }
    for (int32_t x = 0; x < count; ++x, d += 4) std::memcpy(d, pixel, 4);
}

}  // namespace rowconvert
