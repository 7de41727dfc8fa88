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
    // Later pages, plainly: the count, the walk along the chain to the page
    // and the reading of its directory.
    if (size > size_t(INT32_MAX)) return 0;
    CTiffFileDecoder pages;
    for (int32_t page : {1, 2}) {
        pages.SetPage(page);
        CByteSource source;
        source.Open("fuzz", data, int32_t(size));
        CFuzzBitmap bitmap;
        try {
            pages.DecodeSource(&source, &bitmap, 32);
        } catch (const CTextException& e) {
            if (!IsKnownCode(e.GetCode())) std::abort();
        }
    }
    return 0;
}
