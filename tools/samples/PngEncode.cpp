/*
 * Encodes raw pixel rows as a PNG in memory through libpng, and draws a synthetic landscape to use
 * as picture content. EncodePng checks the pixel count, prepares row pointers and palette, and
 * owns the libpng structures; WritePng makes the calls that can fail, and AppendToVector collects
 * the output. A failure at any stage gives an empty vector. RenderScene stands apart and computes
 * each pixel from its position alone, so equal arguments give equal pictures.
 */
#include "tools/samples/PngEncode.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

// Colour types 0 and 3 have one channel. Rows round up to whole bytes: 10 pixels of 1 bit take (10
// + 7) / 8 = 2.
size_t PngRowBytes(int32_t width, int colorType, int bitDepth)
{
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    return (size_t(width) * size_t(channels) * size_t(bitDepth) + 7) / 8;
}

namespace {

void AppendToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed explicitly because libpng replaces a null flush function with its default, which would
// treat the vector as a FILE.
void FlushNothing(png_structp) {}

// Library calls only, so that libpng's longjmp skips no destructor.
bool WritePng(png_structp png, png_infop info, const PngImage* image, png_bytepp rows, png_colorp palette,
              std::vector<uint8_t>* out)
{
    // Must come before the other libpng calls: an error in any of them returns here a second time,
    // with a non-zero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, AppendToVector, FlushNothing);
    png_set_compression_level(png, image->compressionLevel);
    png_set_IHDR(png, info, png_uint_32(image->width), png_uint_32(image->height), image->bitDepth, image->colorType,
                 image->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!image->palette.empty()) png_set_PLTE(png, info, palette, int(image->palette.size() / 3));
    png_color_16 colour{};
    // One value is a grey level, three are red, green and blue; libpng reads the fields that suit
    // the colour type.
    if (!image->trnsColor.empty()) {
        colour.gray = image->trnsColor[0];
        if (image->trnsColor.size() >= 3) {
            colour.red = image->trnsColor[0];
            colour.green = image->trnsColor[1];
            colour.blue = image->trnsColor[2];
        }
    }
    if (!image->trnsAlpha.empty())
        png_set_tRNS(png, info, image->trnsAlpha.data(), int(image->trnsAlpha.size()), nullptr);
    else if (!image->trnsColor.empty())
        png_set_tRNS(png, info, nullptr, 0, &colour);
    // Writes the chunks that go before the pixels, so header, palette and transparency must be set
    // by now.
    png_write_info(png, info);
    // Goes through all Adam7 passes by itself when interlacing is on.
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const PngImage& image)
{
    std::vector<uint8_t> out;
    const size_t stride = PngRowBytes(image.width, image.colorType, image.bitDepth);
    if (image.pixels.size() < stride * size_t(image.height)) return out;
    // The spare entry, here and in palette, keeps the vector from being empty.
    std::vector<png_bytep> rows(size_t(image.height) + 1);
    for (int32_t y = 0; y < image.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + stride * size_t(y));
    std::vector<png_color> palette(image.palette.size() / 3 + 1);
    // An incomplete last triple is skipped, in step with the size / 3 that WritePng passes on.
    for (size_t i = 0; i + 2 < image.palette.size(); i += 3)
        palette[i / 3] = png_color{image.palette[i], image.palette[i + 1], image.palette[i + 2]};

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = png && info && WritePng(png, info, &image, rows.data(), palette.data(), &out);
    // Reached on success and failure alike; info is null when only its creation failed.
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!ok) out.clear();
    return out;
}

std::vector<uint8_t> RenderScene(int32_t width, int32_t height, bool alpha)
{
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(channels));
    // Dividing by size - 1 makes u and v run from 0 to 1 inclusive; a side of one pixel uses 1 to
    // avoid dividing by zero.
    const double w = width > 1 ? width - 1 : 1, h = height > 1 ? height - 1 : 1;
    auto clamp = [](double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double u = x / w, v = y / h;
            // Sky: deep blue at the top, pale towards the horizon.
            double r = 40 + 150 * v, g = 90 + 120 * v, b = 200 + 50 * v;
            const double horizon = 0.62;
            // Sun with a soft rim.
            const double du = (u - 0.72) * w / h, dv = v - 0.22;
            // The horizontal distance was scaled by w / h, so the sun stays round in any format.
            const double sun = std::sqrt(du * du + dv * dv);
            if (sun < 0.12) {
                // The rim fades over 0.02: t is 0 at distance 0.12, 0.5 at 0.11 and 1 from 0.10
                // inwards.
                const double t = std::clamp((0.12 - sun) / 0.02, 0.0, 1.0);
                r = r + (255 - r) * t, g = g + (225 - g) * t, b = b + (90 - b) * t;
            }
            // Two ranges of hills.
            const double far = 0.45 + 0.06 * std::sin(u * 9.0) + 0.03 * std::sin(u * 23.0 + 1.0);
            const double near = 0.55 + 0.05 * std::sin(u * 5.0 + 2.0) + 0.02 * std::sin(u * 31.0);
            // Later layers overwrite earlier ones, so the order far hills, near hills, water
            // decides what is in front.
            if (v > far) r = 70 + 20 * u, g = 110 + 30 * (v - far) * 4, b = 90;
            if (v > near) r = 40 + 60 * (v - near), g = 140 - 80 * (v - near), b = 50;
            // Water with ripples below the horizon.
            if (v > horizon) {
                // The inner sine shifts the phase along u, which bends the ripples instead of
                // leaving straight stripes.
                const double ripple = 0.5 + 0.5 * std::sin(v * 180.0 + std::sin(u * 12.0) * 3.0);
                r = 30 + 40 * ripple, g = 80 + 50 * ripple, b = 150 + 60 * ripple;
            }
            uint8_t* p = out.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
            p[0] = clamp(r), p[1] = clamp(g), p[2] = clamp(b);
            if (alpha) {
                const double cx = u - 0.5, cy = v - 0.5;
                // Opaque up to about 0.23 from the centre and zero from about 0.68; the corners,
                // at 0.71, would go negative without the clamp.
                p[3] = clamp(255 * (1.0 - 2.2 * std::sqrt(cx * cx + cy * cy) + 0.5));
            }
        }
    }
    return out;
}
