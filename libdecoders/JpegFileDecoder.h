#pragma once
// Decodes JPEG files through libjpeg.
//
// The library's decompression record and error manager live as long as the
// decoder and serve every decode in turn; they are kept in a private block so
// that this header needs no library header.

#include <cstdint>
#include <memory>

#include "framework/ImageDecoder.h"

struct JpegDecompressState;

class CJpegFileDecoder : public CImageDecoder {
public:
    // Raises DERR_UNSUPPORTED when the library refuses the record (wrong
    // version or record size) and DERR_NO_MEMORY when it cannot be allocated.
    CJpegFileDecoder();
    ~CJpegFileDecoder() override;

protected:
    void DoDecode() override;

private:
    void DecodeGreyJpeg(int32_t width, int32_t height);

    std::unique_ptr<JpegDecompressState> m_state;
    // While set, chroma is upsampled by replication (the library's fancy
    // upsampling is off); nothing in the system clears it.
    int32_t m_fastUpsampling;
};
