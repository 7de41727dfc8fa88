// The dibdecode command-line tool, run as users run it.

#include <gtest/gtest.h>

#if defined(DIBDECODE_TOOL_PATH) && !defined(_WIN32)

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "TestUtil.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun RunTool(const std::string& args)
{
    CTempDir dir;
    const std::string out = dir.Path() + "/out.txt", err = dir.Path() + "/err.txt";
    const std::string cmd = std::string(DIBDECODE_TOOL_PATH) + " " + args + " >" + out + " 2>" + err;
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto o = ReadFileBytes(out), e = ReadFileBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// A 2 x 2 24-bit BMP: bottom row blue, white; top row red, green.
std::vector<uint8_t> TinyBmp()
{
    return {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                  // file header
            40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,   // info header
            16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            255, 0, 0, 255, 255, 255, 0, 0,                                  // bottom: blue, white
            0, 0, 255, 0, 255, 0, 0, 0};                                     // top: red, green
}

TEST(Tool, HelpVersionAndUsageErrors)
{
    const ToolRun help = RunTool("--help");
    EXPECT_EQ(help.status, 0);
    // The formats as detection tries them.
    EXPECT_NE(help.out.find("Decodes INPUT (BMP, TGA, TIFF, PICT, JPEG or PNG, recognised by its content).\n"),
              std::string::npos)
        << help.out;
    const ToolRun v = RunTool("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("dibdecode ", 0), 0u);
    for (const char* args : {"", "--depth 16 x.bmp", "--depth", "--bogus x.bmp", "a b c", "x.bmp out.gif",
                             "--trace-level x x.bmp"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
}

TEST(Tool, FailuresExitWithTheErrorCode)
{
    CTempDir dir;
    const ToolRun missing = RunTool(dir.Path() + "/missing.bmp");
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(missing.err, "Decoder error: Opening " + dir.Path() + "/missing.bmp failed\n");
    const std::string text = dir.Write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    const ToolRun unknown = RunTool(text);
    EXPECT_EQ(unknown.status, 8);
    EXPECT_EQ(unknown.err, "Decoder error: Unknown file type.\n");
}

TEST(Tool, InfoAndOutputs)
{
    CTempDir dir;
    const std::string in = dir.Write("tiny.tga", TinyBmp());  // the content decides, not the name
    const ToolRun info = RunTool(in);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "format=BMP width=2 height=2 depth=32 alpha=0\n");

    ASSERT_EQ(RunTool(in + " " + dir.Path() + "/o.raw").status, 0);
    const std::vector<uint8_t> raw = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    EXPECT_EQ(ReadFileBytes(dir.Path() + "/o.raw"), raw);

    // The written BMP and PNG decode back to the same pixels.
    for (const char* ext : {"bmp", "png"}) {
        const std::string written = dir.Path() + "/o." + ext;
        const ToolRun w = RunTool("--info " + in + " " + written);
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.out, info.out);
        ASSERT_EQ(RunTool(written + " " + dir.Path() + "/back.raw").status, 0) << ext;
        EXPECT_EQ(ReadFileBytes(dir.Path() + "/back.raw"), raw) << ext;
    }

    const ToolRun eight = RunTool("--depth 0 " + in);
    EXPECT_EQ(eight.out, "format=BMP width=2 height=2 depth=32 alpha=0\n");
}

TEST(Tool, TraceOptions)
{
    CTempDir dir;
    const std::string in = dir.Write("tiny.bmp", TinyBmp());
    const std::string log = dir.Path() + "/trace.log";
    ASSERT_EQ(RunTool("--trace " + log + " --trace-level 1 " + in).status, 0);
    const auto text = ReadFileBytes(log);
    EXPECT_EQ(std::string(text.begin(), text.end()), "--- Decoding file " + in + ". ---\n");
}

}  // namespace

#endif
