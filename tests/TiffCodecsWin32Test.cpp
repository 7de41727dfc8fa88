#ifdef _WIN32
#include <gtest/gtest.h>

#include <vector>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"

namespace {

// A 1 x 1 grey TIFF whose one strip claims the given compression.
std::vector<uint8_t> TinyTiff(uint16_t compression)
{
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint16_t entries[][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, compression},
                                   {262, 3, 1}, {273, 4, 0}, {277, 3, 1}, {278, 3, 1}, {279, 4, 1}};
    const uint32_t stripOffset = 8 + 2 + 9 * 12 + 4;
    auto put16 = [&](uint32_t v) { t.push_back(uint8_t(v)); t.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    put16(9);
    for (const auto& e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(1);
        const uint32_t value = e[0] == 273 ? stripOffset : e[2];
        if (e[1] == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    }
    put32(0);
    t.push_back(0x80);
    return t;
}

}  // namespace

// The DLL's libtiff has only the codecs whose libraries it is linked with.
TEST(TiffCodecsWin32, SchemesWithoutTheirLibraryAreRefusedWithCode1)
{
    const struct {
        const char* name;
        uint16_t compression;
    } schemes[] = {{"LZMA", 34925}, {"ZSTD", 50000}, {"WebP", 50001}, {"JBIG", 34661}, {"LERC", 34887}};
    for (const auto& s : schemes) {
        const auto e = CatchError([&] { DecodeBytes<CAutoDetectDecoder>(TinyTiff(s.compression), 32); });
        EXPECT_TRUE(e.thrown) << s.name;
        EXPECT_EQ(e.code, DERR_BAD_SIGNATURE) << s.name << ": " << e.text;
    }
    // The same file uncompressed decodes: the refusals are the codecs'.
    const auto plain = DecodeBytes<CAutoDetectDecoder>(TinyTiff(1), 32);
    EXPECT_EQ(PixelAt(*plain, 0, 0) & 0xFFFFFF, 0x808080u);
}
#endif  // _WIN32
