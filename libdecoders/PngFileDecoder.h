#pragma once
// Decodes PNG files through libpng.

#include "framework/ImageDecoder.h"

class CPngFileDecoder : public CImageDecoder {
public:
    CPngFileDecoder();
    ~CPngFileDecoder() override;

protected:
    void DoDecode() override;
};
