// The PNG image data inflated ahead by libdeflate: taken where it is safe,
// and libpng's own reading everywhere else, with results that cannot be told
// apart from libpng's either way.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestUtil.h"
#include "libdecoders/PngFileDecoder.h"
#include "libdecoders/PngInflate.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One PNG chunk in the form Split and Join trade it. The length field has no member, since Join
// takes it from data.size(); the CRC is worked out anew too, unless keepCrc asks for a wrong one.
struct Chunk {
    std::string type;
    Bytes data;
    bool keepCrc = false;  // write crc as it is instead of a right one
    // Written only when keepCrc is set. Split leaves it at 0 and does not carry the CRC of the
    // file it reads.
    uint32_t crc = 0;
};

// Each byte is widened to uint32_t before its shift. As a plain int, a first byte of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The counter has to be signed: it runs 24, 16, 8, 0 and ends at -8, which an unsigned one could
// not reach.
void AppendBe32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// Needs a well-formed file. The loop only makes sure that an empty chunk's 12 bytes are left; a
// length that points past the end is not caught before the data is copied.
std::vector<Chunk> Split(const Bytes& png)
{
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = Be32(&png[at]);
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
        c.data.assign(png.begin() + long(at + 8), png.begin() + long(at + 8 + len));
        chunks.push_back(c);
        // 12 is the length, the type and the CRC, 4 bytes each; len counts the data alone.
        at += 12 + len;
    }
    return chunks;
}

Bytes Join(const std::vector<Chunk>& chunks)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& c : chunks) {
        AppendBe32(b, uint32_t(c.data.size()));
        // Taken behind the length field, because a chunk's CRC covers its type and data but not
        // its length. That is also why the crc32 call below counts 4 bytes more than the data.
        const size_t typeAt = b.size();
        b.insert(b.end(), c.type.begin(), c.type.end());
        b.insert(b.end(), c.data.begin(), c.data.end());
        AppendBe32(b, c.keepCrc ? c.crc : uint32_t(crc32(0, &b[typeAt], uInt(c.data.size() + 4))));
    }
    return b;
}

// The IDAT data of a file in one piece, and the file's chunks with one IDAT
// chunk per piece of it cut at the given offsets.
Bytes IdatData(const std::vector<Chunk>& chunks)
{
    Bytes z;
    for (const auto& c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

// The cuts must rise and stay within z. Equal neighbours make an empty chunk: {1, 2, 5000, 5000,
// 9000} gives pieces of 1, 1, 4998, 0 and 4000 bytes, then the rest. With no cuts the whole of z
// becomes one chunk. The list is taken by value because the end of z is added to it.
std::vector<Chunk> WithIdat(const std::vector<Chunk>& chunks, const Bytes& z, std::vector<size_t> cuts = {})
{
    std::vector<Chunk> out;
    for (const auto& c : chunks) {
        if (c.type == "IDAT") continue;
        // The new run goes right before IEND, so a chunk that stood behind the old IDAT data ends
        // up in front of the new.
        if (c.type == "IEND") {
            size_t from = 0;
            cuts.push_back(z.size());
            for (size_t to : cuts) {
                out.push_back({"IDAT", Bytes(z.begin() + long(from), z.begin() + long(to))});
                from = to;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Noise on a gradient, so that the data does not shrink to nothing.
PngImage Picture(int32_t w, int32_t h, int colorType, int bitDepth, bool interlaced = false)
{
    PngImage img;
    img.width = w, img.height = h, img.colorType = colorType, img.bitDepth = bitDepth, img.interlaced = interlaced;
    img.compressionLevel = 1;
    const size_t stride = PngRowBytes(w, colorType, bitDepth);
    uint32_t seed = 12345;
    img.pixels.resize(stride * size_t(h));
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same picture on every
        // run, so offsets into its compressed data stay meaningful.
        seed = seed * 1103515245u + 12345u;
        // The gradient rises by one every four bytes of a row, and the top four bits of the seed
        // add 0 to 15. At 160 RGB pixels a row has 480 bytes, so the gradient runs from 0 to 119.
        img.pixels[i] = uint8_t((i % stride) / 4 + (seed >> 28));
    }
    // Three bytes for each index the bit depth can express: 4 bits give 16 entries and 48 bytes.
    if (colorType == 3)
        for (int i = 0; i < 3 * (1 << (bitDepth < 8 ? bitDepth : 8)); ++i) img.palette.push_back(uint8_t(i * 7));
    return img;
}

// EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
// value.
Bytes Encode(const PngImage& img)
{
    Bytes b = EncodePng(img);
    EXPECT_FALSE(b.empty());
    return b;
}

// Everything the reader hands out, and whether it inflated.
struct Served {
    Bytes bytes;
    bool inflated;
};

// Reads blocks of 4096 bytes until one is refused, then single bytes for the tail: 10000 bytes
// come as two blocks and 1808 single reads. This counts on a refused block read leaving the
// position where it was.
Served ReadAll(const Bytes& png, int32_t depth)
{
    CByteSource source;
    source.Open("memory", png.data(), int32_t(png.size()));
    CPngStreamReader reader(&source, depth);
    Served s;
    uint8_t buffer[4096];
    for (size_t n : {sizeof buffer, size_t(1)})
        while (reader.Read(nullptr, buffer, n)) s.bytes.insert(s.bytes.end(), buffer, buffer + n);
    s.inflated = reader.Inflated();
    return s;
}

// A decode's whole outcome: the bitmap, or the error.
struct Outcome {
    CaughtError error;
    uint16_t depth = 0;
    bool alpha = false;
    Bytes pixels, palette;
    // After a failed decode the bitmap fields keep their defaults, so two failures are equal when
    // code and text agree.
    bool operator==(const Outcome& o) const
    {
        return error.thrown == o.error.thrown && error.code == o.error.code && error.text == o.error.text &&
               depth == o.depth && alpha == o.alpha && pixels == o.pixels && palette == o.palette;
    }
};

// The switch is global and is set to true afterwards, not to what it was before. CatchError holds
// on to the exception, so the switch is set back after a failed decode too.
Outcome Decode(const Bytes& png, int32_t depth, bool inflate)
{
    SetPngInflateEnabled(inflate);
    Outcome o;
    std::unique_ptr<CTestBitmap> bmp;
    o.error = CatchError([&] { bmp = DecodeBytes<CPngFileDecoder>(png, depth); });
    SetPngInflateEnabled(true);
    // Stays empty when the decoder threw, because the assignment inside the lambda was then not
    // reached.
    if (bmp) {
        o.depth = bmp->Depth(), o.alpha = bmp->AlphaFlag(), o.pixels = VisiblePixels(*bmp);
        // 256 entries of 4 bytes. At other depths the palette is left out of the comparison.
        if (bmp->Depth() == 8) o.palette.assign(bmp->Palette(), bmp->Palette() + 1024);
    }
    return o;
}

// Depth 0 lets paletted and grey pictures stay at 8 bits, while 32 has them widened, so both
// output paths are compared.
void ExpectAlike(const Bytes& png, const char* what)
{
    for (int32_t depth : {0, 32}) {
        const Outcome fast = Decode(png, depth, true), plain = Decode(png, depth, false);
        EXPECT_TRUE(fast == plain) << what << " at depth " << depth << ": " << fast.error.text << " / "
                                   << plain.error.text;
    }
}

struct InflateCase {
    const char* name;
    Bytes png;
    int32_t depth;
    // Whether the reader is expected to hand out its own inflated stream and not the file as it
    // is.
    bool inflated;
};

std::vector<InflateCase> InflateCases()
{
    const Bytes rgb = Encode(Picture(160, 64, 2, 8));
    const auto chunks = Split(rgb);
    const Bytes z = IdatData(chunks);
    // Three IDAT chunks from the encoder itself.
    EXPECT_GT(z.size(), 2 * 8192u);
    auto withIdat = [&](const Bytes& data, std::vector<size_t> cuts = {}) { return Join(WithIdat(chunks, data, cuts)); };
    // The cuts at 1 and 2 put the two bytes of the zlib header into chunks of their own, and 5000
    // given twice makes an empty chunk. The size check above also keeps 9000 inside z.
    const Bytes several = withIdat(z, {1, 2, 5000, 5000, 9000});

    Bytes badCrc = several;
    {
        auto c = Split(several);
        // An early chunk of the run gets the wrong CRC, with good IDAT chunks still to follow.
        c[2].keepCrc = true, c[2].crc = 0x12345678;
        badCrc = Join(c);
    }
    Bytes split;
    {
        auto c = Split(several);
        c.insert(c.begin() + 3, Chunk{"tEXt", {'a', 0, 'b'}});
        split = Join(c);
    }
    Bytes secondRun;
    {
        auto c = Split(withIdat(z));
        // Inserted before IEND, the last chunk, so the first IDAT run is already complete when the
        // second one turns up.
        c.insert(c.end() - 1, {Chunk{"tEXt", {'a', 0, 'b'}}, Chunk{"IDAT", {1, 2, 3}}});
        secondRun = Join(c);
    }
    Bytes trailing = z;
    trailing.insert(trailing.end(), {1, 2, 3});
    Bytes brokenAdler = z;
    // The last four bytes of a zlib stream are its Adler-32, so the deflate data stays intact and
    // only the checksum disagrees.
    brokenAdler.back() ^= 1;
    Bytes brokenDeflate = z;
    brokenDeflate[z.size() / 2] ^= 0x55;
    // The same picture one row shorter and one row longer behind this header.
    const Bytes shortData = IdatData(Split(Encode(Picture(160, 63, 2, 8))));
    const Bytes longData = IdatData(Split(Encode(Picture(160, 65, 2, 8))));
    // A deflate stream naming a 16 KiB window.
    Bytes smallWindow = z;
    // The high nibble 6 names a window of 2^(6+8) bytes and the low nibble 8 is deflate. The two
    // bytes read as one number must divide by 31: 0x6800 is 26624, which leaves 26, so the second
    // byte becomes 5. Without this the header itself would be invalid.
    smallWindow[0] = 0x68, smallWindow[1] = uint8_t(31 - (0x68 * 256) % 31);
    Bytes emptyIdats;
    {
        auto c = Split(several);
        c.insert(c.begin() + 2, Chunk{"IDAT", {}});
        c.insert(c.end() - 1, Chunk{"IDAT", {}});
        emptyIdats = Join(c);
    }

    // Just too large at 32 bits, but not at 8.
    const Bytes bigPalette = Encode([] {
        PngImage img;
        // 4096 x 2040 is 8,355,840 bytes at 8 bits, just under 8 MiB (8,388,608), and four times
        // as much at 32 bits.
        img.width = 4096, img.height = 2040, img.colorType = 3, img.bitDepth = 8, img.compressionLevel = 1;
        img.pixels.assign(size_t(img.width) * size_t(img.height), 1);
        img.palette = {1, 2, 3, 4, 5, 6};
        return img;
    }());

    // Sizes that libpng refuses only after the reader has looked at them.
    auto huge = Split(rgb);
    // IHDR data: width and height of 0x7FFFFFFF, then bit depth 8 and colour type 2. Join gives
    // the chunk a right CRC, so the sizes are what gets it refused.
    huge[0].data = {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 8, 2, 0, 0, 0};

    return {
        {"one IDAT chunk", withIdat(z), 32, true},
        {"IDAT chunks of all sizes", several, 32, true},
        {"empty IDAT chunks within the run", emptyIdats, 32, true},
        {"interlaced", Encode(Picture(160, 64, 2, 8, true)), 32, true},
        {"RGBA 16 bit, interlaced", Encode(Picture(100, 37, 6, 16, true)), 32, true},
        {"grey 1 bit", Encode(Picture(1000, 170, 0, 1)), 0, true},
        {"palette 4 bit, interlaced", Encode(Picture(333, 101, 3, 4, true)), 0, true},
        {"palette 8 bit fitting at depth 0", bigPalette, 0, true},
        // libpng's own way:
        {"palette 8 bit too large at depth 32", bigPalette, 32, false},
        {"bad IDAT CRC", badCrc, 32, false},
        {"truncated inside the IDAT run", Bytes(several.begin(), several.begin() + long(several.size() / 2)), 32,
         false},
        {"trailing data behind the deflate stream", withIdat(trailing, {100}), 32, false},
        {"IDAT chunks split by another chunk", split, 32, false},
        {"a second IDAT run behind another chunk", secondRun, 32, false},
        {"deflate stream broken", withIdat(brokenDeflate), 32, false},
        {"Adler-32 wrong", withIdat(brokenAdler), 32, false},
        {"stream one row short", withIdat(shortData), 32, false},
        {"stream one row long", withIdat(longData), 32, false},
        {"16 KiB window", withIdat(smallWindow), 32, false},
        {"width and height of 2^31 - 1", Join(huge), 32, false},
        {"small image, small window", Encode(Picture(8, 8, 2, 8)), 32, false},
        {"RGB too large at any depth", Encode([] {
             PngImage img;
             // At four bytes a pixel this makes 8,396,800 bytes, one row of 8192 more than 8 MiB.
             img.width = 2048, img.height = 1025, img.colorType = 2, img.compressionLevel = 1;
             img.pixels.assign(size_t(img.width) * 3 * size_t(img.height), 9);
             return img;
         }()),
         0, false},
    };
}

TEST(PngInflate, TakenWhereSafeAndDecodingAsLibpngDoes)
{
    for (const auto& c : InflateCases()) {
        SCOPED_TRACE(c.name);
        const Served served = ReadAll(c.png, c.depth);
        EXPECT_EQ(served.inflated, c.inflated);
        if (served.inflated) {
            // The stream handed out is a PNG file of the same picture, which
            // libpng reads with every check on.
            EXPECT_NE(served.bytes, c.png);
            EXPECT_TRUE(Decode(served.bytes, c.depth, false) == Decode(c.png, c.depth, false));
        } else {
            // Byte for byte, wrong CRCs and cut ends included, so that libpng meets the same
            // faults as in the file.
            EXPECT_EQ(served.bytes, c.png);
        }
        ExpectAlike(c.png, c.name);
    }
}

TEST(PngInflate, OffServesTheFileUnchanged)
{
    const Bytes png = Encode(Picture(160, 64, 2, 8));
    // Shows first that this picture is one the reader inflates; otherwise the result with the
    // switch off would prove nothing.
    ASSERT_TRUE(ReadAll(png, 32).inflated);
    SetPngInflateEnabled(false);
    const Served served = ReadAll(png, 32);
    // Set back ahead of the checks, since the tests after this one expect it on.
    SetPngInflateEnabled(true);
    EXPECT_FALSE(served.inflated);
    EXPECT_EQ(served.bytes, png);
}

TEST(PngInflate, SamplesAndTheirTruncationsDecodeAlike)
{
    for (const auto& s : PngSamples()) {
        SCOPED_TRACE(s.name);
        ExpectAlike(s.bytes, s.name.c_str());
        const size_t n = s.bytes.size();
        // Every length up to 16, then steps of about a sixteenth: 2 at 16, 11 at 160. The full
        // length is left to ExpectAlike above.
        for (size_t len = 0; len < n; len += 1 + len / 16) {
            const Bytes cut(s.bytes.begin(), s.bytes.begin() + long(len));
            const Outcome fast = Decode(cut, 32, true), plain = Decode(cut, 32, false);
            ASSERT_TRUE(fast == plain) << len << ": " << fast.error.text << " / " << plain.error.text;
        }
    }
}

TEST(PngInflate, CorpusDecodesAlike)
{
    const char* env = std::getenv("DIBDECODE_CORPUS");
    // The environment variable wins over the directory compiled in.
    const std::filesystem::path dir = std::filesystem::path(env ? env : DIBDECODE_CORPUS_DIR) / "png";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int files = 0, inflated = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const Bytes png = ReadFileBytes(entry.path().string());
        ExpectAlike(png, entry.path().string().c_str());
        ++files;
        inflated += ReadAll(png, 32).inflated;
    }
    // An empty directory would otherwise pass without a single comparison, and a corpus where
    // nothing inflates would only compare libpng with itself.
    EXPECT_GT(files, 0);
    EXPECT_GT(inflated, 0);
    std::printf("%d of %d files inflated ahead\n", inflated, files);
}

}  // namespace
