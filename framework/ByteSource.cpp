#include "framework/ByteSource.h"

#include <cstdlib>
#include <cstring>

#include "framework/TextException.h"

CByteSource::CByteSource() : m_cursor(nullptr), m_start(nullptr), m_name(nullptr), m_size(0) {}

CByteSource::~CByteSource()
{
    // An Open over empty data leaves the cursor null but holds the name.
    if (m_cursor || m_name) CByteSource::Close();
}

void CByteSource::Open(const char* name, const uint8_t* data, int32_t size)
{
    if (!name) name = "";
    const size_t n = std::strlen(name) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) RaiseError(DERR_NO_MEMORY, "Out of memory opening source.");
    std::memcpy(copy, name, n);
    // A name left from an earlier Open would otherwise leak.
    std::free(m_name);
    m_name = copy;
    m_start = data;
    m_cursor = data;
    m_size = size < 0 ? 0 : size;
}

void CByteSource::Close()
{
    std::free(m_name);
    m_name = nullptr;
    m_cursor = nullptr;
    m_start = nullptr;
}

void CByteSource::RaiseEndOfData() { RaiseError(DERR_BAD_FORMAT, "Unexpected end of data."); }

void CByteSource::Skip(int64_t n)
{
    if (n < 0 || n > Remaining()) RaiseEndOfData();
    m_cursor += n;
}
