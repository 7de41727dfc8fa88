// The dibdecode command-line tool, run as users run it.

#include <gtest/gtest.h>

#if defined(DIBDECODE_TOOL_PATH) && !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <map>
#include <string>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

// Runs the command-line tool as a separate process and checks its exit status, its output and
// error text, and the files it leaves. RunTool puts the tool's path before the arguments, and
// RunShell hands the line to the shell and reads both streams back into a ToolRun. Most tests
// write small inputs into a CTempDir and compare messages to the letter, so a change in the tool's
// wording has to be made here as well. BatchInput is the folder shared by several batch tests; the
// signal tests use SpawnTool, since they need the process id.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line with its output and errors caught.
ToolRun RunShell(const std::string& command)
{
    CTempDir dir;
    const std::string out = dir.Path() + "/out.txt", err = dir.Path() + "/err.txt";
    // The redirections come last and so belong to the last command of a pipeline or list, which in
    // these tests is the one under test.
    const std::string cmd = command + " >" + out + " 2>" + err;
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    // The status stays -1 when the shell did not exit normally, so it can't be taken for one of
    // the tool's codes.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto o = ReadFileBytes(out), e = ReadFileBytes(err);
    // The strings take any bytes, zeros included, so an image written to standard output can be
    // compared whole.
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

// The arguments pass through the shell: quotes, pipes and redirections in them work, and a path
// with blanks in it has to be quoted by the caller.
ToolRun RunTool(const std::string& args) { return RunShell(std::string(DIBDECODE_TOOL_PATH) + " " + args); }

// A 2 x 2 24-bit BMP: bottom row blue, white; top row red, green.
std::vector<uint8_t> TinyBmp()
{
    // 70 bytes: 14 of file header, 40 of info header and two rows of 8. A row of two pixels takes
    // 6 bytes and is padded to a multiple of 4, hence the two zeros at its end. Rows run from the
    // bottom up, pixels as blue, green, red.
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
    EXPECT_NE(help.out.find(DIBDECODE_WEBP ? "Decodes INPUT (BMP, TGA, TIFF, PICT, JPEG, PNG, WebP or GIF, recognised by "
                                             "its content).\n"
                                           : "Decodes INPUT (BMP, TGA, TIFF, PICT, JPEG, PNG or GIF, recognised by its "
                                             "content).\n"),
              std::string::npos)
        << help.out;
    const ToolRun v = RunTool("--version");
    EXPECT_EQ(v.status, 0);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(v.out.rfind("dibdecode ", 0), 0u);
    // None of these inputs exists. Status 64, and not the code for a missing file, shows that the
    // command line is judged before an input is opened.
    for (const char* args : {"", "--depth 16 x.bmp", "--depth", "--bogus x.bmp", "a b c", "x.bmp out.gif",
                             "--trace-level x x.bmp"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
}

// An input that cannot be read says why, with the library's code as the
// exit status, in every form (info, conversion, batch).
TEST(Tool, FailuresSayWhyAndExitWithTheErrorCode)
{
    CTempDir dir;
    const std::string text = dir.Write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string empty = dir.Write("empty.png", {});
    const std::string locked = dir.Write("locked.bmp", TinyBmp());
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Root reads the file in spite of its permissions; the permission case below is then left out.
    const bool rootReadsAll = ReadFileBytes(locked).size() > 0;
    std::filesystem::create_directories(dir.Path() + "/photos");
    // A FIFO has no size to go by, and opening one for reading normally waits for a writer, so a
    // tool that just opened it would hang here.
    ASSERT_EQ(mkfifo((dir.Path() + "/fifo").c_str(), 0600), 0);
    struct Case {
        std::string input;
        int status;
        std::string text;
    };
    // Each entry has the library's code and the text expected after the input's name. A missing
    // file and a missing folder share their text but not their code.
    std::vector<Case> cases = {
        {dir.Path() + "/missing.bmp", 4, "no such file"},
        {dir.Path() + "/nofolder/missing.bmp", 3, "no such file"},
        {dir.Path() + "/photos", 5, "is a folder: use -o DIR to decode the files in it"},
        {empty, 5, "empty file"},
        {dir.Path() + "/fifo", 5, "not a regular file"},
        {text, 8, "Decoder error: Unknown file type."},
    };
    if (!rootReadsAll) cases.push_back({locked, 5, "permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string line = "dibdecode: " + c.input + ": " + c.text + "\n";
        const ToolRun info = RunTool(c.input);
        EXPECT_EQ(info.status, c.status);
        EXPECT_EQ(info.err, line);
        const ToolRun convert = RunTool(c.input + " " + dir.Path() + "/o.png");
        EXPECT_EQ(convert.status, c.status);
        EXPECT_EQ(convert.err, line);
        // No output may appear for an input that failed. The next case also needs this, as it uses
        // the same name without --force.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/o.png"));
        // Code 5 is shared by several cases, so the first letter of the text picks out the folder.
        if (c.status == 5 && c.text[0] == 'i') continue;  // a folder is walked with -o
        const ToolRun batch = RunTool("-o " + dir.Path() + "/out " + c.input);
        // A batch ends with 1 whatever went wrong with its files; the code of each failure stands
        // in its line instead.
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.err, "dibdecode: " + c.input + ": code " + std::to_string(c.status) + ": " + c.text + "\n");
    }
}

TEST(Tool, InfoAndOutputs)
{
    CTempDir dir;
    const std::string in = dir.Write("tiny.tga", TinyBmp());  // the content decides, not the name
    const ToolRun info = RunTool(in);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "format=BMP width=2 height=2 depth=32 alpha=0\n");

    ASSERT_EQ(RunTool(in + " " + dir.Path() + "/o.raw").status, 0);
    // Raw output has no header: four bytes a pixel as blue, green, red, alpha, from the top row
    // down. This is red, green, then blue, white, with the alpha set to 255.
    const std::vector<uint8_t> raw = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    EXPECT_EQ(ReadFileBytes(dir.Path() + "/o.raw"), raw);

    // The written BMP and PNG decode back to the same pixels.
    for (const char* ext : {"bmp", "png"}) {
        const std::string written = dir.Path() + "/o." + ext;
        // With both --info and an output, the picture is converted and the line still describes
        // the input, so it says BMP for the PNG as well.
        const ToolRun w = RunTool("--info " + in + " " + written);
        ASSERT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.out, info.out);
        // The second round finds back.raw from the first, so --force is needed.
        ASSERT_EQ(RunTool("--force " + written + " " + dir.Path() + "/back.raw").status, 0) << ext;
        EXPECT_EQ(ReadFileBytes(dir.Path() + "/back.raw"), raw) << ext;
    }

    // At depth 0 this 24-bit picture still comes out at 32 bits; the 8-bit result of the same
    // option is checked on a grey PNG further down.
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
    // The whole log is compared, so at level 1 nothing but this line may be written.
    EXPECT_EQ(std::string(text.begin(), text.end()), "--- Decoding file " + in + ". ---\n");
}


// ---- the size limit -------------------------------------------------------

std::vector<uint8_t> GreyPng(int32_t w, int32_t h)
{
    PngImage p;
    p.width = w, p.height = h, p.colorType = 0;
    // One byte a pixel, all of one grey, so even large pictures compress to small files.
    p.pixels.assign(size_t(w) * size_t(h), 90);
    return EncodePng(p);
}

// A small JPEG whose frame header declares width x height.
std::vector<uint8_t> JpegDeclaring(int32_t width, int32_t height)
{
    std::vector<uint8_t> j = EncodeJpeg(16, 16, std::vector<uint8_t>(16 * 16 * 3, 128));
    // Starts behind the two bytes of the start marker and looks for FF C0, the baseline frame
    // header. The bound keeps the four bytes written below inside the data.
    for (size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            // After the marker come two bytes of length and one of precision, then the height and
            // the width, high byte first: 65000 becomes FD E8. The scan itself still holds 16 x 16
            // pixels, so just the declared size is large.
            j[i + 5] = uint8_t(height >> 8), j[i + 6] = uint8_t(height);
            j[i + 7] = uint8_t(width >> 8), j[i + 8] = uint8_t(width);
            break;
        }
    return j;
}

// The tool's limit is the library's largest, 1G; --max-size lowers it to
// as little as the host module's 8M. Reading a header applies none.
TEST(Tool, MaxSizeSetsTheLimitAndTheRefusalSaysBy)
{
    CTempDir dir;
    // 2048 * 1024 * 4 is 8M exactly; the 40 bytes of the bitmap header put it over a limit of 8M
    // by the least possible margin for this size.
    const std::string big = dir.Write("big.png", GreyPng(2048, 1024));  // 8,388,648 bytes at 32 bits
    const std::string out = dir.Path() + "/o.raw";
    EXPECT_EQ(RunTool(big + " " + out).status, 0);
    const ToolRun host = RunTool("--force --max-size 8M " + big + " " + out);
    EXPECT_EQ(host.status, 9);
    EXPECT_EQ(host.err, "dibdecode: " + big + ": Bitmap size too large.\n");  // the user chose the limit
    // The same file under the same limit gives its line without trouble when no pixels are asked
    // for.
    EXPECT_EQ(RunTool("--max-size 8M " + big).out, "format=PNG width=2048 height=1024 depth=32 alpha=0\n");
    // Apart from 1G, these are spellings of one number, 9437184: the suffix may be k, M or G in
    // either case, followed by nothing, B or iB.
    for (const char* size : {"9M", "9216k", "1G", "9437184", "9MB", "9MiB", "9mib", "9216KB", "1gib", "1Gb"}) {
        const ToolRun raised = RunTool(std::string("--force --max-size ") + size + " " + big + " " + out);
        EXPECT_EQ(raised.status, 0) << size << raised.err;
    }
    // One byte a pixel comes to about 2M, so the picture passes the limit that stopped it at 32
    // bits.
    EXPECT_EQ(RunTool("--force --depth 0 --max-size 8M " + big + " " + out).status, 0);  // 8 bits a pixel fit
    // Too large (2G, 1025M), below the lower bound of 8M (4M, 8388607, 0) or not a size at all.
    // All are usage errors, found before the file matters.
    for (const char* bad : {"2G", "1025M", "4M", "8388607", "0", "12X", "-5M", "M", "9M9", "9iB", "9MBB", "9Mi", "9B"})
        EXPECT_EQ(RunTool(std::string("--max-size ") + bad + " " + big).status, 64) << bad;

    // Beyond what any setting allows.
    const std::string huge = dir.Write("huge.jpg", JpegDeclaring(65000, 65000));
    // 65000 * 65000 * 4 + 40 = 16900000040. The second line appears when the limit already stands
    // at its maximum, by default or by --max-size 1G.
    const std::string hint = "dibdecode: " + huge + ": Bitmap size too large.\n"
                             "dibdecode: " + huge + ": the image is 65000 x 65000 pixels at 32 bits, 16900000040 "
                             "bytes as a bitmap: more than --max-size allows (1G)\n";
    const ToolRun beyond = RunTool(huge + " " + dir.Path() + "/q.raw");
    EXPECT_EQ(beyond.status, 9);
    EXPECT_EQ(beyond.err, hint);
    EXPECT_EQ(RunTool("--max-size 1G " + huge + " " + dir.Path() + "/p.raw").err, hint);
    const ToolRun lowered = RunTool("--max-size 64M " + huge + " " + dir.Path() + "/p.raw");
    EXPECT_EQ(lowered.status, 9);
    // Under a lowered limit the second line is left out, as in the 8M case above.
    EXPECT_EQ(lowered.err, "dibdecode: " + huge + ": Bitmap size too large.\n");
    EXPECT_EQ(RunTool(huge).out, "format=JPEG width=65000 height=65000 depth=32 alpha=0\n");
}

TEST(Tool, AutoOrientTurnsAPhoneShot)
{
    CTempDir dir;
    JpegOptions o;
    o.exifOrientation = 6;  // stored 32 x 64, shown 64 x 32
    const std::string in = dir.Write("phone.jpg", EncodeJpeg(32, 64, std::vector<uint8_t>(32 * 64 * 3, 100), o));
    EXPECT_EQ(RunTool(in).out, "format=JPEG width=32 height=64 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool("--auto-orient " + in).out, "format=JPEG width=64 height=32 depth=32 alpha=0\n");
}

// ---- thumbnails and pipes ---------------------------------------------------

const std::vector<SampleFile>& Samples();
// Declared ahead because tests above the batch section use these two; their definitions come with
// that section.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& root);

// One sample of each format, by name.
std::vector<const SampleFile*> OnePerFormat()
{
    // The result follows the order of the names, and a name missing from the samples adds nothing.
    // PNG is there twice, as RGBA and as a palette picture. The pointers stay valid because
    // Samples() hands out one static vector.
    std::vector<const SampleFile*> picked;
    for (const char* name : {"bmp_24bit_picture.bmp", "tga_32bit_rle.tga", "pict_v2_direct32.pict", "png_rgba8.png",
                             "png_palette8.png", "jpeg_baseline_420.jpg", "tiff_rgb_tiled.tif"})
        for (const SampleFile& f : Samples())
            if (f.name == name) picked.push_back(&f);
    return picked;
}

// --page picks a TIFF page; the info line counts pages only where there is
// more than one, so a single picture's line is the one it always was.
TEST(Tool, PageChoosesAPageAndInfoCountsThem)
{
    CTempDir dir;
    std::string multi, single;
    for (const SampleFile& f : Samples()) {
        if (f.name == "tiff_multipage.tif") multi = dir.Write(f.name, f.bytes);
        if (f.name == "tiff_rgb_tiled.tif") single = dir.Write(f.name, f.bytes);
    }
    // Guards against a renamed sample, which would otherwise turn up below as a confusing command
    // line.
    ASSERT_FALSE(multi.empty());
    ASSERT_FALSE(single.empty());
    // Pages count from 0, and without --page the first one is described.
    EXPECT_EQ(RunTool(multi).out, "format=TIFF width=160 height=120 depth=32 alpha=0 pages=3\n");
    EXPECT_EQ(RunTool("--page 1 " + multi).out, "format=TIFF width=200 height=100 depth=32 alpha=0 pages=3\n");
    // The page can be chosen on standard input too; the line is the same as for a named file.
    EXPECT_EQ(RunShell(std::string(DIBDECODE_TOOL_PATH) + " --page 2 --info - < '" + multi + "'").out,
              "format=TIFF width=320 height=200 depth=32 alpha=0 pages=3\n");
    const ToolRun written = RunTool("--page 2 --info " + multi + " " + dir.Path() + "/p2.png");
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(RunTool(dir.Path() + "/p2.png").out, "format=PNG width=320 height=200 depth=32 alpha=0\n");

    EXPECT_EQ(RunTool(single).out, "format=TIFF width=300 height=200 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool("--page 0 " + single).out, RunTool(single).out);

    const ToolRun beyond = RunTool("--page 3 " + multi);
    // A page that is not there is a decoding failure with code 6, whereas a page that is no number
    // is refused as usage below.
    EXPECT_EQ(beyond.status, 6);
    EXPECT_EQ(beyond.err, "dibdecode: " + multi + ": Decoder error: No page 3: the file has 3 pages (0 to 2).\n");
    const std::string tiny = dir.Write("tiny.bmp", TinyBmp());
    const ToolRun bmp = RunTool("--page 1 " + tiny);
    EXPECT_EQ(bmp.status, 6);
    EXPECT_EQ(bmp.err, "dibdecode: " + tiny + ": Decoder error: No page 1: the file has one page only.\n");
    // A batch does not take --page, so the last entry is refused although its number is a good
    // one.
    const std::vector<std::string> refused = {"--page -1 ", "--page x ", "--page 1.5 ", "-o " + dir.Path() + "/o --page 1 "};
    for (const std::string& args : refused)
        EXPECT_EQ(RunTool(args + multi).status, 64) << args;
    EXPECT_EQ(RunTool("--page").status, 64);
}

TEST(Tool, PipesGiveTheFilesBytes)
{
    CTempDir dir;
    for (const SampleFile* f : OnePerFormat()) {
        const std::string in = dir.Write(f->name, f->bytes);
        for (const char* box : {"", "--thumbnail 40 ", "--fit 17x60 --depth 0 "}) {
            SCOPED_TRACE(f->name + " " + box);
            // The info line does not name its input, so it can be compared with the one from a
            // pipe as it stands.
            const ToolRun fileInfo = RunTool(std::string(box) + in);
            ASSERT_EQ(fileInfo.status, 0) << fileInfo.err;
            // cat makes standard input a real pipe, which can't be rewound. The runs below
            // redirect a file instead, so both kinds are covered.
            EXPECT_EQ(RunShell("cat '" + in + "' | " + DIBDECODE_TOOL_PATH + " " + box + "--info -").out, fileInfo.out);
            for (const char* kind : {"png", "jpg", "bmp", "raw"}) {
                const std::string file = dir.Path() + "/file." + kind;
                // The same four output names come up again for each box and sample, hence --force.
                ASSERT_EQ(RunTool(std::string(box) + "--force " + in + " " + file).status, 0) << kind;
                // Standard output carries the image alone; --info goes to
                // stderr then.
                const ToolRun pipe = RunShell(std::string(DIBDECODE_TOOL_PATH) + " " + box + "--info --format " + kind +
                                              " - - < '" + in + "'");
                ASSERT_EQ(pipe.status, 0) << pipe.err;
                EXPECT_EQ(pipe.err, fileInfo.out);
                const auto bytes = ReadFileBytes(file);
                // Byte for byte what the tool writes to a file; any stray text on standard output
                // would show up here.
                EXPECT_EQ(pipe.out, std::string(bytes.begin(), bytes.end())) << kind;
                // A file in, standard output out.
                const ToolRun half = RunShell(std::string(DIBDECODE_TOOL_PATH) + " " + box + "--format " + kind + " '" + in +
                                              "' -");
                ASSERT_EQ(half.status, 0) << half.err;
                EXPECT_EQ(half.out, pipe.out) << kind;
            }
        }
    }
}

TEST(Tool, PipeFailuresKeepTheirExitCodes)
{
    CTempDir dir;
    const std::string text = dir.Write("text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    const std::string tool = DIBDECODE_TOOL_PATH;
    const ToolRun unknown = RunShell(tool + " - - < '" + text + "'");
    EXPECT_EQ(unknown.status, DERR_UNKNOWN_FORMAT);
    EXPECT_EQ(unknown.out, "");
    // A dash stands where the file name would be in the message.
    EXPECT_EQ(unknown.err, "dibdecode: -: Decoder error: Unknown file type.\n");
    const ToolRun empty = RunShell(tool + " --info - < /dev/null");
    // Empty standard input gives the same code as an empty file does by name, with a text of its
    // own.
    EXPECT_EQ(empty.status, DERR_ACCESS_DENIED);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "dibdecode: -: standard input is empty\n");
    // A cut-off file fails through a pipe as it does from the file.
    std::vector<uint8_t> png;
    // Half of a good PNG: still recognised by its start, but without the rest of its data.
    for (const SampleFile& f : Samples())
        if (f.name == "png_rgb8.png") png.assign(f.bytes.begin(), f.bytes.begin() + f.bytes.size() / 2);
    const std::string cut = dir.Write("cut.png", png);
    const ToolRun fromFile = RunTool(cut + " " + dir.Path() + "/o.png");
    const ToolRun fromPipe = RunShell(tool + " - - < '" + cut + "'");
    EXPECT_EQ(fromPipe.status, fromFile.status);
    EXPECT_NE(fromPipe.status, 0);
    // Puts the file's name in place of the dash and expects the rest of the message to be the
    // same.
    EXPECT_EQ("dibdecode: " + cut + fromPipe.err.substr(std::strlen("dibdecode: -")), fromFile.err);
    EXPECT_EQ(fromPipe.out, "");
    // A usage error writes nothing to standard output either.
    const ToolRun usage = RunShell(tool + " --thumbnail 0 - - < '" + cut + "'");
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.out, "");
    // Among the bad boxes stand three other rules: a batch does not read standard input, --format
    // does not go with a named output, and an output name needs an extension that is known.
    for (const char* args : {"--thumbnail 0 x.png", "--thumbnail -3 x.png", "--thumbnail x.png", "--fit 10 x.png",
                             "--fit 0x5 x.png", "--fit 5x x.png", "--fit axb x.png", "--fit 2000000x5 x.png",
                             "-o out -", "--format png x.png out.png", "--format gif x.png -", "x.png out"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
}

TEST(Tool, JpegOutputAndTheWritersSettings)
{
    CTempDir dir;
    const SampleFile* photo = nullptr;
    for (const SampleFile* f : OnePerFormat())
        if (f->name == "bmp_24bit_picture.bmp") photo = f;
    ASSERT_NE(photo, nullptr);
    const std::string in = dir.Write(photo->name, photo->bytes), o = dir.Path() + "/";
    const ToolRun info = RunTool(in);
    ASSERT_EQ(info.status, 0) << info.err;
    // Keeps the format, width and height and drops the depth, which the comparisons below leave
    // open.
    const std::string size = info.out.substr(0, info.out.find(" depth="));
    auto fileSize = [](const std::string& path) { return ReadFileBytes(path).size(); };

    // .jpg and .jpeg, at the default quality and a low one; the thumbnail
    // too.
    struct Case {
        const char* options;
        const char* output;
    };
    for (const Case c : {Case{"", "a.jpg"}, Case{"", "b.JPEG"}, Case{"--quality 30 ", "c.jpg"},
                         Case{"--thumbnail 40 ", "t.jpg"}}) {
        const ToolRun r = RunTool(c.options + in + " " + o + c.output);
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        const ToolRun back = RunTool(o + c.output);
        const std::string got = back.out.substr(0, back.out.find(" depth="));
        // Replaces the format name of the original's line by JPEG and keeps its size; the
        // thumbnail has a size of its own.
        EXPECT_EQ(got, c.output[0] == 't' ? "format=JPEG width=40 height=27" : "format=JPEG" + size.substr(size.find(' ')));
    }
    // The extension is matched whatever its case, and .jpeg means the same as .jpg, with the same
    // default quality.
    EXPECT_EQ(ReadFileBytes(o + "a.jpg"), ReadFileBytes(o + "b.JPEG"));
    EXPECT_LT(fileSize(o + "c.jpg"), fileSize(o + "a.jpg"));
    // PNG levels change the size, never the pixels.
    ASSERT_EQ(RunTool("--compression 0 " + in + " " + o + "stored.png").status, 0);
    ASSERT_EQ(RunTool("--compression 9 " + in + " " + o + "best.png").status, 0);
    EXPECT_GT(fileSize(o + "stored.png"), fileSize(o + "best.png"));
    ASSERT_EQ(RunTool(o + "stored.png " + o + "stored.raw").status, 0);
    ASSERT_EQ(RunTool(o + "best.png " + o + "best.raw").status, 0);
    // Compared after decoding, as the two files themselves differ in size.
    EXPECT_EQ(ReadFileBytes(o + "stored.raw"), ReadFileBytes(o + "best.raw"));
    // Batches name their files .jpg.
    const ToolRun batch = RunTool("--format jpg --quality 80 -o " + o + "out " + in);
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(o + "out") /
                                        std::filesystem::path(photo->name).replace_extension(".jpg")));

    // The levels run from 0 to 9 for PNG and from 1 to 100 for JPEG, and each setting is refused
    // with any other output. The last entry fails because a batch writes PNG unless told
    // otherwise.
    for (const char* args : {"--compression 10 x.png o.png", "--compression -1 x.png o.png", "--compression x.png o.png",
                             "--compression 3 x.png o.jpg", "--quality 0 x.png o.jpg", "--quality 101 x.png o.jpg",
                             "--quality x.png o.jpg", "--quality 50 x.png o.png", "--quality 50 --format bmp x.png -",
                             "--format jpg --compression 3 -o out x.png", "--quality 50 -o out x.png"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
}

TEST(Tool, ThumbnailsOfSingleFilesAndFolders)
{
    CTempDir dir;
    JpegOptions o;
    o.exifOrientation = 6;  // stored 300 x 200, shown 200 x 300
    std::vector<uint8_t> grey(300 * 200 * 3, 90);
    const std::string phone = dir.Write("phone.jpg", EncodeJpeg(300, 200, grey, o));
    // The longer side becomes 64 and the other 200 * 64 / 300 = 42.7, rounded to 43.
    EXPECT_EQ(RunTool("--thumbnail 64 " + phone).out, "format=JPEG width=64 height=43 depth=32 alpha=0\n");
    // The turn comes before the box is applied, so the height is now the longer side.
    EXPECT_EQ(RunTool("--auto-orient --thumbnail 64 " + phone).out, "format=JPEG width=43 height=64 depth=32 alpha=0\n");
    // Here the height is the tighter limit: 300 * 20 / 200 = 30.
    EXPECT_EQ(RunTool("--fit 1000x20 " + phone).out, "format=JPEG width=30 height=20 depth=32 alpha=0\n");
    // --crop fills the box exactly; it needs one.
    EXPECT_EQ(RunTool("--crop --fit 50x50 " + phone).out, "format=JPEG width=50 height=50 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool("--auto-orient --crop --fit 90x20 " + phone).out, "format=JPEG width=90 height=20 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool("--crop " + phone).status, 64);
    // Never enlarged; a picture that fits keeps its depth.
    const std::string palette = dir.Write("p.png", [] {
        // Gives the sample's bytes, or none if its name is gone.
        for (const SampleFile& f : Samples())
            if (f.name == "png_palette8.png") return f.bytes;
        return std::vector<uint8_t>();
    }());
    const ToolRun fits = RunTool("--depth 0 --thumbnail 5000 " + palette);
    const ToolRun plain = RunTool("--depth 0 " + palette);
    // The box is larger than the picture, so the whole line, depth included, must match the one
    // without a box.
    EXPECT_EQ(fits.out, plain.out);

    // A folder: every file's picture within the box.
    const std::string in = dir.Path() + "/in", out = dir.Path() + "/out";
    std::filesystem::create_directories(in);
    for (const SampleFile* f : OnePerFormat()) dir.Write("in/" + f->name, f->bytes);
    const ToolRun batch = RunTool("-j 3 --thumbnail 24 -o " + out + " " + in);
    ASSERT_EQ(batch.status, 0) << batch.err;
    size_t files = 0;
    for (const auto& [name, bytes] : FilesBelow(out)) {
        ++files;
        // Each file written is described by the tool itself, which also proves that it can be
        // read.
        const ToolRun info = RunTool("'" + out + "/" + name + "'");
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(info.out.c_str(), "format=PNG width=%d height=%d", &w, &h), 2) << name << info.out;
        // Exactly 24 and not merely within it: all these samples are larger than the box.
        EXPECT_EQ(std::max(w, h), 24) << name;
    }
    // A sample that was skipped, or two that fell on one output name, would make the count differ.
    EXPECT_EQ(files, OnePerFormat().size());
}

// A PNG whose gAMA chunk says its samples are linear light: with --colour
// srgb, level 128 becomes sRGB's 188; without (or with none), it stays.
TEST(Tool, ColourOptionConvertsOnRequest)
{
    CTempDir dir;
    PngImage img;
    img.width = 2, img.height = 1, img.pixels = std::vector<uint8_t>(6, 128);
    std::vector<uint8_t> png = EncodePng(img);
    // A whole chunk but for its checksum: the data length 4, the type, and the gamma times 100000
    // with the high byte first. 0x000186A0 is 100000, a gamma of 1.0.
    std::vector<uint8_t> chunk = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 1, 0x86, 0xA0};  // 100000
    // A PNG chunk's checksum covers the type and the data but not the length, so it starts 4 bytes
    // in and spans 8.
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, 8);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(crc >> shift));
    // 33 is the 8-byte signature plus the IHDR chunk with its length, type, 13 data bytes and
    // checksum. gAMA has to come before the palette and the image data.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // right after IHDR
    const std::string in = dir.Write("linear.png", png), out = dir.Path() + "/";
    ASSERT_EQ(RunTool(in + " " + out + "plain.raw").status, 0);
    ASSERT_EQ(RunTool("--colour none " + in + " " + out + "none.raw").status, 0);
    ASSERT_EQ(RunTool("--colour srgb " + in + " " + out + "srgb.raw").status, 0);
    EXPECT_EQ(ReadFileBytes(out + "plain.raw"), (std::vector<uint8_t>{128, 128, 128, 255, 128, 128, 128, 255}));
    EXPECT_EQ(ReadFileBytes(out + "none.raw"), ReadFileBytes(out + "plain.raw"));
    const std::vector<uint8_t> srgb = ReadFileBytes(out + "srgb.raw");
    ASSERT_EQ(srgb.size(), 8u);
    // Leaves out bytes 3 and 7, the alphas. 128 / 255 = 0.502 of linear light is 0.737 on the sRGB
    // curve, and 0.737 * 255 = 188; the tolerance allows for rounding.
    for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_NEAR(srgb[k], 188, 1) << k;
    ASSERT_EQ(RunTool("--colour srgb -o " + out + "batch --format raw " + in).status, 0);
    // The batch path has to apply the option as well, and gives the same bytes as the single file.
    EXPECT_EQ(ReadFileBytes(out + "batch/linear.raw"), srgb);
    // The keyword in any case, --color, and the value after "=".
    for (const char* form : {"--colour SRGB", "--color srgb", "--colour=sRGB", "--color=srgb"}) {
        ASSERT_EQ(RunTool(std::string(form) + " --force " + in + " " + out + "form.raw").status, 0) << form;
        EXPECT_EQ(ReadFileBytes(out + "form.raw"), srgb) << form;
    }
    for (const char* args : {"--colour", "--colour rgb x.png", "--color=rgb x.png", "--colour= x.png"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
}

// ---- many files -----------------------------------------------------------

namespace fs = std::filesystem;

// The project's samples, a subfolder with a file of the same name as one
// above it, a text file and a cut-off PNG; hidden files are left alone.
const std::vector<SampleFile>& Samples()
{
    // Built on first use and kept until the process ends, so references and pointers into it can
    // be held.
    static const std::vector<SampleFile> samples = AllSamples();
    return samples;
}

// Builds a folder with good and bad files and, alongside, what the tool must report for it. The
// destination belongs outside the folder, since a batch walks it all.
struct BatchInput {
    CTempDir dir;
    std::string folder;
    // The files that decode, which is also the number of outputs a batch must leave.
    size_t images = 0;
    std::string summary;  // up to the time taken

    BatchInput()
    {
        folder = dir.Path() + "/in";
        fs::create_directories(folder + "/more");
        std::vector<uint8_t> png;
        for (const SampleFile& f : Samples()) {
            dir.Write("in/" + f.name, f.bytes);
            // Keeps the first PNG among the samples, to be cut short below.
            if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".png") == 0 && png.empty()) png = f.bytes;
            ++images;
        }
        // The name of the first sample with the bytes of the last. The outputs stay apart only if
        // the subfolder is kept, and the format must come from the content, as the name may not
        // fit it.
        dir.Write("in/more/" + Samples().front().name, Samples().back().bytes);
        ++images;
        // What the summary must count: the formats by content.
        std::map<int32_t, size_t> formats;
        // A map sorted by format number, so that the list comes out in the order in which the tool
        // prints it.
        for (const SampleFile& f : Samples())
            ++formats[CAutoDetectDecoder::DetectFormat(f.bytes.data(), int32_t(f.bytes.size()))];
        const SampleFile& last = Samples().back();
        // The copy in the subfolder counts once more for the last sample's format.
        ++formats[CAutoDetectDecoder::DetectFormat(last.bytes.data(), int32_t(last.bytes.size()))];
        summary = "dibdecode: " + std::to_string(images) + " decoded, 1 failed, 1 not an image (";
        for (const auto& [format, count] : formats)
            summary += std::string(format == formats.begin()->first ? "" : ", ") + CAutoDetectDecoder::FormatName(format) +
                       " " + std::to_string(count);
        // Stops before the time taken, which differs from run to run.
        summary += ") in ";
        dir.Write("in/notes.txt", {'h', 'i', '\n'});
        // 60 bytes hold the signature and the whole header (33 bytes) with a little of what
        // follows, so the file is recognised as a PNG and fails later, as a read error.
        dir.Write("in/more/cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 60));
        dir.Write("in/.hidden.bmp", {'x'});
    }
};

// Maps relative paths to contents. The map is sorted, so two whole trees can be compared with ==.
// Hidden files are not filtered out, so a temporary left behind changes the count as well.
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& root)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path().string());
    return files;
}

TEST(Tool, BatchUsageErrors)
{
    CTempDir dir;
    const std::string out = dir.Path() + "/out";
    // Covers the number of jobs (0 and 1025 are outside its range), an output folder without
    // inputs, and options that belong to a batch given without one.
    for (const std::string& args : std::vector<std::string>{"-o " + out, "-j 0 -o " + out + " x.bmp", "-j 1025 -o " + out + " x.bmp",
                                   "-jx -o " + out + " x.bmp", "--format gif -o " + out + " x.bmp",
                                   "--format png x.bmp", "-j 2 x.bmp", "--info -o " + out + " x.bmp", "-o"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
    // A refused command line must not have made the folder yet.
    EXPECT_FALSE(std::filesystem::exists(out));
    // DIR where a file is.
    const std::string file = dir.Write("plain", {'x'});
    const ToolRun r = RunTool("-o " + file + " " + file);
    // An output that can't be used gives 73, for the folder of a batch as for a single file.
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, "dibdecode: " + file + ": exists and is not a folder\n");
    const ToolRun under = RunTool("-o " + file + "/sub " + file);
    EXPECT_EQ(under.status, 73);
    EXPECT_EQ(under.err, "dibdecode: " + file + "/sub: cannot create the folder: Not a directory\n");
}

TEST(Tool, BatchGivesTheSameFilesAtAnyJobCount)
{
    BatchInput in;
    std::map<std::string, std::vector<uint8_t>> first;
    std::string firstErr;
    // One worker first: its PNG run sets the reference for the others. Each combination has its
    // own output folder, so none needs --force.
    for (const char* jobs : {"1", "8", "3"})
        for (const char* format : {"png", "raw"}) {
            SCOPED_TRACE(std::string(jobs) + " " + format);
            const std::string out = in.dir.Path() + "/out-" + jobs + "-" + format;
            const ToolRun r = RunTool(std::string("-j ") + jobs + " --format " + format + " -o " + out + " " + in.folder);
            // The cut-off PNG alone makes the run fail; the text file does not.
            EXPECT_EQ(r.status, 1);
            const auto files = FilesBelow(out);
            EXPECT_EQ(files.size(), in.images);
            EXPECT_TRUE(files.count("more/" + fs::path(Samples().front().name).replace_extension(format).string()));
            if (std::string(format) == "png") {
                // Kept from the first round with PNG, then compared with the later ones and, at
                // the end, with the single-file mode.
                if (first.empty()) first = files, firstErr = r.err;
                EXPECT_EQ(files, first);  // byte for byte
                EXPECT_EQ(r.err, firstErr);
            }
            // Failures listed with path, code and message, in input order;
            // then the summary.
            // The text file found in the folder is counted, not failed.
            EXPECT_EQ(r.err, "dibdecode: " + in.folder + "/more/cut.png: code 2: Decoder error: Read Error\n");
            EXPECT_EQ(r.out.substr(0, in.summary.size()), in.summary) << r.out;
            // The last ten characters, newline included; the numbers before them vary.
            EXPECT_EQ(r.out.substr(r.out.size() - 10), " files/s)\n") << r.out;
        }
    // The PNGs hold what the single-file mode writes.
    const std::string one = in.dir.Path() + "/one.png";
    const SampleFile& sample = Samples()[3];
    ASSERT_EQ(RunTool(in.folder + "/" + sample.name + " " + one).status, 0);
    EXPECT_EQ(first.at(fs::path(sample.name).replace_extension(".png").string()), ReadFileBytes(one));
}

TEST(Tool, BatchNeverOverwritesWithoutForce)
{
    BatchInput in;
    const std::string out = in.dir.Path() + "/out";
    const std::string a = in.dir.Write("a.bmp", TinyBmp());
    ASSERT_EQ(RunTool("-o " + out + " " + a).status, 0);
    const auto written = ReadFileBytes(out + "/a.png");
    // Puts other bytes in place of the output, so that an overwrite can be told from a file left
    // alone.
    in.dir.Write("out/a.png", {'m', 'i', 'n', 'e'});

    const ToolRun again = RunTool("-o " + out + " " + a);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "dibdecode: " + a + ": code 73: " + out + "/a.png exists (--force overwrites it)\n");
    EXPECT_EQ(ReadFileBytes(out + "/a.png"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));

    const ToolRun forced = RunTool("--force -o " + out + " " + a);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(ReadFileBytes(out + "/a.png"), written);

    // Two inputs for one output: the first given keeps it, even with --force.
    const std::string b = in.dir.Write("a.tga", TinyBmp());
    const ToolRun clash = RunTool("--force -o " + out + " " + a + " " + b);
    EXPECT_EQ(clash.status, 1);
    // --force lets a run replace files from before it, not what the same run has written.
    EXPECT_EQ(clash.err, "dibdecode: " + b + ": code 73: " + out + "/a.png is written from " + a + " already\n");
    EXPECT_EQ(clash.out.rfind("dibdecode: 1 decoded, 1 failed (BMP 1) in ", 0), 0u) << clash.out;
}

TEST(Tool, BatchDrawsProgressOnlyOnATerminal)
{
    // Probes for script(1), which provides the terminal below; without it the test is skipped.
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    BatchInput in;
    const std::string plain = RunTool("-j 2 -o " + in.dir.Path() + "/a " + in.folder).err;
    // RunShell sends the error stream to a file, so neither the bar nor its carriage returns may
    // show up there.
    EXPECT_EQ(plain.find("files/s"), std::string::npos);
    EXPECT_EQ(plain.find('\r'), std::string::npos);

    // Under script(1) both streams are a terminal, and its output is ours.
    const std::string cmd = std::string(DIBDECODE_TOOL_PATH) + " -j 2 -o " + in.dir.Path() + "/b " + in.folder;
    // With -c, script runs the command on a terminal of its own and copies what appears there to
    // its output; -e passes on the exit status, and the typescript itself goes to /dev/null.
    const ToolRun onTty = RunShell("script -qec '" + cmd + "' /dev/null");
    // The bar counts the cut-off PNG and the text file too, but not the hidden file.
    const std::string total = std::to_string(in.images + 2);
    EXPECT_NE(onTty.out.find("] " + total + "/" + total + "  "), std::string::npos) << onTty.out;
    EXPECT_NE(onTty.out.find(" files/s  0:0"), std::string::npos) << onTty.out;
    // Drawing the bar must not change what is written.
    EXPECT_EQ(FilesBelow(in.dir.Path() + "/a"), FilesBelow(in.dir.Path() + "/b"));
}

// ---- files are written whole, never over another without --force ---------

// An RGB picture of noise, which compresses badly: its PNG is about its
// raw size, so that writing it takes a while and fills a disk.
std::vector<uint8_t> NoisePng(int32_t w, int32_t h, uint32_t seed)
{
    PngImage p;
    p.width = w, p.height = h;
    p.pixels.resize(size_t(w) * size_t(h) * 3);
    // A 32-bit generator that wraps; the top byte is taken because the low bits repeat soon. The
    // seed parameter carries the state from byte to byte.
    for (uint8_t& b : p.pixels) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    return EncodePng(p);
}

// The names in a folder that start with a dot: temporaries left behind.
std::vector<std::string> HiddenBelow(const std::string& root)
{
    std::vector<std::string> hidden;
    // Looks at names in subfolders as well, since a batch may write there.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string()[0] == '.') hidden.push_back(e.path().string());
    return hidden;
}

TEST(Tool, AnExistingOutputIsReplacedOnlyWithForce)
{
    CTempDir dir;
    const std::string a = dir.Write("a.bmp", TinyBmp());
    const std::string b = dir.Write("b.png", {'m', 'i', 'n', 'e'});  // "dibdecode a.bmp b.png" by mistake
    const ToolRun refused = RunTool(a + " " + b);
    EXPECT_EQ(refused.status, 73);
    EXPECT_EQ(refused.err, "dibdecode: " + b + ": exists (--force overwrites it; --info INPUT... prints what "
                           "several files are)\n");
    EXPECT_EQ(ReadFileBytes(b), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    // With --info and two files that exist, both are read.
    const ToolRun info = RunTool("--info " + a + " " + b);
    EXPECT_EQ(info.status, 8);
    EXPECT_EQ(info.out, a + ": format=BMP width=2 height=2 depth=32 alpha=0\n");
    EXPECT_EQ(ReadFileBytes(b), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));

    const std::string fresh = dir.Path() + "/fresh.raw";
    ASSERT_EQ(RunTool(a + " " + fresh).status, 0);
    for (const char* form : {"--force ", "--info --force "}) {
        const ToolRun forced = RunTool(std::string(form) + a + " " + b);
        EXPECT_EQ(forced.status, 0) << form << forced.err;
        EXPECT_EQ(RunTool(b).out, "format=PNG width=2 height=2 depth=32 alpha=0\n") << form;
    }
    // A symbolic link is a name that exists, also when it leads nowhere.
    fs::create_symlink(dir.Path() + "/nowhere.png", dir.Path() + "/link.png");
    EXPECT_EQ(RunTool(a + " " + dir.Path() + "/link.png").status, 73);
    EXPECT_FALSE(fs::exists(dir.Path() + "/nowhere.png"));
    EXPECT_TRUE(HiddenBelow(dir.Path()).empty());
}

// Runs the tool with its output thrown away; its pid. With ignoring, as a
// shell script starts a background job: SIGINT and SIGTERM ignored.
pid_t SpawnTool(const std::vector<std::string>& args, bool ignoring = false)
{
    std::vector<std::string> all{DIBDECODE_TOOL_PATH};
    // The tool's path lands in $0 and its arguments in $@. An ignored signal stays ignored across
    // exec, and exec keeps the process id, so the pid returned is the tool's and not that of a
    // shell in between.
    if (ignoring) all.insert(all.begin(), {"/bin/sh", "-c", "trap '' INT TERM; exec \"$0\" \"$@\""});
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once the list is complete; a later insertion could move the strings
    // and leave them dangling.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The call returns an error number and leaves errno alone; a failure is reported as -1, which
    // the callers test for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST(Tool, AnInterruptedBatchLeavesOnlyWholeFilesAndARerunCompletesIt)
{
    CTempDir dir;
    constexpr int kFiles = 48;
    // Large enough that 48 of them keep three workers busy well beyond the third file, so the
    // signal arrives in the middle of the run.
    const std::vector<uint8_t> png = NoisePng(700, 500, 7);
    fs::create_directories(dir.Path() + "/in");
    for (int i = 0; i < kFiles; ++i) dir.Write("in/p" + std::to_string(i) + ".png", png);
    const std::string reference = dir.Path() + "/reference.png";
    ASSERT_EQ(RunTool(dir.Path() + "/in/p0.png " + reference).status, 0);
    // What a complete output looks like. All inputs are the same picture, so one reference serves
    // for all outputs.
    const std::vector<uint8_t> whole = ReadFileBytes(reference);

    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string out = dir.Path() + "/out" + std::to_string(sig);
        // Made beforehand, because the loop below lists the folder at once and the iterator throws
        // if it is not there.
        fs::create_directories(out);
        const pid_t pid = SpawnTool({"-j", "3", "-o", out, dir.Path() + "/in"});
        ASSERT_GT(pid, 0);
        // Interrupted once a few files are in place, while others are being
        // written.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t written = 0;
        // Polls every 2 ms, for a minute at most, so that a tool that hangs can't hang the test
        // here.
        while (std::chrono::steady_clock::now() < until) {
            written = 0;
            for (const auto& e : fs::directory_iterator(out)) written += e.path().extension() == ".png";
            if (written >= 3) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The tool must end by the signal itself and not by an exit status, so that a calling
        // shell knows it was interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the interrupt";
        EXPECT_EQ(WTERMSIG(status), sig);

        // An interrupted run must clear away its unfinished temporaries, which carry a leading
        // dot.
        EXPECT_EQ(HiddenBelow(out), std::vector<std::string>{});
        const auto files = FilesBelow(out);
        // Fewer than all proves that the signal did cut the run short.
        EXPECT_LT(files.size(), size_t(kFiles));
        for (const auto& [name, bytes] : files) EXPECT_EQ(bytes, whole) << name;

        const ToolRun rerun = RunTool("-o " + out + " " + dir.Path() + "/in");
        // Without --force, files from the first run are refused as existing, which makes the
        // status 1 although the missing ones are written.
        EXPECT_EQ(rerun.status, files.empty() ? 0 : 1);  // the files there are listed as existing
        const auto after = FilesBelow(out);
        EXPECT_EQ(after.size(), size_t(kFiles));
        // The files kept and the files added are both whole.
        for (const auto& [name, bytes] : after) EXPECT_EQ(bytes, whole) << name;
    }
}

TEST(Tool, ABatchStartedWithInterruptsIgnoredKeepsIgnoringThem)
{
    CTempDir dir;
    constexpr int kFiles = 24;
    const std::vector<uint8_t> png = NoisePng(700, 500, 7);
    fs::create_directories(dir.Path() + "/in");
    for (int i = 0; i < kFiles; ++i) dir.Write("in/p" + std::to_string(i) + ".png", png);
    const std::string out = dir.Path() + "/out";
    fs::create_directories(out);
    // The last argument starts the tool with both signals ignored, as a background job of a script
    // would be.
    const pid_t pid = SpawnTool({"-j", "2", "-o", out, dir.Path() + "/in"}, true);
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for two outputs, so that the signals come when the tool is past its start-up and has
    // set its handlers, if it sets any.
    for (size_t written = 0; written < 2 && std::chrono::steady_clock::now() < until;) {
        written = 0;
        for (const auto& e : fs::directory_iterator(out)) written += e.path().extension() == ".png";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int status = 0;
    // With WNOHANG, 0 means that the child is still running, so the signals below reach a live
    // process and not one already finished.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run ended before the interrupt";
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // Both signals went by without effect: a normal end, all files and no leftovers.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FilesBelow(out).size(), size_t(kFiles));
    EXPECT_EQ(HiddenBelow(out), std::vector<std::string>{});
}

TEST(Tool, AFailedWriteKeepsTheFileThatWasThere)
{
    CTempDir dir;
    const std::string in = dir.Write("noise.png", NoisePng(200, 200, 3));  // a PNG of about 120 KB
    const std::string keep = dir.Write("keep.png", {'o', 'l', 'd'});
    fs::create_directories(dir.Path() + "/out");
    const std::string kept = dir.Write("out/noise.png", {'o', 'l', 'd'});
    // A file size limit of 16 KiB: the write fails with EFBIG, the signal
    // it raises ignored.
    const std::string limited = "ulimit -f 32; trap '' XFSZ; exec " + std::string(DIBDECODE_TOOL_PATH) + " --force ";
    const ToolRun one = RunShell(limited + in + " " + keep);
    EXPECT_EQ(one.status, 73);
    EXPECT_EQ(one.err, "dibdecode: " + keep + ": cannot write: File too large\n");
    const ToolRun batch = RunShell(limited + "-o " + dir.Path() + "/out " + in);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "dibdecode: " + in + ": code 73: " + kept + ": cannot write: File too large\n");
    // Even with --force the old file has to survive until the new one is complete.
    for (const std::string& file : {keep, kept}) EXPECT_EQ(ReadFileBytes(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(HiddenBelow(dir.Path()), std::vector<std::string>{});

    // A single output does not get its folder made, unlike the DIR of a batch.
    const ToolRun nowhere = RunTool(in + " " + dir.Path() + "/none/x.png");
    EXPECT_EQ(nowhere.status, 73);
    EXPECT_EQ(nowhere.err, "dibdecode: " + dir.Path() + "/none/x.png: cannot create: No such file or directory\n");
}

// A disk that fills up: a small tmpfs in a mount namespace of its own, where
// the machine lets us make one.
TEST(Tool, ABatchStopsAtTheFirstFullDisk)
{
    // Tries the mount in a namespace that ends with the command, so /mnt itself is not touched.
    if (std::system("unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace with a tmpfs here";
    CTempDir dir;
    fs::create_directories(dir.Path() + "/in");
    const std::vector<uint8_t> png = NoisePng(200, 200, 5);
    for (int i = 0; i < 8; ++i) dir.Write("in/n" + std::to_string(i) + ".png", png);
    // The small disk is visible inside the namespace alone and goes away with it; what it holds is
    // copied to an ordinary folder for the checks.
    const std::string disk = dir.Path() + "/disk", saved = dir.Path() + "/saved";
    fs::create_directories(disk);
    fs::create_directories(saved);
    // 300 KiB hold two of the 120 KB files; n5.png is there already.
    const std::string script = "mount -t tmpfs -o size=300k tmpfs " + disk + " && printf old > " + disk +
                               "/n5.png && " + DIBDECODE_TOOL_PATH + " -j 1 --force -o " + disk + " " + dir.Path() +
                               "/in; echo $? > " + saved + "/.status; cp -a " + disk + "/. " + saved + "/";
    // The script stands in single quotes, so $? is expanded by the inner shell, where it is the
    // tool's status. Copying disk/. takes hidden files along, so leftovers would be seen.
    const ToolRun r = RunShell("unshare -m sh -c '" + script + "'");
    const auto status = ReadFileBytes(saved + "/.status");
    // A full disk ends the batch with 73, not with the 1 that stands for failures of single files.
    EXPECT_EQ(std::string(status.begin(), status.end()), "73\n");
    EXPECT_EQ(r.err, "dibdecode: " + disk + ": No space left on device: stopped, 6 files not written\n");
    // One worker takes the files in order, so n0 and n1 fit and the other six count as not written
    // rather than failed.
    EXPECT_EQ(r.out.rfind("dibdecode: 2 decoded, 0 failed, 6 not written (PNG 2) in ", 0), 0u) << r.out;
    // The test's own file would otherwise be reported as a leftover and counted as a third kind of
    // output.
    fs::remove(saved + "/.status");
    EXPECT_EQ(HiddenBelow(saved), std::vector<std::string>{});
    const auto files = FilesBelow(saved);
    ASSERT_EQ(files.size(), 3u);
    // n5 was to be replaced, but the run stopped before it, so its old content is still there.
    EXPECT_EQ(files.at("n5.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    const std::string reference = dir.Path() + "/reference.png";
    ASSERT_EQ(RunTool(dir.Path() + "/in/n0.png " + reference).status, 0);
    EXPECT_EQ(files.at("n0.png"), ReadFileBytes(reference));
    EXPECT_EQ(files.at("n1.png"), ReadFileBytes(reference));
}

// ---- headers of many files -----------------------------------------------

// A PNG whose header declares width x height, followed by a few bytes of
// image data: only a header read can give its line.
std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> p = GreyPng(16, 16);
    // The width is at offset 16, after the signature (8), the chunk length (4) and its type (4),
    // and the height follows at 20, both with the high byte first: 8000 is 00 00 1F 40.
    for (int k = 0; k < 4; ++k) p[16 + k] = uint8_t(width >> (24 - 8 * k)), p[20 + k] = uint8_t(height >> (24 - 8 * k));
    // Spans the type and the 13 header bytes, 17 from offset 12. The checksum behind them, at 29,
    // has to be made anew, since a reader that checks it would refuse the changed header.
    const uLong crc = crc32(crc32(0, nullptr, 0), p.data() + 12, 17);
    for (int k = 0; k < 4; ++k) p[29 + k] = uint8_t(crc >> (24 - 8 * k));
    return p;
}

TEST(Tool, InfoReadsHeadersOfManyFilesWithoutTheirPixels)
{
    CTempDir dir;
    // 48-megapixel photos, at the default settings: 192 MB as bitmaps,
    // read from headers whose pixel data is not there.
    const std::string jpeg = dir.Write("photo.jpg", JpegDeclaring(8000, 6000));
    const std::string png = dir.Write("photo.png", PngDeclaring(8000, 6000));
    EXPECT_EQ(RunTool(jpeg).out, "format=JPEG width=8000 height=6000 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool(png).out, "format=PNG width=8000 height=6000 depth=32 alpha=0\n");
    // Neither the limit nor the missing pixels matter for a header; at depth 0 the grey picture is
    // reported with 8 bits.
    EXPECT_EQ(RunTool("--max-size 8M --depth 0 " + png).out, "format=PNG width=8000 height=6000 depth=8 alpha=0\n");
    // The size of the thumbnail is worked out from the header as well: 6000 * 400 / 8000 = 300.
    EXPECT_EQ(RunTool("--thumbnail 400 " + jpeg).out, "format=JPEG width=400 height=300 depth=32 alpha=0\n");

    // One of each format, in the order given, each line as for the file
    // alone; failures on standard error; the first failure's code.
    std::string names, lines, inputs;
    for (const SampleFile* f : OnePerFormat()) {
        const std::string path = dir.Write(f->name, f->bytes);
        const ToolRun alone = RunTool(path);
        ASSERT_EQ(alone.status, 0) << alone.err;
        names += " " + path;
        // With several inputs each line starts with the file's name; the rest is what the file
        // gives alone.
        lines += path + ": " + alone.out;
    }
    const std::string text = dir.Write("notes.txt", {'h', 'i'});
    const std::string missing = dir.Path() + "/missing.png";
    const ToolRun many = RunTool("--info " + jpeg + " " + missing + names + " " + text);
    // The missing file fails first with 4, and the text file's 8 later does not replace it.
    EXPECT_EQ(many.status, 4);
    EXPECT_EQ(many.out, jpeg + ": format=JPEG width=8000 height=6000 depth=32 alpha=0\n" + lines);
    EXPECT_EQ(many.err, "dibdecode: " + missing + ": no such file\ndibdecode: " + text +
                            ": Decoder error: Unknown file type.\n");
    // Standard input among them.
    const ToolRun piped = RunShell("cat '" + png + "' | " + DIBDECODE_TOOL_PATH + " --info " + jpeg + " - " + text);
    // Here the text file is the one failure, so its code is the status.
    EXPECT_EQ(piped.status, 8);
    // Standard input keeps its place in the order and is named by its dash.
    EXPECT_EQ(piped.out, jpeg + ": format=JPEG width=8000 height=6000 depth=32 alpha=0\n"
                         "-: format=PNG width=8000 height=6000 depth=32 alpha=0\n");
    // A decode still needs the pixels.
    EXPECT_EQ(RunTool("--info " + png + " " + dir.Path() + "/o.raw").status, 2);
}

// ---- messages and option forms ----------------------------------------------

TEST(Tool, UsageErrorsAreOneLineAndAPointerToHelp)
{
    const ToolRun help = RunTool("--help");
    for (const char* part : {"Exit status:", "  64     usage error", "  73     OUTPUT exists", "--name TEMPLATE",
                             "--option=VALUE", "--color"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    struct Case {
        const char* args;
        const char* line;
    };
    // Each command line with the one message it must give. Where several things are wrong, as in
    // "--force --info a b c", the entry also settles which one is reported.
    const Case cases[] = {
        {"", "no INPUT given"},
        {"--bogus x.png", "unknown option --bogus"},
        {"-q x.png", "unknown option -q"},
        {"--depth", "--depth needs a value"},
        {"--depth=16 x.png", "--depth takes 0, 8 or 32"},
        {"--force=yes x.png y.png", "--force takes no value"},
        {"--thumbnail 40 --fit 10x10 x.png", "--thumbnail and --fit both set the box: give one"},
        {"--force x.png", "--force goes with OUTPUT or -o DIR: there is nothing to replace"},
        {"--force --info a b c", "--force goes with OUTPUT or -o DIR: there is nothing to replace"},
        {"a b c", "too many operands: --info INPUT... reads several files, -o DIR decodes them"},
        {"--name %s-%e x.png", "--name goes with -o DIR"},
        {"--name a/%s -o d x.png", "--name takes a file name with %s (the input's name without extension), %e (its "
                                   "extension) or %%, and no folder"},
        {"--name %x -o d x.png", "--name takes a file name with %s (the input's name without extension), %e (its "
                                 "extension) or %%, and no folder"},
        {"--info -o d x.png", "--info does not go with -o DIR"},
        {"x.png out.gif", "OUTPUT must end in .png, .jpg, .bmp or .raw, or be -"},
    };
    for (const Case& c : cases) {
        const ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, 64) << c.args;
        // The whole error text is compared, so a second complaint or a printed usage text would
        // fail.
        EXPECT_EQ(r.err, std::string("dibdecode: ") + c.line + "\nTry 'dibdecode --help' for more information.\n")
            << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// Every option with a value takes it after "=" as well, and gives what the
// spaced form gives.
TEST(Tool, OptionsTakeTheirValueAfterAnEqualsSign)
{
    CTempDir dir;
    JpegOptions o;
    o.exifOrientation = 6;
    const std::string in = dir.Write("phone.jpg", EncodeJpeg(64, 32, std::vector<uint8_t>(64 * 32 * 3, 90), o));
    // The two sides differ in case or spelling too: 9MiB and 9m, 10x30 and 10X30, --colour=NONE
    // and --color none.
    const std::pair<const char*, const char*> forms[] = {
        {"--depth=0", "--depth 0"},
        {"--max-size=9MiB", "--max-size 9m"},
        {"--thumbnail=20", "--thumbnail 20"},
        {"--fit=10x30 --auto-orient", "--fit 10X30 --auto-orient"},
        {"--colour=NONE", "--color none"},
        {"--trace-level=0", "--trace-level 0"},
    };
    for (const auto& [joined, spaced] : forms) {
        const ToolRun a = RunTool(std::string(joined) + " " + in), b = RunTool(std::string(spaced) + " " + in);
        EXPECT_EQ(a.status, 0) << joined << a.err;
        EXPECT_EQ(a.out, b.out) << joined;
    }
    // Stored 64 x 32, shown 32 x 64, and then fitted into 20: 10 x 20.
    EXPECT_EQ(RunTool("--auto-orient --thumbnail=20 " + in).out, "format=JPEG width=10 height=20 depth=32 alpha=0\n");
    const std::string out = dir.Path() + "/o";
    // The folder joined to the long option, joined to -o, and apart from it. All three write the
    // same file, hence --force in the command.
    for (const char* batch : {"--output-dir=", "-o", "-o "}) {
        const ToolRun r = RunTool("--format=RAW --jobs=2 --name=%s-%e --force " + std::string(batch) + out + " " + in);
        EXPECT_EQ(r.status, 0) << batch << r.err;
        // %s gives "phone" and %e "jpg"; the extension comes from the format, in lower case
        // although RAW was given.
        EXPECT_TRUE(fs::exists(out + "/phone-jpg.raw")) << batch;
    }
    ASSERT_EQ(RunTool("-j2 --force -o " + out + " " + in).status, 0);
    // --trace - is standard error; no file named "-" appears.
    const ToolRun traced = RunShell("cd '" + dir.Path() + "' && " + DIBDECODE_TOOL_PATH + " --trace=- --trace-level=1 " + in);
    EXPECT_EQ(traced.err, "--- Decoding file " + in + ". ---\n");
    EXPECT_FALSE(fs::exists(dir.Path() + "/-"));
    // Standard error a file: the trace's lines and the tool's own message
    // both stay in it.
    const ToolRun both = RunShell(std::string(DIBDECODE_TOOL_PATH) + " --trace - --trace-level 1 " + in + " " + dir.Path() +
                                  "/nowhere/o.png");
    // Trace and message share one stream: neither may overwrite the other, and the trace comes
    // first because the decode does.
    EXPECT_EQ(both.err, "--- Decoding file " + in + ". ---\ndibdecode: " + dir.Path() +
                            "/nowhere/o.png: cannot create: No such file or directory\n");
}

// ---- batches: what is counted, what is named --------------------------------

TEST(Tool, BatchNamesOutputsFromATemplateAndCountsFilesThatAreNoImages)
{
    CTempDir dir;
    // Three inputs with one stem, which would all be written to a.png without a template.
    std::map<std::string, std::string> picks = {{"a.png", "png_rgb8.png"}, {"a.tif", "tiff_rgb_tiled.tif"},
                                                {"a.jpg", "jpeg_baseline_420.jpg"}};
    fs::create_directories(dir.Path() + "/in");
    for (const auto& [name, sample] : picks)
        for (const SampleFile& f : Samples())
            if (f.name == sample) dir.Write("in/" + name, f.bytes);
    dir.Write("in/notes.txt", {'h', 'i'});
    dir.Write("in/README", {'r', 'e', 'a', 'd'});
    const std::string out = dir.Path() + "/out";
    // %% stands for a plain percent sign, so a.png becomes a-png%.png.
    const ToolRun named = RunTool("--name %s-%e%% -o " + out + " " + dir.Path() + "/in");
    // Files that are no images are counted when they turn up in a folder, but do not make the run
    // fail.
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.out.rfind("dibdecode: 3 decoded, 0 failed, 2 not images (TIFF 1, JPEG 1, PNG 1) in ", 0), 0u)
        << named.out;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : FilesBelow(out)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"a-jpg%.png", "a-png%.png", "a-tif%.png"}));

    // Named on the command line, a file that is no image fails the run.
    const ToolRun text = RunTool("-o " + out + " " + dir.Path() + "/in/notes.txt");
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "dibdecode: " + dir.Path() + "/in/notes.txt: code 8: Decoder error: Unknown file type.\n");
    // Nothing decoded: no rate.
    const ToolRun again = RunTool("--name %s-%e% -o " + out + " " + dir.Path() + "/in");
    // A single percent sign at the end of the template is refused; it has to be doubled.
    EXPECT_EQ(again.status, 64);
    const ToolRun none = RunTool("--name %s-%e%% -o " + out + " " + dir.Path() + "/in");
    EXPECT_EQ(none.status, 1);
    // The outputs of the first run are in the way, so the three pictures fail and nothing is
    // decoded.
    EXPECT_EQ(none.out.rfind("dibdecode: 0 decoded, 3 failed, 2 not images in ", 0), 0u) << none.out;
    EXPECT_EQ(none.out.find("files/s"), std::string::npos) << none.out;
    // The summary then ends with the seconds, where the rate would otherwise follow.
    EXPECT_EQ(none.out.substr(none.out.size() - 3), " s\n");
}

// ---- the library's warnings name the file they are about -----------------

TEST(Tool, LibraryWarningsNameTheirFile)
{
    CTempDir dir;
    fs::create_directories(dir.Path() + "/in");
    std::vector<uint8_t> rgb;
    // Three different patterns for red, green and blue, so that the scan has enough data to be cut
    // in the middle.
    for (int i = 0; i < 64 * 48; ++i) rgb.insert(rgb.end(), {uint8_t(i * 7), uint8_t(i / 64 * 5), uint8_t(200 - i % 64)});
    const std::vector<uint8_t> full = EncodeJpeg(64, 48, rgb);
    // Found by the loop below: the position of FF DA, the marker that starts the scan.
    size_t sos = 0;
    while (sos + 1 < full.size() && !(full[sos] == 0xFF && full[sos + 1] == 0xDA)) ++sos;
    // Cut inside the scan: the decode meets it, a header read does not.
    const std::string cut = dir.Write("in/cut.jpg", std::vector<uint8_t>(full.begin(), full.begin() + long((sos + full.size()) / 2)));
    // Stray bytes in the header: met by the header read and the decode.
    std::vector<uint8_t> stray = full;
    // Put right before the scan marker, where libjpeg skips them and warns with their number and
    // the marker it found next.
    stray.insert(stray.begin() + long(sos), {0x12, 0x34, 0x56});
    const std::string header = dir.Write("in/header.jpg", stray);
    for (int i = 0; i < 4; ++i) dir.Write("in/good" + std::to_string(i) + ".jpg", full);
    dir.Write("in/tiny.bmp", TinyBmp());
    const std::string cutLine = "dibdecode: " + cut + ": Premature end of JPEG file\n";
    const std::string headerLine = "dibdecode: " + header + ": Corrupt JPEG data: 3 extraneous bytes before marker 0xda\n";

    const ToolRun one = RunTool(cut + " " + dir.Path() + "/cut.png");
    // A warning is no failure: libjpeg fills in the missing part of the picture and the file is
    // written.
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, cutLine);
    const ToolRun info = RunTool("--info " + cut + " " + header);
    EXPECT_EQ(info.status, 0);
    // One line, although both files are read: the cut lies behind the header and is not reached.
    EXPECT_EQ(info.err, headerLine);

    // Each warned once, whichever of the four workers took it, each line
    // whole.
    const ToolRun batch = RunTool("-j 4 -o " + dir.Path() + "/out " + dir.Path() + "/in");
    EXPECT_EQ(batch.status, 0);
    // Four workers may meet the two files in either order, but the lines must not mix or come
    // twice.
    EXPECT_TRUE(batch.err == cutLine + headerLine || batch.err == headerLine + cutLine) << batch.err;
    // Seven in all: the four good files, the two that warn and the BMP.
    EXPECT_EQ(batch.out.rfind("dibdecode: 7 decoded, 0 failed (BMP 1, JPEG 6) in ", 0), 0u) << batch.out;

    // On a terminal the line clears the progress bar it lands on; the bar
    // goes on below it.
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    const std::string cmd = std::string(DIBDECODE_TOOL_PATH) + " -j 4 -o " + dir.Path() + "/tty " + dir.Path() + "/in";
    const std::string tty = RunShell("script -qec '" + cmd + "' /dev/null").out;
    // The carriage return and the escape sequence go back to the start of the line and erase it.
    // The terminal turns the newline at the end into \r\n.
    const size_t at = tty.find("\r\033[Kdibdecode: " + cut + ": Premature end of JPEG file\r\n");
    EXPECT_NE(at, std::string::npos) << tty;
    // Searched from the warning on, so the finished bar has to come after it.
    EXPECT_NE(tty.find("] 7/7  ", at), std::string::npos) << tty;
}

}  // namespace

#endif
