#include "FuzzCommon.h"
#include "libdecoders/TiffFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CTiffFileDecoder>(data, size);
    return 0;
}
