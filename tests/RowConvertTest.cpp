// The row converters: what each portable one makes of a few bytes, and every
// SIMD variant the processor runs against its portable twin on all widths
// around the vector steps, at odd source offsets, with guard bytes behind
// the row.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "convert/RowConvert.h"

namespace {

using rowconvert::Conversion;
using Bytes = std::vector<uint8_t>;

// Entry i is blue i, green 255 - i, red i ^ 0x5A, fourth byte 255.
Bytes TestPalette()
{
    Bytes p(1024);
    // Blue, green and red differ from one another in every entry, so a converter that swaps two of
    // them is caught at any index. Entry 200 is 200, 55, 0x92, 255.
    for (int i = 0; i < 256; ++i) p[4 * i] = uint8_t(i), p[4 * i + 1] = uint8_t(255 - i), p[4 * i + 2] = uint8_t(i ^ 0x5A), p[4 * i + 3] = 255;
    return p;
}

// Source bytes one pixel of each conversion takes (per pixel; the packed
// index forms give a fraction), and destination bytes it makes.
struct Shape {
    int srcBitsPerPixel;
    int dstBytes;
};
// The default stands for the conversions with four source bytes a pixel. A new conversion with
// another size needs a case of its own: if its pixels are larger, the tests would give it too
// short a source.
Shape ShapeOf(Conversion c)
{
    switch (c) {
    case Conversion::Copy8: return {8, 1};
    case Conversion::Index4ToIndex: return {4, 1};
    case Conversion::Index2ToIndex: return {2, 1};
    case Conversion::Index1ToIndex: return {1, 1};
    case Conversion::Index8ToBgra: return {8, 4};
    case Conversion::Index4ToBgra: return {4, 4};
    case Conversion::Index2ToBgra: return {2, 4};
    case Conversion::Index1ToBgra: return {1, 4};
    case Conversion::Bgr24ToBgra: case Conversion::Rgb24ToBgra: return {24, 4};
    case Conversion::Grey8ToBgra: return {8, 4};
    case Conversion::X555LeToBgra: case Conversion::A1555LeToBgra: case Conversion::X555BeToBgra: return {16, 4};
    // Three planes of one byte a pixel lie end to end, so the whole row still takes 24 bits a
    // pixel.
    case Conversion::Planes3ToBgra: return {24, 4};
    case Conversion::GreyAlphaToBgra: case Conversion::GreyXToBgra: return {16, 4};
    default: return {32, 4};
    }
}

// Room for four bytes a pixel, the widest output, and one more, so a guard byte is left behind the
// row for every conversion.
Bytes ConvertOnce(rowconvert::RowProc proc, const Bytes& src, int32_t width)
{
    const Bytes palette = TestPalette();
    Bytes dst(size_t(width) * 4 + 1, 0xEE);
    // An exact-size copy of the source, so that ASan sees a read past it.
    std::vector<uint8_t> exact(src);
    proc(dst.data(), exact.data(), width, palette.data());
    return dst;
}

TEST(RowConvert, PortableConvertersMakeTheDocumentedPixels)
{
    struct Case {
        Conversion c;
        int32_t width;
        Bytes src, dst;
    };
    // Packed indices come from the high bits down: 0x1B is 00 01 10 11 and gives 0, 1, 2, 3. Bits
    // left over in the last byte are ignored, as the F of 0x3F at width 3. For Planes3, 1 to 6 at
    // width 2 are the planes 1 2, 3 4 and 5 6, so the first pixel has red 1, green 3 and blue 5.
    const Case cases[] = {
        {Conversion::Index4ToIndex, 3, {0x12, 0x3F}, {1, 2, 3}},
        {Conversion::Index2ToIndex, 5, {0x1B, 0xC0}, {0, 1, 2, 3, 3}},
        {Conversion::Index1ToIndex, 10, {0xA0, 0x80}, {1, 0, 1, 0, 0, 0, 0, 0, 1, 0}},
        {Conversion::Index8ToBgra, 2, {0, 200}, {0, 255, 0x5A, 255, 200, 55, 200 ^ 0x5A, 255}},
        {Conversion::Index4ToBgra, 3, {0x1F, 0x20}, {1, 254, 1 ^ 0x5A, 255, 15, 240, 15 ^ 0x5A, 255, 2, 253, 2 ^ 0x5A, 255}},
        {Conversion::Index1ToBgra, 2, {0x80}, {1, 254, 1 ^ 0x5A, 255, 0, 255, 0x5A, 255}},
        {Conversion::Bgr24ToBgra, 1, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 255}},
        {Conversion::Rgb24ToBgra, 1, {0x10, 0x20, 0x30}, {0x30, 0x20, 0x10, 255}},
        {Conversion::RgbaToBgra, 1, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {Conversion::AbgrToBgra, 1, {4, 3, 2, 1}, {3, 2, 1, 4}},
        {Conversion::Grey8ToBgra, 2, {7, 250}, {7, 7, 7, 255, 250, 250, 250, 255}},
        // 5-bit components widened by a shift alone: 31 becomes 248.
        {Conversion::X555LeToBgra, 2, {0xFF, 0x7F, 0x1F, 0x80}, {248, 248, 248, 255, 248, 0, 0, 255}},
        {Conversion::A1555LeToBgra, 2, {0xFF, 0xFF, 0xFF, 0x7F}, {248, 248, 248, 255, 248, 248, 248, 0}},
        {Conversion::X555BeToBgra, 2, {0x7F, 0xFF, 0x80, 0x00}, {248, 248, 248, 255, 0, 0, 0, 255}},
        {Conversion::Planes3ToBgra, 2, {1, 2, 3, 4, 5, 6}, {5, 3, 1, 255, 6, 4, 2, 255}},
        {Conversion::Planes4ToBgra, 1, {9, 1, 2, 3}, {3, 2, 1, 9}},
        {Conversion::BgrxToBgra, 2, {1, 2, 3, 0, 4, 5, 6, 0x80}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {Conversion::GreyAlphaToBgra, 2, {7, 0, 250, 0x80}, {7, 7, 7, 0, 250, 250, 250, 0x80}},
        {Conversion::GreyXToBgra, 2, {7, 0, 250, 0x80}, {7, 7, 7, 255, 250, 250, 250, 255}},
        // (255 - ink)(255 - K) / 255 truncated; inverted: ink x K / 255.
        {Conversion::CmykToBgra, 3, {0, 0, 0, 0, 255, 128, 1, 0, 10, 20, 30, 100},
         {255, 255, 255, 255, 254, 127, 0, 255, 136, 142, 148, 255}},
        {Conversion::InvertedCmykToBgra, 3, {255, 255, 255, 255, 0, 127, 254, 255, 245, 235, 225, 155},
         {255, 255, 255, 255, 254, 127, 0, 255, 136, 142, 148, 255}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "conversion " << int(k.c));
        // The SIMD variants have to give the written pixels as well, so a mistake they shared with
        // the portable one would still show.
        for (const auto& v : rowconvert::RowProcVariants(k.c)) {
            SCOPED_TRACE(v.name);
            Bytes got = ConvertOnce(v.proc, k.src, k.width);
            // Looks at the first byte behind the row. The index is valid because the expected row
            // has at most width x 4 bytes and the buffer one more.
            EXPECT_EQ(got[k.dst.size()], 0xEE) << "wrote past the row";
            got.resize(k.dst.size());
            EXPECT_EQ(got, k.dst);
        }
    }
}

TEST(RowConvert, EveryVariantMatchesThePortableOne)
{
    // A fixed seed, so a failing width and offset fail again on the next run.
    std::mt19937 rng(5);
    const Bytes palette = TestPalette();
    for (int c = 0; c < int(Conversion::Count); ++c) {
        const auto variants = rowconvert::RowProcVariants(Conversion(c));
        ASSERT_FALSE(variants.empty());
        // Entry 0 is the reference below; with any other order the variants would be measured
        // against the wrong one.
        ASSERT_STREQ(variants[0].name, "portable");
        const Shape shape = ShapeOf(Conversion(c));
        // Width 0 must write nothing. 75 is more than twice 32, so every remainder of a 16 or 32
        // pixel step comes up at least twice.
        for (int32_t w = 0; w <= 75; ++w)
            for (size_t offset : {0, 1, 3}) {
                // Exactly the row's source bytes behind an odd offset.
                const size_t bytes = (size_t(w) * size_t(shape.srcBitsPerPixel) + 7) / 8;
                Bytes block(offset + bytes);
                for (auto& b : block) b = uint8_t(rng());
                std::vector<uint8_t> src(block);
                // The 16 bytes behind the row take part in the comparison, so a variant that
                // stores a whole vector past the end differs here.
                Bytes want(size_t(w) * size_t(shape.dstBytes) + 16, 0xEE);
                variants[0].proc(want.data(), src.data() + offset, w, palette.data());
                for (size_t k = 1; k < variants.size(); ++k) {
                    Bytes got(want.size(), 0xEE);
                    variants[k].proc(got.data(), src.data() + offset, w, palette.data());
                    ASSERT_EQ(got, want) << "conversion " << c << ", " << variants[k].name << ", width " << w;
                }
            }
    }
}

TEST(RowConvert, FourByteConversionsWorkInPlace)
{
    for (Conversion c : {Conversion::RgbaToBgra, Conversion::CmykToBgra, Conversion::InvertedCmykToBgra})
        for (const auto& v : rowconvert::RowProcVariants(c)) {
            // 37 pixels leave 1 or 5 over after steps of 4, 8 or 16, so the tail is converted in
            // place too. The row is built anew for each variant, as the one before has overwritten
            // it.
            Bytes row(4 * 37);
            for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7);
            Bytes want(row.size());
            // Has to run before the in-place call, which destroys the source. These conversions
            // look nothing up, hence no palette.
            rowconvert::RowProcVariants(c)[0].proc(want.data(), row.data(), 37, nullptr);
            v.proc(row.data(), row.data(), 37, nullptr);
            EXPECT_EQ(row, want) << "conversion " << int(c) << ", " << v.name;
        }
}

// Every ink and K byte pair, against the formula, in every variant.
TEST(RowConvert, CmykArithmeticIsExactForEveryPair)
{
    // 65536 pixels. While ink runs from 0 to 255, 255 - ink and ink ^ 0x55 each take every value
    // once as well, so all three colour channels meet every pair with K.
    Bytes src;
    for (int k = 0; k < 256; ++k)
        for (int ink = 0; ink < 256; ++ink) src.insert(src.end(), {uint8_t(ink), uint8_t(255 - ink), uint8_t(ink ^ 0x55), uint8_t(k)});
    const int32_t w = int32_t(src.size() / 4);
    for (Conversion c : {Conversion::CmykToBgra, Conversion::InvertedCmykToBgra}) {
        const bool inverted = c == Conversion::InvertedCmykToBgra;
        // Integer division cuts off the fraction: ink 10 and K 100 give 245 x 155 / 255 = 148.9,
        // so 148. Rounding would give 149 and fail.
        auto f = [&](int ink, int k) { return uint8_t(inverted ? ink * k / 255 : (255 - ink) * (255 - k) / 255); };
        Bytes want(src.size());
        // Source order is cyan, magenta, yellow, K and the output is blue first, so yellow makes
        // byte 0 and cyan byte 2.
        for (size_t i = 0; i < src.size(); i += 4)
            want[i] = f(src[i + 2], src[i + 3]), want[i + 1] = f(src[i + 1], src[i + 3]), want[i + 2] = f(src[i], src[i + 3]),
            want[i + 3] = 255;
        for (const auto& v : rowconvert::RowProcVariants(c)) {
            Bytes got(src.size());
            v.proc(got.data(), src.data(), w, nullptr);
            EXPECT_EQ(got, want) << "conversion " << int(c) << ", " << v.name;
        }
    }
}

// Nothing is timed. The rule checked is that RowProcVariants lists the portable one first and the
// preferred one last; where there is only one variant, both ends are the same.
TEST(RowConvert, PickIsTheFastestVariantUnlessPortableIsForced)
{
    for (int c = 0; c < int(Conversion::Count); ++c) {
        const auto variants = rowconvert::RowProcVariants(Conversion(c));
        const auto expected = rowconvert::PortableForced() ? variants.front().proc : variants.back().proc;
        EXPECT_EQ(rowconvert::PickRowProc(Conversion(c)), expected) << "conversion " << c;
    }
}

TEST(RowConvert, GreyRamps)
{
    struct Case {
        int32_t count, top;
        Bytes greys;
    };
    // Entry i is i x top / (count - 1): 4 entries up to 255 go in steps of 85, and 16 entries up
    // to 240 in steps of 16.
    const Case cases[] = {{2, 128, {0, 128}}, {4, 255, {0, 85, 170, 255}}, {16, 240, {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240}}};
    for (const Case& k : cases) {
        Bytes entries(size_t(k.count) * 4);
        rowconvert::FillGreyRamp(entries.data(), k.count, k.top);
        for (int32_t i = 0; i < k.count; ++i)
            EXPECT_EQ(Bytes(entries.begin() + 4 * i, entries.begin() + 4 * i + 4), (Bytes{k.greys[i], k.greys[i], k.greys[i], 255}));
    }
    Bytes full(1024);
    rowconvert::FillGreyRamp(full.data(), 256, 255);
    // With 256 entries up to 255 the step is exactly 1. The green byte stands for the entry, since
    // the cases above compare all four.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(full[4 * i + 1], i);
}

}  // namespace
