#pragma once
// A byte source over a whole file: mapped read-only on Windows, where the
// share mode keeps writers away while it is open; read into a block of its
// own elsewhere, where nothing keeps another process from shrinking the file
// under a mapping.

#include <cstdint>

#include "framework/ByteSource.h"

class CMappedFileSource : public CByteSource {
public:
    CMappedFileSource();
    ~CMappedFileSource() override;

    void Close() override;
    // Returns DERR_OK with the file's bytes in memory and the source open, or
    // DERR_PATH_NOT_FOUND (3), DERR_CANNOT_OPEN (4) or DERR_ACCESS_DENIED (5).
    // Never throws for a file that cannot be opened.
    virtual int32_t OpenFile(const char* path);

    bool HoldsFile() const { return m_file != kNoHandle; }

private:
    void ReleaseHandles();

    // Platform handles, opaque here so that this header stays
    // platform-neutral: a descriptor on POSIX, HANDLEs on Windows.
    static constexpr intptr_t kNoHandle = -1;
    intptr_t m_file;
    intptr_t m_mapping;
    const void* m_view;
    uint64_t m_viewSize;
};
