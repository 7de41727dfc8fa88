#pragma once
// What every fuzz target does with one input: decode it at the depths the
// callers use, from memory, and accept only a bitmap or a known error.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap/MemDibBitmap.h"
#include "framework/ByteSource.h"
#include "framework/TextException.h"

inline bool IsKnownCode(int32_t code) { return code >= 1 && code <= 10 && code != 7; }

template <class D, class... Args>
void FuzzDecode(const uint8_t* data, size_t size, Args&&... args)
{
    if (size > size_t(INT32_MAX)) return;
    // One decoder object for all depths: state left behind by one decode
    // must not disturb the next.
    D decoder(std::forward<Args>(args)...);
    for (int32_t depth : {0, 8, 32}) {
        CByteSource source;
        source.Open("fuzz", data, int32_t(size));
        CMemDibBitmap bitmap;
        try {
            decoder.DecodeSource(&source, &bitmap, depth);
        } catch (const CTextException& e) {
            if (!IsKnownCode(e.GetCode())) std::abort();
        }
    }
}
