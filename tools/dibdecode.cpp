// dibdecode: decodes a BMP, TGA, PICT, PNG, JPEG or TIFF file, recognised by
// its content, and prints what it found or writes the pixels out.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdint>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "tools/Batch.h"
#include "tools/ImageWriters.h"
#include "tools/SizeLimit.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef DIBDECODE_VERSION
#define DIBDECODE_VERSION "0"
#endif

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitCantCreate = 73;

const char kUsage[] =
    "usage: dibdecode [OPTIONS] INPUT [OUTPUT]\n"
    "       dibdecode [OPTIONS] -o DIR [--format png|bmp|raw] [-j N] [--force] INPUT...\n"
    "\n"
    "Decodes INPUT (%s, recognised by its content).\n"
    "INPUT - reads standard input. Without OUTPUT, or with --info, prints one line:\n"
    "  format=KIND width=W height=H depth=D alpha=0|1\n"
    "OUTPUT's extension picks what is written (OUTPUT - writes standard output,\n"
    "as --format says, default png):\n"
    "  .png  8-bit bitmaps as paletted PNG, 32-bit as RGBA (alpha flag set) or RGB\n"
    "  .bmp  the packed DIB behind a BITMAPFILEHEADER\n"
    "  .raw  rows top first, no padding: B,G,R,4th byte per pixel, or one index\n"
    "With -o, decodes every INPUT (folders: every file below them) into DIR.\n"
    "\n"
    "  --depth N        0 lets the decoder choose 8 or 32; default 32\n"
    "  --max-size N     refuse bitmaps above N bytes instead of 8M (8M to 1G;\n"
    "                   suffixes K, M, G)\n"
    "  --thumbnail N    the largest picture whose longer side is at most N\n"
    "                   pixels, aspect kept, never enlarged (32 bits when reduced)\n"
    "  --fit WxH        the same within W x H pixels\n"
    "  --crop           with --thumbnail or --fit: fill the box exactly, the\n"
    "                   picture's centre kept and the overflowing side cut\n"
    "  --auto-orient    turn the image as its EXIF (JPEG) or Orientation tag\n"
    "                   (TIFF) says it is shown\n"
    "  --colour srgb    convert to sRGB from the file's ICC profile (JPEG, PNG,\n"
    "                   TIFF) or PNG gAMA/cHRM chunks; none (default): as stored\n"
    "  --trace FILE     append the decoder's trace lines to FILE\n"
    "  --trace-level N  0 errors, 1 banner, 2 progress, 3 detail (default 0)\n"
    "  --info           print the line above even when writing OUTPUT\n"
    "  -o DIR           write each INPUT to DIR under its own name (a folder's\n"
    "                   files under their paths below it)\n"
    "  --format KIND    png (default), bmp or raw, with -o or OUTPUT -\n"
    "  -j N             decode on N threads, with -o (default: one per processor)\n"
    "  --force          with -o, replace files that exist in DIR\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 on success, the decoder's error code (1 to 10) on a decoding\n"
    "failure, 64 on a usage error, 73 when OUTPUT cannot be written. With -o:\n"
    "0 when every file was decoded and written, 1 when any was not (each is\n"
    "listed), 73 when DIR cannot be made.\n";

// kUsage with the formats the decoder knows, in the order it tries them.
void PrintUsage(std::FILE* f)
{
    std::string formats;
    const int32_t n = CAutoDetectDecoder::FormatCount();
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) formats += i + 1 < n ? ", " : " or ";
        formats += CAutoDetectDecoder::FormatName(CAutoDetectDecoder::FormatAt(i));
    }
    std::fprintf(f, kUsage, formats.c_str());
}

int Usage(const char* message)
{
    if (message) std::fprintf(stderr, "dibdecode: %s\n", message);
    PrintUsage(stderr);
    return kExitUsage;
}

bool ParseInt(const char* text, int& value)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || v < INT32_MIN || v > INT32_MAX) return false;
    value = int(v);
    return true;
}

// The sides of a box: 1 to this many pixels.
constexpr int kMaxBoxSide = 1 << 20;

bool ParseSide(const char* text, int& value) { return ParseInt(text, value) && value >= 1 && value <= kMaxBoxSide; }

// "WxH" (or "WXH").
bool ParseBox(const char* text, int& width, int& height)
{
    const char* x = text ? std::strpbrk(text, "xX") : nullptr;
    if (!x) return false;
    return ParseSide(std::string(text, x).c_str(), width) && ParseSide(x + 1, height);
}

// The source of INPUT -: the whole of standard input, in memory, up to the
// bound a file has (under 2 GiB). False when it could not all be read.
bool ReadStandardInput(std::vector<uint8_t>& data, std::string& why)
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    constexpr size_t kBound = size_t(INT32_MAX);
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        if (n > kBound - data.size()) {
            why = "standard input holds 2 GiB or more";
            return false;
        }
        data.insert(data.end(), chunk, chunk + n);
        if (n < sizeof chunk) break;
    }
    if (std::ferror(stdin)) {
        why = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string Extension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

int main(int argc, char** argv)
{
    DecodeSettings decode;
    BatchSettings batch;
    bool batchMode = false, batchOnly = false;
    int64_t maxSize = 0;
    int traceLevel = 0;
    bool traceLevelSet = false;
    const char* traceFile = nullptr;
    bool info = false;
    bool formatGiven = false;
    std::vector<const char*> operands;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "dibdecode: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("dibdecode %s\n", DIBDECODE_VERSION);
            return 0;
        } else if (arg == "--depth") {
            const char* v = value("--depth");
            if (!v) return Usage(nullptr);
            if (!ParseInt(v, decode.depth) || (decode.depth != 0 && decode.depth != 8 && decode.depth != 32))
                return Usage("--depth takes 0, 8 or 32");
        } else if (arg == "--max-size") {
            const char* v = value("--max-size");
            if (!v || !ParseByteSize(v, maxSize) || maxSize < kBitmapSizeLimit || maxSize > kBitmapSizeLimitMax)
                return Usage("--max-size takes 8M to 1G (a number of bytes, or with K, M or G)");
        } else if (arg == "--thumbnail") {
            const char* v = value("--thumbnail");
            int n = 0;
            if (!v || !ParseSide(v, n)) return Usage("--thumbnail takes a number of pixels, 1 to 1048576");
            decode.maxWidth = decode.maxHeight = n;
        } else if (arg == "--fit") {
            const char* v = value("--fit");
            if (!v || !ParseBox(v, decode.maxWidth, decode.maxHeight))
                return Usage("--fit takes WxH, each 1 to 1048576 pixels");
        } else if (arg == "--crop") {
            decode.crop = true;
        } else if (arg == "--auto-orient") {
            decode.autoOrient = true;
        } else if (arg == "--colour") {
            const char* v = value(arg.c_str());
            if (!v) return Usage(nullptr);
            const std::string mode = v;
            if (mode != "srgb" && mode != "none") return Usage("--colour takes srgb or none");
            decode.colourManagement = mode == "srgb";
        } else if (arg == "--trace") {
            traceFile = value("--trace");
            if (!traceFile) return Usage(nullptr);
        } else if (arg == "--trace-level") {
            const char* v = value("--trace-level");
            if (!v || !ParseInt(v, traceLevel)) return Usage("--trace-level takes a number");
            traceLevelSet = true;
        } else if (arg == "--info") {
            info = true;
        } else if (arg == "-o" || arg == "--output-dir") {
            const char* v = value("-o");
            if (!v || !*v) return Usage(nullptr);
            batch.outputDir = v;
            batchMode = true;
        } else if (arg == "--format") {
            const char* v = value("--format");
            if (!v || !OutputKindFromName(v, batch.kind)) return Usage("--format takes png, bmp or raw");
            formatGiven = true;
        } else if (arg == "-j" || arg == "--jobs") {
            const char* v = value("-j");
            int jobs = 0;
            if (!v || !ParseInt(v, jobs) || jobs < 1 || jobs > 1024) return Usage("-j takes 1 to 1024");
            batch.jobs = unsigned(jobs);
            batchOnly = true;
        } else if (arg.size() > 2 && arg.compare(0, 2, "-j") == 0) {
            int jobs = 0;
            if (!ParseInt(arg.c_str() + 2, jobs) || jobs < 1 || jobs > 1024) return Usage("-j takes 1 to 1024");
            batch.jobs = unsigned(jobs);
            batchOnly = true;
        } else if (arg == "--force") {
            batch.force = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) operands.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.empty()) return Usage("no INPUT given");
    if (decode.crop && decode.maxWidth == 0) return Usage("--crop goes with --thumbnail or --fit");
    const bool toStdout = !batchMode && operands.size() == 2 && std::strcmp(operands[1], "-") == 0;
    if (batchOnly && !batchMode) return Usage("-j goes with -o DIR");
    if (formatGiven && !batchMode && !toStdout) return Usage("--format goes with -o DIR or OUTPUT -");
    if (batchMode && info) return Usage("--info is for one INPUT");
    if (!batchMode && operands.size() > 2) return Usage("too many operands");
    if (batchMode)
        for (const char* operand : operands)
            if (std::strcmp(operand, "-") == 0) return Usage("- (standard input) is for one INPUT, without -o");

    if (maxSize) SetBitmapSizeLimit(maxSize);
    if (traceLevelSet) SetTraceLevel(traceLevel);
    if (traceFile) SetTraceFileName(traceFile);

    if (batchMode) return RunBatch(std::vector<std::string>(operands.begin(), operands.end()), decode, batch);

    const char* input = operands[0];
    const bool fromStdin = std::strcmp(input, "-") == 0;
    const std::string output = operands.size() > 1 ? operands[1] : "";
    OutputKind kind = toStdout ? batch.kind : OutputKind::Png;
    if (!output.empty() && !toStdout && !OutputKindFromName(Extension(output), kind))
        return Usage("OUTPUT must end in .png, .bmp or .raw, or be -");

    std::vector<uint8_t> data;
    if (fromStdin) {
        std::string why;
        if (!ReadStandardInput(data, why)) {
            std::fprintf(stderr, "dibdecode: %s\n", why.c_str());
            return DERR_ACCESS_DENIED;
        }
    }

    CMemDibBitmap bitmap;
    int32_t format = FORMAT_UNKNOWN;
    try {
        CAutoDetectDecoder decoder;
        decoder.SetAutoOrient(decode.autoOrient);
        decoder.SetMaxSize(decode.maxWidth, decode.maxHeight);
        decoder.SetCrop(decode.crop);
        decoder.SetColourManagement(decode.colourManagement);
        if (fromStdin) {
            // What a file of no bytes gives.
            if (data.empty()) RaiseError(DERR_ACCESS_DENIED, "Opening - failed");
            CByteSource source;
            source.Open("-", data.data(), int32_t(data.size()));
            decoder.DecodeSource(&source, &bitmap, decode.depth);
        } else {
            decoder.DecodeFile(input, &bitmap, decode.depth);
        }
        format = decoder.LastFormat();
    } catch (const CTextException& e) {
        std::fputs(e.GetText(), stderr);
        std::fputs(TooLargeHint(e).c_str(), stderr);
        const int code = e.GetCode();
        return code > 0 && code < 64 ? code : 1;
    }

    // Standard output carries the image alone: the line goes to stderr then.
    if (output.empty() || info)
        std::fprintf(toStdout ? stderr : stdout, "format=%s width=%d height=%d depth=%u alpha=%d\n",
                     CAutoDetectDecoder::FormatName(format), int(bitmap.Width()), int(bitmap.Height()),
                     unsigned(bitmap.Depth()), bitmap.AlphaFlag() ? 1 : 0);
    if (output.empty()) return 0;

    if (toStdout) {
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::string why;
        const bool ok = WriteBitmap(stdout, bitmap, kind, &why) && std::fflush(stdout) == 0;
        if (!ok) {
            if (!why.empty()) std::fprintf(stderr, "dibdecode: %s\n", why.c_str());
            std::fprintf(stderr, "dibdecode: cannot write standard output\n");
            return kExitCantCreate;
        }
        return 0;
    }

    std::FILE* f = std::fopen(output.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "dibdecode: cannot create %s: %s\n", output.c_str(), std::strerror(errno));
        return kExitCantCreate;
    }
    std::string why;
    bool ok = WriteBitmap(f, bitmap, kind, &why);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        if (!why.empty()) std::fprintf(stderr, "dibdecode: %s\n", why.c_str());
        std::fprintf(stderr, "dibdecode: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return kExitCantCreate;
    }
    return 0;
}
