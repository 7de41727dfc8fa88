/*
 * Builds five small GIF files in memory, from a photo reduced to a palette and from computed ring
 * patterns. Together they exercise both signatures, global and local colour tables, interlacing,
 * transparency and animation. Each picture is described as a GifImage, then the add lambda encodes
 * it with EncodeGif and appends it under its file name, so the calls set the order of the result.
 */
#include "tools/samples/GifWriter.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/Samples.h"

#include <utility>

namespace {

// Concentric rings in count colours, one index a pixel.
std::vector<uint8_t> Rings(int32_t w, int32_t h, int count, int32_t cx, int32_t cy)
{
    std::vector<uint8_t> out(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = x - cx, dy = y - cy;
            // The squared distance picks the ring, so rings get thinner outwards: 20 pixels from
            // the centre gives 400 / 40 = 10, which is index 2 of 8 colours.
            out[size_t(y) * size_t(w) + size_t(x)] = uint8_t((dx * dx + dy * dy) / 40 % count);
        }
    return out;
}

std::vector<uint8_t> Hues(int count)
{
    std::vector<uint8_t> rgb;
    for (int i = 0; i < count; ++i) {
        // count must be at least 2, since count - 1 divides. Entry 3 of 8 is red 109, green 170,
        // blue 35 (291 & 255).
        rgb.push_back(uint8_t(i * 255 / (count - 1)));
        rgb.push_back(uint8_t(255 - i * 200 / (count - 1)));
        rgb.push_back(uint8_t((i * 97) & 255));
    }
    return rgb;
}

GifFrame Frame(int32_t left, int32_t top, int32_t w, int32_t h, std::vector<uint8_t> indices)
{
    GifFrame f;
    f.left = left, f.top = top, f.width = w, f.height = h;
    f.indices = std::move(indices);
    return f;
}

}  // namespace

std::vector<SampleFile> GifSamples()
{
    std::vector<SampleFile> out;
    auto add = [&out](const char* name, const GifImage& img) { out.push_back({name, EncodeGif(img)}); };

    const PalettedPhoto photo = RenderPalettedPhoto(160, 120);
    GifImage plain;
    plain.gif89 = false;
    plain.width = 160, plain.height = 120;
    plain.globalPalette = photo.palette;
    plain.frames.push_back(Frame(0, 0, 160, 120, photo.indices));
    add("gif_87a_photo.gif", plain);

    // Two colours: the smallest code size, on a width that is not a multiple of 4.
    GifImage two;
    two.width = 61, two.height = 43;
    two.globalPalette = {0, 0, 0, 255, 255, 255};
    two.frames.push_back(Frame(0, 0, 61, 43, Rings(61, 43, 2, 20, 30)));
    add("gif_2colour_rings.gif", two);

    // Interlaced, of a height that leaves the last pass short.
    GifImage interlaced;
    interlaced.width = 97, interlaced.height = 37;
    interlaced.globalPalette = Hues(16);
    GifFrame f = Frame(0, 0, 97, 37, Rings(97, 37, 16, 48, 18));
    f.interlaced = true;
    interlaced.frames.push_back(f);
    add("gif_interlaced_16colour.gif", interlaced);

    // No global table: a local one, with a transparent index.
    GifImage transparent;
    transparent.width = 80, transparent.height = 60;
    GifFrame t = Frame(0, 0, 80, 60, Rings(80, 60, 8, 40, 30));
    t.localPalette = Hues(8);
    // Setting an index makes EncodeGif write the control extension although control stays false.
    t.transparent = 3;
    transparent.frames.push_back(t);
    add("gif_transparent_local.gif", transparent);

    // Three frames; the first covers only part of the screen.
    GifImage animated;
    animated.width = 120, animated.height = 90;
    animated.globalPalette = Hues(32);
    animated.background = 5;
    animated.loop = true;
    for (int i = 0; i < 3; ++i) {
        // The last frame ends at column 26 + 90 = 116 and row 14 + 70 = 84, inside the 120 x 90
        // screen.
        GifFrame a = Frame(10 + 8 * i, 6 + 4 * i, 90, 70, Rings(90, 70, 32, 30 + 10 * i, 35));
        // With no transparent index set, delay and disposal are written only because of this flag.
        a.control = true;
        a.delay = 10;
        a.disposal = 1;
        animated.frames.push_back(a);
    }
    add("gif_animated_offset.gif", animated);
    return out;
}
