#pragma once
// Decodes the first pixel record of a Macintosh PICT picture.
//
// The decoder draws nothing: it walks the opcode stream, passing over the
// data of every drawing opcode, and decodes the first bitmap or pixel map it
// meets into the destination bitmap. Every value is big-endian.

#include <cstdint>

#include "framework/ImageDecoder.h"

class CJpegFileDecoder;
enum class PictSizing : uint8_t;

// Bounds and pixel-map header of a record.
struct PixMapHeader {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    uint16_t version = 0;
    uint16_t packType = 0;
    uint32_t packSize = 0;
    uint32_t hRes = 0;
    uint32_t vRes = 0;
    uint16_t pixelType = 0;
    uint16_t pixelSize = 0;
    uint16_t cmpCount = 0;
    uint16_t cmpSize = 0;
    uint32_t planeBytes = 0;
    uint32_t pmTable = 0;
    uint32_t pmReserved = 0;

    // On the 16-bit values: may come out negative, which Create refuses.
    int32_t Width() const { return int32_t(right) - int32_t(left); }
    int32_t Height() const { return int32_t(bottom) - int32_t(top); }
};

class CMacPictDecoder : public CImageDecoder {
public:
    // jpeg is held, never owned and never called: embedded JPEG data is
    // refused.
    explicit CMacPictDecoder(CJpegFileDecoder* jpeg);
    ~CMacPictDecoder() override;

protected:
    void DoDecode() override;

private:
    // Opcode stream. The opcode handlers return true once a pixel record
    // has been decoded: the rest of the picture is not read.
    void readPictHeader();
    void interpretOpcodes();
    uint32_t readOpcode();
    bool tableOpcode(uint32_t opcode);
    bool extendedOpcode(uint32_t opcode);
    bool opcodeData(uint32_t opcode, PictSizing sizing, int32_t length);
    [[noreturn]] void readQuickTime();
    // A polygon or region: a 16-bit size that counts itself, then the rest.
    void skipRegion();
    void skipRegionData();  // the same without the trace line

    // Pixel records.
    void readBitmapRecord(uint16_t rowBytes, bool hasRegion);
    void readPixMapRecord(uint16_t rowBytes, bool hasRegion);
    void readDirectRecord();
    void pixPat();
    void readBounds(PixMapHeader& header);
    void readPixMapHeader(PixMapHeader& header);
    void tracePixMapHeader(const PixMapHeader& header);
    // Fills palette (256 entries of blue, green, red, 255) and returns the
    // entry count the table declares.
    int32_t readColorTable(uint8_t* palette);
    void createBitmap(const PixMapHeader& header);
    void skipPatternData(const PixMapHeader& header, uint16_t rowBytes, uint16_t pixelSize);

    // Row decoding.
    void unpack8(const PixMapHeader& header, uint16_t rowBytes);
    void unpack32(const PixMapHeader& header, uint16_t rowBytes, uint16_t cmpCount);
    void unpackbits(const PixMapHeader& header, uint16_t rowBytes, uint16_t pixelSize);
    // count source units (bytes; 2-byte pixels at pixelSize 16).
    void expandBuf(uint8_t* dst, const uint8_t* src, int32_t count, int32_t pixelSize);
    void expandBuf8(uint8_t* dst, const uint8_t* src, int32_t count, int32_t pixelSize);
    // The packed row at the cursor: its byte count, then its bytes.
    const uint8_t* takePackedRow(bool wordCount, int32_t* length);

    uint16_t read16();
    uint32_t read32();

    CJpegFileDecoder* m_jpeg;
    int32_t m_version;
    int32_t m_depth;           // 8 or 32, once ChooseTargetBpp has run
    const uint8_t* m_palette;  // working palette, 256 entries of 4 bytes
};
