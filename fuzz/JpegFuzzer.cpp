/*
 * Runs the JPEG decoder on each input; the true argument lets colour-managed decodes happen too.
 */
#include "FuzzCommon.h"
#include "libdecoders/JpegFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CJpegFileDecoder, CFuzzBitmap, true>(data, size);
    return 0;
}
