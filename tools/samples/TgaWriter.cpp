#include "tools/samples/TgaWriter.h"

#include <algorithm>
#include <cstring>

#include "framework/ByteOrder.h"

std::vector<uint8_t> WriteTga(const TgaLayout& s)
{
    std::vector<uint8_t> out;
    out.push_back(uint8_t(s.id.size()));
    out.push_back(s.colorMapType);
    out.push_back(s.imageType);
    AppendLe16(out, s.firstEntryIndex);
    AppendLe16(out, s.colorMapLength);
    out.push_back(s.colorMapEntrySize);
    AppendLe16(out, 0);  // x origin
    AppendLe16(out, 0);  // y origin
    AppendLe16(out, s.width);
    AppendLe16(out, s.height);
    out.push_back(s.pixelDepth);
    out.push_back(s.descriptor);
    out.insert(out.end(), s.id.begin(), s.id.end());
    out.insert(out.end(), s.colorMap.begin(), s.colorMap.end());
    out.insert(out.end(), s.data.begin(), s.data.end());
    if (s.attributesType >= 0) {
        // The extension area: its size, then fields left empty (author,
        // comments, dates, job, software, key colour, aspect ratio, gamma,
        // the offsets of the colour-correction, postage-stamp and scan-line
        // tables) up to the attributes type, its last byte.
        const uint32_t extensionOffset = uint32_t(out.size());
        AppendLe16(out, 495);
        out.insert(out.end(), 492, 0);
        out.push_back(uint8_t(s.attributesType));
        AppendLe32(out, extensionOffset);
        AppendLe32(out, 0);  // no developer area
        const char signature[] = "TRUEVISION-XFILE.";
        out.insert(out.end(), signature, signature + sizeof signature);  // with its zero byte
    }
    return out;
}

std::vector<uint8_t> EncodeTgaRle(const std::vector<uint8_t>& pixels, int32_t bpp, int32_t rowWidth)
{
    const size_t count = pixels.size() / size_t(bpp);
    auto same = [&](size_t a, size_t b) { return std::memcmp(&pixels[a * bpp], &pixels[b * bpp], size_t(bpp)) == 0; };
    // Packets stop at a row end when asked to, and after 128 pixels.
    auto limit = [&](size_t i) {
        size_t n = 128;
        if (rowWidth > 0) n = std::min<size_t>(n, size_t(rowWidth) - i % size_t(rowWidth));
        return std::min(n, count - i);
    };
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < count) {
        const size_t max = limit(i);
        size_t run = 1;
        while (run < max && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), &pixels[i * bpp], &pixels[i * bpp] + bpp);
            i += run;
            continue;
        }
        size_t n = 1;
        while (n < max && !(n + 1 < max && same(i + n, i + n + 1))) ++n;
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), &pixels[i * bpp], &pixels[i * bpp] + n * size_t(bpp));
        i += n;
    }
    return out;
}
