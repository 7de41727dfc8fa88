#pragma once
// Decodes Windows BMP files: a 40-byte info header, 1, 4, 8, 24 or 32 bits
// per pixel, RLE4 and RLE8 for 4- and 8-bit files, colour masks for 32-bit
// files.

#include <cstdint>

#include "framework/ImageDecoder.h"

// The BITMAPINFOHEADER fields in file order.
struct BmpInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

// The colour masks of a 32-bit BI_BITFIELDS or BI_ALPHABITFIELDS file
// (none for the others, whose pixels are blue, green, red and a fourth byte).
struct BmpColorMasks {
    bool present = false;
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
};

class CBmpFileDecoder : public CImageDecoder {
public:
    CBmpFileDecoder();
    ~CBmpFileDecoder() override;

protected:
    void DoDecode() override;

private:
    // Leaves the read cursor at the first byte of the pixel data.
    BmpInfoHeader ParseHeaders(BmpColorMasks* masks);
    void LoadColorTable(const BmpInfoHeader& info);
    void ConvertMono(const BmpInfoHeader& info);
    void ConvertNibbles(const BmpInfoHeader& info);
    void ConvertBytes(const BmpInfoHeader& info);
    void ConvertRgb24(const BmpInfoHeader& info);
    void CopyRgb32(const BmpInfoHeader& info, const BmpColorMasks& masks);
    void UnpackRle4();
    void UnpackRle8();
    void UnpackRle(int bits);
    const uint8_t* ColorTable() const { return static_cast<const uint8_t*>(m_scratch); }
};
