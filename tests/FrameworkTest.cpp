// The exception type, the trace log, the data sources and the pipeline.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <new>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "TestUtil.h"
#include "framework/AllocationRecord.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/Samples.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/ByteSource.h"
#include "framework/ImageDecoder.h"
#include "framework/MappedFileSource.h"
#include "framework/TextException.h"

namespace {

// Sets the trace settings for one test and restores the defaults after.
class TraceTest : public testing::Test {
protected:
    // Only the path is made here. No file exists until something is traced, which lets a test
    // check that nothing was written.
    void SetUp() override { m_log = m_dir.Path() + "/trace.log"; }
    void TearDown() override
    {
        // The trace settings are global to the process. Resetting them here also covers a test
        // that an ASSERT ended early, so they cannot leak into the next one.
        ClearTraceFileName();
        SetTraceLevel(0);
    }
    void Enable(int32_t level)
    {
        SetTraceLevel(level);
        SetTraceFileName(m_log.c_str());
    }
    std::string Log() const { return ReadTraceLog(m_log); }

    CTempDir m_dir;
    std::string m_log;
};

TEST(TextException, CarriesCodeAndOwnsItsText)
{
    char buffer[] = "Some text";
    CTextException e(DERR_BAD_FORMAT, buffer);
    buffer[0] = 'X';  // the exception keeps its own copy
    // The number is spelled out instead of the enumerator, which pins the value of the code
    // itself.
    EXPECT_EQ(e.GetCode(), 2);
    EXPECT_STREQ(e.GetText(), "Some text");

    // The original lives on the heap so that it can be destroyed before its copy is read; a copy
    // that shared the text pointer would then read freed memory.
    auto* original = new CTextException(DERR_UNSUPPORTED, "copied");
    CTextException copy(*original);
    delete original;
    EXPECT_EQ(copy.GetCode(), 6);
    EXPECT_STREQ(copy.GetText(), "copied");

    CTextException assigned(DERR_OK, "x");
    assigned = copy;
    // Both names refer to one object, so the assignment below has the same source and target. An
    // assignment that released or cleared its text before copying would lose it.
    const CTextException& self = assigned;
    assigned = self;  // self-assignment keeps the text
    EXPECT_STREQ(assigned.GetText(), "copied");
}

TEST(TextException, RaiseErrorBuildsTheWholeLine)
{
    struct Case { int32_t code; const char* text; const char* line; };
    // The prefix and one newline are put around the text as it stands. A text with its own newline
    // therefore ends in two, and a percent sign must come through unchanged, which it would not if
    // the text were used as a format string.
    const Case cases[] = {
        {DERR_UNKNOWN_FORMAT, "Unknown file type.", "Decoder error: Unknown file type.\n"},
        {DERR_UNSUPPORTED, "PICT contained only vector data!\n", "Decoder error: PICT contained only vector data!\n\n"},
        {DERR_BAD_FORMAT, "100% wrong", "Decoder error: 100% wrong\n"},
    };
    for (const auto& c : cases) {
        auto e = CatchError([&] { RaiseError(c.code, c.text); });
        ASSERT_TRUE(e.thrown);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.line);
    }
}

TEST(TextException, LongLinesAreCutButKeepTheirNewline)
{
    const std::string longText(1000, 'a');
    auto e = CatchError([&] { RaiseError(DERR_BAD_FORMAT, longText.c_str()); });
    // 255 characters are the 256-byte line less its terminating zero: 15 for the prefix, 239 of
    // the 1,000 letters and the newline. Cutting the finished line from its end would have dropped
    // the newline.
    EXPECT_EQ(e.text.size(), 255u);
    EXPECT_EQ(e.text.back(), '\n');
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(e.text.rfind("Decoder error: aaa", 0), 0u);
}

TEST_F(TraceTest, LevelDecidesWhatIsWritten)
{
    struct Case { int32_t traceLevel; std::string expected; };
    // A message is written when its own level is not above the one set. Level 1 thus lets the
    // banner and the error through but not the progress line, and -1 silences even errors.
    const Case cases[] = {
        {-1, ""},
        {0, "Decoder error: boom\n"},
        {1, "banner\nDecoder error: boom\n"},
        {3, "banner\nprogress\ndetail 50%\nDecoder error: boom\n"},
    };
    for (const auto& c : cases) {
        // Each row expects the whole content of the file, so the lines of the row before have to
        // be gone.
        std::filesystem::remove(m_log);
        Enable(c.traceLevel);
        Trace(TRACE_BANNER, "banner\n");
        Trace(TRACE_PROGRESS, "progress\n");
        // The formatting variant turns the doubled percent sign into one, giving "detail 50%".
        TraceF(TRACE_DETAIL, "detail %d%%\n", 50);
        auto e = CatchError([] { RaiseError(DERR_BAD_FORMAT, "boom"); });
        EXPECT_EQ(e.text, "Decoder error: boom\n") << "the exception keeps its line whatever the level";
        EXPECT_EQ(Log(), c.expected) << "trace level " << c.traceLevel;
    }
}

TEST_F(TraceTest, NoFileNameWritesNothingAndAnUnopenableFileCostsOnlyTheLine)
{
    // The level alone would let everything through; without a file name there is still nowhere to
    // write.
    SetTraceLevel(3);
    Trace(TRACE_ERROR, "nowhere\n");
    EXPECT_FALSE(std::filesystem::exists(m_log));

    // The directory does not exist, so the log cannot be created at this path.
    const std::string bad = m_dir.Path() + "/missing-dir/trace.log";
    SetTraceFileName(bad.c_str());
    Trace(TRACE_ERROR, "lost\n");
    // RaiseError writes to the log before its exception reaches the caller, so a log that cannot
    // be opened must not replace or swallow the exception.
    auto e = CatchError([] { RaiseError(DERR_BAD_FORMAT, "still thrown"); });
    EXPECT_EQ(e.code, 2);
}

TEST_F(TraceTest, DestroyingAnyDecoderTurnsTracingOff)
{
    // Level 0 is enough here, as error lines are written from that level on. An empty log at the
    // end is then due to the cleared file name alone.
    Enable(0);
    { CImageDecoder decoder; }
    EXPECT_EQ(GetTraceFileName(), "");
    Trace(TRACE_ERROR, "after\n");
    EXPECT_EQ(Log(), "");
}

TEST(ByteSource, TakeMovesTheCursorAndNeverPassesTheEnd)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    CByteSource s;
    s.Open("mem", data, 5);
    EXPECT_STREQ(s.Name(), "mem");
    EXPECT_EQ(s.TakeBytes(2), data);
    EXPECT_EQ(s.TakeBytes(1), data + 2);
    EXPECT_EQ(s.Cursor(), data + 3);
    EXPECT_EQ(s.Remaining(), 2);

    // Two bytes are left. 3 is one too many, -1 would move the cursor back, and INT32_MAX would
    // overflow a check that added it to the position. All three must fail and leave the cursor
    // where it was.
    for (int32_t n : {3, -1, INT32_MAX}) {
        auto e = CatchError([&] { s.TakeBytes(n); });
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.text, "Decoder error: Unexpected end of data.\n");
        EXPECT_EQ(s.Cursor(), data + 3);
    }
    // 2 to the power 40 has 32 zero bits at the bottom: narrowed to 32 bits it would become 0 and
    // pass as a skip of nothing.
    EXPECT_EQ(CatchError([&] { s.Skip(int64_t(1) << 40); }).code, 2);
    s.Skip(2);
    EXPECT_EQ(s.Remaining(), 0);
    // Taking zero bytes at the very end is allowed and yields the end pointer, one past the last
    // byte, which must not be read.
    EXPECT_EQ(s.TakeBytes(0), data + 5);

    s.Close();
    EXPECT_EQ(s.Cursor(), nullptr);
    EXPECT_EQ(s.Start(), nullptr);
    EXPECT_EQ(s.Name(), nullptr);
}

TEST(MappedFileSource, MapsTheWholeFile)
{
    CTempDir dir;
    const std::string path = dir.Write("five.bin", {10, 20, 30, 40, 50});
    // The descriptors are counted before and after, so that a file handle left open by Close() or
    // by the destructor shows up as a difference.
    const int fdsBefore = CountOpenDescriptors();
    {
        CMappedFileSource s;
        ASSERT_EQ(s.OpenFile(path.c_str()), DERR_OK);
        EXPECT_EQ(s.Size(), 5);
        EXPECT_EQ(s.Cursor(), s.Start());
        EXPECT_EQ(s.Start()[4], 50);
        EXPECT_STREQ(s.Name(), path.c_str());
        s.Close();
        EXPECT_EQ(s.Start(), nullptr);
        EXPECT_FALSE(s.HoldsFile());
        EXPECT_EQ(CountOpenDescriptors(), fdsBefore);
        // The same object is opened a second time after Close() and then left open, so here the
        // destructor has to release the file.
        ASSERT_EQ(s.OpenFile(path.c_str()), DERR_OK);  // destroyed while open
    }
    EXPECT_EQ(CountOpenDescriptors(), fdsBefore);
}

#if !defined(_WIN32)
TEST(MappedFileSource, OpenFailuresTranslateToTheirCodes)
{
    CTempDir dir;
    const std::string file = dir.Write("plain.bin", {1});
    dir.Write("empty.bin", {});
    struct Case { std::string path; int32_t code; };
    // Path errors come in three groups. A missing last component cannot be opened, a missing or
    // non-directory parent is a path not found, and something that exists but gives no bytes to
    // map, such as a directory or an empty file, is an access denied. The empty path counts as a
    // missing file.
    const Case cases[] = {
        {dir.Path() + "/missing.bin", DERR_CANNOT_OPEN},
        {dir.Path() + "/no-such-dir/file.bin", DERR_PATH_NOT_FOUND},
        {file + "/below-a-file.bin", DERR_PATH_NOT_FOUND},
        {dir.Path(), DERR_ACCESS_DENIED},
        {dir.Path() + "/empty.bin", DERR_ACCESS_DENIED},
        {"", DERR_CANNOT_OPEN},
    };
    // Taken once around all cases: a failure that is noticed after the file was opened, as for the
    // empty file, must still close it.
    const int fdsBefore = CountOpenDescriptors();
    for (const auto& c : cases) {
        CMappedFileSource s;
        EXPECT_EQ(s.OpenFile(c.path.c_str()), c.code) << c.path;
        EXPECT_EQ(s.Cursor(), nullptr);
    }
    EXPECT_EQ(CountOpenDescriptors(), fdsBefore);
}
// Opens path on another thread and waits at most a few seconds: a FIFO
// without a writer would block a plain open forever. After the wait a writer
// comes to release such an open, so that the test fails instead of hanging.
int32_t OpenWithoutWaiting(const std::string& path, bool& blocked)
{
    // The async policy forces a real thread. A deferred task would not start until it was waited
    // for and could never report that it is blocked. The path is captured by value, so the thread
    // has its own copy.
    auto result = std::async(std::launch::async, [path] {
        CMappedFileSource s;
        return s.OpenFile(path.c_str());
    });
    blocked = result.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (blocked) {
        // Opening the other end of the FIFO for writing lets a waiting reader go on. The
        // non-blocking flag keeps this open from getting stuck in turn.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        // The reader has to finish before the writer is closed, so that the writer is there for as
        // long as the reader needs it.
        result.wait();
        if (writer >= 0) ::close(writer);
    }
    return result.get();
}

TEST(MappedFileSource, RefusesWhatIsNoRegularFileWithoutBlocking)
{
    CTempDir dir;
    const std::string fifo = dir.Path() + "/pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.Path() + "/socket.tga";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is copied with its terminating zero into a fixed array, so it must be strictly
    // shorter than that array.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding creates the socket's entry in the file system; until then there is nothing at this
    // path to open.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Counted after the socket was made, since that descriptor stays open until the end of the
    // test.
    const int fdsBefore = CountOpenDescriptors();
    for (const std::string& path : {fifo, socketPath, std::string("/dev/null"), std::string("/dev/zero")}) {
        bool blocked = false;
        EXPECT_EQ(OpenWithoutWaiting(path, blocked), DERR_ACCESS_DENIED) << path;
        EXPECT_FALSE(blocked) << path << ": the open waited";
    }
    EXPECT_EQ(CountOpenDescriptors(), fdsBefore);
    ::close(sock);
}
// Cuts the file it names to nothing as soon as the decoder creates it: the
// rest of the decode runs on a file that another writer has just emptied.
class CShrinkingBitmap : public CMemDibBitmap {
public:
    explicit CShrinkingBitmap(std::string path) : m_path(std::move(path)) {}
    bool cut = false;

protected:
    void AllocStorage(int32_t width, int32_t height, uint16_t depth, bool alpha) override
    {
        // The file is emptied at the moment the bitmap is created, when the headers have been read
        // but the rows still have to be. The flag records that the cut succeeded, and once it has,
        // later allocations leave the file alone.
        if (!cut) cut = ::truncate(m_path.c_str(), 0) == 0;
        CMemDibBitmap::AllocStorage(width, height, depth, alpha);
    }

private:
    std::string m_path;
};

TEST(MappedFileSource, AFileEmptiedDuringTheDecodeStillDecodesFromItsCopy)
{
    // The largest sample of each format, so that the rows lie on pages the
    // headers did not touch.
    std::map<int32_t, SampleFile> largest;
    for (auto& sample : AllSamples()) {
        const int32_t format = CAutoDetectDecoder::DetectFormat(sample.bytes.data(), int32_t(sample.bytes.size()));
        if (!largest.count(format) || largest[format].bytes.size() < sample.bytes.size()) largest[format] = sample;
    }
    // One entry per format is required, so a format without a sample fails here instead of going
    // untested.
    ASSERT_EQ(largest.size(), size_t(CAutoDetectDecoder::FormatCount()));
    CTempDir dir;
    for (const auto& [format, sample] : largest) {
        SCOPED_TRACE(sample.name);
        const std::string path = dir.Write(sample.name, sample.bytes);
        CAutoDetectDecoder decoder;
        CMemDibBitmap expected;
        // The reference picture has to be decoded first, while the file on disk is still whole.
        decoder.DecodeFile(path.c_str(), &expected, 32);
        CShrinkingBitmap bitmap(path);
        const auto e = CatchError([&] { decoder.DecodeFile(path.c_str(), &bitmap, 32); });
        // Without this check the test would also pass if the file had never been cut.
        ASSERT_TRUE(bitmap.cut);
        EXPECT_FALSE(e.thrown) << e.text;
        EXPECT_EQ(VisiblePixels(bitmap), VisiblePixels(expected));
    }
}
#endif

// A decoder whose DoDecode can be told to hold a scratch block and fail.
class CProbeDecoder : public CImageDecoder {
public:
    bool fail = false;
    bool sawCursorAtStart = false;
    // -1 means DoDecode has not run; inside a decode the value is 1. The refusal test relies on
    // the difference.
    int32_t flagInside = -1;
    int32_t chosen = -1;
    int32_t sourceBpp = 8;

protected:
    void DoDecode() override
    {
        // These values exist only while the pipeline is running, so they are noted here and
        // checked by the test afterwards.
        flagInside = m_decoding;
        sawCursorAtStart = m_source->Cursor() == m_source->Start();
        chosen = ChooseTargetBpp(sourceBpp);
        AllocScratch(1000);  // freed by the pipeline on both paths (ASan checks)
        if (fail) RaiseError(DERR_BAD_FORMAT, "probe failure");
    }
};

TEST(ImageDecoder, PipelineRunsDoDecodeAndCleansUpOnFailure)
{
    CTempDir dir;
    const std::string path = dir.Write("x.bin", {1, 2, 3});
    CMemDibBitmap bitmap;
    CProbeDecoder d;
    const int fdsBefore = CountOpenDescriptors();
    // Depth 0 leaves the choice to the decoder, and the probe's 8-bit source then gives 8.
    d.DecodeFile(path.c_str(), &bitmap, 0);
    EXPECT_EQ(d.flagInside, 1);
    EXPECT_TRUE(d.sawCursorAtStart);
    EXPECT_EQ(d.chosen, 8);

    // The same decoder goes on to a failing decode, so the state left by the successful one must
    // not get in its way.
    d.fail = true;
    auto e = CatchError([&] { d.DecodeFile(path.c_str(), &bitmap, 32); });
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.text, "Decoder error: probe failure\n");
    EXPECT_EQ(CountOpenDescriptors(), fdsBefore);
}

// A decoder whose DoDecode runs out of memory in one of the ways a library
// or our own code does.
class COutOfMemoryDecoder : public CImageDecoder {
public:
    enum Way { kToleratedAndFinished, kLibraryErrorAfterIt, kBadAlloc, kOwnErrorOnly };
    Way way = kToleratedAndFinished;

protected:
    void DoDecode() override
    {
        // A scratch block is held in each of the four ways, so that every exit from the pipeline
        // has something to free.
        AllocScratch(100);
        switch (way) {
        // Returns as if all had gone well; the recorded failure is the only sign of trouble.
        case kToleratedAndFinished: NoteAllocationFailure(); return;
        // No break is needed, since RaiseError leaves by an exception and control cannot reach the
        // next case.
        case kLibraryErrorAfterIt: NoteAllocationFailure(); RaiseError(DERR_BAD_FORMAT, "Out of Memory");
        case kBadAlloc: throw std::bad_alloc();
        case kOwnErrorOnly: RaiseError(DERR_BAD_FORMAT, "damaged");
        }
    }
};

TEST(ImageDecoder, AFailedAllocationFailsTheDecodeWithCode10)
{
    CTempDir dir;
    const std::string path = dir.Write("x.bin", {1, 2, 3});
    // The last row is the control: no allocation failed there, so the decoder's own code must come
    // through and not be turned into the out-of-memory one.
    struct Case { COutOfMemoryDecoder::Way way; int32_t code; };
    const Case cases[] = {
        // A library that carried on past a block it did not get gave a
        // picture that may not be the file's.
        {COutOfMemoryDecoder::kToleratedAndFinished, DERR_NO_MEMORY},
        // libpng calls it a malformed file: the failed allocation came first.
        {COutOfMemoryDecoder::kLibraryErrorAfterIt, DERR_NO_MEMORY},
        {COutOfMemoryDecoder::kBadAlloc, DERR_NO_MEMORY},
        {COutOfMemoryDecoder::kOwnErrorOnly, DERR_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        COutOfMemoryDecoder d;
        d.way = c.way;
        CMemDibBitmap bitmap;
        auto e = CatchError([&] { d.DecodeFile(path.c_str(), &bitmap, 32); });
        EXPECT_TRUE(e.thrown) << int(c.way);
        EXPECT_EQ(e.code, c.code) << int(c.way) << ": " << e.text;
        // Through DecodeSource alike, the count having moved before it began.
        CByteSource source;
        const uint8_t data[] = {1, 2, 3};
        source.Open("mem", data, sizeof data);
        // The same decoder runs again, this time from memory. Failures recorded by the decode
        // before must not count for this one, which has to judge only what happened since its own
        // start.
        auto f = CatchError([&] { d.DecodeSource(&source, &bitmap, 32); });
        EXPECT_EQ(f.code, c.code) << int(c.way) << ": " << f.text;
    }
}

TEST(TextException, TextIsHeldWithoutTheHeapAndCutToALine)
{
    const std::string longText(1000, 'b');
    CTextException e(DERR_NO_MEMORY, longText.c_str());
    // The text is limited to one line buffer, less the terminating zero. A fixed buffer inside the
    // object lets the exception be made when the heap has nothing left.
    EXPECT_EQ(std::strlen(e.GetText()), size_t(kLineBufferSize - 1));
    CTextException copy(e);
    EXPECT_STREQ(copy.GetText(), e.GetText());
}

TEST(ImageDecoder, ChooseTargetBpp)
{
    struct Case { int32_t requested, sourceBpp, result; };
    // A request of 0 follows the source: up to 8 bits, zero and negative values included, gives 8,
    // and anything deeper gives 32. A request of 8 or 32 wins over the source, so 8 from a 24-bit
    // source stays 8.
    const Case cases[] = {
        {0, 1, 8}, {0, 4, 8}, {0, 8, 8}, {0, 0, 8}, {0, -3, 8},
        {0, 15, 32}, {0, 16, 32}, {0, 24, 32}, {0, 32, 32},
        {32, 8, 32}, {8, 24, 8},
    };
    // One byte is enough, as the probe looks at the cursor but reads no data.
    const uint8_t byte = 0;
    for (const auto& c : cases) {
        CByteSource s;
        s.Open("m", &byte, 1);
        CMemDibBitmap b;
        CProbeDecoder d;
        d.sourceBpp = c.sourceBpp;
        d.DecodeSource(&s, &b, c.requested);
        EXPECT_EQ(d.chosen, c.result) << c.requested << " " << c.sourceBpp;
    }
}

TEST(ImageDecoder, RefusesDepthsOtherThan0_8_32)
{
    const uint8_t byte = 0;
    // Each of these is refused before the decoder's own code starts, even 1, 4, 16 and 24, which
    // are valid depths for a source.
    for (int32_t depth : {1, 4, 16, 24, -1}) {
        CByteSource s;
        s.Open("m", &byte, 1);
        CMemDibBitmap b;
        CProbeDecoder d;
        auto e = CatchError([&] { d.DecodeSource(&s, &b, depth); });
        EXPECT_EQ(e.code, DERR_UNSUPPORTED) << depth;
        EXPECT_EQ(d.flagInside, -1) << "DoDecode must not run";
    }
}

TEST(ImageDecoder, BaseDecodesNothingAndOpenFailuresCarryThePath)
{
    CTempDir dir;
    const std::string path = dir.Write("x.bin", {1});
    CTestBitmap bitmap;
    CImageDecoder base;
    // The base class succeeds without touching the bitmap, which keeps its initial width and sees
    // no create call.
    base.DecodeFile(path.c_str(), &bitmap, 32);
    EXPECT_EQ(bitmap.Width(), 16);
    EXPECT_EQ(bitmap.createCount, 0);

    const std::string missing = dir.Path() + "/missing.png";
    auto e = CatchError([&] { base.DecodeFile(missing.c_str(), &bitmap, 32); });
    EXPECT_EQ(e.code, DERR_CANNOT_OPEN);
    EXPECT_EQ(e.text, "Decoder error: Opening " + missing + " failed\n");

    const std::string inMissingDir = dir.Path() + "/nowhere/x.png";
    e = CatchError([&] { base.DecodeFile(inMissingDir.c_str(), &bitmap, 32); });
    EXPECT_EQ(e.code, DERR_PATH_NOT_FOUND);

    // A path too long for the 256-byte lines is cut in the messages only.
#if defined(_WIN32)
    // The whole path must stay within MAX_PATH there, and the line still
    // overflows.
    const std::string longName(200, 'n');
#else
    // 240 characters stay within the usual 255-byte limit for one name, while the path and the
    // message text around it no longer fit a 256-byte line.
    const std::string longName(240, 'n');
#endif
    const std::string longPath = dir.Write(longName, {1});
    // The full path must reach the open call: one cut to the line's length would name no existing
    // file, and this decode would throw.
    base.DecodeFile(longPath.c_str(), &bitmap, 32);
    // A name of the same length but other letters does not exist, so the open fails and the long
    // path ends up in the error line.
    e = CatchError([&] { base.DecodeFile((dir.Path() + "/" + std::string(longName.size(), 'm')).c_str(), &bitmap, 32); });
    EXPECT_EQ(e.code, DERR_CANNOT_OPEN);
    EXPECT_EQ(e.text.size(), 255u);
    EXPECT_EQ(e.text.back(), '\n');
}

TEST_F(TraceTest, ACutBannerStillEndsItsLine)
{
    // With 300 letters the banner cannot fit its line, whether or not such a file could be opened.
    // The decode is expected to fail, and its error line follows the banner.
    const std::string longPath = m_dir.Path() + "/" + std::string(300, 'n');
    Enable(1);
    {
        CImageDecoder d;
        CMemDibBitmap bitmap;
        CatchError([&] { d.DecodeFile(longPath.c_str(), &bitmap, 32); });
        const std::string log = Log();
        const size_t end = log.find('\n');
        ASSERT_NE(end, std::string::npos);
        // Index 254 is the 255th character, the last one before the terminating zero.
        EXPECT_EQ(end, 254u) << "the banner fills its 256-byte line, the newline included";
        EXPECT_EQ(log.compare(0, 18, "--- Decoding file "), 0);
        EXPECT_EQ(log.compare(end + 1, 15, "Decoder error: "), 0) << "the error line starts a line of its own";
    }
}

TEST_F(TraceTest, DecodeFileWritesTheBannerFirst)
{
    // The "%s" in the file name must appear in the log as it is; a path used as part of a format
    // string would be garbled or read a missing argument.
    const std::string path = m_dir.Write("a%sb.bin", {1});
    Enable(1);
    CMemDibBitmap bitmap;
    CImageDecoder* d = new CImageDecoder;
    d->DecodeFile(path.c_str(), &bitmap, 32);
    EXPECT_EQ(Log(), "--- Decoding file " + path + ". ---\n");
    delete d;
}

}  // namespace
