#include "bitmap/DibSection.h"

#include "framework/WindowsPlatform.h"

DibSectionHandle CreateDibSection(const uint8_t* info, uint8_t** pixels)
{
    void* bits = nullptr;
    // No device context: with DIB_RGB_COLORS the colour table comes from the
    // header block itself.
    HBITMAP section = ::CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
        if (section) ::DeleteObject(section);
        *pixels = nullptr;
        return nullptr;
    }
    *pixels = static_cast<uint8_t*>(bits);
    return section;
}

void DeleteDibSection(DibSectionHandle section)
{
    if (section) ::DeleteObject(static_cast<HBITMAP>(section));
}
