/*
 * Serialises a GifImage into GIF bytes: signature, screen descriptor, optional global table and
 * loop extension, then the frames and a trailer. For each frame EncodeGif writes an optional
 * control extension, the image descriptor and an optional local table, reorders the rows if
 * interlaced, and appends what GifLzw returns. The table size and the LZW code size both come from
 * SizeField, so they agree on how many colours a frame has.
 */
#include "tools/samples/GifWriter.h"

#include <algorithm>
#include <unordered_map>

namespace {

void Put16(std::vector<uint8_t>& out, int32_t v)
{
    // Low byte first, as GIF stores its words; bits above the sixteenth are dropped.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The table size field: 2 << field entries hold count colours.
int SizeField(size_t count)
{
    // Five colours give field 2, a table of 8 entries; the cap at 7 means 256 entries.
    int field = 0;
    while ((size_t(2) << field) < count && field < 7) ++field;
    return field;
}

void PutPalette(std::vector<uint8_t>& out, const std::vector<uint8_t>& rgb)
{
    const size_t entries = size_t(2) << SizeField(rgb.size() / 3);
    out.insert(out.end(), rgb.begin(), rgb.end());
    // Pads with black to the size the field announces, as a reader skips that many entries: 5
    // colours take 15 bytes and 9 zeros.
    out.resize(out.size() + entries * 3 - rgb.size(), 0);
}

// Rows in the order an interlaced frame stores them.
std::vector<uint8_t> Interlace(const GifFrame& f)
{
    std::vector<uint8_t> out;
    // A frame of 5 rows is stored in the order 0, 4, 2, 1, 3.
    static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = kStart[pass]; y < f.height; y += kStep[pass])
            out.insert(out.end(), f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
    return out;
}

}  // namespace

std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& indices, int minCodeSize, bool clearWhenFull)
{
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int bitCount = 0;
    int codeSize = minCodeSize + 1;
    const int clear = 1 << minCodeSize, stop = clear + 1;
    int next = stop + 1;
    std::unordered_map<uint32_t, int> table;
    auto put = [&](int code) {
        // Codes are packed from the lowest bit up. Fewer than 8 bits are left over between calls,
        // so a 12-bit code fits easily.
        bits |= uint32_t(code) << bitCount;
        bitCount += codeSize;
        while (bitCount >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    put(clear);
    int prefix = -1;
    for (uint8_t v : indices) {
        if (prefix < 0) {
            prefix = v;
            continue;
        }
        // Stands for the string of code prefix extended by v; the byte has its own low 8 bits, so
        // different pairs never share a key.
        const uint32_t key = uint32_t(prefix) << 8 | v;
        auto it = table.find(key);
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        put(prefix);
        // Code 4095 is the last that fits in 12 bits. After that the table is either reset along
        // with the code width, or left as it is.
        if (next < 4096) {
            table[key] = next++;
            // The decoder widens its codes once the table reaches the
            // current width's end, one code after the encoder added it.
            if (next > (1 << codeSize) && codeSize < 12) ++codeSize;
        } else if (clearWhenFull) {
            put(clear);
            table.clear();
            next = stop + 1;
            codeSize = minCodeSize + 1;
        }
        // v was not part of the code just written, so it starts the next string, also after a
        // clear.
        prefix = v;
    }
    if (prefix >= 0) put(prefix);
    put(stop);
    if (bitCount > 0) bytes.push_back(uint8_t(bits));
    std::vector<uint8_t> out;
    // A sub-block's length is one byte, so 600 bytes become blocks of 255, 255 and 90.
    for (size_t at = 0; at < bytes.size(); at += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> EncodeGif(const GifImage& image)
{
    std::vector<uint8_t> out;
    const char* signature = image.gif89 ? "GIF89a" : "GIF87a";
    for (int i = 0; i < 6; ++i) out.push_back(uint8_t(signature[i]));
    Put16(out, image.width);
    Put16(out, image.height);
    const bool global = !image.globalPalette.empty();
    out.push_back(uint8_t((global ? 0x80 | SizeField(image.globalPalette.size() / 3) : 0) | 0x70));
    out.push_back(image.background);
    out.push_back(0);
    if (global) PutPalette(out, image.globalPalette);
    if (image.loop) {
        // The last five bytes are a 3-byte sub-block with loop count 0, which means forever, and
        // its terminator.
        const uint8_t netscape[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
        out.insert(out.end(), netscape, netscape + sizeof netscape);
    }
    for (const GifFrame& f : image.frames) {
        if (f.control || f.transparent >= 0) {
            for (uint8_t b : {0x21, 0xF9, 4}) out.push_back(b);
            out.push_back(uint8_t(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)));
            Put16(out, f.delay);
            out.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
            out.push_back(0);
        }
        out.push_back(0x2C);
        Put16(out, f.left);
        Put16(out, f.top);
        Put16(out, f.width);
        Put16(out, f.height);
        const bool local = !f.localPalette.empty();
        out.push_back(uint8_t((local ? 0x80 | SizeField(f.localPalette.size() / 3) : 0) | (f.interlaced ? 0x40 : 0)));
        if (local) PutPalette(out, f.localPalette);
        const size_t colours = (local ? f.localPalette.size() : image.globalPalette.size()) / 3;
        // Two colours would give 1, but GIF allows no less than 2; 16 colours give 4. Indices must
        // stay below 1 << minCodeSize, or they would collide with the clear and stop codes.
        const int minCodeSize = std::max(2, SizeField(colours) + 1);
        out.push_back(uint8_t(minCodeSize));
        const std::vector<uint8_t> data = GifLzw(f.interlaced ? Interlace(f) : f.indices, minCodeSize);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}
