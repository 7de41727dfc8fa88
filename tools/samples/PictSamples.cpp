// PICT samples that look like something: gradients with shapes drawn over
// them, one per record kind and pixel size the decoder reads.

#include <algorithm>
#include <cmath>

#include "tools/samples/JpegEncode.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/PictWriter.h"
#include "tools/samples/Samples.h"

namespace {

using pict::CPictWriter;
using pict::Image;

bool InCircle(int32_t x, int32_t y, int32_t w, int32_t h)
{
    const double dx = (x - w / 2.0) / (w / 3.0), dy = (y - h / 2.0) / (h / 3.0);
    return dx * dx + dy * dy <= 1.0;
}

// 0xAARRGGBB: a diagonal colour gradient with a lighter disc in the middle
// and a dark bar across the top; alpha falls off to the right.
uint32_t Scene(int32_t x, int32_t y, int32_t w, int32_t h)
{
    uint32_t r = uint32_t(255 * x / std::max(w - 1, 1));
    uint32_t g = uint32_t(255 * y / std::max(h - 1, 1));
    uint32_t b = uint32_t(255 - (r + g) / 2);
    if (InCircle(x, y, w, h)) {
        r = (r + 255) / 2;
        g = (g + 255) / 2;
        b = (b + 255) / 2;
    }
    if (y >= h / 8 && y < h / 8 + h / 10 && x >= w / 10 && x < w - w / 10) r = g = b = 32;
    const uint32_t a = uint32_t(255 - 191 * x / std::max(w - 1, 1));
    return a << 24 | r << 16 | g << 8 | b;
}

Image Direct(int32_t w, int32_t h, int32_t pixelSize, int32_t cmpCount)
{
    Image im;
    im.width = w;
    im.height = h;
    im.pixelSize = pixelSize;
    im.cmpCount = cmpCount;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = Scene(x, y, w, h);
            if (pixelSize == 16)
                im.pixels.push_back(((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F));
            else
                im.pixels.push_back(c);
        }
    return im;
}

// Indexed: a palette ramp from deep blue to orange, a disc in the palette's
// last colour and rings that step through the indices.
Image Indexed(int32_t w, int32_t h, int32_t pixelSize)
{
    Image im;
    im.width = w;
    im.height = h;
    im.pixelSize = pixelSize;
    const int32_t colours = 1 << pixelSize;
    for (int32_t i = 0; i < colours; ++i) {
        const uint32_t t = uint32_t(255 * i / std::max(colours - 1, 1));
        im.palette.push_back(t << 16 | (t / 2 + 40) << 8 | (255 - t));
    }
    if (pixelSize == 1) im.palette = {0xFFFFFF, 0x000000};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = uint32_t((x + y) * colours / (w + h));
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            if (InCircle(x, y, w, h)) v = uint32_t(colours - 1 - int32_t(std::sqrt(dx * dx + dy * dy) / 6) % colours);
            im.pixels.push_back(v % uint32_t(colours));
        }
    return im;
}

SampleFile Sample(const char* name, std::vector<uint8_t> bytes) { return {name, std::move(bytes)}; }

// Rows first to first + rows of image, as a record of its own placed there:
// how CopyBits recorded a large image, one band at a time.
Image Band(const Image& image, int32_t first, int32_t rows)
{
    Image band = image;
    band.top = int16_t(image.top + first);
    band.height = rows;
    band.pixels.assign(image.pixels.begin() + std::ptrdiff_t(first) * image.width,
                       image.pixels.begin() + std::ptrdiff_t(first + rows) * image.width);
    return band;
}

}  // namespace

std::vector<SampleFile> PictSamples()
{
    std::vector<SampleFile> out;
    out.push_back(Sample("pict_v2_packbits8.pict", pict::SinglePicture(Indexed(192, 128, 8))));
    out.push_back(Sample("pict_v2_packbits8_wide.pict", pict::SinglePicture(Indexed(300, 40, 8))));
    out.push_back(Sample("pict_v2_pixmap4.pict", pict::SinglePicture(Indexed(160, 96, 4))));
    out.push_back(Sample("pict_v2_pixmap2.pict", pict::SinglePicture(Indexed(150, 90, 2))));
    out.push_back(Sample("pict_v2_pixmap1.pict", pict::SinglePicture(Indexed(140, 80, 1))));
    out.push_back(Sample("pict_v2_pixmap16.pict", pict::SinglePicture(Direct(128, 96, 16, 3))));
    out.push_back(Sample("pict_v2_direct16.pict", pict::SinglePicture(Direct(160, 100, 16, 3), true, true)));
    out.push_back(Sample("pict_v2_direct32.pict", pict::SinglePicture(Direct(200, 120, 32, 3), true, true)));
    out.push_back(Sample("pict_v2_direct32_alpha.pict", pict::SinglePicture(Direct(180, 110, 32, 4), true, true)));
    out.push_back(Sample("pict_v2_direct32_narrow.pict", pict::SinglePicture(Direct(60, 50, 32, 3), true, true)));
    out.push_back(Sample("pict_v1_bitmap.pict", pict::SinglePicture(Indexed(120, 72, 1), false, false, 1)));

    {
        // Drawing before the pixels, as a drawing program would record it.
        CPictWriter w(2);
        w.ExtendedHeader();
        w.ClipRect(0, 0, 112, 176);
        w.ShortComment(0x0082);
        w.LongComment(0x0064, 13);
        w.Fixed(0x1A, 6);  // RGBFgCol
        w.Fixed(0x04, 1);  // TxFace
        w.Text(0x28, 11);
        w.Fixed(0x30, 8);  // frameRect
        w.PolyOrRegion(0x71, 22);
        w.ColorPatternRgb(0x12);
        w.ColorPatternPixMap(0x14, Indexed(8, 8, 8));
        w.Reserved(0x00A5, 4);
        w.Reserved(0x0200);
        w.Frame(0, 0, 112, 176);
        w.CopyBits(0x99, Indexed(176, 112, 8), true, 10);
        out.push_back(Sample("pict_v2_drawing_packbitsrgn.pict", w.Finish()));
    }
    {
        // Rows shorter than 8 bytes are stored unpacked.
        CPictWriter w(2);
        w.ExtendedHeader();
        w.Frame(0, 0, 48, 6);
        w.CopyBits(0x90, Indexed(6, 48, 8), true);
        out.push_back(Sample("pict_v2_bitsrect_unpacked8.pict", w.Finish()));
    }
    {
        CPictWriter w(1);
        w.Frame(0, 0, 40, 48);
        w.Fixed(0x09, 8);  // PnPat
        w.Text(0x2B, 5);
        w.CopyBits(0x91, Indexed(48, 40, 1), false, 10);
        out.push_back(Sample("pict_v1_bitsrgn.pict", w.Finish()));
    }
    {
        // An 8-bit image recorded in bands of 48 rows, the last one shorter.
        // Rows of more than 250 bytes: the writer's packing of these rows
        // may take more bytes than a one-byte count holds.
        const Image image = Indexed(320, 168, 8);
        CPictWriter w(2);
        w.ExtendedHeader();
        w.Frame(0, 0, 168, 320);
        for (int32_t y = 0; y < image.height; y += 48) w.CopyBits(0x98, Band(image, y, std::min(48, image.height - y)), true);
        out.push_back(Sample("pict_v2_bands8.pict", w.Finish()));
    }
    {
        // A direct-colour image in three bands.
        const Image image = Direct(256, 150, 32, 3);
        CPictWriter w(2);
        w.ExtendedHeader();
        w.Frame(0, 0, 150, 256);
        for (int32_t y = 0; y < image.height; y += 50) w.DirectBits(Band(image, y, 50));
        out.push_back(Sample("pict_v2_bands32.pict", w.Finish()));
    }
    {
        // A QuickTime picture: a photo compressed as JPEG in two bands, each
        // placed by its matrix's translation, then the note readers without
        // QuickTime would show.
        constexpr int32_t kW = 224, kH = 160;
        const std::vector<uint8_t> photo = RenderPhoto(kW, kH);
        CPictWriter w(2);
        w.ExtendedHeader();
        w.Frame(0, 0, kH, kW);
        for (int32_t y = 0; y < kH; y += kH / 2) {
            const std::vector<uint8_t> rows(photo.begin() + std::ptrdiff_t(y) * kW * 3,
                                            photo.begin() + std::ptrdiff_t(y + kH / 2) * kW * 3);
            pict::QuickTimeImage qt;
            qt.data = EncodeJpeg(kW, kH / 2, rows);
            qt.width = int16_t(kW);
            qt.height = int16_t(kH / 2);
            qt.matrix[7] = y << 16;
            w.QuickTime(pict::QuickTimeData(qt));
        }
        w.Text(0x28, 20);
        out.push_back(Sample("pict_v2_quicktime_jpeg.pict", w.Finish()));
    }
    {
        // The same photo as QuickTime writers store a large one: JPEG bands
        // of 56 rows, each followed by its stand-in for readers without
        // QuickTime, a 69 x 44 "QuickTime" logo at the band's left edge.
        // Viewers show the photo alone.
        constexpr int32_t kW = 224, kH = 168, kBand = 56;
        const std::vector<uint8_t> photo = RenderPhoto(kW, kH);
        Image logo = Indexed(69, 44, 8);
        CPictWriter w(2);
        w.ExtendedHeader();
        w.Frame(0, 0, kH, kW);
        for (int32_t y = 0; y < kH; y += kBand) {
            const std::vector<uint8_t> rows(photo.begin() + std::ptrdiff_t(y) * kW * 3,
                                            photo.begin() + std::ptrdiff_t(y + kBand) * kW * 3);
            pict::QuickTimeImage qt;
            qt.data = EncodeJpeg(kW, kBand, rows);
            qt.width = int16_t(kW);
            qt.height = int16_t(kBand);
            qt.matrix[7] = y << 16;
            w.QuickTime(pict::QuickTimeData(qt));
            logo.top = int16_t(y + (kBand - logo.height) / 2);
            w.CopyBits(0x98, logo, true);
        }
        out.push_back(Sample("pict_v2_quicktime_logos.pict", w.Finish()));
    }
    return out;
}
