#include "framework/ImageDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/Orientation.h"
#include "framework/ColourManagement.h"
#include "framework/MappedFileSource.h"
#include "framework/TextException.h"

CImageDecoder::CImageDecoder()
    : m_source(nullptr), m_bitmap(nullptr), m_scratch(nullptr), m_requestedDepth(0), m_decoding(0),
      m_orientation(1), m_autoOrient(false), m_colourManagement(false)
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

    // The source's destructor unmaps the file and closes its handles, so
    // every exception below leaves nothing open behind it.
    auto source = std::make_unique<CMappedFileSource>();
    const int32_t result = source->OpenFile(path);
    if (result != DERR_OK) RaiseErrorF(result, "Opening %s failed", path);
    DecodeSource(source.get(), bitmap, requestedDepth);
    source->Close();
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
    ClearColourFound();
    try {
        DoDecode();
        // Before anything that resamples or moves pixels, on the bitmap as
        // the decoder left it; it never throws.
        if (m_colourManagement) ConvertToSrgb(bitmap, m_colour);
        ClearColourFound();
        if (m_autoOrient) ApplyOrientation(bitmap, m_orientation);
    } catch (...) {
        m_decoding = 0;
        FreeScratch();
        ClearColourFound();
        throw;
    }
    FreeScratch();
    m_decoding = 0;
}

void CImageDecoder::DoDecode() {}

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
