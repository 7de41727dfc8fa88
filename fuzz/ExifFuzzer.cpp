// The EXIF Orientation reader on any bytes, and the JPEG decoder with
// auto-orientation on, so that the turns meet every size a file can give.

#include "FuzzCommon.h"
#include "libdecoders/ExifOrientation.h"
#include "libdecoders/JpegFileDecoder.h"

namespace {

class CAutoOrientJpegDecoder : public CJpegFileDecoder {
public:
    CAutoOrientJpegDecoder() { SetAutoOrient(true); }
};

// The readers and the turns are what this target is for, and neither
// depends on how large the image is beyond its shape; the JPEG target fuzzes
// the decode of large images. Refusing bitmaps over a megapixel, which
// happens before libjpeg reads the scans, keeps the runs cheap: mutations of
// a large progressive file, each scan of which walks the whole image, took
// a second each and most of this target's time.
class CMegapixelBitmap : public CMemDibBitmap {
public:
    void Create(int32_t width, int32_t height, uint16_t depth, bool alpha) override
    {
        constexpr int64_t kPixels = int64_t(1) << 20;
        if (int64_t(width) * height > kPixels) throw CBitmapSizeException(width, height, depth, -1, kPixels);
        CMemDibBitmap::Create(width, height, depth, alpha);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both readers take the bytes as they are: a JPEG stream, and the
    // TIFF-structured block behind "Exif\0\0".
    for (int32_t value : {JpegExifOrientation(data, size), TiffStructureOrientation(data, size)})
        if (value < 0 || value > 8) std::abort();
    FuzzDecode<CAutoOrientJpegDecoder, CMegapixelBitmap>(data, size);
    return 0;
}
