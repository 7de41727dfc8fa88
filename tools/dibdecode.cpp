// dibdecode: decodes a BMP, TGA, PICT, PNG, JPEG or TIFF file, recognised by
// its content, and prints what it found or writes the pixels out.

#include <png.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"

#ifndef DIBDECODE_VERSION
#define DIBDECODE_VERSION "0"
#endif

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitCantCreate = 73;

const char kUsage[] =
    "usage: dibdecode [--depth 0|8|32] [--trace FILE] [--trace-level N] [--info] INPUT [OUTPUT]\n"
    "\n"
    "Decodes INPUT (%s, recognised by its content).\n"
    "Without OUTPUT, or with --info, prints one line:\n"
    "  format=KIND width=W height=H depth=D alpha=0|1\n"
    "OUTPUT's extension picks what is written:\n"
    "  .png  8-bit bitmaps as paletted PNG, 32-bit as RGBA (alpha flag set) or RGB\n"
    "  .bmp  the packed DIB behind a BITMAPFILEHEADER\n"
    "  .raw  rows top first, no padding: B,G,R,4th byte per pixel, or one index\n"
    "\n"
    "  --depth N        0 lets the decoder choose 8 or 32; default 32\n"
    "  --trace FILE     append the decoder's trace lines to FILE\n"
    "  --trace-level N  0 errors, 1 banner, 2 progress, 3 detail (default 0)\n"
    "  --info           print the line above even when writing OUTPUT\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 on success, the decoder's error code (1 to 10) on a decoding\n"
    "failure, 64 on a usage error, 73 when OUTPUT cannot be written.\n";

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

std::string Extension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

int32_t BytesPerPixel(const CBitmapBase& b) { return b.Depth() == 32 ? 4 : 1; }

bool WriteAll(std::FILE* f, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

bool WriteRaw(std::FILE* f, const CMemDibBitmap& b)
{
    const size_t rowBytes = size_t(b.Width()) * size_t(BytesPerPixel(b));
    for (int32_t y = 0; y < b.Height(); ++y)
        if (!WriteAll(f, b.RowTable()[y], rowBytes)) return false;
    return true;
}

bool WriteBmp(std::FILE* f, const CMemDibBitmap& b)
{
    const std::vector<uint8_t> dib = b.ExportPackedDib();
    const uint32_t fileSize = uint32_t(14 + dib.size());
    const uint32_t offBits = uint32_t(14 + CBitmapBase::HeaderBlockSize(b.Depth()));
    const uint8_t header[14] = {'B', 'M',
                                uint8_t(fileSize), uint8_t(fileSize >> 8), uint8_t(fileSize >> 16), uint8_t(fileSize >> 24),
                                0, 0, 0, 0,
                                uint8_t(offBits), uint8_t(offBits >> 8), uint8_t(offBits >> 16), uint8_t(offBits >> 24)};
    return WriteAll(f, header, sizeof header) && WriteAll(f, dib.data(), dib.size());
}

struct PngWriteFailure {
    std::jmp_buf jump;
};

void PngWriteError(png_structp png, png_const_charp message)
{
    std::fprintf(stderr, "dibdecode: PNG writer: %s\n", message);
    std::longjmp(static_cast<PngWriteFailure*>(png_get_error_ptr(png))->jump, 1);
}

void PngWriteWarning(png_structp, png_const_charp) {}

// Library calls only, so that the longjmp out of libpng skips no destructor.
bool WritePngRows(png_structp png, png_infop info, std::FILE* f, const CMemDibBitmap& b, png_color* palette,
                  PngWriteFailure* failure)
{
    if (setjmp(failure->jump)) return false;
    png_init_io(png, f);
    const bool indexed = b.Depth() == 8;
    const int colorType = indexed ? PNG_COLOR_TYPE_PALETTE : b.AlphaFlag() ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, png_uint_32(b.Width()), png_uint_32(b.Height()), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    if (!indexed) {
        png_set_bgr(png);
        // On writing, the filler transform drops the bitmap's fourth byte.
        if (!b.AlphaFlag()) png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_write_image(png, b.RowTable());
    png_write_end(png, info);
    return true;
}

bool WritePng(std::FILE* f, const CMemDibBitmap& b)
{
    if (b.Width() == 0 || b.Height() == 0) {
        std::fprintf(stderr, "dibdecode: PNG cannot hold an empty image\n");
        return false;
    }
    png_color palette[256] = {};
    if (b.Depth() == 8)
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = b.Palette() + 4 * i;
            palette[i] = png_color{e[2], e[1], e[0]};
        }
    PngWriteFailure failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, PngWriteError, PngWriteWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    const bool ok = info && WritePngRows(png, info, f, b, palette, &failure);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    int depth = 32;
    int traceLevel = 0;
    bool traceLevelSet = false;
    const char* traceFile = nullptr;
    bool info = false;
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
            if (!ParseInt(v, depth) || (depth != 0 && depth != 8 && depth != 32))
                return Usage("--depth takes 0, 8 or 32");
        } else if (arg == "--trace") {
            traceFile = value("--trace");
            if (!traceFile) return Usage(nullptr);
        } else if (arg == "--trace-level") {
            const char* v = value("--trace-level");
            if (!v || !ParseInt(v, traceLevel)) return Usage("--trace-level takes a number");
            traceLevelSet = true;
        } else if (arg == "--info") {
            info = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) operands.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.empty() || operands.size() > 2) return Usage(operands.empty() ? "no INPUT given" : "too many operands");

    const char* input = operands[0];
    const std::string output = operands.size() > 1 ? operands[1] : "";
    const std::string ext = Extension(output);
    if (!output.empty() && ext != "png" && ext != "bmp" && ext != "raw")
        return Usage("OUTPUT must end in .png, .bmp or .raw");

    if (traceLevelSet) SetTraceLevel(traceLevel);
    if (traceFile) SetTraceFileName(traceFile);

    CMemDibBitmap bitmap;
    int32_t format = FORMAT_UNKNOWN;
    try {
        CAutoDetectDecoder decoder;
        decoder.DecodeFile(input, &bitmap, depth);
        format = decoder.LastFormat();
    } catch (const CTextException& e) {
        std::fputs(e.GetText(), stderr);
        const int code = e.GetCode();
        return code > 0 && code < 64 ? code : 1;
    }

    if (output.empty() || info)
        std::printf("format=%s width=%d height=%d depth=%u alpha=%d\n", CAutoDetectDecoder::FormatName(format),
                    int(bitmap.Width()), int(bitmap.Height()), unsigned(bitmap.Depth()), bitmap.AlphaFlag() ? 1 : 0);
    if (output.empty()) return 0;

    std::FILE* f = std::fopen(output.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "dibdecode: cannot create %s: %s\n", output.c_str(), std::strerror(errno));
        return kExitCantCreate;
    }
    bool ok = ext == "png" ? WritePng(f, bitmap) : ext == "bmp" ? WriteBmp(f, bitmap) : WriteRaw(f, bitmap);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "dibdecode: cannot write %s\n", output.c_str());
        std::remove(output.c_str());
        return kExitCantCreate;
    }
    return 0;
}
