#pragma once
// Writes Macintosh PICT pictures for samples, tests and benchmarks: the
// 512-byte preamble, picture size, frame and version opcode, then whatever
// opcodes the caller appends, each laid out the way QuickDraw records them.

#include <cstdint>
#include <vector>

namespace pict {

// An image for a pixel record. pixels holds width x height values, rows top
// first: palette indices for 1 to 8 bits, the 16-bit value (x RRRRR GGGGG
// BBBBB) for 16 bits, 0xAARRGGBB for 32 bits.
struct Image {
    int16_t top = 0;
    int16_t left = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelSize = 8;
    int32_t cmpCount = 3;                // 32 bits: 3 (red, green, blue planes) or 4 (alpha first)
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> palette;       // 0xRRGGBB colour table entries of pixel maps
    uint16_t ctFlags = 0;                // 0x8000: entries in order, value words 0
    // Bytes a row takes before packing; 0 derives it from width and pixelSize.
    int32_t rowBytes = 0;
    // Replaces the rows the writer would pack: each entry is one packed row's
    // PackBits bytes (its byte count is written in front), or, for rows stored
    // unpacked, the row's raw bytes.
    std::vector<std::vector<uint8_t>> rowData;
    // Where the record is drawn, when not at its bounds' top-left.
    bool placed = false;
    int16_t destTop = 0;
    int16_t destLeft = 0;
};

// A QuickTime compressed image (opcode 0x8200).
struct QuickTimeImage {
    uint32_t codec = 0x6A706567;  // 'jpeg'
    std::vector<uint8_t> data;    // the compressed image
    int16_t width = 0;            // as the image description gives them
    int16_t height = 0;
    int16_t srcTop = 0;  // the source rectangle's top-left; its size is width x height
    int16_t srcLeft = 0;
    // Row by row: fixed-point a, b, fract u; c, d, v; tx, ty, fract w.
    int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    uint16_t maskSize = 0;    // a mask region of this many bytes
    uint32_t matteSize = 0;   // a matte of this many bytes, after its own description
    int32_t dataSize = -1;    // the description's data size; -1: the data's
};

// The data of a QuickTime record: header, matte, mask, image description,
// compressed image.
std::vector<uint8_t> QuickTimeData(const QuickTimeImage& image);

class CPictWriter {
public:
    // version 1 or 2. zeroPad: zero bytes between the frame and the version
    // opcode; -1 means what real files hold (none for 1, one for 2).
    explicit CPictWriter(int version, int zeroPad = -1);

    // Raw bytes, written as they are.
    void Byte(uint8_t b);
    void Word(uint16_t w);
    void Long(uint32_t l);
    void Zeros(int32_t n);
    void Bytes(const std::vector<uint8_t>& bytes);
    void Rect(int16_t top, int16_t left, int16_t bottom, int16_t right);

    // An opcode: in version 2 aligned to an even offset and written as a word.
    void Opcode(uint16_t op);

    // Drawing opcodes, data filled with a pattern of non-zero bytes.
    void Fixed(uint16_t op, int32_t dataBytes);          // an opcode with n data bytes
    void WithLengthWord(uint16_t op, uint16_t dataBytes);  // 16-bit length, then data
    void Text(uint16_t op, uint8_t count);                 // 0x28 to 0x2B
    void PolyOrRegion(uint16_t op, uint16_t size);         // size counts its own word
    void ClipRect(int16_t top, int16_t left, int16_t bottom, int16_t right);  // 0x01, a rectangular region
    void LongComment(uint16_t kind, uint16_t size);
    void ShortComment(uint16_t kind);
    void ExtendedHeader();
    // A reserved opcode of any range, with the data its range calls for.
    void Reserved(uint16_t op, uint32_t dataBytes = 3);
    // A colour pattern of type 2 (RGB), or of type 1 with a pixel map.
    void ColorPatternRgb(uint16_t op);
    void ColorPatternPixMap(uint16_t op, const Image& image);
    // QuickTime data (0x8200): a 32-bit length, then data.
    void QuickTime(const std::vector<uint8_t>& data);
    void End();

    // BitsRect 0x90, BitsRgn 0x91, PackBitsRect 0x98 or PackBitsRgn 0x99.
    // pixMap false writes a version 1 bitmap (1 bit, no colour table).
    // regionSize is the clipping region's size word (the Rgn opcodes).
    void CopyBits(uint16_t op, const Image& image, bool pixMap, uint16_t regionSize = 10);
    // Opcode_9A, a direct pixel map of 16 or 32 bits (or any pixelSize the
    // image names, for tests of refusals).
    void DirectBits(const Image& image);

    // Sets the picture frame written after the picture size (zero until set).
    void Frame(int16_t top, int16_t left, int16_t bottom, int16_t right);

    const std::vector<uint8_t>& Data() const { return m_bytes; }
    std::vector<uint8_t> Finish();  // appends the end opcode

private:
    void Filler(int32_t n);
    void PixMapHeader(const Image& image, uint16_t packType, uint16_t pixelType);
    void ColorTable(const Image& image);
    void Rows(const Image& image, int64_t decoderRowBytes, bool forcePacked);
    void DestinationRect(const Image& image);

    int m_version;
    std::vector<uint8_t> m_bytes;
};

// Row bytes of an image before packing.
int32_t RowBytesOf(const Image& image);
// PackBits over units of unitBytes (1, or 2 for 16-bit pixels).
std::vector<uint8_t> PackBits(const uint8_t* data, int32_t length, int32_t unitBytes);

// A picture holding one record: PackBitsRect for up to 16 bits with a pixel
// map (version 1 bitmap when pixMap is false), Opcode_9A for direct images
// when direct is true.
std::vector<uint8_t> SinglePicture(const Image& image, bool pixMap = true, bool direct = false, int version = 2);

}  // namespace pict
