/*
 * Fuzzes BMP decoding, colour management included, without CFuzzBitmap's megapixel cap.
 */
#include "FuzzCommon.h"
#include "decoders/BmpFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CBmpFileDecoder, CMemDibBitmap, true>(data, size);
    return 0;
}
