#include "libdecoders/PngFileDecoder.h"

#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "libdecoders/LibraryGuard.h"
#include "libdecoders/PngInflate.h"

namespace {

// What libpng may hold at once during one decode: four times the bitmap size
// limit in force. Its defaults let a hostile file make it allocate a gigabyte
// for one ancillary chunk, or keep a thousand text chunks of 8 MB each; the
// image itself needs a few rows.
size_t LibraryMemoryCap()
{
    const uint64_t cap = 4 * uint64_t(BitmapSizeLimit());
    return cap < uint64_t(SIZE_MAX) ? size_t(cap) : SIZE_MAX;
}

// Rows a size-bounded decode holds at once, and read per guarded call.
constexpr int32_t kBandRows = 16;

// What one decode shares with the library's callbacks.
struct PngState {
    CLibraryGuard guard{DERR_BAD_FORMAT};
    size_t liveBytes = 0;
    size_t maxBytes = LibraryMemoryCap();
};

// Each block carries its size in front, so that the free can count it off.
constexpr size_t kBlockHeader = alignof(std::max_align_t);

png_voidp PngAllocate(png_structp png, png_alloc_size_t size)
{
    auto* state = static_cast<PngState*>(png_get_mem_ptr(png));
    // Refusing is safe: libpng skips an ancillary chunk it has no memory for
    // and fails with "Out of Memory" where it needs the block.
    if (size > state->maxBytes - state->liveBytes) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(size + kBlockHeader));
    if (!block) {
        NoteAllocationFailure();
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    state->liveBytes += size;
    return block + kBlockHeader;
}

void PngFree(png_structp png, png_voidp p)
{
    if (!p) return;
    auto* block = static_cast<uint8_t*>(p) - kBlockHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    if (auto* state = static_cast<PngState*>(png_get_mem_ptr(png))) state->liveBytes -= size;
    std::free(block);
}

void PngErrorCallback(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    if (!state) std::abort();
    state->guard.Fail("%s", message ? message : "");
}

void PngWarningCallback(png_structp, png_const_charp) {}

// Owns the read and info structures, so that every way out of DoDecode
// destroys them exactly once.
class CPngReadHandle {
public:
    explicit CPngReadHandle(PngState* state)
        : m_png(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, PngErrorCallback, PngWarningCallback,
                                         state, PngAllocate, PngFree)),
          m_info(m_png ? png_create_info_struct(m_png) : nullptr)
    {
    }
    CPngReadHandle(const CPngReadHandle&) = delete;
    CPngReadHandle& operator=(const CPngReadHandle&) = delete;
    ~CPngReadHandle()
    {
        if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    bool Ok() const { return m_png && m_info; }
    png_structp Png() const { return m_png; }
    png_infop Info() const { return m_info; }

private:
    png_structp m_png;
    png_infop m_info;
};

struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int interlace;
};

// The transforms one decode asks for.
enum : unsigned {
    kExpand = 1u << 0,
    kGrayToRgb = 1u << 1,
    kBgr = 1u << 2,
    kFiller = 1u << 3,
    kStrip16 = 1u << 4,
    kPacking = 1u << 5,
};

}  // namespace

CPngFileDecoder::CPngFileDecoder() = default;

// An iCCP profile (which libpng has checked and inflated), else the sRGB,
// gAMA and cHRM chunks, for the conversion after decoding. Reads what
// png_read_info stored; calls nothing that can fail in the library.
void CPngFileDecoder::FindColourSpace(png_struct_def* png, png_info_def* info, int colourType)
{
    m_colour.grey = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    // A copy: the library frees its own with its structures.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) && profile && profileSize) {
        CopyColourProfile(profile, profileSize);
        return;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent)) {
        m_colour.srgb = true;
        return;
    }
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) && gamma > 0) m_colour.gamma = uint32_t(gamma);
    png_fixed_point v[8] = {};
    if (png_get_cHRM_fixed(png, info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7])) {
        m_colour.haveChromaticities = true;
        for (int i = 0; i < 8; ++i) m_colour.chromaticities[i] = v[i] > 0 ? uint32_t(v[i]) : 0;
    }
}

CPngFileDecoder::~CPngFileDecoder() = default;

void CPngFileDecoder::DoDecode()
{
    PngState state;
    CLibraryGuard& guard = state.guard;
    CPngReadHandle handle(&state);
    if (!handle.Ok()) RaiseError(DERR_NO_MEMORY, "Out of memory creating the PNG read structures.");
    png_structp png = handle.Png();
    png_infop info = handle.Info();

    PngHeader header{};
    CPngStreamReader reader(m_source, m_requestedDepth);
    guard.Call([&] {
        reader.Install(png);
        png_read_info(png, info);
        png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colorType,
                     &header.interlace, nullptr, nullptr);
    });

    if (ColourManagement()) FindColourSpace(png, info, header.colorType);

    const bool wants32 = m_requestedDepth == 32;
    // libpng keeps a tRNS chunk only where the colour type allows one (grey,
    // RGB, palette).
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    unsigned transforms = 0;
    bool alpha = false;
    switch (header.colorType) {
    case PNG_COLOR_TYPE_GRAY:
        if (wants32) transforms |= kGrayToRgb | kExpand;
        // The expansion turns the colour key into alpha; at 8 bits a pixel
        // the key is dropped with the rest of the transparency.
        alpha = wants32 && trns;
        ChooseTargetBpp(wants32 ? 32 : 8);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        if (wants32) transforms |= kExpand;
        alpha = wants32 && trns;
        ChooseTargetBpp(wants32 ? 32 : 8);
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        transforms |= kGrayToRgb | kExpand;
        alpha = true;
        // Three or four bytes a pixel cannot go into rows of one byte a
        // pixel: these types always decode at 32 bits.
        m_requestedDepth = 32;
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        alpha = true;
        m_requestedDepth = 32;
        break;
    default:  // PNG_COLOR_TYPE_RGB; libpng refuses every other value itself
        // The colour key becomes an alpha channel; libpng compares it with
        // the samples before 16 bits are reduced to 8.
        if (trns) transforms |= kExpand;
        alpha = trns;
        m_requestedDepth = 32;
        break;
    }
    const int32_t depth = m_requestedDepth;
    // 8-bit RGB and RGBA rows in plain order reach the bitmap through the
    // shared row converters: libpng's byte-swap and filler transforms are
    // scalar loops, a tenth of such a decode.
    const bool ownRows = depth == 32 && header.bitDepth == 8 && header.interlace == PNG_INTERLACE_NONE &&
                         (header.colorType == PNG_COLOR_TYPE_RGB || header.colorType == PNG_COLOR_TYPE_RGB_ALPHA);
    if (depth == 32 && !ownRows) {
        transforms |= kBgr;
        if (!alpha) transforms |= kFiller;
    }
    if (header.bitDepth == 16) transforms |= kStrip16;
    if (header.bitDepth < 8) transforms |= kPacking;
    guard.Call([&] {
        if (transforms & kGrayToRgb) png_set_gray_to_rgb(png);
        if (transforms & kExpand) png_set_expand(png);
        if (transforms & kBgr) png_set_bgr(png);
        if (transforms & kFiller) png_set_filler(png, 255, PNG_FILLER_AFTER);
        if (transforms & kStrip16) png_set_strip_16(png);
        if (transforms & kPacking) png_set_packing(png);
    });

    // Rows of a plain (not interlaced) image are written once each, top
    // first: a size-bounded decode reduces them as they come.
    const bool interlaced = header.interlace != PNG_INTERLACE_NONE;
    if (!interlaced) StreamBand(kBandRows);
    // libpng's own limit on the width (a million pixels) keeps these within
    // int32; the bitmap refuses anything above its size limit.
    m_bitmap->Create(int32_t(header.width), int32_t(header.height), uint16_t(depth), alpha);

    if (depth != 32) {
        uint8_t* palette = m_bitmap->Palette();
        if (header.colorType == PNG_COLOR_TYPE_GRAY) {
            // 16-bit samples reach the bitmap as their high bytes.
            const int bits = header.bitDepth == 16 ? 8 : header.bitDepth;
            rowconvert::FillGreyRamp(palette, 1 << bits, 255);
        }
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count && entries; ++i) {
            uint8_t* e = palette + 4 * (i & 255);
            e[0] = entries[i].blue;
            e[1] = entries[i].green;
            e[2] = entries[i].red;
            e[3] = 255;
        }
    }

    // What each bitmap row holds of visible pixels; the library is never let
    // write more than that into a row.
    const size_t rowBytes = size_t(m_bitmap->Width()) * size_t(depth / 8);
    // Only an interlaced image, never streamed, is read through the table.
    png_bytepp rows = interlaced ? m_bitmap->RowTable() : nullptr;
    const int32_t width = m_bitmap->Width(), height = m_bitmap->Height();
    if (!ownRows) {
        guard.Call([&] {
            png_set_interlace_handling(png);
            png_read_update_info(png, info);
            if (png_get_rowbytes(png, info) > rowBytes) png_error(png, "Transformed row does not fit the bitmap");
            if (interlaced) png_read_image(png, rows);
        });
        // Reported outside the library's guard, so that the reduction may
        // raise.
        for (int32_t y = 0; y < height && !interlaced; y += kBandRows) {
            const int32_t n = std::min(kBandRows, height - y);
            guard.Call([&] {
                for (int32_t k = y; k < y + n; ++k) png_read_row(png, Row(k), nullptr);
            });
            RowsWritten(y, n);
        }
        guard.Call([&] { png_read_end(png, info); });
        return;
    }

    // RGBA (and RGB whose colour key the expansion made RGBA) converts in
    // place; RGB rows are a quarter shorter than the bitmap's and come
    // through one row of their own.
    const bool rgba = alpha;
    const rowconvert::RowProc convert =
        rowconvert::PickRowProc(rgba ? rowconvert::Conversion::RgbaToBgra : rowconvert::Conversion::Rgb24ToBgra);
    std::unique_ptr<uint8_t, void (*)(void*)> scratch(nullptr, std::free);
    if (!rgba) {
        scratch.reset(static_cast<uint8_t*>(std::malloc(size_t(width) * 3)));
        if (!scratch) RaiseError(DERR_NO_MEMORY, "Out of memory allocating the PNG row buffer.");
    }
    guard.Call([&] {
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != size_t(width) * (rgba ? 4 : 3))
            png_error(png, "Transformed row does not fit the bitmap");
    });
    for (int32_t y = 0; y < height; y += kBandRows) {
        const int32_t n = std::min(kBandRows, height - y);
        guard.Call([&] {
            for (int32_t k = y; k < y + n; ++k) {
                uint8_t* row = Row(k);
                uint8_t* source = rgba ? row : scratch.get();
                png_read_row(png, source, nullptr);
                convert(row, source, width, nullptr);
            }
        });
        RowsWritten(y, n);
    }
    guard.Call([&] { png_read_end(png, info); });
}
