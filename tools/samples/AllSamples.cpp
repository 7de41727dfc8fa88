/*
 * Joins the format makers' lists into one, in the order the loop names them.
 */
#include "tools/samples/Samples.h"

std::vector<SampleFile> AllSamples()
{
    std::vector<SampleFile> all;
    for (auto* make : {BmpSamples, TgaSamples, PictSamples, PngSamples, JpegSamples, TiffSamples})
        for (auto& s : make()) all.push_back(std::move(s));
    return all;
}
