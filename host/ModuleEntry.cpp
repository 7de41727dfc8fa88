#include "host/ModuleEntry.h"

#include <cstring>
#include <memory>

#include "bitmap/GdiDibBitmap.h"
#include "framework/AutoDetectDecoder.h"
#include "framework/TextException.h"
#include "host/FilterExtensions.h"
#include "host/FloatingPointState.h"

namespace {

constexpr size_t kHostValueOffset = 136;

}  // namespace

extern "C" {

int32_t DIBDECODE_CALL initModule(uintptr_t a, uintptr_t b, const void* record)
{
    uint32_t value = 0;
    // The record is the host's; read the one value byte by byte, whatever
    // its alignment.
    if (record) std::memcpy(&value, static_cast<const uint8_t*>(record) + kHostValueOffset, sizeof value);
    return initModuleEx(a, b, value);
}

int32_t DIBDECODE_CALL initModuleEx(uintptr_t, uintptr_t, uintptr_t)
{
    for (const char* ext : kFilterAddOrder) AddImageFilter(ext, imageFilterCallback);
    return 0;
}

int32_t DIBDECODE_CALL quitModule()
{
    int32_t result = 0;
    for (const char* ext : kFilterRemoveOrder) result = RemoveImageFilter(ext, imageFilterCallback);
    return result;
}

DibHandle DIBDECODE_CALL imageFilterCallback(uintptr_t, const char* path)
{
    if (!path) return nullptr;
    const CDefaultFloatingPoint floatingPoint;
    // A C++ exception reaching the host through its C interface would
    // terminate it, and the whole shell with it: every failure ends here as a
    // null handle. The decoder and the bitmap are destroyed on the way out, so
    // a failed call leaves no bitmap, section or mapped file behind.
    try {
        CAutoDetectDecoder decoder;
        auto bitmap = std::make_unique<CGdiDibBitmap>();
        decoder.DecodeFile(path, bitmap.get(), 32);
        return bitmap->TakeHandle();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
