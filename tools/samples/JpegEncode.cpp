/*
 * Compresses pixels to a JPEG in memory through libjpeg. EncodeJpeg checks the input, prepares
 * error handling, Exif bytes and scan storage, and passes them to Compress, which makes the
 * library calls in the order libjpeg asks for. A library error jumps back into Compress, which
 * then returns false. What must be released belongs to EncodeJpeg, whose cleanup runs after
 * success and failure alike.
 */
#include "tools/samples/JpegEncode.h"

#include <cstdio>
#include <cstdlib>
#include <csetjmp>

#include <jpeglib.h>

namespace {

// mgr must stay first: libjpeg hands back only a pointer to it, which EncodeErrorExit casts to the
// whole struct to reach jump.
struct EncodeError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg does not expect this handler to return, and its default one ends the process.
void EncodeErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<EncodeError*>(cinfo->err)->jump, 1);
}

void EncodeSilence(j_common_ptr, int) {}

struct EncodeJob {
    int32_t width;
    int32_t height;
    const uint8_t* pixels;
    const JpegOptions* options;
    jpeg_scan_info* scans;  // room for the exhaustive script
    const std::vector<uint8_t>* exif;
    unsigned char* out;
    unsigned long outSize;
};

// Writes one DC scan for all components and 63 x 3 AC scans for each, and returns the count: 568
// for three components.
int FillExhaustiveScript(jpeg_scan_info* scans, int components)
{
    int n = 0;
    scans[n].comps_in_scan = components;
    for (int c = 0; c < components; ++c) scans[n].component_index[c] = c;
    scans[n].Ss = scans[n].Se = 0;
    scans[n].Ah = scans[n].Al = 0;
    ++n;
    for (int c = 0; c < components; ++c)
        for (int k = 1; k < 64; ++k)
            for (int step = 0; step < 3; ++step) {
                jpeg_scan_info& s = scans[n++];
                s.comps_in_scan = 1;
                s.component_index[0] = c;
                s.Ss = s.Se = k;
                // Ah is the Al of the step before: the pairs are 0 2, 2 1, 1 0. A coefficient of
                // 13 (binary 1101) goes out as 3, then the bit 0, then the bit 1.
                s.Ah = step == 0 ? 0 : 3 - step;
                s.Al = 2 - step;
            }
    return n;
}

// Library calls only, so that the longjmp skips no destructor.
bool Compress(jpeg_compress_struct* cinfo, EncodeError* err, EncodeJob* job)
{
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, &job->out, &job->outSize);
    const JpegOptions& o = *job->options;
    cinfo->image_width = JDIMENSION(job->width);
    cinfo->image_height = JDIMENSION(job->height);
    // The input format has to be set before jpeg_set_defaults, which picks the stored colour space
    // from it.
    switch (o.store) {
    case JpegStore::Grey: cinfo->input_components = 1, cinfo->in_color_space = JCS_GRAYSCALE; break;
    case JpegStore::Cmyk:
    case JpegStore::Ycck: cinfo->input_components = 4, cinfo->in_color_space = JCS_CMYK; break;
    case JpegStore::Other: cinfo->input_components = o.components, cinfo->in_color_space = JCS_UNKNOWN; break;
    default: cinfo->input_components = 3, cinfo->in_color_space = JCS_RGB; break;
    }
    jpeg_set_defaults(cinfo);
    if (o.store == JpegStore::Rgb) jpeg_set_colorspace(cinfo, JCS_RGB);
    if (o.store == JpegStore::Ycck) jpeg_set_colorspace(cinfo, JCS_YCCK);
    // Must follow jpeg_set_defaults, which turns the marker on for CMYK. YCCK keeps it, since
    // readers learn of the transform from it.
    if (o.store == JpegStore::Cmyk && !o.adobeMarker) cinfo->write_Adobe_marker = FALSE;
    jpeg_set_quality(cinfo, o.quality, TRUE);
    // Set after the colour space calls, which reset the factors. With 2 x 2 here and 1 x 1
    // elsewhere, the other components, K included, have half the width and height.
    cinfo->comp_info[0].h_samp_factor = o.hSamp;
    cinfo->comp_info[0].v_samp_factor = o.vSamp;
    for (int c = 1; c < cinfo->num_components; ++c)
        cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
    cinfo->arith_code = o.arithmetic ? TRUE : FALSE;
    cinfo->restart_in_rows = o.restartRows;
    if (o.exhaustiveScans) {
        cinfo->scan_info = job->scans;
        cinfo->num_scans = FillExhaustiveScript(job->scans, cinfo->num_components);
    } else if (o.progressive) {
        jpeg_simple_progression(cinfo);
    } else if (cinfo->num_components > MAX_COMPS_IN_SCAN) {
        // More components than one scan may hold: one scan each.
        for (int c = 0; c < cinfo->num_components; ++c) {
            jpeg_scan_info& s = job->scans[c];
            s.comps_in_scan = 1;
            s.component_index[0] = c;
            s.Ss = 0, s.Se = 63, s.Ah = s.Al = 0;
        }
        cinfo->scan_info = job->scans;
        cinfo->num_scans = cinfo->num_components;
    }
    if (o.exifOrientation) cinfo->write_JFIF_header = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    if (o.exifOrientation) {
        const std::vector<uint8_t>& exif = *job->exif;
        // A marker may be written only after jpeg_start_compress and before the first row.
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    const size_t stride = size_t(job->width) * size_t(cinfo->input_components);
    while (cinfo->next_scanline < cinfo->image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->pixels + stride * cinfo->next_scanline);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

std::vector<uint8_t> ExifOrientationBlock(int orientation, bool bigEndian)
{
    static const char kMake[] = "Phone";  // six bytes with its terminator
    // Offsets count from the TIFF header, 6 bytes in: Make's text lies at 38, and the whole block
    // has 6 + 38 + 6 = 50 bytes.
    constexpr size_t kTiffStart = 6, kMakeAt = 8 + 2 + 2 * 12 + 4;
    std::vector<uint8_t> out(kTiffStart + kMakeAt + sizeof kMake, 0);
    size_t at = 0;
    auto u8 = [&](uint32_t v) { out[at++] = uint8_t(v); };
    auto u16 = [&](uint32_t v) {
        if (bigEndian) u8(v >> 8), u8(v);
        else u8(v), u8(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        if (bigEndian) u16(v >> 16), u16(v & 0xFFFF);
        else u16(v & 0xFFFF), u16(v >> 16);
    };
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'}) u8(uint8_t(c));
    u8(bigEndian ? 'M' : 'I'), u8(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);  // the first directory right after the header
    u16(2);
    u16(0x010F), u16(2), u32(sizeof kMake), u32(kMakeAt);  // Make, ASCII, behind the directory
    // A SHORT fills the first two bytes of the four-byte value field in both byte orders, so the
    // zero follows it.
    u16(0x0112), u16(3), u32(1), u16(uint32_t(orientation)), u16(0);  // Orientation, SHORT
    u32(0);  // no further directory
    for (char c : kMake) u8(uint8_t(c));
    return out;
}

std::vector<uint8_t> EncodeJpeg(int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
                                const JpegOptions& options)
{
    size_t channels = 3;
    switch (options.store) {
    case JpegStore::Grey: channels = 1; break;
    case JpegStore::Cmyk:
    case JpegStore::Ycck: channels = 4; break;
    case JpegStore::Other: channels = size_t(options.components); break;
    default: break;
    }
    if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height) * channels) return {};
    // Zeroed, so that jpeg_destroy_compress finds no memory manager if creation itself fails.
    jpeg_compress_struct cinfo{};
    EncodeError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = EncodeErrorExit;
    err.mgr.emit_message = EncodeSilence;
    // Static storage keeps this large array off the stack, and each thread has its own, so
    // parallel encodes do not share it.
    static thread_local jpeg_scan_info scans[1 + MAX_COMPONENTS * 63 * 3];
    const std::vector<uint8_t> exif =
        options.exifOrientation ? ExifOrientationBlock(options.exifOrientation, options.exifBigEndian) : std::vector<uint8_t>();
    EncodeJob job{width, height, pixels.data(), &options, scans, &exif, nullptr, 0};
    const bool ok = Compress(&cinfo, &err, &job);
    std::vector<uint8_t> out;
    if (ok && job.out) out.assign(job.out, job.out + job.outSize);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocates its buffer with malloc and leaves it to the caller; destroying the
    // compressor does not release it.
    std::free(job.out);
    return out;
}
