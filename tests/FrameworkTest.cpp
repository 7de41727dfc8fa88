#include <gtest/gtest.h>

#include "TestUtil.h"
#include "framework/TextException.h"

TEST(TextException, RaiseErrorBuildsTheWholeLine)
{
    auto e = CatchError([] { RaiseError(DERR_UNKNOWN_FORMAT, "Unknown file type."); });
    ASSERT_TRUE(e.thrown);
    EXPECT_EQ(e.code, 8);
    EXPECT_EQ(e.text, "Decoder error: Unknown file type.\n");
}
