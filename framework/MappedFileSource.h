#pragma once
// A byte source over a whole file, read into a block of its own: under a
// mapping, storage that goes away (a truncating writer on POSIX; a dropped
// share, a pulled drive or an evicted placeholder on Windows) turns the next
// read of the view into a fault that the host's process would take.

#include <cstdint>

#include "framework/ByteSource.h"

class CMappedFileSource : public CByteSource {
public:
    CMappedFileSource();
    ~CMappedFileSource() override;

    void Close() override;
    // Returns DERR_OK with the file's bytes in memory and the source open, or
    // DERR_PATH_NOT_FOUND (3), DERR_CANNOT_OPEN (4) or DERR_ACCESS_DENIED (5),
    // which includes a failed read, or DERR_NO_MEMORY (10) when the block for
    // the bytes cannot be allocated. Never throws for a file that cannot be
    // opened.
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
