#include "FuzzCommon.h"
#include "libdecoders/TiffFileDecoder.h"

namespace {

// Auto-orientation on: without an Orientation tag the decode is the plain
// one (the auto-detecting target fuzzes that as well), and with one the
// reader's orientation and the turns are fuzzed too.
class CAutoOrientTiffDecoder : public CTiffFileDecoder {
public:
    CAutoOrientTiffDecoder() { SetAutoOrient(true); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzDecode<CAutoOrientTiffDecoder, CFuzzBitmap, true>(data, size);
    return 0;
}
