#include "FuzzCommon.h"
#include "decoders/MacPictDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CMacPictDecoder>(data, size, nullptr);
    return 0;
}
