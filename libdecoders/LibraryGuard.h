#pragma once
// The one way out of libpng's and libjpeg's fatal-error callbacks. Glue for
// the library decoders; not a public header.
//
// Neither callback may return into its library, and a C++ exception must not
// pass through the library's C frames: unwinding through them is only
// defined when the library was built with -fexceptions, which nobody
// promises. So the callback records the message and longjmps back to the
// setjmp in CallArmed below, and the error is raised once control is back in
// C++. A longjmp that skips a destructor is undefined behaviour; keeping the
// setjmp in this one function, whose frame holds nothing but the reference to
// the calls, makes "nothing destructible in between" true in one place.

#include <csetjmp>
#include <cstdint>

#include "framework/AllocationRecord.h"
#include "framework/TextException.h"

#if defined(__GNUC__)
#define DIBDECODE_NOINLINE __attribute__((noinline))
#else
#define DIBDECODE_NOINLINE
#endif

class CLibraryGuard {
public:
    // code: what every failure of this library is raised with.
    explicit CLibraryGuard(int32_t code) : m_code(code) {}
    CLibraryGuard(const CLibraryGuard&) = delete;
    CLibraryGuard& operator=(const CLibraryGuard&) = delete;

    // Runs calls, a lambda of library calls only: it must create nothing
    // with a destructor, since a failure leaves it by longjmp. When the
    // library fails, raises the code with the library's message, or
    // DERR_NO_MEMORY when an allocation failed meanwhile.
    template <class Calls>
    void Call(Calls&& calls)
    {
        const uint32_t failures = AllocationFailures();
        if (!CallArmed(*this, calls)) RaiseError(AllocationFailures() != failures ? DERR_NO_MEMORY : m_code, m_text);
    }

    // For the library's error callback: keeps the message (printf-style) and
    // jumps back into the running Call. With no Call running there is no
    // frame to jump to and returning into the library is not allowed, so the
    // process stops.
    [[noreturn]] void Fail(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    template <class Calls>
    DIBDECODE_NOINLINE static bool CallArmed(CLibraryGuard& guard, Calls& calls)
    {
        // Fail clears m_armed before it jumps.
        if (setjmp(guard.m_jump)) return false;
        guard.m_armed = true;
        calls();
        guard.m_armed = false;
        return true;
    }

    std::jmp_buf m_jump;
    // Set only while m_jump belongs to a running CallArmed.
    bool m_armed = false;
    int32_t m_code;
    char m_text[kLineBufferSize] = {};
};
