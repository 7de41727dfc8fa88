#include "libdecoders/JpegFileDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/ExifOrientation.h"
#include "libdecoders/JpegMemorySource.h"
#include "libdecoders/LibraryGuard.h"

#include <jerror.h>

namespace {

// Real progressive files use about ten scans. Each scan walks the whole
// coefficient buffer, so a hostile file of thousands of tiny scans would
// otherwise cost minutes of work for a few kilobytes of data. The work grows
// with the image too: 56 arithmetic-coded scans of a 5.4-megapixel grey image
// took 0.6 s here, so 500 scans of one at the size limit would take about
// 8 s. A file may have 500 scans up to the blocks of a megapixel, fewer as the
// image grows, and never fewer than 64.
constexpr int kMaxScans = 500;
constexpr int kMinScanCap = 64;
constexpr uint64_t kScanBlockBudget = uint64_t(kMaxScans) * 16384;

// The scans this frame may have (its blocks are known from the header on).
int ScanCap(j_decompress_ptr dinfo)
{
    uint64_t blocks = 0;
    for (int c = 0; c < dinfo->num_components; ++c)
        blocks += uint64_t(dinfo->comp_info[c].width_in_blocks) * dinfo->comp_info[c].height_in_blocks;
    const uint64_t cap = blocks ? kScanBlockBudget / blocks : uint64_t(kMaxScans);
    return int(std::clamp<uint64_t>(cap, kMinScanCap, kMaxScans));
}

// The library's memory for one decode stays within a small multiple of what
// the bitmap may hold. The largest legitimate need is a progressive image of
// four full-resolution components at the size limit, about twice the limit.
// Read at each decode, so that it follows the size limit in force.
long LibraryMemoryCap()
{
    const int64_t cap = 4 * BitmapSizeLimit();
    return cap < int64_t(LONG_MAX) ? long(cap) : LONG_MAX;
}

// Rows handed to the library per call where the output goes through a line
// buffer.
constexpr int32_t kGreyLinesPerCall = 16;

}  // namespace

struct JpegDecompressState {
    JpegDecompressState() = default;
    JpegDecompressState(const JpegDecompressState&) = delete;
    JpegDecompressState& operator=(const JpegDecompressState&) = delete;
    // Harmless on a record whose creation failed: its memory manager pointer
    // then is still null and the library frees nothing.
    ~JpegDecompressState() { jpeg_destroy_decompress(&cinfo); }

    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    CLibraryGuard guard{DERR_UNSUPPORTED};
    // JPEGMEM's limit, or 0 when the environment sets none.
    long environmentMemory = 0;
};

namespace {

JpegDecompressState* StateOf(j_common_ptr cinfo) { return static_cast<JpegDecompressState*>(cinfo->client_data); }

void JpegErrorExit(j_common_ptr cinfo)
{
    // Counted for the build on the shared library, whose allocations are
    // not; libjpeg fails with this code where its memory manager got no
    // block.
    if (cinfo->err->msg_code == JERR_OUT_OF_MEMORY) NoteAllocationFailure();
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    StateOf(cinfo)->guard.Fail("%s\n", message);
}

void JpegProgress(j_common_ptr cinfo)
{
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMinScanCap) {
        const int cap = ScanCap(dinfo);
        if (dinfo->input_scan_number > cap) StateOf(cinfo)->guard.Fail("JPEG data has more than %d scans\n", cap);
    }
}

// Returns the record to the library's start state on every way out of a
// decode that did not finish, so that the next decode starts afresh.
class CJpegAbortGuard {
public:
    explicit CJpegAbortGuard(j_decompress_ptr cinfo) : m_cinfo(cinfo) {}
    CJpegAbortGuard(const CJpegAbortGuard&) = delete;
    CJpegAbortGuard& operator=(const CJpegAbortGuard&) = delete;
    ~CJpegAbortGuard()
    {
        if (m_cinfo) jpeg_abort_decompress(m_cinfo);
    }
    void Dismiss() { m_cinfo = nullptr; }

private:
    j_decompress_ptr m_cinfo;
};

}  // namespace

CJpegFileDecoder::CJpegFileDecoder() : m_fastUpsampling(0)
{
    m_state.reset(new (std::nothrow) JpegDecompressState());
    if (!m_state) RaiseError(DERR_NO_MEMORY, "Out of memory creating the JPEG decompressor.");
    JpegDecompressState* s = m_state.get();
    s->cinfo.err = jpeg_std_error(&s->err);
    s->err.error_exit = JpegErrorExit;
    s->cinfo.client_data = s;
    // A refusal (wrong version or record size) raises from here; m_state
    // then frees whatever the library had allocated.
    s->guard.Call([&] { jpeg_create_decompress(&s->cinfo); });
    // Creation clears every field but the error manager and client data.
    s->cinfo.client_data = s;
    // A smaller limit from the environment (JPEGMEM) is kept at every decode.
    s->environmentMemory = s->cinfo.mem->max_memory_to_use > 0 ? s->cinfo.mem->max_memory_to_use : 0;
    s->progress.progress_monitor = JpegProgress;
    s->cinfo.progress = &s->progress;
    m_fastUpsampling = 1;
}

CJpegFileDecoder::~CJpegFileDecoder() = default;

namespace {

// Reads rows until the output has reached row end; the library fills as many
// of the given rows per call as it has ready.
void ReadRows(JpegDecompressState* s, JSAMPARRAY rows, JDIMENSION end)
{
    j_decompress_ptr cinfo = &s->cinfo;
    s->guard.Call([&] {
        while (cinfo->output_scanline < end) {
            const JDIMENSION at = cinfo->output_scanline;
            // Never zero with a source that cannot suspend; should it be, the
            // missing rows make jpeg_finish_decompress fail instead of a hang.
            if (jpeg_read_scanlines(cinfo, rows + at, end - at) == 0) break;
        }
    });
}

}  // namespace

void CJpegFileDecoder::DoDecode()
{
    JpegDecompressState* s = m_state.get();
    j_decompress_ptr cinfo = &s->cinfo;
    CJpegAbortGuard abort(cinfo);
    const long cap = LibraryMemoryCap();
    cinfo->mem->max_memory_to_use = s->environmentMemory > 0 && s->environmentMemory < cap ? s->environmentMemory : cap;

    const uint8_t* data = m_source->Cursor();
    const size_t length = size_t(m_source->Remaining());
    s->guard.Call([&] {
        SetJpegMemorySource(cinfo, data, length);
        // With this source the library never suspends, and a stream without
        // an image is an error of its own, so the result says nothing new.
        jpeg_read_header(cinfo, TRUE);
    });
    if (AutoOrient()) m_orientation = JpegExifOrientation(data, length);
    if (m_fastUpsampling) cinfo->do_fancy_upsampling = FALSE;
    cinfo->dct_method = JDCT_FLOAT;
    const int32_t width = int32_t(cinfo->image_width);
    const int32_t height = int32_t(cinfo->image_height);

    switch (cinfo->out_color_space) {
    case JCS_GRAYSCALE:
        DecodeGreyJpeg(width, height);
        break;
    case JCS_RGB:
        // Blue, green, red and a 255 pad straight into the 32-bit rows.
        cinfo->out_color_space = JCS_EXT_BGRX;
        [[fallthrough]];
    case JCS_CMYK:
        ChooseTargetBpp(32);
        // Before jpeg_start_decompress: for progressive data that call
        // allocates coefficient buffers for whatever size the header
        // declares, so the size limit must refuse a huge image first.
        m_bitmap->Create(width, height, 32, false);
        s->guard.Call([&] { jpeg_start_decompress(cinfo); });
        ReadRows(s, m_bitmap->RowTable(), JDIMENSION(height));
        break;
    default:
        // Data of two or of five and more components: the library would
        // hand out that many bytes a pixel, which no bitmap row here holds.
        // Refused through the library for its own message.
        s->guard.Call([&] { ERREXIT(cinfo, JERR_CONVERSION_NOTIMPL); });
        break;
    }

    s->guard.Call([&] { jpeg_finish_decompress(cinfo); });
    abort.Dismiss();
}

void CJpegFileDecoder::DecodeGreyJpeg(int32_t width, int32_t height)
{
    JpegDecompressState* s = m_state.get();
    j_decompress_ptr cinfo = &s->cinfo;
    const int32_t depth = ChooseTargetBpp(8);
    m_bitmap->Create(width, height, uint16_t(depth), false);
    s->guard.Call([&] { jpeg_start_decompress(cinfo); });
    uint8_t** rows = m_bitmap->RowTable();
    if (depth != 32) {
        // One byte a pixel: the samples go straight into the rows, and the
        // default grey palette of the bitmap maps sample v to grey v.
        ReadRows(s, rows, JDIMENSION(height));
        return;
    }

    // The scratch block is freed by the pipeline however the decode ends.
    const size_t lineBytes = size_t(width);
    auto* buffer = static_cast<uint8_t*>(AllocScratch(lineBytes * kGreyLinesPerCall));
    if (!buffer) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the JPEG line buffer.");
    JSAMPROW lines[kGreyLinesPerCall];
    for (int32_t i = 0; i < kGreyLinesPerCall; ++i) lines[i] = buffer + size_t(i) * lineBytes;

    const rowconvert::RowProc spread = rowconvert::PickRowProc(rowconvert::Conversion::Grey8ToBgra);
    int32_t y = 0;
    while (y < height) {
        const JDIMENSION want = JDIMENSION(std::min(kGreyLinesPerCall, height - y));
        JDIMENSION got = 0;
        s->guard.Call([&] { got = jpeg_read_scanlines(cinfo, lines, want); });
        if (got == 0) break;  // jpeg_finish_decompress reports the missing rows
        for (JDIMENSION k = 0; k < got; ++k, ++y) spread(rows[y], lines[k], width, nullptr);
    }
}
