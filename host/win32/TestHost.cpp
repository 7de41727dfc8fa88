// Loads dibfilter.dll the way the host shell does and checks what crosses
// the boundary: the exports, the registrations made through the stand-in
// rkapi.dll, the callback's DIB sections against the library's own decode,
// and the stack pointer across every call into the module.
//
//   dibfilter_host MODULE             the project's samples
//   dibfilter_host MODULE --corpus    the conformance corpus (DIBDECODE_CORPUS
//                                     or the configured folder); exit 77 when
//                                     there is none
//   dibfilter_host MODULE --cycles    load, use and unload the module again
//                                     and again: nothing may stay behind
//   dibfilter_host MODULE --changing DIR
//                                     decode a file that another process
//                                     keeps rewriting (changing-file.sh)
//
// Every file goes through the callback under several floating-point
// settings (x87 precision, SSE rounding, unmasked exceptions: the host's
// own): the pixels must not change, and the host's settings come back.

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"
#include "host/FilterExtensions.h"
#include "host/win32/CallCheck.h"
#include "host/win32/ProcessCensus.h"
#include "host/win32/StandInRkapi.h"
#include "tests/CorpusManifest.h"
#include "tools/samples/BmpWriter.h"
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

// Floating-point settings a host may run with: the x87 control word
// (precision control 53 bits, what Windows starts threads with; 64 bits,
// what the mingw start-up code sets; 24 bits, what Direct3D sets) and the
// SSE control and status register (default; rounding toward zero with
// denormals flushed; invalid operation, division by zero and overflow
// unmasked in both units, as a debugging host might have them).
struct FloatingPointState {
    uint16_t x87;
    uint32_t mxcsr;
};
const FloatingPointState kStates[] = {{0x27F, 0x1F80}, {0x37F, 0x1F80}, {0x07F, 0x1F80}, {0x27F, 0x7FC0}, {0x272, 0x1980}};

FloatingPointState ReadState()
{
    FloatingPointState state = {0, 0};
    asm volatile("fnstcw %0" : "=m"(state.x87));
    asm volatile("stmxcsr %0" : "=m"(state.mxcsr));
    return state;
}

void LoadState(const FloatingPointState& state)
{
    asm volatile("fnclex\n\tfldcw %0" : : "m"(state.x87));
    asm volatile("ldmxcsr %0" : : "m"(state.mxcsr));
}

// The callback through the convention check, entered with the given
// floating-point settings; null when it refused.
HBITMAP CallCallback(ImageFilterProc callback, const std::string& path, const FloatingPointState& state = kStates[0])
{
    const uint32_t args[2] = {0x5A5A1234u, uint32_t(reinterpret_cast<uintptr_t>(path.c_str()))};
    uint32_t result = 0;
    const FloatingPointState own = ReadState();
    LoadState(state);
    const int32_t moved = CallMeasuringStack(reinterpret_cast<const void*>(callback), args, 2, &result);
    const FloatingPointState after = ReadState();
    LoadState(own);
    Check(moved == 0, "callback moved the stack pointer by %d for %s", int(moved), path.c_str());
    Check(after.x87 == state.x87 && after.mxcsr == state.mxcsr,
          "callback entered with x87 0x%X, MXCSR 0x%X left them 0x%X, 0x%X for %s", unsigned(state.x87), unsigned(state.mxcsr),
          unsigned(after.x87), unsigned(after.mxcsr), path.c_str());
    return reinterpret_cast<HBITMAP>(uintptr_t(result));
}

// One file through the callback, compared with the library's own decode,
// under each floating-point state in turn: every one must give the same
// bytes.
// tolerance: the largest difference allowed per byte against reference.
void CheckFile(ImageFilterProc callback, const std::string& path, const Image& expected, const std::vector<uint8_t>* reference,
               int tolerance)
{
    std::vector<uint8_t> first;
    for (const FloatingPointState& state : kStates) {
        HBITMAP handle = CallCallback(callback, path, state);
        if (!expected.ok) {
            Check(handle == nullptr, "%s: a handle for a file the library refuses with code %d (x87 0x%X, MXCSR 0x%X)",
                  path.c_str(), int(expected.code), unsigned(state.x87), unsigned(state.mxcsr));
            if (handle) ::DeleteObject(handle);
            continue;
        }
        if (!Check(handle != nullptr, "%s: no handle (x87 0x%X, MXCSR 0x%X)", path.c_str(), unsigned(state.x87),
                   unsigned(state.mxcsr)))
            continue;
        const SectionView view = ReadSection(handle, path);
        Check(::DeleteObject(handle) != 0, "%s: DeleteObject failed", path.c_str());
        if (!view.ok) continue;
        if (&state != &kStates[0]) {
            Check(view.bits == first, "%s: x87 0x%X, MXCSR 0x%X give other pixels than the defaults (largest difference %d)",
                  path.c_str(), unsigned(state.x87), unsigned(state.mxcsr), MaxDifference(view.bits, first));
            continue;
        }
        first = view.bits;
        Check(view.width == expected.width && view.height == expected.height, "%s: section %dx%d, expected %dx%d", path.c_str(),
              int(view.width), int(view.height), int(expected.width), int(expected.height));
        Check(view.bits == expected.pixels, "%s: section pixels differ from the library's own decode", path.c_str());
        Check(view.dibBits == expected.pixels, "%s: GetDIBits pixels differ from the library's own decode", path.c_str());
        if (reference) {
            const int diff = MaxDifference(view.bits, *reference);
            Check(diff <= tolerance, "%s: pixels differ from the reference by up to %d (allowed %d)", path.c_str(), diff, tolerance);
        }
    }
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
// pixels (JPEG data within 2 per byte: the float IDCT may round differently
// on x86-32), rows that define only the size and alpha flag the library's
// own decode at that size, error rows a null handle.
int RunCorpus(ImageFilterProc callback, const std::string& dir)
{
    int files = 0;
    for (const CorpusEntry& entry : ReadCorpusManifest(dir)) {
        const std::string path = dir + "/" + entry.file;
        ++files;
        Image expected;
        std::vector<uint8_t> reference;
        if (entry.Ok()) {
            expected.ok = true;
            expected.width = entry.width;
            expected.height = entry.height;
            reference = ReadAll(dir + "/reference/" + entry.file + ".bgra");
            expected.pixels = reference;
        } else {
            expected.code = entry.ExpectedCode();
        }
        const bool jpeg = entry.HoldsJpeg();
        const bool dims = expected.ok && entry.compare != "bgra";
        if ((jpeg || dims) && expected.ok) {
            // The own decode of this build is what the section must equal
            // exactly; the reference only within the tolerance.
            const Image own = OwnDecode(path);
            if (!Check(own.ok, "%s: the library refuses it (code %d)", path.c_str(), int(own.code))) continue;
            Check(own.width == entry.width && own.height == entry.height, "%s: the library decodes it at %dx%d, expected %dx%d",
                  path.c_str(), int(own.width), int(own.height), int(entry.width), int(entry.height));
            CheckFile(callback, path, own, dims ? nullptr : &reference, 2);
        } else {
            CheckFile(callback, path, expected, nullptr, 0);
        }
    }
    std::printf("%d corpus files through the callback\n", files);
    return files;
}

// FNV-1a over a section's size and pixels: enough to see that a later load
// decodes what the first did.
uint64_t SectionDigest(HBITMAP handle)
{
    DIBSECTION ds;
    std::memset(&ds, 0, sizeof ds);
    if (::GetObjectA(handle, sizeof ds, &ds) != int(sizeof ds) || !ds.dsBm.bmBits) return 0;
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (int shift = 0; shift < 32; shift += 8) mix(uint8_t(uint32_t(ds.dsBm.bmWidth) >> shift));
    for (int shift = 0; shift < 32; shift += 8) mix(uint8_t(uint32_t(ds.dsBm.bmHeight) >> shift));
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    for (size_t i = 0, n = size_t(ds.dsBm.bmWidthBytes) * size_t(ds.dsBm.bmHeight); i < n; ++i) mix(bits[i]);
    return h;
}

// A thread of the host's that calls the callback once (a file that makes the
// module throw and catch inside) and then outlives the module: it ends only
// after FreeLibrary. What the module keeps for the thread must go with the
// module, and nothing of the module may run when the thread ends.
struct Worker {
    ImageFilterProc callback;
    const char* path;
    HANDLE called;
    HANDLE finish;
};

DWORD WINAPI WorkerMain(void* context)
{
    auto* w = static_cast<Worker*>(context);
    const uint32_t args[2] = {0, uint32_t(reinterpret_cast<uintptr_t>(w->path))};
    uint32_t result = 0;
    CallMeasuringStack(reinterpret_cast<const void*>(w->callback), args, 2, &result);
    if (result) ::DeleteObject(reinterpret_cast<HBITMAP>(uintptr_t(result)));
    ::SetEvent(w->called);
    ::WaitForSingleObject(w->finish, INFINITE);
    return result == 0 ? 0 : 1;
}

// Threads of the host's that decode all files at once, straight after the
// module is loaded: they meet in the module's first-use initialisation and
// in the run-time's locks (exceptions thrown on several threads at once).
constexpr int kRacers = 4;
struct Racer {
    ImageFilterProc callback = nullptr;
    const std::vector<std::string>* files = nullptr;
    HANDLE start = nullptr;
    std::vector<uint64_t> digests;  // reserved by the owner
};

DWORD WINAPI RacerMain(void* context)
{
    auto* r = static_cast<Racer*>(context);
    ::WaitForSingleObject(r->start, INFINITE);
    r->digests.clear();
    for (const std::string& path : *r->files) {
        const uint32_t args[2] = {0, uint32_t(reinterpret_cast<uintptr_t>(path.c_str()))};
        uint32_t result = 0;
        if (CallMeasuringStack(reinterpret_cast<const void*>(r->callback), args, 2, &result) != 0) return 1;
        HBITMAP handle = reinterpret_cast<HBITMAP>(uintptr_t(result));
        r->digests.push_back(handle ? SectionDigest(handle) : 0);
        if (handle) ::DeleteObject(handle);
    }
    return 0;
}

void Race(ImageFilterProc callback, Racer* racers)
{
    HANDLE start = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[kRacers];
    for (int i = 0; i < kRacers; ++i) {
        racers[i].callback = callback;
        racers[i].start = start;
        threads[i] = ::CreateThread(nullptr, 0, RacerMain, &racers[i], 0, nullptr);
    }
    ::SetEvent(start);
    Check(::WaitForMultipleObjects(kRacers, threads, TRUE, 120000) == WAIT_OBJECT_0, "the decoding threads did not finish");
    for (int i = 0; i < kRacers; ++i) {
        DWORD code = 2;
        Check(::GetExitCodeThread(threads[i], &code) && code == 0, "decoding thread %d: stack pointer moved", i);
        ::CloseHandle(threads[i]);
    }
    ::CloseHandle(start);
}

// LoadLibrary, initModule, every file through the callback on several
// threads at once and then on this one (and a refused one on a thread that
// outlives the module), quitModule, FreeLibrary. digests receives one value
// per file (0 for a refusal); its storage and the racers' are reused, so
// that the host's own allocations stay put.
bool UseModuleOnce(const char* modulePath, const std::vector<std::string>& files, std::vector<uint64_t>& digests,
                   Racer* racers)
{
    Worker worker = {nullptr, files.back().c_str(), ::CreateEventA(nullptr, TRUE, FALSE, nullptr),
                     ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread = nullptr;
    HMODULE dll = ::LoadLibraryA(modulePath);
    if (!Check(dll != nullptr, "LoadLibrary(%s) failed with %lu", modulePath, ::GetLastError())) return false;
    const void* initModule = reinterpret_cast<const void*>(::GetProcAddress(dll, "initModule"));
    const void* quitModule = reinterpret_cast<const void*>(::GetProcAddress(dll, "quitModule"));
    bool ok = Check(initModule && quitModule, "an export is missing");
    if (ok) {
        StandInReset();
        uint8_t record[160] = {};
        const uint32_t initArgs[3] = {1, 2, uint32_t(reinterpret_cast<uintptr_t>(record))};
        uint32_t result = 1;
        int32_t count = 0;
        ok = Check(CallMeasuringStack(initModule, initArgs, 3, &result) == 0 && result == 0, "initModule") &&
             Check(StandInRegistrationCount() == 5, "%d registrations", int(StandInRegistrationCount()));
        if (ok) {
            const ImageFilterProc callback = StandInEvents(&count)[0].callback;
            Race(callback, racers);
            digests.clear();
            for (const std::string& path : files) {
                HBITMAP handle = CallCallback(callback, path);
                digests.push_back(handle ? SectionDigest(handle) : 0);
                if (handle) ::DeleteObject(handle);
            }
            for (int i = 0; i < kRacers; ++i)
                Check(racers[i].digests == digests, "decoding thread %d: other results than one thread alone", i);
            worker.callback = callback;
            thread = ::CreateThread(nullptr, 0, WorkerMain, &worker, 0, nullptr);
            Check(thread && ::WaitForSingleObject(worker.called, 60000) == WAIT_OBJECT_0, "the worker thread did not call");
        }
        Check(CallMeasuringStack(quitModule, nullptr, 0, &result) == 0, "quitModule");
    }
    Check(::FreeLibrary(dll) != 0, "FreeLibrary failed");
    Check(::GetModuleHandleA(modulePath) == nullptr, "the module is still loaded after FreeLibrary");
    if (thread) {
        ::SetEvent(worker.finish);
        DWORD code = 2;
        Check(::WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0 && ::GetExitCodeThread(thread, &code) && code == 0,
              "the worker thread ended with %lu after the module was unloaded", code);
        ::CloseHandle(thread);
    }
    ::CloseHandle(worker.called);
    ::CloseHandle(worker.finish);
    return ok;
}

// The module loaded and unloaded again and again, with decodes that succeed
// and decodes that fail (thrown and caught inside it) in every round: after
// each round the process holds what it held before, handle for handle, heap
// byte for heap byte, thread for thread, and its committed private memory
// within what Wine keeps of ended threads' stacks. The first two rounds make
// the reference: they also make the host's and Wine's one-time allocations
// (GDI, the C run-time's buffers, what Wine keeps of the first threads that
// ended).
int RunCycles(const char* modulePath)
{
    const std::string dir = TempFolder();
    std::vector<std::string> files;
    for (const auto& s : AllSamples()) {
        files.push_back(dir + "\\" + s.name);
        WriteFile(files.back(), s.bytes);
    }
    files.push_back(dir + "\\missing.png");
    files.push_back(dir + "\\unknown.tga");
    WriteFile(files.back(), std::vector<uint8_t>(64, 0x5A));

    std::vector<uint64_t> first, digests;
    digests.reserve(files.size());
    Racer racers[kRacers];
    for (Racer& r : racers) {
        r.files = &files;
        r.digests.reserve(files.size());
    }
    ProcessCensus before, now;
    TakeCensus(now);  // its storage, before the reference is taken
    const int kRounds = 10;
    // Wine frees the stacks of ended threads lazily: how many 64 KiB blocks
    // of them are still committed varies from one moment to the next. A
    // module that kept committed memory per load would pass this within the
    // ten rounds only if it kept less than 25 KiB a time; heap blocks of any
    // size are counted exactly.
    const size_t kThreadStackSlack = 256 * 1024;
    std::printf("%u files a round, %d rounds\n", unsigned(files.size()), kRounds);
    if (!UseModuleOnce(modulePath, files, first, racers) || !UseModuleOnce(modulePath, files, digests, racers)) return 1;
    Check(digests == first, "the second round decodes other pixels than the first");
    TakeCensus(before);
    for (int round = 1; round <= kRounds; ++round) {
        if (!UseModuleOnce(modulePath, files, digests, racers)) break;
        Check(digests == first, "round %d decodes other pixels than the first", round);
        TakeCensus(now);
        Check(now.handles == before.handles, "round %d: %u handles, %u before; new: %s", round,
              unsigned(now.handles.size()), unsigned(before.handles.size()), NewHandles(before, now).c_str());
        Check(now.heapBytes == before.heapBytes && now.heapBlocks == before.heapBlocks,
              "round %d: %u heap bytes in %u blocks, %u in %u before", round, unsigned(now.heapBytes), unsigned(now.heapBlocks),
              unsigned(before.heapBytes), unsigned(before.heapBlocks));
        Check(now.privateBytes <= before.privateBytes + kThreadStackSlack, "round %d: %u committed private bytes, %u before",
              round, unsigned(now.privateBytes), unsigned(before.privateBytes));
        Check(now.threads == before.threads, "round %d: %d threads, %d before", round, now.threads,
              before.threads);
    }
    std::printf("after %d rounds: %u handles, %u heap bytes in %u blocks, %u private bytes, %d threads\n", kRounds,
                unsigned(now.handles.size()), unsigned(now.heapBytes), unsigned(now.heapBlocks), unsigned(now.privateBytes), now.threads);
    for (const std::string& path : files) ::DeleteFileA(path.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::printf("%d checks, %d failed\n", g_checks, g_failures);
    return g_failures ? 1 : 0;
}

// A large picture that a process outside Wine's share modes (a Linux
// writer, as a network share, a pulled drive or an evicted placeholder would
// be on Windows) empties and rewrites while the callback decodes it: every
// call gives the picture or a null handle. dir holds source.bmp, written
// here, and image.bmp, which the writer keeps rewriting from it once the file
// ready exists; done tells it to stop.
int RunChangingFile(ImageFilterProc callback, const std::string& dir)
{
    const int32_t width = 2048, height = 1023;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u) >> 8;
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bpp = 24;
    layout.data = PackBmpRows(width, height, 24, pixels);
    const std::vector<uint8_t> bytes = WriteBmp(layout);
    const std::string source = dir + "\\source.bmp", image = dir + "\\image.bmp";
    WriteFile(source, bytes);
    WriteFile(image, bytes);
    const Image own = OwnDecode(source);
    if (!Check(own.ok && own.width == width && own.height == height, "the %u-byte BMP does not decode", unsigned(bytes.size())))
        return 1;
    WriteFile(dir + "\\ready", {});
    int pictures = 0, refused = 0;
    const DWORD start = ::GetTickCount();
    for (int i = 0; i < 200 && ::GetTickCount() - start < 10000; ++i) {
        HBITMAP handle = CallCallback(callback, image);
        if (!handle) {
            ++refused;
            continue;
        }
        ++pictures;
        const SectionView view = ReadSection(handle, image);
        ::DeleteObject(handle);
        Check(view.ok && view.width == width && view.height == height && view.bits == own.pixels,
              "decode %d of the changing file: a section of %dx%d that is not the file's picture", i, int(view.width),
              int(view.height));
    }
    WriteFile(dir + "\\done", {});
    std::printf("%d decodes of a %u-byte BMP that another process empties and rewrites: %d pictures, %d refused\n",
                pictures + refused, unsigned(bytes.size()), pictures, refused);
    std::printf("%d checks, %d failed\n", g_checks, g_failures);
    return g_failures ? 1 : 0;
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
    if (argc > 2 && std::strcmp(argv[2], "--cycles") == 0) return RunCycles(modulePath);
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

    if (argc > 3 && std::strcmp(argv[2], "--changing") == 0) return RunChangingFile(callback, argv[3]);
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
