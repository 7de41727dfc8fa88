#pragma once
// Decodes WebP files (lossy, lossless, with or without alpha, the first
// frame of an animation) through libwebp.

#include "framework/ImageDecoder.h"

struct WebPDecoderConfig;

class CWebpFileDecoder : public CImageDecoder {
public:
    CWebpFileDecoder();
    ~CWebpFileDecoder() override;

protected:
    void DoDecode() override;

private:
    void DecodeStill(WebPDecoderConfig& config, const uint8_t* data, size_t size);
    void DecodeFirstFrame(const uint8_t* data, size_t size, bool alpha);
    void FindColourProfile(const uint8_t* data, size_t size);
};
