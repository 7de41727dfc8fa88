// Decodes on many threads at once: every result (code, text, pixels) must
// be the one a decode on a single thread gives, with tracing off and on,
// and the trace log must hold whole lines only. Run under ThreadSanitizer
// (the tsan preset) this also finds any data race on shared state.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/Samples.h"

namespace {

constexpr int kThreads = 8;

struct Result {
    bool thrown = false;
    int32_t code = 0;
    std::string text;
    int32_t width = 0, height = 0;
    uint16_t depth = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Result&) const = default;
};

Result Decode(CAutoDetectDecoder& decoder, const std::string& path, int32_t depth)
{
    Result r;
    CMemDibBitmap bitmap;
    const CaughtError e = CatchError([&] { decoder.DecodeFile(path.c_str(), &bitmap, depth); });
    r.thrown = e.thrown;
    r.code = e.code;
    r.text = e.text;
    if (!e.thrown) {
        r.width = bitmap.Width();
        r.height = bitmap.Height();
        r.depth = bitmap.Depth();
        r.pixels = VisiblePixels(bitmap);
    }
    return r;
}

struct Input {
    std::string path;
    int32_t depth;
    Result expected;
};

// Every sample of the six formats whole and cut in half, and files that
// each library refuses with a message of its own, every one with a text
// that differs from the others' so that a text from another decode shows.
class ConcurrencyTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        for (auto& s : AllSamples()) {
            files.emplace_back("half-" + s.name, std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + std::ptrdiff_t(s.bytes.size() / 2)));
            files.emplace_back(s.name, std::move(s.bytes));
        }
        for (uint8_t version = 40; version < 48; ++version)
            files.emplace_back("version" + std::to_string(version) + ".tif", std::vector<uint8_t>{'I', 'I', version, 0, 8, 0, 0, 0});
        files.emplace_back("unknown.bin", std::vector<uint8_t>{'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'});
        for (const auto& [name, bytes] : files) {
            const std::string path = m_dir.Write(name, bytes);
            for (int32_t depth : {0, 32}) {
                CAutoDetectDecoder decoder;
                m_inputs.push_back({path, depth, Decode(decoder, path, depth)});
            }
        }
    }

    // Runs decode(thread, input) for every input on each of kThreads
    // threads, each thread starting at another place in the list, and
    // counts the results that differ from the single-threaded ones.
    template <class F>
    int RunThreads(F decode)
    {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (size_t k = 0; k < m_inputs.size(); ++k) {
                    const Input& in = m_inputs[(k + size_t(t) * m_inputs.size() / kThreads) % m_inputs.size()];
                    if (!(decode(in) == in.expected)) ++wrong;
                }
            });
        }
        for (auto& t : threads) t.join();
        return wrong.load();
    }

    CTempDir m_dir;
    std::vector<Input> m_inputs;
};

TEST_F(ConcurrencyTest, ThreadsWithTheirOwnDecodersGetTheSingleThreadedResults)
{
    SetTraceLevel(0);
    ClearTraceFileName();
    // One decoder per thread, kept for all its decodes, and one decoder
    // per decode as the host's callback makes it.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CAutoDetectDecoder decoder;
            for (size_t k = 0; k < m_inputs.size(); ++k) {
                const Input& in = m_inputs[(k * 7 + size_t(t) * 13) % m_inputs.size()];
                if (!(Decode(decoder, in.path, in.depth) == in.expected)) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(RunThreads([](const Input& in) {
                  CAutoDetectDecoder decoder;
                  return Decode(decoder, in.path, in.depth);
              }),
              0);
}

TEST_F(ConcurrencyTest, TracingFromManyThreadsKeepsResultsAndLinesWhole)
{
    // Every line a single-threaded traced decode of the inputs writes.
    const std::string log = m_dir.Path() + "/trace.log";
    SetTraceLevel(TRACE_DETAIL);
    for (const Input& in : m_inputs) {
        SetTraceFileName(log.c_str());
        CAutoDetectDecoder decoder;
        EXPECT_EQ(Decode(decoder, in.path, in.depth), in.expected) << in.path;
    }
    std::set<std::string> known;
    {
        std::ifstream reference(log);
        for (std::string line; std::getline(reference, line);) known.insert(line);
    }
    std::remove(log.c_str());
    ASSERT_GT(known.size(), 100u);

    // Each decode sets the name and its decoder's destruction frees it,
    // while other threads trace through it.
    const int wrong = RunThreads([&](const Input& in) {
        SetTraceFileName(log.c_str());
        CAutoDetectDecoder decoder;
        return Decode(decoder, in.path, in.depth);
    });
    SetTraceLevel(0);
    ClearTraceFileName();
    EXPECT_EQ(wrong, 0);
    std::ifstream written(log);
    int lines = 0, foreign = 0;
    for (std::string line; std::getline(written, line); ++lines)
        if (!known.count(line)) ++foreign;
    EXPECT_GT(lines, 0);
    EXPECT_EQ(foreign, 0) << "lines that no single decode writes: mixed or cut";
}

}  // namespace
