#include "FuzzCommon.h"
#include "decoders/MacPictDecoder.h"
#include "libdecoders/JpegFileDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // QuickTime JPEG records decode through a JPEG decoder, as in the
    // auto-detecting decoder; one serves every input, as one serves every
    // file there.
    static CJpegFileDecoder jpeg;
    FuzzDecode<CMacPictDecoder>(data, size, &jpeg);
    return 0;
}
