#include "decoders/GifFileDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

namespace {

// Every read is checked against the end of the data: a GIF is a chain of
// length-prefixed blocks, and any length may lie.
class CGifReader {
public:
    CGifReader(const uint8_t* data, size_t size) : m_at(data), m_end(data + size) {}
    size_t Left() const { return size_t(m_end - m_at); }
    const uint8_t* Take(size_t n, const char* what)
    {
        if (n > Left()) RaiseErrorF(DERR_BAD_FORMAT, "The GIF file ends inside %s.", what);
        const uint8_t* p = m_at;
        m_at += n;
        return p;
    }
    uint8_t Byte(const char* what) { return *Take(1, what); }
    uint16_t Le16(const char* what)
    {
        const uint8_t* p = Take(2, what);
        return uint16_t(p[0] | p[1] << 8);
    }
    // Skips a chain of data sub-blocks up to its zero-length terminator.
    void SkipSubBlocks(const char* what)
    {
        for (uint8_t n; (n = Byte(what)) != 0;) Take(n, what);
    }
    const uint8_t* At() const { return m_at; }
    const uint8_t* End() const { return m_end; }

private:
    const uint8_t* m_at;
    const uint8_t* m_end;
};

// The variable-length LZW codes of one frame, read across its data
// sub-blocks, decoded into palette indices as many at a time as asked.
class CLzwDecoder {
public:
    CLzwDecoder(const uint8_t* at, const uint8_t* end, int minCodeSize)
        : m_at(at), m_end(end), m_minCodeSize(minCodeSize), m_clear(1 << minCodeSize), m_stop(m_clear + 1)
    {
        Reset();
    }

    // Writes up to n indices; fewer when the codes end (an end code, or the
    // data running out) first. Raises on a code that cannot occur.
    int32_t Read(uint8_t* out, int32_t n)
    {
        int32_t written = 0;
        while (written < n) {
            if (m_stackSize > 0) {
                // A code's string lies on the stack last pixel first.
                const int32_t k = std::min(m_stackSize, n - written);
                for (int32_t i = 0; i < k; ++i) out[written++] = m_stack[--m_stackSize];
                continue;
            }
            if (m_ended) break;
            const int code = NextCode();
            if (code < 0 || code == m_stop) {
                m_ended = true;
                break;
            }
            if (code == m_clear) {
                Reset();
                continue;
            }
            if (m_previous < 0) {
                if (code > m_clear) RaiseError(DERR_BAD_FORMAT, "The GIF image data is corrupt.");
                m_stack[m_stackSize++] = uint8_t(code);
                m_first = uint8_t(code);
                m_previous = code;
                continue;
            }
            // A code one past the table is the string of the previous code
            // followed by its own first byte, which is that string's first.
            int c = code;
            if (code > m_next || code == kTableSize) RaiseError(DERR_BAD_FORMAT, "The GIF image data is corrupt.");
            if (code == m_next) {
                m_stack[m_stackSize++] = m_first;
                c = m_previous;
            }
            while (c > m_clear) {
                m_stack[m_stackSize++] = m_suffix[c];
                c = m_prefix[c];
            }
            m_first = uint8_t(c);
            m_stack[m_stackSize++] = m_first;
            // A full table stays as it is until the next clear code.
            if (m_next < kTableSize) {
                m_prefix[m_next] = uint16_t(m_previous);
                m_suffix[m_next] = m_first;
                ++m_next;
                if (m_next == (1 << m_codeSize) && m_codeSize < kMaxCodeSize) ++m_codeSize;
            }
            m_previous = code;
        }
        return written;
    }

private:
    static constexpr int kMaxCodeSize = 12;
    static constexpr int kTableSize = 1 << kMaxCodeSize;

    void Reset()
    {
        m_codeSize = m_minCodeSize + 1;
        m_next = m_stop + 1;
        m_previous = -1;
    }

    // The next code, or -1 at the end of the data.
    int NextCode()
    {
        while (m_bitCount < m_codeSize) {
            if (m_blockLeft == 0) {
                if (m_at >= m_end || *m_at == 0) return -1;
                m_blockLeft = *m_at++;
            }
            if (m_at >= m_end) return -1;
            m_bits |= uint32_t(*m_at++) << m_bitCount;
            m_bitCount += 8;
            --m_blockLeft;
        }
        const int code = int(m_bits & ((1u << m_codeSize) - 1));
        m_bits >>= m_codeSize;
        m_bitCount -= m_codeSize;
        return code;
    }

    const uint8_t* m_at;
    const uint8_t* m_end;
    uint32_t m_blockLeft = 0;
    uint32_t m_bits = 0;
    int m_bitCount = 0;
    const int m_minCodeSize;
    const int m_clear;
    const int m_stop;
    int m_codeSize = 0;
    int m_next = 0;
    int m_previous = -1;
    uint8_t m_first = 0;
    bool m_ended = false;
    // Each string is at most one byte longer than the table has entries.
    int32_t m_stackSize = 0;
    uint8_t m_stack[kTableSize + 1];
    uint16_t m_prefix[kTableSize];
    uint8_t m_suffix[kTableSize];
};

// Frame rows in the order they are stored: interlaced frames store every
// eighth row from 0, every eighth from 4, every fourth from 2, then every
// second from 1.
int32_t StoredRow(int32_t index, int32_t height, bool interlaced)
{
    if (!interlaced) return index;
    static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const int32_t rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (index < rows) return kStart[pass] + index * kStep[pass];
        index -= rows;
    }
    return -1;
}

// Rows a size-bounded decode holds at once.
constexpr int32_t kBandRows = 16;

}  // namespace

CGifFileDecoder::CGifFileDecoder() = default;
CGifFileDecoder::~CGifFileDecoder() = default;

void CGifFileDecoder::DoDecode()
{
    CGifReader in(m_source->Cursor(), size_t(m_source->Remaining()));
    const uint8_t* signature = in.Take(6, "the header");
    if (std::memcmp(signature, "GIF87a", 6) != 0 && std::memcmp(signature, "GIF89a", 6) != 0)
        RaiseError(DERR_BAD_FORMAT, "Not a GIF file.");
    int32_t screenWidth = in.Le16("the screen descriptor");
    int32_t screenHeight = in.Le16("the screen descriptor");
    const uint8_t screenFlags = in.Byte("the screen descriptor");
    const uint8_t background = in.Byte("the screen descriptor");
    in.Byte("the screen descriptor");  // pixel aspect ratio: square pixels are shown
    const uint8_t* globalTable = nullptr;
    int globalCount = 0;
    if (screenFlags & 0x80) {
        globalCount = 2 << (screenFlags & 7);
        globalTable = in.Take(size_t(globalCount) * 3, "the global colour table");
    }

    // Blocks up to the first image; the last graphic control extension
    // before it says which index is transparent.
    int transparent = -1;
    for (;;) {
        const uint8_t block = in.Byte("the blocks before the first image");
        if (block == 0x2C) break;
        if (block == 0x3B) RaiseError(DERR_BAD_FORMAT, "The GIF file holds no image.");
        if (block != 0x21) RaiseErrorF(DERR_BAD_FORMAT, "Unknown GIF block 0x%02X.", unsigned(block));
        const uint8_t label = in.Byte("an extension");
        if (label == 0xF9) {
            const uint8_t length = in.Byte("a graphic control extension");
            const uint8_t* gce = in.Take(length, "a graphic control extension");
            transparent = length >= 4 && (gce[0] & 1) ? gce[3] : -1;
        }
        in.SkipSubBlocks("an extension");
    }

    const int32_t left = in.Le16("the image descriptor");
    const int32_t top = in.Le16("the image descriptor");
    const int32_t frameWidth = in.Le16("the image descriptor");
    const int32_t frameHeight = in.Le16("the image descriptor");
    const uint8_t frameFlags = in.Byte("the image descriptor");
    const bool interlaced = (frameFlags & 0x40) != 0;
    const uint8_t* table = globalTable;
    int count = globalCount;
    if (frameFlags & 0x80) {
        count = 2 << (frameFlags & 7);
        table = in.Take(size_t(count) * 3, "the local colour table");
    }
    const int minCodeSize = in.Byte("the image data");
    if (minCodeSize < 1 || minCodeSize > 8)
        RaiseErrorF(DERR_BAD_FORMAT, "GIF code size %d is out of range.", minCodeSize);

    // A first frame reaching past the logical screen enlarges it, as
    // browsers show such files, rather than losing part of the picture.
    screenWidth = std::max(screenWidth, left + frameWidth);
    screenHeight = std::max(screenHeight, top + frameHeight);
    if (screenWidth == 0 || screenHeight == 0) RaiseError(DERR_BAD_FORMAT, "The GIF image is empty.");
    const bool covers = left == 0 && top == 0 && frameWidth == screenWidth && frameHeight == screenHeight;

    // The frame's colours, 255 in the fourth byte, and black for indices
    // the table does not have; the transparent index clear in the fourth.
    uint8_t palette[256 * 4];
    for (int i = 0; i < 256; ++i) {
        uint8_t* e = palette + 4 * i;
        if (i < count && table) {
            e[0] = table[3 * i + 2], e[1] = table[3 * i + 1], e[2] = table[3 * i];
        } else {
            e[0] = e[1] = e[2] = 0;
        }
        e[3] = 255;
    }

    const int32_t depth = ChooseTargetBpp(8);
    // What the screen shows where the frame does not cover it: nothing
    // (transparent) at 32 bits; at 8 bits, the transparent index or else
    // the background colour.
    const bool alpha = depth == 32 && (transparent >= 0 || !covers);
    const uint8_t fill8 = uint8_t(transparent >= 0 ? transparent : globalTable ? background : 0);
    if (depth == 32 && transparent >= 0) palette[4 * transparent + 3] = 0;

    // Rows are written once each, top first, unless the frame is
    // interlaced: then a size-bounded decode holds the picture whole.
    if (!interlaced) StreamBand(kBandRows);
    m_bitmap->Create(screenWidth, screenHeight, uint16_t(depth), alpha);
    if (depth == 8) std::memcpy(m_bitmap->Palette(), palette, sizeof palette);
    auto fillRow = [&](uint8_t* row, int32_t from, int32_t to) {
        if (depth == 8)
            std::memset(row + from, fill8, size_t(to - from));
        else
            std::memset(row + size_t(from) * 4, 0, size_t(to - from) * 4);
    };

    auto decoder = std::make_unique<CLzwDecoder>(in.At(), in.End(), minCodeSize);
    // One frame row of indices; at 8 bits the frame's part of the bitmap row
    // takes them directly.
    uint8_t* line = nullptr;
    if (depth == 32 && frameWidth > 0) {
        line = static_cast<uint8_t*>(AllocScratch(size_t(frameWidth)));
        if (!line) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the GIF row buffer.");
    }
    const rowconvert::RowProc toBgra = rowconvert::PickRowProc(rowconvert::Conversion::Index8ToBgra);
    bool ended = false;
    auto frameRow = [&](uint8_t* row) {
        uint8_t* indices = depth == 8 ? row + left : line;
        const int32_t got = ended ? 0 : decoder->Read(indices, frameWidth);
        if (got < frameWidth) ended = true;
        if (depth == 32) toBgra(row + size_t(left) * 4, line, got, palette);
        // Pixels past the end of truncated data show the screen behind them.
        fillRow(row, left + got, left + frameWidth);
    };
    for (int32_t y = 0; y < screenHeight; ++y) {
        uint8_t* const row = Row(y);
        if (y < top || y >= top + frameHeight || interlaced) {
            fillRow(row, 0, screenWidth);
        } else {
            fillRow(row, 0, left);
            frameRow(row);
            fillRow(row, left + frameWidth, screenWidth);
        }
        if (!interlaced && (y % kBandRows == kBandRows - 1 || y == screenHeight - 1))
            RowsWritten(y - y % kBandRows, y % kBandRows + 1);
    }
    if (interlaced)
        for (int32_t i = 0; i < frameHeight; ++i) frameRow(Row(top + StoredRow(i, frameHeight, true)));
    if (ended) Trace(TRACE_PROGRESS, "The GIF image data ends early: the missing pixels are left empty.\n");
}
