#include <zlib.h>

#include <vector>

#include "FuzzCommon.h"
#include "libdecoders/PngFileDecoder.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CPngFileDecoder>(data, size);
    const std::vector<uint8_t> fixed = WithCrcsFixed(data, size);
    FuzzDecode<CPngFileDecoder>(fixed.data(), fixed.size());
    return 0;
}
