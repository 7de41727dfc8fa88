/*
 * Decodes a PNG into the bitmap within one DoDecode call; forward-declared libpng structures keep
 * png.h out of includers.
 */
#pragma once
// Decodes PNG files through libpng.

#include "framework/ImageDecoder.h"

struct png_struct_def;
struct png_info_def;

class CPngFileDecoder : public CImageDecoder {
public:
    CPngFileDecoder();
    ~CPngFileDecoder() override;

protected:
    void DoDecode() override;

private:
    void FindColourSpace(png_struct_def* png, png_info_def* info, int colourType);
};
