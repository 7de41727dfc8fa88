/*
 * Converts one row of pixels at a time, either to one palette index a byte or to 4-byte pixels
 * stored as blue, green, red, fourth byte. The conversions share one signature, so a table indexed
 * by Conversion can hold a function pointer for each. That table starts as the portable routines;
 * on first use, entries are replaced by the SIMD variants this CPU supports, unless an environment
 * variable forbids it, and it then stays fixed for the process. RowProcVariants goes past that
 * choice and lists the portable routine and the usable SIMD ones side by side.
 */
#include "convert/RowConvert.h"

#include <array>
#include <bit>
#include <cstdlib>

#include "convert/RowConvertPortable.h"

namespace rowconvert {

namespace portable {

namespace {

// A pixel as the word 0xAARRGGBB, stored as blue, green, red, fourth byte
// whatever the machine's byte order. Whole-word moves where the order allows,
// which the compiler turns into vector code.
inline void Put32(uint8_t* d, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        // memcpy and not a pointer cast, since a row may start at any byte address.
        std::memcpy(d, &v, 4);
    } else {
        d[0] = uint8_t(v);
        d[1] = uint8_t(v >> 8);
        d[2] = uint8_t(v >> 16);
        d[3] = uint8_t(v >> 24);
    }
}

inline uint32_t Get32(const uint8_t* s)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, s, 4);
        return v;
    } else {
        return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    }
}

// 5-bit components widened by a shift alone (31 becomes 248), as the formats'
// first readers did.
inline uint32_t Rgb555Pixel(uint32_t v) { return (v & 0x1F) << 3 | ((v >> 5) & 0x1F) << 11 | ((v >> 10) & 0x1F) << 19; }

// The first pixel sits in the highest bits of each byte: with 2 bits a pixel, 0xB4 gives 2, 3, 1,
// 0. The output outgrows the input from the front, so the two rows must not overlap.
template <int Bits>
void IndexedToIndex(uint8_t* d, const uint8_t* s, int32_t w)
{
    constexpr int32_t perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    int32_t x = 0;
    for (; x + perByte <= w; x += perByte, ++s)
        for (int32_t k = 0; k < perByte; ++k) d[x + k] = uint8_t((*s >> (8 - Bits * (k + 1))) & mask);
    // The last byte may be partly used. It is read only when pixels remain, so a row whose width
    // is a multiple of perByte never touches a byte past its end.
    for (int32_t k = 0; x < w; ++k, ++x) d[x] = uint8_t((*s >> (8 - Bits * (k + 1))) & mask);
}

// Unpacks in the same bit order as IndexedToIndex, but copies the 4-byte palette entry whole, so
// the fourth byte comes from the palette too. pal must cover each index the row holds; nothing
// checks it here.
template <int Bits>
void IndexedToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal)
{
    constexpr int32_t perByte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    int32_t x = 0;
    for (; x + perByte <= w; x += perByte, ++s, d += 4 * perByte)
        for (int32_t k = 0; k < perByte; ++k) std::memcpy(d + 4 * k, pal + 4 * ((*s >> (8 - Bits * (k + 1))) & mask), 4);
    for (int32_t k = 0; x < w; ++k, ++x, d += 4) std::memcpy(d, pal + 4 * ((*s >> (8 - Bits * (k + 1))) & mask), 4);
}

}  // namespace

// An empty row may come with no source at all.
void Copy8(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    if (w > 0) std::memcpy(d, s, size_t(w));
}
void Index4ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { IndexedToIndex<4>(d, s, w); }
void Index2ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { IndexedToIndex<2>(d, s, w); }
void Index1ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { IndexedToIndex<1>(d, s, w); }

void Index8ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal)
{
    // Any byte value is a valid index here, so pal needs 256 entries unless the row is known to
    // stay below that.
    for (int32_t x = 0; x < w; ++x, d += 4) std::memcpy(d, pal + 4 * s[x], 4);
}
void Index4ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal) { IndexedToBgra<4>(d, s, w, pal); }
void Index2ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal) { IndexedToBgra<2>(d, s, w, pal); }
void Index1ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal) { IndexedToBgra<1>(d, s, w, pal); }

void Bgr24ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    int32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four pixels from three 4-byte loads, which stay inside the 12
        // source bytes of those pixels.
        for (; x + 4 <= w; x += 4, s += 12, d += 16) {
            uint32_t a, b, c;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + 4, 4);
            std::memcpy(&c, s + 8, 4);
            // a holds B0 G0 R0 B1, b holds G1 R1 B2 G2 and c holds R2 B3 G3 R3, lowest byte first.
            // Pixel 1 is therefore the top byte of a with the low two bytes of b above it. The
            // neighbour's blue left in the top byte needs no masking, because the OR with
            // 0xFF000000 covers it.
            const uint32_t out[4] = {a | 0xFF000000u, (a >> 24 | b << 8) | 0xFF000000u, (b >> 16 | c << 16) | 0xFF000000u,
                                     c >> 8 | 0xFF000000u};
            std::memcpy(d, out, 16);
        }
    }
    // Takes the last 0 to 3 pixels after the block loop, or the whole row on a machine of the
    // other byte order.
    for (; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

void Rgb24ToBgra(uint8_t* __restrict d, const uint8_t* __restrict s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 3, d += 4) Put32(d, 0xFF000000u | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]);
}

void Copy32(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    if (w > 0) std::memcpy(d, s, size_t(w) * 4);
}

void RgbaToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    // Each pixel is read whole before it is written: dst may equal src.
    for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t v = Get32(s);
        // Green and the fourth byte stay in place while the outer two colours trade places:
        // 0x44332211 becomes 0x44112233.
        Put32(d, (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16));
    }
}

void AbgrToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t v = Get32(s);
        // A rotation by one byte: the alpha that came first, in the low byte, moves to the top and
        // the colours drop into place.
        Put32(d, v >> 8 | v << 24);
    }
}

void Grey8ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    // The multiplication repeats the grey in three bytes: 0x7F becomes 0x7F7F7F.
    for (int32_t x = 0; x < w; ++x, d += 4) Put32(d, 0xFF000000u | uint32_t(s[x]) * 0x010101u);
}

void X555LeToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    // The top bit of the 16-bit value is ignored. Bytes 0x1F 0x7C form 0x7C1F, red and blue at 31,
    // and give 0xFFF800F8.
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4) Put32(d, Rgb555Pixel(uint32_t(s[0] | s[1] << 8)) | 0xFF000000u);
}

// The top bit, found in the second byte, becomes an alpha of 255 or 0; the colour is kept even
// where alpha is 0.
void A1555LeToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4)
        Put32(d, Rgb555Pixel(uint32_t(s[0] | s[1] << 8)) | (s[1] & 0x80 ? 0xFF000000u : 0u));
}

void X555BeToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4) Put32(d, Rgb555Pixel(uint32_t(s[0] << 8 | s[1])) | 0xFF000000u);
}

// Whole pixels are assembled in a register and stored at once, which the
// compiler turns into vector code.
void Planes3ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    // The planes follow each other without padding, w bytes each, so the source holds 3 x w bytes.
    // __restrict promises that the output overlaps none of them.
    const uint8_t* __restrict r = s;
    const uint8_t* __restrict g = r + w;
    const uint8_t* __restrict b = g + w;
    uint8_t* __restrict o = d;
    for (int32_t x = 0; x < w; ++x) Put32(o + 4 * x, uint32_t(b[x]) | uint32_t(g[x]) << 8 | uint32_t(r[x]) << 16 | 0xFF000000u);
}

void Planes4ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    // Alpha is the first plane here, ahead of red.
    const uint8_t* __restrict a = s;
    const uint8_t* __restrict r = a + w;
    const uint8_t* __restrict g = r + w;
    const uint8_t* __restrict b = g + w;
    uint8_t* __restrict o = d;
    for (int32_t x = 0; x < w; ++x)
        Put32(o + 4 * x, uint32_t(b[x]) | uint32_t(g[x]) << 8 | uint32_t(r[x]) << 16 | uint32_t(a[x]) << 24);
}

void BgrxToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 4, d += 4) Put32(d, Get32(s) | 0xFF000000u);
}

void GreyAlphaToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4) Put32(d, uint32_t(s[1]) << 24 | uint32_t(s[0]) * 0x010101u);
}

void GreyXToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    for (int32_t x = 0; x < w; ++x, s += 2, d += 4) Put32(d, 0xFF000000u | uint32_t(s[0]) * 0x010101u);
}
namespace {

// a x b / 255, truncated, for a and b of 0 to 255: (p x 0x8081) >> 23 is
// p / 255 for every p below 65536, which the SIMD variants compute alike.
inline uint32_t MulDiv255(uint32_t a, uint32_t b) { return (a * b * 0x8081u) >> 23; }

// flip 0xFF turns the inverted formula into the plain one.
template <uint32_t Flip>
void CmykPixels(uint8_t* d, const uint8_t* s, int32_t w)
{
    for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t v = Get32(s);
        // For bytes 0 to 255 the XOR with 0xFF equals 255 minus the value. With Flip 0xFF, a cyan
        // byte of 55 and a black byte of 155 become 200 and 100, and red is 200 x 100 / 255 = 78.
        const uint32_t c = (v & 0xFF) ^ Flip, m = ((v >> 8) & 0xFF) ^ Flip, y = ((v >> 16) & 0xFF) ^ Flip, k = (v >> 24) ^ Flip;
        Put32(d, 0xFF000000u | MulDiv255(c, k) << 16 | MulDiv255(m, k) << 8 | MulDiv255(y, k));
    }
}

}  // namespace

void CmykToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { CmykPixels<0xFF>(d, s, w); }
void InvertedCmykToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { CmykPixels<0>(d, s, w); }

}  // namespace portable

namespace {

constexpr size_t kCount = size_t(Conversion::Count);
using Table = std::array<RowProc, kCount>;

// Entries are found by position, so their order must match the enumerators of Conversion. A
// missing entry at the end would still compile and leave a null pointer.
constexpr Table kPortable = {
    portable::Copy8,        portable::Index4ToIndex, portable::Index2ToIndex, portable::Index1ToIndex,
    portable::Index8ToBgra, portable::Index4ToBgra,  portable::Index2ToBgra,  portable::Index1ToBgra,
    portable::Bgr24ToBgra,  portable::Rgb24ToBgra,   portable::Copy32,        portable::RgbaToBgra,
    portable::AbgrToBgra,   portable::Grey8ToBgra,   portable::X555LeToBgra,  portable::A1555LeToBgra,
    portable::X555BeToBgra, portable::Planes3ToBgra, portable::Planes4ToBgra, portable::BgrxToBgra,
    portable::GreyAlphaToBgra, portable::GreyXToBgra, portable::CmykToBgra, portable::InvertedCmykToBgra,
};

bool ReadForcePortable()
{
    const char* v = std::getenv("DIBDECODE_FORCE_PORTABLE");
    // Unset, empty or exactly "0" means no; other values, "00" and "false" among them, mean yes.
    return v && v[0] && !(v[0] == '0' && v[1] == '\0');
}

// Built once per process (thread-safe static initialisation); later
// variants in the list are the faster ones and replace earlier picks.
const Table& Chosen()
{
    static const Table table = [] {
        Table t = kPortable;
        // The environment is read only while the table is built, so a later change has no effect
        // on the choice.
        if (ReadForcePortable()) return t;
        int n = 0;
        const SimdVariant* v = SimdVariants(&n);
        for (int i = 0; i < n; ++i)
            if (CpuHas(v[i].isa)) t[size_t(v[i].conversion)] = v[i].proc;
        return t;
    }();
    return table;
}

// Every value other than Avx2 is named "ssse3", so a new Isa needs its own case here.
const char* IsaName(Isa isa) { return isa == Isa::Avx2 ? "avx2" : "ssse3"; }

}  // namespace

// c must be below Conversion::Count; the index is not checked.
RowProc PickRowProc(Conversion c) { return Chosen()[size_t(c)]; }

// True also when portable code is forced or the CPU supports no variant for c.
bool PicksPortable(Conversion c) { return Chosen()[size_t(c)] == kPortable[size_t(c)]; }

bool PortableForced()
{
    // Cached apart from the table, each at its own first use, so the variable must be set before
    // either is asked for.
    static const bool forced = ReadForcePortable();
    return forced;
}

std::vector<RowProcVariant> RowProcVariants(Conversion c)
{
    // The portable routine comes first, and the force setting is not consulted, so SIMD variants
    // are listed even when it is on.
    std::vector<RowProcVariant> out{{"portable", kPortable[size_t(c)]}};
    int n = 0;
    const SimdVariant* v = SimdVariants(&n);
    for (int i = 0; i < n; ++i)
        if (v[i].conversion == c && CpuHas(v[i].isa)) out.push_back({IsaName(v[i].isa), v[i].proc});
    return out;
}

void FillGreyRamp(uint8_t* entries, int32_t count, int32_t top)
{
    for (int32_t i = 0; i < count; ++i, entries += 4) {
        // Spreads 0 to top evenly, truncating: 4 entries up to 255 give 0, 85, 170, 255. A single
        // entry is black, which also avoids dividing by zero.
        entries[0] = entries[1] = entries[2] = uint8_t(count > 1 ? i * top / (count - 1) : 0);
        entries[3] = 255;
    }
}

}  // namespace rowconvert
