// Every pixel a successful decode hands out is written by the decoder: each
// sample image is decoded twice, into storage filled beforehand with two
// different marker bytes, and both decodes must agree byte for byte (a byte
// the decoder left alone would keep its marker and differ). Both bitmap
// forms, at depth 32 (the host's) and at the decoder's own choice.

#include <gtest/gtest.h>

#include <cstring>

#include "TestUtil.h"
#include "bitmap/DibSection.h"
#include "bitmap/GdiDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/BmpWriter.h"
#include "tools/samples/Samples.h"

namespace {

template <class Base>
class CMarkedBitmap : public Base {
public:
    explicit CMarkedBitmap(uint8_t marker) : m_marker(marker) {}

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override
    {
        Base::AllocStorage(width, height, depth, alpha);
        // The rows' visible bytes only: the padding is the bitmap's own.
        const size_t bytes = (size_t(width) * depth + 7) / 8;
        for (int32_t y = 0; y < height; ++y) std::memset(this->RowTable()[y], m_marker, bytes);
    }

private:
    uint8_t m_marker;
};

template <class Base>
bool Decode(const SampleFile& file, int32_t depth, uint8_t marker, std::vector<uint8_t>* pixels)
{
    CMarkedBitmap<Base> bitmap(marker);
    try {
        CAutoDetectDecoder decoder;
        CByteSource source;
        source.Open(file.name.c_str(), file.bytes.data(), int32_t(file.bytes.size()));
        decoder.DecodeSource(&source, &bitmap, depth);
    } catch (const CTextException&) {
        return false;  // failures hand out nothing
    }
    *pixels = VisiblePixels(bitmap);
    return true;
}

// Run-length files whose records leave gaps: a line ended early, and an
// end of bitmap before the last rows.
std::vector<SampleFile> GapFiles()
{
    std::vector<SampleFile> files;
    for (uint32_t compression : {1u, 2u}) {
        BmpLayout s;
        s.width = 7, s.height = 3, s.bpp = compression == 1 ? 8 : 4, s.compression = compression;
        for (uint32_t i = 0; i < 16; ++i) s.palette.push_back(i * 0x0F0F0Fu);
        s.data = {0x02, 0x35, 0x00, 0x00, 0x00, 0x03, 0x12, 0x34, 0x00, 0x00, 0x00, 0x01};
        files.push_back({compression == 1 ? "gaps_rle8.bmp" : "gaps_rle4.bmp", WriteBmp(s)});
        // Lines wide enough for the block stores past short runs.
        s.width = 40, s.height = 4;
        s.data = {0x05, 0x35, 0x00, 0x00, 0x00, 0x03, 0x12, 0x34, 0x56, 0x00, 0x14, 0x21,
                  0x00, 0x00, 0x02, 0x77, 0x00, 0x01};
        files.push_back({compression == 1 ? "wide_gaps_rle8.bmp" : "wide_gaps_rle4.bmp", WriteBmp(s)});
    }
    return files;
}

template <class Base>
void EverySampleWritesEveryPixel()
{
    std::vector<SampleFile> files = AllSamples();
    for (SampleFile& f : GapFiles()) files.push_back(std::move(f));
    for (const SampleFile& file : files)
        for (int32_t depth : {32, 0}) {
            SCOPED_TRACE(testing::Message() << file.name << " at depth " << depth);
            std::vector<uint8_t> a, b;
            const bool ok = Decode<Base>(file, depth, 0xCD, &a);
            ASSERT_EQ(Decode<Base>(file, depth, 0x32, &b), ok);
            if (!ok) continue;
            ASSERT_EQ(a.size(), b.size());
            size_t differ = 0;
            for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
            EXPECT_EQ(differ, 0u) << "bytes the decoder never wrote";
        }
}

TEST(Marker, EverySampleWritesEveryPixelOfAPackedBitmap) { EverySampleWritesEveryPixel<CMemDibBitmap>(); }

TEST(Marker, EverySampleWritesEveryPixelOfASection) { EverySampleWritesEveryPixel<CGdiDibBitmap>(); }

#if !defined(_WIN32)
TEST(Marker, SectionRowPaddingIsCleared)
{
    // Depth 8, width 5: rows of 5 bytes padded to 8, which no decoder writes.
    uint8_t header[40];
    WriteBitmapInfoHeader(header, 5, 3, 8);
    uint8_t* pixels = nullptr;
    DibSectionHandle h = CreateDibSection(header, &pixels);
    ASSERT_NE(h, nullptr);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t i = 5; i < 8; ++i) EXPECT_EQ(pixels[y * 8 + i], 0) << "row " << y;
    DeleteDibSection(h);
}
#endif

}  // namespace
