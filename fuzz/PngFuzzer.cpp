#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/PngInflate.h"

namespace {

// Nearly every mutation breaks a chunk CRC, and libpng stops at the first
// bad one; a second decode with the CRCs made right lets the mutations reach
// the chunk handlers and the image data.
std::vector<uint8_t> WithCrcsFixed(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> b(data, data + size);
    size_t at = 8;
    while (at + 12 <= b.size()) {
        const size_t len = size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
        if (len > b.size() - at - 12) break;
        const uLong crc = crc32(0, b.data() + at + 4, uInt(len + 4));
        uint8_t* p = b.data() + at + 8 + len;
        p[0] = uint8_t(crc >> 24), p[1] = uint8_t(crc >> 16), p[2] = uint8_t(crc >> 8), p[3] = uint8_t(crc);
        at += 12 + len;
    }
    return b;
}

// A decode's whole result: the error, or the bitmap's visible bytes.
struct Outcome {
    int32_t code = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome&) const = default;
};

Outcome Decode(const uint8_t* data, size_t size, int32_t depth, bool inflate, const FuzzBox& box, bool colour)
{
    SetPngInflateEnabled(inflate);
    Outcome o;
    CByteSource source;
    source.Open("fuzz", data, int32_t(size));
    CFuzzBitmap bitmap;
    CPngFileDecoder decoder;
    decoder.SetMaxSize(box.width, box.height);
    decoder.SetCrop(box.crop);
    decoder.SetColourManagement(colour);
    try {
        decoder.DecodeSource(&source, &bitmap, depth);
        const size_t rowBytes = size_t(bitmap.Width()) * size_t(bitmap.Depth() / 8);
        o.bytes.push_back(uint8_t(bitmap.Depth()));
        o.bytes.push_back(bitmap.AlphaFlag());
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            o.bytes.insert(o.bytes.end(), bitmap.RowTable()[y], bitmap.RowTable()[y] + rowBytes);
        if (bitmap.Depth() == 8) o.bytes.insert(o.bytes.end(), bitmap.Palette(), bitmap.Palette() + 1024);
    } catch (const CTextException& e) {
        if (!IsKnownCode(e.GetCode())) std::abort();
        o.code = e.GetCode();
        o.text = e.GetText();
    }
    SetPngInflateEnabled(true);
    return o;
}

bool InflatesAhead(const uint8_t* data, size_t size, int32_t depth)
{
    CByteSource source;
    source.Open("fuzz", data, int32_t(size));
    CPngStreamReader reader(&source, depth);
    uint8_t buffer[4096];
    for (size_t n : {sizeof buffer, size_t(1)})
        while (reader.Read(nullptr, buffer, n)) {
        }
    return reader.Inflated();
}

// The image data inflated ahead must give exactly what libpng's own inflate
// gives: the same bitmap or the same error. The one difference allowed is a
// deflate stream that libdeflate accepts and zlib does not (libdeflate takes
// a few codes the format reserves, such as length symbols 286 and 287).
void DecodeBothWays(const uint8_t* data, size_t size)
{
    for (bool colour : ColourFor(data, size))
        for (const FuzzBox& box : BoxesFor(data, size))
            for (int32_t depth : DepthsFor(data, size)) {
                const Outcome fast = Decode(data, size, depth, true, box, colour);
                const Outcome plain = Decode(data, size, depth, false, box, colour);
                if (fast == plain) continue;
                const bool lenient = fast.code == 0 && plain.code == 2 &&
                                     plain.text.rfind("Decoder error: IDAT: ", 0) == 0 &&
                                     InflatesAhead(data, size, depth);
                if (!lenient) std::abort();
            }
}

// At one depth, the reused decoder of FuzzDecode would only repeat the first
// decode of DecodeBothWays.
void DecodeAll(const uint8_t* data, size_t size)
{
    if (DepthsFor(data, size).count > 1) FuzzDecode<CPngFileDecoder, CFuzzBitmap, true>(data, size);
    DecodeBothWays(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(INT32_MAX)) return 0;
    DecodeAll(data, size);
    // Where every CRC was right already, the second pass would decode the same bytes.
    const std::vector<uint8_t> fixed = WithCrcsFixed(data, size);
    if (std::equal(fixed.begin(), fixed.end(), data, data + size)) return 0;
    DecodeAll(fixed.data(), fixed.size());
    return 0;
}
