/*
 * Feeds each fuzzer input to the Targa decoder.
 */
#include "FuzzCommon.h"
#include "decoders/TargaDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CTargaDecoder>(data, size);
    // libFuzzer reserves nonzero results.
    return 0;
}
