/*
 * Writes a decoded bitmap as PNG, BMP or raw bytes to a stream that the caller opens and closes.
 * OutputKindFromName turns a name into a kind, and WriteBitmap passes the bitmap to the writer for
 * that kind. The raw and BMP writers report failure only as false, while the PNG writer can also
 * pass a reason back through why. That reason travels from libpng's error callback in a
 * PngWriteFailure, which holds both the text and the jump target, so the callback and the row
 * writer must be given the same object.
 */
#include "tools/ImageWriters.h"

#include <png.h>

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bitmap/MemDibBitmap.h"

namespace {

int32_t BytesPerPixel(const CBitmapBase& b) { return b.Depth() == 32 ? 4 : 1; }

bool WriteAll(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

bool WriteRaw(std::FILE* f, const CMemDibBitmap& b)
{
    const size_t rowBytes = size_t(b.Width()) * size_t(BytesPerPixel(b));
    for (int32_t y = 0; y < b.Height(); ++y)
        if (!WriteAll(f, b.RowTable()[y], rowBytes)) return false;
    return true;
}

bool WriteBmp(std::FILE* f, const CMemDibBitmap& b)
{
    const std::vector<uint8_t> dib = b.ExportPackedDib();
    const uint32_t fileSize = uint32_t(14 + dib.size());
    const uint32_t offBits = uint32_t(14 + CBitmapBase::HeaderBlockSize(b.Depth()));
    // The numbers go out byte by byte, lowest first, so the header does not depend on the host's
    // byte order or on struct padding. A size of 1000 becomes 232, 3, 0, 0.
    const uint8_t header[14] = {'B', 'M',
                                uint8_t(fileSize), uint8_t(fileSize >> 8), uint8_t(fileSize >> 16), uint8_t(fileSize >> 24),
                                0, 0, 0, 0,
                                uint8_t(offBits), uint8_t(offBits >> 8), uint8_t(offBits >> 16), uint8_t(offBits >> 24)};
    return WriteAll(f, header, sizeof header) && WriteAll(f, dib.data(), dib.size());
}

struct PngWriteFailure {
    std::jmp_buf jump;
    char text[256];
};

void PngWriteError(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<PngWriteFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->text, sizeof failure->text, "PNG writer: %s", message ? message : "");
    // libpng requires that an error callback does not return, so control goes back to the setjmp
    // in WritePngRows.
    std::longjmp(failure->jump, 1);
}

void PngWriteWarning(png_structp, png_const_charp) {}

// Library calls only, so that the longjmp out of libpng skips no destructor.
bool WritePngRows(png_structp png, png_infop info, std::FILE* f, const CMemDibBitmap& b, png_color* palette,
                  PngWriteFailure* failure)
{
    // setjmp gives 0 on the first pass and non-zero when PngWriteError jumps back. It must come
    // before the libpng calls below, whose errors need a filled jump buffer.
    if (setjmp(failure->jump)) return false;
    png_init_io(png, f);
    const bool indexed = b.Depth() == 8;
    const int colorType = indexed ? PNG_COLOR_TYPE_PALETTE : b.AlphaFlag() ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, png_uint_32(b.Width()), png_uint_32(b.Height()), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    if (!indexed) {
        // The rows hold blue first, whereas PNG stores red first.
        png_set_bgr(png);
        // On writing, the filler transform drops the bitmap's fourth byte.
        if (!b.AlphaFlag()) png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_write_image(png, b.RowTable());
    png_write_end(png, info);
    return true;
}

bool WritePng(std::FILE* f, const CMemDibBitmap& b, std::string* why)
{
    if (b.Width() == 0 || b.Height() == 0) {
        if (why) *why = "PNG cannot hold an empty image";
        return false;
    }
    png_color palette[256] = {};
    if (b.Depth() == 8)
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = b.Palette() + 4 * i;
            // Palette entries are four bytes with blue first; png_color takes red, green, blue.
            palette[i] = png_color{e[2], e[1], e[0]};
        }
    PngWriteFailure failure;
    failure.text[0] = '\0';
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngWriteError, PngWriteWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    const bool ok = info && WritePngRows(png, info, f, b, palette, &failure);
    // Runs after success and failure alike, since WritePngRows returns here even after a jump. The
    // info pointer is passed only if it was created.
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok && why && failure.text[0]) *why = failure.text;
    return ok;
}

}  // namespace

bool OutputKindFromName(const std::string& name, OutputKind& kind)
{
    std::string lower = name;
    for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "png") kind = OutputKind::Png;
    else if (lower == "bmp") kind = OutputKind::Bmp;
    else if (lower == "raw") kind = OutputKind::Raw;
    else return false;
    return true;
}

const char* OutputKindExtension(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Png: return "png";
    case OutputKind::Bmp: return "bmp";
    default: return "raw";
    }
}

bool WriteBitmap(std::FILE* f, const CMemDibBitmap& bitmap, OutputKind kind, std::string* why)
{
    switch (kind) {
    case OutputKind::Png: return WritePng(f, bitmap, why);
    case OutputKind::Bmp: return WriteBmp(f, bitmap);
    default: return WriteRaw(f, bitmap);
    }
}
