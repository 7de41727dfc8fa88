// The EXIF Orientation reader on any bytes, and the JPEG decoder with
// auto-orientation on, so that the turns meet every shape a file can give.

#include "FuzzCommon.h"
#include "libdecoders/ExifOrientation.h"
#include "libdecoders/JpegFileDecoder.h"

namespace {

class CAutoOrientJpegDecoder : public CJpegFileDecoder {
public:
    CAutoOrientJpegDecoder() { SetAutoOrient(true); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both readers take the bytes as they are: a JPEG stream, and the
    // TIFF-structured block behind "Exif\0\0".
    for (int32_t value : {JpegExifOrientation(data, size), TiffStructureOrientation(data, size)})
        if (value < 0 || value > 8) std::abort();
    FuzzDecode<CAutoOrientJpegDecoder, CFuzzBitmap>(data, size);
    return 0;
}
