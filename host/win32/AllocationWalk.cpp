// Runs the DLL out of memory, and out of files, at every point of a decode.
//
// The test host loads dibfilter.dll and redirects the DLL's own imports
// (its import address table, patched after LoadLibrary) of everything that
// allocates or reaches the file: msvcrt's malloc, calloc, realloc and free
// (operator new and the libraries' allocators end there), GDI's
// CreateDIBSection, the kernel's GlobalAlloc and the file calls. Then, for
// each file, it calls the callback again and again, and the N-th of those
// calls fails in the N-th decode (N = 1, 2, ...) until a decode meets no
// failure. Each decode must give a null handle or exactly the picture of the
// plain decode, and leave the module's live heap blocks, handles, sections
// and global blocks as they were. Each decode runs on a thread of its own,
// as a host's threads come and go: what the run-time allocates for a
// thread on first use is walked too.
//
//   dibfilter_walk MODULE [--all|--corpus] [--exhausted] [NAME...]
//       the supervisor: every sample named (default: one set covering each
//       format and TIFF codec; --all: every sample; --corpus: every file of
//       the conformance corpus, exit 77 without one). --exhausted: every call
//       from the N-th on fails, as when memory has run out (the run-time's
//       own allocations on the way out of the failing decode included),
//       where otherwise only the N-th does, as when one large block is
//       refused in fragmented address space
//   dibfilter_walk MODULE --child FILE FIRST [--exhausted]
//       the walk of one file from N = FIRST, one line a decode
//
// A decode that crashes ends its process: the supervisor reports it and
// starts a new process at N + 1.

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/win32/StandInRkapi.h"
#include "tests/CorpusManifest.h"
#include "tools/samples/Samples.h"

namespace {

// --- what the DLL's redirected imports do --------------------------------

// The count of redirected calls that can fail, within the armed window; the
// one numbered g_failAt fails. Only the decoding thread calls into the DLL
// while the window is open.
volatile bool g_armed = false;
long g_calls = 0;
long g_failAt = 0;
// Every call from the g_failAt-th on fails: memory exhausted, not just one
// large block refused.
bool g_exhausted = false;
const char* g_failedName = nullptr;
std::string g_failedFrom;

// What the DLL holds: counted from the first redirected call on, whatever
// thread makes it, so that a thread's data freed when it ends is seen.
CRITICAL_SECTION g_lock;
long g_liveBlocks = 0;
std::set<HANDLE>* g_files;
std::set<HANDLE>* g_mappings;
std::set<const void*>* g_views;
std::set<HGDIOBJ>* g_sections;
std::set<HGLOBAL>* g_globals;
uintptr_t g_moduleBase = 0;
uintptr_t g_moduleEnd = 0;

struct Lock {
    Lock() { ::EnterCriticalSection(&g_lock); }
    ~Lock() { ::LeaveCriticalSection(&g_lock); }
};

// The DLL's return addresses on the stack above the hook, nearest first: the
// call into the hook, then (most often) its callers', so that a failure met
// through the allocation wrappers is traced to the code that allocated. The
// DLL keeps no frame pointers: a stack word counts when it points into the
// DLL just behind a call instruction.
bool LooksLikeReturnAddress(uintptr_t at)
{
    const auto* code = reinterpret_cast<const uint8_t*>(at);
    return code[-5] == 0xE8 ||                                // call rel32
           (code[-6] == 0xFF && code[-5] == 0x15) ||          // call [import]
           (code[-2] == 0xFF && (code[-1] & 0xF8) == 0xD0) ||  // call reg
           (code[-3] == 0xFF && (code[-2] & 0xF8) == 0x50);    // call [reg+disp8]
}

std::string CallersInModule()
{
    std::string out;
    const auto* word = static_cast<const uintptr_t*>(__builtin_frame_address(0));
    int found = 0;
    uintptr_t last = 0;
    for (int i = 0; i < 256 && found < 3; ++i) {
        const uintptr_t w = word[i];
        if (w == last || w < g_moduleBase + 0x1000 || w >= g_moduleEnd || !LooksLikeReturnAddress(w)) continue;
        last = w;
        char text[24];
        std::snprintf(text, sizeof text, "%s+0x%x", found ? "<" : "", unsigned(w - g_moduleBase));
        out += text;
        ++found;
    }
    return out;
}

// True when this call is the one to fail; where it was called from is kept
// for the report.
bool ShouldFail(const char* name)
{
    if (!g_armed) return false;
    ++g_calls;
    if (g_exhausted && g_failAt && g_calls > g_failAt) return true;
    if (g_calls != g_failAt) return false;
    g_failedName = name;
    g_failedFrom = CallersInModule();
    return true;
}
#define SHOULD_FAIL(name) ShouldFail(name)

void* (*real_malloc)(size_t);
void* (*real_calloc)(size_t, size_t);
void* (*real_realloc)(void*, size_t);
void (*real_free)(void*);

void* hook_malloc(size_t n)
{
    if (SHOULD_FAIL("malloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = real_malloc(n);
    if (p) ::InterlockedIncrement(&g_liveBlocks);
    return p;
}

void* hook_calloc(size_t n, size_t size)
{
    if (SHOULD_FAIL("calloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = real_calloc(n, size);
    if (p) ::InterlockedIncrement(&g_liveBlocks);
    return p;
}

void* hook_realloc(void* old, size_t n)
{
    if (old && n == 0) {
        // Frees the block, as msvcrt's realloc does.
        ::InterlockedDecrement(&g_liveBlocks);
        return real_realloc(old, 0);
    }
    if (SHOULD_FAIL("realloc")) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = real_realloc(old, n);
    if (p && !old) ::InterlockedIncrement(&g_liveBlocks);
    return p;
}

void hook_free(void* p)
{
    if (p) ::InterlockedDecrement(&g_liveBlocks);
    real_free(p);
}

decltype(&::CreateDIBSection) real_CreateDIBSection;
decltype(&::DeleteObject) real_DeleteObject;
decltype(&::GlobalAlloc) real_GlobalAlloc;
decltype(&::GlobalFree) real_GlobalFree;
decltype(&::CreateFileA) real_CreateFileA;
decltype(&::CreateFileW) real_CreateFileW;
decltype(&::CloseHandle) real_CloseHandle;
decltype(&::ReadFile) real_ReadFile;
decltype(&::GetFileSize) real_GetFileSize;
decltype(&::GetFileSizeEx) real_GetFileSizeEx;
decltype(&::CreateFileMappingA) real_CreateFileMappingA;
decltype(&::MapViewOfFile) real_MapViewOfFile;
decltype(&::UnmapViewOfFile) real_UnmapViewOfFile;

HBITMAP WINAPI hook_CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    if (SHOULD_FAIL("CreateDIBSection")) {
        if (bits) *bits = nullptr;
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HBITMAP h = real_CreateDIBSection(dc, info, usage, bits, section, offset);
    Lock lock;
    if (h) g_sections->insert(h);
    return h;
}

BOOL WINAPI hook_DeleteObject(HGDIOBJ h)
{
    {
        Lock lock;
        g_sections->erase(h);
    }
    return real_DeleteObject(h);
}

HGLOBAL WINAPI hook_GlobalAlloc(UINT flags, SIZE_T n)
{
    if (SHOULD_FAIL("GlobalAlloc")) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HGLOBAL h = real_GlobalAlloc(flags, n);
    Lock lock;
    if (h) g_globals->insert(h);
    return h;
}

HGLOBAL WINAPI hook_GlobalFree(HGLOBAL h)
{
    {
        Lock lock;
        g_globals->erase(h);
    }
    return real_GlobalFree(h);
}

// The file calls fail as storage does: the share is gone, the system is out
// of resources.
HANDLE WINAPI hook_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                               DWORD flags, HANDLE templ)
{
    if (SHOULD_FAIL("CreateFileA")) {
        ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = real_CreateFileA(path, access, share, security, disposition, flags, templ);
    Lock lock;
    if (h != INVALID_HANDLE_VALUE) g_files->insert(h);
    return h;
}

HANDLE WINAPI hook_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                               DWORD flags, HANDLE templ)
{
    if (SHOULD_FAIL("CreateFileW")) {
        ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = real_CreateFileW(path, access, share, security, disposition, flags, templ);
    Lock lock;
    if (h != INVALID_HANDLE_VALUE) g_files->insert(h);
    return h;
}

BOOL WINAPI hook_CloseHandle(HANDLE h)
{
    {
        Lock lock;
        g_files->erase(h);
        g_mappings->erase(h);
    }
    return real_CloseHandle(h);
}

BOOL WINAPI hook_ReadFile(HANDLE file, void* buffer, DWORD n, DWORD* done, LPOVERLAPPED overlapped)
{
    if (SHOULD_FAIL("ReadFile")) {
        if (done) *done = 0;
        ::SetLastError(ERROR_NETNAME_DELETED);
        return FALSE;
    }
    return real_ReadFile(file, buffer, n, done, overlapped);
}

DWORD WINAPI hook_GetFileSize(HANDLE file, DWORD* high)
{
    if (SHOULD_FAIL("GetFileSize")) {
        ::SetLastError(ERROR_NETNAME_DELETED);
        return INVALID_FILE_SIZE;
    }
    return real_GetFileSize(file, high);
}

BOOL WINAPI hook_GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    if (SHOULD_FAIL("GetFileSizeEx")) {
        ::SetLastError(ERROR_NETNAME_DELETED);
        return FALSE;
    }
    return real_GetFileSizeEx(file, size);
}

HANDLE WINAPI hook_CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD high, DWORD low,
                                      LPCSTR name)
{
    if (SHOULD_FAIL("CreateFileMappingA")) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE h = real_CreateFileMappingA(file, security, protect, high, low, name);
    Lock lock;
    if (h) g_mappings->insert(h);
    return h;
}

void* WINAPI hook_MapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T n)
{
    if (SHOULD_FAIL("MapViewOfFile")) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* view = real_MapViewOfFile(mapping, access, high, low, n);
    Lock lock;
    if (view) g_views->insert(view);
    return view;
}

BOOL WINAPI hook_UnmapViewOfFile(const void* view)
{
    {
        Lock lock;
        g_views->erase(view);
    }
    return real_UnmapViewOfFile(view);
}

struct Redirect {
    const char* dll;
    const char* name;
    void* hook;
    void** real;
};

#define REDIRECT(dll, name) {dll, #name, reinterpret_cast<void*>(&hook_##name), reinterpret_cast<void**>(&real_##name)}
const Redirect kRedirects[] = {
    REDIRECT("msvcrt.dll", malloc),
    REDIRECT("msvcrt.dll", calloc),
    REDIRECT("msvcrt.dll", realloc),
    REDIRECT("msvcrt.dll", free),
    REDIRECT("gdi32.dll", CreateDIBSection),
    REDIRECT("gdi32.dll", DeleteObject),
    REDIRECT("kernel32.dll", GlobalAlloc),
    REDIRECT("kernel32.dll", GlobalFree),
    REDIRECT("kernel32.dll", CreateFileA),
    REDIRECT("kernel32.dll", CreateFileW),
    REDIRECT("kernel32.dll", CloseHandle),
    REDIRECT("kernel32.dll", ReadFile),
    REDIRECT("kernel32.dll", GetFileSize),
    REDIRECT("kernel32.dll", GetFileSizeEx),
    REDIRECT("kernel32.dll", CreateFileMappingA),
    REDIRECT("kernel32.dll", MapViewOfFile),
    REDIRECT("kernel32.dll", UnmapViewOfFile),
};

// Points the module's import address table entries of kRedirects at the
// hooks; returns the names redirected, those the module does not import
// left out.
std::vector<std::string> RedirectImports(HMODULE module)
{
    std::vector<std::string> done;
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        const char* dll = reinterpret_cast<const char*>(base + d->Name);
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const char*>(
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
            for (const Redirect& r : kRedirects) {
                if (_stricmp(dll, r.dll) != 0 || std::strcmp(name, r.name) != 0) continue;
                DWORD old = 0;
                ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
                *r.real = reinterpret_cast<void*>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<uintptr_t>(r.hook);
                ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
                done.push_back(r.name);
            }
        }
    }
    return done;
}

// --- one file's walk, in the child -----------------------------------------

struct Holdings {
    long blocks;
    size_t files, mappings, views, sections, globals;
    bool operator==(const Holdings&) const = default;
};

Holdings Now()
{
    Lock lock;
    return {g_liveBlocks, g_files->size(), g_mappings->size(), g_views->size(), g_sections->size(), g_globals->size()};
}

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bits;
    bool operator==(const Picture&) const = default;
};

struct Call {
    ImageFilterProc callback;
    const char* path;
    HBITMAP result;
};

DWORD WINAPI CallOnce(void* context)
{
    auto* call = static_cast<Call*>(context);
    g_armed = true;
    call->result = reinterpret_cast<HBITMAP>(call->callback(0, call->path));
    g_armed = false;
    return 0;
}

// The callback on a new thread, with the failAt-th redirected call failing
// (0: none); returns the number of redirected calls the decode made.
long Decode(ImageFilterProc callback, const char* path, long failAt, HBITMAP* result)
{
    g_calls = 0;
    g_failAt = failAt;
    g_failedName = nullptr;
    Call call = {callback, path, nullptr};
    HANDLE thread = ::CreateThread(nullptr, 0, CallOnce, &call, 0, nullptr);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    *result = call.result;
    return g_calls;
}

bool ReadPicture(HBITMAP handle, Picture* picture)
{
    DIBSECTION ds;
    std::memset(&ds, 0, sizeof ds);
    if (::GetObjectA(handle, sizeof ds, &ds) != int(sizeof ds) || !ds.dsBm.bmBits || ds.dsBm.bmBitsPixel != 32) return false;
    picture->width = ds.dsBm.bmWidth;
    picture->height = ds.dsBm.bmHeight;
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    picture->bits.assign(bits, bits + size_t(ds.dsBm.bmWidthBytes) * size_t(ds.dsBm.bmHeight));
    return true;
}

// The picture behind a returned handle, which then goes (the host owns it;
// the module must no longer count it).
bool TakePicture(HBITMAP handle, Picture* picture)
{
    const bool ok = ReadPicture(handle, picture);
    bool known;
    {
        Lock lock;
        known = g_sections->erase(handle) == 1;
    }
    real_DeleteObject(handle);
    return ok && known;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    // No stdio here: the fault may have struck inside the run-time's locks.
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "crash 0x%08lX at +0x%x\n", r->ExceptionCode,
                                unsigned(uintptr_t(r->ExceptionAddress) - g_moduleBase));
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, DWORD(n), &written, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), 99);
    return EXCEPTION_EXECUTE_HANDLER;
}

int RunChild(const char* modulePath, const char* path, long first)
{
    ::SetUnhandledExceptionFilter(ReportCrash);
    HMODULE dll = ::LoadLibraryA(modulePath);
    if (!dll) {
        std::printf("error LoadLibrary %lu\n", ::GetLastError());
        return 1;
    }
    g_moduleBase = reinterpret_cast<uintptr_t>(dll);
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(dll);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const uint8_t*>(dll) + dos->e_lfanew);
        g_moduleEnd = g_moduleBase + nt->OptionalHeader.SizeOfImage;
    }
    const std::vector<std::string> redirected = RedirectImports(dll);
    if (first <= 1) {
        std::printf("redirected");
        for (const std::string& name : redirected) std::printf(" %s", name.c_str());
        std::printf("\n");
    }
    const auto initModuleEx = reinterpret_cast<int32_t(DIBDECODE_CALL*)(uintptr_t, uintptr_t, uintptr_t)>(
        reinterpret_cast<void*>(::GetProcAddress(dll, "initModuleEx")));
    StandInReset();
    if (!initModuleEx || initModuleEx(0, 0, 0) != 0 || StandInRegistrationCount() == 0) {
        std::printf("error initModuleEx\n");
        return 1;
    }
    int32_t count = 0;
    const ImageFilterProc callback = StandInEvents(&count)[0].callback;

    // A refused file, then the plain decode, twice: they make what the
    // module allocates once per process (the unwinder's table of the DLL's
    // frames, sorted on the first exception), the last is the reference.
    HBITMAP handle = nullptr;
    Picture plain;
    const std::string missing = std::string(path) + ".missing";
    Decode(callback, missing.c_str(), 0, &handle);
    Decode(callback, path, 0, &handle);
    if (handle) TakePicture(handle, &plain);
    const Holdings start = Now();
    const long sites = Decode(callback, path, 0, &handle);
    const bool decodes = handle != nullptr;
    if (handle && !TakePicture(handle, &plain)) {
        std::printf("error the plain decode gives a section that cannot be read\n");
        return 1;
    }
    if (!(Now() == start)) std::printf("note the plain decode changes what the module holds\n");
    std::printf("plain %s %ld\n", decodes ? "picture" : "null", sites);
    std::fflush(stdout);

    for (long n = first;; ++n) {
        const Holdings before = Now();
        std::printf("try %ld\n", n);
        std::fflush(stdout);
        const long calls = Decode(callback, path, n, &handle);
        std::string verdict;
        if (handle) {
            Picture picture;
            if (!TakePicture(handle, &picture)) verdict = "unreadable";
            else if (!decodes) verdict = "picture-of-a-refused-file";
            else if (!(picture == plain)) verdict = "other-picture";
        } else if (calls < n && decodes) {
            verdict = "refused-without-failure";
        }
        const Holdings after = Now();
        char leak[160] = "";
        if (!(after == before))
            std::snprintf(leak, sizeof leak, " leak blocks=%ld files=%d mappings=%d views=%d sections=%d globals=%d",
                          after.blocks - before.blocks, int(after.files - before.files), int(after.mappings - before.mappings),
                          int(after.views - before.views), int(after.sections - before.sections),
                          int(after.globals - before.globals));
        if (calls < n) {
            std::printf("clean %ld %s%s\n", n, verdict.empty() ? "ok" : verdict.c_str(), leak);
            std::fflush(stdout);
            return 0;
        }
        std::printf("%s %ld %s%s %s%s\n", verdict.empty() && !*leak ? "ok" : "bad", n, g_failedName, g_failedFrom.c_str(),
                    verdict.empty() ? (handle ? "picture" : "null") : verdict.c_str(), leak);
        std::fflush(stdout);
    }
}

// --- the supervisor ----------------------------------------------------

// The set the walk covers by default: each format, and each TIFF codec of
// the samples (none, LZW, PackBits, Deflate, JPEG in strips and tiles, CCITT
// Group 3 and 4), with libjpeg's progressive and arithmetic paths.
const char* const kDefaultSet[] = {
    "bmp_24bit_picture.bmp", "bmp_rle8_rings.bmp",       "tga_32bit_rle.tga",        "tga_mapped_raw.tga",
    "pict_v2_packbits8.pict", "pict_v2_direct32.pict",   "png_rgba8.png",            "png_palette4_interlaced.png",
    "png_rgb16.png",          "jpeg_baseline_420.jpg",   "jpeg_progressive_420.jpg", "jpeg_arithmetic_422.jpg",
    "jpeg_cmyk.jpg",          "tiff_rgb_none.tif",       "tiff_rgb_lzw_predictor.tif", "tiff_rgb_packbits.tif",
    "tiff_rgb_deflate.tif",   "tiff_rgb_jpeg.tif",       "tiff_rgb_tiled_jpeg.tif",  "tiff_fax_g3.tif",
    "tiff_fax_g4.tif",        "tiff_palette_lzw.tif",
};

struct Outcome {
    long sites = -1;  // redirected calls of the plain decode
    long walked = 0;
    std::vector<std::string> crashes, bad;
    std::string error, redirected;
};

// One child from N = first: its lines, as they come, until it ends. Returns
// the N it last tried, and whether it finished the walk.
bool RunOneChild(const std::string& self, const char* modulePath, const std::string& file, long first, Outcome* out,
                 long* lastTried, std::string* crashLine, DWORD* exitCode)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ::CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi;
    std::string command = "\"" + self + "\" \"" + modulePath + "\" --child \"" + file + "\" " + std::to_string(first) +
                          (g_exhausted ? " --exhausted" : "");
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        out->error = "cannot start the child";
        ::CloseHandle(readEnd);
        ::CloseHandle(writeEnd);
        return true;
    }
    ::CloseHandle(writeEnd);
    std::string pending;
    bool finished = false;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) {
        pending.append(buffer, got);
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
            std::string text = pending.substr(0, eol);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            long n = 0;
            char word[32] = "";
            std::sscanf(text.c_str(), "%31s %ld", word, &n);
            const std::string kind = word;
            if (kind == "plain") {
                char result[16] = "";
                std::sscanf(text.c_str(), "plain %15s %ld", result, &out->sites);
            } else if (kind == "try") {
                *lastTried = n;
            } else if (kind == "ok") {
                ++out->walked;
            } else if (kind == "bad") {
                ++out->walked;
                out->bad.push_back(text.substr(4));
            } else if (kind == "clean") {
                if (text.find("clean " + std::to_string(n) + " ok") != 0 || text.find("leak") != std::string::npos)
                    out->bad.push_back("without a failure: " + text.substr(6));
                finished = true;
            } else if (kind == "crash") {
                *crashLine = text.substr(6);
            } else if (kind == "error") {
                out->error = text.substr(6);
            } else if (kind == "redirected") {
                out->redirected = text.substr(11);
            } else if (kind == "note") {
                out->bad.push_back(text.substr(5));
            } else if (!text.empty()) {
                // abort()'s message, or the run-time's
                *crashLine += (crashLine->empty() ? "" : " / ") + text;
            }
        }
    }
    ::CloseHandle(readEnd);
    if (::WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 98);
    ::GetExitCodeProcess(pi.hProcess, exitCode);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return finished || !out->error.empty();
}

Outcome WalkFile(const std::string& self, const char* modulePath, const std::string& file)
{
    Outcome out;
    for (long first = 1;;) {
        long lastTried = first - 1;
        std::string crashLine;
        DWORD exitCode = 0;
        if (RunOneChild(self, modulePath, file, first, &out, &lastTried, &crashLine, &exitCode)) break;
        if (lastTried < first) {
            out.error = "the child ended before its first decode (exit " + std::to_string(exitCode) + "): " + crashLine;
            break;
        }
        ++out.walked;
        char text[320];
        std::snprintf(text, sizeof text, "%ld: exit 0x%lX %s", lastTried, exitCode, crashLine.c_str());
        out.crashes.push_back(text);
        first = lastTried + 1;
    }
    return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int RunSupervisor(const char* modulePath, int argc, char** argv)
{
    char self[MAX_PATH];
    ::GetModuleFileNameA(nullptr, self, sizeof self);
    bool all = false, corpus = false;
    std::set<std::string> named;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all") == 0) all = true;
        else if (std::strcmp(argv[i], "--corpus") == 0) corpus = true;
        else if (std::strcmp(argv[i], "--exhausted") == 0) g_exhausted = true;
        else named.insert(argv[i]);
    }
    if (named.empty() && !all) named.insert(std::begin(kDefaultSet), std::end(kDefaultSet));

    char base[MAX_PATH];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    const std::string dir = std::string(base, n) + "dibfilter-walk-" + std::to_string(::GetCurrentProcessId());

    // name, format, path; samples are written to a folder of their own.
    struct Input {
        std::string name, format, path;
        const std::vector<uint8_t>* bytes;
    };
    std::vector<Input> inputs;
    std::vector<SampleFile> samples;
    if (corpus) {
        const char* env = std::getenv("DIBDECODE_CORPUS");
        const std::string corpusDir = env && *env ? env : DIBDECODE_CORPUS_DIR;
        if (::GetFileAttributesA((corpusDir + "/manifest.tsv").c_str()) == INVALID_FILE_ATTRIBUTES) {
            std::printf("no corpus at %s: skipped\n", corpusDir.c_str());
            return 77;
        }
        for (const CorpusEntry& e : ReadCorpusManifest(corpusDir)) {
            std::string format = e.kind;
            for (char& c : format) c = char(std::tolower(static_cast<unsigned char>(c)));
            inputs.push_back({e.file, format, corpusDir + "/" + e.file, nullptr});
        }
        named.clear();
    } else {
        ::CreateDirectoryA(dir.c_str(), nullptr);
        samples = AllSamples();
        for (const SampleFile& sample : samples) {
            if (!all && !named.count(sample.name)) continue;
            named.erase(sample.name);
            inputs.push_back({sample.name, sample.name.substr(0, sample.name.find('_')), dir + "\\" + sample.name, &sample.bytes});
        }
    }

    int failures = 0, files = 0;
    long sites = 0, walked = 0;
    std::map<std::string, std::pair<int, long>> perFormat;  // files, sites
    const DWORD started = ::GetTickCount();
    for (const Input& input : inputs) {
        if (input.bytes) WriteBytes(input.path, *input.bytes);
        const Outcome o = WalkFile(self, modulePath, input.path);
        if (input.bytes) ::DeleteFileA(input.path.c_str());
        if (!files) std::printf("the DLL's imports redirected: %s\n", o.redirected.c_str());
        ++files;
        sites += o.sites;
        auto& format = perFormat[input.format];
        ++format.first;
        format.second += o.sites;
        walked += o.walked;
        const bool failed = !o.error.empty() || !o.crashes.empty() || !o.bad.empty();
        std::printf("%-30s %4ld sites  %s\n", input.name.c_str(), o.sites,
                    failed ? (o.error.empty() ? "FAILED" : ("FAILED: " + o.error).c_str()) : "ok");
        // One line per kind of fault and the place that met the failure:
        // the same site fails alike for every row of a file.
        std::map<std::string, std::vector<std::string>> kinds;
        for (const std::string& c : o.crashes) {
            const size_t gap = c.find(": ");
            kinds["crash" + c.substr(gap + 1)].push_back(c.substr(0, gap));
        }
        for (const std::string& b : o.bad) {
            const size_t gap = b.find(' ');
            kinds[b.substr(gap + 1)].push_back(b.substr(0, gap));
        }
        for (const auto& [what, at] : kinds) {
            std::string list;
            for (size_t i = 0; i < at.size() && i < 6; ++i) list += (i ? "," : "") + at[i];
            if (at.size() > 6) list += ",...";
            std::printf("    %3u x %s (N = %s)\n", unsigned(at.size()), what.c_str(), list.c_str());
        }
        std::fflush(stdout);
        failures += failed;
    }
    if (!corpus) ::RemoveDirectoryA(dir.c_str());
    for (const std::string& missing : named) {
        std::printf("no sample named %s\n", missing.c_str());
        ++failures;
    }
    for (const auto& [format, count] : perFormat)
        std::printf("%-5s %3d files, %5ld sites\n", format.c_str(), count.first, count.second);
    std::printf("%s: %d files, %ld sites, %ld failing decodes walked in %.1f s; %d files failed\n",
                g_exhausted ? "every call from the N-th on failing" : "the N-th call failing", files, sites, walked,
                double(::GetTickCount() - started) / 1000.0, failures);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ::InitializeCriticalSection(&g_lock);
    g_files = new std::set<HANDLE>;
    g_mappings = new std::set<HANDLE>;
    g_views = new std::set<const void*>;
    g_sections = new std::set<HGDIOBJ>;
    g_globals = new std::set<HGLOBAL>;
    const char* modulePath = argc > 1 ? argv[1] : "dibfilter.dll";
    if (argc > 4 && std::strcmp(argv[2], "--child") == 0) {
        g_exhausted = argc > 5 && std::strcmp(argv[5], "--exhausted") == 0;
        return RunChild(modulePath, argv[3], std::atol(argv[4]));
    }
    return RunSupervisor(modulePath, argc, argv);
}
