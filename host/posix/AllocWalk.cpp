// The allocation-failure walk: every allocation of a decode, one at a time,
// is made to fail, and what comes back must be a clean failure or the very
// picture of the plain decode, with nothing left allocated.
//
//   dibfilter_allocwalk [-j N] MODULE FOLDER      (its subfolders too; 77 when absent)
//   dibfilter_allocwalk --at N [--pass NAME] MODULE FILE   (one call, in process)
//
// This executable defines malloc, calloc, realloc, free and the aligned
// allocators, so everything in the process allocates through it: the module
// it loads with dlopen, the static image libraries linked into it, the C++
// run-time. For each sample a worker process first decodes it plainly,
// counting the allocations of the call; then, for N = 1, 2, ..., a forked
// child fails the N-th allocation of the call (each child has its own copy
// of the process, so a crash or a corrupted heap ends that child alone) and
// reports. The walk of a sample ends at the first N that the call does not
// reach. Each failure point is checked:
//   - through the module's callback: a null handle, or a section of the plain
//     decode's size and pixels;
//   - through the library (CAutoDetectDecoder::DecodeFile into a
//     CMemDibBitmap): a CTextException with DERR_NO_MEMORY (or the file's
//     own failure), or the plain decode's picture with the same options.
//     The library passes (see kPasses): depth 32 and depth 0 as they come;
//     a 64 x 64 box (streamed rows, the downscaler's sums); colour
//     management (lcms2's context, profiles and transform, through its
//     memory plugin); the box with the picture turned upright; and the
//     second page (the count of pages and the walk to a later directory of
//     a multi-page TIFF; every other file is refused as having no page 1);
//   - both: no crash, no other exception, and the count of live allocations
//     (after freeing the section) and of open descriptors after the call as
//     before it.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bitmap/DibSection.h"
#include "bitmap/MemDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"
#include "host/posix/StandInHost.h"
#include "host/rkapi.h"

// --- the allocator --------------------------------------------------------

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Only the walking thread allocates while armed; the counters need no more
// than that.
bool g_armed = false;
uint64_t g_calls = 0;     // allocations since arming
uint64_t g_failAt = 0;    // the one to fail, counted from 1; 0: none
bool g_failed = false;    // the armed call reached g_failAt
int64_t g_live = 0;       // blocks handed out and not yet freed
// ALLOCWALK_TRAP=K with --at: a breakpoint trap at the K-th allocation, to
// see in a debugger where a block that stays allocated comes from (of the
// plain decode with ALLOCWALK_PLAIN=1).
uint64_t g_trapAt = 0;

// True when this allocation is the one to fail.
bool Refuse()
{
    if (!g_armed) return false;
    ++g_calls;
    if (g_calls == g_trapAt) raise(SIGTRAP);
    if (g_calls != g_failAt) return false;
    g_failed = true;
    errno = ENOMEM;
    return true;
}

// With --at: which allocations of the armed call are still live, by index.
struct Tracked {
    void* p;
    uint64_t index;
};
bool g_track = false;
Tracked g_tracked[8192];
size_t g_trackedCount = 0;

void* Counted(void* p)
{
    if (p) ++g_live;
    if (p && g_track && g_armed && g_trackedCount < std::size(g_tracked)) g_tracked[g_trackedCount++] = {p, g_calls};
    return p;
}

void Forget(void* p)
{
    if (!g_track) return;
    for (size_t i = 0; i < g_trackedCount; ++i)
        if (g_tracked[i].p == p) {
            g_tracked[i] = g_tracked[--g_trackedCount];
            return;
        }
}

}  // namespace

extern "C" {

void* malloc(size_t size)
{
    if (Refuse()) return nullptr;
    return Counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    if (Refuse()) return nullptr;
    return Counted(__libc_calloc(count, size));
}

void* realloc(void* p, size_t size)
{
    if (!p) return malloc(size);
    if (size == 0) {
        --g_live;
        Forget(p);
        return __libc_realloc(p, 0);
    }
    if (Refuse()) return nullptr;
    void* q = __libc_realloc(p, size);
    if (q && q != p && g_track) {
        Forget(p);
        --g_live;
        Counted(q);
    }
    return q;
}

void free(void* p)
{
    if (!p) return;
    --g_live;
    Forget(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size)
{
    if (Refuse()) return nullptr;
    return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) { return memalign(size_t(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

}  // extern "C"

// --- decoding -------------------------------------------------------------

namespace {

// What a decode gave: a picture (size and rows, top first, no padding) or a
// failure code.
struct Outcome {
    bool picture = false;
    int32_t code = 0;
    int32_t width = 0, height = 0, depth = 32;
    std::vector<uint8_t> rows;  // then the palette, at depth 8
    char text[kLineBufferSize] = "";  // a failure's message
    bool operator==(const Outcome& o) const
    {
        return picture == o.picture && code == o.code && width == o.width && height == o.height && depth == o.depth &&
               rows == o.rows;
    }
};

ImageFilterProc g_callback = nullptr;

// One walk of every allocation of a sample, through the module's callback
// or through the library with a set of options.
struct Pass {
    const char* name;
    bool library;
    // 32 as the host asks, or 0, which takes the decoders' 8-bit paths for
    // palette and grey images.
    int32_t depth;
    int32_t box;  // SetMaxSize(box, box) when not 0
    bool colour;  // SetColourManagement
    bool orient;  // SetAutoOrient
    int32_t page;      // SetPage
    bool crop = false;  // SetCrop
};
constexpr Pass kPasses[] = {
    {"module", false, 32, 0, false, false, 0},
    {"library", true, 32, 0, false, false, 0},
    {"depth0", true, 0, 0, false, false, 0},
    {"box", true, 32, 64, false, false, 0},
    {"colour", true, 32, 0, true, false, 0},
    {"box+orient", true, 32, 64, false, true, 0},
    {"page1", true, 32, 0, false, false, 1},
    {"box+crop", true, 32, 48, false, false, 0, true},
};
constexpr size_t kPassCount = std::size(kPasses);

// The walked calls copy nothing while armed: the copy of the outcome is
// made after disarming, so that the walk counts the decode's allocations
// only. The section or bitmap is kept until then.
struct ArmedCall {
    uint64_t calls = 0;
    bool failed = false;
    int64_t leaked = 0;
    int descriptors = 0;  // left open by the call
};

// Open descriptors, counted without allocating.
int OpenDescriptors()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

void Arm(uint64_t failAt)
{
    g_calls = 0;
    g_failAt = failAt;
    g_failed = false;
    g_armed = true;
}


Outcome FromSection(DibHandle handle)
{
    Outcome o;
    DibSectionInfo info{};
    if (!DescribeDibSection(handle, &info)) return o;
    o.picture = true;
    o.width = info.width;
    o.height = info.height;
    const size_t row = size_t(info.width) * 4;
    o.rows.resize(row * size_t(info.height));
    for (int32_t y = 0; y < info.height; ++y)
        std::memcpy(o.rows.data() + row * size_t(y), info.pixels + size_t(info.height - 1 - y) * size_t(info.stride), row);
    return o;
}

Outcome FromBitmap(const CMemDibBitmap& bitmap)
{
    Outcome o;
    o.picture = true;
    o.width = bitmap.Width();
    o.height = bitmap.Height();
    o.depth = bitmap.Depth();
    const size_t row = size_t(bitmap.Width()) * (bitmap.Depth() / 8);
    const size_t palette = bitmap.Palette() ? 1024 : 0;
    o.rows.resize(row * size_t(bitmap.Height()) + palette);
    for (int32_t y = 0; y < bitmap.Height(); ++y) std::memcpy(o.rows.data() + row * size_t(y), bitmap.RowTable()[y], row);
    if (palette) std::memcpy(o.rows.data() + row * size_t(bitmap.Height()), bitmap.Palette(), palette);
    return o;
}

// The walk's copy of a picture is one block of its own (none when empty).
int64_t CopyBlocks(const Outcome& o) { return o.rows.capacity() ? 1 : 0; }

// One call of the module's callback, the N-th allocation failing (0: none).
Outcome CallModule(const char* path, uint64_t failAt, ArmedCall* armed)
{
    const int fds = OpenDescriptors();
    const int64_t before = g_live;
    Arm(failAt);
    DibHandle handle = g_callback(0, path);
    g_armed = false;
    *armed = ArmedCall{g_calls, g_failed, 0};
    Outcome o = handle ? FromSection(handle) : Outcome{};
    // The section is the host's to free, as it will be the real host's.
    if (handle) DeleteDibSection(handle);
    armed->leaked = g_live - before - CopyBlocks(o);
    armed->descriptors = OpenDescriptors() - fds;
    return o;
}

// One decode through the library, the bitmap on the stack as a caller
// would have it.
Outcome CallLibrary(const Pass& pass, const char* path, uint64_t failAt, ArmedCall* armed)
{
    const int fds = OpenDescriptors();
    const int64_t before = g_live;
    Outcome o;
    Arm(failAt);
    try {
        CAutoDetectDecoder decoder;
        if (pass.box) decoder.SetMaxSize(pass.box, pass.box);
        decoder.SetCrop(pass.crop);
        decoder.SetColourManagement(pass.colour);
        decoder.SetAutoOrient(pass.orient);
        decoder.SetPage(pass.page);
        CMemDibBitmap bitmap;
        decoder.DecodeFile(path, &bitmap, pass.depth);
        g_armed = false;
        *armed = ArmedCall{g_calls, g_failed, 0};
        o = FromBitmap(bitmap);
    } catch (const CTextException& e) {
        g_armed = false;
        *armed = ArmedCall{g_calls, g_failed, 0};
        o.code = e.GetCode();
        std::snprintf(o.text, sizeof o.text, "%s", e.GetText());
        if (char* nl = std::strchr(o.text, '\n')) *nl = '\0';
    } catch (...) {
        g_armed = false;
        *armed = ArmedCall{g_calls, g_failed, 0};
        o.code = -1;  // anything but a CTextException
    }
    armed->leaked = g_live - before - CopyBlocks(o);
    armed->descriptors = OpenDescriptors() - fds;
    return o;
}

// Results of one failure point, as a child's exit status.
enum : int {
    POINT_NOT_REACHED = 0,  // the call made fewer allocations
    POINT_NULL = 1,         // a clean failure
    POINT_PICTURE = 2,      // the plain decode's picture
    POINT_OTHER = 3,        // another picture, or a failure with another code
    POINT_LEAK = 4,
};

Outcome Call(const Pass& pass, const char* path, uint64_t failAt, ArmedCall* armed)
{
    return pass.library ? CallLibrary(pass, path, failAt, armed) : CallModule(path, failAt, armed);
}

int CheckPoint(const Pass& pass, const char* path, uint64_t n, const Outcome& plain, std::string* why)
{
    ArmedCall armed;
    const Outcome o = Call(pass, path, n, &armed);
    const bool library = pass.library;
    if (!armed.failed) return POINT_NOT_REACHED;
    char text[400];
    if (armed.leaked != 0 || armed.descriptors != 0) {
        std::snprintf(text, sizeof text, "%lld blocks left allocated, %d descriptors left open",
                      static_cast<long long>(armed.leaked), armed.descriptors);
        *why = text;
        return POINT_LEAK;
    }
    if (o.picture) {
        if (o == plain) return POINT_PICTURE;
        std::snprintf(text, sizeof text, "a %dx%d picture unlike the plain decode's", int(o.width), int(o.height));
        *why = text;
        return POINT_OTHER;
    }
    // The file's own failure may still come first.
    if (!library || o.code == DERR_NO_MEMORY || (!plain.picture && o.code == plain.code)) return POINT_NULL;
    std::snprintf(text, sizeof text, "failure with code %d, not %d: %s", int(o.code), int(DERR_NO_MEMORY), o.text);
    *why = text;
    return POINT_OTHER;
}

// --- the walk -------------------------------------------------------------

// Shared between the workers and the parent (MAP_SHARED).
struct Shared {
    std::atomic<int32_t> next;
};

struct FileResult {
    uint64_t sites[kPassCount] = {};
    uint64_t nulls = 0, pictures = 0;
    int32_t faults = 0;
};

// What a worker sends back for one file.
struct Report {
    int32_t index;
    FileResult result;
};

// Walks one file's allocations in forked children; prints each fault.
FileResult WalkFile(const std::string& path)
{
    FileResult result;
    for (size_t p = 0; p < kPassCount; ++p) {
        const Pass& pass = kPasses[p];
        ArmedCall armed;
        const Outcome plain = Call(pass, path.c_str(), 0, &armed);
        const char* through = pass.name;
        // Nothing lives between calls, with memory to spare as well.
        if (armed.leaked != 0 || armed.descriptors != 0) {
            std::printf("FAULT %s: %s: the plain decode leaves %lld blocks allocated, %d descriptors open\n", path.c_str(),
                        through, static_cast<long long>(armed.leaked), armed.descriptors);
            ++result.faults;
        }
        for (uint64_t n = 1;; ++n) {
            int pipeFd[2];
            if (pipe(pipeFd) != 0) std::abort();
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                close(pipeFd[0]);
                alarm(60);
                std::string why;
                const int point = CheckPoint(pass, path.c_str(), n, plain, &why);
                if (!why.empty()) (void)!write(pipeFd[1], why.data(), why.size());
                _exit(point);
            }
            close(pipeFd[1]);
            char why[256] = "";
            ssize_t got = 0, r;
            while ((r = read(pipeFd[0], why + got, sizeof why - 1 - size_t(got))) > 0) got += r;
            close(pipeFd[0]);
            int status = 0;
            waitpid(child, &status, 0);
            if (WIFSIGNALED(status)) {
                std::printf("FAULT %s: %s: allocation %llu: crash (signal %d)\n", path.c_str(), through,
                            static_cast<unsigned long long>(n), WTERMSIG(status));
                ++result.faults;
                continue;
            }
            const int point = WEXITSTATUS(status);
            if (point == POINT_NOT_REACHED) {
                result.sites[p] = n - 1;
                break;
            }
            if (point == POINT_NULL) ++result.nulls;
            else if (point == POINT_PICTURE) ++result.pictures;
            else {
                std::printf("FAULT %s: %s: allocation %llu: %s\n", path.c_str(), through,
                            static_cast<unsigned long long>(n), point == POINT_LEAK || point == POINT_OTHER ? why : "bad status");
                ++result.faults;
            }
        }
    }
    return result;
}

int Usage()
{
    std::fprintf(stderr, "usage: dibfilter_allocwalk [-j N] MODULE FOLDER\n"
                         "       dibfilter_allocwalk --at N [--pass NAME] MODULE FILE\n"
                         "passes: module library depth0 box colour box+orient page1 box+crop\n");
    return 64;
}

bool LoadModule(const char* path)
{
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("cannot load %s: %s\n", path, dlerror());
        return false;
    }
    auto init = reinterpret_cast<int32_t(DIBDECODE_CALL*)(uintptr_t, uintptr_t, uintptr_t)>(dlsym(library, "initModuleEx"));
    if (!init) return false;
    init(0, 0, 0);
    StandInCall filter{};
    if (StandInFilterCount() < 1 || !StandInGetFilter(0, &filter) || !filter.callback) return false;
    g_callback = filter.callback;
    return true;
}

std::string FormatOf(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "unknown";
    uint8_t head[4096];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return CAutoDetectDecoder::FormatName(CAutoDetectDecoder::DetectFormat(head, int32_t(n)));
}

}  // namespace

int main(int argc, char** argv)
{
    int jobs = 1;
    long long at = -1;
    const Pass* pass = &kPasses[0];
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (!std::strcmp(argv[i], "-j") && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--at") && i + 1 < argc) at = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--pass") && i + 1 < argc) {
            ++i;
            pass = nullptr;
            for (const Pass& candidate : kPasses)
                if (!std::strcmp(argv[i], candidate.name)) pass = &candidate;
            if (!pass) return Usage();
        } else {
            return Usage();
        }
    }
    if (argc - i != 2) return Usage();
    const char* module = argv[i];
    const std::string target = argv[i + 1];
    if (!LoadModule(module)) return 1;

    // Warm up what the C and C++ run-times set up on first use (the stdio
    // buffers, the unwinder's caches, the exception pool, the time zone that
    // the first gmtime reads, as lcms2 does to date each profile it makes):
    // a failure, then decodes, before any count is taken.
    {
        const time_t epoch = 0;
        (void)gmtime(&epoch);
        ArmedCall armed;
        CallModule("/nonexistent/file", 0, &armed);
        CallLibrary(kPasses[1], "/nonexistent/file", 0, &armed);
    }

    if (at >= 0) {
        ArmedCall armed;
        // ALLOCWALK_PLAIN=1: the plain decode is the one looked at (what
        // it leaves allocated, and where ALLOCWALK_TRAP counts).
        const char* trap = std::getenv("ALLOCWALK_TRAP");
        const bool lookAtPlain = std::getenv("ALLOCWALK_PLAIN") != nullptr;
        if (lookAtPlain && trap) g_trapAt = std::strtoull(trap, nullptr, 10);
        g_track = lookAtPlain;
        const Outcome plain = Call(*pass, target.c_str(), 0, &armed);
        g_track = false;
        for (size_t k = 0; k < g_trackedCount; ++k)
            std::printf("still allocated after the plain decode: allocation %llu\n",
                        static_cast<unsigned long long>(g_tracked[k].index));
        g_trackedCount = 0;
        g_trapAt = !lookAtPlain && trap ? std::strtoull(trap, nullptr, 10) : 0;
        std::printf("plain decode: %s, %llu allocations\n", plain.picture ? "picture" : "failure",
                    static_cast<unsigned long long>(armed.calls));
        std::string why;
        g_track = true;
        const int point = CheckPoint(*pass, target.c_str(), uint64_t(at), plain, &why);
        g_track = false;
        for (size_t k = 0; k < g_trackedCount; ++k)
            std::printf("still allocated: allocation %llu\n", static_cast<unsigned long long>(g_tracked[k].index));
        static const char* const kNames[] = {"not reached", "null", "same picture", "other", "leak"};
        std::printf("allocation %lld: %s %s\n", at, kNames[point], why.c_str());
        return point >= POINT_OTHER ? 1 : 0;
    }

    std::error_code missing;
    if (!std::filesystem::is_directory(target, missing)) {
        std::printf("%s is no folder: skipped\n", target.c_str());
        return 77;
    }
    std::vector<std::string> files;
    // Subfolders too (a corpus), but not the reference decodes kept beside
    // the files, nor hidden entries.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
        const std::string name = entry.path().filename().string();
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && name[0] != '.' && ext != ".bgra" && ext != ".md" && ext != ".tsv" &&
            entry.path().string().find("/reference/") == std::string::npos)
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("no samples in %s\n", target.c_str());
        return 1;
    }
    // Every pass once, so that what a pass sets up on its first use is
    // there before the workers fork.
    for (const Pass& p : kPasses) {
        ArmedCall armed;
        Call(p, files[0].c_str(), 0, &armed);
    }

    // Workers take files in turn and send one record per file back.
    auto* shared = static_cast<Shared*>(mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) return 1;
    new (shared) Shared{};
    int results[2];
    if (pipe(results) != 0) return 1;
    std::vector<pid_t> workers;
    std::fflush(stdout);
    for (int w = 0; w < jobs; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(results[0]);
            for (;;) {
                const int32_t index = shared->next.fetch_add(1);
                if (index >= int32_t(files.size())) break;
                // One record per file, far below the size a pipe writes
                // whole.
                const Report report{index, WalkFile(files[size_t(index)])};
                std::fflush(stdout);
                (void)!write(results[1], &report, sizeof report);
            }
            _exit(0);
        }
        workers.push_back(pid);
    }
    close(results[1]);
    std::string all;
    char buffer[4096];
    ssize_t r;
    while ((r = read(results[0], buffer, sizeof buffer)) > 0) all.append(buffer, size_t(r));
    for (pid_t pid : workers) waitpid(pid, nullptr, 0);

    struct Totals {
        int files = 0;
        FileResult sum;
    };
    std::map<std::string, Totals> byFormat;
    int reported = 0, faults = 0;
    for (size_t pos = 0; pos + sizeof(Report) <= all.size(); pos += sizeof(Report)) {
        Report report;
        std::memcpy(&report, all.data() + pos, sizeof report);
        Totals& t = byFormat[FormatOf(files[size_t(report.index)])];
        ++t.files;
        for (size_t p = 0; p < kPassCount; ++p) t.sum.sites[p] += report.result.sites[p];
        t.sum.nulls += report.result.nulls;
        t.sum.pictures += report.result.pictures;
        t.sum.faults += report.result.faults;
        faults += report.result.faults;
        ++reported;
    }
    // Sites: the allocations a plain call makes, each failed once (a failure
    // may take a path that allocates more; those are walked too). A column a
    // pass.
    std::printf("sites walked a pass (module: the callback; the rest: the library)\n%-8s %6s", "format", "files");
    for (const Pass& p : kPasses) std::printf(" %10s", p.name);
    std::printf(" %8s %9s %7s\n", "null", "same pic", "faults");
    for (const auto& [format, t] : byFormat) {
        std::printf("%-8s %6d", format.c_str(), t.files);
        for (uint64_t sites : t.sum.sites) std::printf(" %10llu", static_cast<unsigned long long>(sites));
        std::printf(" %8llu %9llu %7d\n", static_cast<unsigned long long>(t.sum.nulls),
                    static_cast<unsigned long long>(t.sum.pictures), int(t.sum.faults));
    }
    if (reported != int(files.size())) {
        std::printf("%d of %zu files were not walked (a worker died)\n", int(files.size()) - reported, files.size());
        return 1;
    }
    std::printf("%s\n", faults ? "FAILED" : "every failure point clean");
    return faults ? 1 : 0;
}
