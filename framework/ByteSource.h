#pragma once
// A read-only span of bytes with a forward-only read cursor.

#include <cstdint>

// The byte-order readers come with the source, which every decoder reads.
#include "framework/ByteOrder.h"

class CByteSource {
public:
    CByteSource();
    CByteSource(const CByteSource&) = delete;
    CByteSource& operator=(const CByteSource&) = delete;
    virtual ~CByteSource();

    // The source does not own data; it keeps a heap copy of name.
    virtual void Open(const char* name, const uint8_t* data, int32_t size);
    virtual void Close();

    // Returns the cursor and moves it n bytes on. A take that would pass the
    // end raises DERR_BAD_FORMAT "Unexpected end of data." and leaves the
    // cursor where it was, so no decoder can ever read outside the data.
    // Inline: the run-length decoders take every record this way.
    const uint8_t* TakeBytes(int32_t n)
    {
        // Compare n with what is left, never cursor + n with the end: a huge
        // n from a corrupt header would wrap the pointer before the test saw
        // it. One unsigned comparison also refuses a negative n.
        if (uint32_t(n) > uint32_t(Remaining())) RaiseEndOfData();
        const uint8_t* p = m_cursor;
        m_cursor += n;
        return p;
    }
    // Moves the cursor n bytes on, with the same check as TakeBytes.
    void Skip(int64_t n);
    // Moves the cursor back to offset, at most where it stands: for a
    // decoder that must read the same bytes twice.
    void Rewind(int32_t offset)
    {
        if (offset >= 0 && offset <= Offset()) m_cursor = m_start + offset;
    }
    uint8_t TakeByte() { return *TakeBytes(1); }

    int32_t Remaining() const { return int32_t(m_start + m_size - m_cursor); }
    int32_t Offset() const { return int32_t(m_cursor - m_start); }
    const uint8_t* Cursor() const { return m_cursor; }
    const uint8_t* Start() const { return m_start; }
    int32_t Size() const { return m_size; }
    const char* Name() const { return m_name; }
    bool IsOpen() const { return m_cursor != nullptr; }

private:
    friend class CByteReader;
    [[noreturn]] static void RaiseEndOfData();

    const uint8_t* m_cursor;
    const uint8_t* m_start;
    char* m_name;
    int32_t m_size;
};

// The read cursor of a source, held in a local object for the length of a
// decoder's inner loop: the compiler keeps it in registers, where the
// source's own fields would be reloaded after every store of a pixel. Takes
// are checked as the source's are and fail with the same error; the source's
// cursor follows when the reader goes out of scope (or fails).
class CByteReader {
public:
    explicit CByteReader(CByteSource* source)
        : m_source(source), m_cursor(source->m_cursor), m_end(source->m_cursor + source->Remaining())
    {
    }
    CByteReader(const CByteReader&) = delete;
    CByteReader& operator=(const CByteReader&) = delete;
    ~CByteReader() { m_source->m_cursor = m_cursor; }

    const uint8_t* TakeBytes(int32_t n)
    {
        if (uint32_t(n) > uint32_t(m_end - m_cursor)) Fail(n);
        const uint8_t* p = m_cursor;
        m_cursor += n;
        return p;
    }
    int32_t Remaining() const { return int32_t(m_end - m_cursor); }
    const uint8_t* Cursor() const { return m_cursor; }

private:
    [[noreturn]] void Fail(int32_t n)
    {
        m_source->m_cursor = m_cursor;
        m_source->TakeBytes(n);  // raises
        CByteSource::RaiseEndOfData();
    }

    CByteSource* m_source;
    const uint8_t* m_cursor;
    const uint8_t* m_end;
};

