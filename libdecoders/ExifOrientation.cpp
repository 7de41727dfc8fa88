#include "libdecoders/ExifOrientation.h"

#include <cstring>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;
constexpr size_t kEntryBytes = 12;

struct TiffReader {
    const uint8_t* data;
    size_t size;
    bool bigEndian;

    // Callers check the bounds first.
    uint16_t U16(size_t at) const
    {
        return bigEndian ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at] | data[at + 1] << 8);
    }
    uint32_t U32(size_t at) const
    {
        return bigEndian ? uint32_t(U16(at)) << 16 | U16(at + 2) : uint32_t(U16(at + 2)) << 16 | U16(at);
    }
};

}  // namespace

int32_t TiffStructureOrientation(const uint8_t* data, size_t size)
{
    if (!data || size < 8) return 0;
    TiffReader r{data, size, false};
    if (data[0] == 'I' && data[1] == 'I')
        r.bigEndian = false;
    else if (data[0] == 'M' && data[1] == 'M')
        r.bigEndian = true;
    else
        return 0;
    if (r.U16(2) != 42) return 0;
    const uint32_t ifd = r.U32(4);
    // Subtractions only: no sum of a file's values can wrap.
    if (ifd < 8 || ifd > size - 2) return 0;
    const size_t count = r.U16(ifd);
    const size_t first = size_t(ifd) + 2;
    // A count that runs past the data is malformed, not cut short.
    if (count > (size - first) / kEntryBytes) return 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = first + i * kEntryBytes;
        if (r.U16(e) != kOrientationTag) continue;
        // One SHORT lies in the first two bytes of the value field.
        if (r.U16(e + 2) != kTypeShort || r.U32(e + 4) != 1) return 0;
        const uint16_t value = r.U16(e + 8);
        return value >= 1 && value <= 8 ? int32_t(value) : 0;
    }
    return 0;
}

int32_t JpegExifOrientation(const uint8_t* data, size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    size_t at = 2;
    while (at < size) {
        if (data[at] != 0xFF) return 0;  // not a marker where one must be
        // Any number of 0xFF may pad before a marker code.
        while (at < size && data[at] == 0xFF) ++at;
        if (at >= size) return 0;
        const uint8_t marker = data[at++];
        if (marker == 0xDA || marker == 0xD9) return 0;  // the scan or the end: no EXIF before it
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (size - at < 2) return 0;
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || length > size - at) return 0;
        const uint8_t* segment = data + at + 2;
        const size_t segmentBytes = length - 2;
        if (marker == 0xE1 && segmentBytes >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0)
            return TiffStructureOrientation(segment + 6, segmentBytes - 6);
        at += length;
    }
    return 0;
}
