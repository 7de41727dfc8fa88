#include "framework/ColourManagement.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitmap/BitmapBase.h"
#include "convert/RowConvert.h"
#include "framework/AllocationRecord.h"
#include "framework/TextException.h"

namespace {

// lcms2 builds its transforms in memory of its own: the profile's tags, the
// pipeline and, for 8-bit data, a precomputed table (a few megabytes for a
// CMYK profile's four-dimensional grid). A hostile profile may declare huge
// tables; past this budget the allocations fail and the conversion is
// dropped. Profiles embedded in JPEG files stay below 16 MB.
constexpr size_t kDefaultBudget = size_t(96) << 20;
std::atomic<size_t> g_budget{kDefaultBudget};

struct ColourCall;

// Each block lcms2 gets through the plugin carries, in front of it, its size
// and its place in the call's list of live blocks: lcms2 2.14 loses blocks
// on some of its out-of-memory paths, and what is still in the list when
// the context is gone is freed with the call. The header keeps malloc's
// alignment.
struct BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    ColourCall* call;
    cmsUInt32Number size;
};
constexpr size_t kHeader =
    (sizeof(BlockHeader) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// One call's allocator and the first error lcms2 reported.
struct ColourCall {
    size_t live = 0;
    size_t budget = 0;
    bool outOfMemory = false;
    char message[160] = "";
    BlockHeader blocks{&blocks, &blocks, this, 0};  // the list's ends

    ColourCall() = default;
    ColourCall(const ColourCall&) = delete;
    ColourCall& operator=(const ColourCall&) = delete;
    ~ColourCall()
    {
        while (blocks.next != &blocks) {
            BlockHeader* h = blocks.next;
            blocks.next = h->next;
            std::free(h);
        }
    }
};

ColourCall* CallOf(cmsContext ctx) { return static_cast<ColourCall*>(cmsGetContextUserData(ctx)); }

void* BudgetMalloc(cmsContext ctx, cmsUInt32Number size)
{
    ColourCall* call = CallOf(ctx);
    if (!call || size > call->budget - call->live) {
        if (call) call->outOfMemory = true;
        return nullptr;
    }
    auto* h = static_cast<BlockHeader*>(std::malloc(kHeader + size));
    if (!h) {
        // A refused block, not a hostile profile's size: the decode fails
        // rather than showing the stored colours (counted here for the
        // builds whose allocations are not counted below us).
        call->outOfMemory = true;
        NoteAllocationFailure();
        return nullptr;
    }
    *h = BlockHeader{&call->blocks, call->blocks.next, call, size};
    call->blocks.next->prev = h;
    call->blocks.next = h;
    call->live += size;
    return reinterpret_cast<unsigned char*>(h) + kHeader;
}

BlockHeader* HeaderOf(void* p) { return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(p) - kHeader); }

// By the block's own call: lcms2 frees the context's last blocks through a
// stand-in context that has no user data.
void BudgetFree(cmsContext, void* p)
{
    if (!p) return;
    BlockHeader* h = HeaderOf(p);
    h->prev->next = h->next;
    h->next->prev = h->prev;
    h->call->live -= h->size;
    std::free(h);
}

void* BudgetRealloc(cmsContext ctx, void* p, cmsUInt32Number size)
{
    if (!p) return BudgetMalloc(ctx, size);
    const cmsUInt32Number old = HeaderOf(p)->size;
    void* fresh = BudgetMalloc(ctx, size);
    if (!fresh) return nullptr;  // lcms2 keeps the old block and frees it itself
    std::memcpy(fresh, p, old < size ? old : size);
    BudgetFree(ctx, p);
    return fresh;
}

// A context serves one call on one thread, so its mutexes need not lock;
// lcms2's own (2.14, and 2.16 still) would allocate each one and use it
// unchecked when that allocation fails.
char g_noMutex;
void* NoMutexCreate(cmsContext) { return &g_noMutex; }
void NoMutexDestroy(cmsContext, void*) {}
cmsBool NoMutexLock(cmsContext, void*) { return TRUE; }
void NoMutexUnlock(cmsContext, void*) {}

void KeepError(cmsContext ctx, cmsUInt32Number, const char* text)
{
    ColourCall* call = CallOf(ctx);
    if (call && !call->message[0] && text) std::snprintf(call->message, sizeof call->message, "%s", text);
}

// Owns the context and everything made in it.
class CColourContext {
public:
    explicit CColourContext(ColourCall* call)
    {
        m_plugin.base.Magic = cmsPluginMagicNumber;
        m_plugin.base.ExpectedVersion = 2060;
        m_plugin.base.Type = cmsPluginMemHandlerSig;
        m_plugin.base.Next = &m_mutex.base;
        m_plugin.MallocPtr = BudgetMalloc;
        m_plugin.FreePtr = BudgetFree;
        m_plugin.ReallocPtr = BudgetRealloc;
        m_mutex.base.Magic = cmsPluginMagicNumber;
        m_mutex.base.ExpectedVersion = 2060;
        m_mutex.base.Type = cmsPluginMutexSig;
        m_mutex.base.Next = nullptr;
        m_mutex.CreateMutexPtr = NoMutexCreate;
        m_mutex.DestroyMutexPtr = NoMutexDestroy;
        m_mutex.LockMutexPtr = NoMutexLock;
        m_mutex.UnlockMutexPtr = NoMutexUnlock;
        m_ctx = cmsCreateContext(&m_plugin, call);
        // It fails for want of memory alone.
        if (!m_ctx) {
            call->outOfMemory = true;
            NoteAllocationFailure();
        }
        // Messages go to this call, not to lcms2's process-wide handler.
        if (m_ctx) cmsSetLogErrorHandlerTHR(m_ctx, KeepError);
    }
    CColourContext(const CColourContext&) = delete;
    CColourContext& operator=(const CColourContext&) = delete;
    ~CColourContext()
    {
        if (m_transform) cmsDeleteTransform(m_transform);
        if (m_input) cmsCloseProfile(m_input);
        if (m_output) cmsCloseProfile(m_output);
        for (cmsToneCurve* c : m_curves)
            if (c) cmsFreeToneCurve(c);
        if (m_ctx) cmsDeleteContext(m_ctx);
    }
    cmsContext Get() const { return m_ctx; }

    cmsHPROFILE m_input = nullptr;
    cmsHPROFILE m_output = nullptr;
    cmsHTRANSFORM m_transform = nullptr;
    cmsToneCurve* m_curves[3] = {};

private:
    cmsPluginMemHandler m_plugin{};
    cmsPluginMutex m_mutex{};
    cmsContext m_ctx = nullptr;
};

// sRGB's primaries and white point (D65), and its tone curve.
constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
constexpr cmsFloat64Number kSrgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// A profile made from PNG's gAMA and cHRM chunks: the chunk's primaries
// (sRGB's without one) and a power curve from its gamma (sRGB's curve
// without one).
cmsHPROFILE ChunkProfile(CColourContext& cc, const CImageDecoder::ColourFound& found)
{
    cmsContext ctx = cc.Get();
    for (cmsToneCurve*& c : cc.m_curves) {
        c = found.gamma ? cmsBuildGamma(ctx, 100000.0 / found.gamma) : cmsBuildParametricToneCurve(ctx, 4, kSrgbCurve);
        if (!c) return nullptr;
    }
    if (found.grey) return cmsCreateGrayProfileTHR(ctx, &kD65, cc.m_curves[0]);
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE primaries = kSrgbPrimaries;
    if (found.haveChromaticities) {
        const uint32_t* v = found.chromaticities;
        auto xyY = [](uint32_t x, uint32_t y) { return cmsCIExyY{x / 100000.0, y / 100000.0, 1.0}; };
        white = xyY(v[0], v[1]);
        primaries = {xyY(v[2], v[3]), xyY(v[4], v[5]), xyY(v[6], v[7])};
    }
    return cmsCreateRGBProfileTHR(ctx, &white, &primaries, cc.m_curves);
}

void TraceUnused(const char* why, const CImageDecoder::ColourFound& found)
{
    TraceF(TRACE_PROGRESS, "Colour profile not used (%s): %s.\n", why,
           found.inks != CImageDecoder::ColourFound::Inks::None ? "CMYK converted without it" : "pixels left as stored");
}

// The plain CMYK arithmetic, where the profile could not do it.
void InksWithoutProfile(CBitmapBase* bitmap, const CImageDecoder::ColourFound& found)
{
    if (found.inks == CImageDecoder::ColourFound::Inks::None || bitmap->Depth() != 32) return;
    const rowconvert::RowProc proc = rowconvert::PickRowProc(found.inks == CImageDecoder::ColourFound::Inks::Inverted
                                                                 ? rowconvert::Conversion::InvertedCmykToBgra
                                                                 : rowconvert::Conversion::CmykToBgra);
    uint8_t** rows = bitmap->RowTable();
    for (int32_t y = 0; y < bitmap->Height(); ++y) proc(rows[y], rows[y], bitmap->Width(), nullptr);
}

// Grey through a grey profile: each of the 256 levels once, then a lookup
// of blue, green and red from the grey in each pixel's (or entry's) first
// byte.
// The 256 levels go through at 16 bits and unoptimised: lcms2's 8-bit
// shortcut interpolates the steep start of a curve coarsely.
void ApplyGreyTable(CBitmapBase* bitmap, cmsHTRANSFORM transform)
{
    uint16_t levels[256], wide[256 * 3];
    for (int i = 0; i < 256; ++i) levels[i] = uint16_t(i * 257);
    cmsDoTransform(transform, levels, wide, 256);
    uint8_t table[256 * 3];
    for (int i = 0; i < 256 * 3; ++i) table[i] = uint8_t((wide[i] * 255u + 32767u) / 65535u);
    auto map = [&table](uint8_t* p, int32_t count) {
        for (int32_t x = 0; x < count; ++x, p += 4) {
            const uint8_t* t = table + 3 * p[0];
            p[0] = t[0], p[1] = t[1], p[2] = t[2];
        }
    };
    if (bitmap->Depth() == 32) {
        uint8_t** rows = bitmap->RowTable();
        for (int32_t y = 0; y < bitmap->Height(); ++y) map(rows[y], bitmap->Width());
    } else {
        map(bitmap->Palette(), 256);
    }
}

}  // namespace

void SetColourMemoryBudget(size_t bytes) { g_budget.store(bytes ? bytes : kDefaultBudget, std::memory_order_relaxed); }

void ConvertToSrgb(CBitmapBase* bitmap, const CImageDecoder::ColourFound& found)
{
    using Inks = CImageDecoder::ColourFound::Inks;
    const bool fromChunks = !found.profile && !found.srgb && (found.gamma || found.haveChromaticities);
    if (!found.profile && !fromChunks) {
        // Untagged data is taken as sRGB already; ink rows still need RGB.
        InksWithoutProfile(bitmap, found);
        return;
    }
    if (bitmap->Depth() != 32 && bitmap->Depth() != 8) return;
    if (!bitmap->RowTable() || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;

    ColourCall call;
    call.budget = g_budget.load(std::memory_order_relaxed);
    const char* why = nullptr;
    {
        CColourContext cc(&call);
        cmsContext ctx = cc.Get();
        if (!ctx) {
            why = "out of memory";
        } else {
            cc.m_input = found.profile ? cmsOpenProfileFromMemTHR(ctx, found.profile, cmsUInt32Number(found.profileSize))
                                       : ChunkProfile(cc, found);
            cc.m_output = cmsCreate_sRGBProfileTHR(ctx);
        }
        const bool inks = found.inks != Inks::None && bitmap->Depth() == 32;
        cmsUInt32Number inFormat = 0, outFormat = TYPE_BGRA_8;
        if (why) {
        } else if (!cc.m_input || !cc.m_output) {
            why = call.outOfMemory ? "out of memory" : found.profile ? "malformed profile" : "unusable colour chunks";
        } else {
            // As a number: a hostile header holds any value, which the
            // enumeration type does not.
            const uint32_t space = uint32_t(cmsGetColorSpace(cc.m_input));
            if (inks) {
                if (space == cmsSigCmykData) inFormat = found.inks == Inks::Inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
            } else if (found.grey && space == cmsSigGrayData) {
                inFormat = TYPE_GRAY_16, outFormat = TYPE_BGR_16;
            } else if (space == cmsSigRgbData) {
                inFormat = TYPE_BGRA_8;
            }
            if (!inFormat) why = "its colour space does not fit the image";
        }
        if (!why) {
            // The transforms work in place, and lcms2 skips the extra
            // (fourth) byte of each pixel it writes unless asked to copy
            // it: alpha stays as it is without the cost of copying it. The
            // 8-bit transforms work in fixed point, so their bytes do not
            // depend on the floating-point settings once they are built.
            const cmsUInt32Number flags = inFormat == TYPE_GRAY_16 ? cmsFLAGS_NOOPTIMIZE : 0;
            cc.m_transform = cmsCreateTransformTHR(ctx, cc.m_input, inFormat, cc.m_output, outFormat, INTENT_PERCEPTUAL, flags);
            if (!cc.m_transform) why = call.outOfMemory ? "out of memory" : "unsupported profile";
        }
        if (!why) {
            if (inFormat == TYPE_GRAY_16) {
                ApplyGreyTable(bitmap, cc.m_transform);
            } else if (bitmap->Depth() == 32) {
                uint8_t** rows = bitmap->RowTable();
                const cmsUInt32Number width = cmsUInt32Number(bitmap->Width());
                for (int32_t y = 0; y < bitmap->Height(); ++y) {
                    cmsDoTransform(cc.m_transform, rows[y], rows[y], width);
                    if (inks)
                        for (cmsUInt32Number x = 0; x < width; ++x) rows[y][4 * x + 3] = 255;
                }
            } else {
                cmsDoTransform(cc.m_transform, bitmap->Palette(), bitmap->Palette(), 256);
            }
            Trace(TRACE_DETAIL, found.profile ? "Colours converted to sRGB from the embedded profile.\n"
                                              : "Colours converted to sRGB from the PNG colour chunks.\n");
            return;
        }
    }
    if (call.message[0] && !call.outOfMemory) {
        char reason[224];
        std::snprintf(reason, sizeof reason, "%s: %s", why, call.message);
        TraceUnused(reason, found);
    } else {
        TraceUnused(why, found);
    }
    InksWithoutProfile(bitmap, found);
}
