/*
 * Builds a PICT file in one growing byte vector, every multi-byte value high byte first. The
 * constructor lays down the preamble, a zero size word, a zero frame and the version opcode; each
 * later call appends at the end, so the order of calls is the order of records. Frame and Finish
 * are the exceptions: they patch bytes near the front, at fixed offsets. Pixel records all go
 * through Rows, which takes a row from RawRow, packs it with PackBits when the record calls for it
 * and puts the byte count in front. QuickTimeData builds its block apart from the writer, for
 * QuickTime to append.
 */
#include "tools/samples/PictWriter.h"

#include <algorithm>
#include <cstddef>

namespace pict {

namespace {

constexpr int32_t kPreambleSize = 512;
// The frame follows the two-byte size word at offset 512, hence 514.
constexpr int32_t kFrameOffset = 514;
constexpr uint32_t kResolution72 = 72u << 16;  // 72 dpi, fixed point

void PutWord(std::vector<uint8_t>& v, uint16_t w)
{
    v.push_back(uint8_t(w >> 8));
    v.push_back(uint8_t(w));
}

// The bytes of one row before packing, zero-padded to rowBytes.
std::vector<uint8_t> RawRow(const Image& image, int32_t y, int32_t rowBytes)
{
    // The row is exactly rowBytes long whatever the width: a larger explicit rowBytes leaves zeros
    // at the end, and a smaller one cuts pixels off, since each write below checks the bounds.
    std::vector<uint8_t> row(size_t(std::max(rowBytes, 0)), 0);
    // Rows are found by width alone, so pixels must hold at least (y + 1) * width values.
    const uint32_t* px = image.pixels.data() + size_t(y) * size_t(image.width);
    const int32_t w = image.width;
    auto put = [&](size_t at, uint8_t b) {
        if (at < row.size()) row[at] = b;
    };
    if (image.pixelSize <= 8) {
        const int32_t bits = image.pixelSize;
        // Sizes that do not divide a byte (refused by readers) get zero rows.
        if (bits <= 0 || 8 % bits != 0) return row;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t bit = int64_t(x) * bits;
            // The leftmost pixel takes the highest bits. With 4 bits, x = 3 starts at bit 12: byte
            // 1, shift 8 - 4 - 4 = 0, the low half.
            const int shift = int(8 - bits - bit % 8);
            const size_t at = size_t(bit / 8);
            // The mask drops index bits above the pixel size, which would otherwise spill into the
            // neighbouring pixel.
            if (at < row.size()) row[at] = uint8_t(row[at] | ((px[x] & ((1u << bits) - 1)) << shift));
        }
    } else if (image.pixelSize == 16) {
        for (int32_t x = 0; x < w; ++x) {
            put(size_t(2 * x), uint8_t(px[x] >> 8));
            put(size_t(2 * x + 1), uint8_t(px[x]));
        }
    } else {
        // Component planes, one after the other: red, green, blue, with
        // alpha in front when there are four.
        const int planes = image.cmpCount == 4 ? 4 : 3;
        const int shifts4[4] = {24, 16, 8, 0};
        const int shifts3[3] = {16, 8, 0};
        for (int p = 0; p < planes; ++p)
            for (int32_t x = 0; x < w; ++x) {
                const int shift = planes == 4 ? shifts4[p] : shifts3[p];
                // Plane p starts at p * width, not at a share of rowBytes, so any padding follows
                // the last plane.
                put(size_t(p) * size_t(w) + size_t(x), uint8_t(px[x] >> shift));
            }
    }
    return row;
}

}  // namespace

// An explicit rowBytes wins, even one that does not fit the width. Otherwise packed indices round
// up to whole bytes: 150 pixels of 2 bits take (300 + 7) / 8 = 38.
int32_t RowBytesOf(const Image& image)
{
    if (image.rowBytes) return image.rowBytes;
    if (image.pixelSize <= 8) return (image.width * image.pixelSize + 7) / 8;
    if (image.pixelSize == 16) return 2 * image.width;
    return (image.cmpCount == 4 ? 4 : 3) * image.width;
}

// Greedy packing: a run wherever two neighbouring units are equal, a literal up to the next such
// pair. The bytes 5 5 5 7 8 become FE 05 (a run of 3) and 01 07 08 (a literal of 2). unitBytes
// must not be 0, and bytes beyond the last whole unit are dropped.
std::vector<uint8_t> PackBits(const uint8_t* data, int32_t length, int32_t unitBytes)
{
    std::vector<uint8_t> out;
    const int32_t units = length / unitBytes;
    auto same = [&](int32_t a, int32_t b) {
        return std::equal(data + a * unitBytes, data + (a + 1) * unitBytes, data + b * unitBytes);
    };
    int32_t i = 0;
    while (i < units) {
        int32_t j = i + 1;
        while (j < units && j - i < 128 && same(i, j)) ++j;
        if (j - i >= 2) {
            // Runs of 2 to 128 units give 255 down to 129; literals below give 0 to 127. The value
            // 128 is thus never written as a count.
            out.push_back(uint8_t(257 - (j - i)));
            out.insert(out.end(), data + i * unitBytes, data + (i + 1) * unitBytes);
            i = j;
            continue;
        }
        // The run test has just failed, so unit i differs from its successor or is the last one.
        // The loop below therefore takes at least one unit, and the outer loop always advances.
        const int32_t start = i;
        while (i < units && i - start < 128 && !(i + 1 < units && same(i, i + 1))) ++i;
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), data + start * unitBytes, data + i * unitBytes);
    }
    return out;
}

CPictWriter::CPictWriter(int version, int zeroPad) : m_version(version)
{
    // Size and frame exist from here on, so Frame may be called at any time before Finish.
    m_bytes.assign(kPreambleSize, 0);
    Word(0);                // picture size, set by Finish
    Rect(0, 0, 0, 0);       // frame, set by SinglePicture
    // In version 2 the single zero byte at offset 522 makes the version opcode the word 0x0011,
    // followed by 0x02FF. Other values of zeroPad shift everything behind it.
    Zeros(zeroPad >= 0 ? zeroPad : (version == 2 ? 1 : 0));
    Byte(0x11);
    if (version == 2) {
        Byte(0x02);
        Byte(0xFF);
    } else {
        Byte(0x01);
    }
}

void CPictWriter::Byte(uint8_t b) { m_bytes.push_back(b); }
void CPictWriter::Word(uint16_t w) { PutWord(m_bytes, w); }
void CPictWriter::Long(uint32_t l)
{
    Word(uint16_t(l >> 16));
    Word(uint16_t(l));
}
void CPictWriter::Zeros(int32_t n) { m_bytes.insert(m_bytes.end(), size_t(std::max(n, 0)), 0); }
void CPictWriter::Bytes(const std::vector<uint8_t>& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }

// Negative coordinates keep their two's complement bits: -1 is written as FF FF.
void CPictWriter::Rect(int16_t top, int16_t left, int16_t bottom, int16_t right)
{
    Word(uint16_t(top));
    Word(uint16_t(left));
    Word(uint16_t(bottom));
    Word(uint16_t(right));
}

// 0xFF bytes: a reader that takes too few of them meets an end opcode and
// stops, instead of going on as if nothing had happened.
void CPictWriter::Filler(int32_t n) { m_bytes.insert(m_bytes.end(), size_t(std::max(n, 0)), 0xFF); }

// Padding goes in front of an opcode rather than behind data, so callers may append data of odd
// length and leave the alignment to the next opcode. Version 1 keeps only the low byte of op, so
// opcodes above 0xFF need version 2.
void CPictWriter::Opcode(uint16_t op)
{
    if (m_version == 2) {
        if (m_bytes.size() & 1) Byte(0);
        Word(op);
    } else {
        Byte(uint8_t(op));
    }
}

// No length is written, so dataBytes must be the size a reader assumes for this opcode.
void CPictWriter::Fixed(uint16_t op, int32_t dataBytes)
{
    Opcode(op);
    Filler(dataBytes);
}

void CPictWriter::WithLengthWord(uint16_t op, uint16_t dataBytes)
{
    Opcode(op);
    Word(dataBytes);
    Filler(dataBytes);
}

void CPictWriter::Text(uint16_t op, uint8_t count)
{
    Opcode(op);
    // The text position in front of the count takes four bytes for 0x28, two for 0x2B and one for
    // the other text opcodes.
    Filler(op == 0x28 ? 4 : op == 0x2B ? 2 : 1);
    Byte(count);
    for (int i = 0; i < count; ++i) Byte(uint8_t('a' + i % 26));
}

void CPictWriter::PolyOrRegion(uint16_t op, uint16_t size)
{
    Opcode(op);
    Word(size);
    // The size word counts itself: a size of 10 is followed by 8 bytes. Sizes below 2 add nothing,
    // because Filler ignores negative counts.
    Filler(size - 2);
}

void CPictWriter::ClipRect(int16_t top, int16_t left, int16_t bottom, int16_t right)
{
    Opcode(0x01);
    // A region without scan lines is its own size word plus the bounding rectangle, 2 + 8 bytes.
    Word(10);
    Rect(top, left, bottom, right);
}

void CPictWriter::LongComment(uint16_t kind, uint16_t size)
{
    Opcode(0xA1);
    Word(kind);
    // Unlike a region's size, this one leaves itself out. An odd size is fine, as Opcode realigns
    // in version 2.
    Word(size);
    Filler(size);
}

void CPictWriter::ShortComment(uint16_t kind)
{
    Opcode(0xA0);
    Word(kind);
}

// The data is 24 bytes, which is what Reserved's rule gives for this opcode as well: 0x0C00 >> 7 =
// 24.
void CPictWriter::ExtendedHeader()
{
    Opcode(0x0C00);
    Word(0xFFFE);  // extended version 2
    Word(0);
    Long(kResolution72);
    Long(kResolution72);
    Rect(0, 0, 0, 0);
    Long(0);
}

// The range of op decides the shape of the data: a 16-bit length, a 32-bit length, a fixed size or
// nothing. dataBytes counts only for the ranges with a length.
void CPictWriter::Reserved(uint16_t op, uint32_t dataBytes)
{
    Opcode(op);
    auto lengthWord = [&] {
        Word(uint16_t(dataBytes));
        // Cut to 16 bits just like the length word, so the two agree: 65539 writes a length of 3
        // and 3 bytes.
        Filler(int32_t(uint16_t(dataBytes)));
    };
    auto lengthLong = [&] {
        Long(dataBytes);
        Filler(int32_t(dataBytes));
    };
    if (op < 0xA2) {
        if ((op >= 0x24 && op <= 0x2F) || (op >= 0x92 && op <= 0x9F)) lengthWord();
        else if ((op & 0xF0) >= 0x30 && (op & 0xF0) <= 0x50 && (op & 0x0F) >= 5 && (op & 0x0F) <= 7) Filler(8);
        else if (op >= 0x65 && op <= 0x67) Filler(12);
        else if (op >= 0x6D && op <= 0x6F) Filler(4);
        else if ((op >= 0x75 && op <= 0x77) || (op >= 0x85 && op <= 0x87)) {
            // Polygon and region data: the size word counts itself, so the default of 3 bytes is
            // written as 5.
            Word(uint16_t(dataBytes + 2));
            Filler(int32_t(dataBytes));
        }
        // the others carry no data
    } else if (op <= 0x00AF) {
        lengthWord();
    } else if (op <= 0x00CF) {
    } else if (op <= 0x00FE) {
        lengthLong();
    } else if (op <= 0x7FFF) {
        Filler(op >> 7);  // twice the high byte, one more with bit 7 of the low byte
    } else if (op <= 0x80FF) {
    } else {
        lengthLong();
    }
}

void CPictWriter::ColorPatternRgb(uint16_t op)
{
    Opcode(op);
    Word(2);
    // The plain 8-byte pattern that comes before the colour in either type of colour pattern.
    Filler(8);
    // Full red, half green and no blue, as 16-bit components.
    Word(0xFFFF);
    Word(0x8000);
    Word(0x0000);
}

void CPictWriter::ColorPatternPixMap(uint16_t op, const Image& image)
{
    Opcode(op);
    Word(1);
    Filler(8);
    const int32_t rb = RowBytesOf(image);
    // The top bit tells a pixel map from a plain bitmap.
    Word(uint16_t(rb | 0x8000));
    Rect(image.top, image.left, int16_t(image.top + image.height), int16_t(image.left + image.width));
    PixMapHeader(image, 0, image.pixelSize > 8 ? 16 : 0);
    ColorTable(image);
    // Up to 8 bits the true row length decides on packing: an 8 x 8 pattern of 8 bits has rows of
    // 8 bytes and is just packed. Deeper pixels pass the length with its flag, at least 0x8000,
    // which makes Rows pack with 16-bit counts.
    Rows(image, image.pixelSize <= 8 ? rb : (rb | 0x8000), false);
}

void CPictWriter::QuickTime(const std::vector<uint8_t>& data)
{
    Opcode(0x8200);
    Long(uint32_t(data.size()));
    Bytes(data);
}

void CPictWriter::End() { Opcode(0x00FF); }

// The fixed part takes 68 bytes. Matte and mask follow only when their sizes are not zero, and the
// image's own description always comes last, directly before its data.
std::vector<uint8_t> QuickTimeData(const QuickTimeImage& image)
{
    std::vector<uint8_t> v;
    auto word = [&](uint16_t w) { PutWord(v, w); };
    auto longword = [&](uint32_t l) {
        PutWord(v, uint16_t(l >> 16));
        PutWord(v, uint16_t(l));
    };
    auto rect = [&](int16_t top, int16_t left, int16_t bottom, int16_t right) {
        for (int16_t x : {top, left, bottom, right}) word(uint16_t(x));
    };
    // An image description of the minimum size: codec, then the fields up
    // to the data size, a name and the depth.
    auto description = [&](uint32_t codec, uint32_t dataSize) {
        // The description's length, counting this field: everything the lambda writes adds up to
        // 86 bytes, so a field added or removed must change it.
        longword(86);
        longword(codec);
        longword(0);
        word(0);
        word(0);  // data reference index
        word(0);  // version
        word(0);  // revision
        longword(0x6170706C);  // vendor 'appl'
        longword(0);
        longword(512);  // spatial quality
        word(uint16_t(image.width));
        word(uint16_t(image.height));
        longword(kResolution72);
        longword(kResolution72);
        longword(dataSize);
        word(1);  // frame count
        for (int i = 0; i < 32; ++i) v.push_back(0);  // name
        word(24);
        word(0xFFFF);  // no colour table
    };
    word(0);  // version
    for (int32_t m : image.matrix) longword(uint32_t(m));
    longword(image.matteSize);
    rect(0, 0, 0, 0);
    word(0x40);  // ditherCopy
    rect(image.srcTop, image.srcLeft, int16_t(image.srcTop + image.height), int16_t(image.srcLeft + image.width));
    longword(512);  // accuracy
    longword(image.maskSize);
    if (image.matteSize) {
        description(0x72617720, image.matteSize);  // 'raw '
        v.insert(v.end(), image.matteSize, 0x55);
    }
    if (image.maskSize) {
        word(image.maskSize);
        // The mask is a region whose size word counts itself. A non-zero maskSize has to be at
        // least 2, as the subtraction is unsigned.
        v.insert(v.end(), size_t(image.maskSize) - 2, 0x66);
    }
    // A dataSize of 0 or more is written even when it disagrees with the data that follows.
    description(image.codec, image.dataSize >= 0 ? uint32_t(image.dataSize) : uint32_t(image.data.size()));
    v.insert(v.end(), image.data.begin(), image.data.end());
    return v;
}

// Writes the 36 bytes that follow the bounds; the caller has already written rowBytes and the
// bounds themselves.
void CPictWriter::PixMapHeader(const Image& image, uint16_t packType, uint16_t pixelType)
{
    const bool direct = image.pixelSize > 8;
    Word(0);  // pixel map version
    Word(packType);
    Long(0);  // packSize
    Long(kResolution72);
    Long(kResolution72);
    Word(pixelType);
    Word(uint16_t(image.pixelSize));
    Word(uint16_t(direct ? image.cmpCount : 1));
    // Bits per component: 5 for 16-bit pixels, whose top bit is unused, 8 for other direct ones,
    // and the whole pixel for indices.
    Word(uint16_t(image.pixelSize == 16 ? 5 : direct ? 8 : image.pixelSize));
    Long(0);  // planeBytes
    Long(0);  // pmTable
    Long(0);  // reserved
}

void CPictWriter::ColorTable(const Image& image)
{
    Long(0);  // seed
    Word(image.ctFlags);
    // The count is stored less one: 256 colours give 255. An empty palette wraps to 0xFFFF, that
    // is -1, and no entries follow.
    Word(uint16_t(image.palette.size() - 1));
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const uint32_t c = image.palette[i];
        Word(image.ctFlags & 0x8000 ? 0 : uint16_t(i));
        // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255
        // becomes the full 65535.
        Word(uint16_t(((c >> 16) & 0xFF) * 257));
        Word(uint16_t(((c >> 8) & 0xFF) * 257));
        Word(uint16_t((c & 0xFF) * 257));
    }
}

// decoderRowBytes is the row length as the decoder sees it: rows of fewer
// than 8 bytes are stored unpacked, and rows of more than 250 bytes carry
// 16-bit byte counts.
void CPictWriter::Rows(const Image& image, int64_t decoderRowBytes, bool forcePacked)
{
    const bool packed = forcePacked || decoderRowBytes >= 8;
    // Compared with the decoder's length, not rowBytes: 250 still takes a one-byte count, 251 a
    // word.
    const bool wordCount = decoderRowBytes > 250;
    const int32_t rowBytes = RowBytesOf(image);
    // With two-byte units a run repeats a whole 16-bit pixel, not one half of it.
    const int32_t unitBytes = image.pixelSize == 16 ? 2 : 1;
    for (int32_t y = 0; y < image.height; ++y) {
        std::vector<uint8_t> data;
        // rowData may cover only the first rows; the remaining ones are made from pixels.
        if (size_t(y) < image.rowData.size()) {
            data = image.rowData[size_t(y)];
        } else {
            const std::vector<uint8_t> raw = RawRow(image, y, rowBytes);
            data = packed ? PackBits(raw.data(), int32_t(raw.size()), unitBytes) : raw;
        }
        if (packed) {
            if (wordCount)
                Word(uint16_t(data.size()));
            else
                Byte(uint8_t(data.size()));
        }
        Bytes(data);
    }
}

// The size is that of the source, so a placed image is moved but never scaled.
void CPictWriter::DestinationRect(const Image& image)
{
    const int16_t top = image.placed ? image.destTop : image.top;
    const int16_t left = image.placed ? image.destLeft : image.left;
    Rect(top, left, int16_t(top + image.height), int16_t(left + image.width));
}

void CPictWriter::CopyBits(uint16_t op, const Image& image, bool pixMap, uint16_t regionSize)
{
    Opcode(op);
    const int32_t rb = RowBytesOf(image);
    const auto bottom = int16_t(image.top + image.height), right = int16_t(image.left + image.width);
    if (pixMap) {
        Word(uint16_t(rb | 0x8000));
        Rect(image.top, image.left, bottom, right);
        PixMapHeader(image, image.pixelSize == 16 ? 3 : 0, image.pixelSize > 8 ? 16 : 0);
        ColorTable(image);
    } else {
        Word(uint16_t(rb & 0x7FFF));
        Rect(image.top, image.left, bottom, right);
    }
    Rect(image.top, image.left, bottom, right);  // source
    DestinationRect(image);
    Word(0);                                     // transfer mode: srcCopy
    // The odd opcodes, 0x91 and 0x99, are the ones with a clipping region.
    if (op & 1) {
        Word(regionSize);
        Filler(regionSize - 2);
    }
    // Direct pixels in a pixel map go to Rows with the flag bit left in the length. A 16-bit row
    // of 3 pixels counts as 0x8006 instead of 6, so it is packed and gets a 16-bit count.
    const bool keepsFlag = pixMap && image.pixelSize > 8;
    Rows(image, keepsFlag ? (rb | 0x8000) : rb, keepsFlag);
}

void CPictWriter::DirectBits(const Image& image)
{
    Opcode(0x9A);
    Long(0xFF);  // base address
    // The copy keeps rowData, so prepared rows still replace the packed ones.
    Image derived = image;
    derived.rowBytes = 0;  // direct rows are as long as the width makes them
    const int32_t rb = RowBytesOf(derived);
    Word(uint16_t(rb | 0x8000));
    const auto bottom = int16_t(image.top + image.height), right = int16_t(image.left + image.width);
    Rect(image.top, image.left, bottom, right);
    PixMapHeader(image, image.pixelSize == 32 ? 4 : 3, 16);
    Rect(image.top, image.left, bottom, right);
    DestinationRect(image);
    Word(0);
    // Rows of 32 bits are packed even below 8 bytes; 16-bit ones follow the usual limit. No colour
    // table comes before them, since the pixels hold their own colours.
    Rows(derived, rb, image.pixelSize == 32);
}

void CPictWriter::Frame(int16_t top, int16_t left, int16_t bottom, int16_t right)
{
    const int16_t frame[4] = {top, left, bottom, right};
    for (size_t i = 0; i < 4; ++i) {
        m_bytes[kFrameOffset + 2 * i] = uint8_t(uint16_t(frame[i]) >> 8);
        m_bytes[kFrameOffset + 2 * i + 1] = uint8_t(frame[i]);
    }
}

// Call it once, last: End appends to m_bytes itself, so a second call would add another end
// opcode. The size word is set only in the returned copy and holds the low 16 bits.
std::vector<uint8_t> CPictWriter::Finish()
{
    End();
    std::vector<uint8_t> out = m_bytes;
    out[kPreambleSize] = uint8_t(out.size() >> 8);
    out[kPreambleSize + 1] = uint8_t(out.size());
    return out;
}

// direct takes precedence over pixMap. The frame comes from the image's bounds, not from destTop
// and destLeft, so a placed image can lie outside it.
std::vector<uint8_t> SinglePicture(const Image& image, bool pixMap, bool direct, int version)
{
    CPictWriter w(version);
    w.Frame(image.top, image.left, int16_t(image.top + image.height), int16_t(image.left + image.width));
    if (version == 2) w.ExtendedHeader();
    if (direct)
        w.DirectBits(image);
    else
        w.CopyBits(0x98, image, pixMap);
    return w.Finish();
}

}  // namespace pict
