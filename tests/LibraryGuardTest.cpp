#include <gtest/gtest.h>

#include "TestUtil.h"
#include "libdecoders/LibraryGuard.h"

namespace {

// Stands in for a C library: it reports a fatal error through a callback
// that must not return, as libpng and libjpeg do.
using ErrorCallback = void (*)(void* context, const char* message);

void LibraryStep(int* steps, bool fails, ErrorCallback onError, void* context)
{
    ++*steps;
    if (fails) onError(context, "bad chunk");
    ++*steps;
}

void FailThroughGuard(void* context, const char* message)
{
    static_cast<CLibraryGuard*>(context)->Fail("%s (%d)", message, 7);
}

}  // namespace

TEST(LibraryGuard, RunsTheCallsAndRaisesALibraryFailureWithItsCode)
{
    struct Case {
        const char* name;
        bool fails;
        int stepsAfter;
        const char* text;  // null: no failure
    };
    const Case kCases[] = {
        {"library call returns", false, 2, nullptr},
        {"library fails half way", true, 1, "Decoder error: bad chunk (7)\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CLibraryGuard guard(DERR_BAD_FORMAT);
        int steps = 0;
        const CaughtError e = CatchError([&] {
            guard.Call([&] { LibraryStep(&steps, c.fails, FailThroughGuard, &guard); });
        });
        EXPECT_EQ(steps, c.stepsAfter);
        EXPECT_EQ(e.thrown, c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(e.code, DERR_BAD_FORMAT);
            EXPECT_EQ(e.text, c.text);
        }
    }
}

TEST(LibraryGuard, ServesTheNextCallAfterAFailure)
{
    CLibraryGuard guard(DERR_UNSUPPORTED);
    int steps = 0;
    for (int round = 0; round < 3; ++round) {
        const CaughtError e = CatchError([&] {
            guard.Call([&] { LibraryStep(&steps, true, FailThroughGuard, &guard); });
        });
        EXPECT_EQ(e.code, DERR_UNSUPPORTED);
    }
    EXPECT_EQ(steps, 3);
    guard.Call([&] { LibraryStep(&steps, false, FailThroughGuard, &guard); });
    EXPECT_EQ(steps, 5);
}

#if !defined(_WIN32)
TEST(LibraryGuardDeathTest, AFailureWithNoCallRunningStopsTheProcess)
{
    // A jump with no setjmp in force would land in a dead frame; stopping is
    // the only safe answer, also after a call has come and gone.
    CLibraryGuard guard(DERR_BAD_FORMAT);
    int steps = 0;
    guard.Call([&] { LibraryStep(&steps, false, FailThroughGuard, &guard); });
    EXPECT_DEATH(LibraryStep(&steps, true, FailThroughGuard, &guard), "");
}
#endif
