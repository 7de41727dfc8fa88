// The TIFF decoder against libtiff's RGBA reader on its own (open, begin, get
// into a preallocated raster, end, close, over the same memory procedures):
// what the decoder adds is the bitmap and the byte reordering.

#include <tiffio.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "BenchUtil.h"
#include "libdecoders/TiffFileDecoder.h"
#include "libdecoders/TiffMemory.h"
#include "tools/samples/PhotoScene.h"
#include "tools/samples/TiffEncode.h"

namespace {

struct Scheme {
    const char* name;
    uint16_t compression;
};
const Scheme kSchemes[] = {
    {"none", COMPRESSION_NONE},      {"g4", COMPRESSION_CCITTFAX4},          {"lzw", COMPRESSION_LZW},
    {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"jpeg", COMPRESSION_JPEG},
};
const std::pair<uint32_t, uint32_t> kSizes[] = {{2048, 1023}, {256, 256}};

// Encodes each combination once and keeps it. Registration stores pointers to these vectors, which
// holds because a std::map never moves its elements when others are added, and the static map
// lasts as long as the process.
const std::vector<uint8_t>& Image(uint16_t compression, uint32_t w, uint32_t h)
{
    static std::map<std::tuple<uint16_t, uint32_t, uint32_t>, std::vector<uint8_t>> cache;
    auto& bytes = cache[{compression, w, h}];
    if (bytes.empty()) {
        TiffImage p;
        p.width = w, p.height = h, p.compression = compression;
        // Group 4 codes only black and white, so this scheme gets a one-bit scene in place of the
        // photo, with 0 meaning white.
        if (compression == COMPRESSION_CCITTFAX4) {
            p.samplesPerPixel = 1, p.bitsPerSample = 1, p.photometric = PHOTOMETRIC_MINISWHITE;
            p.rows = SceneBilevel(w, h);
        } else {
            p.rows = RenderPhoto(int32_t(w), int32_t(h), 3);
            // Predictor 2 stores differences between neighbouring pixels, which LZW packs better.
            // Undoing it is part of the LZW figures; the deflate files are made without it.
            if (compression == COMPRESSION_LZW) p.predictor = 2;
        }
        bytes = EncodeTiff(p);
    }
    return bytes;
}

void DecodeTiff(benchmark::State& state, const std::vector<uint8_t>* bytes)
{
    DecodeFromMemory<CTiffFileDecoder>(state, *bytes, 32);
}

void RgbaReaderAlone(benchmark::State& state, const std::vector<uint8_t>* bytes, uint32_t w, uint32_t h)
{
    // One 32-bit word per pixel, allocated outside the loop. TIFFRGBAImageGet below fills
    // image.width x image.height words, so w and h must be the size the file was encoded with.
    std::vector<uint32_t> raster(size_t(w) * h);
    for (auto _ : state) {
        TiffMessages messages;
        TIFF* tif = OpenTiffInMemory(bytes->data(), int32_t(bytes->size()), &messages);
        // libtiff writes its reason for a refusal here and expects room for 1024 characters.
        char message[1024] = "";
        TIFFRGBAImage image;
        // A failed open short-circuits, so Begin never sees a null handle. If Begin refuses the
        // file, the handle is still open and has to be closed before leaving the loop.
        if (!tif || !TIFFRGBAImageBegin(&image, tif, 0, message)) {
            state.SkipWithError("cannot open");
            if (tif) TIFFClose(tif);
            break;
        }
        TIFFRGBAImageGet(&image, raster.data(), image.width, image.height);
        // End comes before the close, because the image record still refers to the open file.
        TIFFRGBAImageEnd(&image);
        TIFFClose(tif);
        benchmark::DoNotOptimize(raster.data());
    }
    SetPixelCounters(state, int64_t(w) * h);
}

// Wider samples through the sample path: 16-bit RGB (which the RGBA reader
// also reads, for comparison) and 32-bit floats (which it refuses).
const std::vector<uint8_t>& WideImage(uint16_t bits, uint16_t format, uint32_t w, uint32_t h)
{
    // The sample format is part of the key because the same bit count can stand for integers or
    // floats.
    static std::map<std::tuple<uint16_t, uint16_t, uint32_t, uint32_t>, std::vector<uint8_t>> cache;
    auto& bytes = cache[{bits, format, w, h}];
    if (bytes.empty()) {
        TiffImage p;
        p.width = w, p.height = h, p.compression = COMPRESSION_LZW, p.bitsPerSample = bits, p.sampleFormat = format;
        // Predictor 3 is TIFF's floating-point differencing and is valid only for float samples;
        // the integers use the horizontal one.
        p.predictor = format == SAMPLEFORMAT_IEEEFP ? 3 : 2;
        const std::vector<uint8_t> rgb = RenderPhoto(int32_t(w), int32_t(h), 3);
        for (size_t i = 0; i < rgb.size(); ++i) {
            if (format == SAMPLEFORMAT_IEEEFP) {
                // Scales the byte to 0..1, so 255 becomes 1.0.
                const float v = rgb[i] / 255.0f;
                const auto* b = reinterpret_cast<const uint8_t*>(&v);
                p.rows.insert(p.rows.end(), b, b + 4);
            } else {
                // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896, or
                // 0x8080. Adding i % 200 varies the low bits, so the samples are not merely
                // doubled bytes: at i = 5 the same value gives 32901.
                const uint16_t v = uint16_t(rgb[i] * 257 + i % 200);
                const auto* b = reinterpret_cast<const uint8_t*>(&v);
                p.rows.insert(p.rows.end(), b, b + 2);
            }
        }
        bytes = EncodeTiff(p);
    }
    return bytes;
}

// Runs during static initialisation, ahead of main. The images are encoded right here, outside any
// measurement, so starting the program pays for all of them even if a filter then selects a single
// benchmark.
const bool kRegistered = [] {
    {
        const uint32_t w = 2048, h = 1023;
        const std::vector<uint8_t>* rgb16 = &WideImage(16, SAMPLEFORMAT_UINT, w, h);
        benchmark::RegisterBenchmark("BM_TiffRgbaReaderAlone/rgb16lzw/2048x1023", RgbaReaderAlone, rgb16, w, h);
        benchmark::RegisterBenchmark("BM_Tiff/rgb16lzw/2048x1023", DecodeTiff, rgb16);
        benchmark::RegisterBenchmark("BM_Tiff/float32lzw/2048x1023", DecodeTiff, &WideImage(32, SAMPLEFORMAT_IEEEFP, w, h));
    }
    for (const auto& [w, h] : kSizes)
        for (const Scheme& s : kSchemes) {
            const std::vector<uint8_t>* bytes = &Image(s.compression, w, h);
            const std::string tail = std::string(s.name) + "/" + std::to_string(w) + "x" + std::to_string(h);
            // Both benchmarks get the same bytes and the same name ending, with the bare reader
            // registered just ahead of the decoder, so each pair can be read together.
            benchmark::RegisterBenchmark(("BM_TiffRgbaReaderAlone/" + tail).c_str(), RgbaReaderAlone, bytes, w, h);
            benchmark::RegisterBenchmark(("BM_Tiff/" + tail).c_str(), DecodeTiff, bytes);
        }
    return true;
}();

}  // namespace
