// WebP and GIF pictures against the peers' decodes: dwebp (libwebp's own
// tool) and ImageMagick. Over the project's samples, and the files of a
// folder named by DIBDECODE_PEER_IMAGES (scripts/peer-images.sh fills one
// with the test images of Debian's libwebp and giflib source packages).
// Skipped when the peers are missing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/Samples.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Has(const char* command) { return std::system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0; }

// ImageMagick's own convert: a wrapper earlier on the path may change what
// it writes.
const char* Convert() { return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

// RMSE in levels over blue, green and red where either picture shows the
// pixel, and over alpha everywhere; the colour of a pixel both leave
// transparent does not count.
double Rmse(const CBitmapBase& a, const CBitmapBase& b)
{
    double sum = 0;
    size_t n = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x) {
            const uint8_t* p = a.RowTable()[y] + 4 * x;
            const uint8_t* q = b.RowTable()[y] + 4 * x;
            const int channels = p[3] == 0 && q[3] == 0 ? 1 : 4;
            for (int k = 4 - channels; k < 4; ++k, ++n) sum += (double(p[k]) - q[k]) * (double(p[k]) - q[k]);
        }
    return n ? std::sqrt(sum / double(n)) : 0;
}

struct Picture {
    std::string name;
    Bytes bytes;
};

std::vector<Picture> Pictures(const char* extension)
{
    std::vector<Picture> out;
    for (SampleFile& s : AllSamples())
        if (s.name.ends_with(extension)) out.push_back({s.name, s.bytes});
    if (const char* dir = std::getenv("DIBDECODE_PEER_IMAGES"); dir && *dir && std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() == extension)
                out.push_back({e.path().string(), ReadFileBytes(e.path().string())});
    return out;
}

// Decodes name through the peer command (with IN and OUT in it) into a PNG
// and compares; 1 % of the range is the most the pictures may differ by.
void CompareWithPeer(const Picture& pic, const std::string& command, CTempDir& dir)
{
    SCOPED_TRACE(pic.name);
    CAutoDetectDecoder decoder;
    std::unique_ptr<CTestBitmap> ours;
    try {
        ours = DecodeBytes(pic.bytes, 32, decoder);
    } catch (const CTextException& e) {
        ADD_FAILURE() << e.GetText();
        return;
    }
    const std::string in = dir.Write("in" + std::filesystem::path(pic.name).extension().string(), pic.bytes);
    const std::string out = dir.Path() + "/ref.png";
    std::filesystem::remove(out);
    std::string cmd = command;
    cmd.replace(cmd.find("IN"), 2, in);
    cmd.replace(cmd.find("OUT"), 3, out);
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
    auto theirs = DecodeBytes<CAutoDetectDecoder>(ReadFileBytes(out), 32);
    ASSERT_EQ(theirs->Width(), ours->Width());
    ASSERT_EQ(theirs->Height(), ours->Height());
    EXPECT_LE(Rmse(*ours, *theirs), 2.55);
}

bool FirstFrameCoversTheScreen(const Bytes& b)
{
    auto le16 = [&](size_t at) { return at + 1 < b.size() ? b[at] | b[at + 1] << 8 : -1; };
    if (b.size() < 13) return false;
    size_t at = 13 + ((b[10] & 0x80) ? size_t(3) << ((b[10] & 7) + 1) : 0);
    while (at < b.size() && b[at] == 0x21) {
        at += 2;
        while (at < b.size() && b[at] != 0) at += size_t(b[at]) + 1;
        ++at;
    }
    return at + 9 < b.size() && b[at] == 0x2C && le16(at + 1) == 0 && le16(at + 3) == 0 && le16(at + 5) == le16(6) &&
           le16(at + 7) == le16(8);
}

TEST(Peers, WebpAgreesWithDwebp)
{
    if (!DIBDECODE_WEBP) GTEST_SKIP() << "built without libwebp";
    if (!Has("dwebp -version")) GTEST_SKIP() << "dwebp is absent";
    CTempDir dir;
    int compared = 0;
    for (const Picture& pic : Pictures(".webp")) {
        // dwebp decodes stills only; the animation's first frame is held to
        // known content in the decoder's tests.
        if (pic.name.find("anim") != std::string::npos) continue;
        CompareWithPeer(pic, "dwebp 'IN' -o 'OUT'", dir);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(Peers, GifAgreesWithImageMagick)
{
    if (!Has((std::string(Convert()) + " -version").c_str())) GTEST_SKIP() << "ImageMagick's convert is absent";
    CTempDir dir;
    int compared = 0;
    for (const Picture& pic : Pictures(".gif")) {
        // ImageMagick shows the uncovered screen in the background colour,
        // browsers and this decoder transparent: only frames that cover it.
        if (!FirstFrameCoversTheScreen(pic.bytes)) continue;
        CompareWithPeer(pic, std::string(Convert()) + " 'IN[0]' 'OUT'", dir);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
