#include "FuzzCommon.h"
#include "libdecoders/PngFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CPngFileDecoder>(data, size);
    return 0;
}
