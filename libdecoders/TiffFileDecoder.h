/*
 * Turns TIFF data held in memory into a 32-bit bitmap, raising an error on failure.
 */
#pragma once
// Decodes TIFF files through libtiff.

#include <cstdint>

#include "framework/ImageDecoder.h"

struct tiff;

class CTiffFileDecoder : public CImageDecoder {
public:
    CTiffFileDecoder();
    ~CTiffFileDecoder() override;

protected:
    void DoDecode() override;

private:
    // Sets m_colour.grey from photometric even when it returns false.
    bool FindColourProfile(tiff* tif, uint16_t photometric);
};
