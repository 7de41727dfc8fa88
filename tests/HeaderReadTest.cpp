// Reading what a decode would give from the header alone, through the
// stand-in bitmap, for every format.

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "bitmap/HeaderBitmap.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/ByteSource.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

struct Settings {
    const char* name;
    int32_t depth;
    int32_t boxWidth, boxHeight;
    bool autoOrient;
};

bool PixelsDecideAlpha(const std::string& name)
{
    return name == "bmp_32bit_picture.bmp" || name == "bmp_rle8_delta.bmp";
}

void Configure(CAutoDetectDecoder& d, const Settings& s)
{
    d.SetMaxSize(s.boxWidth, s.boxHeight);
    d.SetAutoOrient(s.autoOrient);
}

// The header's line is the decode's, whatever the settings, for every
// sample that decodes; and the header read leaves no pixels behind.
TEST(HeaderRead, GivesWhatTheDecodeGivesForEverySample)
{
    JpegOptions turned;
    turned.exifOrientation = 6;
    std::vector<SampleFile> samples = AllSamples();
    samples.push_back({"turned.jpg", EncodeJpeg(48, 20, std::vector<uint8_t>(48 * 20 * 3, 77), turned)});
    const Settings table[] = {
        {"plain", 32, 0, 0, false},      {"depth 0", 0, 0, 0, false},    {"depth 8", 8, 0, 0, false},
        {"box", 32, 40, 40, false},      {"box depth 0", 0, 17, 60, false}, {"upright", 32, 0, 0, true},
        {"upright box", 0, 30, 10, true},
    };
    CAutoDetectDecoder decoder;
    size_t compared = 0;
    for (const SampleFile& f : samples)
        for (const Settings& s : table) {
            SCOPED_TRACE(f.name + " " + s.name);
            Configure(decoder, s);
            CMemDibBitmap decoded;
            try {
                CByteSource source;
                source.Open(f.name.c_str(), f.bytes.data(), int32_t(f.bytes.size()));
                decoder.DecodeSource(&source, &decoded, s.depth);
            } catch (const CTextException&) {
                continue;  // a failure in the pixels is no header's
            }
            CHeaderBitmap header;
            CByteSource source;
            source.Open(f.name.c_str(), f.bytes.data(), int32_t(f.bytes.size()));
            decoder.ReadHeaderSource(&source, &header, s.depth);
            ASSERT_TRUE(header.Recorded());
            EXPECT_EQ(header.Width(), decoded.Width());
            EXPECT_EQ(header.Height(), decoded.Height());
            EXPECT_EQ(header.Depth(), decoded.Depth());
            // A BMP's alpha can be found only in its pixels (fourth bytes of
            // 32-bit BI_RGB data that are not all 0, RLE pixels left
            // unwritten); its header declares none.
            if (PixelsDecideAlpha(f.name))
                EXPECT_FALSE(header.AlphaFlag());
            else
                EXPECT_EQ(header.AlphaFlag(), decoded.AlphaFlag());
            EXPECT_EQ(header.Pixels(), nullptr);
            EXPECT_EQ(header.RowTable(), nullptr);
            ++compared;
        }
    EXPECT_GT(compared, samples.size() * 5);
}

// A PNG whose header declares 8000 x 6000 with a few bytes of data behind
// it: far above the default limit, and without the pixels.
TEST(HeaderRead, NeedsNeitherThePixelsNorTheSizeLimit)
{
    PngImage p;
    p.width = 16, p.height = 16, p.colorType = 0;
    p.pixels.assign(256, 40);
    std::vector<uint8_t> png = EncodePng(p);
    const uint32_t w = 8000, h = 6000;
    for (int k = 0; k < 4; ++k) png[16 + k] = uint8_t(w >> (24 - 8 * k)), png[20 + k] = uint8_t(h >> (24 - 8 * k));
    const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + 12, 17);
    for (int k = 0; k < 4; ++k) png[29 + k] = uint8_t(crc >> (24 - 8 * k));

    ASSERT_EQ(BitmapSizeLimit(), kBitmapSizeLimit);
    CAutoDetectDecoder decoder;
    CHeaderBitmap header;
    CByteSource source;
    source.Open("big.png", png.data(), int32_t(png.size()));
    decoder.ReadHeaderSource(&source, &header, 32);
    EXPECT_EQ(decoder.LastFormat(), FORMAT_PNG);
    EXPECT_EQ(header.Width(), 8000);
    EXPECT_EQ(header.Height(), 6000);
    EXPECT_EQ(header.Depth(), 32);

    CMemDibBitmap bitmap;
    CByteSource again;
    again.Open("big.png", png.data(), int32_t(png.size()));
    try {
        decoder.DecodeSource(&again, &bitmap, 32);
        ADD_FAILURE() << "decoded";
    } catch (const CTextException& e) {
        EXPECT_EQ(e.GetCode(), DERR_TOO_LARGE);
    }
    // What fails before the bitmap fails the header read alike.
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    CByteSource notImage;
    notImage.Open("text", text.data(), int32_t(text.size()));
    try {
        decoder.ReadHeaderSource(&notImage, &header, 32);
        ADD_FAILURE() << "read";
    } catch (const CTextException& e) {
        EXPECT_EQ(e.GetCode(), DERR_UNKNOWN_FORMAT);
    }
}

}  // namespace
