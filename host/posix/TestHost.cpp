// A test host for the module: loads it by path like the shell would, checks
// what it registers with the stand-in API library, asks the registered
// callback for bitmaps of the project's samples (under their own names and
// under names that lie about their content) and of broken files, and, in
// its second mode, runs the conformance corpus through the callback.
//
//   dibfilter_host MODULE SAMPLES_DIR
//   dibfilter_host --corpus MODULE CORPUS_DIR
//
// Exit status: 0 all checks passed, 1 a check failed, 2 usage or set-up
// error, 77 skipped (no corpus).

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/DibSection.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"
#include "host/FilterExtensions.h"
#include "host/posix/StandInHost.h"
#include "tests/CorpusManifest.h"

#include <tiffio.h>

namespace {

constexpr int kExitFail = 1;
constexpr int kExitSetup = 2;
constexpr int kExitSkip = 77;

int g_failures = 0;

void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...)
{
    ++g_failures;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    va_end(args);
}

#define CHECK(cond, ...)              \
    do {                              \
        if (!(cond)) Fail(__VA_ARGS__); \
    } while (0)

using InitModuleProc = int32_t (*)(uintptr_t, uintptr_t, const void*);
using InitModuleExProc = int32_t (*)(uintptr_t, uintptr_t, uintptr_t);
using QuitModuleProc = int32_t (*)();

struct Module {
    void* library = nullptr;
    InitModuleProc initModule = nullptr;
    InitModuleExProc initModuleEx = nullptr;
    QuitModuleProc quitModule = nullptr;
    ~Module() { Unload(); }
    void Unload()
    {
        if (library) dlclose(library);
        library = nullptr;
    }
};

bool LoadModule(const char* path, Module& m)
{
    m.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m.library) {
        std::printf("cannot load %s: %s\n", path, dlerror());
        return false;
    }
    m.initModule = reinterpret_cast<InitModuleProc>(dlsym(m.library, "initModule"));
    m.initModuleEx = reinterpret_cast<InitModuleExProc>(dlsym(m.library, "initModuleEx"));
    m.quitModule = reinterpret_cast<QuitModuleProc>(dlsym(m.library, "quitModule"));
    if (!m.initModule || !m.initModuleEx || !m.quitModule) {
        std::printf("%s lacks initModule, initModuleEx or quitModule\n", path);
        return false;
    }
    // The callback reaches the host as a pointer only.
    CHECK(!dlsym(m.library, "imageFilterCallback"), "imageFilterCallback is exported");
    return true;
}

std::vector<StandInCall> Calls()
{
    std::vector<StandInCall> calls(static_cast<size_t>(StandInCallCount()));
    for (size_t i = 0; i < calls.size(); ++i) StandInGetCall(int32_t(i), &calls[i]);
    return calls;
}

// The calls since the last clear must be exactly one per extension, of the
// one kind, in this order, all with the same non-null callback.
ImageFilterProc CheckCalls(const char* what, int32_t kind, const char* const (&order)[kFilterCount])
{
    const auto calls = Calls();
    CHECK(calls.size() == size_t(kFilterCount), "%s: %zu calls, expected %d", what, calls.size(), kFilterCount);
    ImageFilterProc callback = calls.empty() ? nullptr : calls[0].callback;
    CHECK(callback != nullptr, "%s: null callback", what);
    for (size_t i = 0; i < calls.size() && i < size_t(kFilterCount); ++i) {
        CHECK(calls[i].kind == kind, "%s: call %zu is of the wrong kind", what, i);
        CHECK(std::strcmp(calls[i].extension, order[i]) == 0, "%s: call %zu for \"%s\", expected \"%s\"", what, i,
              calls[i].extension, order[i]);
        CHECK(calls[i].callback == callback, "%s: call %zu with another callback", what, i);
    }
    return callback;
}

void CheckHeld(const char* what, int32_t expected)
{
    CHECK(StandInFilterCount() == expected, "%s: the host holds %d registrations, expected %d", what,
          StandInFilterCount(), expected);
}

// The host's record, 140 bytes, placed so that its last byte is the last one
// before an inaccessible page: reading anything past the record faults, in
// any build.
class GuardedRecord {
public:
    static constexpr size_t kSize = 140;
    GuardedRecord()
    {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (m_base) mprotect(m_base + m_page, m_page, PROT_NONE);
    }
    ~GuardedRecord()
    {
        if (m_base) munmap(m_base, 2 * m_page);
    }
    uint8_t* Get() const { return m_base ? m_base + m_page - kSize : nullptr; }

private:
    uint8_t* m_base = nullptr;
    size_t m_page = 0;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The handle's image must be width x height at depth 32, rows bottom-up at
// 4 bytes a pixel, and row y (top first) must equal topRow(y).
template <class TopRow>
bool CheckSection(const std::string& what, DibHandle handle, int32_t width, int32_t height, TopRow topRow)
{
    DibSectionInfo info{};
    if (!handle || !DescribeDibSection(handle, &info)) {
        Fail("%s: no handle", what.c_str());
        return false;
    }
    if (info.width != width || info.height != height || info.depth != 32 || info.stride != 4 * width) {
        Fail("%s: section %dx%d depth %u stride %d, expected %dx%d depth 32 stride %d", what.c_str(), info.width,
             info.height, unsigned(info.depth), info.stride, width, height, 4 * width);
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* got = info.pixels + size_t(height - 1 - y) * size_t(info.stride);
        const uint8_t* want = topRow(y);
        if (std::memcmp(got, want, size_t(width) * 4) != 0) {
            int32_t x = 0;
            while (std::memcmp(got + 4 * x, want + 4 * x, 4) == 0) ++x;
            Fail("%s: pixel (%d, %d) differs", what.c_str(), x, y);
            return false;
        }
    }
    return true;
}

struct Reference {
    bool ok = false;
    int32_t code = 0;
    int32_t format = FORMAT_UNKNOWN;
    std::unique_ptr<CMemDibBitmap> bitmap;
};

// The library's own decode of the file, at the depth the host asks for.
Reference DecodeWithLibrary(const std::string& path)
{
    Reference r;
    r.bitmap = std::make_unique<CMemDibBitmap>();
    CAutoDetectDecoder decoder;
    try {
        decoder.DecodeFile(path.c_str(), r.bitmap.get(), 32);
        r.ok = true;
    } catch (const CTextException& e) {
        r.code = e.GetCode();
    }
    r.format = decoder.LastFormat();
    return r;
}

int CountDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

bool MapsMention(const std::string& text) { return Slurp("/proc/self/maps").find(text) != std::string::npos; }

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        for (;;) {
            m_path = (std::filesystem::temp_directory_path() / ("dibfilter-host-" + std::to_string(rd()))).string();
            std::error_code ec;
            if (std::filesystem::create_directory(m_path, ec)) break;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

private:
    std::string m_path;
};

class Handles {
public:
    ~Handles()
    {
        for (DibHandle h : m_handles) DeleteDibSection(h);
    }
    DibHandle Keep(DibHandle h)
    {
        if (h) m_handles.push_back(h);
        return h;
    }

private:
    std::vector<DibHandle> m_handles;
};

// A call that must fail: a null handle, and no descriptor, mapping or
// section left behind (leaked memory is LeakSanitizer's to find).
void CheckRefused(ImageFilterProc callback, const std::string& what, const char* path, Handles& handles)
{
    const int before = CountDescriptors();
    const DibHandle h = handles.Keep(callback(0, path));
    CHECK(!h, "%s: a handle, expected none", what.c_str());
    CHECK(CountDescriptors() == before, "%s: %d descriptors open after the call, %d before", what.c_str(),
          CountDescriptors(), before);
    if (path) CHECK(!MapsMention(path), "%s: the file is still mapped", what.c_str());
}

std::vector<std::string> ListFiles(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The host's own use of libtiff, which shares the library with the module.
int g_hostTiffErrors = 0;
void HostTiffErrorHandler(const char*, const char*, va_list) { ++g_hostTiffErrors; }

int RunModuleChecks(const char* modulePath, const std::string& samplesDir)
{
    TIFFSetErrorHandler(HostTiffErrorHandler);
    Module module;
    if (!LoadModule(modulePath, module)) return kExitSetup;

    // initModule passes the record's value on to initModuleEx, which uses
    // none of its arguments; what shows is that the record is read within
    // its 140 bytes and that the registration happens.
    GuardedRecord record;
    if (!record.Get()) return kExitSetup;
    std::memset(record.Get(), 0x5A, GuardedRecord::kSize);
    const uint32_t value = 0xC0DE0136u;
    std::memcpy(record.Get() + 136, &value, sizeof value);
    StandInClearCalls();
    CHECK(module.initModule(0x1001, 0x2002, record.Get()) == 0, "initModule did not return 0");
    const ImageFilterProc callback = CheckCalls("initModule", STANDIN_ADD, kFilterAddOrder);
    CheckHeld("after initModule", kFilterCount);
    if (!callback) return kExitFail;

    TempDir temp;
    Handles handles;
    int samples = 0;
    std::map<int32_t, std::string> firstOfFormat;  // format -> path of a sample that decodes
    for (const std::string& name : ListFiles(samplesDir)) {
        const std::string path = samplesDir + "/" + name;
        const Reference ref = DecodeWithLibrary(path);
        const DibHandle h = handles.Keep(callback(0x77, path.c_str()));
        ++samples;
        if (!ref.ok) {
            CHECK(!h, "%s: a handle, where the library fails with code %d", name.c_str(), ref.code);
            continue;
        }
        const CMemDibBitmap& b = *ref.bitmap;
        if (CheckSection(name, h, b.Width(), b.Height(), [&](int32_t y) { return b.RowTable()[y]; }))
            firstOfFormat.emplace(ref.format, path);
        CHECK(!MapsMention(path), "%s: the file is still mapped after the call", name.c_str());
    }
    std::printf("%d samples through the callback\n", samples);

#if defined(__x86_64__) || defined(__i386__)
    // The host's SSE settings are its own: rounding toward zero with
    // denormals flushed must give the same pixels (the JPEG float IDCT and
    // the CIELab conversion would differ), and the settings come back.
    for (const std::string& name : ListFiles(samplesDir)) {
        const std::string path = samplesDir + "/" + name;
        const Reference ref = DecodeWithLibrary(path);
        if (!ref.ok) continue;
        uint32_t own = 0, after = 0;
        const uint32_t host = 0x7FC0;
        asm volatile("stmxcsr %0" : "=m"(own));
        asm volatile("ldmxcsr %0" : : "m"(host));
        const DibHandle h = callback(0, path.c_str());
        asm volatile("stmxcsr %0" : "=m"(after));
        asm volatile("ldmxcsr %0" : : "m"(own));
        handles.Keep(h);
        CHECK(after == host, "%s: the callback left MXCSR 0x%X, entered with 0x%X", name.c_str(), after, host);
        const CMemDibBitmap& b = *ref.bitmap;
        CheckSection(name + " (SSE rounding toward zero)", h, b.Width(), b.Height(), [&](int32_t y) { return b.RowTable()[y]; });
    }
#endif
    for (int32_t i = 0; i < CAutoDetectDecoder::FormatCount(); ++i) {
        const int32_t f = CAutoDetectDecoder::FormatAt(i);
        CHECK(firstOfFormat.count(f), "no %s sample came through the callback", CAutoDetectDecoder::FormatName(f));
    }

    // The content decides, never the name: each format under the name of
    // another registered extension, and under no extension at all.
    int renamed = 0;
    for (const auto& [format, path] : firstOfFormat) {
        const std::string bytes = Slurp(path);
        const Reference ref = DecodeWithLibrary(path);
        const CMemDibBitmap& b = *ref.bitmap;
        const std::string own = std::filesystem::path(path).extension().string();
        for (const char* ext : kFilterAddOrder) {
            if (own == std::string(".") + ext) continue;
            const std::string name = std::string("as-") + CAutoDetectDecoder::FormatName(format) + "." + ext;
            const DibHandle h = handles.Keep(callback(0, temp.Write(name, bytes).c_str()));
            CheckSection(name, h, b.Width(), b.Height(), [&](int32_t y) { return b.RowTable()[y]; });
            ++renamed;
        }
        const std::string bare = std::string("bare-") + CAutoDetectDecoder::FormatName(format);
        CheckSection(bare, handles.Keep(callback(0, temp.Write(bare, bytes).c_str())), b.Width(), b.Height(),
                     [&](int32_t y) { return b.RowTable()[y]; });
    }
    std::printf("%d renamed copies through the callback\n", renamed);

    // Failures: a null handle and nothing left behind.
    const int before = CountDescriptors();
    CheckRefused(callback, "null path", nullptr, handles);
    CheckRefused(callback, "missing file", (temp.Path() + "/missing.png").c_str(), handles);
    CheckRefused(callback, "missing folder", (temp.Path() + "/no/such.tga").c_str(), handles);
    CheckRefused(callback, "folder", temp.Path().c_str(), handles);
    CheckRefused(callback, "empty file", temp.Write("empty.jpg", "").c_str(), handles);
    CheckRefused(callback, "unrecognised file",
                 temp.Write("words.png", "These are not the pixels you are looking for.\n").c_str(), handles);
    CheckRefused(callback, "device", "/dev/zero", handles);
    // Its packed size is tiny (no rows), its row far beyond the size limit.
    const std::string wideBmp = std::string("BM") + std::string(8, '\0') + std::string("\x3E\0\0\0", 4) +
                                std::string("\x28\0\0\0\xFF\xFF\xFF\x7F\0\0\0\0\x01\0\x08\0", 16) +
                                std::string(16, '\0') + std::string("\x02\0\0\0\0\0\0\0", 8) +
                                std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    CheckRefused(callback, "row beyond the size limit", temp.Write("wide.bmp", wideBmp).c_str(), handles);
    // A FIFO without a writer must not hold the call up. Should the call
    // wait all the same, a writer comes to release it.
    const std::string fifo = temp.Path() + "/pipe.png";
    if (mkfifo(fifo.c_str(), 0600) == 0) {
        auto call = std::async(std::launch::async, [&] { return callback(0, fifo.c_str()); });
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            Fail("FIFO: the callback waits for a writer");
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            call.wait();
            if (writer >= 0) close(writer);
        }
        CHECK(!handles.Keep(call.get()), "FIFO: a handle, expected none");
    } else {
        Fail("cannot make a FIFO in %s", temp.Path().c_str());
    }
    // A file that fails halfway, after the bitmap has been re-created at
    // the image's size: the section made for it must go too.
    int truncated = 0;
    for (const auto& [format, path] : firstOfFormat) {
        const std::string bytes = Slurp(path);
        for (size_t cut : {bytes.size() / 2, bytes.size() * 3 / 4}) {
            const std::string name = std::string("cut-") + std::to_string(cut) + "-" + CAutoDetectDecoder::FormatName(format);
            const std::string file = temp.Write(name, bytes.substr(0, cut));
            const Reference ref = DecodeWithLibrary(file);
            if (ref.ok) {
                const CMemDibBitmap& b = *ref.bitmap;
                CheckSection(name, handles.Keep(callback(0, file.c_str())), b.Width(), b.Height(),
                             [&](int32_t y) { return b.RowTable()[y]; });
            } else {
                CheckRefused(callback, name, file.c_str(), handles);
                ++truncated;
            }
        }
    }
    std::printf("%d truncated files refused\n", truncated);

    // Another writer empties and rewrites each file again and again while
    // the callback decodes it (a download, an editor saving): every call
    // gives a picture of the image's size or none, and never a signal.
    int changing = 0;
    for (const auto& [format, path] : firstOfFormat) {
        const std::string bytes = Slurp(path);
        const std::string file = temp.Write(std::string("changing-") + CAutoDetectDecoder::FormatName(format), bytes);
        const Reference ref = DecodeWithLibrary(path);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop.load()) {
                const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) continue;
                if (ftruncate(fd, 0) == 0 && write(fd, bytes.data(), bytes.size() / 2) > 0) {
                    sched_yield();
                    if (write(fd, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2) < 0) {}
                }
                close(fd);
            }
        });
        for (int i = 0; i < 50; ++i, ++changing) {
            const DibHandle h = handles.Keep(callback(0, file.c_str()));
            DibSectionInfo info{};
            if (h && (!DescribeDibSection(h, &info) || info.width != ref.bitmap->Width() ||
                      info.height != ref.bitmap->Height() || info.stride != 4 * info.width))
                Fail("%s while it changes: a section of %dx%d stride %d", file.c_str(), info.width, info.height,
                     info.stride);
        }
        stop = true;
        writer.join();
    }
    std::printf("%d decodes of files that change meanwhile\n", changing);

    // Threads of the host call the callback at once; each must get exactly
    // the picture of its own file, or none where the file does not decode.
    {
        struct Job {
            std::string path;
            const Reference* ref;
        };
        std::vector<Reference> refs;
        std::vector<std::string> paths;
        for (const std::string& name : ListFiles(samplesDir)) paths.push_back(samplesDir + "/" + name);
        for (const auto& [format, path] : firstOfFormat) {
            const std::string bytes = Slurp(path);
            paths.push_back(temp.Write(std::string("half-") + CAutoDetectDecoder::FormatName(format), bytes.substr(0, bytes.size() / 2)));
        }
        refs.reserve(paths.size());
        for (const std::string& path : paths) refs.push_back(DecodeWithLibrary(path));
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (size_t k = 0; k < 3 * paths.size(); ++k) {
                    const size_t i = (k + size_t(t) * 7) % paths.size();
                    const DibHandle h = callback(0, paths[i].c_str());
                    const Reference& ref = refs[i];
                    DibSectionInfo info{};
                    bool same = !h == !ref.ok;
                    if (h && same) {
                        const CMemDibBitmap& b = *ref.bitmap;
                        same = DescribeDibSection(h, &info) && info.width == b.Width() && info.height == b.Height();
                        for (int32_t y = 0; same && y < info.height; ++y)
                            same = std::memcmp(info.pixels + size_t(info.height - 1 - y) * size_t(info.stride),
                                               b.RowTable()[y], size_t(info.width) * 4) == 0;
                    }
                    if (!same) ++mismatches;
                    DeleteDibSection(h);
                }
            });
        }
        for (auto& t : threads) t.join();
        CHECK(mismatches == 0, "%d results from 8 threads at once differ from the library's own decode", mismatches.load());
        std::printf("%zu files through the callback from 8 threads at once\n", 24 * paths.size());
    }
    CHECK(CountDescriptors() == before, "%d descriptors open after the failures, %d before", CountDescriptors(), before);
    CHECK(!MapsMention(temp.Path()), "a file of the temporary folder is still mapped");

    StandInClearCalls();
    const int32_t quit = module.quitModule();
    CheckCalls("quitModule", STANDIN_REMOVE, kFilterRemoveOrder);
    const auto removals = Calls();
    CHECK(!removals.empty() && removals.back().result != 0 && quit == removals.back().result,
          "quitModule returned %d, not the result of its last RemoveImageFilter", quit);
    CheckHeld("after quitModule", 0);

    // A host may also call initModuleEx directly.
    StandInClearCalls();
    CHECK(module.initModuleEx(1, 2, 3) == 0, "initModuleEx did not return 0");
    CHECK(CheckCalls("initModuleEx", STANDIN_ADD, kFilterAddOrder) == callback, "initModuleEx registered another callback");
    CheckHeld("after initModuleEx", kFilterCount);
    StandInClearCalls();
    module.quitModule();
    CheckHeld("after the second quitModule", 0);

    // libtiff's process-wide handlers are the host's: the module's TIFF
    // decodes, good and failing, report through their own handles and leave
    // the host's handler in place and silent. After unloading the module a
    // TIFF error in the host still reaches it, never the module's vanished
    // code.
    g_hostTiffErrors = 0;
    if (firstOfFormat.count(FORMAT_TIFF)) {
        const std::string bytes = Slurp(firstOfFormat[FORMAT_TIFF]);
        DeleteDibSection(callback(0, firstOfFormat[FORMAT_TIFF].c_str()));
        CheckRefused(callback, "TIFF with a bad version", temp.Write("bad.tif", std::string("II\x2C\0\x08\0\0\0", 8)).c_str(), handles);
        CheckRefused(callback, "TIFF cut short", temp.Write("short.tif", bytes.substr(0, 12)).c_str(), handles);
    }
    CHECK(g_hostTiffErrors == 0, "%d of the module's TIFF errors reached the host's handler", g_hostTiffErrors);
    CHECK(TIFFSetErrorHandler(HostTiffErrorHandler) == HostTiffErrorHandler,
          "the module's TIFF decodes replaced the host's handler");
    module.Unload();
    const TIFFErrorHandler current = TIFFSetErrorHandler(HostTiffErrorHandler);
    CHECK(current == HostTiffErrorHandler, "after unloading the module libtiff does not report to the host's handler");
    const int errorsBefore = g_hostTiffErrors;
    if (TIFF* t = TIFFOpen(temp.Write("not.tif", "no TIFF here").c_str(), "r")) TIFFClose(t);
    CHECK(g_hostTiffErrors > errorsBefore, "a TIFF error in the host did not reach its handler");
    return g_failures ? kExitFail : 0;
}

int RunCorpus(const char* modulePath, const std::string& corpusDir)
{
    if (!std::filesystem::exists(corpusDir + "/manifest.tsv")) {
        std::printf("no conformance corpus at %s: skipped\n", corpusDir.c_str());
        return kExitSkip;
    }
    Module module;
    if (!LoadModule(modulePath, module)) return kExitSetup;
    StandInClearCalls();
    module.initModuleEx(0, 0, 0);
    const ImageFilterProc callback = CheckCalls("initModuleEx", STANDIN_ADD, kFilterAddOrder);
    if (!callback) return kExitFail;

    int rows = 0;
    for (const CorpusEntry& entry : ReadCorpusManifest(corpusDir)) {
        const std::string& file = entry.file;
        const std::string path = corpusDir + "/" + file;
        const int before = CountDescriptors();
        const DibHandle h = callback(0, path.c_str());
        ++rows;
        if (!entry.Ok()) {
            CHECK(!h, "%s: a handle, expected %s", file.c_str(), entry.expect.c_str());
        } else if (entry.compare == "bgra") {
            const int32_t w = entry.width, hgt = entry.height;
            const std::string ref = Slurp(corpusDir + "/reference/" + file + ".bgra");
            if (ref.size() != size_t(w) * size_t(hgt) * 4) {
                Fail("%s: reference of %zu bytes for %dx%d", file.c_str(), ref.size(), w, hgt);
            } else {
                CheckSection(file, h, w, hgt, [&](int32_t y) {
                    return reinterpret_cast<const uint8_t*>(ref.data()) + size_t(y) * size_t(w) * 4;
                });
            }
        } else {
            CHECK(h, "%s: no handle", file.c_str());
        }
        DeleteDibSection(h);
        CHECK(CountDescriptors() == before, "%s: a descriptor left open", file.c_str());
        CHECK(!MapsMention(path), "%s: still mapped", file.c_str());
    }
    std::printf("%d corpus files through the callback\n", rows);
    CHECK(rows > 0, "the manifest lists no files");
    module.quitModule();
    CheckHeld("after quitModule", 0);
    return g_failures ? kExitFail : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int rc;
    if (argc == 4 && std::strcmp(argv[1], "--corpus") == 0) {
        // DIBDECODE_CORPUS points elsewhere, as for the unit tests.
        const char* dir = std::getenv("DIBDECODE_CORPUS");
        rc = RunCorpus(argv[2], dir && *dir ? dir : argv[3]);
    } else if (argc == 3) {
        rc = RunModuleChecks(argv[1], argv[2]);
    } else {
        std::fprintf(stderr, "usage: %s MODULE SAMPLES_DIR\n       %s --corpus MODULE CORPUS_DIR\n", argv[0], argv[0]);
        return kExitSetup;
    }
    if (rc == 0) std::printf("all checks passed\n");
    else if (rc == kExitFail) std::printf("%d checks failed\n", g_failures);
    return rc;
}
