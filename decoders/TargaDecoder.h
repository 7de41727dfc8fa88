#pragma once
// Decodes Truevision TGA files.

#include "framework/ImageDecoder.h"

class CTargaDecoder : public CImageDecoder {
public:
    CTargaDecoder();
    ~CTargaDecoder() override;

protected:
    void DoDecode() override;
};
