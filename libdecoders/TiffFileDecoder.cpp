#include "libdecoders/TiffFileDecoder.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "bitmap/BitmapBase.h"
#include "bitmap/Orientation.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/TiffMemory.h"

namespace {

// libtiff 4.5 fails some calls without reporting anything (a first
// directory offset of 0, for one): the decode then has no text of its own.
const char kNoLibraryMessage[] = "The TIFF library gave no reason.";

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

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

// RasterToBgra on pixels where they lie, after every block the reader packs.
// For every layout but grey and 8-bit RGB it is the one pass the decoder
// adds to the library's own work, so where the processor has AVX2 a copy of
// the loop compiled for it does the job (twice the pixels per instruction of
// the baseline SSE2 build).
#define RASTER_TO_BGRA_IN_PLACE_BODY                                                \
    for (size_t i = 0; i < count; ++i) {                                            \
        const uint32_t v = p[i];                                                    \
        p[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);       \
    }

using InPlaceProc = void (*)(uint32_t* p, size_t count);

void RasterToBgraInPlace(uint32_t* p, size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        RASTER_TO_BGRA_IN_PLACE_BODY
    } else {
        RasterToBgra(reinterpret_cast<uint8_t*>(p), p, count);
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) void RasterToBgraInPlaceAvx2(uint32_t* p, size_t count)
{
    RASTER_TO_BGRA_IN_PLACE_BODY
}

InPlaceProc PickInPlaceProc()
{
    static const InPlaceProc proc = __builtin_cpu_supports("avx2") ? RasterToBgraInPlaceAvx2 : RasterToBgraInPlace;
    return proc;
}
#else
InPlaceProc PickInPlaceProc() { return RasterToBgraInPlace; }
#endif
#undef RASTER_TO_BGRA_IN_PLACE_BODY

// 8-bit red, green, blue samples to bitmap pixels (blue, green, red, 255).
// Restrict-qualified: the stores never touch samples still to be read.
using PackProc = void (*)(uint32_t* dst, const unsigned char* src, uint32_t count);

void PackRgb8(uint32_t* __restrict dst, const unsigned char* __restrict src, uint32_t count)
{
    for (uint32_t x = 0; x < count; ++x, src += 3)
        dst[x] = 0xFF000000u | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[2]);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Four pixels per shuffle. Each step loads 16 bytes for the 12 it uses, so
// the vector loop stops while 16 bytes still lie inside the row's samples.
__attribute__((target("ssse3"))) void PackRgb8Ssse3(uint32_t* dst, const unsigned char* src, uint32_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    uint32_t x = 0;
    for (; x + 6 <= count; x += 4, src += 12) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_or_si128(_mm_shuffle_epi8(in, order), alpha));
    }
    PackRgb8(dst + x, src, count - x);
}

PackProc PickPackRgb8()
{
    static const PackProc proc = __builtin_cpu_supports("ssse3") ? PackRgb8Ssse3 : PackRgb8;
    return proc;
}
#else
PackProc PickPackRgb8() { return PackRgb8; }
#endif

// The RGBA reader's record, ended exactly once, and only if it was begun: a
// failed TIFFRGBAImageBegin has already released what it had set up.
//
// The record is the first member, so the put routines below, which the
// library calls with the record's address, find the rest of this object.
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

    // Makes the reader deliver bitmap pixels: each block the library's put
    // routine has just packed is reordered while it is still in the cache,
    // instead of in a second pass over the whole image.
    void DeliverBgra()
    {
        // Grey and bilevel pixels have red equal to blue: nothing to do.
        if (m_image.photometric == PHOTOMETRIC_MINISWHITE || m_image.photometric == PHOTOMETRIC_MINISBLACK) return;
        if constexpr (std::endian::native == std::endian::little) {
            // The common case (8-bit RGB, three samples, contiguous; JPEG data
            // comes out of the library as such) is packed straight into
            // bitmap order. Any reader packs these samples alike, as red,
            // green, blue and 255, so the result does not depend on which
            // routine the library would have chosen.
            if (m_image.isContig && m_image.photometric == PHOTOMETRIC_RGB && m_image.bitspersample == 8 &&
                m_image.samplesperpixel == 3 && m_image.alpha == 0 && m_image.put.contig) {
                m_pack = PickPackRgb8();
                m_image.put.contig = PutBgrContig8;
                return;
            }
        }
        m_reorder = PickInPlaceProc();
        if (m_image.isContig) {
            m_contig = m_image.put.contig;
            if (m_contig) m_image.put.contig = PutContig;
        } else {
            m_separate = m_image.put.separate;
            if (m_separate) m_image.put.separate = PutSeparate;
        }
    }

private:
    static CTiffRgbaImage* Self(TIFFRGBAImage* image) { return reinterpret_cast<CTiffRgbaImage*>(image); }

    // A put routine fills h rows of w pixels from cp on; the library hands it
    // the distance between rows as w + toskew (negative when it flips).
    void ReorderBlock(uint32_t* cp, uint32_t w, uint32_t h, int32_t toskew) const
    {
        const ptrdiff_t step = ptrdiff_t(w) + toskew;
        for (uint32_t r = 0; r < h; ++r, cp += step) m_reorder(cp, w);
    }
    // Samples red, green, blue to the little-endian word 0xFFRRGGBB, which
    // lies in memory as blue, green, red, 255.
    static void PutBgrContig8(TIFFRGBAImage* image, uint32_t* cp, uint32_t /*x*/, uint32_t /*y*/, uint32_t w, uint32_t h,
                              int32_t fromskew, int32_t toskew, unsigned char* pp)
    {
        const PackProc pack = Self(image)->m_pack;
        const ptrdiff_t from = (ptrdiff_t(w) + fromskew) * 3, to = ptrdiff_t(w) + toskew;
        for (; h > 0; --h, cp += to, pp += from) pack(cp, pp, w);
    }
    static void PutContig(TIFFRGBAImage* image, uint32_t* cp, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                          int32_t fromskew, int32_t toskew, unsigned char* pp)
    {
        const CTiffRgbaImage* self = Self(image);
        self->m_contig(image, cp, x, y, w, h, fromskew, toskew, pp);
        self->ReorderBlock(cp, w, h, toskew);
    }
    static void PutSeparate(TIFFRGBAImage* image, uint32_t* cp, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                            int32_t fromskew, int32_t toskew, unsigned char* r, unsigned char* g, unsigned char* b,
                            unsigned char* a)
    {
        const CTiffRgbaImage* self = Self(image);
        self->m_separate(image, cp, x, y, w, h, fromskew, toskew, r, g, b, a);
        self->ReorderBlock(cp, w, h, toskew);
    }

    TIFFRGBAImage m_image;
    tileContigRoutine m_contig = nullptr;
    tileSeparateRoutine m_separate = nullptr;
    InPlaceProc m_reorder = nullptr;
    PackProc m_pack = nullptr;
    bool m_begun = false;
};
static_assert(std::is_standard_layout_v<CTiffRgbaImage>, "the record must sit at the object's address");

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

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

// What is left to do, after the RGBA reader, to show the image as its
// Orientation tag asks. libtiff 4.5's reader (TIFFRGBAImageGet, as
// TIFFReadRGBAImageOriented) only flips: it treats LeftTop (5) as TopLeft (1),
// RightTop (6) as TopRight (2), RightBot (7) as BotRight (3) and LeftBot (8)
// as BotLeft (4), so values 1 to 4 come out as meant, and 5 to 8 come out
// flipped but not turned. The turn that remains is a transpose for 5 and 7
// and a transverse for 6 and 8.
int32_t OrientationAfterReader(uint16_t tag)
{
    switch (tag) {
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTBOT: return ORIENT_TRANSPOSE;
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_LEFTBOT: return ORIENT_TRANSVERSE;
    default: return ORIENT_NONE;
    }
}

}  // namespace

CTiffFileDecoder::CTiffFileDecoder() = default;

CTiffFileDecoder::~CTiffFileDecoder() = default;

void CTiffFileDecoder::DoDecode()
{
    ChooseTargetBpp(32);
    // This decode's own: the library reports to it through the handle, so
    // that decodes on other threads never mix their messages.
    TiffMessages messages;
    auto libraryText = [&messages] { return messages.errorCount != 0 ? messages.errorText : kNoLibraryMessage; };

    // Declared before the reader's record, so that the record is ended
    // before the handle is closed on every path.
    TiffHandle tif(OpenTiffInMemory(m_source->Cursor(), m_source->Remaining(), &messages));
    if (!tif) RaiseError(DERR_BAD_SIGNATURE, libraryText());

    char message[1024] = "";
    CTiffRgbaImage image;
    if (!image.Begin(tif.get(), message)) RaiseError(DERR_BAD_SIGNATURE, message[0] ? message : libraryText());
    TIFFRGBAImage* const record = image.Record();
    if (AutoOrient()) m_orientation = OrientationAfterReader(record->orientation);

    // Sizes beyond int32_t are far over the limit; saturate them so that
    // Create refuses them as too large rather than seeing them wrap.
    const int32_t width = record->width > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(record->width);
    const int32_t height = record->height > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(record->height);
    m_bitmap->Create(width, height, 32, record->alpha != 0);
    if (width == 0 || height == 0) return;

    if (HasRasterLayout(*m_bitmap)) {
        // The reader writes its raster straight into the bitmap (raster row 0
        // is the bottom row, as in the bitmap's memory), in bitmap byte order.
        image.DeliverBgra();
        auto* raster = reinterpret_cast<uint32_t*>(m_bitmap->Pixels());
        if (!TIFFRGBAImageGet(record, raster, record->width, record->height))
            RaiseError(DERR_BAD_SIGNATURE, libraryText());
        return;
    }

    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;  // bounded by the bitmap size limit
    std::unique_ptr<uint32_t, FreeDeleter> raster(bytes <= SIZE_MAX ? static_cast<uint32_t*>(std::malloc(size_t(bytes))) : nullptr);
    if (!raster) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    if (!TIFFRGBAImageGet(record, raster.get(), record->width, record->height))
        RaiseError(DERR_BAD_SIGNATURE, libraryText());
    uint8_t** const rows = m_bitmap->RowTable();
    for (int32_t y = 0; y < height; ++y)
        RasterToBgra(rows[y], raster.get() + size_t(height - 1 - y) * size_t(width), size_t(width));
}
