#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/MappedFileSource.h"
#include "framework/TextException.h"

namespace {

// POSIX reports a missing file and a missing directory both as ENOENT; the
// caller wants 3 for the directory and 4 for the file, so look at the parent.
int32_t TranslateMissing(const char* path)
{
    std::string parent(path);
    const size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) return DERR_CANNOT_OPEN;  // the current directory exists
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st;
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DERR_CANNOT_OPEN;
    return DERR_PATH_NOT_FOUND;
}

int32_t TranslateOpenError(int error, const char* path)
{
    switch (error) {
    case ENOENT: return TranslateMissing(path);
    case ENOTDIR: return DERR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ETXTBSY: return DERR_ACCESS_DENIED;
    default: return DERR_CANNOT_OPEN;
    }
}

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
    if (m_file != kNoHandle) ::close(int(m_file));
    m_file = kNoHandle;
    m_mapping = kNoHandle;  // POSIX has no mapping object beside the view
}

void CMappedFileSource::Close()
{
    if (IsOpen()) CByteSource::Close();
    ReleaseHandles();
}

int32_t CMappedFileSource::OpenFile(const char* path)
{
    if (!path || !*path) return DERR_CANNOT_OPEN;
    // Opening a FIFO with no writer, or some devices, waits for the outside
    // world, and opening a device may have effects of its own: only regular
    // files are opened at all. A path swapped for something else after this
    // look is opened without blocking and refused by the check below.
    struct stat st;
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return DERR_ACCESS_DENIED;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return TranslateOpenError(errno, path);
    m_file = fd;

    if (::fstat(fd, &st) != 0) return DERR_ACCESS_DENIED;
    // Only a regular file of 1 byte up to 2 GiB - 1 fits a source whose size
    // is a signed 32-bit count.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT32_MAX) return DERR_ACCESS_DENIED;

    // The bytes are read into memory of our own rather than mapped: a file
    // that another process truncates while it is decoded would turn a read
    // of a mapped page past its new end into SIGBUS, and the process and its
    // signal dispositions belong to the host. One read() of the whole file
    // costs about what faulting in a mapping does.
    const size_t wanted = size_t(st.st_size);
    auto* buffer = static_cast<uint8_t*>(std::malloc(wanted));
    if (!buffer) return DERR_NO_MEMORY;
    m_view = buffer;
    m_viewSize = wanted;
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, buffer + got, wanted - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return DERR_ACCESS_DENIED;
        if (n == 0) break;  // shrunk since fstat: decode what is there
        got += size_t(n);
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
