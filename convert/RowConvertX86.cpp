// SIMD variants of the row converters for x86 processors (32 and 64 bits),
// each compiled for its instruction set alone and used only where the
// processor has it. Each gives exactly the bytes of its portable twin, which
// also does its tail.

#include "convert/RowConvertPortable.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define DIBDECODE_X86_VARIANTS 1
#include <immintrin.h>
#endif

namespace rowconvert {

#if DIBDECODE_X86_VARIANTS

namespace {

#define SSSE3 __attribute__((target("ssse3")))
#define AVX2 __attribute__((target("avx2")))

SSSE3 inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
SSSE3 inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
AVX2 inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AVX2 inline void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// ---- 3 bytes a pixel to 4: sixteen pixels from three 16-byte loads, which
// cover exactly their 48 source bytes. Order: the shuffle that places one
// pixel's three bytes (Bgr keeps them, Rgb reverses them).

template <bool Reverse>
SSSE3 void Three2FourSsse3(uint8_t* d, const uint8_t* s, int32_t w)
{
    const __m128i m = Reverse ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 48, d += 64) {
        const __m128i a = Load128(s), b = Load128(s + 16), c = Load128(s + 32);
        Store128(d, _mm_or_si128(_mm_shuffle_epi8(a, m), alpha));
        Store128(d + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), m), alpha));
        Store128(d + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), m), alpha));
        Store128(d + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), m), alpha));
    }
    if (Reverse)
        portable::Rgb24ToBgra(d, s, w - x, nullptr);
    else
        portable::Bgr24ToBgra(d, s, w - x, nullptr);
}

SSSE3 void Bgr24ToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { Three2FourSsse3<false>(d, s, w); }
SSSE3 void Rgb24ToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { Three2FourSsse3<true>(d, s, w); }

// Eight pixels a step: the two 12-byte halves go into the two lanes, with
// loads of 16 bytes at 0 and 12, so the loop stops while 28 bytes remain.
template <bool Reverse>
AVX2 void Three2FourAvx2(uint8_t* d, const uint8_t* s, int32_t w)
{
    const __m256i m = Reverse ? _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4,
                                                 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                                 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 16 + 2 <= w; x += 16, s += 48, d += 64) {
        const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12)), 1);
        const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24))),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 36)), 1);
        Store256(d, _mm256_or_si256(_mm256_shuffle_epi8(a, m), alpha));
        Store256(d + 32, _mm256_or_si256(_mm256_shuffle_epi8(b, m), alpha));
    }
    if (Reverse)
        Three2FourSsse3<true>(d, s, w - x);
    else
        Three2FourSsse3<false>(d, s, w - x);
}

AVX2 void Bgr24ToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { Three2FourAvx2<false>(d, s, w); }
AVX2 void Rgb24ToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { Three2FourAvx2<true>(d, s, w); }

// ---- Red and blue exchanged in 4-byte pixels; each block is loaded before
// it is stored, so dst may equal src.

SSSE3 void RgbaToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    const __m128i m = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + 8 <= w; x += 8, s += 32, d += 32) {
        const __m128i a = Load128(s), b = Load128(s + 16);
        Store128(d, _mm_shuffle_epi8(a, m));
        Store128(d + 16, _mm_shuffle_epi8(b, m));
    }
    portable::RgbaToBgra(d, s, w - x, nullptr);
}

AVX2 void RgbaToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    const __m256i m = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9,
                                       8, 11, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 64, d += 64) {
        const __m256i a = Load256(s), b = Load256(s + 32);
        Store256(d, _mm256_shuffle_epi8(a, m));
        Store256(d + 32, _mm256_shuffle_epi8(b, m));
    }
    RgbaToBgraSsse3(d, s, w - x, nullptr);
}

// ---- Grey to blue = green = red, 255.

SSSE3 void Grey8ToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 16, d += 64) {
        const __m128i g = Load128(s);
        const __m128i lo = _mm_unpacklo_epi8(g, g), hi = _mm_unpackhi_epi8(g, g);
        Store128(d, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), alpha));
        Store128(d + 16, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), alpha));
        Store128(d + 32, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), alpha));
        Store128(d + 48, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), alpha));
    }
    portable::Grey8ToBgra(d, s, w - x, nullptr);
}

// ---- Grey and a second byte (alpha, or unused and made 255): eight pixels
// from each 16-byte load.

template <bool Alpha>
SSSE3 void GreyPairsSsse3(uint8_t* d, const uint8_t* s, int32_t w)
{
    const __m128i lo = _mm_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7);
    const __m128i hi = _mm_setr_epi8(8, 8, 8, 9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14, 14, 15);
    const __m128i alpha = _mm_set1_epi32(Alpha ? 0 : int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 8 <= w; x += 8, s += 16, d += 32) {
        const __m128i g = Load128(s);
        Store128(d, _mm_or_si128(_mm_shuffle_epi8(g, lo), alpha));
        Store128(d + 16, _mm_or_si128(_mm_shuffle_epi8(g, hi), alpha));
    }
    if (Alpha)
        portable::GreyAlphaToBgra(d, s, w - x, nullptr);
    else
        portable::GreyXToBgra(d, s, w - x, nullptr);
}

SSSE3 void GreyAlphaToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { GreyPairsSsse3<true>(d, s, w); }
SSSE3 void GreyXToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { GreyPairsSsse3<false>(d, s, w); }

// ---- 4-byte pixels with the fourth byte made 255.

SSSE3 void BgrxToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 8 <= w; x += 8, s += 32, d += 32) {
        const __m128i a = Load128(s), b = Load128(s + 16);
        Store128(d, _mm_or_si128(a, alpha));
        Store128(d + 16, _mm_or_si128(b, alpha));
    }
    portable::BgrxToBgra(d, s, w - x, nullptr);
}

AVX2 void BgrxToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 64, d += 64) {
        const __m256i a = Load256(s), b = Load256(s + 32);
        Store256(d, _mm256_or_si256(a, alpha));
        Store256(d + 32, _mm256_or_si256(b, alpha));
    }
    BgrxToBgraSsse3(d, s, w - x, nullptr);
}

#if defined(_WIN32)
// The plain copy in 32-byte moves. glibc's memcpy already moves as wide as
// the processor allows; the Windows C runtime's, in a build for SSE2
// processors, is a call that moves at most 16 bytes a step, which halves the
// speed of a copy that stays in the cache.
AVX2 void Copy32Avx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*)
{
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 64, d += 64) {
        const __m256i a = Load256(s), b = Load256(s + 32);
        Store256(d, a);
        Store256(d + 32, b);
    }
    if (x + 8 <= w) {
        Store256(d, Load256(s));
        x += 8, s += 32, d += 32;
    }
    CopyPixels32(d, s, w - x);
}
#endif

// ---- Planes interleaved: blue with green, red with alpha, then the pairs.

template <bool Alpha>
SSSE3 void PlanesSsse3(uint8_t* d, const uint8_t* s, int32_t w)
{
    const uint8_t* a = s;
    const uint8_t* r = Alpha ? s + w : s;
    const uint8_t* g = r + w;
    const uint8_t* b = g + w;
    const __m128i opaque = _mm_set1_epi8(-1);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, d += 64) {
        const __m128i vb = Load128(b + x), vg = Load128(g + x), vr = Load128(r + x);
        const __m128i va = Alpha ? Load128(a + x) : opaque;
        const __m128i bg0 = _mm_unpacklo_epi8(vb, vg), bg1 = _mm_unpackhi_epi8(vb, vg);
        const __m128i ra0 = _mm_unpacklo_epi8(vr, va), ra1 = _mm_unpackhi_epi8(vr, va);
        Store128(d, _mm_unpacklo_epi16(bg0, ra0));
        Store128(d + 16, _mm_unpackhi_epi16(bg0, ra0));
        Store128(d + 32, _mm_unpacklo_epi16(bg1, ra1));
        Store128(d + 48, _mm_unpackhi_epi16(bg1, ra1));
    }
    // The tail's planes lie at the same distances as the whole row's.
    for (; x < w; ++x, d += 4) {
        d[0] = b[x];
        d[1] = g[x];
        d[2] = r[x];
        d[3] = Alpha ? a[x] : 255;
    }
}

SSSE3 void Planes3ToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { PlanesSsse3<false>(d, s, w); }
SSSE3 void Planes4ToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { PlanesSsse3<true>(d, s, w); }

// ---- Palette lookups, eight at a time through the gather instruction.

AVX2 void Index8ToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal)
{
    const int* table = reinterpret_cast<const int*>(pal);
    int32_t x = 0;
    for (; x + 16 <= w; x += 16, s += 16, d += 64) {
        const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m256i lo = _mm256_cvtepu8_epi32(idx), hi = _mm256_cvtepu8_epi32(_mm_srli_si128(idx, 8));
        Store256(d, _mm256_i32gather_epi32(table, lo, 4));
        Store256(d + 32, _mm256_i32gather_epi32(table, hi, 4));
    }
    portable::Index8ToBgra(d, s, w - x, pal);
}

// ---- CMYK to blue, green, red, 255: the 16-bit products of each colour
// byte with its pixel's K, divided by 255 as (p x 0x8081) >> 23 in two
// steps (the high half of the product, then 7 more bits). Invert XORs the
// bytes first for the plain formula. Each block is loaded before it is
// stored, so dst may equal src.

// Two pixels of 16-bit C, M, Y, K: each times its K, over 255.
SSSE3 inline __m128i InkTimesKSsse3(__m128i p)
{
    const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF);
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(p, k), _mm_set1_epi16(int16_t(0x8081))), 7);
}

AVX2 inline __m256i InkTimesKAvx2(__m256i p)
{
    const __m256i k = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(p, 0xFF), 0xFF);
    return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(p, k), _mm256_set1_epi16(int16_t(0x8081))), 7);
}

template <bool Invert>
SSSE3 inline __m128i CmykBlockSsse3(__m128i v)
{
    const __m128i zero = _mm_setzero_si128();
    if (Invert) v = _mm_xor_si128(v, _mm_set1_epi8(-1));
    const __m128i packed = _mm_packus_epi16(InkTimesKSsse3(_mm_unpacklo_epi8(v, zero)), InkTimesKSsse3(_mm_unpackhi_epi8(v, zero)));
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
    return _mm_or_si128(_mm_shuffle_epi8(packed, order), _mm_set1_epi32(int32_t(0xFF000000u)));
}

template <bool Invert>
SSSE3 void CmykSsse3(uint8_t* d, const uint8_t* s, int32_t w)
{
    int32_t x = 0;
    for (; x + 4 <= w; x += 4, s += 16, d += 16) Store128(d, CmykBlockSsse3<Invert>(Load128(s)));
    if (Invert)
        portable::CmykToBgra(d, s, w - x, nullptr);
    else
        portable::InvertedCmykToBgra(d, s, w - x, nullptr);
}

template <bool Invert>
AVX2 void CmykAvx2(uint8_t* d, const uint8_t* s, int32_t w)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1, 2, 1, 0, -1, 6, 5, 4,
                                           -1, 10, 9, 8, -1, 14, 13, 12, -1);
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    int32_t x = 0;
    for (; x + 8 <= w; x += 8, s += 32, d += 32) {
        __m256i v = Load256(s);
        if (Invert) v = _mm256_xor_si256(v, _mm256_set1_epi8(-1));
        // Unpacking and packing both work within each 128-bit lane, so the
        // pixels come back in their places.
        const __m256i packed = _mm256_packus_epi16(InkTimesKAvx2(_mm256_unpacklo_epi8(v, zero)), InkTimesKAvx2(_mm256_unpackhi_epi8(v, zero)));
        Store256(d, _mm256_or_si256(_mm256_shuffle_epi8(packed, order), alpha));
    }
    CmykSsse3<Invert>(d, s, w - x);
}

SSSE3 void CmykToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { CmykSsse3<true>(d, s, w); }
SSSE3 void InvertedCmykToBgraSsse3(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { CmykSsse3<false>(d, s, w); }
AVX2 void CmykToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { CmykAvx2<true>(d, s, w); }
AVX2 void InvertedCmykToBgraAvx2(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t*) { CmykAvx2<false>(d, s, w); }

#undef SSSE3
#undef AVX2

// Later entries win where the processor has both.
const SimdVariant kVariants[] = {
    {Conversion::Bgr24ToBgra, Isa::Ssse3, Bgr24ToBgraSsse3},
    {Conversion::Rgb24ToBgra, Isa::Ssse3, Rgb24ToBgraSsse3},
    {Conversion::RgbaToBgra, Isa::Ssse3, RgbaToBgraSsse3},
    {Conversion::Grey8ToBgra, Isa::Ssse3, Grey8ToBgraSsse3},
    {Conversion::Planes3ToBgra, Isa::Ssse3, Planes3ToBgraSsse3},
    {Conversion::Planes4ToBgra, Isa::Ssse3, Planes4ToBgraSsse3},
    {Conversion::BgrxToBgra, Isa::Ssse3, BgrxToBgraSsse3},
    {Conversion::GreyAlphaToBgra, Isa::Ssse3, GreyAlphaToBgraSsse3},
    {Conversion::GreyXToBgra, Isa::Ssse3, GreyXToBgraSsse3},
    {Conversion::CmykToBgra, Isa::Ssse3, CmykToBgraSsse3},
    {Conversion::InvertedCmykToBgra, Isa::Ssse3, InvertedCmykToBgraSsse3},
#if defined(_WIN32)
    {Conversion::Copy32, Isa::Avx2, Copy32Avx2},
#endif
    {Conversion::Bgr24ToBgra, Isa::Avx2, Bgr24ToBgraAvx2},
    {Conversion::Rgb24ToBgra, Isa::Avx2, Rgb24ToBgraAvx2},
    {Conversion::RgbaToBgra, Isa::Avx2, RgbaToBgraAvx2},
    {Conversion::Index8ToBgra, Isa::Avx2, Index8ToBgraAvx2},
    {Conversion::BgrxToBgra, Isa::Avx2, BgrxToBgraAvx2},
    {Conversion::CmykToBgra, Isa::Avx2, CmykToBgraAvx2},
    {Conversion::InvertedCmykToBgra, Isa::Avx2, InvertedCmykToBgraAvx2},
};

}  // namespace

const SimdVariant* SimdVariants(int* count)
{
    *count = int(sizeof kVariants / sizeof kVariants[0]);
    return kVariants;
}

bool CpuHas(Isa isa)
{
    __builtin_cpu_init();
    switch (isa) {
    case Isa::Ssse3: return __builtin_cpu_supports("ssse3");
    case Isa::Avx2: return __builtin_cpu_supports("avx2");
    }
    return false;
}

#else

const SimdVariant* SimdVariants(int* count)
{
    *count = 0;
    return nullptr;
}

bool CpuHas(Isa) { return false; }

#endif

}  // namespace rowconvert
