#pragma once
// Decodes the first frame of a GIF (87a or 89a) onto its logical screen.

#include "framework/ImageDecoder.h"

class CGifFileDecoder : public CImageDecoder {
public:
    CGifFileDecoder();
    ~CGifFileDecoder() override;

protected:
    void DoDecode() override;
};
