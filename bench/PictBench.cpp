// PICT decoding at 2048 x 1023: an 8-bit PackBits pixel map and a 32-bit
// direct pixel map, decoded into a reused 32-bit bitmap; ImageMagick reading
// the same bytes is the peer.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchUtil.h"
#include "bitmap/MemDibBitmap.h"
#include "decoders/MacPictDecoder.h"
#include "framework/ByteSource.h"
#include "tools/samples/PictWriter.h"

#if DIBDECODE_HAVE_MAGICK
#include <magick/MagickCore.h>
#endif

namespace {

constexpr int32_t kWidth = 2048;
constexpr int32_t kHeight = 1023;

// A photograph-like mix: smooth gradients that pack into runs, with a band
// of noise that packs into literals.
uint32_t Texture(int32_t x, int32_t y)
{
    // Unsigned multiplication wraps by definition, so the hash depends on x and y alone and the
    // picture is the same on every run.
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    h ^= h >> 13;
    // One band of 64 rows in four is noisy, starting with the second: rows 64 to 127, then 320 to
    // 383, and so on.
    const bool noisy = (y / 64) % 4 == 1;
    // In the smooth bands red holds for 8 pixels and climbs from 0 to 255 across the 2048 columns,
    // as 2047 / 8 is 255. Green is never noisy; it steps once every 4 rows.
    const uint32_t r = noisy ? (h & 0xFF) : uint32_t(x / 8) & 0xFF;
    const uint32_t g = uint32_t(y / 4) & 0xFF;
    const uint32_t b = noisy ? ((h >> 8) & 0xFF) : uint32_t((x + y) / 16) & 0xFF;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

const std::vector<uint8_t>& Picture8()
{
    // Built on the first call and kept, so the decoder and the peer read the very same bytes.
    static const std::vector<uint8_t> bytes = [] {
        pict::Image im;
        im.width = kWidth;
        im.height = kHeight;
        im.pixelSize = 8;
        // Entry i has red i, green 255 - i and blue the low byte of i x 7: entry 100 is 100, 155,
        // 188.
        for (uint32_t i = 0; i < 256; ++i) im.palette.push_back(i << 16 | (255 - i) << 8 | (i * 7 & 0xFF));
        // The index is the red byte of Texture, so a smooth row is made of runs of 8 equal indices
        // and a noisy row has hardly any.
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) im.pixels.push_back((Texture(x, y) >> 16) & 0xFF);
        return pict::SinglePicture(im);
    }();
    return bytes;
}

const std::vector<uint8_t>& Picture32()
{
    static const std::vector<uint8_t> bytes = [] {
        pict::Image im;
        im.width = kWidth;
        im.height = kHeight;
        im.pixelSize = 32;
        im.cmpCount = 3;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) im.pixels.push_back(Texture(x, y));
        return pict::SinglePicture(im, true, true);
    }();
    return bytes;
}

void DecodePict(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    // Decoder and bitmap outlive the loop, so an iteration reuses what they hold from the last
    // one; only the byte source is opened afresh.
    CMacPictDecoder decoder(nullptr);
    CWarmBitmap bitmap;
    int64_t pixels = 0;
    for (auto _ : state) {
        CByteSource source;
        source.Open("bench", bytes.data(), int32_t(bytes.size()));
        decoder.DecodeSource(&source, &bitmap, 32);
        pixels = int64_t(bitmap.Width()) * bitmap.Height();
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    // The size is taken from the last decode. Anything other than 2048 x 1023 turns the result
    // into an error, so a decode that gave no bitmap of the right size is not reported as a fast
    // one.
    if (pixels != int64_t(kWidth) * kHeight) state.SkipWithError("wrong size");
    SetPixelCounters(state, pixels);
}

void BM_PictPackBits8(benchmark::State& state) { DecodePict(state, Picture8()); }
void BM_PictDirect32(benchmark::State& state) { DecodePict(state, Picture32()); }

#if DIBDECODE_HAVE_MAGICK
void MagickRead(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    static const bool ready = [] {
        MagickCoreGenesis(nullptr, MagickFalse);
        // One thread, as our decoder uses.
        SetMagickResourceLimit(ThreadResource, 1);
        return true;
    }();
    (void)ready;
    ExceptionInfo* exception = AcquireExceptionInfo();
    ImageInfo* info = CloneImageInfo(nullptr);
    std::strcpy(info->magick, "PICT");
    int64_t pixels = 0;
    for (auto _ : state) {
        ::Image* image = BlobToImage(info, bytes.data(), bytes.size(), exception);
        // The timing ends with the image in ImageMagick's own pixel format; no bytes are exported
        // here.
        if (!image) {
            state.SkipWithError("ImageMagick could not read the picture");
            break;
        }
        // Read before the image is destroyed. If the first read fails, the count stays 0.
        pixels = int64_t(image->columns) * int64_t(image->rows);
        DestroyImage(image);
    }
    DestroyImageInfo(info);
    DestroyExceptionInfo(exception);
    SetPixelCounters(state, pixels);
}

void BM_MagickPictPackBits8(benchmark::State& state) { MagickRead(state, Picture8()); }
void BM_MagickPictDirect32(benchmark::State& state) { MagickRead(state, Picture32()); }
BENCHMARK(BM_MagickPictPackBits8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MagickPictDirect32)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_PictPackBits8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PictDirect32)->Unit(benchmark::kMillisecond);
