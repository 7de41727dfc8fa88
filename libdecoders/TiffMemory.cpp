#include "libdecoders/TiffMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "bitmap/BitmapBase.h"
#include "framework/AllocationRecord.h"

namespace {

TiffMemoryHandle* AsMemory(thandle_t handle) { return reinterpret_cast<TiffMemoryHandle*>(handle); }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

// How libtiff 4.5 (and libjpeg and zlib through it) word a block they could
// not get. A refusal over the open options' cap ("... is beyond the ...
// byte limit") is the file's doing, not the memory's.
bool TiffSaysOutOfMemory(const char* text)
{
    static const char* const kPhrases[] = {"Out of memory", "out of memory", "No space for", "No space to",
                                           "Cannot allocate", "Unable to allocate", "Failed to allocate",
                                           "Insufficient memory", "insufficient memory", "malloc(",
                                           "Insertion in tif_map_dir"};
    for (const char* phrase : kPhrases)
        if (std::strstr(text, phrase)) return true;
    return false;
}

namespace {

void RecordError(TiffMessages* messages, const char* format, va_list args)
{
    if (!messages) return;
    // vsnprintf cuts a long message at the buffer's end and terminates it.
    std::vsnprintf(messages->errorText, sizeof messages->errorText, format ? format : "", args);
    ++messages->errorCount;
    // Debian's shared libtiff allocates past our counting allocator: its own
    // words are all there is to tell a strip it had no memory for from a
    // damaged one.
    if (!LibraryAllocationsCounted() && TiffSaysOutOfMemory(messages->errorText)) NoteAllocationFailure();
}

void RecordErrorF(TiffMessages* messages, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    RecordError(messages, format, args);
    va_end(args);
}

}  // namespace

int64_t TiffMaxSingleAlloc()
{
    const int64_t raised = 4 * BitmapSizeLimit();
    const int64_t cap = raised > kTiffMaxSingleAlloc ? raised : kTiffMaxSingleAlloc;
    constexpr int64_t kPlatformMax = int64_t(std::numeric_limits<tmsize_t>::max());
    return cap < kPlatformMax ? cap : kPlatformMax;
}

int TiffErrorHandler(TIFF* /*tif*/, void* userData, const char* /*module*/, const char* format, va_list args)
{
    RecordError(static_cast<TiffMessages*>(userData), format, args);
    return 1;
}

int TiffWarningHandler(TIFF* /*tif*/, void* /*userData*/, const char* /*module*/, const char* format, va_list args)
{
    // Warnings are frequent in real files (unknown tags, odd offsets): do not
    // format what nobody will read.
    if (!TraceWanted(TRACE_PROGRESS)) return 1;
    char message[kLineBufferSize];
    std::vsnprintf(message, sizeof message, format ? format : "", args);
    // "Warning in LIBTIFF: <message>\n" in one line buffer; a long message
    // is cut so that the line still ends in its newline.
    static const char kPrefix[] = "Warning in LIBTIFF: ";
    char line[kLineBufferSize];
    const size_t prefix = sizeof kPrefix - 1;
    size_t n = std::strlen(message);
    if (n > sizeof line - prefix - 2) n = sizeof line - prefix - 2;
    std::memcpy(line, kPrefix, prefix);
    std::memcpy(line + prefix, message, n);
    line[prefix + n] = '\n';
    line[prefix + n + 1] = '\0';
    Trace(TRACE_PROGRESS, line);
    return 1;
}

tmsize_t TiffMemRead(thandle_t handle, void* buffer, tmsize_t count)
{
    TiffMemoryHandle* m = AsMemory(handle);
    if (count <= 0 || m->position < 0 || m->position >= m->size) return 0;
    const int64_t left = int64_t(m->size) - m->position;
    const int64_t n = int64_t(count) < left ? int64_t(count) : left;
    std::memcpy(buffer, m->data + m->position, size_t(n));
    m->position += n;
    return tmsize_t(n);
}

tmsize_t TiffMemWrite(thandle_t handle, void* /*buffer*/, tmsize_t /*count*/)
{
    // Reported as the library would report it under "TIFFOpen", straight to
    // this decode's messages: the procedure has no TIFF to report through.
    RecordErrorF(AsMemory(handle)->messages, "Function disabled.");
    return 0;
}

toff_t TiffMemSeek(thandle_t handle, toff_t offset, int whence)
{
    TiffMemoryHandle* m = AsMemory(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = m->position;
    else if (whence == SEEK_END)
        base = m->size;
    // The library passes backward moves as wrapped unsigned values.
    const int64_t delta = int64_t(offset);
    if (whence != SEEK_CUR && whence != SEEK_END && offset > toff_t(INT64_MAX)) return toff_t(-1);
    if (delta > 0 && base > INT64_MAX - delta) return toff_t(-1);
    const int64_t target = base + delta;
    // A position before the data would make the next read copy from outside
    // it: refuse the seek and stay where we are.
    if (target < 0) return toff_t(-1);
    m->position = target;
    return toff_t(target);
}

int TiffMemClose(thandle_t handle)
{
    TiffMemoryHandle* m = AsMemory(handle);
    if (!m->opening) delete m;
    return 0;
}

toff_t TiffMemSize(thandle_t handle) { return toff_t(AsMemory(handle)->size); }

// The data is already in memory: "mapping" hands the library the pointer,
// so that it reads uncompressed strips and tiles in place and takes the
// checks it makes for mapped files (libtiff 4.5 refuses uncompressed tiles
// read through the procedures when its rounded-up buffer is not the tile's
// size). The library only reads through the pointer: it copies a strip
// before it reverses bits or swaps bytes, and decompresses into buffers of
// its own.
int TiffMemMap(thandle_t handle, void** base, toff_t* size)
{
    const TiffMemoryHandle* m = AsMemory(handle);
    if (!m->data || m->size <= 0) return 0;
    *base = const_cast<uint8_t*>(m->data);
    *size = toff_t(m->size);
    return 1;
}

// Nothing to release: the data belongs to the source.
void TiffMemUnmap(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

int32_t TiffPageCount(TIFF* tif, TiffMessages* messages)
{
    const TiffMessages before = messages ? *messages : TiffMessages{};
    const uint32_t failures = AllocationFailures();
    const tdir_t count = TIFFNumberOfDirectories(tif);
    if (messages && AllocationFailures() == failures) *messages = before;
    if (count < 1) return 1;
    return count > tdir_t(INT32_MAX) ? INT32_MAX : int32_t(count);
}

TIFF* OpenTiffInMemory(const uint8_t* data, int32_t size, TiffMessages* messages)
{
    std::unique_ptr<TiffMemoryHandle> memory(
        new (std::nothrow) TiffMemoryHandle{data, size < 0 ? 0 : size, 0, true, messages});
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(memory ? TIFFOpenOptionsAlloc() : nullptr);
    if (!options) {
        // Reported like any other failed open, through the recorded text;
        // counted, since operator new's blocks are not.
        NoteAllocationFailure();
        RecordErrorF(messages, "Out of memory opening TIFF data.");
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(TiffMaxSingleAlloc()));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffErrorHandler, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarningHandler, messages);
    TIFF* tif = TIFFClientOpenExt("MemSource", "r", reinterpret_cast<thandle_t>(memory.get()), TiffMemRead, TiffMemWrite,
                                  TiffMemSeek, TiffMemClose, TiffMemSize, TiffMemMap, TiffMemUnmap, options.get());
    if (!tif) return nullptr;  // memory frees the handle, closed or not
    memory.release()->opening = false;
    return tif;
}
