#include "libdecoders/JpegMemorySource.h"

#include <jerror.h>

namespace {

// Handed to the library whenever it asks for data past the end, so that a
// cut-off stream ends like a complete one.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitJpegSource(j_decompress_ptr) {}

void TermJpegSource(j_decompress_ptr) {}

}  // namespace

boolean FillJpegInput(j_decompress_ptr cinfo)
{
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void SkipJpegInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // A marker length from the file may run past the data: stop at its end,
    // so that the library's next read gets the end-of-image marker.
    if (size_t(count) > src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void SetJpegMemorySource(j_decompress_ptr cinfo, const JOCTET* data, size_t length)
{
    if (!cinfo->src) {
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    }
    jpeg_source_mgr* src = cinfo->src;
    src->init_source = InitJpegSource;
    src->fill_input_buffer = FillJpegInput;
    src->skip_input_data = SkipJpegInput;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = TermJpegSource;
    src->next_input_byte = data;
    src->bytes_in_buffer = length;
}
