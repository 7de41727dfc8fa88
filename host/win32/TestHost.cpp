// Loads dibfilter.dll the way the host shell does and checks what crosses
// the boundary: the exports, the registrations made through the stand-in
// rkapi.dll, the callback's DIB sections against the library's own decode,
// and the stack pointer across every call into the module.
//
//   dibfilter_host MODULE             the project's samples
//   dibfilter_host MODULE --corpus    the conformance corpus (DIBDECODE_CORPUS
//                                     or the configured folder); exit 77 when
//                                     there is none

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"
#include "host/FilterExtensions.h"
#include "host/win32/CallCheck.h"
#include "host/win32/StandInRkapi.h"
#include "tools/samples/Samples.h"

namespace {

int g_failures = 0;
int g_checks = 0;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
bool Check(bool ok, const char* format, ...)
{
    ++g_checks;
    if (ok) return true;
    ++g_failures;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAILED: ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    va_end(args);
    return false;
}

struct Image {
    bool ok = false;
    int32_t code = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // top row first, 4 bytes a pixel
};

// What the library itself makes of the file, through the same path as the
// callback but into a packed bitmap.
Image OwnDecode(const std::string& path)
{
    Image image;
    try {
        CAutoDetectDecoder decoder;
        CMemDibBitmap bitmap;
        decoder.DecodeFile(path.c_str(), &bitmap, 32);
        image.ok = true;
        image.width = bitmap.Width();
        image.height = bitmap.Height();
        for (int32_t y = 0; y < image.height; ++y) {
            const uint8_t* row = bitmap.RowTable()[y];
            image.pixels.insert(image.pixels.end(), row, row + 4 * size_t(image.width));
        }
    } catch (const CTextException& e) {
        image.code = e.GetCode();
    }
    return image;
}

// The section behind a handle, read back twice: through its own pixel
// memory and through GetDIBits.
struct SectionView {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;     // from the section's memory, top row first
    std::vector<uint8_t> dibBits;  // from GetDIBits, top row first
};

SectionView ReadSection(HBITMAP handle, const std::string& what)
{
    SectionView view;
    DIBSECTION ds;
    std::memset(&ds, 0, sizeof ds);
    if (!Check(::GetObjectA(handle, sizeof ds, &ds) == int(sizeof ds), "%s: GetObject does not see a DIB section", what.c_str()))
        return view;
    const BITMAP& bm = ds.dsBm;
    Check(bm.bmBitsPixel == 32 && ds.dsBmih.biBitCount == 32, "%s: section depth %d", what.c_str(), int(bm.bmBitsPixel));
    Check(ds.dsBmih.biHeight > 0, "%s: section rows are not bottom-up", what.c_str());
    Check(ds.dsBmih.biClrUsed == 0 && ds.dsBmih.biCompression == BI_RGB, "%s: section has a colour table or compression",
          what.c_str());
    if (!Check(bm.bmBits != nullptr && bm.bmWidthBytes == 4 * bm.bmWidth, "%s: section memory", what.c_str())) return view;
    view.width = bm.bmWidth;
    view.height = bm.bmHeight;
    const size_t rowBytes = 4 * size_t(view.width);
    const auto* base = static_cast<const uint8_t*>(bm.bmBits);
    for (int32_t y = 0; y < view.height; ++y) {
        const uint8_t* row = base + size_t(view.height - 1 - y) * rowBytes;
        view.bits.insert(view.bits.end(), row, row + rowBytes);
    }

    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = view.width;
    info.bmiHeader.biHeight = -view.height;  // top-down, like the other views
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    view.dibBits.assign(rowBytes * size_t(view.height), 0);
    HDC dc = ::CreateCompatibleDC(nullptr);
    const int lines = ::GetDIBits(dc, handle, 0, UINT(view.height), view.dibBits.data(), &info, DIB_RGB_COLORS);
    ::DeleteDC(dc);
    Check(lines == view.height, "%s: GetDIBits gave %d of %d rows", what.c_str(), lines, int(view.height));
    view.ok = true;
    return view;
}

// Largest difference of corresponding bytes (the whole buffers must have the
// same size).
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

class CModule {
public:
    explicit CModule(const char* path) : m_dll(::LoadLibraryA(path)) {}
    ~CModule() { if (m_dll) ::FreeLibrary(m_dll); }
    HMODULE Get() const { return m_dll; }
    const void* Export(const char* name) const { return reinterpret_cast<const void*>(::GetProcAddress(m_dll, name)); }

private:
    HMODULE m_dll;
};

// The callback through the convention check; null when it refused.
HBITMAP CallCallback(ImageFilterProc callback, const std::string& path)
{
    const uint32_t args[2] = {0x5A5A1234u, uint32_t(reinterpret_cast<uintptr_t>(path.c_str()))};
    uint32_t result = 0;
    const int32_t moved = CallMeasuringStack(reinterpret_cast<const void*>(callback), args, 2, &result);
    Check(moved == 0, "callback moved the stack pointer by %d for %s", int(moved), path.c_str());
    return reinterpret_cast<HBITMAP>(uintptr_t(result));
}

// One file through the callback, compared with the library's own decode.
// tolerance: the largest difference allowed per byte against reference.
void CheckFile(ImageFilterProc callback, const std::string& path, const Image& expected, const std::vector<uint8_t>* reference,
               int tolerance)
{
    HBITMAP handle = CallCallback(callback, path);
    if (!expected.ok) {
        Check(handle == nullptr, "%s: a handle for a file the library refuses with code %d", path.c_str(), int(expected.code));
        if (handle) ::DeleteObject(handle);
        return;
    }
    if (!Check(handle != nullptr, "%s: no handle", path.c_str())) return;
    const SectionView view = ReadSection(handle, path);
    if (view.ok) {
        Check(view.width == expected.width && view.height == expected.height, "%s: section %dx%d, expected %dx%d", path.c_str(),
              int(view.width), int(view.height), int(expected.width), int(expected.height));
        Check(view.bits == expected.pixels, "%s: section pixels differ from the library's own decode", path.c_str());
        Check(view.dibBits == expected.pixels, "%s: GetDIBits pixels differ from the library's own decode", path.c_str());
        if (reference) {
            const int diff = MaxDifference(view.bits, *reference);
            Check(diff <= tolerance, "%s: pixels differ from the reference by up to %d (allowed %d)", path.c_str(), diff, tolerance);
        }
    }
    Check(::DeleteObject(handle) != 0, "%s: DeleteObject failed", path.c_str());
}

std::string TempFolder()
{
    char base[MAX_PATH];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    std::string dir = std::string(base, n) + "dibfilter-host-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every sample under a registered extension that is not its own: the format
// comes from the content alone.
void RunSamples(ImageFilterProc callback)
{
    const std::string dir = TempFolder();
    const auto samples = AllSamples();
    int index = 0;
    for (const auto& s : samples) {
        const std::string own = s.name.substr(s.name.find_last_of('.') + 1);
        std::string ext = kFilterAddOrder[index++ % kFilterCount];
        if (ext == own) ext = kFilterAddOrder[index++ % kFilterCount];
        const std::string path = dir + "\\" + s.name + "." + ext;
        WriteFile(path, s.bytes);
        CheckFile(callback, path, OwnDecode(path), nullptr, 0);
        // The file is deleted at once: the callback left no handle or view on it.
        Check(::DeleteFileA(path.c_str()) != 0, "%s: still held after the callback", path.c_str());
    }
    std::printf("%zu samples through the callback\n", samples.size());

    // Failures come back as null handles, never as exceptions.
    Check(CallCallback(callback, dir + "\\missing.png") == nullptr, "a handle for a missing file");
    WriteFile(dir + "\\unknown.tga", std::vector<uint8_t>(64, 0x5A));
    Check(CallCallback(callback, dir + "\\unknown.tga") == nullptr, "a handle for an unknown format");
    Check(::DeleteFileA((dir + "\\unknown.tga").c_str()) != 0, "a refused file is still held after the callback");
    const uint32_t noPath[2] = {0, 0};
    uint32_t result = 1;
    Check(CallMeasuringStack(reinterpret_cast<const void*>(callback), noPath, 2, &result) == 0 && result == 0,
          "callback with a null path");

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The corpus with its reference decodes: ok rows must give the reference
// pixels (JPEG within 2 per byte: the float IDCT may round differently on
// x86-32), error rows a null handle.
int RunCorpus(ImageFilterProc callback, const std::string& dir)
{
    std::ifstream manifest(dir + "/manifest.tsv");
    if (!manifest) return -1;
    std::string line;
    std::getline(manifest, line);  // header
    int files = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
        if (f.size() < 7) continue;
        const std::string path = dir + "/" + f[0];
        ++files;
        Image expected;
        std::vector<uint8_t> reference;
        if (f[2] == "ok") {
            expected.ok = true;
            expected.width = std::atoi(f[3].c_str());
            expected.height = std::atoi(f[4].c_str());
            reference = ReadAll(dir + "/reference/" + f[0] + ".bgra");
            expected.pixels = reference;
        } else {
            expected.code = std::atoi(f[2].c_str() + 4);
        }
        const bool jpeg = f[1] == "JPEG";
        if (jpeg && expected.ok) {
            // The own decode of this build is what the section must equal
            // exactly; the reference only within the tolerance.
            const Image own = OwnDecode(path);
            if (!Check(own.ok, "%s: the library refuses it (code %d)", path.c_str(), int(own.code))) continue;
            CheckFile(callback, path, own, &reference, 2);
        } else {
            CheckFile(callback, path, expected, nullptr, 0);
        }
    }
    std::printf("%d corpus files through the callback\n", files);
    return files;
}

// A deliberately stdcall function, to see that the check notices a callee
// that pops its own arguments.
int32_t __stdcall PopsItsArguments(int32_t a, int32_t b) { return a + b; }

bool CheckEvents(int32_t from, char op, const char* const* extensions, ImageFilterProc callback)
{
    int32_t count = 0;
    const StandInEvent* events = StandInEvents(&count);
    bool ok = Check(count >= from + kFilterCount, "%d registration calls, expected at least %d", int(count),
                    int(from + kFilterCount));
    for (int32_t i = 0; ok && i < kFilterCount; ++i) {
        const StandInEvent& e = events[from + i];
        ok = Check(e.op == op && std::strcmp(e.extension, extensions[i]) == 0 && e.callback == callback,
                   "call %d: %c %s, expected %c %s with the one callback", int(from + i), e.op, e.extension, op, extensions[i]);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* modulePath = argc > 1 ? argv[1] : "dibfilter.dll";
    const bool corpus = argc > 2 && std::strcmp(argv[2], "--corpus") == 0;
    std::string corpusDir;
    if (corpus) {
        const char* env = std::getenv("DIBDECODE_CORPUS");
        corpusDir = env && *env ? env : DIBDECODE_CORPUS_DIR;
        if (!std::filesystem::exists(corpusDir + "/manifest.tsv")) {
            std::printf("no corpus at %s: skipped\n", corpusDir.c_str());
            return 77;
        }
    }

    {
        const uint32_t args[2] = {2, 3};
        uint32_t result = 0;
        Check(CallMeasuringStack(reinterpret_cast<const void*>(&PopsItsArguments), args, 2, &result) == 8 && result == 5,
              "the stack check does not see a stdcall callee");
    }

    CModule module(modulePath);
    if (!Check(module.Get() != nullptr, "LoadLibrary(%s) failed with %lu", modulePath, ::GetLastError())) return 1;
    const void* initModule = module.Export("initModule");
    const void* initModuleEx = module.Export("initModuleEx");
    const void* quitModule = module.Export("quitModule");
    if (!Check(initModule && initModuleEx && quitModule, "an export is missing")) return 1;

    // The host record: initModule takes the 32-bit value at byte 136 from it.
    std::vector<uint8_t> record(160, 0xEE);
    const uint32_t hostValue = 0x13572468;
    std::memcpy(record.data() + 136, &hostValue, 4);
    const uint32_t initArgs[3] = {0x1111, 0x2222, uint32_t(reinterpret_cast<uintptr_t>(record.data()))};
    uint32_t result = 1;
    Check(CallMeasuringStack(initModule, initArgs, 3, &result) == 0, "initModule moved the stack pointer");
    Check(result == 0, "initModule returned %u", result);
    int32_t count = 0;
    const StandInEvent* events = StandInEvents(&count);
    if (!Check(count == kFilterCount && StandInRegistrationCount() == kFilterCount, "%d registration calls after initModule",
               int(count)))
        return 1;
    const ImageFilterProc callback = events[0].callback;
    CheckEvents(0, 'A', kFilterAddOrder, callback);
    HMODULE owner = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(callback), &owner);
    Check(owner == module.Get(), "the callback does not lie in the module");

    if (corpus) {
        Check(RunCorpus(callback, corpusDir) > 0, "no corpus file read");
    } else {
        RunSamples(callback);
    }

    Check(CallMeasuringStack(quitModule, nullptr, 0, &result) == 0, "quitModule moved the stack pointer");
    Check(result == 1, "quitModule returned %u, not the last removal's result", result);
    CheckEvents(kFilterCount, 'R', kFilterRemoveOrder, callback);
    Check(StandInRegistrationCount() == 0, "%d registrations left after quitModule", int(StandInRegistrationCount()));

    // initModuleEx directly, then once more out.
    StandInReset();
    const uint32_t exArgs[3] = {7, 8, 9};
    Check(CallMeasuringStack(initModuleEx, exArgs, 3, &result) == 0 && result == 0, "initModuleEx");
    CheckEvents(0, 'A', kFilterAddOrder, callback);
    Check(CallMeasuringStack(quitModule, nullptr, 0, &result) == 0 && result == 1, "quitModule after initModuleEx");
    Check(StandInRegistrationCount() == 0, "registrations left after the second quitModule");

    std::printf("%d checks, %d failed\n", g_checks, g_failures);
    return g_failures ? 1 : 0;
}
