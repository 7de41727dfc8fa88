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
    const uint8_t* TakeBytes(int32_t n);
    // Moves the cursor n bytes on, with the same check as TakeBytes.
    void Skip(int64_t n);
    uint8_t TakeByte() { return *TakeBytes(1); }

    int32_t Remaining() const { return int32_t(m_start + m_size - m_cursor); }
    int32_t Offset() const { return int32_t(m_cursor - m_start); }
    const uint8_t* Cursor() const { return m_cursor; }
    const uint8_t* Start() const { return m_start; }
    int32_t Size() const { return m_size; }
    const char* Name() const { return m_name; }
    bool IsOpen() const { return m_cursor != nullptr; }

private:
    const uint8_t* m_cursor;
    const uint8_t* m_start;
    char* m_name;
    int32_t m_size;
};
