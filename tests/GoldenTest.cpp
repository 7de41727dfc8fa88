// Golden outcomes that travel with the repository: every project sample
// decoded at depths 0 and 32, and every input of fuzz/regress, against the
// lines of tests/goldens.txt. A change that alters a decoded pixel, a
// palette entry, a size, an error code or an error text fails here on any
// clone, with or without the shared conformance corpus.
//
// Regenerate after a change that is meant to alter an outcome:
//     bash scripts/update-goldens.sh
// (it runs this test with DIBDECODE_UPDATE_GOLDENS=1, which rewrites the file
// instead of comparing), and review the diff before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/Samples.h"

namespace {

const int32_t kGoldenDepths[] = {0, 32};

// FNV-1a, 64 bits: stable across platforms and byte orders, and plenty to
// tell one decode from another.
class CHash {
public:
    void Add(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) m_h = (m_h ^ p[i]) * 0x100000001B3ull;
    }
    std::string Hex() const
    {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_h));
        return text;
    }

private:
    uint64_t m_h = 0xCBF29CE484222325ull;
};

// Newlines and backslashes escaped, so that every outcome is one line.
std::string OneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// "WxH dD aA hash" for a bitmap, "fails CODE TEXT" for an error. The hash
// covers the visible bytes of each row, top row first (never the padding),
// and the palette of an 8-bit bitmap. The bitmap fills new storage with a
// marker, so that a pixel left unwritten changes the hash too.
std::string Outcome(const std::vector<uint8_t>& bytes, int32_t depth)
{
    CAutoDetectDecoder decoder;
    std::unique_ptr<CTestBitmap> bitmap;
    const CaughtError e = CatchError([&] { bitmap = DecodeBytes(bytes, depth, decoder); });
    if (e.thrown) return "fails " + std::to_string(e.code) + " " + OneLine(e.text);
    CHash hash;
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
        const std::vector<uint8_t> row = VisibleRow(*bitmap, y);
        hash.Add(row.data(), row.size());
    }
    if (bitmap->Depth() == 8) hash.Add(bitmap->Palette(), 256 * 4);
    return std::to_string(bitmap->Width()) + "x" + std::to_string(bitmap->Height()) + " d" +
           std::to_string(bitmap->Depth()) + " a" + (bitmap->AlphaFlag() ? "1" : "0") + " " + hash.Hex();
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// "in=HASH" of the input bytes: a golden speaks for these bytes only.
std::string InputTag(const std::vector<uint8_t>& bytes)
{
    CHash hash;
    hash.Add(bytes.data(), bytes.size());
    return "in=" + hash.Hex();
}

std::vector<Input> GoldenInputs()
{
    std::vector<Input> inputs;
    for (SampleFile& s : AllSamples()) inputs.push_back({s.name, std::move(s.bytes)});
    std::vector<std::string> regress;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DIBDECODE_REGRESS_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name[0] != '.') regress.push_back(name);
    }
    std::sort(regress.begin(), regress.end());
    for (const std::string& name : regress)
        inputs.push_back({"regress/" + name, ReadFileBytes(std::string(DIBDECODE_REGRESS_DIR) + "/" + name)});
    return inputs;
}

// Key "NAME dDEPTH" -> outcome; lines starting with '#' are comments.
std::map<std::string, std::string> ReadGoldens(const std::string& path)
{
    std::map<std::string, std::string> goldens;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The name holds no space; the key ends after the depth.
        const size_t nameEnd = line.find(' ');
        const size_t keyEnd = nameEnd == std::string::npos ? nameEnd : line.find(' ', nameEnd + 1);
        if (keyEnd == std::string::npos) {
            goldens["(malformed) " + line] = "";
            continue;
        }
        goldens[line.substr(0, keyEnd)] = line.substr(keyEnd + 1);
    }
    return goldens;
}

const char kHeader[] =
    "# Golden outcomes: each project sample (tools/samples) and each file of\n"
    "# fuzz/regress, decoded through CAutoDetectDecoder from memory at depths 0\n"
    "# and 32. Per line: NAME dDEPTH in=INPUT then WIDTHxHEIGHT dBITMAPDEPTH\n"
    "# aALPHA HASH, or fails CODE TEXT. INPUT and HASH are FNV-1a 64: of the\n"
    "# input's bytes, and of the visible row bytes (top row first) followed by\n"
    "# the palette of an 8-bit bitmap. Checked by the test Goldens.*;\n"
    "# regenerate with: bash scripts/update-goldens.sh\n";

TEST(Goldens, EverySampleAndRegressInputDecodesAsRecorded)
{
    const std::vector<Input> inputs = GoldenInputs();
    ASSERT_FALSE(inputs.empty());

    if (const char* update = std::getenv("DIBDECODE_UPDATE_GOLDENS"); update && *update == '1') {
        std::ofstream out(DIBDECODE_GOLDENS_FILE, std::ios::binary | std::ios::trunc);
        out << kHeader;
        for (const Input& in : inputs)
            for (int32_t depth : kGoldenDepths)
                out << in.name << " d" << depth << " " << InputTag(in.bytes) << " " << Outcome(in.bytes, depth) << "\n";
        ASSERT_TRUE(out.good()) << "cannot write " << DIBDECODE_GOLDENS_FILE;
        GTEST_SKIP() << "rewrote " << DIBDECODE_GOLDENS_FILE;
    }

    std::map<std::string, std::string> goldens = ReadGoldens(DIBDECODE_GOLDENS_FILE);
    ASSERT_FALSE(goldens.empty()) << "no goldens in " << DIBDECODE_GOLDENS_FILE;
    int otherInputs = 0;
    for (const Input& in : inputs) {
        const std::string tag = InputTag(in.bytes);
        for (int32_t depth : kGoldenDepths) {
            const std::string key = in.name + " d" + std::to_string(depth);
            const auto it = goldens.find(key);
            const std::string actual = tag + " " + Outcome(in.bytes, depth);
            if (it == goldens.end()) {
                ADD_FAILURE() << key << ": no golden line; this build gives: " << actual;
                continue;
            }
            const std::string golden = it->second;
            goldens.erase(it);
#if defined(_WIN32)
            // The i686 build writes the samples with its own zlib and maths
            // library (and in x87 precision when built without SSE2), so a
            // sample may come out as other bytes there; the goldens say
            // nothing about those, and the count is printed.
            if (golden.compare(0, tag.size() + 1, tag + " ") != 0) {
                ++otherInputs;
                continue;
            }
#endif
            EXPECT_EQ(actual, golden) << key << (golden.compare(0, tag.size(), tag) != 0
                                                     ? ": the input bytes differ (a sample writer changed?)"
                                                     : ": the decode differs");
        }
    }
    for (const auto& [key, outcome] : goldens) {
        // A build without libwebp writes no WebP samples.
        if (!DIBDECODE_WEBP && key.rfind("webp_", 0) == 0) continue;
        ADD_FAILURE() << key << ": golden line for no input (" << outcome << ")";
    }
    if (otherInputs) std::printf("%d golden lines skipped: this platform writes those samples differently\n", otherInputs);
}

}  // namespace
