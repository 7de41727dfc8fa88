#include "framework/ImageDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bitmap/HeaderBitmap.h"
#include "bitmap/BitmapBase.h"
#include "bitmap/Orientation.h"
#include "bitmap/ShrinkBitmap.h"
#include "convert/Downscale.h"
#include "framework/AllocationRecord.h"
#include "framework/ColourManagement.h"
#include "framework/MappedFileSource.h"
#include "framework/TextException.h"

namespace {

// Called from a handler: what left a decode reaches the caller as a
// CTextException, and as DERR_NO_MEMORY when an allocation failed on the
// way, whatever a library then made of it (libpng calls it a malformed
// file, libjpeg an unsupported one).
[[noreturn]] void RethrowDecodeFailure(uint32_t failuresBefore)
{
    try {
        throw;
    } catch (const CTextException& e) {
        if (e.GetCode() == DERR_NO_MEMORY || AllocationFailures() == failuresBefore) throw;
    } catch (const std::bad_alloc&) {
    }
    RaiseError(DERR_NO_MEMORY, "Out of memory.");
}

}  // namespace

CImageDecoder::CImageDecoder() : CImageDecoder(Pages::One) {}

CImageDecoder::CImageDecoder(Pages pages)
    : m_source(nullptr), m_bitmap(nullptr), m_scratch(nullptr), m_requestedDepth(0), m_decoding(0),
      m_orientation(1), m_autoOrient(false), m_colourManagement(false), m_crop(false), m_pages(pages), m_page(0),
      m_pageCount(0), m_maxWidth(0), m_maxHeight(0), m_shrink(nullptr), m_warningHandler(nullptr),
      m_warningContext(nullptr)
{
}

CImageDecoder::~CImageDecoder()
{
    ClearColourFound();
    ClearTraceFileName();
}

void CImageDecoder::DecodeFile(const char* path, CBitmapBase* bitmap, int32_t requestedDepth)
{
    CheckRequestedDepth(requestedDepth);
    if (!path) path = "";
    char line[kLineBufferSize];
    // A path too long for the line is cut, but the line keeps its end, so
    // that the next line does not run on from it.
    std::snprintf(line, sizeof line - 1, "--- Decoding file %s. ---\n", path);
    const size_t n = std::strlen(line);
    if (line[n - 1] != '\n') std::memcpy(line + n, "\n", 2);
    Trace(TRACE_BANNER, line);

    const uint32_t failures = AllocationFailures();
    try {
        // The source's destructor frees the file's bytes and closes its
        // handle, so every exception below leaves nothing open behind it.
        auto source = std::make_unique<CMappedFileSource>();
        const int32_t result = source->OpenFile(path);
        if (result != DERR_OK) RaiseErrorF(result, "Opening %s failed", path);
        DecodeSource(source.get(), bitmap, requestedDepth);
        source->Close();
    } catch (...) {
        RethrowDecodeFailure(failures);
    }
}

void CImageDecoder::DecodeSource(CByteSource* source, CBitmapBase* bitmap, int32_t requestedDepth)
{
    CheckRequestedDepth(requestedDepth);
    m_bitmap = bitmap;
    m_source = source;
    m_scratch = nullptr;
    m_requestedDepth = requestedDepth;
    m_decoding = 1;
    m_orientation = 1;
    m_shrink = nullptr;
    m_pageCount = 0;
    ClearColourFound();
    const uint32_t failures = AllocationFailures();
    try {
        if (m_pages == Pages::One) SelectPage(1);
        if (m_maxWidth > 0 && m_maxHeight > 0) {
            CShrinkBitmap shrink(bitmap, m_maxWidth, m_maxHeight, &m_orientation, m_crop);
            m_bitmap = &shrink;
            m_shrink = &shrink;
            DoDecode();
            shrink.Finish();
            m_bitmap = bitmap;
            m_shrink = nullptr;
        } else {
            DoDecode();
        }
        // On the picture as delivered (reduced already when a box is set, so
        // that a thumbnail costs its own size), before anything moves pixels;
        // it never throws.
        if (m_colourManagement) ConvertToSrgb(bitmap, m_colour);
        ClearColourFound();
        ApplyOrientation(bitmap, m_orientation);
        // A library that went on past a block it could not get (libtiff's
        // RGBA reader leaves the strip as it was) reports success with a
        // picture that is not the file's.
        if (AllocationFailures() != failures) RaiseError(DERR_NO_MEMORY, "Out of memory inside an image library.");
    } catch (...) {
        // A header read stops inside the decoder that read the picture, the
        // one that knows its turn (a decoder sets one only when the decode
        // would apply it: JPEG under auto-orientation, TIFF always).
        if (auto* header = dynamic_cast<CHeaderBitmap*>(bitmap)) header->NoteOrientation(m_orientation);
        m_bitmap = bitmap;
        m_shrink = nullptr;
        m_decoding = 0;
        FreeScratch();
        ClearColourFound();
        RethrowDecodeFailure(failures);
    }
    FreeScratch();
    m_decoding = 0;
}

void CImageDecoder::ReadHeaderFile(const char* path, CHeaderBitmap* header, int32_t requestedDepth)
{
    try {
        DecodeFile(path, header, requestedDepth);
    } catch (const CHeaderBitmap::CStop&) {
    }
}

void CImageDecoder::ReadHeaderSource(CByteSource* source, CHeaderBitmap* header, int32_t requestedDepth)
{
    try {
        DecodeSource(source, header, requestedDepth);
    } catch (const CHeaderBitmap::CStop&) {
    }
}

void CImageDecoder::DoDecode() {}

void CImageDecoder::SelectPage(int32_t count)
{
    m_pageCount = count;
    if (m_page >= 0 && m_page < count) return;
    if (count == 1) RaiseErrorF(DERR_UNSUPPORTED, "No page %d: the file has one page only.", int(m_page));
    RaiseErrorF(DERR_UNSUPPORTED, "No page %d: the file has %d pages (0 to %d).", int(m_page), int(count),
                int(count - 1));
}

void CImageDecoder::SetMaxSize(int32_t width, int32_t height)
{
    const bool on = width > 0 && height > 0;
    m_maxWidth = on ? width : 0;
    m_maxHeight = on ? height : 0;
}

void CImageDecoder::StreamBand(int32_t bandRows)
{
    if (m_shrink) m_shrink->StreamRows(bandRows);
}

uint8_t* CImageDecoder::Row(int32_t y) const { return m_shrink ? m_shrink->Row(y) : m_bitmap->RowTable()[y]; }

void CImageDecoder::ReportRows(int32_t first, int32_t count) { m_shrink->RowsWritten(first, count); }

bool CImageDecoder::StoredBox(int32_t* width, int32_t* height) const
{
    if (!m_shrink) return false;
    m_shrink->StoredBox(width, height);
    return true;
}

bool CImageDecoder::ReducedSize(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight) const
{
    int32_t boxWidth, boxHeight;
    if (!StoredBox(&boxWidth, &boxHeight)) return false;
    if (m_crop && width > 0 && height > 0) {
        // The scale that covers the box, at most 1, on the whole picture.
        const int64_t w = width, h = height;
        const bool widthFills = int64_t(boxWidth) * h >= int64_t(boxHeight) * w;
        const int64_t num = widthFills ? boxWidth : boxHeight, den = widthFills ? w : h;
        if (num >= den) {
            *outWidth = width, *outHeight = height;
        } else {
            *outWidth = int32_t(std::max<int64_t>(1, (2 * w * num + den) / (2 * den)));
            *outHeight = int32_t(std::max<int64_t>(1, (2 * h * num + den) / (2 * den)));
        }
        return true;
    }
    rowconvert::FitInBox(width, height, boxWidth, boxHeight, outWidth, outHeight);
    return true;
}

void CImageDecoder::SetFullSize(int32_t width, int32_t height, int32_t numerator, int32_t denominator)
{
    if (m_shrink) m_shrink->SetFullSize(width, height, numerator, denominator);
}

void CImageDecoder::CheckRequestedDepth(int32_t requestedDepth)
{
    if (requestedDepth != 0 && requestedDepth != 8 && requestedDepth != 32)
        RaiseErrorF(DERR_UNSUPPORTED, "Requested depth %d is not supported.", int(requestedDepth));
}

int32_t CImageDecoder::ChooseTargetBpp(int32_t sourceBpp)
{
    if (m_requestedDepth == 0) m_requestedDepth = sourceBpp > 8 ? 32 : 8;
    return m_requestedDepth;
}

void* CImageDecoder::AllocScratch(size_t bytes)
{
    FreeScratch();
    m_scratch = std::malloc(bytes ? bytes : 1);
    return m_scratch;
}

void CImageDecoder::KeepColourProfile(uint8_t* block, size_t size)
{
    std::free(m_colour.profile);
    m_colour.profile = block;
    m_colour.profileSize = block ? size : 0;
}

bool CImageDecoder::CopyColourProfile(const void* profile, size_t size)
{
    if (!profile || size == 0) return false;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        NoteAllocationFailure();
        return false;
    }
    std::memcpy(copy, profile, size);
    KeepColourProfile(copy, size);
    return true;
}

void CImageDecoder::ClearColourFound()
{
    std::free(m_colour.profile);
    m_colour = ColourFound{};
}

void CImageDecoder::FreeScratch()
{
    std::free(m_scratch);
    m_scratch = nullptr;
}
