#pragma once
// The floating-point environment is the host's: it may run the x87 unit at
// 24-bit precision (what Direct3D sets unless told not to), have SSE round
// toward zero or flush denormals, or unmask exceptions. Decoding with those
// settings would change pixels (the JPEG float IDCT, the CIELab conversion,
// the C library's maths) or raise a floating-point exception inside the
// module. For the length of a call the module works with the platform's
// defaults (round to nearest, every exception masked) and gives the host
// its environment back as it was, status flags included.

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)

class CDefaultFloatingPoint {
public:
    CDefaultFloatingPoint()
    {
        asm volatile("fnstenv %0" : "=m"(m_x87));  // masks every x87 exception too
        asm volatile("stmxcsr %0" : "=m"(m_mxcsr));
        asm volatile("fnclex\n\tfldcw %0" : : "m"(kX87Control));
        asm volatile("ldmxcsr %0" : : "m"(kMxcsr));
    }
    ~CDefaultFloatingPoint()
    {
        asm volatile("ldmxcsr %0" : : "m"(m_mxcsr));
        asm volatile("fldenv %0" : : "m"(m_x87));
    }
    CDefaultFloatingPoint(const CDefaultFloatingPoint&) = delete;
    CDefaultFloatingPoint& operator=(const CDefaultFloatingPoint&) = delete;

private:
    // Exceptions masked, round to nearest; precision 53 bits on Windows,
    // 64 bits elsewhere (each system's own start-up value).
#if defined(_WIN32)
    static constexpr uint16_t kX87Control = 0x27F;
#else
    static constexpr uint16_t kX87Control = 0x37F;
#endif
    static constexpr uint32_t kMxcsr = 0x1F80;

    struct {
        uint8_t bytes[28];  // the protected-mode x87 environment
    } m_x87;
    uint32_t m_mxcsr = 0;
};

#else

class CDefaultFloatingPoint {};

#endif
