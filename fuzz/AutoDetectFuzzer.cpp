/*
 * Feeds each input to the auto-detecting decoder, colour-managed decodes included, under
 * CFuzzBitmap's pixel cap.
 */
#include "FuzzCommon.h"
#include "framework/AutoDetectDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CAutoDetectDecoder, CFuzzBitmap, true>(data, size);
    return 0;
}
