/*
 * Declares the scalar converters and the table through which the instruction-set variants are
 * found. All converters share the RowProc signature, so a variant and its portable twin are
 * interchangeable. A variant converts whole blocks, then in most cases passes the advanced
 * pointers and the remaining width on, so a width of 0 must work here.
 */
#pragma once
// The portable converters, for the SIMD variants' tails and for the table.
// Internal to the converter files.

#include "convert/RowConvert.h"

namespace rowconvert::portable {

void Copy8(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Index4ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Index2ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Index1ToIndex(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
// Its AVX2 variant passes the palette on for the tail; the other tails pass null.
void Index8ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Index4ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Index2ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Index1ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Bgr24ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Rgb24ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Copy32(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void RgbaToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void AbgrToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Grey8ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void X555LeToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void A1555LeToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void X555BeToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
// Plane distances follow from w, so this can't finish a wider row: with w = 20 green starts 20
// bytes after red, but a tail call with w = 4 would look 4 bytes after.
void Planes3ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void Planes4ToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void BgrxToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void GreyAlphaToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void GreyXToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
// Rounding must match the variants: C = 55, K = 155 gives 200 x 100 / 255 = 78.
void CmykToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);
void InvertedCmykToBgra(uint8_t* d, const uint8_t* s, int32_t w, const uint8_t* pal);

}  // namespace rowconvert::portable

namespace rowconvert {

// A variant compiled for an instruction set, registered by RowConvertX86.cpp.
enum class Isa { Ssse3, Avx2 };
// A conversion may have one entry for each instruction set.
struct SimdVariant {
    Conversion conversion;
    Isa isa;
    // Call only after CpuHas(isa) is true; otherwise its instructions may fault.
    RowProc proc;
};
// Empty where no variants are built.
const SimdVariant* SimdVariants(int* count);
bool CpuHas(Isa isa);

}  // namespace rowconvert
