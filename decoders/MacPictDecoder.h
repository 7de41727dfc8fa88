#pragma once
// Decodes the pixel records of a Macintosh PICT picture.
//
// The decoder draws no vector graphics: it walks the opcode stream, passing
// over the data of every drawing opcode, and draws the bitmaps, pixel maps
// and QuickTime JPEG images it meets into the destination bitmap. A picture
// of one pixel record decodes at that record's size; one of several (the
// bands a large image was copied in, for one) into a bitmap spanning them
// all. Every value is big-endian.

#include <cstdint>
#include <vector>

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

// A pixel record the opcode walk found, kept until the picture is drawn.
struct PictRecord {
    enum Kind : uint8_t { Bits, Direct, Jpeg } kind = Bits;
    uint16_t opcode = 0;
    uint16_t rowBytes = 0;      // Bits: the word after the opcode
    int32_t start = 0;          // offset of what the record reader reads first
    int32_t top = 0, left = 0;  // where its top-left pixel lands in the picture
    int32_t width = 0, height = 0;
    int32_t depth = 8;          // 8 or 32: what it needs at the requested depth
    bool alpha = false;
    bool indexed = false;       // pixels are palette indices (1 to 8 bits)
    int32_t streamLength = 0;   // Jpeg: the stream starts at start

    int64_t Area() const { return int64_t(width) * height; }
};

class CMacPictDecoder : public CImageDecoder {
public:
    // jpeg decodes the JPEG streams of QuickTime records; held, never
    // owned. Null refuses them.
    explicit CMacPictDecoder(CJpegFileDecoder* jpeg);
    ~CMacPictDecoder() override;

protected:
    void DoDecode() override;

private:
    // Opcode stream: the walk collects the pixel records, then the picture
    // is drawn from them.
    void readPictHeader();
    void interpretOpcodes();
    uint32_t readOpcode();
    void tableOpcode(uint32_t opcode);
    void extendedOpcode(uint32_t opcode);
    void opcodeData(uint32_t opcode, PictSizing sizing, int32_t length);
    void readQuickTime();
    // A polygon or region: a 16-bit size that counts itself, then the rest.
    void skipRegion();
    void skipRegionData();  // the same without the trace line

    // The walk's look at a pixel record: its place, size and needs, every
    // field and row checked against the data, nothing drawn.
    void scanBitsRecord(uint16_t opcode);
    void scanDirectRecord();
    void scanRows(const PixMapHeader& header, uint16_t rowBytes, uint16_t pixelSize, int32_t depth);
    void skipRows(int64_t rowLength, int32_t height);
    int32_t recordDepth(int32_t sourceBpp) const;
    // Adds a record the walk has checked; for indexed records palette is
    // its working palette.
    void addRecord(const PictRecord& record, const uint8_t* palette);
    void checkFirstRecordSize(const PixMapHeader& header, int32_t depth) const;
    // Drawing.
    void drawPicture();
    void drawRecord(const PictRecord& record);
    void drawJpeg(const PictRecord& record);
    int32_t whiteIndex() const;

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
    int32_t readColorTable(uint8_t* palette, bool traced = true);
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

    // The walk's findings.
    std::vector<PictRecord> m_records;
    bool m_palettesDiffer;
    uint8_t m_firstPalette[1024];  // of the first indexed record
    bool m_haveFirstPalette;
    // QuickTime writers follow each compressed image with pixel records for
    // readers without QuickTime (a copy, or only a logo): from a drawn
    // QuickTime image to the next QuickTime data, records that lie within
    // the rectangle of the QuickTime images drawn so far are passed over.
    struct QuickTimeArea {
        bool standIns = false;  // records now stand in for a drawn image
        bool any = false;       // the rectangle holds a drawn image
        int64_t top = 0, left = 0, bottom = 0, right = 0;
    };
    QuickTimeArea m_quickTime;
    // Set while records are drawn into a picture of several: the bitmap
    // exists already, at the picture's depth.
    bool m_into;
    // Set while records are drawn: the walk traced them.
    bool m_quiet;
    // Row y of the record being drawn is m_rows[y] + m_rowX.
    uint8_t** m_rows;
    size_t m_rowX;
};
