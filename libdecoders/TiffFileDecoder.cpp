#include "libdecoders/TiffFileDecoder.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/TiffMemory.h"

namespace {

// libtiff 4.5 fails some calls without reporting anything (a first
// directory offset of 0, for one). Raising TiffErrorText then would show an
// empty text or the error of some earlier file.
const char kNoLibraryMessage[] = "The TIFF library gave no reason.";

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The RGBA reader's record, ended exactly once, and only if it was begun: a
// failed TIFFRGBAImageBegin has already released what it had set up.
class CTiffRgbaImage {
public:
    CTiffRgbaImage() { std::memset(&m_image, 0, sizeof m_image); }
    CTiffRgbaImage(const CTiffRgbaImage&) = delete;
    CTiffRgbaImage& operator=(const CTiffRgbaImage&) = delete;
    ~CTiffRgbaImage()
    {
        if (m_begun) TIFFRGBAImageEnd(&m_image);
    }
    // stopOnError 0: a strip or tile that cannot be read is recorded, and
    // the reader goes on with the rest of the image.
    bool Begin(TIFF* tif, char (&message)[1024])
    {
        m_begun = TIFFRGBAImageBegin(&m_image, tif, 0, message) != 0;
        return m_begun;
    }
    TIFFRGBAImage* Record() { return &m_image; }

private:
    TIFFRGBAImage m_image;
    bool m_begun = false;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Raster pixels hold red in bits 0-7, green 8-15, blue 16-23, alpha 24-31;
// bitmap pixels are the bytes blue, green, red, alpha. dst may equal src.
void RasterToBgra(uint8_t* dst, const uint32_t* src, size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        // As a little-endian word the bitmap pixel is 0xAARRGGBB: exchanging
        // bytes 0 and 2 is all there is to it, and the loop vectorises.
        for (size_t i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, src + i, 4);
            v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
            std::memcpy(dst + 4 * i, &v, 4);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t v = src[i];
            uint8_t* d = dst + 4 * i;
            d[0] = uint8_t(v >> 16);
            d[1] = uint8_t(v >> 8);
            d[2] = uint8_t(v);
            d[3] = uint8_t(v >> 24);
        }
    }
}

// True when the bitmap's pixel memory has the raster's layout: rows of
// exactly width words, the bottom row first, one after the other. Both
// bitmap forms are laid out so; the reader can then fill the bitmap itself.
bool HasRasterLayout(const CBitmapBase& bitmap)
{
    const int32_t width = bitmap.Width(), height = bitmap.Height();
    const int64_t stride = int64_t(width) * 4;
    uint8_t* const pixels = bitmap.Pixels();
    if (bitmap.Depth() != 32 || bitmap.RowStride() != stride || !pixels) return false;
    if (reinterpret_cast<uintptr_t>(pixels) % alignof(uint32_t) != 0) return false;
    uint8_t** const rows = bitmap.RowTable();
    for (int32_t y = 0; y < height; ++y)
        if (rows[y] != pixels + int64_t(height - 1 - y) * stride) return false;
    return true;
}

}  // namespace

CTiffFileDecoder::CTiffFileDecoder() = default;

CTiffFileDecoder::~CTiffFileDecoder() = default;

void CTiffFileDecoder::DoDecode()
{
    ChooseTargetBpp(32);
    TIFFSetErrorHandler(TiffErrorHandler);
    TIFFSetWarningHandler(TiffWarningHandler);

    const uint32_t errorsBefore = TiffErrorCount();
    auto libraryText = [errorsBefore] { return TiffErrorCount() != errorsBefore ? TiffErrorText : kNoLibraryMessage; };

    // Declared before the reader's record, so that the record is ended
    // before the handle is closed on every path.
    TiffHandle tif(OpenTiffInMemory(m_source->Cursor(), m_source->Remaining()));
    if (!tif) RaiseError(DERR_BAD_SIGNATURE, libraryText());

    char message[1024] = "";
    CTiffRgbaImage image;
    if (!image.Begin(tif.get(), message)) RaiseError(DERR_BAD_SIGNATURE, message[0] ? message : libraryText());
    TIFFRGBAImage* const record = image.Record();

    // Sizes beyond int32_t are far over the limit; saturate them so that
    // Create refuses them as too large rather than seeing them wrap.
    const int32_t width = record->width > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(record->width);
    const int32_t height = record->height > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(record->height);
    m_bitmap->Create(width, height, 32, record->alpha != 0);
    if (width == 0 || height == 0) return;
    const size_t count = size_t(width) * size_t(height);  // bounded by the bitmap size limit

    if (HasRasterLayout(*m_bitmap)) {
        // The reader writes its raster straight into the bitmap (raster row 0
        // is the bottom row, as in the bitmap's memory); only red and blue
        // change places afterwards.
        auto* raster = reinterpret_cast<uint32_t*>(m_bitmap->Pixels());
        if (!TIFFRGBAImageGet(record, raster, record->width, record->height))
            RaiseError(DERR_BAD_SIGNATURE, libraryText());
        RasterToBgra(m_bitmap->Pixels(), raster, count);
        return;
    }

    const uint64_t bytes = uint64_t(count) * 4;
    std::unique_ptr<uint32_t, FreeDeleter> raster(bytes <= SIZE_MAX ? static_cast<uint32_t*>(std::malloc(size_t(bytes))) : nullptr);
    if (!raster) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    if (!TIFFRGBAImageGet(record, raster.get(), record->width, record->height))
        RaiseError(DERR_BAD_SIGNATURE, libraryText());
    uint8_t** const rows = m_bitmap->RowTable();
    for (int32_t y = 0; y < height; ++y)
        RasterToBgra(rows[y], raster.get() + size_t(height - 1 - y) * size_t(width), size_t(width));
}
