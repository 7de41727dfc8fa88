// Conformance over the public sample files with reference decodes: every
// file decodes to exactly its reference, or fails with the expected code.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CorpusManifest.h"
#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"

namespace {

std::string CorpusDir()
{
    if (const char* env = std::getenv("DIBDECODE_CORPUS")) return env;
    return DIBDECODE_CORPUS_DIR;
}

bool HaveCorpus() { return std::filesystem::exists(CorpusDir() + "/manifest.tsv"); }

std::vector<CorpusEntry> Rows() { return ReadCorpusManifest(CorpusDir()); }

std::string TestName(const testing::TestParamInfo<CorpusEntry>& info)
{
    std::string name;
    for (char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Per byte, the largest difference allowed against the reference.
int Tolerance(const CorpusEntry& row)
{
#if defined(_WIN32)
    // The Windows build's JPEG library is built separately; its float IDCT
    // SIMD paths may round differently from the Linux library's.
    if (row.HoldsJpeg()) return 2;
#endif
    (void)row;
    return 0;
}

// The code and message an error row expects from this build. A 32-bit
// libtiff computes row sizes in a 32-bit type: a TIFF whose row needs 4 GiB or
// more is refused by the library itself while its directory is read (code 1),
// before the decoder can apply the size rule that refuses it with code 9 on
// 64-bit builds.
std::pair<int, std::string> ExpectedError(const CorpusEntry& row)
{
    // Error rows name the expected message in their note, after "message: ".
    const std::string marker = "message: ";
    const size_t at = row.note.find(marker);
    std::pair<int, std::string> e(row.ExpectedCode(),
                                  at != std::string::npos ? row.note.substr(at + marker.size()) : std::string());
    // Every BMP header size in use is read now, and the refusal of any other
    // names the size: rows written before that quote the former text.
    if (row.kind == "BMP" && e.second == "Bitmap decoder: BITMAPINFOHEADER has wrong size.") e.second = "Decoder error: BMP info header of ";
    if (sizeof(void*) == 4 && row.file == "tiff/pillow/libtiff_segfault.tif") e = {1, "Cannot handle zero scanline size"};
    // libtiff reads the data in place, as a mapped file, and checks a strip's
    // extent against the data before it reads it: the strip that lies past
    // the end is reported as a read error on the strip, not on a scanline.
    if (row.file == "tiff/pillow/crash-4f085cc12ece8cde18758d42608bed6a2a2cfb1c.tif") e = {1, "Read error on strip 0;"};
    return e;
}

// Files whose reference this project does not follow, with the reason.
// None at present.
const char* SkipReason(const CorpusEntry&) { return nullptr; }

class CorpusTest : public testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusTest, DecodesToItsReference)
{
    const CorpusEntry& row = GetParam();
    if (const char* why = SkipReason(row)) GTEST_SKIP() << why;
    const std::string path = CorpusDir() + "/" + row.file;
    CTestBitmap bitmap;
    CAutoDetectDecoder decoder;
    const auto err = CatchError([&] { decoder.DecodeFile(path.c_str(), &bitmap, 32); });

    if (!row.Ok()) {
        ASSERT_TRUE(err.thrown) << row.file << " decoded, expected " << row.expect;
        const auto [code, message] = ExpectedError(row);
        EXPECT_EQ(err.code, code) << err.text;
        if (!message.empty()) {
            EXPECT_NE(err.text.find(message), std::string::npos) << "text: " << err.text << " expected: " << message;
        }
        return;
    }

    ASSERT_FALSE(err.thrown) << err.code << ": " << err.text;
    EXPECT_STREQ(CAutoDetectDecoder::FormatName(decoder.LastFormat()), row.kind.c_str());
    ASSERT_EQ(bitmap.Width(), row.width);
    ASSERT_EQ(bitmap.Height(), row.height);
    ASSERT_EQ(bitmap.Depth(), 32);
    EXPECT_EQ(bitmap.AlphaFlag(), row.alpha);
    if (row.compare != "bgra" && row.compare != "bgr") return;

    const std::vector<uint8_t> reference = ReadFileBytes(CorpusDir() + "/reference/" + row.file + ".bgra");
    const std::vector<uint8_t> actual = VisiblePixels(bitmap);
    ASSERT_EQ(reference.size(), actual.size());
    const int tolerance = Tolerance(row);
    const size_t step = row.compare == "bgra" ? 1 : 4;
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (step == 4 && i % 4 == 3) continue;
        if (std::abs(int(actual[i]) - int(reference[i])) > tolerance && mismatches++ == 0) first = i;
    }
    EXPECT_EQ(mismatches, 0u) << "first at byte " << first << " (pixel " << first / 4 << ", x "
                              << (first / 4) % size_t(row.width) << ", y " << (first / 4) / size_t(row.width) << ")";
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::ValuesIn(Rows()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusTest);

TEST(CorpusPresence, FolderFound)
{
    if (!HaveCorpus()) GTEST_SKIP() << "no conformance corpus at " << CorpusDir();
    EXPECT_FALSE(ReadCorpusManifest(CorpusDir()).empty());
}

// Every prefix of a file must give a bitmap or a CTextException with a known
// code. By default the prefixes are all those of the first KiB plus a few
// hundred spread over the rest; DIBDECODE_FULL_SWEEP=1 takes every prefix.
class CorpusTruncation : public testing::TestWithParam<CorpusEntry> {};

TEST_P(CorpusTruncation, EveryPrefixFailsCleanly)
{
    const CorpusEntry& row = GetParam();
    const std::vector<uint8_t> full = ReadFileBytes(CorpusDir() + "/" + row.file);
    const bool everyPrefix = std::getenv("DIBDECODE_FULL_SWEEP") != nullptr;
    std::vector<size_t> cuts;
    for (size_t n = 0; n < full.size(); ++n) {
        const bool head = n < 1024;
        const size_t spread = full.size() / 256 + 1;
        if (everyPrefix || head || n % spread == 0 || n + 16 >= full.size()) cuts.push_back(n);
    }
    CAutoDetectDecoder decoder;  // one object for every prefix: no state may carry over
    for (size_t n : cuts) {
        const auto err = CatchError([&] {
            if (!everyPrefix) {
                // Each prefix in a buffer of its own size, so that ASan sees
                // a read past it.
                DecodeBytes(std::vector<uint8_t>(full.begin(), full.begin() + std::ptrdiff_t(n)), 32, decoder);
                return;
            }
            // Every prefix of a large file is too many copies: the source's
            // own bounds, not the buffer's, are what the decoders must keep.
            CByteSource source;
            source.Open("prefix", full.data(), int32_t(n));
            CTestBitmap bitmap;
            decoder.DecodeSource(&source, &bitmap, 32);
        });
        if (err.thrown) {
            ASSERT_TRUE(err.code >= 1 && err.code <= 10 && err.code != 7) << row.file << " cut at " << n << ": " << err.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTruncation, testing::ValuesIn(Rows()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusTruncation);

}  // namespace
