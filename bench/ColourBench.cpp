// What colour management costs: the conversion of a finished 2048 x 1023
// bitmap at 32 bits (a new lcms2 context, the profile parsed and the
// transform built, then every pixel), from an Adobe RGB (1998) profile and
// from a CMYK table profile; and a JPEG decode with it against one without.

#include <vector>

#include "BenchImages.h"
#include "BenchUtil.h"
#include "framework/ColourManagement.h"
#include "libdecoders/JpegFileDecoder.h"
#include "tools/samples/IccProfiles.h"

namespace {

constexpr int32_t kWidth = 2048, kHeight = 1023;

// DoDecode's record, filled as a decoder fills it.
class CFound {
public:
    CFound(const std::vector<uint8_t>& profile, CImageDecoder::ColourFound::Inks inks) : m_profile(profile)
    {
        m_found.profile = m_profile.data();
        m_found.profileSize = m_profile.size();
        m_found.inks = inks;
    }
    const CImageDecoder::ColourFound& Get() const { return m_found; }

private:
    std::vector<uint8_t> m_profile;
    CImageDecoder::ColourFound m_found;
};

void Convert(benchmark::State& state, bool cmyk)
{
    const CFound found(cmyk ? PlainCmykProfile() : AdobeRgbProfile(),
                       cmyk ? CImageDecoder::ColourFound::Inks::Plain : CImageDecoder::ColourFound::Inks::None);
    CMemDibBitmap bitmap;
    bitmap.Create(kWidth, kHeight, 32, false);
    const size_t bytes = size_t(CBitmapBase::PixelBytes(kWidth, kHeight, 32));
    for (size_t i = 0; i < bytes; ++i) bitmap.Pixels()[i] = uint8_t(i * 31 + (i >> 13));
    for (auto _ : state) {
        // In place: each pass converts the previous one's result, which
        // costs the same.
        ConvertToSrgb(&bitmap, found.Get());
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetPixelCounters(state, int64_t(kWidth) * kHeight);
}

void Jpeg(benchmark::State& state, bool colour)
{
    const std::vector<uint8_t> file = WithAppSegments(BenchImageBytes(BenchImage::Jpeg420, kWidth, kHeight), IccSegments(AdobeRgbProfile()));
    CJpegFileDecoder decoder;
    decoder.SetColourManagement(colour);
    CWarmBitmap bitmap;
    for (auto _ : state) {
        CByteSource source;
        source.Open("bench", file.data(), int32_t(file.size()));
        decoder.DecodeSource(&source, &bitmap, 32);
        benchmark::DoNotOptimize(bitmap.Pixels());
    }
    SetPixelCounters(state, int64_t(kWidth) * kHeight);
}

}  // namespace

BENCHMARK_CAPTURE(Convert, AdobeRgb, false)->Name("Colour/convert/AdobeRgb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, CmykTable, true)->Name("Colour/convert/CmykTable")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Jpeg, Plain, false)->Name("Colour/jpeg420/none")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Jpeg, Srgb, true)->Name("Colour/jpeg420/srgb")->Unit(benchmark::kMillisecond);
