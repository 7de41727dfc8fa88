#include <cstdint>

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
    if (m_file != kNoHandle || m_mapping != kNoHandle || m_view) CMappedFileSource::Close();
}

void CMappedFileSource::ReleaseHandles()
{
    if (m_view) ::UnmapViewOfFile(m_view);
    m_view = nullptr;
    m_viewSize = 0;
    if (m_mapping != kNoHandle) ::CloseHandle(AsHandle(m_mapping));
    m_mapping = kNoHandle;
    if (m_file != kNoHandle) ::CloseHandle(AsHandle(m_file));
    m_file = kNoHandle;
}

void CMappedFileSource::Close()
{
    if (IsOpen()) CByteSource::Close();
    ReleaseHandles();
}

int32_t CMappedFileSource::OpenFile(const char* path)
{
    if (!path || !*path) return DERR_CANNOT_OPEN;
    // Others may read the file while it is decoded, but nobody may change it
    // under the mapped view.
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return TranslateOpenError(::GetLastError());
    m_file = reinterpret_cast<intptr_t>(file);

    DWORD high = 0;
    const DWORD low = ::GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return DERR_ACCESS_DENIED;
    // The source's size is a signed 32-bit count: 2 GiB and more cannot be
    // held. An empty file cannot be mapped at all.
    if (high != 0 || low == 0 || low > DWORD(INT32_MAX)) return DERR_ACCESS_DENIED;

    const HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) return DERR_ACCESS_DENIED;
    m_mapping = reinterpret_cast<intptr_t>(mapping);

    const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (!view) return DERR_ACCESS_DENIED;
    m_view = view;
    m_viewSize = low;

    try {
        CByteSource::Open(path, static_cast<const uint8_t*>(view), int32_t(low));
    } catch (...) {
        ReleaseHandles();
        throw;
    }
    return DERR_OK;
}
