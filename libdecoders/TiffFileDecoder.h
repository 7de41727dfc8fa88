#pragma once
// Decodes TIFF files through libtiff.

#include <cstdint>

#include "framework/ImageDecoder.h"

struct tiff;
struct TiffMessages;
struct TiffSamplePlan;

class CTiffFileDecoder : public CImageDecoder {
public:
    CTiffFileDecoder();
    ~CTiffFileDecoder() override;

protected:
    void DoDecode() override;

private:
    bool FindColourProfile(tiff* tif, uint16_t photometric);
    // The sample path, for a layout it has planned.
    void DecodeSamples(tiff* tif, const TiffSamplePlan& plan, const TiffMessages* messages);
};
