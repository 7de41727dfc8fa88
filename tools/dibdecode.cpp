// dibdecode: decodes a BMP, TGA, PICT, PNG, JPEG or TIFF file, recognised by
// its content, and prints what it found or writes the pixels out.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/HeaderBitmap.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"
#include "tools/Batch.h"
#include "tools/ImageWriters.h"
#include "tools/SizeLimit.h"
#include "tools/ToolSystem.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#ifndef DIBDECODE_VERSION
// The build can define the version; without that, --version prints "dibdecode 0".
#define DIBDECODE_VERSION "0"
#endif

namespace {

// This text is a printf format: its one %s takes the list of formats, and a percent sign meant for
// the reader is doubled, so %%s prints as %s and %%%% as %%. Another conversion would need another
// argument in PrintUsage. Defaults and ranges are written out here and must follow the constants
// when those change.
const char kUsage[] =
    "usage: dibdecode [OPTIONS] INPUT [OUTPUT]\n"
    "       dibdecode [OPTIONS] --info INPUT...\n"
    "       dibdecode [OPTIONS] -o DIR [--format png|jpg|bmp|raw] [-j N] [--force] INPUT...\n"
    "\n"
    "Decodes INPUT (%s, recognised by its content).\n"
    "INPUT - reads standard input. Without OUTPUT, or with --info and several\n"
    "INPUTs, prints one line for each, read from its header alone, no size limit\n"
    "applied (several INPUTs: each line after its name and a colon):\n"
    "  format=KIND width=W height=H depth=D alpha=0|1\n"
    "followed by pages=N for a file of more than one page.\n"
    "--info with OUTPUT prints the line of the decoded picture as well.\n"
    "OUTPUT's extension picks what is written (OUTPUT - writes standard output,\n"
    "as --format says, default png); an OUTPUT that exists needs --force:\n"
    "  .png  8-bit bitmaps as paletted PNG, 32-bit as RGBA (alpha flag set) or RGB\n"
    "  .jpg  (or .jpeg) JPEG; alpha composited on white, 8-bit through the palette\n"
    "  .bmp  the packed DIB behind a BITMAPFILEHEADER\n"
    "  .raw  rows top first, no padding: B,G,R,4th byte per pixel, or one index\n"
    "With -o, decodes every INPUT (folders: every file below them) into DIR.\n"
    "A file is written whole or not at all: an interrupted or failed write leaves\n"
    "the file that was there.\n"
    "\n"
    "  --depth N        0 lets the decoder choose 8 or 32; default 32\n"
    "  --max-size N     refuse bitmaps above N bytes instead of 1G (8M to 1G;\n"
    "                   suffixes K, M, G, also KB or KiB and so on; 8M is the\n"
    "                   host module's limit)\n"
    "  --thumbnail N    the largest picture whose longer side is at most N\n"
    "                   pixels, aspect kept, never enlarged (32 bits when reduced)\n"
    "  --fit WxH        the same within W x H pixels\n"
    "  --page N         decode page N of a multi-page (TIFF) file, 0 the first\n"
    "                   (default 0)\n"
    "  --crop           with --thumbnail or --fit: fill the box exactly, the\n"
    "                   picture's centre kept and the overflowing side cut\n"
    "  --auto-orient    turn the image as its EXIF (JPEG) or Orientation tag\n"
    "                   (TIFF) says it is shown\n"
    "  --colour srgb    convert to sRGB from the file's ICC profile (JPEG, PNG,\n"
    "                   TIFF) or PNG gAMA/cHRM chunks; none (default): as stored;\n"
    "                   also --color\n"
    "  --trace FILE     append the decoder's trace lines to FILE (- for stderr)\n"
    "  --trace-level N  0 errors, 1 banner, 2 progress, 3 detail (default 0)\n"
    "  --info           print the line above even when writing OUTPUT\n"
    "  -o DIR           write each INPUT to DIR under its own name (a folder's\n"
    "                   files under their paths below it)\n"
    "  --name TEMPLATE  with -o, the output's name before its extension: %%s the\n"
    "                   input's name without extension, %%e its extension, %%%%\n"
    "                   a percent sign (default %%s; %%s-%%e keeps a.png and a.tif\n"
    "                   apart)\n"
    "  --format KIND    png (default), jpg, bmp or raw, with -o or OUTPUT -\n"
    "  --compression N  PNG deflate level, 0 (stored) to 9; default 5\n"
    "  --quality N      JPEG quality, 1 to 100; default 90\n"
    "  -j N             decode on N threads, with -o (default: one per processor;\n"
    "                   together they take at most half the machine's memory)\n"
    "  --force          replace OUTPUT, or files that exist in DIR\n"
    "  --help, --version\n"
    "Long options also take their value as --option=VALUE; keywords are read in\n"
    "any case.\n"
    "\n"
    "Exit status:\n"
    "  0      success\n"
    "  1-10   the decoder's error code: 1 bad signature, 2 bad data, 3 path not\n"
    "         found, 4 cannot open, 5 access denied or empty, 6 unsupported,\n"
    "         8 unknown format, 9 too large for --max-size, 10 out of memory\n"
    "         (with --info and several INPUTs: the first failure's)\n"
    "  1      with -o: some file was not decoded or written (each is listed)\n"
    "  64     usage error\n"
    "  73     OUTPUT exists (without --force) or cannot be written; with -o: DIR\n"
    "         cannot be made, or the disk is full\n";

// kUsage with the formats the decoder knows, in the order it tries them.
void PrintUsage(std::FILE* f)
{
    // Joins the names with commas and puts "or" before the last, where i + 1 equals n: three
    // formats read "A, B or C".
    std::string formats;
    const int32_t n = CAutoDetectDecoder::FormatCount();
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) formats += i + 1 < n ? ", " : " or ";
        formats += CAutoDetectDecoder::FormatName(CAutoDetectDecoder::FormatAt(i));
    }
    std::fprintf(f, kUsage, formats.c_str());
}

// Returns the exit status so that main can report and leave in one statement.
int UsageError(const std::string& message)
{
    std::fprintf(stderr, "dibdecode: %s\nTry 'dibdecode --help' for more information.\n", message.c_str());
    return kExitUsage;
}

// "dibdecode: FILE: text", the one form of every message about a file.
void Say(const std::string& file, const std::string& text)
{
    std::fprintf(stderr, "dibdecode: %s: %s\n", file.c_str(), text.c_str());
}

bool ParseInt(const char* text, int& value)
{
    // The number must fill the whole text: strtol stops at the x of "8x", *end is then not the
    // terminator, and the text is refused. A refused text leaves value as it was.
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || v < INT32_MIN || v > INT32_MAX) return false;
    value = int(v);
    return true;
}

// The sides of a box: 1 to this many pixels.
constexpr int kMaxBoxSide = 1 << 20;

// The number is stored before its range is tested, so value may hold a refused number when this
// returns false; callers must not use it then.
bool ParseSide(const char* text, int& value) { return ParseInt(text, value) && value >= 1 && value <= kMaxBoxSide; }

// "WxH" (or "WXH").
bool ParseBox(const char* text, int& width, int& height)
{
    // Splits at the first x: "800x600" gives "800" and "600". In "800x600x2" the second part is
    // "600x2", which ParseInt refuses.
    const char* x = text ? std::strpbrk(text, "xX") : nullptr;
    if (!x) return false;
    return ParseSide(std::string(text, x).c_str(), width) && ParseSide(x + 1, height);
}

std::string Lower(std::string text)
{
    // The cast matters for bytes above 127: tolower is undefined for a negative char.
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Everything the command line sets.
struct Settings {
    DecodeSettings decode;
    BatchSettings batch;
    bool help = false, version = false;
    // The Given flags record that an option was on the command line, which its value cannot show:
    // --quality 90 equals the default, yet main must still refuse it with PNG output.
    bool batchMode = false, jobsGiven = false, nameGiven = false;
    bool thumbnail = false, fit = false;
    bool info = false;
    bool formatGiven = false, compressionGiven = false, qualityGiven = false;
    // 0 means not given, and main then takes the tool's default; the option itself cannot yield 0,
    // since ParseByteSize refuses it.
    int64_t maxSize = 0;
    int traceLevel = 0;
    // Without the option main does not call SetTraceLevel, which leaves the library's own level in
    // force.
    bool traceLevelSet = false;
    std::string traceFile;
};

// One row per option. apply gets the value (null for an option without
// one) and returns false with what is wrong in error.
struct Option {
    const char* name;  // the long name, without "--"
    char shortName;    // 0 for none
    // For a row with true here ParseCommandLine passes a non-null value or stops with an error, so
    // the handlers use it without a test.
    bool takesValue;
    bool (*apply)(Settings& s, const char* value, std::string& error);
};

// Many handlers return an assignment such as s.help = true, which sets the flag and reports
// success at once. A handler may leave a refused value in Settings, because parsing stops there
// and main exits. An option given twice is applied twice, and the last value stands.
const Option kOptions[] = {
    {"help", 'h', false, [](Settings& s, const char*, std::string&) { return s.help = true; }},
    {"version", 0, false, [](Settings& s, const char*, std::string&) { return s.version = true; }},
    {"depth", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         if (ParseInt(v, s.decode.depth) && (s.decode.depth == 0 || s.decode.depth == 8 || s.decode.depth == 32))
             return true;
         error = "--depth takes 0, 8 or 32";
         return false;
     }},
    {"max-size", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         // Both ends of the range are allowed. The message spells the two constants out as 8M and
         // 1G, so it must change with them.
         if (ParseByteSize(v, s.maxSize) && s.maxSize >= kBitmapSizeLimit && s.maxSize <= kBitmapSizeLimitMax)
             return true;
         error = "--max-size takes 8M to 1G (a number of bytes, or with K, M or G)";
         return false;
     }},
    {"thumbnail", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         int n = 0;
         if (!ParseSide(v, n)) {
             error = "--thumbnail takes a number of pixels, 1 to 1048576";
             return false;
         }
         // A square box: --thumbnail 200 sets the same two fields as --fit 200x200, which is why
         // main refuses the two options together.
         s.decode.maxWidth = s.decode.maxHeight = n;
         return s.thumbnail = true;
     }},
    {"fit", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         if (ParseBox(v, s.decode.maxWidth, s.decode.maxHeight)) return s.fit = true;
         error = "--fit takes WxH, each 1 to 1048576 pixels";
         return false;
     }},
    {"page", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         // Only the lower bound can be tested here; how many pages there are is known once the
         // file has been read.
         if (ParseInt(v, s.decode.page) && s.decode.page >= 0) return true;
         error = "--page takes a page number, 0 the first";
         return false;
     }},
    {"crop", 0, false, [](Settings& s, const char*, std::string&) { return s.decode.crop = true; }},
    {"auto-orient", 0, false, [](Settings& s, const char*, std::string&) { return s.decode.autoOrient = true; }},
    {"colour", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         const std::string mode = Lower(v);
         if (mode != "srgb" && mode != "none") {
             error = "--colour takes srgb or none";
             return false;
         }
         s.decode.colourManagement = mode == "srgb";
         return true;
     }},
    {"trace", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         // "-" is kept as it is and main swaps it for the name of standard error. An empty name is
         // refused because main takes an empty traceFile to mean no trace file.
         s.traceFile = v;
         if (!s.traceFile.empty()) return true;
         error = "--trace takes a file name, or - for standard error";
         return false;
     }},
    {"trace-level", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         if (ParseInt(v, s.traceLevel)) return s.traceLevelSet = true;
         error = "--trace-level takes a number";
         return false;
     }},
    {"info", 0, false, [](Settings& s, const char*, std::string&) { return s.info = true; }},
    {"output-dir", 'o', true,
     [](Settings& s, const char* v, std::string& error) {
         s.batch.outputDir = v;
         // Giving the folder is what switches to batch mode; there is no separate option for it.
         if (!s.batch.outputDir.empty()) return s.batchMode = true;
         error = "-o takes a folder";
         return false;
     }},
    {"name", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         s.batch.nameTemplate = v;
         if (ValidNameTemplate(s.batch.nameTemplate)) return s.nameGiven = true;
         // Percent signs stand single here, unlike in kUsage: UsageError prints this text as an
         // argument, not as a format.
         error = "--name takes a file name with %s (the input's name without extension), %e (its extension) "
                 "or %%, and no folder";
         return false;
     }},
    {"format", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         // The kind is kept in the batch settings but also serves OUTPUT -, where no extension can
         // tell it.
         if (OutputKindFromName(v, s.batch.kind)) return s.formatGiven = true;
         error = "--format takes png, jpg, bmp or raw";
         return false;
     }},
    {"compression", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         // The write options are shared too: main hands s.batch.write to the writers for a single
         // OUTPUT as well.
         if (ParseInt(v, s.batch.write.compression) && s.batch.write.compression >= 0 &&
             s.batch.write.compression <= kMaxPngCompression)
             return s.compressionGiven = true;
         error = "--compression takes 0 to 9";
         return false;
     }},
    {"quality", 0, true,
     [](Settings& s, const char* v, std::string& error) {
         if (ParseInt(v, s.batch.write.quality) && s.batch.write.quality >= 1 && s.batch.write.quality <= 100)
             return s.qualityGiven = true;
         error = "--quality takes 1 to 100";
         return false;
     }},
    {"jobs", 'j', true,
     [](Settings& s, const char* v, std::string& error) {
         // Parsed into a local first, so that the unsigned field gets only a number known to be
         // positive.
         int jobs = 0;
         if (!ParseInt(v, jobs) || jobs < 1 || jobs > 1024) {
             error = "-j takes 1 to 1024";
             return false;
         }
         s.batch.jobs = unsigned(jobs);
         return s.jobsGiven = true;
     }},
    {"force", 0, false, [](Settings& s, const char*, std::string&) { return s.batch.force = true; }},
};

// --color is --colour.
const Option* FindLong(const std::string& name)
{
    // Mapping the spelling here keeps one table row for both. Names must match in full and in
    // case; abbreviations are not looked for.
    const std::string wanted = name == "color" ? "colour" : name;
    for (const Option& o : kOptions)
        if (wanted == o.name) return &o;
    return nullptr;
}

const Option* FindShort(char c)
{
    // Rows without a short name hold 0 there and are passed over, so a zero character cannot match
    // them.
    for (const Option& o : kOptions)
        if (o.shortName && o.shortName == c) return &o;
    return nullptr;
}

// Fills s and operands from the command line; a usage error's text in
// error when it returns false.
bool ParseCommandLine(int argc, char** argv, Settings& s, std::vector<std::string>& operands, std::string& error)
{
    bool onlyOperands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as operands. Since the loop goes on after each,
        // options may stand before, between or after the operands.
        if (onlyOperands || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        const Option* option = nullptr;
        std::string shown, attached;
        bool hasAttached = false;
        if (arg.compare(0, 2, "--") == 0) {
            // Only the first equals sign splits, so a value may contain more of them:
            // "--trace=a=b" gives the name "--trace" and the value "a=b". Without one, eq is npos
            // and substr takes the whole argument.
            const size_t eq = arg.find('=');
            shown = arg.substr(0, eq);
            option = FindLong(shown.substr(2));
            if (eq != std::string::npos) attached = arg.substr(eq + 1), hasAttached = true;
        } else {
            // "-j4" splits into "-j" and "4". Short options cannot be bundled: in "-hx" the h
            // takes no value, so the whole argument is reported as unknown.
            shown = arg.substr(0, 2);
            option = FindShort(arg[1]);
            if (arg.size() > 2) attached = arg.substr(2), hasAttached = true;
            // A short option takes no value attached unless it has one.
            if (option && !option->takesValue && hasAttached) option = nullptr, shown = arg;
        }
        if (!option) {
            error = "unknown option " + shown;
            return false;
        }
        const char* value = nullptr;
        if (option->takesValue) {
            if (hasAttached) {
                // Points into argv rather than into attached, which is gone after this round. The
                // value is the argument's tail: "--depth=8" has 9 characters and the value 1, so
                // it starts at index 8. After "--depth=" this is an empty string, not null.
                value = argv[i] + (arg.size() - attached.size());
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, even with a leading dash;
                // "--trace -" relies on that.
                value = argv[++i];
            } else {
                error = shown + " needs a value";
                return false;
            }
        } else if (hasAttached) {
            error = shown + " takes no value";
            return false;
        }
        if (!option->apply(s, value, error)) return false;
        // Parsing ends here, so a mistake after --help or --version goes unreported while one
        // before it is still an error.
        if (s.help || s.version) return true;
    }
    return true;
}

// The source of INPUT -: the whole of standard input, in memory, up to the
// bound a file has (under 2 GiB). False when it could not all be read.
bool ReadStandardInput(std::vector<uint8_t>& data, std::string& why)
{
#if defined(_WIN32)
    // In text mode Windows would turn CR LF pairs into LF and take a Ctrl-Z byte for the end,
    // which ruins image data.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // DecodeInput passes the length on as an int32_t, so no more than INT32_MAX bytes may be
    // gathered.
    constexpr size_t kBound = size_t(INT32_MAX);
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
        // Tested before the insert, so data never exceeds the bound and the subtraction cannot
        // wrap below zero.
        if (n > kBound - data.size()) {
            why = "standard input holds 2 GiB or more";
            return false;
        }
        data.insert(data.end(), chunk, chunk + n);
        // fread returns less than asked only at the end or on an error; ferror below tells the two
        // apart.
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
    // A dot before the last separator belongs to a folder: "out.d/picture" has no extension, while
    // "out.d/picture.PNG" gives "png". Both separators count on every platform.
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(path.substr(dot + 1));
}

CAutoDetectDecoder* MakeDecoder(std::unique_ptr<CAutoDetectDecoder>& holder, const DecodeSettings& decode,
                                CWarningLines& warnings)
{
    // The holder owns the decoder and the returned pointer is good only as long as the holder
    // keeps it. Both callers declare warnings before the holder, so the decoder attached to them
    // is destroyed first.
    holder = std::make_unique<CAutoDetectDecoder>();
    warnings.Attach(*holder);
    holder->SetAutoOrient(decode.autoOrient);
    holder->SetMaxSize(decode.maxWidth, decode.maxHeight);
    holder->SetColourManagement(decode.colourManagement);
    holder->SetPage(decode.page);
    holder->SetCrop(decode.crop);
    return holder.get();
}

// The page count only where there is more than one, so that the line of a
// single picture stays what scripts have always read.
void PrintInfoLine(std::FILE* f, const std::string& prefix, int32_t format, const CBitmapBase& b, int32_t pages)
{
    std::fprintf(f, "%sformat=%s width=%d height=%d depth=%u alpha=%d", prefix.c_str(),
                 CAutoDetectDecoder::FormatName(format), int(b.Width()), int(b.Height()), unsigned(b.Depth()),
                 b.AlphaFlag() ? 1 : 0);
    if (pages > 1) std::fprintf(f, " pages=%d", int(pages));
    std::fputc('\n', f);
}

// A decode's failure, said as the user reads it; its exit status.
int ReportFailure(const CTextException& e, const std::string& input)
{
    Say(input, FailureText(e, input));
    const std::string hint = TooLargeHint(e);
    if (!hint.empty()) Say(input, hint);
    // A code outside 1 to 63 becomes 1, so that a failure never exits with 0, which means success,
    // nor with 64 or above, where the tool's own statuses lie.
    const int code = e.GetCode();
    return code > 0 && code < 64 ? code : 1;
}

// Standard input, read once for every "-" among the inputs.
struct StandardInput {
    // Says that reading was tried, not that it worked: after a failure a second "-" gets the same
    // answer and the same why, as the stream cannot be read again.
    bool read = false;
    bool ok = false;
    std::string why;
    std::vector<uint8_t> data;

    bool Get()
    {
        if (!read) ok = ReadStandardInput(data, why), read = true;
        return ok;
    }
};

// Decodes (or, header only, reads) input into bitmap. An empty stdin fails
// as an empty file does.
void DecodeInput(CAutoDetectDecoder& decoder, const std::string& input, StandardInput& in, CBitmapBase* bitmap,
                 int depth, bool headerOnly)
{
    // With headerOnly, bitmap must really be a CHeaderBitmap, because the static_casts below do
    // not check it. RunInfo passes one with true, main a CMemDibBitmap with false.
    if (input != "-") {
        if (headerOnly) decoder.ReadHeaderFile(input.c_str(), static_cast<CHeaderBitmap*>(bitmap), depth);
        else decoder.DecodeFile(input.c_str(), bitmap, depth);
        return;
    }
    // Callers must have had true from in.Get() first; otherwise data is empty and this error would
    // hide the real reason.
    if (in.data.empty()) RaiseError(DERR_ACCESS_DENIED, "Opening - failed");
    CByteSource source;
    source.Open("-", in.data.data(), int32_t(in.data.size()));
    if (headerOnly) decoder.ReadHeaderSource(&source, static_cast<CHeaderBitmap*>(bitmap), depth);
    else decoder.DecodeSource(&source, bitmap, depth);
}

// --info INPUT...: one line per input, from its header. Exit status: 0 when
// every input was read, else the first failure's.
int RunInfo(const std::vector<std::string>& inputs, const DecodeSettings& decode)
{
    CWarningLines warnings;
    std::unique_ptr<CAutoDetectDecoder> holder;
    StandardInput in;
    int status = 0;
    const bool named = inputs.size() > 1;
    for (const std::string& input : inputs) {
        int failed = 0;
        warnings.SetFile(input);
        try {
            // One decoder, made at the first input, serves all of them. It is made inside the try
            // so that a CTextException from its setup is reported like any other failure.
            CAutoDetectDecoder* decoder = holder ? holder.get() : MakeDecoder(holder, decode, warnings);
            if (input == "-" && !in.Get()) {
                Say("-", in.why);
                failed = DERR_ACCESS_DENIED;
            } else {
                // A new header for each input, so nothing from the previous picture can show in
                // this one's line.
                CHeaderBitmap header;
                DecodeInput(*decoder, input, in, &header, decode.depth, true);
                PrintInfoLine(stdout, named ? input + ": " : "", decoder->LastFormat(), header, decoder->PageCount());
            }
        } catch (const CTextException& e) {
            failed = ReportFailure(e, input);
        }
        // Later inputs are still read after a failure, but only the first one's status is kept.
        if (failed && !status) status = failed;
    }
    std::fflush(stdout);
    return status;
}

bool Exists(const std::string& path)
{
    // symlink_status does not follow links, so a link whose target is missing still counts as an
    // existing name. With ec given, a failed query does not throw.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

int main(int argc, char** argv)
{
    // The command line is parsed and checked for options that contradict each other before any
    // picture is decoded. Process-wide settings follow, then the run goes to RunBatch, to RunInfo,
    // or on to the single INPUT and OUTPUT handled below.
    Settings s;
    std::vector<std::string> operands;
    {
        std::string error;
        if (!ParseCommandLine(argc, argv, s, operands, error)) return UsageError(error);
    }
    // Answered before the checks on operands, since neither --help nor --version needs an INPUT.
    if (s.help) {
        PrintUsage(stdout);
        return 0;
    }
    if (s.version) {
        std::printf("dibdecode %s\n", DIBDECODE_VERSION);
        return 0;
    }
    if (operands.empty()) return UsageError("no INPUT given");
    if (s.thumbnail && s.fit) return UsageError("--thumbnail and --fit both set the box: give one");
    if (s.jobsGiven && !s.batchMode) return UsageError("-j goes with -o DIR");
    if (s.nameGiven && !s.batchMode) return UsageError("--name goes with -o DIR");
    if (s.batchMode && s.info) return UsageError("--info does not go with -o DIR");
    if (s.batchMode)
        for (const std::string& operand : operands)
            if (operand == "-") return UsageError("- (standard input) is for one INPUT, without -o");
    if (s.batchMode && s.decode.page != 0) return UsageError("--page is for one INPUT, without -o");
    // Both box options set sides of at least 1, so a width of 0 means that neither was given.
    if (s.decode.crop && s.decode.maxWidth == 0) return UsageError("--crop goes with --thumbnail or --fit");

    // Several inputs to read: --info with more than two, or with two whose
    // second exists (without --force it cannot be an OUTPUT to write).
    const bool manyInfo = !s.batchMode && s.info &&
                          (operands.size() > 2 ||
                           (operands.size() == 2 && operands[1] != "-" && !s.batch.force && Exists(operands[1])));
    // With two operands "-" in second place is an output, even with --info; with three or more
    // under --info it is one more input.
    const bool toStdout = !s.batchMode && !manyInfo && operands.size() == 2 && operands[1] == "-";
    if (!s.batchMode && !manyInfo && operands.size() > 2)
        return UsageError("too many operands: --info INPUT... reads several files, -o DIR decodes them");
    if (s.formatGiven && !s.batchMode && !toStdout) return UsageError("--format goes with -o DIR or OUTPUT -");
    // With two operands --force rules manyInfo out, so "--info --force a.png b.png" writes b.png
    // even if it exists. Only a single operand, or more than two, is refused here.
    if (s.batch.force && !s.batchMode && (manyInfo || operands.size() == 1))
        return UsageError("--force goes with OUTPUT or -o DIR: there is nothing to replace");
    // In batch mode the kind is already settled. For a single OUTPUT it may depend on the
    // extension, so the same two tests come again further down.
    if (s.batchMode && s.compressionGiven && s.batch.kind != OutputKind::Png)
        return UsageError("--compression goes with PNG output");
    if (s.batchMode && s.qualityGiven && s.batch.kind != OutputKind::Jpeg)
        return UsageError("--quality goes with JPEG output");

    // Has to come before RunBatch, because it must be called before any worker thread starts.
    InstallInterruptCleanup();
    SetBitmapSizeLimit(s.maxSize ? s.maxSize : ToolDefaultSizeLimit());
    if (s.traceLevelSet) SetTraceLevel(s.traceLevel);
    if (!s.traceFile.empty()) SetTraceFileName(s.traceFile == "-" ? StandardErrorForTrace() : s.traceFile.c_str());

    if (s.batchMode) return RunBatch(operands, s.decode, s.batch);
    if (manyInfo || operands.size() == 1) return RunInfo(operands, s.decode);

    const std::string& input = operands[0];
    const std::string& output = operands[1];
    // For a named file Png is only a starting value: the next test replaces it by the extension's
    // kind or ends the run.
    OutputKind kind = toStdout ? s.batch.kind : OutputKind::Png;
    if (!toStdout && !OutputKindFromName(Extension(output), kind))
        return UsageError("OUTPUT must end in .png, .jpg, .bmp or .raw, or be -");
    if (s.compressionGiven && kind != OutputKind::Png) return UsageError("--compression goes with PNG output");
    if (s.qualityGiven && kind != OutputKind::Jpeg) return UsageError("--quality goes with JPEG output");
    // Tested ahead of the decoding, so that a long decode is not spent on a picture that may not
    // be written.
    if (!toStdout && !s.batch.force && Exists(output)) {
        Say(output, "exists (--force overwrites it; --info INPUT... prints what several files are)");
        return kExitCantCreate;
    }

    StandardInput in;
    if (input == "-" && !in.Get()) {
        Say("-", in.why);
        return DERR_ACCESS_DENIED;
    }
    // These three are declared outside the try because they are used after it, whereas the decoder
    // is destroyed at its end; format and page count are therefore copied out.
    CMemDibBitmap bitmap;
    int32_t format = FORMAT_UNKNOWN;
    int32_t pages = 1;
    CWarningLines warnings;
    warnings.SetFile(input);
    try {
        std::unique_ptr<CAutoDetectDecoder> holder;
        CAutoDetectDecoder* decoder = MakeDecoder(holder, s.decode, warnings);
        DecodeInput(*decoder, input, in, &bitmap, s.decode.depth, false);
        format = decoder->LastFormat();
        pages = decoder->PageCount();
    } catch (const CTextException& e) {
        return ReportFailure(e, input);
    }

    // Standard output carries the image alone: the line goes to stderr then.
    if (s.info) PrintInfoLine(toStdout ? stderr : stdout, "", format, bitmap, pages);

    if (toStdout) {
#if defined(_WIN32)
        // In text mode each LF byte of the image would be written as CR LF.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::string why;
        // Cleared so that a value left by an earlier call is not reported as the reason for a
        // failed write.
        errno = 0;
        // The last bytes may still sit in the stream's buffer, and a full disk may show only when
        // they are flushed, so the flush counts as part of the write.
        const bool ok = WriteBitmap(stdout, bitmap, kind, &why, s.batch.write) && std::fflush(stdout) == 0;
        if (!ok) {
            const int err = errno;
            // The system's error comes first, then the writer's own reason, and with neither the
            // message is just "cannot write".
            Say("standard output", "cannot write" + (err ? ": " + SystemErrorText(err) : why.empty() ? "" : ": " + why));
            return kExitCantCreate;
        }
        return 0;
    }

    std::string why;
    if (!WriteOutput(output, bitmap, kind, s.batch.write, s.batch.force, why)) {
        Say(output, why);
        return kExitCantCreate;
    }
    return 0;
}
