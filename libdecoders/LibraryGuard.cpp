/*
 * Formats the failure message, truncated to fit m_text, and disarms before jumping, so a later
 * unguarded Fail aborts.
 */
#include "libdecoders/LibraryGuard.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void CLibraryGuard::Fail(const char* format, ...)
{
    if (!m_armed) std::abort();
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_text, sizeof m_text, format, args);
    va_end(args);
    m_armed = false;
    std::longjmp(m_jump, 1);
}
