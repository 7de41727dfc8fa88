#pragma once
// What every fuzz target does with one input: decode it at the depths the
// callers use, from memory, and accept only a bitmap or a known error.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/HeaderBitmap.h"
#include "bitmap/MemDibBitmap.h"
#include "bitmap/ShrinkBitmap.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

inline bool IsKnownCode(int32_t code) { return code >= 1 && code <= 10 && code != 7; }

// The depths an input is decoded at. Replaying (the tests, a finding) takes
// every depth. Fuzzing takes one, picked from the input's bytes: the depths
// share the costly work (parsing, inflating, entropy decoding) and differ
// only in the output conversion, so decoding at all three would triple the
// cost of a run for little new coverage. Any mutation may move an input to
// another depth, and the fuzzer keeps those that reach new conversion paths.
struct FuzzDepths {
    int32_t depths[3] = {0, 8, 32};
    int32_t count = 3;
    const int32_t* begin() const { return depths; }
    const int32_t* end() const { return depths + count; }
};

#ifdef DIBDECODE_FUZZING
// Untraced: its loop would otherwise feed the fuzzer a comparison per word.
__attribute__((no_sanitize("coverage"))) inline uint64_t HashOf(const uint8_t* data, size_t size)
{
    uint64_t h = 0xcbf29ce484222325u ^ size;
    size_t i = 0;
    for (uint64_t w; i + 8 <= size; i += 8) std::memcpy(&w, data + i, 8), h = (h ^ w) * 0x100000001b3u;
    for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3u;
    return h ^ h >> 32;
}
#endif

inline FuzzDepths DepthsFor(const uint8_t* data, size_t size)
{
    FuzzDepths d;
#ifdef DIBDECODE_FUZZING
    d.depths[0] = d.depths[HashOf(data, size) % 3];
    d.count = 1;
#else
    (void)data, (void)size;
#endif
    return d;
}

// Whether the library targets decode with colour management off, on, or
// both: replaying takes both; fuzzing one, picked from other bits of the
// input's hash than the depth. With it on, lcms2 parses the profiles the
// files carry.
struct FuzzColour {
    bool modes[2] = {false, true};
    int count = 2;
    const bool* begin() const { return modes; }
    const bool* end() const { return modes + count; }
};

inline FuzzColour ColourFor(const uint8_t* data, size_t size)
{
    FuzzColour c;
#ifdef DIBDECODE_FUZZING
    c.modes[0] = (HashOf(data, size) >> 7) % 2 != 0;
    c.count = 1;
#else
    (void)data, (void)size;
#endif
    return c;
}

// The bitmap of the library targets. When fuzzing, it refuses images over a
// megapixel that the size limit would take, as the libraries' own fuzzers do:
// Create comes before the libraries decode the pixels, and a large image
// takes no path a small one does not, but a run on one of them costs up to a
// second, and the fuzzer drifts towards them (small files that expand to
// large bilevel TIFFs, progressive JPEGs whose every scan walks the whole
// image) until they take most of its time. What the limit itself refuses
// still goes to the bitmap's own checks (the pixel count is tested first so
// that PackedSize stays in range), and the BMP, TGA and PICT targets keep
// every size.
class CFuzzBitmap : public CMemDibBitmap {
public:
    void Create(int32_t width, int32_t height, uint16_t depth, bool alpha) override
    {
#ifdef DIBDECODE_FUZZING
        constexpr int64_t kPixels = int64_t(1) << 20;
        const int64_t pixels = int64_t(width) * height;
        if (width > 0 && height > 0 && pixels > kPixels && pixels <= BitmapSizeLimit() &&
            CBitmapBase::PackedSize(width, height, depth) <= BitmapSizeLimit())
            throw CBitmapSizeException(width, height, depth, -1, kPixels);
#endif
        CMemDibBitmap::Create(width, height, depth, alpha);
    }
};

// The size bounds an input is decoded with: none, a box that reduces most
// pictures to a few pixels of uneven ratio, a single pixel, and the first
// box filled and cut about the centre. The reduced
// decodes take their own paths through the decoders (rows reported as they
// are written, JPEG's scaled decode, TIFF's bands). Replaying takes every
// box, fuzzing one picked from the input's bytes, as for the depths; the
// pictures a bounded decode reduces are capped at a megapixel then, like the
// plain decodes of the library targets.
struct FuzzBox {
    int32_t width, height;
    bool crop = false;
};

struct FuzzBoxes {
    FuzzBox boxes[4] = {{0, 0}, {13, 9}, {1, 1}, {13, 9, true}};
    int32_t count = 4;
    const FuzzBox* begin() const { return boxes; }
    const FuzzBox* end() const { return boxes + count; }
};

inline FuzzBoxes BoxesFor(const uint8_t* data, size_t size)
{
    FuzzBoxes b;
#ifdef DIBDECODE_FUZZING
    static const bool capped = (SetShrinkSourcePixelLimit(int64_t(1) << 20), true);
    (void)capped;
    b.boxes[0] = b.boxes[HashOf(data, size) / 3 % 4];
    b.count = 1;
#else
    (void)data, (void)size;
#endif
    return b;
}

// The header read of the same data with the same settings: it stops where
// the decoder creates its bitmap, a way out of every decoder that a decode
// never takes. When the decode gave a bitmap, the header read must succeed
// and say what that bitmap is (an alpha flag that the pixels turned on is
// the one thing the header cannot know).
template <class D>
void ReadHeaderAfter(D& decoder, const uint8_t* data, size_t size, int32_t depth, const CBitmapBase* decoded)
{
    CByteSource source;
    source.Open("fuzz", data, int32_t(size));
    CHeaderBitmap header;
    try {
        decoder.ReadHeaderSource(&source, &header, depth);
    } catch (const CTextException& e) {
        if (!IsKnownCode(e.GetCode()) || decoded) std::abort();
        return;
    }
    if (!decoded) return;
    if (!header.Recorded() || header.Width() != decoded->Width() || header.Height() != decoded->Height() ||
        header.Depth() != decoded->Depth() || (header.AlphaFlag() && !decoded->AlphaFlag()))
        std::abort();
}

// B: the bitmap the decodes write to. Colour: the decodes go with colour
// management off and on (ColourFor), else off only.
template <class D, class B = CMemDibBitmap, bool Colour = false, class... Args>
void FuzzDecode(const uint8_t* data, size_t size, Args&&... args)
{
    if (size > size_t(INT32_MAX)) return;
    // One decoder object for all depths and boxes: state left behind by one
    // decode must not disturb the next.
    D decoder(std::forward<Args>(args)...);
    FuzzColour modes = ColourFor(data, size);
    if (!Colour) modes.modes[0] = false, modes.count = 1;
    for (bool colour : modes) {
        decoder.SetColourManagement(colour);
        for (const FuzzBox& box : BoxesFor(data, size)) {
            decoder.SetMaxSize(box.width, box.height);
            decoder.SetCrop(box.crop);
            for (int32_t depth : DepthsFor(data, size)) {
                CByteSource source;
                source.Open("fuzz", data, int32_t(size));
                B bitmap;
                bool decoded = false;
                try {
                    decoder.DecodeSource(&source, &bitmap, depth);
                    decoded = true;
                } catch (const CTextException& e) {
                    if (!IsKnownCode(e.GetCode())) std::abort();
                }
                ReadHeaderAfter(decoder, data, size, depth, decoded ? &bitmap : nullptr);
            }
        }
    }
}
