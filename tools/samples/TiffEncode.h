#pragma once
// Writes TIFF files through libtiff's own encoder, into memory: the sample
// images, the test fixtures and the benchmark inputs all come from here.

#include <cstddef>
#include <cstdint>
#include <vector>

// One image directory (page). Values are the TIFF tag values.
struct TiffImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t samplesPerPixel = 3;
    uint16_t bitsPerSample = 8;
    uint16_t sampleFormat = 1;  // unsigned integer
    uint16_t photometric = 2;   // RGB
    uint16_t compression = 1;   // none
    uint16_t predictor = 1;     // none; 2 = horizontal differencing
    uint16_t planar = 1;        // contiguous; 2 = one plane per sample
    uint16_t orientation = 1;   // top-left; rows are given in storage order
    int extraSample = -1;       // the last sample's ExtraSamples value, or -1
    // When not empty: the ExtraSamples values of the last samples (in place
    // of extraSample).
    std::vector<uint16_t> extraSamples;
    uint16_t fillOrder = 1;     // 2: the bits of each byte stored lowest first
    // SMinSampleValue and SMaxSampleValue (floats), written when max > min.
    double sampleMin = 0, sampleMax = 0;
    uint32_t rowsPerStrip = 0;  // 0: chosen for about 8 KiB per strip
    uint32_t tileWidth = 0;     // both nonzero: tiled instead of stripped
    uint32_t tileHeight = 0;
    int jpegQuality = 85;
    // JPEG only: RGB rows are stored as 2x2-subsampled YCbCr, as most JPEG
    // TIFF writers do.
    bool jpegYCbCr = true;
    std::vector<uint16_t> colormap;  // palette: 2^bits reds, then greens, then blues
    std::vector<uint8_t> iccProfile;  // the ICC profile tag, when not empty
    // The rows in storage order, each ScanlineBytes() long, samples
    // interleaved (the writer splits them into planes and tiles itself).
    std::vector<uint8_t> rows;

    size_t ScanlineBytes() const { return (size_t(width) * samplesPerPixel * bitsPerSample + 7) / 8; }
};

// The pages as one TIFF file; empty when the library refused something.
// bigTiff: the BigTIFF form (64-bit offsets, version 43).
std::vector<uint8_t> EncodeTiff(const std::vector<TiffImage>& pages, bool bigEndian = false, bool bigTiff = false);
inline std::vector<uint8_t> EncodeTiff(const TiffImage& page, bool bigEndian = false, bool bigTiff = false)
{
    return EncodeTiff(std::vector<TiffImage>{page}, bigEndian, bigTiff);
}

// Pictures to encode. SceneRgb: a landscape (sky, sun, hills, lake) as
// interleaved 8-bit samples, rows top first; channels 3 (RGB) or 4 (RGB and
// an alpha that fades out towards the edges). SceneBilevel: a page of
// "text" lines and a frame, 1 bit per pixel, 1 = black, rows top first.
std::vector<uint8_t> SceneRgb(uint32_t width, uint32_t height, int channels = 3);
std::vector<uint8_t> SceneBilevel(uint32_t width, uint32_t height);
// The rows of an interleaved 8-bit image in the opposite order.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& rows, size_t rowBytes);
