#include "framework/AutoDetectDecoder.h"

#include <memory>

#include "decoders/BmpFileDecoder.h"
#include "decoders/MacPictDecoder.h"
#include "decoders/TargaDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/JpegFileDecoder.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/TiffFileDecoder.h"

CAutoDetectDecoder::CAutoDetectDecoder()
    : m_bmp(nullptr), m_pict(nullptr), m_tga(nullptr), m_tiff(nullptr), m_jpeg(nullptr), m_png(nullptr), m_lastFormat(FORMAT_UNKNOWN)
{
    // Created in this order so that the JPEG decoder exists when the PICT
    // decoder is given it. Held in unique_ptrs until all six exist, so that a
    // constructor that throws leaves nothing behind.
    auto bmp = std::make_unique<CBmpFileDecoder>();
    auto tga = std::make_unique<CTargaDecoder>();
    auto tiff = std::make_unique<CTiffFileDecoder>();
    auto jpeg = std::make_unique<CJpegFileDecoder>();
    auto pict = std::make_unique<CMacPictDecoder>(jpeg.get());
    auto png = std::make_unique<CPngFileDecoder>();
    m_bmp = bmp.release();
    m_tga = tga.release();
    m_tiff = tiff.release();
    m_jpeg = jpeg.release();
    m_pict = pict.release();
    m_png = png.release();
}

CAutoDetectDecoder::~CAutoDetectDecoder()
{
    // The PICT decoder goes before the JPEG decoder whose pointer it holds.
    delete m_bmp;
    delete m_pict;
    delete m_tga;
    delete m_tiff;
    delete m_jpeg;
    delete m_png;
}

int32_t CAutoDetectDecoder::DetectFormat(const uint8_t* d, int32_t size)
{
    if (!d || size <= 0) return FORMAT_UNKNOWN;
    auto at = [&](int32_t i) -> int { return i < size ? d[i] : -1; };
    auto is = [&](int32_t i, int v) { return at(i) == v; };

    if (is(0, 0x42) && is(1, 0x4D)) return FORMAT_BMP;

    const int mapType = at(1), imageType = at(2), entrySize = at(7), pixelDepth = at(16);
    const bool tgaMap = mapType == 0 || mapType == 1;
    const bool tgaType = imageType == 0 || imageType == 1 || imageType == 2 || imageType == 3 ||
                         imageType == 9 || imageType == 10 || imageType == 11;
    const bool tgaEntry = entrySize == 0 || entrySize == 8 || entrySize == 15 || entrySize == 16 ||
                          entrySize == 24 || entrySize == 32;
    const bool tgaDepth = pixelDepth == 8 || pixelDepth == 15 || pixelDepth == 16 || pixelDepth == 24 ||
                          pixelDepth == 32;
    if (tgaMap && tgaType && tgaEntry && tgaDepth) return FORMAT_TGA;

    if ((is(0, 0x49) && is(1, 0x49) && is(2, 0x2A) && is(3, 0x00)) ||
        (is(0, 0x4D) && is(1, 0x4D) && is(2, 0x00) && is(3, 0x2A)))
        return FORMAT_TIFF;

    // Past the 512-byte preamble, the picture size and the frame lies the
    // version opcode, in one of the layouts the PICT decoder accepts.
    if (size > 540) {
        const bool v2 = is(522, 0x00) && is(523, 0x11) && is(524, 0x02) && is(525, 0xFF);
        const bool v1AfterZero = is(522, 0x00) && is(523, 0x11) && is(524, 0x01);
        const bool v1 = is(522, 0x11) && is(523, 0x01);
        if (v2 || v1AfterZero || v1) return FORMAT_PICT;
    }

    if (is(0, 0xFF) && is(1, 0xD8) && is(2, 0xFF)) return FORMAT_JPEG;
    if (is(0, 0x89) && is(1, 0x50) && is(2, 0x4E) && is(3, 0x47)) return FORMAT_PNG;
    return FORMAT_UNKNOWN;
}

const char* CAutoDetectDecoder::FormatName(int32_t kind)
{
    switch (kind) {
    case FORMAT_BMP: return "BMP";
    case FORMAT_PICT: return "PICT";
    case FORMAT_TGA: return "TGA";
    case FORMAT_TIFF: return "TIFF";
    case FORMAT_JPEG: return "JPEG";
    case FORMAT_PNG: return "PNG";
    default: return "unknown";
    }
}

void CAutoDetectDecoder::DecodeSource(CByteSource* source, CBitmapBase* bitmap, int32_t requestedDepth)
{
    CImageDecoder* chosen = nullptr;
    const char* line = nullptr;
    m_lastFormat = DetectFormat(source->Cursor(), source->Remaining());
    switch (m_lastFormat) {
    case FORMAT_BMP: chosen = m_bmp; line = "Windows bitmap recognized.\n"; break;
    case FORMAT_PICT: chosen = m_pict; line = "Mac PICT recognized.\n"; break;
    case FORMAT_TGA: chosen = m_tga; line = "TGA file recognized.\n"; break;
    case FORMAT_TIFF: chosen = m_tiff; line = "TIFF file recognized.\n"; break;
    case FORMAT_JPEG: chosen = m_jpeg; line = "JPEG file recognized.\n"; break;
    case FORMAT_PNG: chosen = m_png; line = "PNG file recognized.\n"; break;
    default: RaiseError(DERR_UNKNOWN_FORMAT, "Unknown file type.");
    }
    Trace(TRACE_PROGRESS, line);
    chosen->SetAutoOrient(AutoOrient());
    chosen->DecodeSource(source, bitmap, requestedDepth);
}
