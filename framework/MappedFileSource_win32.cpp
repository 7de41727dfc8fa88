#include <cstdint>
#include <cstdlib>

#include "framework/WindowsPlatform.h"

#include "framework/MappedFileSource.h"
#include "framework/TextException.h"

namespace {

int32_t TranslateOpenError(DWORD error)
{
    switch (error) {
    case ERROR_PATH_NOT_FOUND: return DERR_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return DERR_ACCESS_DENIED;
    default: return DERR_CANNOT_OPEN;
    }
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

CMappedFileSource::CMappedFileSource()
    : m_file(kNoHandle), m_mapping(kNoHandle), m_view(nullptr), m_viewSize(0)
{
}

CMappedFileSource::~CMappedFileSource()
{
    if (m_file != kNoHandle || m_view) CMappedFileSource::Close();
}

void CMappedFileSource::ReleaseHandles()
{
    std::free(const_cast<void*>(m_view));
    m_view = nullptr;
    m_viewSize = 0;
    if (m_file != kNoHandle) ::CloseHandle(AsHandle(m_file));
    m_file = kNoHandle;
    m_mapping = kNoHandle;  // the bytes are read, not mapped: no mapping object
}

void CMappedFileSource::Close()
{
    if (IsOpen()) CByteSource::Close();
    ReleaseHandles();
}

int32_t CMappedFileSource::OpenFile(const char* path)
{
    if (!path || !*path) return DERR_CANNOT_OPEN;
    // Others may read the file while it is decoded, but nobody may write it
    // meanwhile (where the file system enforces share modes at all).
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return TranslateOpenError(::GetLastError());
    m_file = reinterpret_cast<intptr_t>(file);

    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) return DERR_ACCESS_DENIED;
    // The source's size is a signed 32-bit count: 2 GiB and more cannot be
    // held. An empty file holds no image.
    if (size.QuadPart <= 0 || size.QuadPart > INT32_MAX) return DERR_ACCESS_DENIED;

    // The bytes are read into memory of our own rather than mapped: a mapped
    // view raises an in-page error on the first touch of a page whose storage
    // has gone (a network share dropped, a removable drive pulled, a cloud
    // placeholder evicted, a file cut short by a writer that ignores share
    // modes), and that exception would be the host's, deep inside a decoder
    // or a library. A failed ReadFile is an error code instead.
    const DWORD wanted = DWORD(size.QuadPart);
    auto* buffer = static_cast<uint8_t*>(std::malloc(wanted));
    if (!buffer) return DERR_NO_MEMORY;
    m_view = buffer;
    m_viewSize = wanted;
    DWORD got = 0;
    while (got < wanted) {
        DWORD n = 0;
        if (!::ReadFile(file, buffer + got, wanted - got, &n, nullptr)) return DERR_ACCESS_DENIED;
        if (n == 0) break;  // shrunk since the size was taken: decode what is there
        got += n;
    }
    if (got == 0) return DERR_ACCESS_DENIED;

    try {
        CByteSource::Open(path, buffer, int32_t(got));
    } catch (...) {
        ReleaseHandles();
        throw;
    }
    return DERR_OK;
}
