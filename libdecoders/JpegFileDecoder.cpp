#include "libdecoders/JpegFileDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/BitmapBase.h"
#include "convert/Downscale.h"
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
//
// A size-bounded decode produces a small bitmap from a picture that may be
// far over the limit, and a progressive one still needs the coefficients of
// the whole picture (a 12-megapixel photo in 4:2:0 about 37 MB, 48 megapixels
// about 144 MB): it may have 256 MiB, or the usual cap when that is larger.
constexpr int64_t kBoundedMemoryCap = int64_t(256) << 20;

long LibraryMemoryCap(bool bounded)
{
    const int64_t cap = std::max(4 * BitmapSizeLimit(), bounded ? kBoundedMemoryCap : 0);
    return cap < int64_t(LONG_MAX) ? long(cap) : LONG_MAX;
}

// Rows handed to the library per call where the output goes through a line
// buffer.
constexpr int32_t kGreyLinesPerCall = 16;

// True when an APP2 segment kept by the library names itself ICC_PROFILE.
bool HasIccSegment(j_decompress_ptr cinfo)
{
    static const char kName[] = "ICC_PROFILE";  // with its terminator: 12 bytes
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof kName && std::memcmp(m->data, kName, sizeof kName) == 0)
            return true;
    return false;
}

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
    // The decoder whose warning handler hears the library's messages, and
    // the library's own way of writing them where it has none.
    const CImageDecoder* owner = nullptr;
    void (*libraryOutput)(j_common_ptr) = nullptr;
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

void JpegOutputMessage(j_common_ptr cinfo)
{
    const JpegDecompressState* s = StateOf(cinfo);
    const CImageDecoder::WarningHandler handler = s->owner->GetWarningHandler();
    if (!handler) {
        s->libraryOutput(cinfo);
        return;
    }
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    handler(s->owner->GetWarningContext(), message);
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
    s->libraryOutput = s->err.output_message;
    s->err.output_message = JpegOutputMessage;
    s->owner = this;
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

// Rows a size-bounded decode holds at once: more than the library hands out
// per call.
constexpr int32_t kBandRows = 16;

// Reads rows until the output has reached row end; the library fills as many
// of the rows rowAt(y) gives as it has ready, at most kBandRows per call, and
// written(at, count) hears of each batch (outside the library's guard, so
// that it may raise). The pointers are gathered per call, so that a streamed
// decode's band needs no table of the image's height.
template <class RowAt, class Written>
void ReadRows(JpegDecompressState* s, RowAt rowAt, JDIMENSION end, Written written)
{
    j_decompress_ptr cinfo = &s->cinfo;
    JSAMPROW rows[kBandRows];
    while (cinfo->output_scanline < end) {
        const JDIMENSION at = cinfo->output_scanline;
        const JDIMENSION want = std::min(end - at, JDIMENSION(kBandRows));
        for (JDIMENSION k = 0; k < want; ++k) rows[k] = rowAt(int32_t(at + k));
        JDIMENSION got = 0;
        s->guard.Call([&] { got = jpeg_read_scanlines(cinfo, rows, want); });
        // Never zero with a source that cannot suspend; should it be, the
        // missing rows make jpeg_finish_decompress fail instead of a hang.
        if (got == 0) break;
        written(int32_t(at), int32_t(got));
    }
}

// The smallest scale n/8 at which the library's output is still at least
// twice the reduced picture on each side, so that the resampling after it
// has the detail to make a sharp picture from.
int ScaleForBox(int32_t width, int32_t height, int32_t reducedWidth, int32_t reducedHeight)
{
    for (int n = 1; n < 8; ++n) {
        // The library's own rounding of a scaled size: up.
        const int64_t w = (int64_t(width) * n + 7) / 8, h = (int64_t(height) * n + 7) / 8;
        if (w >= 2 * int64_t(reducedWidth) && h >= 2 * int64_t(reducedHeight)) return n;
    }
    return 8;
}

}  // namespace

void CJpegFileDecoder::DoDecode()
{
    JpegDecompressState* s = m_state.get();
    j_decompress_ptr cinfo = &s->cinfo;
    CJpegAbortGuard abort(cinfo);
    int32_t boxWidth, boxHeight;
    const long cap = LibraryMemoryCap(StoredBox(&boxWidth, &boxHeight));
    cinfo->mem->max_memory_to_use = s->environmentMemory > 0 && s->environmentMemory < cap ? s->environmentMemory : cap;

    const uint8_t* data = m_source->Cursor();
    const size_t length = size_t(m_source->Remaining());
    const bool colour = ColourManagement();
    s->guard.Call([&] {
        SetJpegMemorySource(cinfo, data, length);
        // The record serves every decode: APP2 segments (which carry ICC
        // profiles) are kept only for a decode that converts colours.
        jpeg_save_markers(cinfo, JPEG_APP0 + 2, colour ? 0xFFFF : 0);
        // With this source the library never suspends, and a stream without
        // an image is an error of its own, so the result says nothing new.
        jpeg_read_header(cinfo, TRUE);
    });
    if (colour) {
        // The library puts the ICC_PROFILE chunks together in their
        // sequence order and refuses an incomplete or inconsistent set.
        JOCTET* profile = nullptr;
        unsigned int profileSize = 0;
        s->guard.Call([&] {
            if (!jpeg_read_icc_profile(cinfo, &profile, &profileSize)) profile = nullptr;
        });
        KeepColourProfile(profile, profileSize);
        if (!profile && HasIccSegment(cinfo))
            Trace(TRACE_PROGRESS, "Colour profile not used (incomplete or inconsistent ICC_PROFILE segments): pixels left as stored.\n");
        m_colour.grey = cinfo->out_color_space == JCS_GRAYSCALE;
    }
    if (AutoOrient()) m_orientation = JpegExifOrientation(data, length);
    if (m_fastUpsampling) cinfo->do_fancy_upsampling = FALSE;
    cinfo->dct_method = JDCT_FLOAT;
    int32_t width = int32_t(cinfo->image_width);
    int32_t height = int32_t(cinfo->image_height);
    int32_t reducedWidth, reducedHeight;
    if (ReducedSize(width, height, &reducedWidth, &reducedHeight)) {
        // Decoded at a fraction of its size straight from the coefficients;
        // the output is still fitted from the full size.
        const int n = ScaleForBox(width, height, reducedWidth, reducedHeight);
        SetFullSize(width, height, n, 8);
        cinfo->scale_num = unsigned(n);
        cinfo->scale_denom = 8;
        s->guard.Call([&] { jpeg_calc_output_dimensions(cinfo); });
        width = int32_t(cinfo->output_width);
        height = int32_t(cinfo->output_height);
    }

    switch (cinfo->out_color_space) {
    case JCS_GRAYSCALE:
        DecodeGreyJpeg(width, height);
        break;
    case JCS_RGB:
        // Blue, green, red and a 255 pad straight into the 32-bit rows.
        cinfo->out_color_space = JCS_EXT_BGRX;
        [[fallthrough]];
    case JCS_CMYK: {
        // Rows come out finished (CMYK ones once converted below): a
        // size-bounded decode reduces them as they come.
        StreamBand(kBandRows);
        ChooseTargetBpp(32);
        // Before jpeg_start_decompress: for progressive data that call
        // allocates coefficient buffers for whatever size the header
        // declares, so the size limit must refuse a huge image first.
        m_bitmap->Create(width, height, 32, false);
        s->guard.Call([&] { jpeg_start_decompress(cinfo); });
        // CMYK (and YCCK, which the library turns into CMYK) rows come out
        // as four ink bytes and are made RGB in place as they arrive.
        // Photoshop stores them inverted and marks such data with its APP14
        // segment; YCCK exists only behind that segment.
        // Where the file has a profile and colours are converted, the ink
        // bytes stay for the conversion through it.
        rowconvert::RowProc toBgra = nullptr;
        if (cinfo->out_color_space == JCS_CMYK && m_colour.profile) {
            m_colour.inks = cinfo->saw_Adobe_marker ? ColourFound::Inks::Inverted : ColourFound::Inks::Plain;
        } else if (cinfo->out_color_space == JCS_CMYK) {
            toBgra = rowconvert::PickRowProc(cinfo->saw_Adobe_marker ? rowconvert::Conversion::InvertedCmykToBgra
                                                                      : rowconvert::Conversion::CmykToBgra);
        }
        const auto rowAt = [this](int32_t y) { return Row(y); };
        ReadRows(s, rowAt, JDIMENSION(height), [&](int32_t at, int32_t count) {
            if (toBgra)
                for (int32_t k = at; k < at + count; ++k) toBgra(Row(k), Row(k), width, nullptr);
            RowsWritten(at, count);
        });
        break;
    }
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
    StreamBand(kBandRows);
    m_bitmap->Create(width, height, uint16_t(depth), false);
    s->guard.Call([&] { jpeg_start_decompress(cinfo); });
    if (depth != 32) {
        // One byte a pixel: the samples go straight into the rows, and the
        // default grey palette of the bitmap maps sample v to grey v.
        ReadRows(s, [this](int32_t y) { return Row(y); }, JDIMENSION(height),
                 [this](int32_t at, int32_t count) { RowsWritten(at, count); });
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
        for (JDIMENSION k = 0; k < got; ++k, ++y) {
            spread(Row(y), lines[k], width, nullptr);
            RowsWritten(y, 1);
        }
    }
}

void CJpegFileDecoder::ReadImageSize(const uint8_t* data, int32_t length, int32_t* width, int32_t* height)
{
    JpegDecompressState* s = m_state.get();
    j_decompress_ptr cinfo = &s->cinfo;
    CJpegAbortGuard abort(cinfo);
    const long cap = LibraryMemoryCap(false);
    cinfo->mem->max_memory_to_use = s->environmentMemory > 0 && s->environmentMemory < cap ? s->environmentMemory : cap;
    const size_t bytes = length > 0 ? size_t(length) : 0;
    s->guard.Call([&] {
        SetJpegMemorySource(cinfo, data, bytes);
        jpeg_read_header(cinfo, TRUE);
    });
    *width = int32_t(cinfo->image_width);
    *height = int32_t(cinfo->image_height);
}
