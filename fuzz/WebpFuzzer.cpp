/*
 * Fuzzes WebP decoding, colour management included; CFuzzBitmap caps pixels under
 * DIBDECODE_FUZZING.
 */
#include "FuzzCommon.h"
#include "libdecoders/WebpFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CWebpFileDecoder, CFuzzBitmap, true>(data, size);
    return 0;
}
