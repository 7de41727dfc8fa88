#pragma once
// Decodes Truevision TGA files: colour-mapped, true-colour and grey images,
// uncompressed or run-length encoded, at 8, 15, 16, 24 or 32 bits a pixel.

#include <cstdint>

#include "framework/ImageDecoder.h"

// The 18-byte file header.
struct TgaHeader {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t firstEntryIndex = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t xOrigin = 0;
    uint16_t yOrigin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;
};

class CTargaDecoder : public CImageDecoder {
public:
    CTargaDecoder();
    ~CTargaDecoder() override;

protected:
    void DoDecode() override;

private:
    // Leaves the read cursor past the image ID field.
    TgaHeader ReadHeader();
    // alpha: the attribute bits of the pixels (and colour-map entries) are
    // alpha; otherwise the fourth byte is 255 throughout.
    void ReadColorMap(const TgaHeader& header, uint8_t* table, bool alpha);
    void ReadImage(const TgaHeader& header, bool runLength, const uint8_t* table, bool alpha);
    // Packets of the whole image; a packet that passes the end of a row goes
    // on in the next one.
    void ExpandRle(const TgaHeader& header, const uint8_t* table, bool alpha);
};
