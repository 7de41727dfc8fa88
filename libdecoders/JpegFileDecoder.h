#pragma once
// Decodes JPEG files through libjpeg.

#include "framework/ImageDecoder.h"

class CJpegFileDecoder : public CImageDecoder {
public:
    CJpegFileDecoder();
    ~CJpegFileDecoder() override;

protected:
    void DoDecode() override;
};
