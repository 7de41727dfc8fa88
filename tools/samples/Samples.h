#pragma once
// The project's own sample images, written by our own code (BMP, TGA, PICT)
// or by the libraries' encoders (PNG, JPEG, TIFF, WebP); GIF by our own. The main job decodes them,
// the fuzz targets start from them, and tests may use them.

#include <cstdint>
#include <string>
#include <vector>

struct SampleFile {
    std::string name;  // file name, extension included
    std::vector<uint8_t> bytes;
};

std::vector<SampleFile> BmpSamples();
std::vector<SampleFile> TgaSamples();
std::vector<SampleFile> PictSamples();
std::vector<SampleFile> PngSamples();
std::vector<SampleFile> JpegSamples();
std::vector<SampleFile> TiffSamples();
// Empty in builds without libwebp (DIBDECODE_WEBP off).
std::vector<SampleFile> WebpSamples();
std::vector<SampleFile> GifSamples();

// All of the above, in that order.
std::vector<SampleFile> AllSamples();
