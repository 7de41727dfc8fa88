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

    // The image size the header of the stream at data declares, read as a
    // decode reads it, without decoding: a picture that embeds JPEG streams
    // lays them out before it draws them. A header a decode would refuse
    // raises the same error. Not for use while this decoder decodes.
    void ReadImageSize(const uint8_t* data, int32_t length, int32_t* width, int32_t* height);

protected:
    void DoDecode() override;

private:
    void DecodeGreyJpeg(int32_t width, int32_t height);

    std::unique_ptr<JpegDecompressState> m_state;
    // While set, chroma is upsampled by replication (the library's fancy
    // upsampling is off); nothing in the system clears it.
    int32_t m_fastUpsampling;
};
