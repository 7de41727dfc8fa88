#pragma once
// Decodes TIFF files through libtiff.

#include "framework/ImageDecoder.h"

class CTiffFileDecoder : public CImageDecoder {
public:
    CTiffFileDecoder();
    ~CTiffFileDecoder() override;

protected:
    void DoDecode() override;
};
