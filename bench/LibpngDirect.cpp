/*
 * Runs libpng over a file in memory. libpng pulls its input through ReadMemory, which advances the
 * PngMemory cursor, and writes straight into the caller's rows. An error inside libpng jumps back
 * to the setjmp, so success and failure share the same clean-up.
 */
#include "LibpngDirect.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

struct PngMemory {
    const uint8_t* at;
    size_t left;
};

void ReadMemory(png_structp png, png_bytep dst, png_size_t n)
{
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
    // png_error does not return, so a truncated file never reaches the copy.
    if (n > m->left) png_error(png, "Read Error");
    std::memcpy(dst, m->at, n);
    m->at += n, m->left -= n;
}

}  // namespace

bool LibpngDirect(const std::vector<uint8_t>& file, uint8_t** rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngMemory mem{file.data(), file.size()};
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &mem, ReadMemory);
        png_read_info(png, info);
        // The transforms must be set before png_read_update_info, which fixes the row layout from
        // them.
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
        png_set_bgr(png);
        if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 255, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        png_read_image(png, rows);
        png_read_end(png, info);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}
