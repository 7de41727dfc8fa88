#include "libdecoders/TiffFileDecoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "bitmap/BitmapBase.h"
#include "bitmap/Orientation.h"
#include "convert/RowConvert.h"
#include "convert/SampleConvert.h"
#include "framework/AllocationRecord.h"
#include "framework/ByteOrder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/TiffMemory.h"

namespace {

// libtiff 4.5 fails some calls without reporting anything (a first
// directory offset of 0, for one): the decode then has no text of its own.
const char kNoLibraryMessage[] = "The TIFF library gave no reason.";

// libtiff 4.5 re-sorts its whole field table for each unknown tag of a
// directory it reads, so a directory of unknown tags costs time that grows
// with the square of their count: 0.2 s for 4,095, the most libtiff takes,
// and seconds in an instrumented build. Real files carry a few dozen tags; a
// first directory of more entries than this is refused before libtiff reads
// it.
constexpr uint64_t kMaxDirectoryEntries = 1024;

// The entry count of directory page (0 the first), from the header, the
// count fields and the links alone; 0 when a directory would overlap the
// header or its count or link lies outside the data (libtiff then reports
// what is wrong).
uint64_t DirectoryEntries(const uint8_t* p, uint64_t size, uint32_t page)
{
    if (size < 8 || p[0] != p[1] || (p[0] != 'I' && p[0] != 'M')) return 0;
    const bool little = p[0] == 'I';
    auto get16 = [&](uint64_t at) -> uint64_t { return little ? GetLe16(p + at) : GetBe16(p + at); };
    auto get32 = [&](uint64_t at) -> uint64_t { return little ? GetLe32(p + at) : GetBe32(p + at); };
    auto get64 = [&](uint64_t at) {
        const uint64_t lo = get32(at), hi = get32(at + 4);
        return little ? hi << 32 | lo : lo << 32 | hi;
    };
    // Each step moves one directory on: page steps at most, whatever the
    // links do.
    switch (get16(2)) {
    case 42:
        for (uint64_t at = get32(4);; --page) {
            if (at < 8 || at > size - 2) return 0;
            const uint64_t entries = get16(at);
            if (page == 0) return entries;
            const uint64_t link = at + 2 + 12 * entries;
            if (link > size - 4) return 0;
            at = get32(link);
        }
    case 43:  // BigTIFF: 64-bit offsets and counts
        if (size < 16) return 0;
        for (uint64_t at = get64(8);; --page) {
            if (at < 16 || at > size - 8) return 0;
            const uint64_t entries = get64(at);
            if (page == 0) return entries;
            if (entries > (size - at) / 20) return 0;
            const uint64_t link = at + 8 + 20 * entries;
            if (link > size - 8) return 0;
            at = get64(link);
        }
    default: return 0;
    }
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

using rowconvert::Conversion;
using rowconvert::PickRowProc;
using rowconvert::RowProc;

// Raster pixels hold red in bits 0-7, green 8-15, blue 16-23, alpha 24-31:
// in memory red, green, blue, alpha on a little-endian machine, the other way
// round on a big-endian one. Bitmap pixels are the bytes blue, green, red,
// alpha. The converter may work in place.
RowProc PickRasterProc()
{
    return PickRowProc(std::endian::native == std::endian::little ? Conversion::RgbaToBgra : Conversion::AbgrToBgra);
}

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

    // For a conversion through a CMYK profile: 8-bit contiguous CMYK comes
    // out as its ink bytes C, M, Y, K in memory order, not as the reader's
    // RGB. False (nothing changed) for any other layout.
    bool DeliverInks()
    {
        if (m_image.photometric != PHOTOMETRIC_SEPARATED || !m_image.isContig || m_image.bitspersample != 8 ||
            m_image.samplesperpixel < 4 || m_image.alpha != 0 || !m_image.put.contig)
            return false;
        uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(m_image.tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) return false;
        m_image.put.contig = PutInksContig8;
        return true;
    }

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
                m_pack = PickRowProc(Conversion::Rgb24ToBgra);
                m_image.put.contig = PutBgrContig8;
                return;
            }
        }
        m_reorder = PickRasterProc();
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
        for (uint32_t r = 0; r < h; ++r, cp += step) m_reorder(reinterpret_cast<uint8_t*>(cp), reinterpret_cast<const uint8_t*>(cp), int32_t(w), nullptr);
    }
    // Samples red, green, blue to the little-endian word 0xFFRRGGBB, which
    // lies in memory as blue, green, red, 255.
    static void PutBgrContig8(TIFFRGBAImage* image, uint32_t* cp, uint32_t /*x*/, uint32_t /*y*/, uint32_t w, uint32_t h,
                              int32_t fromskew, int32_t toskew, unsigned char* pp)
    {
        const RowProc pack = Self(image)->m_pack;
        const ptrdiff_t from = (ptrdiff_t(w) + fromskew) * 3, to = ptrdiff_t(w) + toskew;
        for (; h > 0; --h, cp += to, pp += from) pack(reinterpret_cast<uint8_t*>(cp), pp, int32_t(w), nullptr);
    }
    static void PutInksContig8(TIFFRGBAImage* image, uint32_t* cp, uint32_t /*x*/, uint32_t /*y*/, uint32_t w, uint32_t h,
                               int32_t fromskew, int32_t toskew, unsigned char* pp)
    {
        const ptrdiff_t spp = image->samplesperpixel;
        const ptrdiff_t from = fromskew * spp, to = ptrdiff_t(w) + toskew;
        for (; h > 0; --h, cp += to, pp += from) {
            auto* d = reinterpret_cast<uint8_t*>(cp);
            for (uint32_t i = 0; i < w; ++i, pp += spp) std::memcpy(d + 4 * size_t(i), pp, 4);
        }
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
    RowProc m_reorder = nullptr;
    RowProc m_pack = nullptr;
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

// The rows a size-bounded decode reads at once (0: the image is read whole).
int32_t StreamedBand(TIFF* tif, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return 0;
    // Bands of whole strips or rows of tiles, so that each is decoded once;
    // a file of one large strip is held whole, under the size limit, as
    // without a bound.
    uint32_t rows = 0;
    if (TIFFIsTiled(tif)) {
        if (!TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows)) return 0;
    } else if (!TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows)) {
        return 0;
    }
    if (rows == 0) return 0;
    const uint64_t band = std::min<uint64_t>(rows, uint64_t(height));
    if (band * uint64_t(width) * 4 > uint64_t(BitmapSizeLimit()) / 2) return 0;
    return int32_t(band);
}

// Reads the image band by band into the rows rowAt(y) gives (in the byte
// order the reader was set to deliver), reporting each row.
template <class RowAt, class Text, class Written>
void ReadBands(CTiffRgbaImage& image, int32_t band, CBitmapBase* bitmap, const RowAt& rowAt, const Text& libraryText,
               const Written& written)
{
    TIFFRGBAImage* const record = image.Record();
    const int32_t width = bitmap->Width(), height = bitmap->Height();
    std::unique_ptr<uint32_t, FreeDeleter> raster(static_cast<uint32_t*>(std::malloc(size_t(band) * size_t(width) * 4)));
    if (!raster) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    // The reader fills a band bottom row first. Stored rows run top down for
    // the orientations that put row 0 at the top (the reader then flips the
    // band), bottom up for the others.
    const uint16_t o = record->orientation;
    const bool topFirst = o == ORIENTATION_TOPLEFT || o == ORIENTATION_TOPRIGHT || o == ORIENTATION_LEFTTOP ||
                          o == ORIENTATION_RIGHTTOP;
    for (int32_t at = 0; at < height; at += band) {
        const int32_t n = std::min(band, height - at);
        record->row_offset = at;
        if (!TIFFRGBAImageGet(record, raster.get(), record->width, uint32_t(n)))
            RaiseError(DERR_BAD_SIGNATURE, libraryText());
        for (int32_t r = 0; r < n; ++r) {
            const int32_t y = topFirst ? at + n - 1 - r : height - 1 - at - r;
            std::memcpy(rowAt(y), raster.get() + size_t(r) * size_t(width), size_t(width) * 4);
            written(y);
        }
    }
}

// ---- The sample path: libtiff decompresses strips or tiles (and undoes
// predictors, byte order and fill order); our converters make the pixels.

namespace sc = sampleconvert;

}  // namespace

// What the sample path found of an image, and the converters it chose.
struct TiffSamplePlan {
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1;
    bool separate = false;
    bool tiled = false;
    uint32_t blockWidth = 0, blockHeight = 0;  // tile, or the strip's width x rows
    uint64_t rowBytes = 0;                     // one row of a block, one plane when separate
    uint64_t blockBytes = 0;                   // one block, one plane when separate
    uint16_t orientation = ORIENTATION_TOPLEFT;
    sc::SampleFormat format;
    sc::PixelFormat pixel;
    sc::UnpackProc unpack = nullptr;
    sc::AssembleProc assemble = nullptr;
    RowProc direct = nullptr;  // 8-bit contiguous layouts the row converters take as they are
    std::unique_ptr<uint8_t, FreeDeleter> palette;
    uint64_t unitBytes = 0;  // one block row's samples unpacked
    uint64_t fileSize = 0;
};

namespace {

// The colour samples of each photometric kind this path takes (0: not
// taken), and how they make a colour.
int ColourSamples(uint16_t photometric, sc::Colour* colour)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: *colour = sc::Colour::GreyInverted; return 1;
    case PHOTOMETRIC_MINISBLACK: *colour = sc::Colour::Grey; return 1;
    case PHOTOMETRIC_RGB: *colour = sc::Colour::Rgb; return 3;
    case PHOTOMETRIC_PALETTE: *colour = sc::Colour::Palette; return 1;
    case PHOTOMETRIC_SEPARATED: *colour = sc::Colour::Cmyk; return 4;
    case PHOTOMETRIC_CIELAB: *colour = sc::Colour::CieLab; return 3;
    case PHOTOMETRIC_ICCLAB: *colour = sc::Colour::IccLab; return 3;
    case PHOTOMETRIC_ITULAB: *colour = sc::Colour::ItuLab; return 3;
    default: return 0;
    }
}

// The palette in bitmap order. Colour maps are 16-bit; writers that put
// 8-bit values in them are common enough that a map with no entry above
// 255 is taken as 8-bit, as viewers do.
bool BuildPalette(TIFF* tif, TiffSamplePlan* plan)
{
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
    const uint32_t n = 1u << plan->bits;
    plan->palette.reset(static_cast<uint8_t*>(std::malloc(size_t(n) * 4)));
    if (!plan->palette) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    bool sixteen = false;
    for (uint32_t i = 0; i < n && !sixteen; ++i) sixteen = r[i] > 255 || g[i] > 255 || b[i] > 255;
    auto to8 = [sixteen](uint32_t v) { return uint8_t(sixteen ? (v * 255 + 32767) / 65535 : v); };
    uint8_t* d = plan->palette.get();
    for (uint32_t i = 0; i < n; ++i, d += 4) d[0] = to8(b[i]), d[1] = to8(g[i]), d[2] = to8(r[i]), d[3] = 255;
    plan->pixel.palette = plan->palette.get();
    plan->pixel.paletteEntries = n;
    return true;
}

// Chooses the converters for the image, or returns false for a layout this
// path does not take (the RGBA reader then tries it). inks: a profile waits
// for CMYK ink bytes.
bool PlanSamples(TIFF* tif, bool inks, TiffSamplePlan* plan)
{
    uint16_t compression = COMPRESSION_NONE, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Old-style JPEG and LogLuv decode to colours only through the reader.
    if (compression == COMPRESSION_OJPEG || compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24) return false;
    // A scheme the library lacks: the reader records the failure per block.
    if (!TIFFIsCODECConfigured(compression)) return false;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (photometric == PHOTOMETRIC_YCBCR) {
        // JPEG data: the codec hands out RGB, upsampled. Other YCbCr data
        // (subsampled blocks) is the reader's.
        if (compression != COMPRESSION_JPEG || planar != PLANARCONFIG_CONTIG || bits != 8) return false;
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return false;
        photometric = PHOTOMETRIC_RGB;
    }
    sc::Colour colour;
    const int colourSamples = ColourSamples(photometric, &colour);
    if (colourSamples == 0 || samples < colourSamples) return false;
    if (photometric == PHOTOMETRIC_SEPARATED) {
        uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK) return false;
    }
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return false;

    plan->bits = bits;
    plan->samples = samples;
    plan->separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    plan->format.bits = bits;
    switch (sampleFormat) {
    case SAMPLEFORMAT_UINT: plan->format.kind = sc::SampleKind::Unsigned; break;
    case SAMPLEFORMAT_INT: plan->format.kind = sc::SampleKind::Signed; break;
    case SAMPLEFORMAT_IEEEFP: plan->format.kind = sc::SampleKind::Float; break;
    default: return false;
    }
    if (plan->format.kind == sc::SampleKind::Float) {
        double lo = 0, hi = 0;
        if (TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo) && TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi) &&
            std::isfinite(lo) && std::isfinite(hi) && hi > lo)
            plan->format.floatMin = lo, plan->format.floatMax = hi;
    }

    // The first extra sample marked as alpha is the alpha; unspecified extra
    // samples are not.
    sc::PixelFormat& pixel = plan->pixel;
    pixel.samplesPerPixel = samples;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraTypes) {
        for (uint32_t i = 0; i < extraCount && colourSamples + i < samples; ++i) {
            if (extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA) {
                pixel.alpha = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA ? sc::Alpha::Associated : sc::Alpha::Straight;
                pixel.alphaIndex = int32_t(colourSamples + i);
                break;
            }
        }
    }
    if (colour == sc::Colour::Cmyk && inks && pixel.alpha == sc::Alpha::None) colour = sc::Colour::Inks;
    pixel.colour = colour;
    const bool raw = colour == sc::Colour::Palette || colour == sc::Colour::CieLab || colour == sc::Colour::IccLab ||
                     colour == sc::Colour::ItuLab;
    if (raw && plan->format.kind == sc::SampleKind::Float) return false;
    pixel.rawBits = bits;
    // 16-bit grey keeps the high byte, as the RGBA reader has always shown
    // it (and the reference decodes record); every other width rounds.
    plan->format.highByte = colour == sc::Colour::Grey || colour == sc::Colour::GreyInverted;
    if (colour == sc::Colour::Palette && (bits > 16 || !BuildPalette(tif, plan))) return false;
    plan->unpack = sc::PickUnpack(plan->format, raw ? sc::Units::Raw : sc::Units::Scaled);
    plan->assemble = sc::PickAssemble(pixel);
    if (!plan->unpack || !plan->assemble) return false;
    if (bits == 8 && plan->format.kind == sc::SampleKind::Unsigned && !plan->separate) {
        const bool straight = pixel.alpha == sc::Alpha::Straight && pixel.alphaIndex == colourSamples;
        if (colour == sc::Colour::Rgb && samples == 3) plan->direct = PickRowProc(Conversion::Rgb24ToBgra);
        if (colour == sc::Colour::Rgb && samples == 4 && straight) plan->direct = PickRowProc(Conversion::RgbaToBgra);
        if (colour == sc::Colour::Grey && samples == 1) plan->direct = PickRowProc(Conversion::Grey8ToBgra);
        if (colour == sc::Colour::Grey && samples == 2 && straight) plan->direct = PickRowProc(Conversion::GreyAlphaToBgra);
    }

    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) return false;
    plan->width = width, plan->height = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &plan->orientation);
    if (plan->orientation < ORIENTATION_TOPLEFT || plan->orientation > ORIENTATION_LEFTBOT) plan->orientation = ORIENTATION_TOPLEFT;
    const uint64_t planeSamples = plan->separate ? 1 : samples;
    plan->tiled = TIFFIsTiled(tif) != 0;
    uint64_t libraryBlock;
    if (plan->tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &plan->blockWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &plan->blockHeight))
            return false;
        libraryBlock = uint64_t(TIFFTileSize64(tif));
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        plan->blockWidth = width;
        plan->blockHeight = std::min(rows, height);
        libraryBlock = uint64_t(TIFFVStripSize64(tif, plan->blockHeight));
    }
    if (plan->blockWidth == 0 || plan->blockHeight == 0) return width == 0 || height == 0;
    // At most 2^32 x 2^16 x 64 bits a row; a block whose size does not fit
    // 64 bits is no block libtiff reads either.
    plan->rowBytes = (uint64_t(plan->blockWidth) * planeSamples * bits + 7) / 8;
    if (plan->rowBytes > UINT64_MAX / plan->blockHeight) return false;
    plan->blockBytes = plan->rowBytes * plan->blockHeight;
    if (plan->blockBytes == 0) return false;
    plan->unitBytes = uint64_t(plan->blockWidth) * samples * sizeof(uint16_t);
    // Where the library's idea of a block differs from plain rows of samples
    // (subsampled data, for one), the reader knows the layout better.
    return libraryBlock == plan->blockBytes;
}

// True when a block's stored bytes lie inside the file.
bool StoredDataPresent(TIFF* tif, uint32_t block, uint64_t fileSize)
{
    const uint64_t offset = TIFFGetStrileOffset(tif, block), count = TIFFGetStrileByteCount(tif, block);
    return count != 0 && offset <= fileSize && count <= fileSize - offset;
}

// Reads the planned image into the bitmap's rows in stored order (row 0 the
// first stored row), reporting each band of rows as it is complete. A block
// the library cannot decode leaves what the buffer held before (zeros at
// first), and the decode goes on, as the RGBA reader does.
//
// The exception is the first block: when its stored data cannot be had at
// all (it lies outside the file, say), there is nothing to show and the
// decode fails with the library's text, again as the RGBA reader does.
//
// turn: 0, or an orientation of 5 to 8 that the rows are put in as they come
// (the bitmap then has the exchanged size), so that a plain decode needs no
// second bitmap to turn. Rows not turned are reached through rowAt(y) only,
// so that a streamed decode's band needs no table of the image's height.
template <class RowAt, class Text, class Written>
void ReadSamples(TIFF* tif, const TiffSamplePlan& plan, CBitmapBase* bitmap, uint16_t turn, const RowAt& rowAt,
                 const Text& libraryText, const Written& written)
{
    const uint32_t planes = plan.separate ? plan.samples : 1;
    // Checked against the cap by the caller.
    const uint64_t bytes = plan.blockBytes * planes;
    std::unique_ptr<uint8_t, FreeDeleter> blocks(static_cast<uint8_t*>(std::calloc(size_t(bytes), 1)));
    if (!blocks) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    std::unique_ptr<uint16_t, FreeDeleter> units;
    if (!plan.direct) {
        units.reset(static_cast<uint16_t*>(std::malloc(size_t(plan.unitBytes))));
        if (!units) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    }
    std::unique_ptr<uint8_t, FreeDeleter> turned;
    if (turn) {
        turned.reset(static_cast<uint8_t*>(std::malloc(size_t(plan.blockWidth) * 4)));
        if (!turned) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    }
    uint8_t** const rows = turn ? bitmap->RowTable() : nullptr;
    const uint32_t width = plan.width, height = plan.height;
    // Stored row y is shown as column y (5, 8) or height - 1 - y (6, 7), its
    // pixel x in row x (5, 6) or width - 1 - x (7, 8).
    const bool columnFromTop = turn == ORIENTATION_LEFTTOP || turn == ORIENTATION_LEFTBOT;
    const bool rowFromTop = turn == ORIENTATION_LEFTTOP || turn == ORIENTATION_RIGHTTOP;
    const uint32_t stripsPerPlane = plan.tiled ? 0 : uint32_t((uint64_t(height) + plan.blockHeight - 1) / plan.blockHeight);
    for (uint32_t top = 0; top < height; top += plan.blockHeight) {
        const uint32_t n = std::min(plan.blockHeight, height - top);
        for (uint32_t left = 0; left < width; left += plan.blockWidth) {
            const uint32_t w = std::min(plan.blockWidth, width - left);
            for (uint32_t p = 0; p < planes; ++p) {
                uint8_t* const block = blocks.get() + plan.blockBytes * p;
                const uint32_t index = plan.tiled ? TIFFComputeTile(tif, left, top, 0, uint16_t(p))
                                                  : p * stripsPerPlane + top / plan.blockHeight;
                const tmsize_t got = plan.tiled ? TIFFReadEncodedTile(tif, index, block, tmsize_t(plan.blockBytes))
                                                : TIFFReadEncodedStrip(tif, index, block, tmsize_t(plan.blockBytes));
                if (got < 0 && top == 0 && left == 0 && p == 0 && !StoredDataPresent(tif, index, plan.fileSize))
                    RaiseError(DERR_BAD_SIGNATURE, libraryText());
            }
            for (uint32_t r = 0; r < n; ++r) {
                uint8_t* const dst = turn ? turned.get() : rowAt(int32_t(top + r)) + size_t(left) * 4;
                const uint8_t* const src = blocks.get() + plan.rowBytes * r;
                if (plan.direct) {
                    plan.direct(dst, src, int32_t(w), nullptr);
                } else {
                    if (plan.separate) {
                        for (uint32_t p = 0; p < planes; ++p)
                            plan.unpack(src + plan.blockBytes * p, w, units.get() + p, plan.samples, plan.format);
                    } else {
                        plan.unpack(src, w * plan.samples, units.get(), 1, plan.format);
                    }
                    plan.assemble(dst, units.get(), int32_t(w), plan.pixel);
                }
                if (turn) {
                    const size_t column = size_t(columnFromTop ? top + r : height - 1 - (top + r)) * 4;
                    for (uint32_t i = 0; i < w; ++i)
                        std::memcpy(rows[rowFromTop ? left + i : width - 1 - (left + i)] + column, dst + 4 * size_t(i), 4);
                }
                // A strip's rows are complete one by one; a row of tiles
                // only once its last tile is in.
                if (!plan.tiled) written(int32_t(top + r), 1);
            }
        }
        if (plan.tiled) written(int32_t(top), int32_t(n));
    }
}

void OpaqueRow(uint8_t* p, int32_t width)
{
    for (int32_t x = 0; x < width; ++x, p += 4) p[3] = 255;
}

// True when the first extra sample is associated or unassociated alpha.
bool FirstExtraIsAlpha(TIFF* tif)
{
    uint16_t count = 0;
    uint16_t* types = nullptr;
    return TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0 && types &&
           (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA);
}

// The RGBA reader premultiplies unassociated alpha and leaves associated
// alpha as stored: either way its colours are premultiplied.
void UnpremultiplyRow(uint8_t* p, int32_t width)
{
    for (int32_t x = 0; x < width; ++x, p += 4)
        p[0] = sc::Unpremultiply(p[0], p[3]), p[1] = sc::Unpremultiply(p[1], p[3]), p[2] = sc::Unpremultiply(p[2], p[3]);
}

}  // namespace

CTiffFileDecoder::CTiffFileDecoder() : CImageDecoder(Pages::Many) {}

CTiffFileDecoder::~CTiffFileDecoder() = default;

// The ICC profile tag (a copy: the library frees its own with the handle).
// True when there is one.
bool CTiffFileDecoder::FindColourProfile(tiff* tif, uint16_t photometric)
{
    m_colour.grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    uint32_t size = 0;
    const void* profile = nullptr;
    return TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) && CopyColourProfile(profile, size);
}

void CTiffFileDecoder::DoDecode()
{
    ChooseTargetBpp(32);
    // This decode's own: the library reports to it through the handle, so
    // that decodes on other threads never mix their messages.
    TiffMessages messages;
    auto libraryText = [&messages] { return messages.errorCount != 0 ? messages.errorText : kNoLibraryMessage; };

    const uint8_t* const data = m_source->Cursor();
    const uint64_t size = uint64_t(m_source->Remaining());
    if (DirectoryEntries(data, size, 0) > kMaxDirectoryEntries)
        RaiseError(DERR_BAD_SIGNATURE, "TIFF directory has more than 1024 entries");

    // Declared before the reader's record, so that the record is ended
    // before the handle is closed on every path.
    TiffHandle tif(OpenTiffInMemory(data, m_source->Remaining(), &messages));
    if (!tif) RaiseError(DERR_BAD_SIGNATURE, libraryText());
    SelectPage(TiffPageCount(tif.get(), &messages));
    if (Page() > 0) {
        if (DirectoryEntries(data, size, uint32_t(Page())) > kMaxDirectoryEntries)
            RaiseError(DERR_BAD_SIGNATURE, "TIFF directory has more than 1024 entries");
        if (!TIFFSetDirectory(tif.get(), tdir_t(Page()))) RaiseError(DERR_BAD_SIGNATURE, libraryText());
    }

    // The RGBA reader's YCbCr set-up (libtiff 4.5 to 4.7) asks for the
    // ReferenceBlackWhite default without looking whether it got it, and
    // reads through an unset pointer when the default could not be
    // allocated. Asked for here first, the default is in place for it, or
    // the decode fails as out of memory. JPEG data comes out of the library
    // as RGB and never reaches that set-up.
    uint16_t photometric = 0, compression = COMPRESSION_NONE;
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG) {
        const float* referenceBlackWhite = nullptr;
        if (!TIFFGetFieldDefaulted(tif.get(), TIFFTAG_REFERENCEBLACKWHITE, &referenceBlackWhite))
            RaiseError(DERR_NO_MEMORY, "Out of memory reading the TIFF directory.");
    }

    const bool profile = ColourManagement() && FindColourProfile(tif.get(), photometric);
    {
        TiffSamplePlan plan;
        plan.fileSize = uint64_t(m_source->Remaining());
        if (PlanSamples(tif.get(), profile, &plan)) {
            DecodeSamples(tif.get(), plan, &messages);
            return;
        }
    }

    char message[1024] = "";
    CTiffRgbaImage image;
    if (!image.Begin(tif.get(), message)) {
        // The reader words its own failures; against the shared libtiff,
        // whose allocations are not counted, they are all there is.
        if (!LibraryAllocationsCounted() && TiffSaysOutOfMemory(message)) NoteAllocationFailure();
        RaiseError(DERR_BAD_SIGNATURE, message[0] ? message : libraryText());
    }
    TIFFRGBAImage* const record = image.Record();
    // The reader only flips; the pipeline completes the turn, in every
    // decode, so that the picture is always the one shown.
    m_orientation = OrientationAfterReader(record->orientation);
    // With a profile, 8-bit contiguous CMYK keeps its inks for the
    // conversion through it.
    if (profile && image.DeliverInks()) m_colour.inks = ColourFound::Inks::Plain;

    // Sizes beyond int32_t are far over the limit; saturate them so that
    // Create refuses them as too large rather than seeing them wrap.
    const int32_t width = record->width > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(record->width);
    const int32_t height = record->height > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(record->height);
    int32_t boxWidth, boxHeight;
    const int32_t band = StoredBox(&boxWidth, &boxHeight) ? StreamedBand(tif.get(), width, height) : 0;
    if (band > 0) StreamBand(1);
    // The reader takes an unspecified first extra sample for associated
    // alpha; it is not alpha, and its bytes become 255.
    const bool alpha = record->alpha != 0 && FirstExtraIsAlpha(tif.get());
    auto straighten = record->alpha == 0 ? nullptr : alpha ? UnpremultiplyRow : OpaqueRow;
    m_bitmap->Create(width, height, 32, alpha);
    if (width == 0 || height == 0) return;
    // Ink bytes go to the conversion through the profile as they come; any
    // other layout is packed into bitmap order as the reader writes it.
    const bool inks = m_colour.inks != ColourFound::Inks::None;
    const auto rowAt = [this](int32_t y) { return Row(y); };
    if (band > 0) {
        if (!inks) image.DeliverBgra();
        ReadBands(image, band, m_bitmap, rowAt, libraryText, [this, straighten, width](int32_t y) {
            if (straighten) straighten(Row(y), width);
            RowsWritten(y, 1);
        });
        return;
    }

    // Held whole from here on, bounded or not.
    uint8_t** const rows = m_bitmap->RowTable();
    if (HasRasterLayout(*m_bitmap)) {
        // The reader writes its raster straight into the bitmap (raster row 0
        // is the bottom row, as in the bitmap's memory), in bitmap byte order.
        if (!inks) image.DeliverBgra();
        auto* raster = reinterpret_cast<uint32_t*>(m_bitmap->Pixels());
        if (!TIFFRGBAImageGet(record, raster, record->width, record->height))
            RaiseError(DERR_BAD_SIGNATURE, libraryText());
        if (straighten)
            for (int32_t y = 0; y < height; ++y) straighten(rows[y], width);
        return;
    }

    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;  // bounded by the bitmap size limit
    std::unique_ptr<uint32_t, FreeDeleter> raster(bytes <= SIZE_MAX ? static_cast<uint32_t*>(std::malloc(size_t(bytes))) : nullptr);
    if (!raster) RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer.");
    if (!TIFFRGBAImageGet(record, raster.get(), record->width, record->height))
        RaiseError(DERR_BAD_SIGNATURE, libraryText());
    const RowProc reorder = inks ? PickRowProc(Conversion::Copy32) : PickRasterProc();
    for (int32_t y = 0; y < height; ++y) {
        reorder(rows[y], reinterpret_cast<const uint8_t*>(raster.get() + size_t(height - 1 - y) * size_t(width)), width, nullptr);
        if (straighten) straighten(rows[y], width);
    }
}

void CTiffFileDecoder::DecodeSamples(tiff* tif, const TiffSamplePlan& plan, const TiffMessages* messages)
{
    auto libraryText = [messages] { return messages->errorCount != 0 ? messages->errorText : kNoLibraryMessage; };
    if (plan.pixel.colour == sampleconvert::Colour::Inks) m_colour.inks = ColourFound::Inks::Plain;
    // Sizes beyond int32_t are far over the limit; saturate them so that
    // Create refuses them as too large rather than seeing them wrap.
    const int32_t width = plan.width > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(plan.width);
    const int32_t height = plan.height > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(plan.height);
    // A plain decode puts the rows of a turned picture where they are shown;
    // otherwise they come out as stored, and the pipeline flips them in
    // place, or turns the picture (under a box: the reduced one, fitted as
    // shown) as the tag says.
    int32_t boxWidth, boxHeight;
    const bool bounded = StoredBox(&boxWidth, &boxHeight);
    const uint16_t turn = !bounded && plan.orientation >= ORIENTATION_LEFTTOP ? plan.orientation : 0;
    m_orientation = turn ? int32_t(ORIENT_NONE) : int32_t(plan.orientation);
    // The blocks are held one at a time (one per plane), within the cap the
    // library keeps for its own buffers. A bitmap too large goes first in a
    // plain decode; a bounded one must not set up a band of such rows.
    const uint32_t planes = plan.separate ? plan.samples : 1;
    const uint64_t cap = uint64_t(TiffMaxSingleAlloc());
    const bool blockTooLarge = plan.blockBytes > cap / planes || plan.unitBytes > cap;
    auto refuseBlock = [] { RaiseError(DERR_NO_MEMORY, "Out of memory allocating TIFF buffer."); };
    if (bounded && width > 0 && height > 0) {
        if (blockTooLarge) refuseBlock();
        // One row at a time from strips; from tiles, a row of them.
        StreamBand(plan.tiled ? int32_t(std::min(plan.blockHeight, plan.height)) : 1);
    }
    const bool alpha = plan.pixel.alpha != sampleconvert::Alpha::None;
    if (turn)
        m_bitmap->Create(height, width, 32, alpha);
    else
        m_bitmap->Create(width, height, 32, alpha);
    if (width == 0 || height == 0) return;
    if (blockTooLarge) refuseBlock();
    ReadSamples(tif, plan, m_bitmap, turn, [this](int32_t y) { return Row(y); }, libraryText,
                [this](int32_t first, int32_t count) { RowsWritten(first, count); });
}

