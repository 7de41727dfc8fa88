#pragma once
// Decodes Windows BMP files.

#include "framework/ImageDecoder.h"

class CBmpFileDecoder : public CImageDecoder {
public:
    CBmpFileDecoder();
    ~CBmpFileDecoder() override;

protected:
    void DoDecode() override;
};
