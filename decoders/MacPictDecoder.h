#pragma once
// Decodes the first pixel record of a Macintosh PICT picture.

#include "framework/ImageDecoder.h"

class CJpegFileDecoder;

class CMacPictDecoder : public CImageDecoder {
public:
    // jpeg is held, never owned and never called: embedded JPEG data is
    // refused.
    explicit CMacPictDecoder(CJpegFileDecoder* jpeg);
    ~CMacPictDecoder() override;

protected:
    void DoDecode() override;

private:
    CJpegFileDecoder* m_jpeg;
    int32_t m_version;
};
