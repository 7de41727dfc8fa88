/*
 * Gathers the sample files of the format makers into one list; without DIBDECODE_WEBP, the WebP
 * maker adds none.
 */
#include "tools/samples/Samples.h"

#if !DIBDECODE_WEBP
std::vector<SampleFile> WebpSamples() { return {}; }
#endif

std::vector<SampleFile> AllSamples()
{
    std::vector<SampleFile> all;
    for (auto* make : {BmpSamples, TgaSamples, PictSamples, PngSamples, JpegSamples, TiffSamples, WebpSamples, GifSamples})
        for (auto& s : make()) all.push_back(std::move(s));
    return all;
}
