// The dibdecode command-line tool, run as users run it.

#include <gtest/gtest.h>

#if defined(DIBDECODE_TOOL_PATH) && !defined(_WIN32)

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "TestUtil.h"
#include "framework/AutoDetectDecoder.h"
#include "tools/samples/JpegEncode.h"
#include "tools/samples/PngEncode.h"
#include "tools/samples/Samples.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line with its output and errors caught.
ToolRun RunShell(const std::string& command)
{
    CTempDir dir;
    const std::string out = dir.Path() + "/out.txt", err = dir.Path() + "/err.txt";
    const std::string cmd = command + " >" + out + " 2>" + err;
    ToolRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto o = ReadFileBytes(out), e = ReadFileBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

ToolRun RunTool(const std::string& args) { return RunShell(std::string(DIBDECODE_TOOL_PATH) + " " + args); }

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
    EXPECT_NE(help.out.find(DIBDECODE_WEBP ? "Decodes INPUT (BMP, TGA, TIFF, PICT, JPEG, PNG, WebP or GIF, recognised by "
                                             "its content).\n"
                                           : "Decodes INPUT (BMP, TGA, TIFF, PICT, JPEG, PNG or GIF, recognised by its "
                                             "content).\n"),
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


// ---- the size limit -------------------------------------------------------

std::vector<uint8_t> GreyPng(int32_t w, int32_t h)
{
    PngImage p;
    p.width = w, p.height = h, p.colorType = 0;
    p.pixels.assign(size_t(w) * size_t(h), 90);
    return EncodePng(p);
}

// A small JPEG whose frame header declares width x height.
std::vector<uint8_t> JpegDeclaring(int32_t width, int32_t height)
{
    std::vector<uint8_t> j = EncodeJpeg(16, 16, std::vector<uint8_t>(16 * 16 * 3, 128));
    for (size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) {
            j[i + 5] = uint8_t(height >> 8), j[i + 6] = uint8_t(height);
            j[i + 7] = uint8_t(width >> 8), j[i + 8] = uint8_t(width);
            break;
        }
    return j;
}

TEST(Tool, MaxSizeRaisesTheLimitAndTheRefusalSaysBy)
{
    CTempDir dir;
    const std::string big = dir.Write("big.png", GreyPng(2048, 1024));  // 8,388,648 bytes at 32 bits
    const ToolRun refused = RunTool(big);
    EXPECT_EQ(refused.status, 9);
    EXPECT_EQ(refused.err, "Bitmap size too large.\n"
                           "dibdecode: the image is 2048 x 1024 pixels at 32 bits, 8388648 bytes as a bitmap; "
                           "--max-size 9M decodes it\n");
    for (const char* size : {"9M", "9216k", "1G", "9437184"}) {
        const ToolRun raised = RunTool(std::string("--max-size ") + size + " " + big);
        EXPECT_EQ(raised.status, 0) << size << raised.err;
        EXPECT_EQ(raised.out, "format=PNG width=2048 height=1024 depth=32 alpha=0\n");
    }
    // Raised, but not enough: no hint, the user chose the limit.
    const ToolRun short_ = RunTool("--max-size 8388640 " + big);
    EXPECT_EQ(short_.status, 9);
    EXPECT_EQ(short_.err, "Bitmap size too large.\n");
    const ToolRun tooSmall = RunTool("--depth 0 --max-size 8M " + big);
    EXPECT_EQ(tooSmall.status, 0) << tooSmall.err;  // 8 bits a pixel fit the default
    for (const char* bad : {"2G", "1025M", "4M", "8388607", "0", "12X", "-5M", "M", "9M9"})
        EXPECT_EQ(RunTool(std::string("--max-size ") + bad + " " + big).status, 64) << bad;

    // Beyond what any setting allows.
    const std::string huge = dir.Write("huge.jpg", JpegDeclaring(65000, 65000));
    const ToolRun beyond = RunTool(huge);
    EXPECT_EQ(beyond.status, 9);
    EXPECT_EQ(beyond.err, "Bitmap size too large.\n"
                          "dibdecode: the image is 65000 x 65000 pixels at 32 bits, 16900000040 bytes as a bitmap: "
                          "more than --max-size allows (1G)\n");
    const ToolRun stillBeyond = RunTool("--max-size 1G " + huge);
    EXPECT_EQ(stillBeyond.status, 9);
    EXPECT_EQ(stillBeyond.err, "Bitmap size too large.\n");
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
std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& root);

// One sample of each format, by name.
std::vector<const SampleFile*> OnePerFormat()
{
    std::vector<const SampleFile*> picked;
    for (const char* name : {"bmp_24bit_picture.bmp", "tga_32bit_rle.tga", "pict_v2_direct32.pict", "png_rgba8.png",
                             "png_palette8.png", "jpeg_baseline_420.jpg", "tiff_rgb_tiled.tif"})
        for (const SampleFile& f : Samples())
            if (f.name == name) picked.push_back(&f);
    return picked;
}

TEST(Tool, PipesGiveTheFilesBytes)
{
    CTempDir dir;
    for (const SampleFile* f : OnePerFormat()) {
        const std::string in = dir.Write(f->name, f->bytes);
        for (const char* box : {"", "--thumbnail 40 ", "--fit 17x60 --depth 0 "}) {
            SCOPED_TRACE(f->name + " " + box);
            const ToolRun fileInfo = RunTool(std::string(box) + in);
            ASSERT_EQ(fileInfo.status, 0) << fileInfo.err;
            EXPECT_EQ(RunShell("cat '" + in + "' | " + DIBDECODE_TOOL_PATH + " " + box + "--info -").out, fileInfo.out);
            for (const char* kind : {"png", "bmp", "raw"}) {
                const std::string file = dir.Path() + "/file." + kind;
                ASSERT_EQ(RunTool(std::string(box) + in + " " + file).status, 0) << kind;
                // Standard output carries the image alone; --info goes to
                // stderr then.
                const ToolRun pipe = RunShell(std::string(DIBDECODE_TOOL_PATH) + " " + box + "--info --format " + kind +
                                              " - - < '" + in + "'");
                ASSERT_EQ(pipe.status, 0) << pipe.err;
                EXPECT_EQ(pipe.err, fileInfo.out);
                const auto bytes = ReadFileBytes(file);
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
    EXPECT_EQ(unknown.err, "Decoder error: Unknown file type.\n");
    const ToolRun empty = RunShell(tool + " --info - < /dev/null");
    EXPECT_EQ(empty.status, DERR_ACCESS_DENIED);
    EXPECT_EQ(empty.out, "");
    // A cut-off file fails through a pipe as it does from the file.
    std::vector<uint8_t> png;
    for (const SampleFile& f : Samples())
        if (f.name == "png_rgb8.png") png.assign(f.bytes.begin(), f.bytes.begin() + f.bytes.size() / 2);
    const std::string cut = dir.Write("cut.png", png);
    const ToolRun fromFile = RunTool(cut + " " + dir.Path() + "/o.png");
    const ToolRun fromPipe = RunShell(tool + " - - < '" + cut + "'");
    EXPECT_EQ(fromPipe.status, fromFile.status);
    EXPECT_NE(fromPipe.status, 0);
    EXPECT_EQ(fromPipe.err, fromFile.err);
    EXPECT_EQ(fromPipe.out, "");
    // A usage error writes nothing to standard output either.
    const ToolRun usage = RunShell(tool + " --thumbnail 0 - - < '" + cut + "'");
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.out, "");
    for (const char* args : {"--thumbnail 0 x.png", "--thumbnail -3 x.png", "--thumbnail x.png", "--fit 10 x.png",
                             "--fit 0x5 x.png", "--fit 5x x.png", "--fit axb x.png", "--fit 2000000x5 x.png",
                             "-o out -", "--format png x.png out.png", "--format gif x.png -", "x.png out"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
}

TEST(Tool, ThumbnailsOfSingleFilesAndFolders)
{
    CTempDir dir;
    JpegOptions o;
    o.exifOrientation = 6;  // stored 300 x 200, shown 200 x 300
    std::vector<uint8_t> grey(300 * 200 * 3, 90);
    const std::string phone = dir.Write("phone.jpg", EncodeJpeg(300, 200, grey, o));
    EXPECT_EQ(RunTool("--thumbnail 64 " + phone).out, "format=JPEG width=64 height=43 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool("--auto-orient --thumbnail 64 " + phone).out, "format=JPEG width=43 height=64 depth=32 alpha=0\n");
    EXPECT_EQ(RunTool("--fit 1000x20 " + phone).out, "format=JPEG width=30 height=20 depth=32 alpha=0\n");
    // Never enlarged; a picture that fits keeps its depth.
    const std::string palette = dir.Write("p.png", [] {
        for (const SampleFile& f : Samples())
            if (f.name == "png_palette8.png") return f.bytes;
        return std::vector<uint8_t>();
    }());
    const ToolRun fits = RunTool("--depth 0 --thumbnail 5000 " + palette);
    const ToolRun plain = RunTool("--depth 0 " + palette);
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
        const ToolRun info = RunTool("'" + out + "/" + name + "'");
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(info.out.c_str(), "format=PNG width=%d height=%d", &w, &h), 2) << name << info.out;
        EXPECT_EQ(std::max(w, h), 24) << name;
    }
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
    std::vector<uint8_t> chunk = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 1, 0x86, 0xA0};  // 100000
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, 8);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(crc >> shift));
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // right after IHDR
    const std::string in = dir.Write("linear.png", png), out = dir.Path() + "/";
    ASSERT_EQ(RunTool(in + " " + out + "plain.raw").status, 0);
    ASSERT_EQ(RunTool("--colour none " + in + " " + out + "none.raw").status, 0);
    ASSERT_EQ(RunTool("--colour srgb " + in + " " + out + "srgb.raw").status, 0);
    EXPECT_EQ(ReadFileBytes(out + "plain.raw"), (std::vector<uint8_t>{128, 128, 128, 255, 128, 128, 128, 255}));
    EXPECT_EQ(ReadFileBytes(out + "none.raw"), ReadFileBytes(out + "plain.raw"));
    const std::vector<uint8_t> srgb = ReadFileBytes(out + "srgb.raw");
    ASSERT_EQ(srgb.size(), 8u);
    for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_NEAR(srgb[k], 188, 1) << k;
    ASSERT_EQ(RunTool("--colour srgb -o " + out + "batch --format raw " + in).status, 0);
    EXPECT_EQ(ReadFileBytes(out + "batch/linear.raw"), srgb);
    for (const char* args : {"--colour", "--colour rgb x.png", "--colour SRGB x.png"}) EXPECT_EQ(RunTool(args).status, 64) << args;
}

// ---- many files -----------------------------------------------------------

namespace fs = std::filesystem;

// The project's samples, a subfolder with a file of the same name as one
// above it, a text file and a cut-off PNG; hidden files are left alone.
const std::vector<SampleFile>& Samples()
{
    static const std::vector<SampleFile> samples = AllSamples();
    return samples;
}

struct BatchInput {
    CTempDir dir;
    std::string folder;
    size_t images = 0;
    std::string summary;  // up to the time taken

    BatchInput()
    {
        folder = dir.Path() + "/in";
        fs::create_directories(folder + "/more");
        std::vector<uint8_t> png;
        for (const SampleFile& f : Samples()) {
            dir.Write("in/" + f.name, f.bytes);
            if (f.name.size() > 4 && f.name.compare(f.name.size() - 4, 4, ".png") == 0 && png.empty()) png = f.bytes;
            ++images;
        }
        dir.Write("in/more/" + Samples().front().name, Samples().back().bytes);
        ++images;
        // What the summary must count: the formats by content.
        std::map<int32_t, size_t> formats;
        for (const SampleFile& f : Samples())
            ++formats[CAutoDetectDecoder::DetectFormat(f.bytes.data(), int32_t(f.bytes.size()))];
        const SampleFile& last = Samples().back();
        ++formats[CAutoDetectDecoder::DetectFormat(last.bytes.data(), int32_t(last.bytes.size()))];
        summary = "dibdecode: " + std::to_string(images) + " decoded, 2 failed (";
        for (const auto& [format, count] : formats)
            summary += std::string(format == formats.begin()->first ? "" : ", ") + CAutoDetectDecoder::FormatName(format) +
                       " " + std::to_string(count);
        summary += ") in ";
        dir.Write("in/notes.txt", {'h', 'i', '\n'});
        dir.Write("in/more/cut.png", std::vector<uint8_t>(png.begin(), png.begin() + 60));
        dir.Write("in/.hidden.bmp", {'x'});
    }
};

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
    for (const std::string& args : std::vector<std::string>{"-o " + out, "-j 0 -o " + out + " x.bmp", "-j 1025 -o " + out + " x.bmp",
                                   "-jx -o " + out + " x.bmp", "--format gif -o " + out + " x.bmp",
                                   "--format png x.bmp", "-j 2 x.bmp", "--info -o " + out + " x.bmp", "-o"})
        EXPECT_EQ(RunTool(args).status, 64) << args;
    EXPECT_FALSE(std::filesystem::exists(out));
    // DIR where a file is.
    const std::string file = dir.Write("plain", {'x'});
    const ToolRun r = RunTool("-o " + file + " " + file);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, "dibdecode: cannot create the folder " + file + "\n");
}

TEST(Tool, BatchGivesTheSameFilesAtAnyJobCount)
{
    BatchInput in;
    std::map<std::string, std::vector<uint8_t>> first;
    std::string firstErr;
    for (const char* jobs : {"1", "8", "3"})
        for (const char* format : {"png", "raw"}) {
            SCOPED_TRACE(std::string(jobs) + " " + format);
            const std::string out = in.dir.Path() + "/out-" + jobs + "-" + format;
            const ToolRun r = RunTool(std::string("-j ") + jobs + " --format " + format + " -o " + out + " " + in.folder);
            EXPECT_EQ(r.status, 1);
            const auto files = FilesBelow(out);
            EXPECT_EQ(files.size(), in.images);
            EXPECT_TRUE(files.count("more/" + fs::path(Samples().front().name).replace_extension(format).string()));
            if (std::string(format) == "png") {
                if (first.empty()) first = files, firstErr = r.err;
                EXPECT_EQ(files, first);  // byte for byte
                EXPECT_EQ(r.err, firstErr);
            }
            // Failures listed with path, code and message, in input order;
            // then the summary.
            EXPECT_EQ(r.err, "dibdecode: " + in.folder + "/more/cut.png: code 2: Decoder error: Read Error\n"
                             "dibdecode: " + in.folder + "/notes.txt: code 8: Decoder error: Unknown file type.\n");
            EXPECT_EQ(r.out.substr(0, in.summary.size()), in.summary) << r.out;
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
    EXPECT_EQ(clash.err, "dibdecode: " + b + ": code 73: " + out + "/a.png is written from " + a + " already\n");
    EXPECT_EQ(clash.out.rfind("dibdecode: 1 decoded, 1 failed (BMP 1) in ", 0), 0u) << clash.out;
}

TEST(Tool, BatchDrawsProgressOnlyOnATerminal)
{
    if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    BatchInput in;
    const std::string plain = RunTool("-j 2 -o " + in.dir.Path() + "/a " + in.folder).err;
    EXPECT_EQ(plain.find("files/s"), std::string::npos);
    EXPECT_EQ(plain.find('\r'), std::string::npos);

    // Under script(1) both streams are a terminal, and its output is ours.
    const std::string cmd = std::string(DIBDECODE_TOOL_PATH) + " -j 2 -o " + in.dir.Path() + "/b " + in.folder;
    const ToolRun onTty = RunShell("script -qec '" + cmd + "' /dev/null");
    const std::string total = std::to_string(in.images + 2);
    EXPECT_NE(onTty.out.find("] " + total + "/" + total + "  "), std::string::npos) << onTty.out;
    EXPECT_NE(onTty.out.find(" files/s  0:0"), std::string::npos) << onTty.out;
    EXPECT_EQ(FilesBelow(in.dir.Path() + "/a"), FilesBelow(in.dir.Path() + "/b"));
}

}  // namespace

#endif
