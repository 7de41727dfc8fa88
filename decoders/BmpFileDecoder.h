#pragma once
// Decodes Windows and OS/2 BMP files: info headers of 12 (OS/2 1.x), 16 and
// 64 (OS/2 2.x), 40, 52, 56, 108 (V4) and 124 (V5) bytes; 1, 2, 4, 8, 16, 24
// or 32 bits per pixel; RLE4 and RLE8 for 4- and 8-bit files; colour masks
// for 16- and 32-bit files; rows bottom-up or, uncompressed, top-down.

#include <cstdint>

#include "framework/ImageDecoder.h"

// The BITMAPINFOHEADER fields in file order (the shorter headers fill what
// they have, the rest stays 0).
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

// What the headers say about how the pixel data is laid out.
struct BmpLayoutFound {
    // The colour masks of 16- and 32-bit bit-field data; without them 16-bit
    // pixels are 5-5-5 and 32-bit ones blue, green, red and a fourth byte.
    bool masked = false;
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
    uint32_t alpha = 0;
    int32_t height = 0;    // the number of rows, whichever way they run
    bool topDown = false;  // a negative biHeight: the first row is the top one
};

class CBmpFileDecoder : public CImageDecoder {
public:
    CBmpFileDecoder();
    ~CBmpFileDecoder() override;

protected:
    void DoDecode() override;

private:
    // Leaves the read cursor at the first byte of the pixel data.
    BmpInfoHeader ParseHeaders(BmpLayoutFound* layout);
    void ReadInfoHeader(BmpInfoHeader* h, BmpLayoutFound* layout);
    void KeepEmbeddedProfile(const uint8_t* header);
    void LoadColorTable(const BmpInfoHeader& info, int32_t entryBytes, uint32_t offBits);
    void ConvertMono(const BmpInfoHeader& info, const BmpLayoutFound& layout);
    void ConvertQuarters(const BmpInfoHeader& info, const BmpLayoutFound& layout);
    void ConvertNibbles(const BmpInfoHeader& info, const BmpLayoutFound& layout);
    void ConvertBytes(const BmpInfoHeader& info, const BmpLayoutFound& layout);
    void ConvertRgb16(const BmpInfoHeader& info, const BmpLayoutFound& layout);
    void ConvertRgb24(const BmpInfoHeader& info, const BmpLayoutFound& layout);
    void CopyRgb32(const BmpInfoHeader& info, const BmpLayoutFound& layout, bool alpha);
    bool HasAlpha(const BmpInfoHeader& info, const BmpLayoutFound& layout) const;
    void UnpackRle4();
    void UnpackRle8();
    void UnpackRle(int bits);
    const uint8_t* ColorTable() const { return static_cast<const uint8_t*>(m_scratch); }

    friend struct BmpRowSink;
};
