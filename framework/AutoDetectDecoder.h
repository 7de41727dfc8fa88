#pragma once
// The decoder callers use when they do not know the format: it recognises
// the data by its first bytes, never by a file name, and forwards.

#include <cstdint>
#include <memory>

#include "framework/ImageDecoder.h"

class CBmpFileDecoder;
class CMacPictDecoder;
class CTargaDecoder;
class CTiffFileDecoder;
class CJpegFileDecoder;
class CPngFileDecoder;
class CWebpFileDecoder;
class CGifFileDecoder;

enum : int32_t {
    FORMAT_UNKNOWN = 0,
    FORMAT_BMP = 1,
    FORMAT_PICT = 2,
    FORMAT_TGA = 3,
    FORMAT_TIFF = 4,
    FORMAT_JPEG = 5,
    FORMAT_PNG = 6,
    FORMAT_WEBP = 7,
    FORMAT_GIF = 8,
};

class CAutoDetectDecoder : public CImageDecoder {
public:
    CAutoDetectDecoder();
    ~CAutoDetectDecoder() override;

    void DecodeSource(CByteSource* source, CBitmapBase* bitmap, int32_t requestedDepth) override;

    // Looks at most at the first size bytes; bytes the data does not have
    // never match.
    static int32_t DetectFormat(const uint8_t* data, int32_t size);
    // "BMP", "PICT", "TGA", "TIFF", "JPEG", "PNG", "WebP", "GIF", or
    // "unknown". WebP only in builds with libwebp (DIBDECODE_WEBP).
    static const char* FormatName(int32_t kind);
    // The formats in the order detection tries them: FormatAt(0) to
    // FormatAt(FormatCount() - 1); FORMAT_UNKNOWN outside.
    static int32_t FormatCount();
    static int32_t FormatAt(int32_t index);
    // The kind found by the last DecodeSource (FORMAT_UNKNOWN before any).
    int32_t LastFormat() const { return m_lastFormat; }

private:
    struct FormatRow;
    static const FormatRow kFormats[];
    // The first row whose sniff matches, or null.
    static const FormatRow* FindFormat(const uint8_t* data, int32_t size);

    // Members are destroyed in the reverse order: the PICT decoder, which
    // holds the JPEG decoder's pointer, goes first, and is made after it.
    std::unique_ptr<CBmpFileDecoder> m_bmp;
    std::unique_ptr<CTargaDecoder> m_tga;
    std::unique_ptr<CTiffFileDecoder> m_tiff;
    std::unique_ptr<CJpegFileDecoder> m_jpeg;
    std::unique_ptr<CMacPictDecoder> m_pict;
    std::unique_ptr<CPngFileDecoder> m_png;
    std::unique_ptr<CWebpFileDecoder> m_webp;  // null in builds without libwebp
    std::unique_ptr<CGifFileDecoder> m_gif;
    int32_t m_lastFormat;
};
