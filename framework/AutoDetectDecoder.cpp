#include "framework/AutoDetectDecoder.h"

#include <initializer_list>
#include <iterator>
#include <new>

#include "decoders/BmpFileDecoder.h"
#include "decoders/GifFileDecoder.h"
#include "decoders/MacPictDecoder.h"
#include "decoders/TargaDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/JpegFileDecoder.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/TiffFileDecoder.h"
#include "libdecoders/WebpFileDecoder.h"

namespace {

// Byte i of the data, or -1 past its end, which matches no byte value.
int ByteAt(const uint8_t* d, int32_t size, int32_t i) { return i < size ? d[i] : -1; }

bool HasBytes(const uint8_t* d, int32_t size, int32_t at, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        if (ByteAt(d, size, at++) != b) return false;
    return true;
}

bool IsOneOf(int value, std::initializer_list<int> values)
{
    for (int v : values)
        if (value == v) return true;
    return false;
}

bool SniffBmp(const uint8_t* d, int32_t size) { return HasBytes(d, size, 0, {0x42, 0x4D}); }

// TGA has no signature: four header fields must hold plausible values.
bool SniffTga(const uint8_t* d, int32_t size)
{
    return IsOneOf(ByteAt(d, size, 1), {0, 1}) &&                              // colour map type
           IsOneOf(ByteAt(d, size, 2), {0, 1, 2, 3, 9, 10, 11}) &&              // image type
           IsOneOf(ByteAt(d, size, 7), {0, 8, 15, 16, 24, 32}) &&               // colour map entry size
           IsOneOf(ByteAt(d, size, 16), {8, 15, 16, 24, 32});                   // pixel depth
}

// Classic TIFF, and BigTIFF (version 43, then the size of its offsets, 8,
// and a zero pad), each in either byte order.
bool SniffTiff(const uint8_t* d, int32_t size)
{
    return HasBytes(d, size, 0, {0x49, 0x49, 0x2A, 0x00}) || HasBytes(d, size, 0, {0x4D, 0x4D, 0x00, 0x2A}) ||
           HasBytes(d, size, 0, {0x49, 0x49, 0x2B, 0x00, 0x08, 0x00, 0x00, 0x00}) ||
           HasBytes(d, size, 0, {0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x00});
}

// Past the 512-byte preamble, the picture size and the frame lies the
// version opcode, in one of the layouts the PICT decoder accepts.
bool SniffPict(const uint8_t* d, int32_t size)
{
    return size > 540 && (HasBytes(d, size, 522, {0x00, 0x11, 0x02, 0xFF}) ||
                          HasBytes(d, size, 522, {0x00, 0x11, 0x01}) || HasBytes(d, size, 522, {0x11, 0x01}));
}

bool SniffJpeg(const uint8_t* d, int32_t size) { return HasBytes(d, size, 0, {0xFF, 0xD8, 0xFF}); }

bool SniffPng(const uint8_t* d, int32_t size) { return HasBytes(d, size, 0, {0x89, 0x50, 0x4E, 0x47}); }

// A RIFF form of type WEBP; the form's size (bytes 4 to 7) is libwebp's to
// check.
[[maybe_unused]] bool SniffWebp(const uint8_t* d, int32_t size)
{
    return HasBytes(d, size, 0, {'R', 'I', 'F', 'F'}) && HasBytes(d, size, 8, {'W', 'E', 'B', 'P'});
}

bool SniffGif(const uint8_t* d, int32_t size)
{
    return HasBytes(d, size, 0, {'G', 'I', 'F', '8'}) && IsOneOf(ByteAt(d, size, 4), {'7', '9'}) &&
           ByteAt(d, size, 5) == 'a';
}

}  // namespace

struct CAutoDetectDecoder::FormatRow {
    int32_t kind;
    const char* name;
    const char* banner;  // traced at the progress level when recognised
    bool (*sniff)(const uint8_t* data, int32_t size);
    CImageDecoder* (*decoder)(CAutoDetectDecoder& self);

    template <auto member>
    static CImageDecoder* Owned(CAutoDetectDecoder& self)
    {
        return (self.*member).get();
    }
};

// The order of the rows is the detection order: the first row whose sniff
// matches decides. TGA comes second, before the formats with signatures, so
// a file that passes its plausibility test is a TGA whatever else it holds.
const CAutoDetectDecoder::FormatRow CAutoDetectDecoder::kFormats[] = {
    {FORMAT_BMP, "BMP", "Windows bitmap recognized.\n", SniffBmp, FormatRow::Owned<&CAutoDetectDecoder::m_bmp>},
    {FORMAT_TGA, "TGA", "TGA file recognized.\n", SniffTga, FormatRow::Owned<&CAutoDetectDecoder::m_tga>},
    {FORMAT_TIFF, "TIFF", "TIFF file recognized.\n", SniffTiff, FormatRow::Owned<&CAutoDetectDecoder::m_tiff>},
    {FORMAT_PICT, "PICT", "Mac PICT recognized.\n", SniffPict, FormatRow::Owned<&CAutoDetectDecoder::m_pict>},
    {FORMAT_JPEG, "JPEG", "JPEG file recognized.\n", SniffJpeg, FormatRow::Owned<&CAutoDetectDecoder::m_jpeg>},
    {FORMAT_PNG, "PNG", "PNG file recognized.\n", SniffPng, FormatRow::Owned<&CAutoDetectDecoder::m_png>},
#if DIBDECODE_WEBP
    {FORMAT_WEBP, "WebP", "WebP file recognized.\n", SniffWebp, FormatRow::Owned<&CAutoDetectDecoder::m_webp>},
#endif
    {FORMAT_GIF, "GIF", "GIF file recognized.\n", SniffGif, FormatRow::Owned<&CAutoDetectDecoder::m_gif>},
};

// A decoder that cannot be built fails like a decode, with a
// CTextException; the members built so far are destroyed before the handler
// runs.
CAutoDetectDecoder::CAutoDetectDecoder() try
    : m_bmp(std::make_unique<CBmpFileDecoder>()),
      m_tga(std::make_unique<CTargaDecoder>()),
      m_tiff(std::make_unique<CTiffFileDecoder>()),
      m_jpeg(std::make_unique<CJpegFileDecoder>()),
      m_pict(std::make_unique<CMacPictDecoder>(m_jpeg.get())),
      m_png(std::make_unique<CPngFileDecoder>()),
#if DIBDECODE_WEBP
      m_webp(std::make_unique<CWebpFileDecoder>()),
#endif
      m_gif(std::make_unique<CGifFileDecoder>()),
      m_lastFormat(FORMAT_UNKNOWN)
{
} catch (const std::bad_alloc&) {
    RaiseError(DERR_NO_MEMORY, "Out of memory creating the decoders.");
}

CAutoDetectDecoder::~CAutoDetectDecoder() = default;

const CAutoDetectDecoder::FormatRow* CAutoDetectDecoder::FindFormat(const uint8_t* data, int32_t size)
{
    if (!data || size <= 0) return nullptr;
    for (const FormatRow& row : kFormats)
        if (row.sniff(data, size)) return &row;
    return nullptr;
}

int32_t CAutoDetectDecoder::DetectFormat(const uint8_t* data, int32_t size)
{
    const FormatRow* row = FindFormat(data, size);
    return row ? row->kind : FORMAT_UNKNOWN;
}

const char* CAutoDetectDecoder::FormatName(int32_t kind)
{
    for (const FormatRow& row : kFormats)
        if (row.kind == kind) return row.name;
    return "unknown";
}

int32_t CAutoDetectDecoder::FormatCount() { return int32_t(std::size(kFormats)); }

int32_t CAutoDetectDecoder::FormatAt(int32_t index)
{
    return index >= 0 && index < FormatCount() ? kFormats[index].kind : FORMAT_UNKNOWN;
}

void CAutoDetectDecoder::DecodeSource(CByteSource* source, CBitmapBase* bitmap, int32_t requestedDepth)
{
    CheckRequestedDepth(requestedDepth);
    SetPageCount(0);
    const FormatRow* row = FindFormat(source->Cursor(), source->Remaining());
    m_lastFormat = row ? row->kind : FORMAT_UNKNOWN;
    if (!row) RaiseError(DERR_UNKNOWN_FORMAT, "Unknown file type.");
    Trace(TRACE_PROGRESS, row->banner);
    CImageDecoder* chosen = row->decoder(*this);
    chosen->SetAutoOrient(AutoOrient());
    chosen->SetMaxSize(MaxWidth(), MaxHeight());
    chosen->SetCrop(Crop());
    chosen->SetColourManagement(ColourManagement());
    // The PICT decoder decodes JPEG records through the JPEG decoder: it
    // must not keep the setting of an earlier JPEG file.
    m_jpeg->SetColourManagement(ColourManagement());
    // Nor the page an earlier JPEG file was asked for: a JPEG record is a
    // picture of its own.
    m_jpeg->SetPage(0);
    // Warnings about the file go where this decoder's go, also those of a
    // PICT's JPEG records.
    chosen->SetWarningHandler(GetWarningHandler(), GetWarningContext());
    m_jpeg->SetWarningHandler(GetWarningHandler(), GetWarningContext());
    chosen->SetPage(Page());
    try {
        chosen->DecodeSource(source, bitmap, requestedDepth);
    } catch (...) {
        SetPageCount(chosen->PageCount());
        throw;
    }
    SetPageCount(chosen->PageCount());
}
