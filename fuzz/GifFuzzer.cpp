/*
 * Fuzzes GIF decoding into a plain CMemDibBitmap, colour management off.
 */
#include "FuzzCommon.h"
#include "decoders/GifFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CGifFileDecoder>(data, size);
    return 0;
}
