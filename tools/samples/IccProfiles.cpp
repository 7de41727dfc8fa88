/*
 * Builds ICC profiles in memory and wraps profile bytes for JPEG and PNG files. The profile makers
 * hand an lcms2 handle to SaveProfile, which turns it into bytes. For a JPEG the bytes go through
 * IccSegments and then WithAppSegments; for a PNG, through IccpChunk and then WithPngChunks. The
 * two functions that insert into a file return it unchanged when it ends before the insertion
 * point.
 */
#include "tools/samples/IccProfiles.h"

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes over h and closes it, so callers must not use it afterwards; a null handle or a failed
// save gives an empty result. The first save call, with no buffer, only asks for the size.
Bytes SaveProfile(cmsHPROFILE h)
{
    Bytes out;
    cmsUInt32Number size = 0;
    if (h && cmsSaveProfileToMem(h, nullptr, &size)) {
        out.resize(size);
        if (!cmsSaveProfileToMem(h, out.data(), &size)) out.clear();
    }
    // lcms2 dates a profile it makes with the clock; a fixed date (1 January
    // 2000, midnight) keeps the sample files, and their goldens, the same
    // from one run to the next.
    static const uint8_t kDate[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (out.size() >= 128) std::copy(kDate, kDate + 12, out.begin() + 24);
    if (h) cmsCloseProfile(h);
    return out;
}

int SampleInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    double rgb[3];
    // Ink values run from 0 to 65535. Full cyan with half black gives red 0, and green and blue
    // about 0.5.
    for (int c = 0; c < 3; ++c) rgb[c] = (1.0 - in[c] / 65535.0) * (1.0 - in[3] / 65535.0);
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

void PutBe32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

}  // namespace

Bytes AdobeRgbProfile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // One curve fills all three slots, so it is freed once, after SaveProfile has closed the
    // profile.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Bytes out = SaveProfile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return out;
}

Bytes LinearGreyProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    Bytes out = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return out;
}

Bytes PlainCmykProfile(int gridPoints)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    // From version 4 on, lcms2 writes the AToB0 tag as a lutAtoBType, with Lab in the encoding
    // SampleInks puts out.
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(gridPoints), 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, SampleInks, toLab, 0);
    // A lutAtoBType holds curves around its table: identities here.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, grid);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The profile keeps its own copy of the pipeline, which can therefore be freed before
    // SaveProfile runs.
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return SaveProfile(h);
}

std::vector<Bytes> IccSegments(const Bytes& profile, int count, int declared)
{
    // 65000 leaves room for the 14 bytes put before each part and the 2-byte length, under the
    // limit of 65535. 150000 bytes give 3 parts; an empty profile still gives one.
    if (count == 0) count = std::max(1, int((profile.size() + 65000 - 1) / 65000));
    std::vector<Bytes> out;
    const size_t part = (profile.size() + size_t(count) - 1) / size_t(count);
    for (int i = 0; i < count; ++i) {
        static const char kName[] = "ICC_PROFILE";
        Bytes body(kName, kName + sizeof kName);
        body.push_back(uint8_t(i + 1));
        body.push_back(uint8_t(declared ? declared : count));
        // Clamping both ends lets the last parts be short or empty: 5 bytes in 4 parts split as 2,
        // 2, 1, 0.
        const size_t from = std::min(profile.size(), size_t(i) * part), to = std::min(profile.size(), from + part);
        body.insert(body.end(), profile.begin() + long(from), profile.begin() + long(to));
        out.push_back(body);
    }
    return out;
}

Bytes WithAppSegments(const Bytes& jpeg, const std::vector<Bytes>& bodies)
{
    if (jpeg.size() < 2) return jpeg;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& b : bodies) {
        // A segment's length counts its own two bytes but not the marker.
        const size_t n = b.size() + 2;
        out.push_back(0xFF), out.push_back(0xE2), out.push_back(uint8_t(n >> 8)), out.push_back(uint8_t(n));
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes PngChunk(const char* type, const Bytes& data)
{
    Bytes out;
    PutBe32(out, uint32_t(data.size()));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(type[i]));
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers type and data but not the length, so it starts at byte 4.
    PutBe32(out, uint32_t(crc32(crc32(0, nullptr, 0), out.data() + 4, uInt(out.size() - 4))));
    return out;
}

Bytes WithPngChunks(const Bytes& png, const std::vector<Bytes>& chunks)
{
    constexpr size_t kAfterIhdr = 8 + 8 + 13 + 4;
    if (png.size() < kAfterIhdr) return png;
    Bytes out(png.begin(), png.begin() + long(kAfterIhdr));
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), png.begin() + long(kAfterIhdr), png.end());
    return out;
}

Bytes IccpChunk(const Bytes& profile)
{
    Bytes data = {'i', 'c', 'c', 0, 0};
    // compress needs room for the worst case and then sets size to the bytes it used.
    uLongf size = compressBound(uLong(profile.size()));
    Bytes packed(size);
    if (compress(packed.data(), &size, profile.data(), uLong(profile.size())) != Z_OK) size = 0;
    data.insert(data.end(), packed.begin(), packed.begin() + long(size));
    return PngChunk("iCCP", data);
}
