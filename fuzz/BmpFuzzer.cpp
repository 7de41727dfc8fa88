/*
 * Decodes each input as BMP with colour management off, into a bitmap without CFuzzBitmap's
 * megapixel cap.
 */
#include "FuzzCommon.h"
#include "decoders/BmpFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CBmpFileDecoder>(data, size);
    return 0;
}
