#pragma once
// Decodes TIFF files through libtiff.

#include <cstdint>

#include "framework/ImageDecoder.h"

struct tiff;
struct TiffMessages;

class CTiffFileDecoder : public CImageDecoder {
public:
    CTiffFileDecoder();
    ~CTiffFileDecoder() override;

protected:
    void DoDecode() override;

private:
    bool FindColourProfile(tiff* tif, uint16_t photometric);
    // The sample path: plan is the SamplePlan its layout was given.
    void DecodeSamples(tiff* tif, const void* plan, const TiffMessages* messages);
};
